// Firewall authorisations recorded next to the runtime files.
#include "platform/firewall/firewall.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace hub::platform {
namespace {
// The path is rebuilt on each call rather than cached, so writer and reader always agree on the
// file.
std::string LogPath() { return RuntimeDir() + "/firewall.log"; }
}  // namespace

Status AuthorizeApplication(const FirewallApplication& app) {
  if (app.imagePath.empty()) return Status::Error("authorize", EINVAL, "no program path to authorise for " + app.name);
  // Newline, carriage return and tab become spaces, so a name or path can neither split the record
  // nor add a field: "My\tApp" is stored as "My App".
  auto clean = [](std::string s) {
    for (char& c : s)
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return s;
  };
  std::string line = clean(app.name) + "\t" + clean(app.imagePath) + "\n";
  // One append per line, so two programs never interleave.
  const std::string path = LogPath();
  auto failed = [&](int error) {
    return Status::Error("authorize", error,
                         "cannot record the authorisation of " + app.imagePath + " in " + path + ": " + std::strerror(error));
  };
  // O_APPEND puts every write at the current end of the file; 0600 applies only when the file is
  // created, leaving it to its owner.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) return failed(errno);
  const ssize_t n = ::write(fd.get(), line.data(), line.size());
  if (n < 0) return failed(errno);
  // A short write is reported as EIO, since part of the line may already be in the file.
  if (n != static_cast<ssize_t>(line.size())) return failed(EIO);
  // Closing can report a deferred write error, so its result decides success too.
  if (fd.Reset() != 0) return failed(errno);
  return {};
}

std::vector<std::string> AuthorizedApplications() {
  std::vector<std::string> out;
  // A missing or unreadable log gives an empty list; lines come back exactly as written.
  std::ifstream in(LogPath());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace hub::platform
