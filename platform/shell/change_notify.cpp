// Change notices between the library and its hosts.
#include "platform/shell/change_notify.h"

#include <dirent.h>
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
#include "platform/shell/notice_mailbox.h"

namespace hub::platform {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxListBytes = 1 << 20;
using Appended = NoticeMailbox::Appended;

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

int64_t Nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// The receivers' mailboxes, mapped, read again when the folder changed. A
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
  ino_t inode = 0;  // as the folder lists it
  std::unique_ptr<NoticeMailbox> mailbox;  // null: not a mailbox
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
  // Reads the folder again at the next notice, so a record removed is not written again.
  void Forget() {
    std::lock_guard lock(mutex_);
    trusted_ = false;
  }

 private:
  void Read(const std::string& folder, const struct stat& st) {
    if (folder != folder_ || st.st_ino != inode_) list_.clear();
    folder_ = folder;
    stamp_ = Nanoseconds(st.st_mtim);
    inode_ = st.st_ino;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    trusted_ = Nanoseconds(now) - stamp_ > kFreshFolderNs;
    // A mailbox still there under the same name and file stays mapped, with
    // its announcement time: the folder changes whenever a host comes or goes.
    std::map<std::string, std::shared_ptr<const Receiver>> before;
    for (auto& r : list_) before[r->path] = std::move(r);
    list_.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      char* end = nullptr;
      unsigned long handle = std::strtoul(name.c_str(), &end, 16);
      if (name.size() != 8 || !end || *end) continue;
      std::string path = folder + "/" + name;
      if (auto it = before.find(path); it != before.end() && it->second->inode == entry->d_ino && it->second->mailbox) {
        list_.push_back(it->second);
        continue;
      }
      auto r = std::make_shared<Receiver>();
      r->window = static_cast<WindowHandle>(handle);
      r->path = std::move(path);
      r->inode = entry->d_ino;
      r->mailbox = NoticeMailbox::Open(r->path);
      list_.push_back(std::move(r));
    }
    ::closedir(dir);
  }

  std::mutex mutex_;
  std::string folder_;
  int64_t stamp_ = 0;
  ino_t inode_ = 0;
  bool trusted_ = false;
  ReceiverList list_;
};

// Both live to the end of the process: a mailbox unmapped at exit under a
// thread still copying into it would leave its lock held for good (the kernel
// frees a dead holder's lock only where it is still mapped).
Receivers& TheReceivers() {
  static Receivers* receivers = new Receivers;
  return *receivers;
}

// The mailboxes this process takes from, kept mapped from one take to the
// next (a host takes at every announcement).
class OwnMailboxes {
 public:
  std::shared_ptr<NoticeMailbox> Get(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(path);
    if (it != open_.end()) return it->second;
    std::shared_ptr<NoticeMailbox> box = NoticeMailbox::Open(path);
    if (!box) return nullptr;
    if (open_.size() >= kMaxOpen) open_.clear();
    open_[path] = box;
    return box;
  }
  void Drop(const std::string& path) {
    std::lock_guard lock(mutex_);
    open_.erase(path);
  }

 private:
  static constexpr size_t kMaxOpen = 64;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<NoticeMailbox>> open_;
};

OwnMailboxes& TheOwnMailboxes() {
  static OwnMailboxes* mailboxes = new OwnMailboxes;
  return *mailboxes;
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
    Appended appended = r.mailbox ? r.mailbox->Append(data) : Appended::Failed;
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
        delivered = SendWindowMessage(r.window, ChangeNoticeMessage(), 0, 0, 2000).ok();
      else
        delivered = PostWindowMessage(r.window, ChangeNoticeMessage(), 0, 0).ok();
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

Status RegisterChangeWindow(WindowHandle window) {
  if (Status dir = EnsurePrivateDir(RuntimeDir() + "/shellnotify"); !dir.ok()) return dir;
  const std::string path = RecordOf(window);
  if (Status made = NoticeMailbox::Create(path); !made.ok()) return made;
  TheOwnMailboxes().Drop(path);  // one made again is mapped afresh
  return {};
}

void UnregisterChangeWindow(WindowHandle window) {
  const std::string path = RecordOf(window);
  TheOwnMailboxes().Drop(path);
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::vector<ChangeNotice> TakeChangeNotices(WindowHandle window) {
  std::vector<ChangeNotice> out;
  std::shared_ptr<NoticeMailbox> mailbox = TheOwnMailboxes().Get(RecordOf(window));
  if (!mailbox) return out;
  mailbox->Take([&](std::string_view data) {
    ChangeNotice n;
    if (Decode(data, n)) out.push_back(std::move(n));
  });
  return out;
}

}  // namespace hub::platform
