// The table of running copies, guarded by one lock and one condition.
#include "common/file_copy_signal.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace hub {
namespace {

// Each path in running maps to the tickets of the copies announced on it and not yet finished. A
// path's entry is erased as soon as its list empties, so count(path) tells whether any copy of it
// runs. abandoned holds marked tickets only until their copy finishes. lastTicket is
// pre-incremented, so the first ticket handed out is 1.
struct CopyTable {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::vector<uint64_t>> running;  // path -> tickets, oldest first
  std::set<uint64_t> abandoned;
  uint64_t lastTicket = 0;
};

CopyTable& Table() {
  static CopyTable* table = new CopyTable;  // outlives every copy thread, whatever the exit order
  return *table;
}

}  // namespace

uint64_t AnnounceFileCopy(const std::string& path) {
  CopyTable& t = Table();
  std::lock_guard lock(t.mutex);
  uint64_t ticket = ++t.lastTicket;
  t.running[path].push_back(ticket);
  return ticket;
}

void FinishFileCopy(const std::string& path) {
  CopyTable& t = Table();
  {
    std::lock_guard lock(t.mutex);
    auto it = t.running.find(path);
    if (it == t.running.end()) return;
    // Without a ticket, the oldest copy of the path is taken as the finished one, and its abandon
    // mark goes with it. For example, with tickets {3, 7}, ticket 3 is removed and 7 keeps
    // running.
    t.abandoned.erase(it->second.front());
    it->second.erase(it->second.begin());
    if (it->second.empty()) t.running.erase(it);
  }
  // The notification comes after the lock is released, so WaitForFileCopy's waiters wake and
  // re-test whether the path is gone.
  t.changed.notify_all();
}

void FinishFileCopy(const std::string& path, uint64_t ticket) {
  CopyTable& t = Table();
  {
    std::lock_guard lock(t.mutex);
    auto it = t.running.find(path);
    if (it == t.running.end()) return;
    auto& tickets = it->second;
    auto found = std::find(tickets.begin(), tickets.end(), ticket);
    // A ticket that was already finished, or was never on this path, is ignored, so finishing
    // twice changes nothing.
    if (found == tickets.end()) return;
    tickets.erase(found);
    t.abandoned.erase(ticket);
    if (tickets.empty()) t.running.erase(it);
  }
  t.changed.notify_all();
}

bool IsFileCopyRunning(const std::string& path) {
  CopyTable& t = Table();
  std::lock_guard lock(t.mutex);
  return t.running.count(path) != 0;
}

bool WaitForFileCopy(const std::string& path, std::chrono::milliseconds timeout) {
  CopyTable& t = Table();
  std::unique_lock lock(t.mutex);
  // Answers true once the path has no copies left, and false if the timeout passes first; the
  // predicate also absorbs spurious wakeups.
  return t.changed.wait_for(lock, timeout, [&] { return t.running.count(path) == 0; });
}

void AbandonFileCopies(const std::string& path) {
  CopyTable& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.running.find(path);
  if (it == t.running.end()) return;
  // Only the copies running now are marked; a copy announced later gets a new ticket that is not
  // in the set.
  t.abandoned.insert(it->second.begin(), it->second.end());
}

bool IsFileCopyAbandoned(uint64_t ticket) {
  CopyTable& t = Table();
  std::lock_guard lock(t.mutex);
  return t.abandoned.count(ticket) != 0;
}

}  // namespace hub
