// PlaylistIndex from a table of playlists: the list in name order, each
// track's playlists, and what goes stale when.
#include "common/playlist_index.h"

#include <gtest/gtest.h>

#include <vector>

#include "table_track_source.h"

namespace hub {
namespace {

// Entries of the same track differ only in key[3], and CountOf ignores it: PlaylistEntryOf(1, 9)
// counts as track 1.
KernelId PlaylistEntryOf(uint32_t track, uint32_t place) {
  KernelId id(track);
  id.key[3] = place;  // an entry's place in its playlist
  return id;
}

std::vector<uint32_t> ListedPlaylists(const PlaylistIndex& index) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < index.Count(); ++i) out.push_back(index.At(i)->key[0]);
  return out;
}

TEST(PlaylistIndexTest, ListsByNameKeepingTheWalkOrderOfEqualNames) {
  test::TableTrackSource source;
  // A name that cannot be read sorts as the empty name.
  source.playlists = {{10, "Road", {}}, {11, "Gym", {}}, {12, "Road", {}}, {13, "!", {}}, {14, "gym", {}}};
  DeviceMutex mutex;
  PlaylistIndex index(mutex);
  // A new index counts as stale until its first BuildList.
  EXPECT_TRUE(index.ListStale());
  index.BuildList(source);
  EXPECT_FALSE(index.ListStale());
  // The order compares bytes with case mattering ("!" < "Gym" < "Road" < "gym"), and the two
  // "Road" lists keep their walk order, 10 before 12.
  EXPECT_EQ(ListedPlaylists(index), (std::vector<uint32_t>{13, 11, 10, 12, 14}));
  // An index past the end gives nullopt.
  EXPECT_EQ(index.At(5), std::nullopt);
}

TEST(PlaylistIndexTest, CountsATracksEntriesWhateverTheirPlace) {
  test::TableTrackSource source;
  // Track 1 appears twice in Road and once in Gym, so it counts 3. NamesOf gives one name per
  // entry, in walk order, joined by ", ".
  source.playlists = {{10, "Road", {PlaylistEntryOf(1, 0), PlaylistEntryOf(2, 1), PlaylistEntryOf(1, 2)}}, {11, "Gym", {PlaylistEntryOf(1, 0)}}};
  DeviceMutex mutex;
  PlaylistIndex index(mutex);
  index.BuildTrackIndex(source);
  EXPECT_FALSE(index.TrackIndexStale());
  EXPECT_EQ(index.CountOf(KernelId(1)), 3);
  EXPECT_EQ(index.CountOf(PlaylistEntryOf(1, 9)), 3);
  EXPECT_EQ(index.NamesOf(KernelId(1), source), "Road, Road, Gym");
  EXPECT_EQ(index.CountOf(KernelId(2)), 1);
  EXPECT_EQ(index.CountOf(KernelId(3)), 0);
  EXPECT_EQ(index.NamesOf(KernelId(3), source), "");
}

TEST(PlaylistIndexTest, AChangeMakesBothStaleAndALostPlayerEmptiesTheList) {
  test::TableTrackSource source;
  source.playlists = {{10, "Road", {PlaylistEntryOf(1, 0)}}};
  DeviceMutex mutex;
  PlaylistIndex index(mutex);
  index.BuildList(source);
  index.BuildTrackIndex(source);
  // MarkChanged makes both stale but keeps what was built.
  index.MarkChanged();
  EXPECT_TRUE(index.ListStale());
  EXPECT_TRUE(index.TrackIndexStale());
  EXPECT_EQ(index.Count(), 1u) << "stale, not emptied";
  index.BuildList(source);
  index.BuildTrackIndex(source);
  // ForgetList empties only the list; the track index stays current and still counts track 1.
  index.ForgetList();
  EXPECT_TRUE(index.ListStale());
  EXPECT_EQ(index.Count(), 0u);
  EXPECT_FALSE(index.TrackIndexStale());
  EXPECT_EQ(index.CountOf(KernelId(1)), 1);
}

}  // namespace
}  // namespace hub
