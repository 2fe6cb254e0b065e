// The memory side of a save: the bytes formed a slice per step are the
// database's as the last step finds it, whatever changed between steps; a
// walk chased by changes ends in one step; tracks whose copy runs stay out.
#include "manager/msc/database_saver.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/hermetic_env.h"
#include "support/shoebox_records.h"

namespace hub {
namespace {

void AddTracks(Shoebox& database, size_t count, const std::string& prefix) {
  for (size_t i = 0; i < count; ++i)
    database.AddTrack(test::ShoeboxTrack({.path = "E:\\" + prefix + std::to_string(i) + ".mp3", .title = "T"}), true);
}

// Steps until formed, running `between` after each step that did not
// finish; the number of steps, or 0 when it never finished.
size_t StepsToForm(DatabaseSaver& saver, const Shoebox& database, const std::unordered_set<uint32_t>& copying,
                   const std::function<void()>& between = {}) {
  for (size_t step = 1; step < 100; ++step) {
    if (saver.Step(database, copying)) return step;
    if (between) between();
  }
  return 0;
}

TEST(DatabaseSaverTest, SlicesFormTheBytesOfTheWholeDatabase) {
  Shoebox database;
  AddTracks(database, kSaveTracksPerHold * 5 / 2, "a");
  DatabaseSaver saver;
  EXPECT_EQ(StepsToForm(saver, database, {}), 3u);
  EXPECT_FALSE(saver.Failure());
  EXPECT_TRUE(saver.Skipped().empty());
  EXPECT_EQ(saver.Take(), database.Serialize());
}

// Changes between slices start the walk again; once they have done so
// kSaveRestartsBeforeOneHold times the rest is formed in one step. The bytes
// are the database's as the last step found it.
TEST(DatabaseSaverTest, ChangesBetweenSlicesGiveTheLastStepsDatabaseAndAreNotChasedForEver) {
  struct Case {
    const char* what;
    int changes;  // after as many steps as that, then none
  };
  for (const Case c : {Case{"one change", 1}, Case{"a change after every step", 50}}) {
    Shoebox database;
    AddTracks(database, kSaveTracksPerHold * 2, "a");
    DatabaseSaver saver;
    int made = 0;
    const size_t steps = StepsToForm(saver, database, {}, [&] {
      if (made < c.changes) AddTracks(database, 1, "b" + std::to_string(made++) + "_");
    });
    ASSERT_NE(steps, 0u) << c.what;
    EXPECT_LE(steps, size_t(kSaveRestartsBeforeOneHold) + 2) << c.what;
    EXPECT_EQ(saver.Take(), database.Serialize()) << c.what;
  }
}

// A connect swaps the database in place: the walk starts again on the new one.
TEST(DatabaseSaverTest, AnotherDatabaseStartsTheWalkAgain) {
  Shoebox first, second;
  AddTracks(first, kSaveTracksPerHold * 2, "a");
  AddTracks(second, 3, "b");
  DatabaseSaver saver;
  ASSERT_FALSE(saver.Step(first, {}));
  EXPECT_EQ(StepsToForm(saver, second, {}), 1u);
  EXPECT_EQ(saver.Take(), second.Serialize());
}

TEST(DatabaseSaverTest, TracksWhoseCopyRunsStayOutAndAreNamed) {
  Shoebox database;
  AddTracks(database, 3, "a");
  const uint32_t copying = database.Tracks().begin()->Id();
  DatabaseSaver saver;
  ASSERT_EQ(StepsToForm(saver, database, {copying}), 1u);
  EXPECT_EQ(saver.Skipped(), (std::vector<uint32_t>{copying}));
  const std::string file = test::MakeTempDir("saver") + "/Quorral.sbx";
  test::WriteBytes(file, saver.Take());
  Shoebox loaded;
  loaded.Load(nullptr, nullptr, file, u"E:\\");
  EXPECT_EQ(loaded.TrackCount(), 2u);
  EXPECT_EQ(loaded.FindTrack(copying), nullptr);
}

}  // namespace
}  // namespace hub
