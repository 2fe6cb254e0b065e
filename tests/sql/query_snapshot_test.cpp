// Queries over a device's snapshot: the same rows as walking the device, the
// snapshot following the device's changes, no device lock while a query runs,
// and the row limit that bounds a query's memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "common/kdp_block.h"
#include "common/query_snapshot.h"
#include "sql/select_statement.h"
#include "sql/sql_exception.h"
#include "sql/sql_query_engine.h"
#include "testdevice/memory_device.h"

namespace hub::test {
namespace {

// Runs one SELECT and flattens each row into "name=value|" per column, in column order. Comparing
// these strings compares the column names, the values and the row order together.
std::vector<std::string> Rows(CTableSource& source, const std::string& sql) {
  CResultTable result;
  RunSelectStatement(sql, source, result);
  std::vector<std::string> rows;
  for (const auto& row : result.rows()) {
    std::string text;
    for (size_t i = 0; i < row->GetColumnCount(); ++i) text += row->GetName(i) + "=" + row->GetValueAt(i) + "|";
    rows.push_back(text);
  }
  return rows;
}

// What walking the device answers, through the same adapter the engine uses.
std::vector<std::string> WalkRows(KernelDevice& device, const std::string& sql) {
  // The device is read through the adapter and the jukebox table source, rather than from a
  // snapshot.
  KernelQueryDevice adapter(device);
  CTableSourceJukebox source(&adapter);
  return Rows(source, sql);
}

std::vector<std::string> SnapshotRows(KernelDevice& device, const std::string& sql) {
  // The source reads the device's query snapshot.
  CTableSourceKernelDevice source(device);
  return Rows(source, sql);
}

// The arrays cycle with different periods (7 artists, 5 genres, 5 albums, 13 titles), so text
// repeats in mixed case, non-Latin scripts and empty values. Year is 0 on every sixth track, and
// every ninth track is locked. The playlists index ids[7] and ids[tracks - 1], so tracks must be
// at least 8.
void Fill(MemoryDevice& device, int tracks) {
  const char* artists[] = {"The Beatles", "Queen", "queen", "Дмитрий Шостакович", "Œuvre Ÿ", "", "Édith Piaf"};
  const char* genres[] = {"Rock", "rock", "Jazz", "", "Классика"};
  std::vector<KernelId> ids;
  for (int i = 0; i < tracks; ++i) {
    _AUDIODATA t;
    t.artist.Set(artists[i % 7]);
    t.album.Set("Album " + std::to_string(i % 5));
    t.title.Set("Title " + std::to_string((i * 7) % 13));
    t.genre.Set(genres[i % 5]);
    t.comment.Set(i % 3 ? "" : "note");
    t.composer.Set(i % 4 ? "" : "Someone");
    t.year = i % 6 == 0 ? 0 : 1960 + static_cast<uint32_t>(i % 50);
    t.trackNumber = static_cast<uint32_t>(i % 12);
    t.length = 100 + static_cast<uint32_t>(i);
    t.bitrate = i % 2 ? 128 : 320;
    t.size = 3000 + static_cast<uint32_t>(i * 11);
    t.playCount = static_cast<uint32_t>(i % 4);
    t.rating = static_cast<uint8_t>((i * 13) % 101);
    t.fileType = static_cast<uint8_t>(1 + i % 11);
    t.locked = i % 9 == 0;
    ids.push_back(device.AddTrack(t));
  }
  // Road holds ids[3] twice, so playlist items with a duplicate track are covered.
  device.AddPlaylist("Road", {ids[3], ids[1], ids[3], ids[7]});
  device.AddPlaylist("Empty", {});
  device.AddPlaylist("дорога", {ids[0], ids[tracks - 1]});
  device.AddDataFileItem(device.DataRoot(), "notes.txt", 3);
}

// Each query runs both ways, and the rows and the error text must both match. This includes the
// queries that fail, such as an unknown field.
TEST(SqlQuerySnapshotTest, SnapshotGivesTheRowsOfTheDeviceWalk) {
  MemoryDevice device;
  device.logCalls = false;
  Fill(device, 60);
  const char* queries[] = {
      "SELECT * FROM audio",
      "SELECT locked, rating, playcount, codec FROM audio",
      "SELECT title, id FROM audio WHERE year >= 1990 AND year <= 1999 ORDER BY title",
      "SELECT DISTINCT artist FROM audio",
      "SELECT id FROM audio WHERE artist = 'ДМИТРИЙ ШОСТАКОВИЧ' OR artist ? 'œuvre'",
      "SELECT title FROM audio WHERE genre = 'rock' AND year > 1970 ORDER BY year DESC, title",
      "SELECT * FROM playlist",
      "SELECT * FROM plitem",
      "SELECT * FROM data",
      "SELECT audio.title, playlist.name FROM playlist, plitem, audio WHERE plitem.plid = playlist.id AND plitem.aid = audio.id",
      "SELECT audio.title FROM playlist, plitem, audio WHERE playlist.name = 'ДОРОГА' AND plitem.plid = playlist.id AND plitem.aid = audio.id",
      "SELECT plitem.id, audio.artist FROM plitem, audio WHERE audio.id = plitem.aid ORDER BY audio.artist",
      "SELECT * FROM playlist, data",
      "SELECT title FROM audio WHERE nosuch = 1",
      "SELECT title FROM audio, playlist",
  };
  // Each path's error is caught separately. A path that throws leaves its rows empty and records
  // its message, so a query that fails on only one path fails the comparison.
  for (const char* sql : queries) {
    std::vector<std::string> walk, snapshot;
    std::string walkError, snapshotError;
    try {
      walk = WalkRows(device, sql);
    } catch (const CKestroSQLException& e) {
      walkError = e.GetMessageText();
    }
    try {
      snapshot = SnapshotRows(device, sql);
    } catch (const CKestroSQLException& e) {
      snapshotError = e.GetMessageText();
    }
    EXPECT_EQ(snapshot, walk) << sql;
    EXPECT_EQ(snapshotError, walkError) << sql;
  }
  // Artist index 3 falls on i = 3, 10, ..., 59 of 60 tracks: (59 - 3) / 7 + 1 = 9 rows. The
  // lower-case Cyrillic literal matches the stored text without regard to case.
  EXPECT_EQ(SnapshotRows(device, "SELECT id FROM audio WHERE artist = 'дмитрий шостакович'").size(), 9u);
}

// Each query after a change (a track added, a title edited, a playlist renamed, a track deleted)
// must see that change in the snapshot.
TEST(SqlQuerySnapshotTest, SnapshotFollowsTheDevicesChanges) {
  MemoryDevice device;
  device.logCalls = false;
  KernelId a = device.AddTrack("Queen", "Innuendo", "Innuendo");
  KernelId list = device.AddPlaylist("Road", {a});
  EXPECT_EQ(SnapshotRows(device, "SELECT title FROM audio"), (std::vector<std::string>{"title=Innuendo|"}));
  device.AddTrack("Queen", "Jazz", "Mustapha");
  _AUDIODATA record;
  device.GetTrackInfo(a, record);
  record.title.Set("Innuendo (live)");
  device.SetTrackInfo(a, record);
  EXPECT_EQ(SnapshotRows(device, "SELECT title FROM audio"), (std::vector<std::string>{"title=Innuendo (live)|", "title=Mustapha|"}));
  device.RenamePlaylist(list, "Home");
  EXPECT_EQ(SnapshotRows(device, "SELECT name FROM playlist"), (std::vector<std::string>{"name=Home|"}));
  device.DeleteTrack(a);
  EXPECT_EQ(SnapshotRows(device, "SELECT title FROM audio"), (std::vector<std::string>{"title=Mustapha|"}));
  // The playlist item that pointed at the deleted track is checked against the walk, not against a
  // fixed list.
  EXPECT_EQ(SnapshotRows(device, "SELECT aid FROM plitem"), WalkRows(device, "SELECT aid FROM plitem"));
}

// Records changed in place patch the snapshot: the blocks of tracks no change
// touched stay shared with the snapshot before, and every query answers what
// walking the device answers, a record that fails to read included.
TEST(SqlQuerySnapshotTest, RecordsChangedInPlaceGiveTheRowsOfTheDeviceWalk) {
  MemoryDevice device;
  device.logCalls = false;
  Fill(device, 2500);  // three blocks of tracks
  std::vector<KernelId> ids;
  KernelId id;
  // The ids are collected in device order, so ids[n] is the nth row.
  for (int more = device.GetFirstTrack(id); more; more = device.GetNextTrack(id)) ids.push_back(id);
  device.failingTracks.push_back(ids[1026].RecordId());  // fails from the first build on
  // This first query builds the snapshot, so `before` holds the state before any change.
  SnapshotRows(device, "SELECT id FROM audio WHERE id = 1");
  const std::shared_ptr<const QuerySnapshot> before = device.TakeQuerySnapshot();

  struct Change {
    size_t row;
    const char* title;
    uint32_t year;
  };
  // Rows 0 and 1023 lie in the first block, and 1024 and 1030 in the second, as the block checks
  // below show. Row 1024 changes twice, and only its last record should survive.
  const Change changes[] = {{0, "First, changed", 1999}, {1023, "", 0},  {1024, "Block two", 1999},
                            {1024, "Block two again", 2101}, {1030, "Fails when read again", 1999}};
  // From here on, record 1030 fails every read except the read for its own change, where the loop
  // lifts the failure.
  device.failingTracks.push_back(ids[1030].RecordId());
  for (const Change& c : changes) {
    _AUDIODATA record;
    // The lock is held for the whole read-modify-write of each record and is released at the end
    // of the iteration.
    auto lock = device.Lock();
    device.failingTracks.pop_back();  // its record is read for the change, not for the snapshot
    device.GetTrackInfo(ids[c.row], record);
    // The failure is restored before the write, so later snapshot rebuilds that read 1030 fail.
    device.failingTracks.push_back(ids[1030].RecordId());
    record.title.Set(c.title);
    record.artist.Set(std::string(c.title) + " artist");
    record.year = c.year;
    device.SetTrackInfo(ids[c.row], record);
  }
  // The snapshots are compared by pointer identity. The index is shared because no track was added
  // or removed. The first two blocks were replaced, and the third is the same object.
  const std::shared_ptr<const QuerySnapshot> after = device.TakeQuerySnapshot();
  ASSERT_NE(after, before);
  EXPECT_EQ(after->trackIndex, before->trackIndex);
  EXPECT_NE(after->trackBlocks[0], before->trackBlocks[0]);
  EXPECT_NE(after->trackBlocks[1], before->trackBlocks[1]);
  EXPECT_EQ(after->trackBlocks[2], before->trackBlocks[2]) << "a block no change touched was copied";

  // Excluding the two failing records lets these queries finish on both paths.
  const std::string clean = "id <> " + std::to_string(ids[1026].RecordId()) + " AND id <> " + std::to_string(ids[1030].RecordId());
  const std::string queries[] = {
      "SELECT * FROM audio WHERE " + clean,
      "SELECT title, artist, id FROM audio WHERE " + clean + " AND year = 1999 ORDER BY title",
      "SELECT DISTINCT artist FROM audio WHERE " + clean,
      "SELECT audio.title FROM plitem, audio WHERE plitem.aid = audio.id",
      "SELECT title FROM audio WHERE year = 2101",  // reads the failing records too
      "SELECT id FROM audio WHERE " + clean + " AND title = ''",
  };
  // std::exception is caught here because a failing record raises std::runtime_error, so its
  // what() text is compared as well.
  for (const std::string& sql : queries) {
    std::vector<std::string> walk, snapshot;
    std::string walkError, snapshotError;
    try {
      walk = WalkRows(device, sql);
    } catch (const std::exception& e) {
      walkError = e.what();
    }
    try {
      snapshot = SnapshotRows(device, sql);
    } catch (const std::exception& e) {
      snapshotError = e.what();
    }
    EXPECT_EQ(snapshot, walk) << sql;
    EXPECT_EQ(snapshotError, walkError) << sql;
  }
  // Row 1024's second change set year 2101, and the first record written with 2101 no longer has
  // it.
  EXPECT_EQ(SnapshotRows(device, "SELECT title FROM audio WHERE " + clean + " AND year = 2101"),
            (std::vector<std::string>{"title=Block two again|"}));
  // Queried by id, each failing record makes the snapshot query throw.
  for (size_t failing : {size_t{1026}, size_t{1030}}) {
    const std::string sql = "SELECT title FROM audio WHERE id = " + std::to_string(ids[failing].RecordId());
    EXPECT_THROW(SnapshotRows(device, sql), std::runtime_error) << sql;
  }
}

// A table that stops on its first value until the test lets it go on, so the
// test knows the query is evaluating.
class PausingTable : public CTable {
 public:
  // The CTable base is built before any member, so inner is read for its name and column count
  // before inner_ takes ownership of it.
  PausingTable(std::unique_ptr<CTable> inner, std::promise<void>& running, std::shared_future<void> go, bool& timedOut)
      : CTable(inner->name(), inner->selectStarColumnCount()),
        inner_(std::move(inner)),
        running_(running),
        go_(std::move(go)),
        timedOut_(timedOut) {}
  // Only GetValue and GetIntegerValue pause; every other method forwards without waiting.
  void Load() override { inner_->Load(); }
  std::string GetColumnNames(int32_t index) override { return inner_->GetColumnNames(index); }
  std::string GetValue(int32_t row, std::string_view name) override {
    Pause();
    return inner_->GetValue(row, name);
  }
  int32_t GetIntegerValue(int32_t row, std::string_view name) override {
    Pause();
    return inner_->GetIntegerValue(row, name);
  }
  bool HasColumn(std::string_view name) const override { return inner_->HasColumn(name); }
  bool IsRowIdColumn(std::string_view name) const override { return inner_->IsRowIdColumn(name); }
  int32_t GetRowCount() const override { return inner_->GetRowCount(); }
  uint64_t RowRecordId(int32_t row) const override { return inner_->RowRecordId(row); }

 private:
  // paused_ makes the pause happen once. A second set_value on the same promise would throw
  // std::future_error. A timeout is recorded rather than thrown, so the query still finishes.
  void Pause() {
    if (paused_) return;
    paused_ = true;
    running_.set_value();
    timedOut_ = go_.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
  }
  std::unique_ptr<CTable> inner_;
  std::promise<void>& running_;
  std::shared_future<void> go_;
  bool& timedOut_;
  bool paused_ = false;
};

// Wraps the snapshot source and pauses only the audio table; any other table, or a null one, is
// returned unchanged.
class PausingSource : public CTableSource {
 public:
  PausingSource(KernelDevice& device, std::promise<void>& running, std::shared_future<void> go)
      : inner_(device), running_(running), go_(std::move(go)) {}
  std::unique_ptr<CTable> OpenTable(std::string_view name) override {
    auto table = inner_.OpenTable(name);
    if (name != "audio" || !table) return table;
    // The table writes its timeout into this source's timedOut field through the reference.
    return std::make_unique<PausingTable>(std::move(table), running_, go_, timedOut);
  }
  bool timedOut = false;

 private:
  CTableSourceKernelDevice inner_;
  std::promise<void>& running_;
  std::shared_future<void> go_;
};

TEST(SqlQuerySnapshotTest, AnotherClientIsAnsweredWhileAQueryRuns) {
  MemoryDevice device;
  device.logCalls = false;
  Fill(device, 200);
  std::promise<void> running, go;
  std::shared_future<void> goFuture = go.get_future().share();
  std::future<void> evaluating = running.get_future();
  size_t rows = 0;
  bool timedOut = false;
  // The join stops at its first audio value read and waits there until go is set.
  std::thread query([&] {
    PausingSource source(device, running, goFuture);
    CResultTable result;
    RunSelectStatement("SELECT audio.id FROM audio, playlist WHERE audio.year > 1990", source, result);
    rows = result.size();
    timedOut = source.timedOut;
  });
  // The request is sent only after the query is known to be evaluating.
  ASSERT_EQ(evaluating.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Another client's request, dispatched as the manager dispatches it.
  auto answered = std::async(std::launch::async, [&] {
    auto block = std::make_unique<KdpBlock>();
    block->selector = kKdpSelectorRequest;
    block->opcode = 2030;  // IsConnected
    device.DispatchRequest(*block);
    return block->result;
  });
  bool answeredInTime = answered.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // go is released whether or not the request was answered, so the query thread ends and join
  // returns.
  go.set_value();
  query.join();
  EXPECT_TRUE(answeredInTime) << "IsConnected waited for the query";
  EXPECT_EQ(answered.get(), 1);
  EXPECT_FALSE(timedOut);
  // After the pause, the query still returns as many rows as walking the device.
  EXPECT_EQ(rows, WalkRows(device, "SELECT audio.id FROM audio, playlist WHERE audio.year > 1990").size());
}

// 40 tracks times 3 playlists makes 120 rows, so a limit of 100 is passed and a limit of 120
// exactly fits.
TEST(SqlQuerySnapshotTest, RowLimitEndsAQueryWithAnSqlError) {
  MemoryDevice device;
  device.logCalls = false;
  Fill(device, 40);
  CTableSourceKernelDevice source(device);
  CResultTable result;
  try {
    RunSelectStatement("SELECT audio.id FROM audio, playlist", source, result, 100);
    ADD_FAILURE() << "no error past the limit";
  } catch (const CKestroSQLTooManyRowsException& e) {
    // The detail names the setting, and the number is the limit in force.
    EXPECT_EQ(e.GetMessageText(), "Too many rows.\n\nSQL_MaxRows\n100");
  }
  CResultTable fits;
  RunSelectStatement("SELECT audio.id FROM audio, playlist", source, fits, 120);
  EXPECT_EQ(fits.size(), 120u);
}

// The default limit bounds the memory of a cross join that would build about
// 6.75 million rows; a child process runs it under an address-space limit
// (under AddressSanitizer, whose shadow memory rules that out, a bound on
// its resident set's growth instead).
TEST(SqlQuerySnapshotTest, CrossJoinPastTheLimitStaysWithinItsMemory) {
  // The bound in MiB, applied as an address-space limit or as resident-set growth.
  constexpr size_t kBoundMb = 1536;
  // Output buffered before fork would otherwise be written by both the parent and the child.
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MemoryDevice device;
    device.logCalls = false;
    std::vector<KernelId> ids;
    // 1500 tracks and 3 playlists: audio × audio × playlist is 1500 × 1500 × 3 = 6,750,000 rows.
    for (int i = 0; i < 1500; ++i) ids.push_back(device.AddTrack("Artist", "Album", "Title " + std::to_string(i)));
    for (int p = 0; p < 3; ++p) device.AddPlaylist("List " + std::to_string(p), {ids[0]});
    InstallSqlQueryEngine();
    KernelId first;
    device.RunQuery("SELECT id FROM audio", first);  // the snapshot is built before the baseline
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the peak resident set at this point is the baseline for growth.
    const long baseKb = before.ru_maxrss;
#else
    // 1536 << 20 bytes caps the whole address space, and the baseline is 0, so the peak resident
    // set is checked in full.
    rlimit limit{kBoundMb << 20, kBoundMb << 20};
    // Exit code 10 reports that the limit could not be set.
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
    const long baseKb = 0;
#endif
    int code = 0;
    try {
      SqlQueryEngine engine;
      engine.RunSelectIds(device, "SELECT audio.id FROM audio, audio, playlist", {});
      code = 11;  // no error
    } catch (const CKestroSQLTooManyRowsException& e) {
      // Code 0 only if the error names SQL_MaxRows with the default limit of 1,000,000.
      code = e.detailText() == "SQL_MaxRows" && e.detailNumber() == 1000000 ? 0 : 12;
    } catch (const std::bad_alloc&) {
      code = 13;
    }
    // The device keeps serving.
    if (code == 0 && device.RunQuery("SELECT id FROM audio WHERE title = 'title 7'", first) != 1) code = 14;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is in kilobytes, so the bound is converted with * 1024.
    if (code == 0 && static_cast<size_t>(after.ru_maxrss - baseKb) > kBoundMb * 1024) code = 15;
    // _exit ends the child without running exit handlers or the test framework's teardown in the
    // forked copy.
    _exit(code);
  }
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  pid_t done = 0;
  // The child is polled every 20 ms with WNOHANG until it exits or 300 seconds pass.
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // On timeout the child is killed and then reaped, so no zombie is left.
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the child ran past its time";
  }
  ASSERT_TRUE(WIFEXITED(status));
  // A nonzero code is explained by the streamed legend.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setrlimit, 11 no error, 12 wrong detail, 13 out of memory, 14 not serving, 15 past the bound";
}

}  // namespace
}  // namespace hub::test
