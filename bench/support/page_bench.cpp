// The scratch folder and fetch of the page benchmarks.
#include "support/page_bench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/registry/registry.h"

namespace hub::bench {

namespace {

// Setup the measurement cannot do without: a failure ends the run with its reason.
void MustSetUpPage(const platform::Status& status) {
  // Exits rather than returning because the constructor has no way to report a failed setup step.
  if (status.ok()) return;
  std::fprintf(stderr, "setup failed: %s\n", status.message().c_str());
  std::exit(1);
}

}  // namespace

PageBenchFolder::PageBenchFolder() {
  // mkdtemp rewrites the Xs in place, so the template must be a writable array; without a scratch
  // folder nothing can run.
  char scratch[] = "/tmp/hubbench-XXXXXX";
  if (!::mkdtemp(scratch)) std::abort();
  dir_ = scratch;
  ::setenv("HUB_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
  ::setenv("HUB_CONFIG_DIR", (dir_ + "/config").c_str(), 1);
  ::setenv("HUB_REGISTRY", (dir_ + "/config/registry.db").c_str(), 1);
  // Only the config folder is made here; the registry file lives in it, so it must exist before
  // CreateKey.
  std::filesystem::create_directories(dir_ + "/config");
  // The product is selected before the key is created because the key's name comes from its
  // profile.
  SelectProduct("kestmgr.exe", TheProductProfile());
  MustSetUpPage(platform::Registry::Instance().CreateKey(platform::Hive::CurrentUser, TheProductProfile().productRegistryKey));
  skins_ = dir_ + "/skins";
  std::filesystem::create_directories(skins_);
  // A recursive copy of a directory makes the missing target, skins_/Default, itself.
  std::filesystem::copy(HUB_DEFAULT_SKIN_DIR, SkinFolder(), std::filesystem::copy_options::recursive);
  MustSetUpPage(WriteSettingString("KW_TestSkinsDir", skins_));
  MustSetUpPage(WriteSettingString("Gen_TempPath", dir_));
}

PageBenchFolder::~PageBenchFolder() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void PageBenchFolder::WriteSkinFile(const std::string& name, const std::string& text) const {
  // The temporary stream writes and closes at the end of the statement, replacing any file of that
  // name.
  std::ofstream(SkinFolder() + "/" + name, std::ios::binary) << text;
}

long FetchPage(uint16_t port, const std::string& path, std::string* body) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string reply;
  std::vector<char> buf(1 << 16);
  ssize_t n;
  while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0) reply.append(buf.data(), static_cast<size_t>(n));
  ::close(fd);
  // Only the status-line prefix is checked; the first line of any other reply is printed.
  if (reply.compare(0, 12, "HTTP/1.1 200") != 0) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), reply.substr(0, reply.find('\r')).c_str());
    return -1;
  }
  size_t at = reply.find("\r\n\r\n");
  if (at == std::string::npos) return -1;
  if (body) *body = reply.substr(at + 4);
  // Size excludes headers and the 4-byte separator, e.g. a 120-byte reply with the separator at 96
  // gives 20.
  return static_cast<long>(reply.size() - at - 4);
}

}  // namespace hub::bench
