// QueryRunner: the pool that runs statements apart, the answers it keeps for
// their owners, the walkers' results, and the watch for gone owners.
#include "common/query_runner.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <utility>

#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/kernel/thread_info.h"

namespace hub {
namespace {

bool QueryOwnerAlive(uint32_t thread, uint64_t start) {
  return thread == 0 || platform::ThreadStartTime(thread) == start;
}

// The owner as it is looked for: a caller id that names no thread now (a
// session whose leader ended, a made-up id) is never taken for gone.
QueryOwner LookedForOwner(QueryOwner owner, uint64_t& start) {
  start = owner.thread != 0 ? platform::ThreadStartTime(owner.thread) : 0;
  if (start == 0) owner.thread = 0;
  return owner;
}

std::string QueryLimitText(size_t limitBytes) {
  return std::string(kQueryResultsLimitSetting) + " (" + std::to_string(limitBytes >> 20) + " MB)";
}

std::string TooLargeText(size_t limitBytes) {
  return "The query's results take more memory than " + QueryLimitText(limitBytes) +
         " allows for all results kept: narrow the query or raise the setting.";
}

}  // namespace

std::string QueryAnswerSemaphoreName(uint32_t caller) {
  return "KDPQRY" + TheProductProfile().objectNameCode + "." + std::to_string(caller);
}

std::string QueryAnswerSegmentName(uint32_t caller) {
  return "KDPQRA" + TheProductProfile().objectNameCode + "." + std::to_string(caller);
}

namespace {

QueryAnswerSegmentHead& SegmentHead(const platform::SharedMapping& segment) {
  return *static_cast<QueryAnswerSegmentHead*>(segment.data());
}

bool SegmentTaken(const platform::SharedMapping& segment) {
  return std::atomic_ref<uint32_t>(SegmentHead(segment).taken).load(std::memory_order_acquire) != 0;
}

}  // namespace

std::unique_ptr<platform::SharedMapping> QueryRunner::DeliverAnswer(uint32_t caller, int ticket,
                                                                   const std::vector<uint64_t>& ids) {
  const size_t bytes = sizeof(QueryAnswerSegmentHead) + ids.size() * sizeof(uint64_t);
  std::unique_ptr<platform::SharedMapping> segment;
  try {
    segment = platform::SharedMapping::Create(QueryAnswerSegmentName(caller), bytes);
  } catch (const std::exception&) {
    return nullptr;
  }
  // One another process holds (a second statement of the same caller, or
  // anyone's) is not this answer's.
  if (!segment || !segment->created() || segment->size() < bytes) return nullptr;
  auto* out = static_cast<unsigned char*>(segment->data());
  if (!ids.empty()) std::memcpy(out + sizeof(QueryAnswerSegmentHead), ids.data(), ids.size() * sizeof(uint64_t));
  QueryAnswerSegmentHead& head = SegmentHead(*segment);
  head.ticket = ticket;
  head.count = ids.size();
  // The mark goes last: a reader that sees it sees the ids.
  std::atomic_ref<uint32_t>(head.magic).store(kQueryAnswerSegmentMagic, std::memory_order_release);
  return segment;
}

std::vector<std::unique_ptr<platform::SharedMapping>> QueryRunner::ForgetTakenLocked(uint64_t walker) {
  std::vector<std::unique_ptr<platform::SharedMapping>> letGo;
  bool freed = false;
  for (auto it = tickets_.begin(); it != tickets_.end();) {
    Ticket& entry = it->second;
    // A client runs one statement at a time: when it starts the next, the
    // answer delivered before is read or given up.
    const bool forget = entry.state == State::Done && entry.deliver &&
                        ((walker != 0 && entry.owner.walker == walker) || (entry.segment && SegmentTaken(*entry.segment)));
    if (!forget) {
      ++it;
      continue;
    }
    keptBytes_ -= entry.segmentBytes + BytesOf(entry.ids);
    if (entry.segment) letGo.push_back(std::move(entry.segment));
    it = tickets_.erase(it);
    freed = true;
  }
  if (freed && !roomWaiters_.empty()) wakeAfterForget_ = true;
  return letGo;
}

QueryRunner::QueryRunner(Statement run, size_t threads) : run_(std::move(run)), maxThreads_(std::max<size_t>(threads, 1)) {}

QueryRunner::~QueryRunner() { Shutdown(); }

size_t QueryRunner::LimitBytes() const {
  const uint32_t mb = SettingDword(kQueryResultsLimitSetting, kDefaultQueryResultsLimitMB);
  return static_cast<size_t>(mb != 0 ? mb : kDefaultQueryResultsLimitMB) << 20;
}

std::shared_ptr<platform::NamedSemaphore> QueryRunner::SemaphoreOf(uint32_t caller) {
  if (caller == 0) return nullptr;
  {
    std::lock_guard guard(mutex_);
    auto it = semaphores_.find(caller);
    if (it != semaphores_.end()) return it->second;
  }
  std::shared_ptr<platform::NamedSemaphore> semaphore;
  try {
    semaphore = platform::NamedSemaphore::Open(QueryAnswerSemaphoreName(caller));
  } catch (const std::exception&) {
    // A client without one asks again for its answer after a while.
  }
  if (!semaphore) return nullptr;
  std::lock_guard guard(mutex_);
  if (semaphores_.size() >= kMaxQueryTickets) semaphores_.erase(semaphores_.begin());
  return semaphores_.emplace(caller, std::move(semaphore)).first->second;
}

int QueryRunner::Start(const QueryOwner& caller, std::string_view sql, bool deliver) {
  uint64_t ownerStart = 0;
  const QueryOwner owner = LookedForOwner(caller, ownerStart);
  std::shared_ptr<platform::NamedSemaphore> semaphore = SemaphoreOf(owner.caller);
  // Delivered only to a client told through its semaphore.
  deliver = deliver && semaphore != nullptr;
  const size_t limit = LimitBytes();
  std::vector<std::unique_ptr<platform::SharedMapping>> letGo;  // let go outside the lock
  for (int round = 0;; ++round) {
    std::unique_lock lock(mutex_);
    if (shutDown_) throw std::runtime_error("The query was not run: the manager is closing.");
    limitBytes_ = limit;
    for (auto& segment : ForgetTakenLocked(deliver ? owner.walker : 0)) letGo.push_back(std::move(segment));
    if (!letGo.empty()) {
      // Let go before the statement is queued: its answer is delivered under
      // the same name, and a quick one would find the old segment still there.
      lock.unlock();
      letGo.clear();
      lock.lock();
      if (shutDown_) throw std::runtime_error("The query was not run: the manager is closing.");
    }
    if (deliver) {
      // The client walks what is delivered itself: the walker's earlier
      // results here would be read after them.
      if (auto old = results_.find(owner.walker); old != results_.end()) {
        keptBytes_ -= BytesOf(old->second.ids);
        results_.erase(old);
      }
    }
    if (tickets_.size() < kMaxQueryTickets) {
      int ticket = lastTicket_;
      do ticket = ticket == INT32_MAX ? 1 : ticket + 1;
      while (tickets_.contains(ticket));
      lastTicket_ = ticket;
      Ticket& entry = tickets_[ticket];
      entry.owner = owner;
      entry.ownerStart = ownerStart;
      entry.sql = std::string(sql);
      entry.deliver = deliver;
      entry.lastUse = ++clock_;
      StartThreadsLocked();
      const bool waits = PoolFullLocked();
      if (wakeAfterForget_) {
        wakeAfterForget_ = false;
        WakeRoomWaiters(lock);
      }
      lock.unlock();
      // Every thread is busy: statements of clients gone since the last
      // look make room now rather than at the watcher's next round.
      if (waits) ReapGoneOwners();
      return ticket;
    }
    if (round > 0) {
      // Told when room is made; never waited for here, which holds the block.
      if (semaphore && std::find(roomWaiters_.begin(), roomWaiters_.end(), semaphore) == roomWaiters_.end())
        roomWaiters_.push_back(semaphore);
      return kQueryBusy;
    }
    lock.unlock();
    ReapGoneOwners();  // gone clients' statements make room first
  }
}

void QueryRunner::StartThreadsLocked() {
  if (!watching_) {
    watching_ = threads_.Start([this](platform::WorkerThreads::Worker& self) { WatchOwners(self.StopToken()); });
  }
  size_t queued = 0;
  for (const auto& [ticket, entry] : tickets_) queued += entry.state == State::Queued ? 1 : 0;
  const size_t idle = workers_ - running_;
  if (queued > 0 && idle > 0) work_.notify_all();
  while (queued > idle && workers_ < maxThreads_) {
    if (!threads_.Start([this](platform::WorkerThreads::Worker& self) { WorkLoop(self.StopToken()); })) break;
    ++workers_;
    --queued;
  }
}

std::map<int, QueryRunner::Ticket>::iterator QueryRunner::NextQueuedLocked() {
  // The owner with fewest statements running goes first, so one client's
  // many statements do not keep everyone else's waiting.
  auto best = tickets_.end();
  size_t bestRunning = SIZE_MAX;
  for (auto it = tickets_.begin(); it != tickets_.end(); ++it) {
    if (it->second.state != State::Queued) continue;
    auto running = runningByWalker_.find(it->second.owner.walker);
    const size_t count = running == runningByWalker_.end() ? 0 : running->second;
    if (count < bestRunning || (count == bestRunning && it->second.lastUse < best->second.lastUse)) {
      best = it;
      bestRunning = count;
    }
  }
  return best;
}

void QueryRunner::WorkLoop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!shutDown_ && !stop.stop_requested()) {
    auto it = NextQueuedLocked();
    if (it == tickets_.end()) {
      // A thread kept a while is woken for the next statement sooner than one
      // is made (a fresh thread waits its turn behind the busy ones); then it
      // ends, and the next Start makes another.
      if (!work_.wait_for(lock, stop, std::chrono::milliseconds(kQueryThreadIdleMs),
                          [this] { return shutDown_ || NextQueuedLocked() != tickets_.end(); }))
        break;
      continue;
    }
    const int ticket = it->first;
    Ticket& entry = it->second;
    entry.state = State::Running;
    ++running_;
    ++runningByWalker_[entry.owner.walker];
    const std::string sql = entry.sql;
    const uint64_t walker = entry.owner.walker;
    const uint32_t caller = entry.owner.caller;
    const bool deliver = entry.deliver;
    std::stop_token statementStop = entry.stop.get_token();
    lock.unlock();
    Outcome outcome = run_(sql, statementStop);
    // Written before the answer is marked done, so the release of the
    // semaphore finds it whole; kept here instead when the system gives none.
    std::unique_ptr<platform::SharedMapping> segment;
    if (deliver && !outcome.failure && !statementStop.stop_requested()) segment = DeliverAnswer(caller, ticket, outcome.ids);
    lock.lock();
    // Running tickets are never erased by others: it is still there.
    Ticket* done = &tickets_.at(ticket);
    size_t bytes = 0;
    bool room = true;
    if (!done->abandoned && !done->stopReason && !outcome.failure) {
      if (!segment) outcome.ids.shrink_to_fit();
      bytes = segment ? segment->size() : BytesOf(outcome.ids);
      room = MakeRoomLocked(bytes, done);
      if (!room) {
        // Answers taken or clients gone since the last look may hold the room.
        lock.unlock();
        ReclaimRoom();
        lock.lock();
        done = &tickets_.at(ticket);
        room = done->abandoned || MakeRoomLocked(bytes, done);
      }
    }
    --running_;
    if (--runningByWalker_[walker] == 0) runningByWalker_.erase(walker);
    if (done->abandoned) {
      tickets_.erase(ticket);
      WakeRoomWaiters(lock);
      lock.unlock();
      segment.reset();
      lock.lock();
      continue;
    }
    done->state = State::Done;
    done->lastUse = ++clock_;
    if (done->stopReason) {
      done->failure = done->stopReason;
    } else if (outcome.failure) {
      done->failure = std::move(outcome.failure);
    } else if (!room) {
      done->refused = TooLargeText(limitBytes_);
    } else if (segment) {
      keptBytes_ += bytes;
      done->segmentBytes = bytes;
      done->segment = std::move(segment);
    } else {
      keptBytes_ += bytes;
      done->ids = std::move(outcome.ids);
    }
    std::shared_ptr<platform::NamedSemaphore> ready;
    if (auto found = semaphores_.find(done->owner.caller); found != semaphores_.end()) ready = found->second;
    if (ready || segment) {
      lock.unlock();
      segment.reset();  // not kept: the client asks for the answer and is told why
      if (ready) ready->Release();  // past its maximum it is signalled already
      lock.lock();
    }
  }
  --workers_;
}

void QueryRunner::ReclaimRoom() {
  ReapGoneOwners();
  std::unique_lock lock(mutex_);
  std::vector<std::unique_ptr<platform::SharedMapping>> letGo = ForgetTakenLocked(0);
  if (wakeAfterForget_) {
    wakeAfterForget_ = false;
    WakeRoomWaiters(lock);
  }
  lock.unlock();
}

bool QueryRunner::MakeRoomLocked(size_t bytes, const void* keep) {
  if (bytes > limitBytes_) return false;
  while (keptBytes_ + bytes > limitBytes_) {
    // The oldest idle results of anyone else go, and their owner is told so.
    Ticket* oldestTicket = nullptr;
    Results* oldestResults = nullptr;
    uint64_t oldest = UINT64_MAX;
    for (auto& [ticket, entry] : tickets_) {
      if (&entry != keep && !entry.ids.empty() && entry.lastUse < oldest) {
        oldest = entry.lastUse;
        oldestTicket = &entry;
      }
    }
    for (auto& [walker, entry] : results_) {
      if (&entry != keep && !entry.ids.empty() && entry.lastUse < oldest) {
        oldest = entry.lastUse;
        oldestTicket = nullptr;
        oldestResults = &entry;
      }
    }
    const std::string refused = "The query's results were let go to keep all results kept within " +
                                QueryLimitText(limitBytes_) + ": run the query again.";
    if (oldestTicket) {
      keptBytes_ -= BytesOf(oldestTicket->ids);
      std::vector<uint64_t>().swap(oldestTicket->ids);
      oldestTicket->refused = refused;
    } else if (oldestResults) {
      keptBytes_ -= BytesOf(oldestResults->ids);
      std::vector<uint64_t>().swap(oldestResults->ids);
      oldestResults->refused = refused;
    } else {
      return false;
    }
  }
  return true;
}

void QueryRunner::KeepResultsLocked(const QueryOwner& owner, uint64_t ownerStart, std::vector<uint64_t> ids) {
  if (auto old = results_.find(owner.walker); old != results_.end()) {
    keptBytes_ -= BytesOf(old->second.ids);
    results_.erase(old);
  }
  if (ids.empty()) return;
  Results& entry = results_[owner.walker];
  entry.thread = owner.thread;
  entry.threadStart = ownerStart;
  entry.ids = std::move(ids);
  entry.cursor = 1;  // the first goes with the answer
  entry.lastUse = ++clock_;
}

QueryRunner::Answer QueryRunner::Take(const QueryOwner& caller, int ticket) {
  // The results are the walker's, looked for as its own (the statement may
  // have been another thread's, which started it for the walker).
  uint64_t ownerStart = 0;
  const QueryOwner owner = LookedForOwner(caller, ownerStart);
  std::unique_lock lock(mutex_);
  auto it = tickets_.find(ticket);
  if (it == tickets_.end() || it->second.owner.walker != owner.walker)
    throw std::runtime_error("The query's answer is not kept any more: run the query again.");
  Ticket& entry = it->second;
  if (entry.state != State::Done) return Answer{kQueryRunning, 0, std::nullopt};
  Answer answer;
  std::optional<std::string> refused = std::move(entry.refused);
  answer.failure = std::move(entry.failure);
  std::vector<uint64_t> ids = std::move(entry.ids);
  std::unique_ptr<platform::SharedMapping> segment = std::move(entry.segment);
  if (segment) {
    // Delivered, yet asked for: the client could not read it.
    const auto* from = static_cast<const unsigned char*>(segment->data()) + sizeof(QueryAnswerSegmentHead);
    ids.resize(SegmentHead(*segment).count);
    if (!ids.empty()) std::memcpy(ids.data(), from, ids.size() * sizeof(uint64_t));
    keptBytes_ = keptBytes_ - entry.segmentBytes + BytesOf(ids);
  }
  tickets_.erase(it);
  // Its bytes are counted already: they move to the walker's results.
  if (!refused && !answer.failure && !ids.empty()) {
    answer.count = static_cast<int>(std::min<size_t>(ids.size(), INT32_MAX));
    answer.first = ids.front();
  }
  const size_t moved = BytesOf(ids);
  KeepResultsLocked(owner, ownerStart, answer.count > 0 ? std::move(ids) : std::vector<uint64_t>());
  if (answer.count == 0) keptBytes_ -= moved;
  WakeRoomWaiters(lock);
  lock.unlock();
  segment.reset();
  if (refused) throw std::runtime_error(*refused);
  return answer;
}

QueryRunner::Answer QueryRunner::RunHere(const QueryOwner& caller, std::string_view sql) {
  uint64_t ownerStart = 0;
  const QueryOwner owner = LookedForOwner(caller, ownerStart);
  const size_t limit = LimitBytes();
  std::stop_source stop;
  {
    std::lock_guard guard(mutex_);
    if (shutDown_) throw std::runtime_error("The query was not run: the manager is closing.");
    limitBytes_ = limit;
    runningHere_.push_back(stop);
    if (!watching_) {
      watching_ = threads_.Start([this](platform::WorkerThreads::Worker& self) { WatchOwners(self.StopToken()); });
    }
  }
  Outcome outcome = run_(sql, stop.get_token());
  std::unique_lock lock(mutex_);
  std::erase(runningHere_, stop);
  if (stop.stop_requested() && !outcome.failure) outcome.failure = "The query was stopped.";
  Answer answer;
  if (!outcome.failure) {
    outcome.ids.shrink_to_fit();
    // The walker's earlier results go first: these replace them.
    KeepResultsLocked(owner, ownerStart, {});
    if (!MakeRoomLocked(BytesOf(outcome.ids), nullptr)) {
      throw std::runtime_error(TooLargeText(limitBytes_));
    } else if (!outcome.ids.empty()) {
      keptBytes_ += BytesOf(outcome.ids);
      answer.count = static_cast<int>(std::min<size_t>(outcome.ids.size(), INT32_MAX));
      answer.first = outcome.ids.front();
    }
  }
  answer.failure = std::move(outcome.failure);
  KeepResultsLocked(owner, ownerStart, answer.count > 0 ? std::move(outcome.ids) : std::vector<uint64_t>());
  return answer;
}

std::optional<uint64_t> QueryRunner::Next(uint64_t walker) {
  std::lock_guard guard(mutex_);
  auto it = results_.find(walker);
  if (it == results_.end()) return std::nullopt;
  Results& entry = it->second;
  if (entry.refused) throw std::runtime_error(*entry.refused);
  entry.lastUse = ++clock_;
  std::optional<uint64_t> next;
  if (entry.cursor < entry.ids.size()) next = entry.ids[entry.cursor++];
  // Read to the end: nothing of it is asked for again.
  if (entry.cursor >= entry.ids.size()) {
    keptBytes_ -= BytesOf(entry.ids);
    results_.erase(it);
  }
  return next;
}

std::string QueryRunner::NextBatch(uint64_t walker, size_t room) {
  std::lock_guard guard(mutex_);
  auto it = results_.find(walker);
  if (it == results_.end()) return {};
  Results& entry = it->second;
  if (entry.refused) throw std::runtime_error(*entry.refused);
  entry.lastUse = ++clock_;
  std::string text;
  char line[24];
  while (entry.cursor < entry.ids.size()) {
    const int length = std::snprintf(line, sizeof line, "%llu\n", static_cast<unsigned long long>(entry.ids[entry.cursor]));
    if (text.size() + static_cast<size_t>(length) >= room) break;
    text.append(line, static_cast<size_t>(length));
    ++entry.cursor;
  }
  if (entry.cursor >= entry.ids.size()) {
    keptBytes_ -= BytesOf(entry.ids);
    results_.erase(it);
  }
  return text;
}

void QueryRunner::DropResults(uint64_t walker) {
  std::lock_guard guard(mutex_);
  auto it = results_.find(walker);
  if (it == results_.end()) return;
  keptBytes_ -= BytesOf(it->second.ids);
  results_.erase(it);
}

void QueryRunner::StopAll(std::string_view why) {
  std::vector<std::shared_ptr<platform::NamedSemaphore>> answered;
  std::vector<std::unique_ptr<platform::SharedMapping>> letGo;
  {
    std::lock_guard guard(mutex_);
    for (auto& [ticket, entry] : tickets_) {
      if (entry.state == State::Running) {
        entry.stopReason = std::string(why);
        entry.stop.request_stop();
        continue;
      }
      keptBytes_ -= BytesOf(entry.ids) + entry.segmentBytes;
      std::vector<uint64_t>().swap(entry.ids);
      entry.segmentBytes = 0;
      if (entry.segment) letGo.push_back(std::move(entry.segment));
      if (entry.state == State::Queued) {
        entry.state = State::Done;
        entry.failure = std::string(why);
        if (auto found = semaphores_.find(entry.owner.caller); found != semaphores_.end()) answered.push_back(found->second);
      } else if (!entry.failure) {
        entry.refused = std::string(why);
      }
    }
    for (auto& [walker, entry] : results_) {
      keptBytes_ -= BytesOf(entry.ids);
      std::vector<uint64_t>().swap(entry.ids);
      entry.refused = std::string(why);
    }
    for (std::stop_source& stop : runningHere_) stop.request_stop();
  }
  for (auto& semaphore : answered) semaphore->Release();
}

void QueryRunner::Shutdown() {
  {
    std::lock_guard guard(mutex_);
    shutDown_ = true;
  }
  StopAll("The query was stopped: the manager is closing.");
  watch_.notify_all();
  work_.notify_all();
  threads_.RequestStop();
  threads_.JoinAll();
}

void QueryRunner::WakeRoomWaiters(std::unique_lock<std::mutex>& lock) {
  if (roomWaiters_.empty()) return;
  std::vector<std::shared_ptr<platform::NamedSemaphore>> waiters;
  waiters.swap(roomWaiters_);
  lock.unlock();
  for (auto& semaphore : waiters) semaphore->Release();
  lock.lock();
}

void QueryRunner::ReapGoneOwners() {
  std::vector<Liveness> owners;
  {
    std::lock_guard guard(mutex_);
    std::set<std::pair<uint32_t, uint64_t>> seen;
    for (const auto& [ticket, entry] : tickets_)
      if (entry.owner.thread != 0) seen.emplace(entry.owner.thread, entry.ownerStart);
    for (const auto& [walker, entry] : results_)
      if (entry.thread != 0) seen.emplace(entry.thread, entry.threadStart);
    for (const auto& [thread, start] : seen) owners.push_back({thread, start});
  }
  std::set<std::pair<uint32_t, uint64_t>> gone;
  for (const Liveness& owner : owners)
    if (!QueryOwnerAlive(owner.thread, owner.start)) gone.emplace(owner.thread, owner.start);
  if (gone.empty()) return;
  std::vector<std::shared_ptr<platform::NamedSemaphore>> dropped;  // released outside the lock
  std::vector<std::unique_ptr<platform::SharedMapping>> letGo;
  std::unique_lock lock(mutex_);
  bool freed = false;
  for (auto it = tickets_.begin(); it != tickets_.end();) {
    Ticket& entry = it->second;
    if (!gone.contains({entry.owner.thread, entry.ownerStart})) {
      ++it;
      continue;
    }
    // A caller id that outlives its statements' threads (kdpcall's session)
    // keeps its semaphore for the live ones.
    if (auto found = semaphores_.find(entry.owner.caller);
        found != semaphores_.end() && entry.owner.caller == entry.owner.thread) {
      dropped.push_back(std::move(found->second));
      semaphores_.erase(found);
    }
    if (entry.state == State::Running) {
      entry.abandoned = true;
      entry.stop.request_stop();
      ++it;
      continue;
    }
    keptBytes_ -= BytesOf(entry.ids) + entry.segmentBytes;
    if (entry.segment) letGo.push_back(std::move(entry.segment));
    it = tickets_.erase(it);
    freed = true;
  }
  for (auto it = results_.begin(); it != results_.end();) {
    if (gone.contains({it->second.thread, it->second.threadStart})) {
      keptBytes_ -= BytesOf(it->second.ids);
      it = results_.erase(it);
    } else {
      ++it;
    }
  }
  if (freed) WakeRoomWaiters(lock);
  lock.unlock();
  dropped.clear();
  letGo.clear();
}

void QueryRunner::WatchOwners(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!shutDown_ && !stop.stop_requested()) {
    watch_.wait_for(lock, stop, std::chrono::milliseconds(kQueryOwnerCheckMs), [this] { return shutDown_; });
    if (shutDown_ || stop.stop_requested()) break;
    lock.unlock();
    ReclaimRoom();
    lock.lock();
  }
}

size_t QueryRunner::KeptBytes() const {
  std::lock_guard guard(mutex_);
  return keptBytes_;
}

size_t QueryRunner::Running() const {
  std::lock_guard guard(mutex_);
  return running_;
}

}  // namespace hub
