// QueryRunner: the SELECT statements a device runs for its clients, on a
// bounded pool of threads of its own, and the results each walker reads.
// A statement started apart (StartQuery) is queued fairly, run without the
// request block, and its answer kept until its owner takes it or the owner's
// thread is gone; the owner's answer semaphore tells it the answer is ready,
// and an answer asked to be delivered is already in the owner's answer
// segment then, so the owner reads it without another request.
//
// Threading: every member may be called from any thread; the runner's own
// lock guards its tables and is never held while a statement runs, a file
// is read or a semaphore is released. It never takes the device's lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/kernel/named_semaphore.h"
#include "platform/kernel/shared_mapping.h"
#include "platform/kernel/worker_threads.h"

namespace hub {

// GetQueryAnswer's answer while the statement waits or runs.
inline constexpr int kQueryRunning = -1;
// StartQuery's answer when the runner keeps as many statements as it may:
// the client waits for its answer semaphore (released when room is made)
// and starts again, without the block.
inline constexpr int kQueryBusy = -2;
// Statements queued, running or answered and not yet taken, at once.
inline constexpr size_t kMaxQueryTickets = 256;
// The memory all kept results (answers and the walkers' results) may take.
inline constexpr char kQueryResultsLimitSetting[] = "SQL_MaxResultsMB";
inline constexpr uint32_t kDefaultQueryResultsLimitMB = 64;
// How long the bound read from the settings holds before it is read again.
inline constexpr uint32_t kQueryLimitReadMs = 1000;
// How often the owners of kept statements and results are looked for: a
// gone client's statement stops within a second.
inline constexpr uint32_t kQueryOwnerCheckMs = 250;
// How long a query thread with nothing to run waits for the next statement
// before it ends; the last idle one stays, so a query after a pause starts
// at once, without a thread made for it.
inline constexpr uint32_t kQueryThreadIdleMs = 2000;
// A statement running this long is a long one: each long one lets one more
// thread beyond the pool run a statement that waits (up to as many again),
// so a short query waits about this long behind long ones, not their end.
inline constexpr uint32_t kQueryLongMs = 1000;
// The nice levels a long statement's thread is lowered by, so the thread that
// serves the request block and the short statements get the processor first.
inline constexpr int kQueryLongNiceSteps = 5;

// StartQuery's delivery: the answer's ids go to the caller's answer segment
// before its semaphore is released, and become the client's own to walk;
// otherwise they stay here for GetQueryAnswer and the walk of
// GetNextQueryResult(s).
inline constexpr int kQueryAnswerInSegment = 1;
// A caller's answers go to its home segment (QueryAnswerSegmentName), which
// both ends keep mapped from one answer to the next, so a query costs no
// segment made, opened or let go; an answer larger than the home goes to a
// segment of its own (QueryAnswerOverflowName), let go by both ends once read.
inline constexpr size_t kQueryAnswerHomeBytes = size_t{256} << 10;
// Homes the runner keeps mapped, for the callers that asked last.
inline constexpr size_t kMaxQueryAnswerHomes = 64;

// The semaphore a client of caller id `caller` waits on for its answers: it
// makes it before its first StartQuery, the runner releases it when one of
// its statements is answered or when room is made after a busy answer.
std::string QueryAnswerSemaphoreName(uint32_t caller);
// The home segment of `caller`'s delivered answers (kQueryAnswerHomeBytes),
// made by whichever end comes first and written again for each answer once
// the one before was taken.
std::string QueryAnswerSegmentName(uint32_t caller);
// The segment of one delivered answer of `caller` too large for its home,
// made for it by the runner and held until the client marks it taken (or
// the client is gone, or its next statement starts).
std::string QueryAnswerOverflowName(uint32_t caller);

// The head of an answer segment; `count` record ids follow it, 8 bytes each
// in this machine's order (both ends are processes of this machine).
struct QueryAnswerSegmentHead {
  uint32_t magic = 0;   // kQueryAnswerSegmentMagic once the ids are written
  int32_t ticket = 0;   // whose answer it is: stored last but the magic (atomic_ref)
  uint64_t count = 0;   // ids that follow
  uint32_t taken = 0;   // set by the client once it read them (atomic_ref)
  uint32_t reserved = 0;
};
static_assert(sizeof(QueryAnswerSegmentHead) == 24);
static_assert(offsetof(QueryAnswerSegmentHead, ticket) == 4);
static_assert(offsetof(QueryAnswerSegmentHead, count) == 8);
static_assert(offsetof(QueryAnswerSegmentHead, taken) == 16);
inline constexpr uint32_t kQueryAnswerSegmentMagic = 0x41525148;  // "HQRA"

// The client's side of an answer segment: `ticket`'s ids, marked taken, or
// nullopt when it holds another answer, one taken already, or a count its
// size cannot hold.
std::optional<std::vector<uint64_t>> TakeAnswerFromSegment(const platform::SharedMapping& segment, int ticket);
// Makes a kept home name no ticket before the caller's next statement: an
// answer a manager that ended left there is never read as the next one's.
void ForgetSegmentTicket(const platform::SharedMapping& segment);

// Whose a statement and its results are.
struct QueryOwner {
  uint64_t walker = 0;  // whose results they are (KernelDevice's walker key)
  // A thread (or process) id whose end frees them; 0, or an id that names
  // nothing when they are made: none is looked for.
  uint32_t thread = 0;
  uint32_t caller = 0;  // a request's caller id, whose answer semaphore is released; 0: none
};

class QueryRunner {
 public:
  // What a statement answered: its record ids, or the failure's full text.
  struct Outcome {
    std::vector<uint64_t> ids;
    std::optional<std::string> failure;
    // What the statement made and needs no more: let go after its owner was
    // told the answer is ready, so the owner does not wait for the frees.
    std::shared_ptr<void> leftovers;
  };
  // Runs one statement; reads `stop` and ends early when it is set. Throws nothing.
  using Statement = std::function<Outcome(std::string_view sql, std::stop_token stop)>;
  // What GetQueryAnswer and RunQuery answer: kQueryRunning, or the count of
  // results (the first in `first`), or 0 with the failure's text.
  struct Answer {
    int count = 0;
    uint64_t first = 0;
    std::optional<std::string> failure;
  };

  // `threads`: the most statements run at once (at least 1) while none runs
  // longer than `longMs`; each that does lets one more run, up to `threads` more.
  // `idleMs`: how long an idle thread but the last waits before it ends.
  QueryRunner(Statement run, size_t threads, uint32_t longMs = kQueryLongMs, uint32_t idleMs = kQueryThreadIdleMs);
  // Stops every statement and waits for the threads.
  ~QueryRunner();
  QueryRunner(const QueryRunner&) = delete;
  QueryRunner& operator=(const QueryRunner&) = delete;

  // Queues a statement: its ticket (> 0), or kQueryBusy. `deliver`: a
  // successful answer goes to the caller's answer segment (and the walker's
  // earlier results go now: the client walks the delivered ones itself).
  int Start(const QueryOwner& owner, std::string_view sql, bool deliver = false);
  // The answer of `ticket` for its owner, once: its results become the
  // walker's to read. Throws std::runtime_error, with a text for the user,
  // for a ticket that is not the caller's or whose results were let go or
  // could not be kept: never an answer of no rows for them.
  Answer Take(const QueryOwner& owner, int ticket);
  // Runs a statement on the calling thread (stopped as the pool's are) and
  // keeps its results as the walker's. Throws std::runtime_error, with a
  // text for the user, when they cannot be kept (as Take does).
  Answer RunHere(const QueryOwner& owner, std::string_view sql);
  // The walker's next result, or nullopt when none is left. Throws as Take
  // when its results were let go.
  std::optional<uint64_t> Next(uint64_t walker);
  // The walker's next results, each in decimal followed by "\n", in fewer
  // than `room` bytes; empty when none is left. Throws as Next.
  std::string NextBatch(uint64_t walker, size_t room);
  // The walker's results go (its walk ended).
  void DropResults(uint64_t walker);
  // Stops every statement (their owners are answered `why`) and ends every
  // walker's results: the device they name is gone. Waits for nothing.
  void StopAll(std::string_view why);
  // StopAll, then waits for the threads; the runner starts nothing after it.
  void Shutdown();

  // The bytes the kept results take (for tests and benchmarks).
  size_t KeptBytes() const;
  // Threads running statements now.
  size_t Running() const;
  // Threads of the pool alive now, running or idle.
  size_t Threads() const;

 private:
  enum class State { Queued, Running, Done };
  struct Ticket {
    QueryOwner owner;
    uint64_t ownerStart = 0;  // the owner thread's start time, against a reused id
    State state = State::Queued;
    uint64_t runningSince = 0;  // TickCount64 when it started running
    uint32_t runner = 0;        // the pool thread running it
    bool lowered = false;       // its thread yields to the others: it ends with it
    std::string sql;
    std::stop_source stop;
    bool abandoned = false;  // its owner is gone: nobody takes it
    std::optional<std::string> stopReason;  // stopped for everyone: what its owner is told
    std::vector<uint64_t> ids;
    bool deliver = false;
    std::shared_ptr<platform::SharedMapping> segment;  // the delivered answer, held until taken
    bool inHome = false;                               // `segment` is its caller's home
    size_t segmentBytes = 0;
    std::optional<std::string> failure;     // the statement's: answered 0 with it
    std::optional<std::string> refused;     // let go after it was answered: Take throws it
    uint64_t lastUse = 0;
  };
  struct Results {
    uint32_t thread = 0;
    uint64_t threadStart = 0;
    std::vector<uint64_t> ids;
    size_t cursor = 0;
    std::optional<std::string> refused;  // let go: what the walker is told
    uint64_t lastUse = 0;
  };
  // A thread known to be its owner's (against a reused id).
  struct Liveness {
    uint32_t thread = 0;
    uint64_t start = 0;
  };

  static QueryOwner LookedForOwner(QueryOwner owner, uint64_t& start);
  static std::string TooLargeText(size_t limitBytes);
  void WorkLoop(std::stop_token stop);
  // A pool thread lowered for a long statement ends after it.
  void EndLoweredLocked();
  void WatchOwners(std::stop_token stop);
  // Stops the statements and frees the answers and results of owners gone.
  void ReapGoneOwners();
  // ReapGoneOwners, and forgets the delivered answers taken since the last look.
  void ReclaimRoom();
  void StartThreadsLocked();
  // Lowers the priority of the threads whose statements turned long.
  void LowerLongOnesLocked();
  // The pool's threads, and one more for each statement running long.
  size_t AllowedThreadsLocked() const;
  // The queued ticket of the owner with fewest running, oldest first (or
  // newest first: a place lent by long statements goes to who came last,
  // likely not another of the long ones queued before).
  std::map<int, Ticket>::iterator NextQueuedLocked(bool newest = false);
  // Makes room for `bytes` more of kept results, letting go the oldest idle
  // ones but `keep`'s; false when even all of them would not make room.
  bool MakeRoomLocked(size_t bytes, const void* keep);
  // Reads the bound on kept results again when the last read is older than
  // kQueryLimitReadMs (a read of the settings store is a transaction of its own).
  void RefreshLimit();
  void KeepResultsLocked(const QueryOwner& owner, uint64_t ownerStart, std::vector<uint64_t> ids);
  Answer AnswerOf(const QueryOwner& owner, uint64_t ownerStart, Outcome outcome);
  std::shared_ptr<platform::NamedSemaphore> SemaphoreOf(uint32_t caller);
  void WakeRoomWaiters(std::unique_lock<std::mutex>& lock);
  // Where a delivered answer went: its segment (null when the system gave
  // none: the answer is then kept here, as one not delivered), and the
  // caller's home, as found or made.
  struct Delivery {
    std::shared_ptr<platform::SharedMapping> segment;
    bool inHome = false;
    std::shared_ptr<platform::SharedMapping> home;
  };
  // Writes a delivered answer to `home` (the caller's, null when the runner
  // keeps none: it is made or opened then) when it fits, else to a segment
  // of its own. Call it holding the caller's home (ClaimHomeLocked).
  // Makes `segment` hold no answer of `ticket` when it holds one (an answer
  // written, then not kept): its client asks for it instead.
  static void WithdrawAnswer(const platform::SharedMapping& segment, int ticket);
  static Delivery DeliverAnswer(uint32_t caller, int ticket, const std::vector<uint64_t>& ids,
                                std::shared_ptr<platform::SharedMapping> home);
  // Takes `caller`'s home for an answer to be written without the lock:
  // false while another is written to it or its client has not taken the one
  // it holds. `home`: the runner's mapping of it, when it keeps one;
  // `evicted`: another caller's, let go to make room, for outside the lock.
  bool ClaimHomeLocked(const Ticket& entry, std::shared_ptr<platform::SharedMapping>& home,
                       std::shared_ptr<platform::SharedMapping>& evicted);
  // Gives the home back after the write, keeping the mapping made meanwhile;
  // what is not kept is returned to be let go outside the lock.
  std::shared_ptr<platform::SharedMapping> ReleaseHomeLocked(uint32_t caller, std::shared_ptr<platform::SharedMapping> home);
  // Forgets the delivered answers their clients marked taken, and `walker`'s
  // delivered ones (its next statement starts); the segments are returned
  // to be let go outside the lock.
  std::vector<std::shared_ptr<platform::SharedMapping>> ForgetTakenLocked(uint64_t walker);
  // Whether every thread of the pool's own is busy (a statement now waits,
  // or runs in a place lent by a long one).
  bool PoolFullLocked() const { return running_ >= maxThreads_; }
  static size_t BytesOf(const std::vector<uint64_t>& ids) { return ids.capacity() * sizeof(uint64_t); }

  Statement run_;
  const size_t maxThreads_;
  const uint32_t longMs_;
  const uint32_t idleMs_;
  mutable std::mutex mutex_;
  std::map<int, Ticket> tickets_;                     // under mutex_
  std::unordered_map<uint64_t, Results> results_;     // under mutex_
  std::map<uint64_t, size_t> runningByWalker_;        // under mutex_
  std::vector<std::stop_source> runningHere_;         // under mutex_: RunHere's statements
  // A caller's home segment, kept mapped for its answers.
  struct Home {
    std::shared_ptr<platform::SharedMapping> segment;  // null until an answer made or opened it
    uint32_t thread = 0;
    uint64_t threadStart = 0;
    uint64_t lastUse = 0;
    bool writing = false;  // an answer is written to it, without the lock
  };
  std::map<uint32_t, Home> homes_;  // under mutex_, by caller
  std::map<uint32_t, std::shared_ptr<platform::NamedSemaphore>> semaphores_;  // under mutex_
  std::vector<std::shared_ptr<platform::NamedSemaphore>> roomWaiters_;       // under mutex_
  size_t keptBytes_ = 0;     // under mutex_
  size_t limitBytes_ = size_t{kDefaultQueryResultsLimitMB} << 20;  // under mutex_: as last read
  uint64_t limitReadAt_ = 0;  // under mutex_: TickCount64 of that read, 0 before the first
  size_t running_ = 0;       // under mutex_
  size_t workers_ = 0;       // under mutex_: threads of the pool alive
  int lastTicket_ = 0;       // under mutex_
  uint64_t clock_ = 0;       // under mutex_
  bool shutDown_ = false;    // under mutex_
  bool watching_ = false;    // under mutex_
  bool wakeAfterForget_ = false;  // under mutex_: answers forgotten, room waiters not told yet
  bool threadsWanted_ = false;    // under mutex_: a lowered thread ended: the watcher starts the threads wanted
  std::condition_variable_any watch_;
  std::condition_variable_any work_;  // a statement was queued for the idle threads
  platform::WorkerThreads threads_{"query"};
};

}  // namespace hub
