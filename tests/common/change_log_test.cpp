// ChangeLog: which tracks alone changed since a count, told only while
// nothing else changed in between and the notes reach back far enough.
#include "common/change_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hub {
namespace {

// Plays `events` ("5": track 5's record changed, "+5": track 5 added, ".": a
// change no listing shows, "-": any other change) into `log`.
void PlayChanges(ChangeLog& log, const std::vector<std::string>& events) {
  for (const std::string& e : events) {
    if (e == "-") log.NoteChange();
    else if (e == ".") log.NoteUnlistedChange();
    else if (e[0] == '+') log.NoteTrackAdded(KernelId(static_cast<uint32_t>(std::stoul(e.substr(1)))));
    else log.NoteTrackChange(KernelId(static_cast<uint32_t>(std::stoul(e))));
  }
}

std::vector<uint32_t> KeysOf(const std::vector<KernelId>& ids) {
  std::vector<uint32_t> out;
  for (const KernelId& id : ids) out.push_back(id.key[0]);
  return out;
}

// What TracksChangedSince(since) tells after `events`: the ids, or nullopt.
std::optional<std::vector<uint32_t>> ChangeLogTracksSince(const std::vector<std::string>& events, uint64_t since) {
  DeviceMutex mutex;
  ChangeLog log(mutex);
  PlayChanges(log, events);
  std::vector<KernelId> ids{KernelId(999)};  // stale content is replaced
  if (!log.TracksChangedSince(since, ids)) return std::nullopt;
  return KeysOf(ids);
}

TEST(ChangeLogTest, TellsTheTracksChangedOnlyAcrossARunOfTrackChanges) {
  using Ids = std::vector<uint32_t>;
  struct Case {
    std::vector<std::string> events;
    uint64_t since;
    std::optional<Ids> expected;
  };
  const std::vector<Case> cases = {
      {{}, 0, Ids{}},
      {{"1", "2", "1"}, 0, Ids{1, 2, 1}},
      {{"1", "2", "3"}, 1, Ids{2, 3}},
      {{"1", "2", "3"}, 3, Ids{}},
      {{"1", "2", "3"}, 4, std::nullopt},  // a count not reached yet
      {{"1", "-", "2"}, 0, std::nullopt},  // another change in between
      {{"1", "-", "2"}, 1, std::nullopt},
      {{"1", "-", "2"}, 2, Ids{2}},
      {{"1", "-"}, 1, std::nullopt},  // the last change was not a track's
      {{"-", "-"}, 2, Ids{}},         // nothing since: nothing to tell
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& e : c.events) name += e + " ";
    EXPECT_EQ(ChangeLogTracksSince(c.events, c.since), c.expected) << name << "since " << c.since;
  }
}

// Tracks added are told only to who asks for them (a listing walks the
// tracks again for them; a patch of records alone cannot take them), and a
// change no listing shows moves the count without ending the run.
TEST(ChangeLogTest, TellsTheTracksAddedToWhoAsksAndPassesOverUnlistedChanges) {
  using Ids = std::vector<uint32_t>;
  struct Case {
    std::vector<std::string> events;
    uint64_t since;
    std::optional<Ids> changed;  // TracksChangedSince
    std::optional<std::pair<Ids, bool>> changedOrAdded;
  };
  const std::vector<Case> cases = {
      {{"1", ".", "2"}, 0, Ids{1, 2}, std::pair{Ids{1, 2}, false}},
      {{".", "."}, 0, Ids{}, std::pair{Ids{}, false}},
      {{"+1", "2"}, 0, std::nullopt, std::pair{Ids{1, 2}, true}},
      {{"+1", "2"}, 1, Ids{2}, std::pair{Ids{2}, false}},
      {{"1", "+2", "."}, 1, std::nullopt, std::pair{Ids{2}, true}},
      {{"+1", "-", "+2"}, 0, std::nullopt, std::nullopt},  // another change in between
      {{"+1", "-", "+2"}, 2, std::nullopt, std::pair{Ids{2}, true}},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& e : c.events) name += e + " ";
    EXPECT_EQ(ChangeLogTracksSince(c.events, c.since), c.changed) << name << "since " << c.since;
    DeviceMutex mutex;
    ChangeLog log(mutex);
    PlayChanges(log, c.events);
    std::vector<KernelId> ids{KernelId(999)};
    bool added = true;
    std::optional<std::pair<Ids, bool>> told;
    if (log.TracksChangedOrAddedSince(c.since, ids, added)) told.emplace(KeysOf(ids), added);
    EXPECT_EQ(told, c.changedOrAdded) << name << "since " << c.since;
    EXPECT_EQ(log.ChangeCount(), c.events.size()) << name;
  }
}

TEST(ChangeLogTest, KeepsOnlyTheLastNotedTrackChanges) {
  DeviceMutex mutex;
  ChangeLog log(mutex);
  for (uint32_t i = 0; i <= kMaxNotedTrackChanges; ++i) log.NoteTrackChange(KernelId(i));
  std::vector<KernelId> ids;
  EXPECT_FALSE(log.TracksChangedSince(0, ids)) << "the first change is forgotten";
  ASSERT_TRUE(log.TracksChangedSince(1, ids));
  ASSERT_EQ(ids.size(), kMaxNotedTrackChanges);
  EXPECT_EQ(ids.front().key[0], 1u);
  EXPECT_EQ(ids.back().key[0], kMaxNotedTrackChanges);
}

TEST(ChangeLogTest, DeviceChangesAreCountedApartFromTrackChanges) {
  DeviceMutex mutex;
  ChangeLog log(mutex);
  log.NoteDeviceChange();
  log.NoteDeviceChange();
  EXPECT_EQ(log.DeviceChangeCount(), 2u);
  EXPECT_EQ(log.ChangeCount(), 0u);
  log.NoteTrackChange(KernelId(1));
  log.NoteChange();
  EXPECT_EQ(log.ChangeCount(), 2u);
  EXPECT_EQ(log.DeviceChangeCount(), 2u);
}

}  // namespace
}  // namespace hub
