// The browse index from a table of records: names sorted without regard to
// case (and kept apart when they differ only in case), each artist's albums,
// and the smallest candidate set of a search.
#include "common/browse_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hub {
namespace {

struct Row {
  uint32_t id;
  const char* artist;
  const char* album;
  const char* genre;
};

BrowseIndex IndexOf(const std::vector<Row>& rows) {
  BrowseIndex index;
  for (const Row& r : rows) index.Add(KernelId(r.id), r.artist, r.album, r.genre);
  index.Finish();
  return index;
}

std::vector<uint32_t> Ids(const BrowseIndex::TrackSet* set) {
  std::vector<uint32_t> ids;
  if (set)
    for (const KernelId& id : *set) ids.push_back(id.key[0]);
  return ids;
}

const std::vector<Row> kRows = {
    {5, "beta", "Second", "Rock"}, {3, "Alpha", "First", "Rock"}, {9, "alpha", "Third", "Pop"},
    {4, "Alpha", "First", "Pop"},  {7, "", "", ""},               {8, "Alpha", "Zed", "Rock"},
};

TEST(BrowseIndexTest, NamesAreSortedWithoutRegardToCaseAndAnArtistsAlbumsAreItsOwn) {
  BrowseIndex index = IndexOf(kRows);
  EXPECT_EQ(index.Artists(), (std::vector<std::string>{"", "Alpha", "alpha", "beta"}));
  EXPECT_EQ(index.Albums(), (std::vector<std::string>{"", "First", "Second", "Third", "Zed"}));
  EXPECT_EQ(index.Genres(), (std::vector<std::string>{"", "Pop", "Rock"}));
  std::vector<std::string> albums;
  ASSERT_TRUE(index.AlbumsOf("Alpha", albums));
  EXPECT_EQ(albums, (std::vector<std::string>{"First", "Zed"}));
  ASSERT_TRUE(index.AlbumsOf("", albums));
  EXPECT_EQ(albums, (std::vector<std::string>{""}));
  EXPECT_FALSE(index.AlbumsOf("Nobody", albums));
  EXPECT_TRUE(albums.empty());
  index.Clear();
  EXPECT_TRUE(index.Artists().empty());
  EXPECT_FALSE(index.AlbumsOf("Alpha", albums));
}

TEST(BrowseIndexTest, CandidatesAreTheSmallestSetOfTheNamesGiven) {
  BrowseIndex index = IndexOf(kRows);
  struct Case {
    const char *artist, *album, *genre;
    size_t maxArtistSet;
    std::vector<uint32_t> ids;
  } cases[] = {
      {"Alpha", "", "", 100, {3, 4, 8}},
      {"Alpha", "First", "", 100, {3, 4}},       // the album's set is smaller
      {"Alpha", "", "Pop", 100, {4, 9}},         // the genre's is
      {"Alpha", "", "", 2, {}},                  // an artist's set over the bound is not taken
      {"Alpha", "Zed", "", 2, {8}},
      {"", "", "", 100, {}},                     // nothing named, nothing chosen
      {"Nobody", "", "", 100, {}},
      {"", "", "Rock", 100, {3, 5, 8}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Ids(index.Candidates(c.artist, c.album, c.genre, c.maxArtistSet)), c.ids)
        << c.artist << "/" << c.album << "/" << c.genre;
}

}  // namespace
}  // namespace hub
