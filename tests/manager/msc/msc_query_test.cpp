// Queries through the mass-storage device's request dispatcher, over the SQL
// engine: a running query leaves the device to other clients, every failed
// statement reaches the driver error whole and only until the next query, a
// join answers its first table's ids, and a changed record is read again
// without a walk of the whole device.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <stop_token>
#include <mutex>
#include <condition_variable>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/kdp_block.h"
#include "common/kdp_request_table.h"
#include "common/product_profile.h"
#include "common/query_snapshot.h"
#include "common/settings.h"
#include "manager/msc/kernel_device_msc_base.h"
#include "platform/fs/volumes.h"
#include "platform/kernel/clock.h"
#include "sql/select_statement.h"
#include "sql/sql_query_engine.h"
#include "support/hermetic_env.h"
#include "support/shoebox_records.h"
#include "../test_family.h"

namespace hub {
namespace {

constexpr uint32_t kIsConnected = 2030, kGetTrackInfo = 4040, kSetTrackInfo = 4050, kRunQuery = 4330,
                   kGetNextQueryResult = 4340;

// Counts the walks of the whole track list, which a query snapshot's build makes.
class QueryCountingDevice : public test::TestFamilyDevice {
 public:
  using TestFamilyDevice::TestFamilyDevice;
  int GetFirstTrack(KernelId& id) override {
    ++walks;
    return TestFamilyDevice::GetFirstTrack(id);
  }
  uint32_t AddTrack(const test::TrackFields& fields) {
    auto lock = Lock();
    uint32_t id = Database().AddTrack(test::ShoeboxTrack(fields), true);
    InvalidateCaches();
    MarkModified();
    return id;
  }
  std::atomic<int> walks{0};
};

// The SQL engine, stopping after its work until the test lets it answer.
class PausingEngine : public QueryEngine {
 public:
  std::optional<std::vector<std::string>> RunSelectIds(KernelDevice& device, std::string_view sql,
                                                       std::stop_token stop) override {
    auto ids = inner_.RunSelectIds(device, sql, stop);
    running.set_value();
    letGo.wait_for(std::chrono::seconds(30));
    return ids;
  }
  std::promise<void> running;
  std::shared_future<void> letGo;

 private:
  SqlQueryEngine inner_;
};

class MscQueryTest : public ::testing::Test {
 protected:
  std::optional<platform::ScopedVolumeTable> volumes_;  // outlives the device
  void SetUp() override {
    SelectProduct("irivmgr", TheProductProfile());
    test::InstallProductKey(TheProductProfile().productRegistryKey);
    player = test::MakeTempDir("player");
    ::setenv(platform::kFolderPlayersEnv, ("E=" + player + "|" + test::kTestLabel + "|1234ABCD").c_str(), 1);
    platform::SystemView view;
    view.mountInfoPath = "/nonexistent";
    view.readSettings = false;
    volumes_.emplace(view);
    device = std::make_unique<WithWorkers<QueryCountingDevice>>(&driver);
    device->Connect(0);
    ASSERT_EQ(device->IsConnected(), 1);
    for (int i = 0; i < 40; ++i) {
      ids.push_back(device->AddTrack({.path = device->GetRootPath() + "Music\\t" + std::to_string(i) + ".mp3",
                                      .artist = "Artist " + std::to_string(i % 4), .title = "Title " + std::to_string(i),
                                      .year = 1990 + static_cast<uint32_t>(i)}));
    }
    InstallSqlQueryEngine();
  }
  void TearDown() override {
    InstallSqlQueryEngine();
    device.reset();
  }

  std::unique_ptr<KdpBlock> Request(uint32_t opcode, const std::function<void(KdpBlock&)>& fill = {}) {
    auto block = std::make_unique<KdpBlock>();
    block->selector = kKdpSelectorRequest;
    block->opcode = opcode;
    if (fill) fill(*block);
    device->DispatchRequest(*block);
    return block;
  }
  std::unique_ptr<KdpBlock> Query(const std::string& sql) {
    return Request(kRunQuery, [&](KdpBlock& b) { b.s1.Set(sql); });
  }
  // The client's two steps of a query run apart: its start, then the
  // question for its answer, asked again while it runs (for at most 30 s).
  std::unique_ptr<KdpBlock> AskAnswer(uint32_t caller, int ticket) {
    return Request(kOpcodeGetQueryAnswer, [&](KdpBlock& b) {
      b.callerThread = caller;
      b.n1 = ticket;
    });
  }
  std::unique_ptr<KdpBlock> AwaitAnswer(uint32_t caller, int ticket) {
    std::unique_ptr<KdpBlock> answer = AskAnswer(caller, ticket);
    for (int i = 0; i < 3000 && answer->result == kQueryRunning; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      answer = AskAnswer(caller, ticket);
    }
    return answer;
  }
  int StartQuery(uint32_t caller, const std::string& sql) {
    return Request(kOpcodeStartQuery, [&](KdpBlock& b) {
      b.callerThread = caller;
      b.s1.Set(sql);
    })->result;
  }
  std::unique_ptr<KdpBlock> SetYear(uint32_t id, uint32_t year) {
    _AUDIODATA record;
    device->GetTrackInfo(KernelId(id), record);
    record.year = year;
    return Request(kSetTrackInfo, [&](KdpBlock& b) {
      b.id1 = KernelId(id);
      b.track = record;
    });
  }

  test::TestFamilyDriver driver;
  std::unique_ptr<QueryCountingDevice> device;
  std::string player;
  std::vector<uint32_t> ids;
};

TEST_F(MscQueryTest, OtherRequestsAreAnsweredWhileAQueryRuns) {
  PausingEngine engine;
  std::promise<void> letGo;
  engine.letGo = letGo.get_future().share();
  std::future<void> running = engine.running.get_future();
  SetQueryEngine(&engine);
  auto query = std::async(std::launch::async, [&] { return Query("SELECT audio.id FROM audio, playlist")->result; });
  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Each answered before the query is let go: none waits for it.
  auto others = std::async(std::launch::async, [&] {
    std::vector<int32_t> answers;
    answers.push_back(Request(kIsConnected)->result);
    auto info = Request(kGetTrackInfo, [&](KdpBlock& b) { b.id1 = KernelId(ids[3]); });
    answers.push_back(info->track.year == 1993 ? 1 : 0);
    answers.push_back(SetYear(ids[3], 2001)->errorCode);
    return answers;
  });
  bool answered = others.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  letGo.set_value();
  ASSERT_EQ(query.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_TRUE(answered) << "another client's requests waited for the query";
  EXPECT_EQ(others.get(), (std::vector<int32_t>{1, 1, 0}));
  EXPECT_EQ(query.get(), 0);  // no playlists: the join has no rows
}

// What the driver error reads after each statement, in order: a failure's full
// text, and nothing after a statement that did not fail.
TEST_F(MscQueryTest, EachQueryLeavesItsOwnErrorOrNone) {
  struct Case {
    uint32_t rowLimit;  // 0: the default
    const char* sql;
    int32_t result;
    const char* error;  // null: a syntax error, whose text names where
  };
  // WHERE names a column no joined row has: every combination is tested
  // whole, and rejected by the first term before that column is read.
  const Case cases[] = {
      {10, "SELECT id FROM audio", 0, "Too many rows.\n\nSQL_MaxRows\n10"},
      {10, "SELECT id FROM audio WHERE year >= 1990 AND year < 1995", 5, ""},
      {10, "SELECT audio.id FROM audio, audio, audio WHERE audio.year = -1 AND audio.nosuch = 1", 0,
       "Too many row combinations: the join looked at 8 for each row the limit allows.\n\nSQL_MaxRows\n10"},
      {0, "SELECT id FROM audio, audio WHERE audio.year = 1990", 0, "Bad join row field.\n\nid\n0"},
      {0, "SELECT id FROM audio WHERE", 0, nullptr},
      {0, "SELECT id FROM audio WHERE year = 1", 0, ""},
      {0, "SELECT audio.title FROM audio, audio WHERE audio.year = 1990", 0, "No such field.\n\naudio.id\n0"},
      {0, "SELECT audio.id FROM audio, audio, audio WHERE audio.year = -1 AND audio.nosuch = 1", 0, ""},
      {0, "SELECT id FROM audio WHERE year = 1991", 1, ""},
  };
  // In one request, and run apart as the client library sends it.
  for (bool apart : {false, true}) {
    for (const Case& c : cases) {
      EXPECT_TRUE(WriteSettingDword(kSqlRowLimitSetting, c.rowLimit).ok());
      auto answer = apart ? AwaitAnswer(0, StartQuery(0, c.sql)) : Query(c.sql);
      EXPECT_EQ(answer->result, c.result) << c.sql << (apart ? " (apart)" : "");
      EXPECT_EQ(answer->errorCode, 0) << c.sql;
      const std::string error = answer->driverErrorText.str();
      if (c.error) EXPECT_EQ(error, c.error) << c.sql << (apart ? " (apart)" : "");
      else EXPECT_TRUE(error.starts_with("Syntax error.")) << c.sql << ": " << error;
      EXPECT_EQ(answer->driverErrorCode != 0, !error.empty()) << c.sql;
    }
  }
  ASSERT_TRUE(WriteSettingDword(kSqlRowLimitSetting, 0).ok());
}

// The manager's clients share one request block, so a client that held it
// for its whole query would stop every other one: a query run apart leaves
// the block between the questions for its answer, which only the client that
// started it gets, once, with the results to walk as its own.
TEST_F(MscQueryTest, AQueryRunApartLeavesTheBlockToOtherClientsAndAnswersItsOwn) {
  PausingEngine engine;
  std::promise<void> letGo;
  engine.letGo = letGo.get_future().share();
  std::future<void> running = engine.running.get_future();
  SetQueryEngine(&engine);
  // However the test ends, the statement is let go and done before the engine goes.
  bool letGoSet = false;
  std::shared_ptr<void> ending(nullptr, [&](void*) {
    if (!letGoSet) letGo.set_value();
    device.reset();
  });
  const int ticket = StartQuery(7, "SELECT id FROM audio WHERE year >= 1995 ORDER BY id");
  ASSERT_GT(ticket, 0);
  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(AskAnswer(7, ticket)->result, kQueryRunning);
  EXPECT_EQ(Request(kIsConnected)->result, 1);
  EXPECT_EQ(Request(kGetTrackInfo, [&](KdpBlock& b) { b.id1 = KernelId(ids[3]); })->track.year, 1993u);
  EXPECT_EQ(SetYear(ids[3], 2001)->errorCode, 0);
  // Not an answer of no rows: a failed request with the reason.
  auto stranger = AskAnswer(8, ticket);
  EXPECT_EQ(stranger->result, 0);
  EXPECT_EQ(stranger->errorCode, static_cast<int32_t>(kKdpErrorOperationFailed));
  EXPECT_EQ(stranger->errorText.str(), "The query's answer is not kept any more: run the query again.");
  letGo.set_value();
  letGoSet = true;

  auto answer = AwaitAnswer(7, ticket);
  EXPECT_EQ(answer->result, 35);  // years 1995 to 2029, as the statement found them
  EXPECT_EQ(answer->id1.RecordId(), ids[5]);
  EXPECT_EQ(answer->driverErrorCode, 0);
  auto next = Request(kGetNextQueryResult, [](KdpBlock& b) { b.callerThread = 7; });
  EXPECT_EQ(next->result, 1);
  EXPECT_EQ(next->id1.RecordId(), ids[6]);
  EXPECT_EQ(Request(kGetNextQueryResult, [](KdpBlock& b) { b.callerThread = 8; })->result, 0);
  auto again = AskAnswer(7, ticket);
  EXPECT_EQ(again->result, 0);
  EXPECT_EQ(again->errorCode, static_cast<int32_t>(kKdpErrorOperationFailed));
}

// The SQL engine, holding each statement until the test lets them all go or
// the statement is stopped.
class HoldingEngine : public QueryEngine {
 public:
  std::optional<std::vector<std::string>> RunSelectIds(KernelDevice& device, std::string_view sql,
                                                       std::stop_token stop) override {
    std::stop_callback counted(stop, [this] { ++stopsAsked; });
    {
      std::unique_lock lock(mutex_);
      ++holding_;
      changed_.notify_all();
      const bool let = changed_.wait_for(lock, stop, std::chrono::seconds(30), [&] { return letGo_; });
      --holding_;
      changed_.notify_all();
      if (!let) throw QueryStopped();
    }
    return inner_.RunSelectIds(device, sql, stop);
  }
  bool WaitHolding(int count) {
    std::unique_lock lock(mutex_);
    // At least: statements that run long lend their places to more.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return holding_ >= count; });
  }
  void LetGo() {
    std::lock_guard guard(mutex_);
    letGo_ = true;
    changed_.notify_all();
  }
  std::atomic<int> stopsAsked{0};  // counted on the thread that asks

 private:
  SqlQueryEngine inner_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int holding_ = 0;
  bool letGo_ = false;
};

// However many clients have queries running, the next client's query is
// taken and answered, never turned away to the one request that holds the
// block for its whole run; the statements run a few at a time.
TEST_F(MscQueryTest, QueriesBeyondTheRunningOnesAreQueuedNotSentBack) {
  HoldingEngine engine;
  SetQueryEngine(&engine);
  std::shared_ptr<void> ending(nullptr, [&](void*) {
    engine.LetGo();
    device.reset();
  });
  std::vector<int> tickets;
  for (uint32_t caller = 100; caller < 124; ++caller) {
    tickets.push_back(StartQuery(caller, "SELECT id FROM audio WHERE year >= " + std::to_string(1990 + caller - 100)));
    ASSERT_GT(tickets.back(), 0) << "query " << tickets.size() << " was sent back";
  }
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency() - 1));
  ASSERT_TRUE(engine.WaitHolding(std::min(threads, 24)));
  EXPECT_EQ(Request(kIsConnected)->result, 1);
  engine.LetGo();
  for (uint32_t caller = 100; caller < 124; ++caller) {
    auto answer = AwaitAnswer(caller, tickets[caller - 100]);
    EXPECT_EQ(answer->result, static_cast<int32_t>(40 - (caller - 100))) << answer->driverErrorText.str();
  }
}

// A query that finds every query thread busy looks for the clients gone since
// the watcher's last round at once: their statements are stopped before its
// start is answered, not up to the watcher's period later, and it takes
// their thread.
TEST_F(MscQueryTest, AQueryFindingEveryThreadBusyStopsTheStatementsOfGoneClientsAtOnce) {
  HoldingEngine engine;
  SetQueryEngine(&engine);
  std::shared_ptr<void> ending(nullptr, [&](void*) {
    engine.LetGo();
    device.reset();
  });
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency() - 1));
  // A client thread fills every query thread, then ends.
  std::thread client([&] {
    const auto me = static_cast<uint32_t>(platform::CurrentThreadId());
    for (int i = 0; i < threads; ++i) EXPECT_GT(StartQuery(me, "SELECT id FROM audio"), 0);
  });
  client.join();
  ASSERT_TRUE(engine.WaitHolding(threads));
  const int mine = StartQuery(7, "SELECT id FROM audio WHERE year = 1991");
  ASSERT_GT(mine, 0);
  EXPECT_EQ(engine.stopsAsked.load(), threads) << "the gone client's statements ran on after the start";
  engine.LetGo();
  EXPECT_EQ(AwaitAnswer(7, mine)->result, 1);
}

// An answer waits for its client however many other clients' queries start
// and finish before it comes for it.
TEST_F(MscQueryTest, AnAnswerIsTakenRightAfterTwentyOtherQueriesStartedAndFinished) {
  const int mine = StartQuery(7, "SELECT id FROM audio WHERE year >= 2000 ORDER BY id");
  ASSERT_GT(mine, 0);
  for (uint32_t caller = 200; caller < 220; ++caller) {
    const int other = StartQuery(caller, "SELECT id FROM audio WHERE year = 1991");
    ASSERT_GT(other, 0);
    EXPECT_EQ(AwaitAnswer(caller, other)->result, 1);
  }
  for (uint32_t caller = 300; caller < 320; ++caller) ASSERT_GT(StartQuery(caller, "SELECT id FROM audio"), 0);
  auto answer = AwaitAnswer(7, mine);
  EXPECT_EQ(answer->result, 30) << answer->driverErrorText.str() << answer->errorText.str();
  EXPECT_EQ(answer->id1.RecordId(), ids[10]);
}

// A disconnect stops the queries running on the player it takes away: their
// clients are told so at once, not after the statements ran to their end.
TEST_F(MscQueryTest, ADisconnectStopsTheRunningQueriesAndTheirClientsAreTold) {
  HoldingEngine engine;
  SetQueryEngine(&engine);
  std::shared_ptr<void> ending(nullptr, [&](void*) {
    engine.LetGo();
    device.reset();
  });
  const int first = StartQuery(7, "SELECT id FROM audio");
  const int second = StartQuery(8, "SELECT id FROM audio");
  ASSERT_TRUE(engine.WaitHolding(2));
  EXPECT_EQ(Request(kOpcodeDisconnect)->errorCode, 0);
  for (auto [caller, ticket] : {std::pair{7u, first}, std::pair{8u, second}}) {
    auto answer = AwaitAnswer(caller, ticket);
    EXPECT_EQ(answer->result, 0);
    EXPECT_EQ(answer->driverErrorText.str(), "The query was stopped: the player was disconnected.") << caller;
  }
}

TEST_F(MscQueryTest, AJoinAnswersItsFirstTablesIds) {
  const int32_t tracks = Query("SELECT id FROM audio")->result;
  auto answer = Query("SELECT audio.id, audio.title FROM audio, audio WHERE audio.year = 1995");
  ASSERT_EQ(answer->result, tracks) << answer->driverErrorText.str();
  EXPECT_EQ(answer->id1.RecordId(), ids[5]);
  EXPECT_EQ(Query("SELECT audio.id AS id FROM audio, audio WHERE audio.year = 1996")->id1.RecordId(), ids[6]);
}

// After a change of one record, the next query reads that record again
// instead of the whole device, and sees exactly what a fresh build sees.
TEST_F(MscQueryTest, AChangedRecordIsReadAgainWithoutAWalk) {
  ASSERT_EQ(Query("SELECT id FROM audio WHERE year = 1990")->result, 1);
  const int walks = device->walks.load();
  SetYear(ids[7], 1990);
  auto answer = Query("SELECT id FROM audio WHERE year = 1990 ORDER BY id");
  EXPECT_EQ(answer->result, 2);
  EXPECT_EQ(device->walks.load(), walks) << "the whole device was walked again";
  for (int i = 0; i < 10; ++i) SetYear(ids[static_cast<size_t>(i)], 2100);
  EXPECT_EQ(Query("SELECT id FROM audio WHERE year = 2100")->result, 10);
  EXPECT_EQ(device->walks.load(), walks);

  std::shared_ptr<const QuerySnapshot> patched = device->TakeQuerySnapshot();
  QuerySnapshot fresh;
  {
    auto lock = device->Lock();
    fresh = BuildQuerySnapshot(*device);
  }
  ASSERT_EQ(patched->TrackCount(), fresh.TrackCount());
  for (size_t row = 0; row < fresh.TrackCount(); ++row) {
    const QuerySnapshot::Track &a = patched->TrackAt(row), &b = fresh.TrackAt(row);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.year, b.year) << row;
    EXPECT_EQ(a.locked, b.locked);
    for (int t = 0; t < QuerySnapshot::kTextCount; ++t) {
      auto which = static_cast<QuerySnapshot::TrackText>(t);
      EXPECT_EQ(patched->TrackTextAt(row, which), fresh.TrackTextAt(row, which)) << row;
    }
  }

  // A change of anything else than one record is a new walk.
  const int walksBefore = device->walks.load();
  device->AddTrack({.path = device->GetRootPath() + "Music\\new.mp3", .title = "New", .year = 2100});
  EXPECT_EQ(Query("SELECT id FROM audio WHERE year = 2100")->result, 11);
  EXPECT_EQ(device->walks.load(), walksBefore + 1);
}

}  // namespace
}  // namespace hub
