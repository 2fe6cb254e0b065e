// QueryRunner's answers and results: the answer segments a statement is
// delivered to, the answers kept for their owners, the walkers' results and
// the bound on the memory they all take.
#include "common/query_runner.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/product_profile.h"
#include "platform/kernel/thread_info.h"

namespace hub {
namespace {

// The shift gives whole megabytes, rounded down: a limit of 3 MiB plus one byte reads "3 MB".
std::string QueryLimitText(size_t limitBytes) {
  return std::string(kQueryResultsLimitSetting) + " (" + std::to_string(limitBytes >> 20) + " MB)";
}

}  // namespace

// Thread 0, or a thread whose start time reads 0, is kept as no thread, so ReapGoneOwners never
// checks it. Otherwise the start time is returned beside the owner, and ReapGoneOwners later
// compares it with the thread's current start time.
QueryOwner QueryRunner::LookedForOwner(QueryOwner owner, uint64_t& start) {
  start = owner.thread != 0 ? platform::ThreadStartTime(owner.thread) : 0;
  if (start == 0) owner.thread = 0;
  return owner;
}

std::string QueryRunner::TooLargeText(size_t limitBytes) {
  return "The query's results take more memory than " + QueryLimitText(limitBytes) +
         " allows for all results kept: narrow the query or raise the setting.";
}

// The semaphore, home segment and overflow segment names of one caller share the profile code and
// caller number and differ only in their prefix.
std::string QueryAnswerSemaphoreName(uint32_t caller) {
  return "KDPQRY" + TheProductProfile().objectNameCode + "." + std::to_string(caller);
}

std::string QueryAnswerSegmentName(uint32_t caller) {
  return "KDPQRA" + TheProductProfile().objectNameCode + "." + std::to_string(caller);
}

std::string QueryAnswerOverflowName(uint32_t caller) {
  return "KDPQRL" + TheProductProfile().objectNameCode + "." + std::to_string(caller);
}

namespace {

// Reads the head at the mapping's start, so the mapping must hold at least one head.
QueryAnswerSegmentHead& SegmentHead(const platform::SharedMapping& segment) {
  return *static_cast<QueryAnswerSegmentHead*>(segment.data());
}

// These acquire loads pair with WriteAnswer's release stores: a reader that sees the ticket also
// sees the ids and the count.
bool SegmentTaken(const platform::SharedMapping& segment) {
  return std::atomic_ref<uint32_t>(SegmentHead(segment).taken).load(std::memory_order_acquire) != 0;
}

int32_t SegmentTicket(const platform::SharedMapping& segment) {
  return std::atomic_ref<int32_t>(SegmentHead(segment).ticket).load(std::memory_order_acquire);
}

// Whether the client is done with `ticket`'s answer in `segment`: it marked
// it taken, or cleared it from its home as its next statement started.
bool AnswerTaken(const platform::SharedMapping& segment, int ticket) {
  return SegmentTicket(segment) != ticket || SegmentTaken(segment);
}

// For example, 3 ids take the head plus 24 bytes.
size_t AnswerBytes(size_t ids) { return sizeof(QueryAnswerSegmentHead) + ids * sizeof(uint64_t); }

// The ids first, then the count, then the ticket: a reader that sees the
// ticket sees the rest (nobody writes it again before the reader marks it taken).
void WriteAnswer(const platform::SharedMapping& segment, int ticket, const std::vector<uint64_t>& ids) {
  QueryAnswerSegmentHead& head = SegmentHead(segment);
  // Magic and ticket are cleared before the copy, so a reader that polls mid-write matches neither
  // and refuses the half-written ids.
  std::atomic_ref<uint32_t>(head.magic).store(0, std::memory_order_relaxed);
  std::atomic_ref<int32_t>(head.ticket).store(0, std::memory_order_release);
  if (!ids.empty()) {
    std::memcpy(static_cast<unsigned char*>(segment.data()) + sizeof(QueryAnswerSegmentHead), ids.data(),
                ids.size() * sizeof(uint64_t));
  }
  head.count = ids.size();
  // Taken is cleared before the new ticket is published; otherwise a reader could pair the new
  // ticket with the old taken flag and skip the answer.
  std::atomic_ref<uint32_t>(head.taken).store(0, std::memory_order_relaxed);
  std::atomic_ref<int32_t>(head.ticket).store(ticket, std::memory_order_release);
  std::atomic_ref<uint32_t>(head.magic).store(kQueryAnswerSegmentMagic, std::memory_order_release);
}

}  // namespace

std::optional<std::vector<uint64_t>> TakeAnswerFromSegment(const platform::SharedMapping& segment, int ticket) {
  // Refused: a segment smaller than its head, a ticket of 0 or less (0 marks a cleared ticket),
  // another ticket, or an answer already taken.
  if (segment.size() < sizeof(QueryAnswerSegmentHead) || ticket <= 0 || SegmentTicket(segment) != ticket ||
      SegmentTaken(segment))
    return std::nullopt;
  QueryAnswerSegmentHead& head = SegmentHead(segment);
  if (std::atomic_ref<uint32_t>(head.magic).load(std::memory_order_acquire) != kQueryAnswerSegmentMagic) return std::nullopt;
  const uint64_t count = head.count;
  // A count its size cannot hold is no answer of ours.
  if (count > (segment.size() - sizeof head) / sizeof(uint64_t) || count > INT32_MAX) return std::nullopt;
  std::vector<uint64_t> ids(count);
  if (count != 0) {
    std::memcpy(ids.data(), static_cast<const unsigned char*>(segment.data()) + sizeof head, count * sizeof(uint64_t));
  }
  // Marked only after the copy, with release, so the writer reuses the home (AnswerTaken in
  // ClaimHomeLocked) only once the ids are out.
  std::atomic_ref<uint32_t>(head.taken).store(1, std::memory_order_release);
  return ids;
}

// A zero ticket also reads as taken through AnswerTaken, so this lets the home be written again.
void ForgetSegmentTicket(const platform::SharedMapping& segment) {
  if (segment.size() >= sizeof(QueryAnswerSegmentHead))
    std::atomic_ref<int32_t>(SegmentHead(segment).ticket).store(0, std::memory_order_release);
}

// `ticket` is a by-value copy, so the failed exchange's overwrite of it is harmless.
void QueryRunner::WithdrawAnswer(const platform::SharedMapping& segment, int ticket) {
  // Only its own: another statement of the caller may have written there since.
  std::atomic_ref<int32_t>(SegmentHead(segment).ticket).compare_exchange_strong(ticket, 0, std::memory_order_acq_rel);
}

QueryRunner::Delivery QueryRunner::DeliverAnswer(uint32_t caller, int ticket, const std::vector<uint64_t>& ids,
                                                 std::shared_ptr<platform::SharedMapping> home) {
  const size_t bytes = AnswerBytes(ids.size());
  Delivery delivery;
  delivery.home = std::move(home);
  if (bytes <= kQueryAnswerHomeBytes) {
    if (!delivery.home) {
      // Made, or the one its client keeps: the claim says nobody reads it now.
      try {
        // A failed Create leaves home null, and the answer goes to the overflow mapping instead.
        delivery.home = platform::SharedMapping::Create(QueryAnswerSegmentName(caller), kQueryAnswerHomeBytes);
      } catch (const std::exception&) {
      }
    }
    // A home that exists but is smaller than the answer is passed over as well.
    if (delivery.home && delivery.home->size() >= bytes) {
      WriteAnswer(*delivery.home, ticket, ids);
      delivery.segment = delivery.home;
      delivery.inHome = true;
      return delivery;
    }
  }
  std::shared_ptr<platform::SharedMapping> own;
  try {
    // Whole pages, as the system gives them.
    own = platform::SharedMapping::Create(QueryAnswerOverflowName(caller), (bytes + 4095) / 4096 * 4096);
  } catch (const std::exception&) {
    return delivery;
  }
  // One another process holds (an answer of the same caller not let go yet)
  // is not this answer's.
  if (!own || !own->created() || own->size() < bytes) return delivery;
  WriteAnswer(*own, ticket, ids);
  delivery.segment = std::move(own);
  return delivery;
}

// Called under the runner's lock; true hands out the caller's home (null if none was made yet) for
// DeliverAnswer to write outside the lock. When the table is full, the least recently used home
// not being written goes out through `evicted`, to be let go outside the lock; if every home is
// being written, none goes.
bool QueryRunner::ClaimHomeLocked(const Ticket& entry, std::shared_ptr<platform::SharedMapping>& home,
                                  std::shared_ptr<platform::SharedMapping>& evicted) {
  const uint32_t caller = entry.owner.caller;
  if (shutDown_) return false;
  auto it = homes_.find(caller);
  if (it == homes_.end()) {
    if (homes_.size() >= kMaxQueryAnswerHomes) {
      auto oldest = homes_.end();
      for (auto other = homes_.begin(); other != homes_.end(); ++other) {
        if (!other->second.writing && (oldest == homes_.end() || other->second.lastUse < oldest->second.lastUse)) oldest = other;
      }
      if (oldest != homes_.end()) {
        evicted = std::move(oldest->second.segment);
        homes_.erase(oldest);
      }
    }
    it = homes_.emplace(caller, Home{}).first;
  }
  Home& kept = it->second;
  if (kept.writing) return false;
  // An answer of the caller's its client has not read yet is there.
  for (const auto& [ticket, other] : tickets_) {
    if (other.inHome && other.owner.caller == caller && other.segment && !AnswerTaken(*other.segment, ticket)) return false;
  }
  // While writing is set, other workers, StopAll and ReapGoneOwners leave this home alone. The
  // recorded thread lets ReapGoneOwners drop the home once its client is gone.
  kept.writing = true;
  kept.thread = entry.owner.thread;
  kept.threadStart = entry.ownerStart;
  kept.lastUse = ++clock_;
  home = kept.segment;
  return true;
}

// Returns a reference for the caller to drop outside the lock: the first segment is moved into the
// entry, so null comes back then.
std::shared_ptr<platform::SharedMapping> QueryRunner::ReleaseHomeLocked(uint32_t caller,
                                                                        std::shared_ptr<platform::SharedMapping> home) {
  auto it = homes_.find(caller);
  if (it == homes_.end()) return home;
  it->second.writing = false;
  if (shutDown_) {
    homes_.erase(it);
    return home;
  }
  if (!it->second.segment) it->second.segment = std::move(home);
  return home;
}

// A nonzero walker forgets every done, delivered ticket of that walker; otherwise only those whose
// answer was taken. The segments come back to be unmapped outside the lock, and wakeAfterForget_
// tells Start or ReclaimRoom to wake waiters.
std::vector<std::shared_ptr<platform::SharedMapping>> QueryRunner::ForgetTakenLocked(uint64_t walker) {
  std::vector<std::shared_ptr<platform::SharedMapping>> letGo;
  bool freed = false;
  for (auto it = tickets_.begin(); it != tickets_.end();) {
    Ticket& entry = it->second;
    // A client runs one statement at a time: when it starts the next, the
    // answer delivered before is read or given up.
    const bool forget = entry.state == State::Done && entry.deliver &&
                        ((walker != 0 && entry.owner.walker == walker) || (entry.segment && AnswerTaken(*entry.segment, it->first)));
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

// Lets go of the oldest idle ids one entry at a time until `bytes` fits. Example: limit 8 MB, kept
// 7 MB, a 2 MB request frees entries until 6 MB or less remain. Delivered segments hold no ids and
// are never let go here, so their bytes can make this fail. `keep` is the ticket being finished.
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
      // The swap with an empty vector frees the capacity, which clear would keep; the owner learns
      // why on its next Take or Next.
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

// Old results' bytes are taken off here, but the new ids' bytes are not added: each caller counts
// them itself. Cursor 1 skips the id already returned as Answer.first.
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
  // The ticket stays; the client asks again.
  if (entry.state != State::Done) return Answer{kQueryRunning, 0, std::nullopt};
  Answer answer;
  std::optional<std::string> refused = std::move(entry.refused);
  answer.failure = std::move(entry.failure);
  std::vector<uint64_t> ids = std::move(entry.ids);
  std::shared_ptr<platform::SharedMapping> segment = std::move(entry.segment);
  if (segment) {
    // Delivered, yet asked for: the client could not read it. Its home holds
    // it still (nobody writes there before it is taken).
    const uint64_t count = SegmentHead(*segment).count;
    // The answer is read straight from the segment, whatever its taken flag, as long as the
    // segment still carries this ticket and its count fits.
    if (SegmentTicket(*segment) == ticket && count <= (segment->size() - sizeof(QueryAnswerSegmentHead)) / sizeof(uint64_t)) {
      const auto* from = static_cast<const unsigned char*>(segment->data()) + sizeof(QueryAnswerSegmentHead);
      ids.resize(count);
      if (!ids.empty()) std::memcpy(ids.data(), from, ids.size() * sizeof(uint64_t));
    } else if (!answer.failure) {
      refused = "The query's answer is not kept any more: run the query again.";
    }
    // Segment bytes out, copied ids in, so keptBytes_ matches what is now held.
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
  // On failure, refusal or no ids, the ids are dropped, and their counted bytes with them.
  if (answer.count == 0) keptBytes_ -= moved;
  WakeRoomWaiters(lock);
  lock.unlock();
  // Unmapped after the unlock, so the lock is not held for it.
  segment.reset();
  if (refused) throw std::runtime_error(*refused);
  return answer;
}

// Runs the statement on the calling thread. Its stop source is registered so StopAll can stop it,
// and the watcher is started so gone owners are reaped.
QueryRunner::Answer QueryRunner::RunHere(const QueryOwner& caller, std::string_view sql) {
  uint64_t ownerStart = 0;
  const QueryOwner owner = LookedForOwner(caller, ownerStart);
  RefreshLimit();
  std::stop_source stop;
  {
    std::lock_guard guard(mutex_);
    if (shutDown_) throw std::runtime_error("The query was not run: the manager is closing.");
    runningHere_.push_back(stop);
    if (!watching_) {
      watching_ = threads_.Start([this](platform::WorkerThreads::Worker& self) { WatchOwners(self.StopToken()); });
    }
  }
  Outcome outcome = run_(sql, stop.get_token());
  std::unique_lock lock(mutex_);
  std::erase(runningHere_, stop);
  // A stop that ended without failure is reported as one.
  if (stop.stop_requested() && !outcome.failure) outcome.failure = "The query was stopped.";
  Answer answer;
  if (!outcome.failure) {
    outcome.ids.shrink_to_fit();
    // The walker's earlier results go first: these replace them.
    KeepResultsLocked(owner, ownerStart, {});
    if (!MakeRoomLocked(BytesOf(outcome.ids), nullptr)) {
      // By now the walker's earlier results are gone, and the new ids are discarded with the
      // throw.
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
  // 24 bytes hold a 20-digit uint64, the newline and the terminator.
  char line[24];
  while (entry.cursor < entry.ids.size()) {
    const int length = std::snprintf(line, sizeof line, "%llu\n", static_cast<unsigned long long>(entry.ids[entry.cursor]));
    // `>=` keeps the text strictly shorter than `room`. Example: with room 10, "123\n" and
    // "4567\n" fit at 9 and the next line stops. If even the first line does not fit, the empty
    // text comes back with ids still kept.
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
  // Only results are dropped; the walker's tickets stay.
  keptBytes_ -= BytesOf(it->second.ids);
  results_.erase(it);
}

size_t QueryRunner::KeptBytes() const {
  std::lock_guard guard(mutex_);
  return keptBytes_;
}

}  // namespace hub
