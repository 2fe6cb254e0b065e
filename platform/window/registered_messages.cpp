// Registered message numbers, shared by name between the user's processes
// through a small table in the runtime folder ("<number> <name>" lines),
// changed under a file lock and rewritten whole.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/ascii.h"
#include "platform/kernel/file_lock.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "platform/window/window.h"

namespace hub::platform {
namespace {

// A missing file gives an empty table; lines without a space or with a number outside the
// registered range are skipped, and names are lower-cased.
std::map<std::string, uint32_t> ReadTable(const std::string& path) {
  std::map<std::string, uint32_t> table;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    unsigned long n = std::strtoul(line.substr(0, sp).c_str(), nullptr, 16);
    if (n < kFirstRegisteredMessage || n > kLastRegisteredMessage) continue;
    table[AsciiLower(line.substr(sp + 1))] = static_cast<uint32_t>(n);
  }
  return table;
}

bool WriteTable(const std::string& path, const std::map<std::string, uint32_t>& table) {
  // Written whole to a side file, flushed to disk and renamed over the table, so a reader sees
  // either the old table or the new one.
  std::string tmp = path + ".tmp";
  std::ostringstream out;
  for (const auto& [name, n] : table) {
    char num[16];
    // At least four hex digits, e.g. 255 becomes 00ff, matching the base-16 parse in ReadTable.
    std::snprintf(num, sizeof num, "%04x", n);
    out << num << ' ' << name << '\n';
  }
  std::string text = out.str();
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return false;
  bool ok = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd.get()) == 0;
  // A failed close also fails the write.
  ok = fd.Reset() == 0 && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

}  // namespace

uint32_t RegisterWindowMessageName(std::string_view name) {
  // A newline, carriage return or NUL would break the one-line table format.
  if (name.empty() || name.size() > 255 || name.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
    return 0;
  static std::mutex mu;
  static std::map<std::string, uint32_t> known;
  const std::string key = AsciiLower(name);
  std::lock_guard<std::mutex> guard(mu);
  if (auto it = known.find(key); it != known.end()) return it->second;

  const std::string path = RuntimeDir() + "/messages";
  // The lock spans the read, choice and rewrite across processes; it sits on its own file because
  // rename replaces the table file itself.
  FileLock lock(path + ".lock");
  lock.Lock();
  std::map<std::string, uint32_t> table = ReadTable(path);
  uint32_t number = 0;
  if (auto it = table.find(key); it != table.end()) {
    number = it->second;
  } else {
    uint32_t next = kFirstRegisteredMessage;
    // One above the highest number in use, e.g. kFirstRegisteredMessage + 4 in the table gives +
    // 5; gaps are not reused.
    for (const auto& [n, v] : table) next = std::max(next, v + 1);
    if (next > kLastRegisteredMessage) return 0;
    table[key] = next;
    // Failures are not cached, so a later call retries.
    if (!WriteTable(path, table)) return 0;
    number = next;
  }
  known[key] = number;
  return number;
}

}  // namespace hub::platform
