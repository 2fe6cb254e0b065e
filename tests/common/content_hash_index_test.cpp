// ContentHashIndex: made from one walk on first use, kept until cleared.
#include "common/content_hash_index.h"

#include <gtest/gtest.h>

#include "table_track_source.h"

namespace hub {
namespace {

// Hashes the three tags with ComputeTrackHash, asks the index for that hash (the index walks the
// source on its first Find), and returns key[0] of the id found, or nullopt when no track matches.
std::optional<uint32_t> FindHashedTrack(ContentHashIndex& index, test::TableTrackSource& source, std::string_view artist,
                               std::string_view album, std::string_view title) {
  std::optional<KernelId> id = index.Find(ContentHashIndex::ComputeTrackHash(artist, album, title), source);
  if (!id) return std::nullopt;
  return id->key[0];
}

TEST(ContentHashIndexTest, FindsByTrimmedFoldedTagsAndTheLastOfEqualOnes) {
  test::TableTrackSource source;
  // Tracks 1 and 2 differ only in case and in surrounding blanks, so they hash alike; the look-up
  // below expects 2, the later of the two, to win.
  source.tracks = {{1, "Band", "Disc", "One"}, {2, "band ", " DISC", "one"}, {3, "Band", "Disc", "Two"}};
  DeviceMutex mutex;
  ContentHashIndex index(mutex);
  EXPECT_TRUE(index.Empty());
  EXPECT_EQ(FindHashedTrack(index, source, "BAND", "disc", "  one"), 2u);
  EXPECT_EQ(FindHashedTrack(index, source, "Band", "Disc", "Two"), 3u);
  EXPECT_EQ(FindHashedTrack(index, source, "Band", "Disc", "Three"), std::nullopt);
  // A four-character text can never equal a 40-character hash, so this look-up misses.
  EXPECT_EQ(index.Find("0000", source), std::nullopt);
  EXPECT_EQ(source.walks, 1) << "one walk serves every look-up";
}

TEST(ContentHashIndexTest, SeesTheTracksAgainOnlyAfterClear) {
  test::TableTrackSource source;
  source.tracks = {{1, "A", "B", "C"}};
  DeviceMutex mutex;
  ContentHashIndex index(mutex);
  EXPECT_EQ(FindHashedTrack(index, source, "A", "B", "C"), 1u);
  // The source changes under the index, but the index still holds what its first walk saw.
  source.tracks = {{7, "A", "B", "D"}};
  EXPECT_EQ(FindHashedTrack(index, source, "A", "B", "D"), std::nullopt) << "kept until cleared";
  // Clear drops the held hashes, so the next Find walks the source again and sees only track 7.
  index.Clear();
  EXPECT_TRUE(index.Empty());
  EXPECT_EQ(FindHashedTrack(index, source, "A", "B", "D"), 7u);
  EXPECT_EQ(FindHashedTrack(index, source, "A", "B", "C"), std::nullopt);
}

}  // namespace
}  // namespace hub
