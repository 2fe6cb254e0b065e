// The browse index from a table of records: names sorted without regard to
// case (and kept apart when they differ only in case), each artist's albums,
// the smallest candidate set of a search, and an index changed a track at a
// time answering as one made anew.
#include "common/browse_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace hub {
namespace {

// One track's tags as handed to BrowseIndex::Set; id becomes key[0] of the KernelId.
struct Row {
  uint32_t id;
  const char* artist;
  const char* album;
  const char* genre;
};

// Builds an index as a fresh one is made: Set for every row in the given order, then one Finish
// before anything is asked of it.
BrowseIndex IndexOf(const std::vector<Row>& rows) {
  BrowseIndex index;
  for (const Row& r : rows) index.Set(KernelId(r.id), r.artist, r.album, r.genre);
  index.Finish();
  return index;
}

// Takes key[0] of each id in the set's order, so candidate sets compare as plain numbers.
std::vector<uint32_t> Ids(const std::vector<KernelId>& set) {
  std::vector<uint32_t> ids;
  for (const KernelId& id : set) ids.push_back(id.key[0]);
  return ids;
}

// Holds two artists that differ only in case ("Alpha", "alpha"), one row whose tags are all empty
// (7), and Alpha's tracks spread over two albums and two genres, all given out of id order.
const std::vector<Row> kRows = {
    {5, "beta", "Second", "Rock"}, {3, "Alpha", "First", "Rock"}, {9, "alpha", "Third", "Pop"},
    {4, "Alpha", "First", "Pop"},  {7, "", "", ""},               {8, "Alpha", "Zed", "Rock"},
};

TEST(BrowseIndexTest, NamesAreSortedWithoutRegardToCaseAndAnArtistsAlbumsAreItsOwn) {
  BrowseIndex index = IndexOf(kRows);
  // The empty name sorts first, and "Alpha" and "alpha" are ordered side by side yet stay two
  // separate names.
  EXPECT_EQ(index.Artists(), (std::vector<std::string>{"", "Alpha", "alpha", "beta"}));
  EXPECT_EQ(index.Albums(), (std::vector<std::string>{"", "First", "Second", "Third", "Zed"}));
  EXPECT_EQ(index.Genres(), (std::vector<std::string>{"", "Pop", "Rock"}));
  std::vector<std::string> albums;
  ASSERT_TRUE(index.AlbumsOf("Alpha", albums));
  EXPECT_EQ(albums, (std::vector<std::string>{"First", "Zed"}));
  // The all-empty row makes "" an artist whose only album is "".
  ASSERT_TRUE(index.AlbumsOf("", albums));
  EXPECT_EQ(albums, (std::vector<std::string>{""}));
  // An unknown artist answers false and also empties the output vector, which still held [""] from
  // the call before.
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
  // Candidates returns the smallest of the named sets. For "Alpha" with "Pop", Alpha's set is {3,
  // 4, 8} and Pop's is {4, 9}, so Pop's set is returned whole, and 9 (an "alpha" track) appears in
  // it. With a bound of 2, Alpha's three tracks are over the bound and are not taken.
  for (const Case& c : cases)
    EXPECT_EQ(Ids(index.Candidates(c.artist, c.album, c.genre, c.maxArtistSet)), c.ids)
        << c.artist << "/" << c.album << "/" << c.genre;
}

// Everything the index answers, for comparing two indexes.
std::string Describe(const BrowseIndex& index) {
  std::string out;
  auto list = [&](const char* what, const std::vector<std::string>& names) {
    out += what;
    for (const std::string& n : names) out += "|" + n;
    out += "\n";
  };
  list("artists", index.Artists());
  list("albums", index.Albums());
  list("genres", index.Genres());
  std::vector<std::string> albums;
  for (const std::string& artist : index.Artists()) {
    index.AlbumsOf(artist, albums);
    list(("albums of " + artist).c_str(), albums);
    // SIZE_MAX lifts the bound on an artist's set, so every artist's full set goes into the
    // description.
    for (uint32_t id : Ids(index.Candidates(artist, "", "", SIZE_MAX))) out += std::to_string(id) + " ";
  }
  for (const std::string& album : index.Albums())
    for (uint32_t id : Ids(index.Candidates("", album, "", SIZE_MAX))) out += std::to_string(id) + " ";
  for (const std::string& genre : index.Genres())
    for (uint32_t id : Ids(index.Candidates("", "", genre, SIZE_MAX))) out += std::to_string(id) + " ";
  return out + "tracks " + std::to_string(index.TrackCount());
}

TEST(BrowseIndexTest, AnIndexChangedTrackByTrackAnswersAsOneMadeAnew) {
  struct Step {
    const char* what;
    std::vector<Row> set;        // tracks given (new) names, or added
    std::vector<uint32_t> gone;  // tracks removed
  } steps[] = {
      {"an artist renamed: the old name goes", {{5, "gamma", "Second", "Rock"}}, {}},
      {"a track moves to another album of its artist", {{8, "Alpha", "First", "Rock"}}, {}},
      {"the same names again change nothing", {{3, "Alpha", "First", "Rock"}}, {}},
      {"a track removed takes its only album and genre", {{10, "delta", "Solo", "Jazz"}}, {10}},
      {"tracks added out of key order", {{2, "Alpha", "Zed", "Pop"}, {1, "alpha", "Zed", "Pop"}}, {}},
      {"an unknown track removed", {}, {77}},
      {"every track of a name removed", {}, {9, 1}},
  };
  // rows mirrors what the patched index should hold. Each step applies the same Set and Remove to
  // it, and a fresh index built from it gives the expected description.
  std::vector<Row> rows = kRows;
  BrowseIndex patched = IndexOf(rows);
  for (const Step& step : steps) {
    for (const Row& r : step.set) {
      patched.Set(KernelId(r.id), r.artist, r.album, r.genre);
      // A Set of an id already known replaces its row, and an unknown id is appended, just as Set
      // adds a new track.
      auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& x) { return x.id == r.id; });
      if (it != rows.end()) *it = r;
      else rows.push_back(r);
    }
    for (uint32_t id : step.gone) {
      patched.Remove(KernelId(id));
      // For id 77 this removes nothing, since no row ever had that id.
      std::erase_if(rows, [&](const Row& x) { return x.id == id; });
    }
    // Finish follows each step's changes, as IndexOf calls it after building.
    patched.Finish();
    EXPECT_EQ(Describe(patched), Describe(IndexOf(rows))) << step.what;
  }
}

}  // namespace
}  // namespace hub
