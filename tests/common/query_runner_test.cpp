// The query runner on its own, over statements the tests control: answers are
// kept for their owners whatever others start, a full runner says busy and
// tells the waiter when room is made, owners are told through their
// semaphore, gone owners' statements stop and their answers go, statements
// stop when asked, at most its threads run at once, and kept results stay
// within their memory bound, refused with a text past it, never emptied.
#include "common/query_runner.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/named_semaphore.h"
#include "platform/kernel/shared_mapping.h"
#include "support/hermetic_env.h"
#include "support/thread_nice.h"

namespace hub {
namespace {

using namespace std::chrono_literals;

using test::NiceOfThread;

// Statements the test controls: "ids N" answers 1..N at once; "hold" runs
// until let go or stopped; "fail" fails; "nice" answers one id, its thread's
// nice value plus 100.
class HeldStatements {
 public:
  QueryRunner::Outcome Run(std::string_view sql, std::stop_token stop) {
    QueryRunner::Outcome outcome;
    if (sql == "nice") {
      outcome.ids.push_back(static_cast<uint64_t>(NiceOfThread(::gettid()) + 100));
      return outcome;
    }
    if (sql.starts_with("ids ")) {
      const uint64_t count = std::stoull(std::string(sql.substr(4)));
      for (uint64_t i = 1; i <= count; ++i) outcome.ids.push_back(i);
      return outcome;
    }
    if (sql == "fail") {
      outcome.failure = "No such field.";
      return outcome;
    }
    std::unique_lock lock(mutex_);
    ++holding_;
    holders_.push_back(::gettid());
    maxHolding_ = std::max(maxHolding_, holding_);
    changed_.notify_all();
    const bool stopped = !changed_.wait_for(lock, stop, 30s, [&] { return letGo_; });
    --holding_;
    changed_.notify_all();
    if (stopped) outcome.failure = "stopped";
    else outcome.ids = {42};
    return outcome;
  }
  bool WaitHolding(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return holding_ == count; });
  }
  // Waits until the threads of every statement held so far run below `nice`.
  bool WaitAllBelow(int nice) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      std::vector<pid_t> holders;
      {
        std::lock_guard guard(mutex_);
        holders = holders_;
      }
      if (std::all_of(holders.begin(), holders.end(), [&](pid_t t) { return NiceOfThread(t) > nice; })) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
  void LetGo() {
    std::lock_guard guard(mutex_);
    letGo_ = true;
    changed_.notify_all();
  }
  int MaxHolding() {
    std::lock_guard guard(mutex_);
    return maxHolding_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int holding_ = 0;
  std::vector<pid_t> holders_;
  int maxHolding_ = 0;
  bool letGo_ = false;
};

class QueryRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectProduct("irivmgr", TheProductProfile());
    test::InstallProductKey(TheProductProfile().productRegistryKey);
  }
  void TearDown() override {
    statements.LetGo();
    runner.reset();
  }
  // `longMs`: when a running statement lends its place (never, by default here).
  // `idleMs`: how long idle threads but the last stay.
  void MakeRunner(size_t threads, uint32_t longMs = UINT32_MAX, uint32_t idleMs = kQueryThreadIdleMs) {
    runner = std::make_unique<QueryRunner>([this](std::string_view sql, std::stop_token stop) { return statements.Run(sql, stop); },
                                           threads, longMs, idleMs);
  }
  // Takes the answer once it is done (for at most 10 s).
  QueryRunner::Answer Await(const QueryOwner& owner, int ticket) {
    for (int i = 0; i < 10000; ++i) {
      QueryRunner::Answer answer = runner->Take(owner, ticket);
      if (answer.count != kQueryRunning) return answer;
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "ticket " << ticket << " was never answered";
    return {};
  }
  static QueryOwner Owner(uint64_t walker) { return QueryOwner{walker, 0, 0}; }

  HeldStatements statements;
  std::unique_ptr<QueryRunner> runner;
};

// A finished answer waits for its owner however many statements of others
// start and finish meanwhile; a stranger cannot take it, and asking again
// after it was taken is a failure with a text, never an answer of no rows.
TEST_F(QueryRunnerTest, AnAnswerIsKeptForItsOwnerWhateverOthersStart) {
  MakeRunner(3);
  const int mine = runner->Start(Owner(1), "ids 4849");
  ASSERT_GT(mine, 0);
  // Twenty others start and finish, then others fill the runner and keep
  // their answers: the runner says busy rather than drop one.
  for (uint64_t other = 2; other < 22; ++other) EXPECT_EQ(Await(Owner(other), runner->Start(Owner(other), "ids 3")).count, 3);
  size_t started = 1;
  for (uint64_t other = 22; started < kMaxQueryTickets; ++other) {
    ASSERT_GT(runner->Start(Owner(other), "ids 3"), 0) << other;
    ++started;
  }
  EXPECT_EQ(runner->Start(Owner(9999), "ids 3"), kQueryBusy);
  EXPECT_THROW(runner->Take(Owner(2), mine), std::runtime_error);
  QueryRunner::Answer answer = Await(Owner(1), mine);
  EXPECT_EQ(answer.count, 4849);
  EXPECT_EQ(answer.first, 1u);
  EXPECT_FALSE(answer.failure);
  std::string batch = runner->NextBatch(1, 4100);
  EXPECT_TRUE(batch.starts_with("2\n3\n4\n")) << batch;
  try {
    runner->Take(Owner(1), mine);
    ADD_FAILURE() << "an answer was taken twice";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "The query's answer is not kept any more: run the query again.");
  }
}

// A client of the runner as the library is one: a caller id (this thread's),
// its answer semaphore, and its home segment kept mapped once it found it.
class QueryRunnerClientTest : public QueryRunnerTest {
 protected:
  void SetUp() override {
    QueryRunnerTest::SetUp();
    ready = platform::NamedSemaphore::Create(QueryAnswerSemaphoreName(caller), 0, 1);
  }
  void TearDown() override {
    home.reset();
    QueryRunnerTest::TearDown();
  }
  // Waits for the semaphore (for at most 10 s).
  bool Told() { return ready->Wait(10000) == platform::WaitResult::Signalled; }
  // Reads `ticket`'s delivered answer as the client does: from the home it
  // keeps, else from the answer's own segment, which it lets go.
  std::optional<std::vector<uint64_t>> TakeDelivered(int ticket) {
    if (!home) home = platform::SharedMapping::Open(QueryAnswerSegmentName(caller));
    if (home) {
      if (auto ids = TakeAnswerFromSegment(*home, ticket)) {
        fromHome = true;
        return ids;
      }
    }
    fromHome = false;
    auto own = platform::SharedMapping::Open(QueryAnswerOverflowName(caller));
    return own ? TakeAnswerFromSegment(*own, ticket) : std::nullopt;
  }

  const uint32_t caller = platform::CurrentThreadId();
  const QueryOwner owner{uint64_t{1} << 32 | caller, caller, caller};
  std::unique_ptr<platform::NamedSemaphore> ready;
  std::unique_ptr<platform::SharedMapping> home;
  bool fromHome = false;  // where the last answer taken was
};

// The owner's semaphore is released when its answer is ready, and when room
// is made after a busy answer: it never asks again and again.
TEST_F(QueryRunnerClientTest, TheOwnerIsToldWhenItsAnswerIsReadyAndWhenRoomIsMade) {
  MakeRunner(2);
  const int ticket = runner->Start(owner, "hold");
  ASSERT_GT(ticket, 0);
  ASSERT_TRUE(statements.WaitHolding(1));
  EXPECT_EQ(runner->Take(owner, ticket).count, kQueryRunning);
  EXPECT_EQ(ready->Wait(0), platform::WaitResult::TimedOut);
  statements.LetGo();
  ASSERT_TRUE(Told());
  QueryRunner::Answer answer = runner->Take(owner, ticket);
  EXPECT_EQ(answer.count, 1);
  EXPECT_EQ(answer.first, 42u);

  std::vector<int> others;
  for (uint64_t other = 2; others.size() < kMaxQueryTickets; ++other) others.push_back(runner->Start(Owner(other), "ids 1"));
  EXPECT_EQ(runner->Start(owner, "ids 1"), kQueryBusy);
  EXPECT_EQ(ready->Wait(0), platform::WaitResult::TimedOut);
  EXPECT_EQ(Await(Owner(2), others[0]).count, 1);
  EXPECT_TRUE(Told()) << "room was made";
  EXPECT_GT(runner->Start(owner, "ids 1"), 0);
}

// A delivered answer is whole in its caller's segment when the caller's
// semaphore is released, and its bytes count until the client marks it
// taken; the caller's next statement lets it go, and with it the walk of the
// walker's earlier results here. A failure is not delivered: it is asked for.
TEST_F(QueryRunnerClientTest, ADeliveredAnswerIsInItsSegmentWhenItsOwnerIsTold) {
  MakeRunner(2);
  ASSERT_EQ(runner->RunHere(owner, "ids 7").count, 7);
  const int ticket = runner->Start(owner, "ids 5000", true);
  ASSERT_GT(ticket, 0);
  EXPECT_EQ(runner->NextBatch(owner.walker, 4100), "") << "the walk of the earlier results went on";
  ASSERT_TRUE(Told());
  EXPECT_GE(runner->KeptBytes(), 5000 * sizeof(uint64_t));
  std::optional<std::vector<uint64_t>> ids = TakeDelivered(ticket);
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 5000u);
  EXPECT_EQ(ids->front(), 1u);
  EXPECT_EQ(ids->back(), 5000u);
  EXPECT_FALSE(TakeDelivered(ticket)) << "an answer was taken twice";
  const int held = runner->Start(owner, "hold", true);
  ASSERT_GT(held, 0);
  EXPECT_EQ(runner->KeptBytes(), 0u) << "a taken answer is still kept";
  EXPECT_THROW(runner->Take(owner, ticket), std::runtime_error);
  statements.LetGo();
  ASSERT_TRUE(Told());
  const int failed = runner->Start(owner, "fail", true);
  EXPECT_EQ(runner->KeptBytes(), 0u) << "an answer its client is done with is still kept";
  ASSERT_TRUE(Told());
  EXPECT_FALSE(TakeDelivered(failed));
  EXPECT_EQ(Await(owner, failed).failure.value_or(""), "No such field.");
}

// A caller's answers one after another, smaller and larger than the one
// before: each is whole and its own ticket's, counted until taken, and
// written to the home its client keeps mapped (a segment of its own for one
// larger than the home, let go once read); nothing is left when both end.
TEST_F(QueryRunnerClientTest, EachOfACallersDeliveredAnswersIsWholeInTheHomeItKeeps) {
  MakeRunner(2);
  const uint64_t homeIds = (kQueryAnswerHomeBytes - sizeof(QueryAnswerSegmentHead)) / sizeof(uint64_t);
  for (const uint64_t count : {uint64_t{3000}, uint64_t{10}, uint64_t{0}, homeIds, homeIds + 1, uint64_t{25}, uint64_t{3000}}) {
    SCOPED_TRACE(count);
    const int ticket = runner->Start(owner, "ids " + std::to_string(count), true);
    ASSERT_GT(ticket, 0);
    ASSERT_TRUE(Told());
    EXPECT_GE(runner->KeptBytes(), count * sizeof(uint64_t));
    std::optional<std::vector<uint64_t>> ids = TakeDelivered(ticket);
    ASSERT_TRUE(ids);
    EXPECT_EQ(fromHome, count <= homeIds);
    ASSERT_EQ(ids->size(), count);
    for (uint64_t i = 0; i < count; ++i) ASSERT_EQ((*ids)[i], i + 1);
  }
  runner.reset();
  home.reset();
  EXPECT_FALSE(platform::SharedMapping::Open(QueryAnswerSegmentName(caller)));
  EXPECT_FALSE(platform::SharedMapping::Open(QueryAnswerOverflowName(caller)));
}

// An answer the client has not read is never written over: another walker's
// statement of the same caller finishing meanwhile is kept here instead, and
// asked for. An answer refused past the bound is never read from its segment,
// nor is one a runner before this one left in the home.
TEST_F(QueryRunnerClientTest, AnAnswerItsClientHasNotReadIsNeverWrittenOver) {
  MakeRunner(1);  // statements in the order started
  const QueryOwner beside{owner.walker + 1, caller, caller};
  const int first = runner->Start(owner, "ids 3", true);
  ASSERT_TRUE(Told());
  const int second = runner->Start(beside, "ids 5", true);
  ASSERT_TRUE(Told());
  EXPECT_FALSE(TakeDelivered(second));
  QueryRunner::Answer asked = Await(beside, second);
  EXPECT_EQ(asked.count, 5);
  EXPECT_EQ(asked.first, 1u);
  std::optional<std::vector<uint64_t>> ids = TakeDelivered(first);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<uint64_t>{1, 2, 3}));

  ASSERT_TRUE(WriteSettingDword(kQueryResultsLimitSetting, 1).ok());
  MakeRunner(1);
  const int tooLarge = runner->Start(owner, "ids 200000", true);
  ASSERT_TRUE(Told());
  EXPECT_FALSE(TakeDelivered(tooLarge));
  EXPECT_THROW(Await(owner, tooLarge), std::runtime_error);
  EXPECT_TRUE(WriteSettingDword(kQueryResultsLimitSetting, 0).ok());
}

// A thread whose statements are queued or running, and whose answers and
// results are kept, ends: its statements stop and everything of it goes,
// while another owner's stays.
TEST_F(QueryRunnerTest, AGoneOwnersStatementsStopAndItsAnswersGo) {
  MakeRunner(2);
  std::promise<void> end;
  std::promise<uint32_t> id;
  std::thread owner([&] {
    id.set_value(platform::CurrentThreadId());
    end.get_future().wait();
  });
  // However the test ends, the owner thread ends and is joined.
  std::shared_ptr<void> ending(nullptr, [&](void*) {
    if (!owner.joinable()) return;
    end.set_value();
    owner.join();
  });
  const uint32_t thread = id.get_future().get();
  const QueryOwner gone{uint64_t{1} << 32 | thread, thread, 0};
  const int answered = runner->Start(gone, "ids 100000");
  ASSERT_GT(answered, 0);
  EXPECT_EQ(Await(gone, runner->Start(gone, "ids 1000")).count, 1000);  // results of its walker
  const int held = runner->Start(gone, "hold");
  ASSERT_TRUE(statements.WaitHolding(1));
  const int mine = runner->Start(Owner(1), "ids 10");
  uint64_t until = platform::TickCount64() + 10000;
  while (runner->KeptBytes() < 101010 * sizeof(uint64_t) && platform::TickCount64() < until) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(runner->KeptBytes(), 101010 * sizeof(uint64_t)) << "its answer and its results, and mine";
  end.set_value();
  owner.join();
  // Within a second or so of its end; asked for with a time-out.
  ASSERT_TRUE(statements.WaitHolding(0)) << "the gone owner's statement still runs";
  until = platform::TickCount64() + 10000;
  while (runner->KeptBytes() > 16 * sizeof(uint64_t) && platform::TickCount64() < until) std::this_thread::sleep_for(5ms);
  EXPECT_LE(runner->KeptBytes(), 16 * sizeof(uint64_t));
  EXPECT_THROW(runner->Take(gone, answered), std::runtime_error);
  // Its running statement goes as soon as it has stopped.
  EXPECT_THROW(Await(gone, held), std::runtime_error);
  EXPECT_EQ(Await(Owner(1), mine).count, 10);
}

// Processes sharing a caller id (kdpcall's session), each the owner of its
// own statement: one gone leaves the caller's semaphore to the others, whose
// answers are still told.
TEST_F(QueryRunnerTest, AGoneOwnerLeavesItsCallersSemaphoreToTheLiveOnes) {
  MakeRunner(1);
  const uint32_t caller = 0x80000000u | (platform::CurrentThreadId() & 0xFFFFu);  // no thread's id
  auto ready = platform::NamedSemaphore::Create(QueryAnswerSemaphoreName(caller), 0, 1);
  std::promise<void> end;
  std::promise<uint32_t> id;
  std::thread gone([&] {
    id.set_value(platform::CurrentThreadId());
    end.get_future().wait();
  });
  const uint32_t goneThread = id.get_future().get();
  const uint64_t walker = uint64_t{1} << 32 | caller;
  const int held = runner->Start(QueryOwner{walker, goneThread, caller}, "hold");
  ASSERT_GT(held, 0);
  ASSERT_TRUE(statements.WaitHolding(1));
  end.set_value();
  gone.join();
  // Its one thread busy: the start looks for gone owners at once.
  const int mine = runner->Start(QueryOwner{walker, platform::CurrentThreadId(), caller}, "ids 3");
  ASSERT_GT(mine, 0);
  ASSERT_EQ(ready->Wait(10000), platform::WaitResult::Signalled) << "the live owner was never told";
  EXPECT_EQ(Await(QueryOwner{walker, platform::CurrentThreadId(), caller}, mine).count, 3);
}

// StopAll answers every statement, running or queued, with its reason, and
// ends the results kept: each owner is told, none gets an answer of no rows.
TEST_F(QueryRunnerTest, StatementsStopWhenAskedAndTheirOwnersAreTold) {
  MakeRunner(1);
  ASSERT_EQ(runner->RunHere(Owner(3), "ids 5").count, 5);
  const int running = runner->Start(Owner(1), "hold");
  const int queued = runner->Start(Owner(2), "hold");
  ASSERT_TRUE(statements.WaitHolding(1));
  runner->StopAll("The query was stopped: the player was disconnected.");
  for (auto [walker, ticket] : {std::pair{1, running}, std::pair{2, queued}}) {
    QueryRunner::Answer answer = Await(Owner(walker), ticket);
    EXPECT_EQ(answer.count, 0);
    EXPECT_EQ(answer.failure.value_or(""), "The query was stopped: the player was disconnected.") << walker;
  }
  EXPECT_THROW(runner->NextBatch(3, 4100), std::runtime_error) << "walker 3's results name the player that went";
  EXPECT_EQ(runner->RunHere(Owner(3), "ids 2").count, 2);
}

// RunQuery's statements run on the caller's thread and stop as the pool's.
TEST_F(QueryRunnerTest, AStatementRunHereStopsWhenTheRunnerShutsDown) {
  MakeRunner(1);
  auto here = std::async(std::launch::async, [&] { return runner->RunHere(Owner(1), "hold"); });
  ASSERT_TRUE(statements.WaitHolding(1));
  runner->Shutdown();
  ASSERT_EQ(here.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(here.get().count, 0);
  EXPECT_THROW(runner->Start(Owner(1), "ids 1"), std::runtime_error);
}

// However many owners start statements, at most the runner's threads run
// them; the rest wait their turn, and every one is answered.
TEST_F(QueryRunnerTest, AtMostItsThreadsRunStatementsAtOnce) {
  MakeRunner(3);
  std::vector<int> tickets;
  for (uint64_t owner = 1; owner <= 12; ++owner) tickets.push_back(runner->Start(Owner(owner), "hold"));
  ASSERT_TRUE(statements.WaitHolding(3));
  EXPECT_EQ(runner->Running(), 3u);
  statements.LetGo();
  for (uint64_t owner = 1; owner <= 12; ++owner) EXPECT_EQ(Await(Owner(owner), tickets[owner - 1]).count, 1);
  EXPECT_EQ(statements.MaxHolding(), 3);
}

// A pool full of long statements keeps no later one waiting for their end:
// each that runs long lends its place to one that waits, so a short query
// of another owner is answered while they all still run; at most as many
// again as the pool run beside it.
TEST_F(QueryRunnerTest, LongStatementsLendTheirPlacesToThoseThatWait) {
  MakeRunner(3, 20);
  std::vector<int> held;
  for (uint64_t owner = 1; owner <= 5; ++owner) held.push_back(runner->Start(Owner(owner), "hold"));
  ASSERT_TRUE(statements.WaitHolding(5));  // three, then two in lent places
  // Held statements end only when let go: the quick one runs beside them.
  EXPECT_EQ(Await(Owner(6), runner->Start(Owner(6), "ids 5")).count, 5);
  EXPECT_EQ(runner->Running(), 5u);
  for (uint64_t owner = 7; owner <= 9; ++owner) held.push_back(runner->Start(Owner(owner), "hold"));
  ASSERT_TRUE(statements.WaitHolding(6));
  statements.LetGo();
  for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(Await(Owner(i < 5 ? i + 1 : i + 2), held[i]).count, 1);
  EXPECT_EQ(statements.MaxHolding(), 6);
}

// A thread lowered for a long statement ends with it. The statement that
// waited for a place meanwhile runs on a thread of the pool's own priority,
// not on one the lowered thread made (which would inherit its priority and
// stay for every later statement).
TEST_F(QueryRunnerTest, AStatementAfterLongOnesRunsAtThePoolsPriority) {
  MakeRunner(1, 20);
  const QueryRunner::Answer first = Await(Owner(1), runner->Start(Owner(1), "nice"));
  ASSERT_EQ(first.count, 1);
  const int pool = static_cast<int>(first.first) - 100;
  if (pool + kQueryLongNiceSteps > 19) GTEST_SKIP() << "no nice level below " << pool << " to lower threads to";
  // One in the pool's place, one in the place it lends once long: both
  // lowered, so the next waits for a place.
  const int held[] = {runner->Start(Owner(2), "hold"), runner->Start(Owner(3), "hold")};
  ASSERT_TRUE(statements.WaitHolding(2));
  ASSERT_TRUE(statements.WaitAllBelow(pool)) << "the long statements' threads were not lowered";
  const int waiting = runner->Start(Owner(4), "nice");
  statements.LetGo();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Await(Owner(i + 2), held[i]).count, 1);
  const QueryRunner::Answer after = Await(Owner(4), waiting);
  ASSERT_EQ(after.count, 1);
  EXPECT_EQ(static_cast<int>(after.first) - 100, pool);
  EXPECT_EQ(static_cast<int>(Await(Owner(5), runner->Start(Owner(5), "nice")).first) - 100, pool);
}

// Results take 8 bytes an id. Past the bound the oldest idle results of
// others are let go and their owner is told so when it comes for them; a
// result larger than the bound is a failure with a text.
TEST_F(QueryRunnerTest, KeptResultsStayWithinTheirBoundAndSayWhenLetGo) {
  ASSERT_TRUE(WriteSettingDword(kQueryResultsLimitSetting, 1).ok());  // 131,072 ids
  MakeRunner(1);  // statements in the order started
  EXPECT_EQ(runner->RunHere(Owner(1), "ids 50000").count, 50000);
  EXPECT_EQ(runner->KeptBytes(), 50000 * sizeof(uint64_t));
  const int untaken = runner->Start(Owner(2), "ids 50000");
  ASSERT_EQ(Await(Owner(3), runner->Start(Owner(3), "ids 1")).count, 1);  // walker 2's ran first
  // Walker 2's answer is done and idle; walker 1's results are older.
  EXPECT_EQ(runner->RunHere(Owner(4), "ids 50000").count, 50000);
  EXPECT_LE(runner->KeptBytes(), size_t{1} << 20);
  try {
    runner->NextBatch(1, 4100);
    ADD_FAILURE() << "results let go were answered as none";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "The query's results were let go to keep all results kept within SQL_MaxResultsMB (1 MB): run the query again.");
  }
  EXPECT_EQ(Await(Owner(2), untaken).count, 50000);
  EXPECT_TRUE(runner->NextBatch(4, 4100).starts_with("2\n"));
  const std::string tooLarge =
      "The query's results take more memory than SQL_MaxResultsMB (1 MB) allows for all results kept: narrow the query or "
      "raise the setting.";
  for (bool apart : {false, true}) {
    try {
      if (apart) Await(Owner(5), runner->Start(Owner(5), "ids 200000"));
      else runner->RunHere(Owner(5), "ids 200000");
      ADD_FAILURE() << "results larger than the bound were answered";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), tooLarge) << apart;
    }
  }
  EXPECT_EQ(runner->RunHere(Owner(6), "fail").failure.value_or(""), "No such field.");
  ASSERT_TRUE(WriteSettingDword(kQueryResultsLimitSetting, 0).ok());
}

// Idle threads end after a while, but the last one stays and takes the next
// statement at once, with no thread made for it.
TEST_F(QueryRunnerTest, TheLastIdleThreadStaysForTheNextStatement) {
  constexpr uint32_t kIdleMs = 20;
  MakeRunner(3, UINT32_MAX, kIdleMs);
  int held[3];
  for (int i = 0; i < 3; ++i) ASSERT_GT(held[i] = runner->Start(Owner(i + 1), "hold"), 0);
  ASSERT_TRUE(statements.WaitHolding(3));
  EXPECT_EQ(runner->Threads(), 3u);
  statements.LetGo();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Await(Owner(i + 1), held[i]).count, 1);
  const uint64_t deadline = platform::TickCount64() + 10000;
  while (runner->Threads() > 1 && platform::TickCount64() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(runner->Threads(), 1u);
  // Ten idle times: a last thread that ended after one would be gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(10 * kIdleMs));
  EXPECT_EQ(runner->Threads(), 1u);
  EXPECT_EQ(Await(Owner(9), runner->Start(Owner(9), "ids 5")).count, 5);
  EXPECT_EQ(runner->Threads(), 1u);
}

}  // namespace
}  // namespace hub
