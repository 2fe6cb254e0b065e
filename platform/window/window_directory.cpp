// Window records as files in the runtime folder. A record is published whole
// (written to a temporary file and hard-linked to its handle's name, which
// also makes the handle choice exclusive) and read without locks.
#include "platform/window/window_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace hub::platform::windows {
namespace {

// Formats a value as exactly eight lowercase hex digits, e.g. 0x1a2b becomes "00001a2b". Record
// file names and the eight-character filter in List depend on this width.
std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

uint64_t RandomWord() {
  uint64_t v = 0;
  // If getrandom does not deliver all eight bytes, the word falls back to the pid in the upper 32
  // bits, XORed with the current time in seconds.
  if (::getrandom(&v, sizeof v, 0) != sizeof v) v = (static_cast<uint64_t>(::getpid()) << 32) ^ ::time(nullptr);
  return v;
}

std::string MakeProcessKey() {
  char buf[48];
  // Produces "<pid>-<16 hex digits>", so the key holds only digits, lowercase hex letters and '-',
  // which is exactly the set ParseWindowRecord accepts.
  std::snprintf(buf, sizeof buf, "%d-%016llx", ::getpid(), static_cast<unsigned long long>(RandomWord()));
  return buf;
}

// Process-lifetime objects are never destroyed: exit-time clean-up uses them.
std::string& KeyStorage() {
  static std::string* key = new std::string(MakeProcessKey());
  return *key;
}

// False with errno set when the text could not be written whole.
bool WriteWhole(int fd, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write would otherwise loop forever, so it is reported as EIO.
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

std::string Serialise(const WindowRecord& r) {
  // The first line holds the owner key, pid, thread id and the parent as eight hex digits, e.g. "K
  // 42 7 00010002". The class line and then the title follow. The handle is not written, because
  // it is the file name.
  return r.ownerKey + " " + std::to_string(r.pid) + " " + std::to_string(r.threadId) + " " + Hex8(r.parent) + "\n" +
         r.className + "\n" + r.title;
}

}  // namespace

std::optional<WindowRecord> ParseWindowRecord(uint32_t handle, const std::string& text) {
  size_t nl1 = text.find('\n');
  if (nl1 == std::string::npos) return std::nullopt;
  size_t nl2 = text.find('\n', nl1 + 1);
  if (nl2 == std::string::npos) return std::nullopt;
  char key[64] = {};
  unsigned pid = 0, tid = 0, parent = 0;
  std::string head = text.substr(0, nl1);
  // %63s keeps the key within its 64-byte buffer. All four fields must convert, so a head line
  // missing the parent is rejected.
  if (std::sscanf(head.c_str(), "%63s %u %u %x", key, &pid, &tid, &parent) != 4) return std::nullopt;
  // The key names files; keep it to what ProcessKey makes.
  for (const char* c = key; *c; ++c)
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f') || *c == '-')) return std::nullopt;
  WindowRecord r;
  r.handle = handle;
  r.ownerKey = key;
  r.pid = pid;
  r.threadId = tid;
  r.parent = parent;
  // The class is the whole second line. The title is everything after the second newline, cut to
  // kMaxTitle bytes.
  r.className = text.substr(nl1 + 1, nl2 - nl1 - 1);
  r.title = text.substr(nl2 + 1, WindowDirectory::kMaxTitle);
  return r;
}

namespace {

std::mutex& DeadMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::set<std::string>& DeadOwners() {
  static std::set<std::string>* s = new std::set<std::string>;
  return *s;
}

}  // namespace

const std::string& ProcessKey() { return KeyStorage(); }
void ResetProcessKeyAfterFork() { KeyStorage() = MakeProcessKey(); }

WindowDirectory& WindowDirectory::Instance() {
  static WindowDirectory* dir = new WindowDirectory;
  return *dir;
}

WindowDirectory::WindowDirectory() {
  std::string base = RuntimeDir();
  windowsDir_ = base + "/windows";
  endpointsDir_ = base + "/endpoints";
  std::error_code ec;
  std::filesystem::create_directories(windowsDir_, ec);
  std::filesystem::create_directories(endpointsDir_, ec);
}

std::string WindowDirectory::RecordPath(uint32_t handle) const { return windowsDir_ + "/" + Hex8(handle); }
std::string WindowDirectory::SocketPath(std::string_view key) const {
  return endpointsDir_ + "/" + std::string(key) + ".sock";
}
std::string WindowDirectory::LivenessPath(std::string_view key) const {
  return endpointsDir_ + "/" + std::string(key) + ".lock";
}

uint32_t WindowDirectory::Publish(WindowRecord record) {
  std::string tmp = windowsDir_ + "/.new-" + ProcessKey() + "-" + Hex8(static_cast<uint32_t>(RandomWord()));
  // With O_EXCL, a clash with a leftover temporary makes the publish return 0 instead of reusing
  // that file.
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return 0;
  for (int attempt = 0; attempt < 64; ++attempt) {
    // Small values and 0xFFFF mean something else to callers (none, broadcast).
    uint32_t h = static_cast<uint32_t>(RandomWord()) & ~1u;
    if (h < 0x10000 || h == 0xFFFFFFFEu) continue;
    record.handle = h;
    // The last attempt's record must not show through behind this one.
    if (::ftruncate(fd.get(), 0) != 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0) break;
    if (!WriteWhole(fd.get(), Serialise(record))) break;
    // link fails with EEXIST when another process already holds this handle, so one call both
    // claims the handle and publishes the record. Readers see either no file or a complete one.
    if (::link(tmp.c_str(), RecordPath(h).c_str()) == 0) {
      fd.Reset();
      ::unlink(tmp.c_str());
      return h;
    }
    // Only a taken handle earns another try. Any other error, or 64 attempts in a row, removes the
    // temporary and returns 0.
    if (errno != EEXIST) break;
  }
  fd.Reset();
  ::unlink(tmp.c_str());
  return 0;
}

Status WindowDirectory::Update(const WindowRecord& record) {
  // The temporary name is fixed per process and handle, so O_TRUNC overwrites a leftover from an
  // earlier failed update.
  std::string tmp = windowsDir_ + "/.upd-" + ProcessKey() + "-" + Hex8(record.handle);
  auto failed = [&](const char* step, int error) {
    ::unlink(tmp.c_str());
    return Status::Error(step, error, "cannot rewrite the record of window " + Hex8(record.handle) + " in " +
                                          windowsDir_ + ": " + std::strerror(error));
  };
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return failed("create", errno);
  if (!WriteWhole(fd.get(), Serialise(record))) return failed("write", errno);
  if (fd.Reset() != 0) return failed("write", errno);
  // rename replaces the record in one step, so Read sees either the old text or the new text,
  // never a mix.
  if (::rename(tmp.c_str(), RecordPath(record.handle).c_str()) != 0) return failed("commit", errno);
  return {};
}

void WindowDirectory::Remove(uint32_t handle) { ::unlink(RecordPath(handle).c_str()); }

bool WindowDirectory::Exists(uint32_t handle) const { return ::access(RecordPath(handle).c_str(), F_OK) == 0; }

std::optional<WindowRecord> WindowDirectory::Read(uint32_t handle) {
  UniqueFd fd(::open(RecordPath(handle).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buf[2048];
  std::string text;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    // Reading stops once more than 4096 bytes are held, so at most 4096 plus one 2048-byte chunk
    // reaches the parser.
    if (text.size() > 4096) break;
  }
  fd.Reset();
  return ParseWindowRecord(handle, text);
}

bool WindowDirectory::OwnerAlive(const std::string& key) {
  if (key == ProcessKey()) return true;
  {
    std::lock_guard<std::mutex> lock(DeadMutex());
    // A key found dead once is answered as dead for the rest of this process's life, without
    // touching the liveness file again.
    if (DeadOwners().count(key)) return false;
  }
  // The owner holds an exclusive flock on its liveness file for its whole
  // life; the kernel drops it when the process dies, however it dies.
  UniqueFd fd(::open(LivenessPath(key).c_str(), O_RDONLY | O_CLOEXEC));
  // The owner counts as alive only when the shared lock is refused with EWOULDBLOCK. A missing
  // file, a granted lock or any other error counts as dead. A granted lock is released again when
  // fd is closed.
  const bool alive = fd && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  fd.Reset();
  if (!alive) {
    std::lock_guard<std::mutex> lock(DeadMutex());
    DeadOwners().insert(key);
  }
  return alive;
}

void WindowDirectory::SweepOwner(const std::string& key) {
  if (key == ProcessKey()) return;
  // The returned list is discarded. The call also unlinks the endpoint files of every dead owner
  // it meets.
  List();  // removes the dead owner's records on the way
  ::unlink(SocketPath(key).c_str());
  ::unlink(LivenessPath(key).c_str());
}

std::optional<WindowRecord> WindowDirectory::Find(uint32_t handle) {
  if (handle == 0) return std::nullopt;
  auto r = Read(handle);
  if (!r) return std::nullopt;
  // The stale record is deleted here, but the owner's endpoint files are left for List or
  // SweepOwner.
  if (!OwnerAlive(r->ownerKey)) {
    Remove(handle);
    return std::nullopt;
  }
  return r;
}

std::vector<WindowRecord> WindowDirectory::List() {
  std::vector<WindowRecord> out;
  DIR* d = ::opendir(windowsDir_.c_str());
  if (!d) return out;
  std::vector<uint32_t> handles;
  while (dirent* e = ::readdir(d)) {
    // Skips the dot entries and the ".new-" and ".upd-" temporaries, as well as any name that is
    // not eight characters long.
    if (e->d_name[0] == '.' || std::strlen(e->d_name) != 8) continue;
    char* end = nullptr;
    unsigned long h = std::strtoul(e->d_name, &end, 16);
    if (end && *end == '\0' && h != 0) handles.push_back(static_cast<uint32_t>(h));
  }
  ::closedir(d);
  // Endpoint files are unlinked once per dead owner after the scan, even when that owner had
  // several records.
  std::set<std::string> deadSeen;
  for (uint32_t h : handles) {
    auto r = Read(h);
    if (!r) continue;
    if (!OwnerAlive(r->ownerKey)) {
      Remove(h);
      deadSeen.insert(r->ownerKey);
      continue;
    }
    out.push_back(std::move(*r));
  }
  for (const std::string& key : deadSeen) {
    ::unlink(SocketPath(key).c_str());
    ::unlink(LivenessPath(key).c_str());
  }
  return out;
}

}  // namespace hub::platform::windows
