// QueryRunner: the pool that runs statements apart, its fair queue, and the
// watch for gone owners (the answers and results: query_answers.cpp).
#include "common/query_runner.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>
#include <utility>

#include "common/settings.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/thread_info.h"

namespace hub {
namespace {

bool QueryOwnerAlive(uint32_t thread, uint64_t start) {
  return thread == 0 || platform::ThreadStartTime(thread) == start;
}

}  // namespace

QueryRunner::QueryRunner(Statement run, size_t threads, uint32_t longMs, uint32_t idleMs)
    : run_(std::move(run)), maxThreads_(std::max<size_t>(threads, 1)), longMs_(longMs), idleMs_(idleMs) {}

QueryRunner::~QueryRunner() { Shutdown(); }

void QueryRunner::RefreshLimit() {
  {
    std::lock_guard guard(mutex_);
    if (limitReadAt_ != 0 && platform::TickCount64() - limitReadAt_ < kQueryLimitReadMs) return;
  }
  const uint32_t mb = SettingDword(kQueryResultsLimitSetting, kDefaultQueryResultsLimitMB);
  std::lock_guard guard(mutex_);
  limitBytes_ = static_cast<size_t>(mb != 0 ? mb : kDefaultQueryResultsLimitMB) << 20;
  limitReadAt_ = platform::TickCount64();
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
  RefreshLimit();
  std::vector<std::shared_ptr<platform::SharedMapping>> letGo;  // let go outside the lock
  for (int round = 0;; ++round) {
    std::unique_lock lock(mutex_);
    if (shutDown_) throw std::runtime_error("The query was not run: the manager is closing.");
    for (auto& segment : ForgetTakenLocked(deliver ? owner.walker : 0)) letGo.push_back(std::move(segment));
    if (!letGo.empty()) {
      // Let go before the statement is queued: a large answer is delivered
      // under the same name, and a quick one would find the old one still there.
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
  // One idle thread a statement: the others sleep on (a wake of every idle
  // thread for one statement costs the machine as many wake-ups).
  for (size_t i = 0; i < std::min(queued, idle); ++i) work_.notify_one();
  const size_t allowed = AllowedThreadsLocked();
  while (queued > idle && workers_ < allowed) {
    if (!threads_.Start([this](platform::WorkerThreads::Worker& self) { WorkLoop(self.StopToken()); })) break;
    ++workers_;
    --queued;
  }
}

size_t QueryRunner::AllowedThreadsLocked() const {
  // A pool of long statements would keep every later one waiting for their
  // end, however short: each that runs long lends its place to one that waits.
  const uint64_t now = platform::TickCount64();
  size_t longOnes = 0;
  for (const auto& [ticket, entry] : tickets_)
    longOnes += entry.state == State::Running && now - entry.runningSince >= longMs_ ? 1 : 0;
  return maxThreads_ + std::min(longOnes, maxThreads_);
}

void QueryRunner::LowerLongOnesLocked() {
  const uint64_t now = platform::TickCount64();
  for (auto& [ticket, entry] : tickets_) {
    if (entry.state != State::Running || entry.lowered || now - entry.runningSince < longMs_) continue;
    // Its thread ends after it, whether the system lowered it or not.
    entry.lowered = true;
    (void)platform::LowerThreadPriority(entry.runner, kQueryLongNiceSteps);
  }
}

std::map<int, QueryRunner::Ticket>::iterator QueryRunner::NextQueuedLocked(bool newest) {
  // The owner with fewest statements running goes first, so one client's
  // many statements do not keep everyone else's waiting.
  auto best = tickets_.end();
  size_t bestRunning = SIZE_MAX;
  for (auto it = tickets_.begin(); it != tickets_.end(); ++it) {
    if (it->second.state != State::Queued) continue;
    auto running = runningByWalker_.find(it->second.owner.walker);
    const size_t count = running == runningByWalker_.end() ? 0 : running->second;
    if (count < bestRunning ||
        (count == bestRunning && (newest ? it->second.lastUse > best->second.lastUse : it->second.lastUse < best->second.lastUse))) {
      best = it;
      bestRunning = count;
    }
  }
  return best;
}

void QueryRunner::WorkLoop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!shutDown_ && !stop.stop_requested()) {
    // A thread lent by long statements that ended goes with them.
    if (workers_ > AllowedThreadsLocked()) break;
    auto it = NextQueuedLocked(running_ >= maxThreads_);
    if (it == tickets_.end()) {
      // A thread kept is woken for the next statement sooner than one is
      // made (a fresh thread waits its turn behind the busy ones on a loaded
      // machine): the last idle one waits for as long as the runner lives,
      // the others end after a while, and the next Start makes more.
      if (!work_.wait_for(lock, stop, std::chrono::milliseconds(idleMs_),
                          [this] { return shutDown_ || NextQueuedLocked() != tickets_.end(); }) &&
          workers_ - running_ > 1)
        break;
      continue;
    }
    const int ticket = it->first;
    Ticket& entry = it->second;
    entry.state = State::Running;
    entry.runningSince = platform::TickCount64();
    entry.runner = platform::CurrentThreadId();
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
    // semaphore finds it whole; kept here instead when the system gives none,
    // or while the caller's home holds an answer its client has not read.
    std::shared_ptr<platform::SharedMapping> segment;
    bool inHome = false;
    std::shared_ptr<platform::SharedMapping> letGo;
    lock.lock();
    if (deliver && !outcome.failure && !statementStop.stop_requested()) {
      std::shared_ptr<platform::SharedMapping> home;
      if (ClaimHomeLocked(tickets_.at(ticket), home, letGo)) {
        lock.unlock();
        letGo.reset();
        Delivery delivery = DeliverAnswer(caller, ticket, outcome.ids, std::move(home));
        lock.lock();
        letGo = ReleaseHomeLocked(caller, std::move(delivery.home));
        segment = std::move(delivery.segment);
        inHome = delivery.inHome;
      }
    }
    // Running tickets are never erased by others: it is still there.
    Ticket* done = &tickets_.at(ticket);
    size_t bytes = 0;
    bool room = true;
    if (!done->abandoned && !done->stopReason && !outcome.failure) {
      if (!segment) outcome.ids.shrink_to_fit();
      bytes = !segment ? BytesOf(outcome.ids)
              : inHome ? sizeof(QueryAnswerSegmentHead) + outcome.ids.size() * sizeof(uint64_t)
                       : segment->size();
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
    // A thread lowered for a long statement cannot be raised again: the
    // next statement gets a thread of the pool's own priority.
    const bool lowered = done->lowered;
    if (done->abandoned) {
      tickets_.erase(ticket);
      WakeRoomWaiters(lock);
      lock.unlock();
      if (segment) WithdrawAnswer(*segment, ticket);
      segment.reset();
      letGo.reset();
      outcome = Outcome{};
      lock.lock();
      if (lowered) return EndLoweredLocked();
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
      done->inHome = inHome;
    } else {
      keptBytes_ += bytes;
      done->ids = std::move(outcome.ids);
    }
    std::shared_ptr<platform::NamedSemaphore> ready;
    if (auto found = semaphores_.find(done->owner.caller); found != semaphores_.end()) ready = found->second;
    // Not kept: the client asks for the answer and is told why, never reads
    // it from its home.
    if (segment) WithdrawAnswer(*segment, ticket);
    if (ready || segment || letGo || outcome.leftovers || outcome.ids.capacity() != 0) {
      lock.unlock();
      segment.reset();
      letGo.reset();
      if (ready) (void)ready->Release();  // past its maximum it is signalled already
      // Freed once the owner was told: its answer waits for none of the frees.
      outcome = Outcome{};
      lock.lock();
    }
    if (lowered) return EndLoweredLocked();
  }
  --workers_;
}

void QueryRunner::EndLoweredLocked() {
  --workers_;
  // The statements that wait get a thread of the pool's own priority: made
  // by the watcher, as one made here would inherit this thread's and serve
  // every later statement lowered.
  if (!shutDown_) {
    threadsWanted_ = true;
    watch_.notify_all();
  }
}

void QueryRunner::ReclaimRoom() {
  ReapGoneOwners();
  std::unique_lock lock(mutex_);
  std::vector<std::shared_ptr<platform::SharedMapping>> letGo = ForgetTakenLocked(0);
  if (wakeAfterForget_) {
    wakeAfterForget_ = false;
    WakeRoomWaiters(lock);
  }
  lock.unlock();
}

void QueryRunner::StopAll(std::string_view why) {
  std::vector<std::shared_ptr<platform::NamedSemaphore>> answered;
  std::vector<std::shared_ptr<platform::SharedMapping>> letGo;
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
    // One written now goes when given back.
    for (auto it = homes_.begin(); it != homes_.end();) {
      if (it->second.writing) {
        ++it;
        continue;
      }
      letGo.push_back(std::move(it->second.segment));
      it = homes_.erase(it);
    }
  }
  // Refused only when signalled already: one wake is all a waiting client needs.
  for (auto& semaphore : answered) (void)semaphore->Release();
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
  for (auto& semaphore : waiters) (void)semaphore->Release();  // as in the answer's wake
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
    for (const auto& [caller, home] : homes_)
      if (home.thread != 0) seen.emplace(home.thread, home.threadStart);
    for (const auto& [thread, start] : seen) owners.push_back({thread, start});
  }
  std::set<std::pair<uint32_t, uint64_t>> gone;
  for (const Liveness& owner : owners)
    if (!QueryOwnerAlive(owner.thread, owner.start)) gone.emplace(owner.thread, owner.start);
  if (gone.empty()) return;
  std::vector<std::shared_ptr<platform::NamedSemaphore>> dropped;  // released outside the lock
  std::vector<std::shared_ptr<platform::SharedMapping>> letGo;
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
  for (auto it = homes_.begin(); it != homes_.end();) {
    if (!it->second.writing && gone.contains({it->second.thread, it->second.threadStart})) {
      letGo.push_back(std::move(it->second.segment));
      it = homes_.erase(it);
    } else {
      ++it;
    }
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
  uint64_t nextLook = platform::TickCount64() + kQueryOwnerCheckMs;
  while (!shutDown_ && !stop.stop_requested()) {
    const uint64_t now = platform::TickCount64();
    watch_.wait_for(lock, stop, std::chrono::milliseconds(nextLook > now ? nextLook - now : 0),
                    [this] { return shutDown_ || threadsWanted_; });
    if (shutDown_ || stop.stop_requested()) break;
    if (threadsWanted_) {
      threadsWanted_ = false;
      StartThreadsLocked();
    }
    if (platform::TickCount64() < nextLook) continue;
    nextLook = platform::TickCount64() + kQueryOwnerCheckMs;
    lock.unlock();
    ReclaimRoom();
    lock.lock();
    // Statements that turned long since the last look yield the processor
    // and lend their places.
    if (!shutDown_) {
      LowerLongOnesLocked();
      StartThreadsLocked();
    }
  }
}

size_t QueryRunner::Running() const {
  std::lock_guard guard(mutex_);
  return running_;
}

size_t QueryRunner::Threads() const {
  std::lock_guard guard(mutex_);
  return workers_;
}

}  // namespace hub
