// The process-wide table of temporary-copy users and kept copies.
#include "webserver/temp_file_users.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "common/file_copy_signal.h"

namespace hub {
namespace {

struct CopyEntry {
  int users = 0;
  // Set for copies of a track's file: what it was copied from.
  std::optional<SourceFileState> source;
  bool kept = false;      // whole, used by nobody, waiting for the next request
  uint64_t bytes = 0;     // of a kept copy
  uint64_t lastUse = 0;   // when it was last streamed, in the table's own count
};

struct UserTable {
  std::mutex mutex;
  std::map<std::string, CopyEntry> entries;
  uint64_t uses = 0;
};

UserTable& Table() {
  static UserTable* table = new UserTable;  // outlives every connection thread
  return *table;
}

int64_t SizeOfFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

// Drops kept copies, least recently streamed first, until they hold at most `limit`.
void TrimKeptLocked(UserTable& t, uint64_t limit) {
  uint64_t total = 0;
  std::vector<std::map<std::string, CopyEntry>::iterator> kept;
  for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
    if (!it->second.kept) continue;
    total += it->second.bytes;
    kept.push_back(it);
  }
  if (total <= limit) return;
  std::sort(kept.begin(), kept.end(), [](auto a, auto b) { return a->second.lastUse < b->second.lastUse; });
  for (auto it : kept) {
    if (total <= limit) break;
    ::unlink(it->first.c_str());
    total -= it->second.bytes;
    t.entries.erase(it);
  }
}

}  // namespace

TempFileUse::TempFileUse(std::string path, std::vector<std::string> alsoDelete)
    : path_(std::move(path)), alsoDelete_(std::move(alsoDelete)) {
  UserTable& t = Table();
  std::lock_guard lock(t.mutex);
  CopyEntry& e = t.entries[path_];
  if (e.kept) {
    // A kept copy under a name now used for something else is not it.
    ::unlink(path_.c_str());
    e = CopyEntry{};
  }
  first_ = e.users++ == 0;
}

TempFileUse::TempFileUse(std::string path, SourceFileState source, uint64_t keepLimitBytes)
    : path_(std::move(path)), source_(source), keepLimitBytes_(keepLimitBytes) {
  UserTable& t = Table();
  std::lock_guard lock(t.mutex);
  CopyEntry& e = t.entries[path_];
  first_ = e.users++ == 0;
  if (!first_) return;
  // Only a copy this table kept whole of the same file is sent again; any
  // other file under the name (an interrupted copy, an older file) goes.
  reused_ = e.kept && e.source == source && SizeOfFile(path_) == source.size;
  if (!reused_) ::unlink(path_.c_str());
  e.kept = false;
  e.bytes = 0;
  e.source = source;
}

TempFileUse::~TempFileUse() {
  UserTable& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(path_);
  CopyEntry& e = it->second;
  if (--e.users > 0) return;
  // A whole copy of the file it was made of stays for the next request.
  if (source_ && e.source == source_ && !IsFileCopyRunning(path_) && SizeOfFile(path_) == source_->size) {
    e.kept = true;
    e.bytes = static_cast<uint64_t>(source_->size);
    e.lastUse = ++t.uses;
    TrimKeptLocked(t, keepLimitBytes_);
    return;
  }
  t.entries.erase(it);
  // Nobody reads on: a copy still running into the file stops.
  AbandonFileCopies(path_);
  // Deleted under the lock, so a new user never meets a half-deleted file.
  ::unlink(path_.c_str());
  for (const std::string& p : alsoDelete_) ::unlink(p.c_str());
}

int TempFileUse::UsersOf(const std::string& path) {
  UserTable& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(path);
  return it == t.entries.end() ? 0 : it->second.users;
}

bool TempFileUse::IsKept(const std::string& path) {
  UserTable& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(path);
  return it != t.entries.end() && it->second.kept;
}

void TempFileUse::TrimFolder(const std::string& folder, uint64_t capBytes, const std::vector<std::string>& keep) {
  struct Entry {
    std::string path;
    uint64_t size;
    timespec modified;
  };
  UserTable& t = Table();
  std::lock_guard lock(t.mutex);
  std::vector<Entry> unused;
  uint64_t total = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::string base = folder.ends_with('/') ? folder : folder + "/";
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = base + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    total += static_cast<uint64_t>(st.st_size);
    bool kept = std::find(keep.begin(), keep.end(), name) != keep.end();
    if (kept || t.entries.count(path) != 0 || IsFileCopyRunning(path)) continue;
    unused.push_back({path, static_cast<uint64_t>(st.st_size), st.st_mtim});
  }
  ::closedir(dir);
  std::sort(unused.begin(), unused.end(), [](const Entry& a, const Entry& b) {
    return a.modified.tv_sec != b.modified.tv_sec ? a.modified.tv_sec < b.modified.tv_sec
                                                  : a.modified.tv_nsec < b.modified.tv_nsec;
  });
  for (const Entry& e : unused) {
    if (total <= capBytes) break;
    if (::unlink(e.path.c_str()) == 0) total -= e.size;
  }
  // Then the kept copies of this folder, as if the rest were theirs to share.
  if (total <= capBytes) return;
  uint64_t keptHere = 0;
  for (const auto& [path, entry] : t.entries) {
    if (entry.kept && path.starts_with(base)) keptHere += entry.bytes;
  }
  uint64_t over = total - capBytes;
  TrimKeptLocked(t, keptHere > over ? keptHere - over : 0);
}

void TempFileUse::DropKept(const std::string& folder) {
  UserTable& t = Table();
  std::lock_guard lock(t.mutex);
  std::string base = folder.ends_with('/') ? folder : folder + "/";
  std::erase_if(t.entries, [&](const auto& item) {
    if (!item.second.kept || !item.first.starts_with(base)) return false;
    ::unlink(item.first.c_str());
    return true;
  });
}

}  // namespace hub
