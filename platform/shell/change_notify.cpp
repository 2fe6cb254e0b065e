// Change notices between the library and its hosts.
#include "platform/shell/change_notify.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "platform/shell/item_id_list.h"
#include "platform/unique_fd.h"

namespace hub::platform {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxListBytes = 1 << 20;

std::mutex g_listenersMutex;
std::map<int, std::function<void(const ChangeNotice&)>>& Listeners() {
  static std::map<int, std::function<void(const ChangeNotice&)>> listeners;
  return listeners;
}
int g_nextListener = 1;

// The bytes of an id list up to and including its terminator.
std::vector<uint8_t> ListBytes(const void* list) {
  std::vector<uint8_t> out;
  if (!list) return out;
  const auto* p = static_cast<const uint8_t*>(list);
  size_t at = 0;
  for (uint16_t n; (n = ReadLittleEndian16(p + at)) != 0; at += n)
    if (n < 2 || at + n > kMaxListBytes) return {};  // not a list: nothing is sent for it
  out.assign(p, p + at + 2);
  return out;
}

// The folder's path, checked once per runtime folder setting: senders and
// takers run often, and a folder removed since only makes their opens fail.
std::string NoticeFolder() {
  static std::mutex mutex;
  static std::string key, folder;
  std::string now;
  for (const char* name : {"HUB_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
    const char* v = std::getenv(name);
    now += (v ? v : "");
    now += '\0';
  }
  std::lock_guard lock(mutex);
  if (folder.empty() || key != now) {
    folder = RuntimeDir() + "/shellnotify";
    key = now;
  }
  return folder;
}

std::string RecordOf(WindowHandle window) {
  char name[16];
  std::snprintf(name, sizeof name, "%08X", window);
  return NoticeFolder() + "/" + name;
}

void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}

std::string Encode(const ChangeNotice& n) {
  std::string s;
  PutU32(s, n.event);
  PutU32(s, n.flags);
  PutU32(s, static_cast<uint32_t>(n.list1.size()));
  s.append(n.list1.begin(), n.list1.end());
  PutU32(s, static_cast<uint32_t>(n.list2.size()));
  s.append(n.list2.begin(), n.list2.end());
  return s;
}

bool Decode(std::string_view s, ChangeNotice& n) {
  size_t at = 0;
  auto u32 = [&](uint32_t& v) {
    if (at + 4 > s.size()) return false;
    v = ReadLittleEndian32(reinterpret_cast<const uint8_t*>(s.data()) + at);
    at += 4;
    return true;
  };
  auto bytes = [&](std::vector<uint8_t>& out) {
    uint32_t len = 0;
    if (!u32(len) || len > s.size() - at) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + at;
    out.assign(p, p + len);
    at += len;
    return true;
  };
  return u32(n.event) && u32(n.flags) && bytes(n.list1) && bytes(n.list2);
}

// A receiver's mailbox holds length-prefixed notices. Each is appended by one
// write under the file's lock, so a reader never sees half a notice; a reader
// takes everything under the same lock and empties the file.
constexpr off_t kMaxMailbox = 8 << 20;  // a host that never reads stops receiving
enum class Appended { Failed, FirstUnread, Unread };

int64_t Nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

Appended AppendNotice(int fd, const std::string& data) {
  bool ok = ::flock(fd, LOCK_EX) == 0;
  struct stat st {};
  ok = ok && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < kMaxMailbox;
  std::string record;
  PutU32(record, static_cast<uint32_t>(data.size()));
  record += data;
  ok = ok && ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  ::flock(fd, LOCK_UN);
  if (!ok) return Appended::Failed;
  return st.st_size == 0 ? Appended::FirstUnread : Appended::Unread;
}

// The receivers' mailboxes, open, read again when the folder changed. A
// folder whose last change is this recent is read again at the next notice:
// its time stamp is coarse, and a record made in the same tick after the
// reading would not move it.
constexpr int64_t kFreshFolderNs = 50'000'000;

// A sender announces unread notices again at most this often: the first
// one's announcement may have been lost with a sender that died before it,
// and a host that is gone is found out by a failed announcement.
constexpr auto kAnnounceAgain = std::chrono::milliseconds(100);

struct Receiver {
  WindowHandle window = 0;
  std::string path;
  UniqueFd fd;
  mutable std::atomic<int64_t> lastAnnounced{INT64_MIN};  // steady clock, in its ticks
};

using ReceiverList = std::vector<std::shared_ptr<const Receiver>>;

class Receivers {
 public:
  // The receivers now: delivered to without the list's lock, since a send
  // to a host may run this process's own window procedures meanwhile.
  ReceiverList Current(const std::string& folder) {
    std::lock_guard lock(mutex_);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
      list_.clear();
      folder_.clear();
    } else if (folder != folder_ || !trusted_ || Nanoseconds(st.st_mtim) != stamp_ || st.st_ino != inode_) {
      Read(folder, st);
    }
    return list_;
  }
  // Drops the list, so a record removed is not written again.
  void Forget() {
    std::lock_guard lock(mutex_);
    folder_.clear();
  }

 private:
  void Read(const std::string& folder, const struct stat& st) {
    list_.clear();
    folder_ = folder;
    stamp_ = Nanoseconds(st.st_mtim);
    inode_ = st.st_ino;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    trusted_ = Nanoseconds(now) - stamp_ > kFreshFolderNs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::string name = entry.path().filename().string();
      char* end = nullptr;
      unsigned long handle = std::strtoul(name.c_str(), &end, 16);
      if (name.size() != 8 || !end || *end) continue;
      auto r = std::make_shared<Receiver>();
      r->window = static_cast<WindowHandle>(handle);
      r->path = entry.path().string();
      r->fd = UniqueFd(::open(r->path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
      list_.push_back(std::move(r));
    }
  }

  std::mutex mutex_;
  std::string folder_;
  int64_t stamp_ = 0;
  ino_t inode_ = 0;
  bool trusted_ = false;
  ReceiverList list_;
};

Receivers& TheReceivers() {
  static Receivers receivers;
  return receivers;
}

}  // namespace

uint32_t ChangeNoticeMessage() {
  static const uint32_t message = RegisterWindowMessageName("Quorral Shell Change Notice");
  return message;
}

void SHChangeNotify(uint32_t event, uint32_t flags, const void* item1, const void* item2) {
  ChangeNotice notice{event, flags, ListBytes(item1), ListBytes(item2)};
  std::vector<std::function<void(const ChangeNotice&)>> local;
  {
    std::lock_guard lock(g_listenersMutex);
    for (auto& [id, listener] : Listeners()) local.push_back(listener);
  }
  for (auto& listener : local) listener(notice);

  std::string data = Encode(notice);
  bool swept = false;
  for (const auto& receiver : TheReceivers().Current(NoticeFolder())) {
    const Receiver& r = *receiver;
    Appended appended = r.fd ? AppendNotice(r.fd.get(), data) : Appended::Failed;
    bool delivered = appended != Appended::Failed;
    // One announcement per batch of unread notices: the host takes them all
    // at once. A flush always waits for the host.
    const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    const int64_t last = r.lastAnnounced.load(std::memory_order_relaxed);
    const bool due = last == INT64_MIN ||
                     now - last > std::chrono::duration_cast<std::chrono::steady_clock::duration>(kAnnounceAgain).count();
    if (appended == Appended::FirstUnread || (delivered && ((flags & SHCNF_FLUSH) || due))) {
      r.lastAnnounced.store(now, std::memory_order_relaxed);
      if (flags & SHCNF_FLUSH)
        delivered = SendWindowMessage(r.window, ChangeNoticeMessage(), 0, 0, 2000);
      else
        delivered = PostWindowMessage(r.window, ChangeNoticeMessage(), 0, 0);
    }
    // Only a failed delivery asks whether the host is still there.
    if (!delivered && !IsWindowAlive(r.window)) {
      std::error_code ec;
      fs::remove_all(r.path, ec);
      swept = true;
    }
  }
  if (swept) TheReceivers().Forget();
}

int AddChangeListener(std::function<void(const ChangeNotice&)> listener) {
  std::lock_guard lock(g_listenersMutex);
  int id = g_nextListener++;
  Listeners()[id] = std::move(listener);
  return id;
}

void RemoveChangeListener(int id) {
  std::lock_guard lock(g_listenersMutex);
  Listeners().erase(id);
}

bool RegisterChangeWindow(WindowHandle window) {
  if (!EnsurePrivateDir(RuntimeDir() + "/shellnotify").ok()) return false;
  int fd = ::open(RecordOf(window).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void UnregisterChangeWindow(WindowHandle window) {
  std::error_code ec;
  fs::remove_all(RecordOf(window), ec);
}

std::vector<ChangeNotice> TakeChangeNotices(WindowHandle window) {
  std::vector<ChangeNotice> out;
  int fd = ::open(RecordOf(window).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  std::string data;
  struct stat st {};
  // An empty mailbox (its notices taken with an earlier announcement) is left as it is.
  if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
    // Senders stop short of this; a mailbox beyond it was not written by them and is dropped.
    data.resize(st.st_size <= kMaxMailbox * 2 ? static_cast<size_t>(st.st_size) : 0);
    size_t got = 0;
    for (ssize_t n; got < data.size() && (n = ::read(fd, data.data() + got, data.size() - got)) > 0;) {
      got += static_cast<size_t>(n);
    }
    data.resize(got);
    if (::ftruncate(fd, 0) != 0) data.clear();  // kept for the next take rather than read twice
  }
  ::close(fd);
  for (size_t at = 0; at + 4 <= data.size();) {
    uint32_t len = ReadLittleEndian32(reinterpret_cast<const uint8_t*>(data.data()) + at);
    if (len > data.size() - at - 4) break;  // a damaged tail is dropped
    ChangeNotice n;
    if (Decode(std::string_view(data).substr(at + 4, len), n)) out.push_back(std::move(n));
    at += 4 + len;
  }
  return out;
}

}  // namespace hub::platform
