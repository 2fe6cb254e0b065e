#include "common/name_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/kernel_device.h"
#include "common/text.h"
#include "testdevice/memory_device.h"

namespace hub {
namespace {

struct Names {
  std::string artist, album, genre;
};

// The lists counted from scratch: every name sorted as the browse walks sort
// (without regard to case, ties by bytes), each artist's albums likewise.
NameLists CountedFrom(const std::map<uint32_t, Names>& tracks) {
  std::map<std::string, int> artists, albums, genres;
  std::map<std::string, std::map<std::string, int>> artistAlbums;
  for (const auto& [id, n] : tracks) {
    ++artists[n.artist];
    ++albums[n.album];
    ++genres[n.genre];
    ++artistAlbums[n.artist][n.album];
  }
  auto sorted = [](const std::map<std::string, int>& counts) {
    std::vector<NameCount> out;
    for (const auto& [name, count] : counts) out.push_back({name, count});
    std::stable_sort(out.begin(), out.end(),
                     [](const NameCount& a, const NameCount& b) { return CompareNoCase(a.name, b.name) < 0; });
    return out;
  };
  NameLists lists;
  lists.artists = sorted(artists);
  lists.albums = sorted(albums);
  lists.genres = sorted(genres);
  for (const NameCount& artist : lists.artists) {
    std::vector<uint32_t> indexes;
    for (size_t i = 0; i < lists.albums.size(); ++i) {
      if (artistAlbums[artist.name].count(lists.albums[i].name) != 0) indexes.push_back(static_cast<uint32_t>(i));
    }
    lists.albumsOfArtist.push_back(indexes);
  }
  return lists;
}

void ExpectSameLists(const NameLists& got, const NameLists& want) {
  EXPECT_EQ(got.artists, want.artists);
  EXPECT_EQ(got.albums, want.albums);
  EXPECT_EQ(got.genres, want.genres);
  EXPECT_EQ(got.albumsOfArtist, want.albumsOfArtist);
}

// Tracks added, renamed and removed at random among names that differ only
// in case, are empty or not ASCII: the counts and orders always equal a
// count from scratch, and a list handed out stays as it was.
TEST(NameIndexTest, ListsEqualACountFromScratchThroughAnySequenceOfChanges) {
  const std::vector<std::string> pool = {"", "abba", "ABBA", "Abba", "b", "B", "\xC3\xA4rzte", "\xC3\x84rzte", "z"};
  std::mt19937 random(59);
  auto pick = [&] { return pool[random() % pool.size()]; };
  NameIndex index;
  std::map<uint32_t, Names> tracks;
  std::shared_ptr<const NameLists> handedOut;
  NameLists handedOutCopy;
  for (int step = 0; step < 3000; ++step) {
    uint32_t id = static_cast<uint32_t>(random() % 40);
    if (random() % 4 == 0) {
      index.Remove(KernelId(id));
      tracks.erase(id);
    } else {
      Names n{pick(), pick(), pick()};
      index.Set(KernelId(id), n.artist, n.album, n.genre);
      tracks[id] = n;
    }
    if (step % 50 == 0) {
      SCOPED_TRACE(step);
      std::shared_ptr<const NameLists> lists = index.Lists();
      ExpectSameLists(*lists, CountedFrom(tracks));
      EXPECT_EQ(index.Lists(), lists);  // made once for a state
      if (handedOut) ExpectSameLists(*handedOut, handedOutCopy);
      handedOut = lists;
      handedOutCopy = *lists;
    }
  }
  index.Clear();
  ExpectSameLists(*index.Lists(), NameLists());
}

TEST(NameIndexTest, AlbumsOfAnArtistCountEachAlbumWhole) {
  NameIndex index;
  index.Set(KernelId(1), "Band", "Live", "Rock");
  index.Set(KernelId(2), "Other", "Live", "Rock");
  index.Set(KernelId(3), "Band", "best of", "Rock");
  index.Set(KernelId(4), "Band", "Best Of", "Rock");
  std::shared_ptr<const NameLists> lists = index.Lists();
  EXPECT_EQ(lists->AlbumsOf("Band"), (std::vector<NameCount>{{"Best Of", 1}, {"best of", 1}, {"Live", 2}}));
  EXPECT_EQ(lists->AlbumsOf("Other"), (std::vector<NameCount>{{"Live", 2}}));
  EXPECT_TRUE(lists->AlbumsOf("band").empty());
  EXPECT_TRUE(lists->AlbumsOf("").empty());
}

// The device's lists are its browse walks with FindTracks's counts; a tag
// edit is read from the change log, a queued track leaves the lists as they
// were, a deleted track makes them anew.
TEST(NameIndexTest, DeviceListsFollowItsTracks) {
  test::MemoryDevice device;
  device.logCalls = false;
  std::vector<KernelId> ids;
  for (int i = 0; i < 30; ++i) {
    ids.push_back(device.AddTrack("Artist " + std::to_string(i % 4), "Album " + std::to_string(i % 7),
                                  "t" + std::to_string(i), i, i % 3 == 0 ? "Pop" : "pop"));
  }
  auto expectBrowse = [&](const char* when) {
    SCOPED_TRACE(when);
    std::shared_ptr<const NameLists> lists = device.TakeNameLists();
    auto lock = device.Lock();
    KernelDevice::OwnWalk walk(device);
    KernelTextField field;
    KernelId first;
    std::vector<NameCount> artists;
    for (int more = device.GetFirstArtist(field); more; more = device.GetNextArtist(field)) {
      artists.push_back({field.str(), 0});
    }
    for (NameCount& a : artists) a.count = device.FindTracks(first, a.name, "", "");
    EXPECT_EQ(lists->artists, artists);
    std::vector<std::string> genres;
    for (int more = device.GetFirstGenre(field); more; more = device.GetNextGenre(field)) genres.push_back(field.str());
    ASSERT_EQ(lists->genres.size(), genres.size());
    for (size_t i = 0; i < genres.size(); ++i) {
      EXPECT_EQ(lists->genres[i].name, genres[i]);
      EXPECT_EQ(lists->genres[i].count, device.FindTracks(first, "", "", genres[i]));
    }
    for (const NameCount& a : artists) {
      std::vector<NameCount> albums;
      for (int more = device.GetFirstAlbum(field, a.name); more; more = device.GetNextAlbum(field)) {
        albums.push_back({field.str(), device.FindTracks(first, "", field.str(), "")});
      }
      EXPECT_EQ(lists->AlbumsOf(a.name), albums) << a.name;
    }
  };
  expectBrowse("first");

  _AUDIODATA record;
  device.GetTrackInfo(ids[5], record);
  record.artist.Set("Artist 9");
  record.album.Set("album 0");
  ASSERT_EQ(device.SetTrackInfo(ids[5], record), 0);
  device.logCalls = true;
  device.TakeNameLists();
  EXPECT_EQ(std::count(device.calls.begin(), device.calls.end(), "GetTrackInfo"), 1);
  device.logCalls = false;
  expectBrowse("after a tag edit");

  std::shared_ptr<const NameLists> before = device.TakeNameLists();
  device.EnqueueTrack(ids[0]);
  EXPECT_EQ(device.TakeNameLists(), before);

  device.DeleteTrack(ids[1]);
  expectBrowse("after a delete");

  // A record that cannot be read fails the lists; the next ones are whole.
  device.GetTrackInfo(ids[7], record);
  record.genre.Set("Jazz");
  ASSERT_EQ(device.SetTrackInfo(ids[7], record), 0);
  device.failingTracks = {ids[7].RecordId()};
  EXPECT_THROW(device.TakeNameLists(), std::runtime_error);
  device.failingTracks.clear();
  expectBrowse("after a failed read");
}

// The lists last made are shared without the device lock while the tracks
// stand still: a thread asks for them while another holds the lock. A change
// of a track's record or of the tracks, or a disconnect, makes them out of
// date; a queued track does not.
TEST(NameIndexTest, ListsAreSharedWithoutTheLockWhileTheTracksStandStill) {
  test::MemoryDevice device;
  device.logCalls = false;
  std::vector<KernelId> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(device.AddTrack("Artist " + std::to_string(i % 2), "Album", "t", i, "Pop"));
  EXPECT_EQ(device.CurrentNameLists(), nullptr);
  _AUDIODATA record;
  struct Case {
    const char* change;
    std::function<void()> apply;
    bool stillCurrent;
  } cases[] = {
      {"none", [] {}, true},
      {"queued track", [&] { device.EnqueueTrack(ids[0]); }, true},
      {"tag edit",
       [&] {
         device.GetTrackInfo(ids[1], record);
         record.artist.Set("Artist 9");
         ASSERT_EQ(device.SetTrackInfo(ids[1], record), 0);
       },
       false},
      {"track added", [&] { device.AddTrack("Artist 3", "Album", "t", 9, "Pop"); }, false},
      {"track deleted", [&] { device.DeleteTrack(ids[2]); }, false},
      {"disconnect", [&] { device.Disconnect(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    std::shared_ptr<const NameLists> made = device.TakeNameLists();
    c.apply();
    auto lock = device.Lock();
    auto asked = std::async(std::launch::async, [&] { return device.CurrentNameLists(); });
    const bool answered = asked.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    lock.unlock();
    ASSERT_TRUE(answered) << "it waited for the lock";
    EXPECT_EQ(asked.get(), c.stillCurrent ? made : nullptr);
    if (c.stillCurrent) {
      EXPECT_EQ(device.TakeNameLists(), made);
    }
  }
}

}  // namespace
}  // namespace hub
