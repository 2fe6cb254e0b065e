// The base behaviour of KernelDevice over an in-memory player: browse index,
// search, name walks, playlist indexes, content hash, query hook, track
// records built from per-field getters, and the device lock.
#include "common/kernel_device.h"

#include <algorithm>
#include <functional>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "common/kdp_block.h"
#include "common/kdp_request_table.h"
#include "common/query_engine.h"
#include "testdevice/memory_device.h"

namespace hub {
namespace {

using test::MemoryDevice;

// Counts how many times the device noted a call of this name in calls.
size_t CountCalls(const MemoryDevice& d, std::string_view name) {
  return static_cast<size_t>(std::count(d.calls.begin(), d.calls.end(), name));
}

// Gathers a name walk. It gives nothing if the first call answered 0; otherwise it takes the
// field's text after the first call and after each further call that answers nonzero.
std::vector<std::string> WalkNames(int first, KernelTextField& field, const std::function<int()>& next) {
  std::vector<std::string> out;
  if (first == 0) return out;
  out.push_back(field.str());
  while (next()) out.push_back(field.str());
  return out;
}

// Eight tracks: artist A with five one-track albums plus album X, B also on album X, and a track
// by "b" on "y" in "pop", names that differ from B and Pop only in case.
class BrowseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 1; i <= 5; ++i) device.AddTrack("A", "Album " + std::to_string(i), "t", i, "Rock");
    axA = device.AddTrack("A", "X", "on X by A", 1, "Rock");
    axB = device.AddTrack("B", "X", "on X by B", 2, "Pop");
    device.AddTrack("b", "y", "lower", 1, "pop");
  }
  MemoryDevice device;
  KernelId axA, axB;
};

TEST_F(BrowseTest, FindTracksWalksTheSmallestCandidateSet) {
  KernelId first;
  // The first FindTracks builds the browse index, so once calls are cleared, the count shows only
  // the search itself.
  device.FindTracks(first, "Nobody", "", "");  // builds the index
  device.calls.clear();
  // Album X's set (2 tracks) is smaller than A's (6). Each candidate is read and checked against
  // every criterion, so only axA matches: the answer is 1.
  EXPECT_EQ(device.FindTracks(first, "A", "X", ""), 1);
  EXPECT_EQ(first, axA);
  EXPECT_EQ(CountCalls(device, "GetTrackInfo"), 2u);  // album X's two tracks, not A's six
  KernelId next;
  // The one match was already returned, so the walk is over.
  EXPECT_EQ(device.FindNextTrack(next), 0);
}

TEST_F(BrowseTest, FindTracksMatchesExactlyAndWalksAllResults) {
  KernelId first, next;
  // Album X matches axA and axB: the answer is 2, then one FindNextTrack succeeds, then the walk
  // answers 0.
  EXPECT_EQ(device.FindTracks(first, "", "X", ""), 2);
  EXPECT_EQ(device.FindNextTrack(next), 1);
  EXPECT_EQ(device.FindNextTrack(next), 0);
  // Matching is exact, though the name walks ignore case when ordering.
  EXPECT_EQ(device.FindTracks(first, "a", "", ""), 0);  // case-sensitive
  EXPECT_EQ(device.FindTracks(first, "", "", "Pop"), 1);
  EXPECT_EQ(first, axB);
}

TEST_F(BrowseTest, FindTracksWithEmptyCriteriaAnswersZeroAndLeavesTheId) {
  KernelId first(4242);
  // With no criteria FindTracks answers 0 and never writes first.
  EXPECT_EQ(device.FindTracks(first, "", "", ""), 0);
  EXPECT_EQ(first.key[0], 4242u);
}

TEST_F(BrowseTest, NameWalksAreSortedCaseInsensitively) {
  KernelTextField f;
  f.Init();
  // Names equal but for case stay apart, side by side: "B" then "b", "Pop" then "pop", and "Rock"
  // after both.
  EXPECT_EQ(WalkNames(device.GetFirstArtist(f), f, [&] { return device.GetNextArtist(f); }),
            (std::vector<std::string>{"A", "B", "b"}));
  EXPECT_EQ(WalkNames(device.GetFirstGenre(f), f, [&] { return device.GetNextGenre(f); }),
            (std::vector<std::string>{"Pop", "pop", "Rock"}));
}

TEST_F(BrowseTest, AlbumWalkWithAndWithoutArtist) {
  KernelTextField f;
  f.Init();
  // Artist B has only album X, so the count is 1.
  EXPECT_EQ(device.GetFirstAlbum(f, "B"), 1);
  EXPECT_EQ(f.Get(), "X");
  EXPECT_EQ(device.GetNextAlbum(f), 0);

  // With an empty artist, the walk covers all seven albums (Album 1 to 5, X and y) in case-blind
  // order, so "y" comes last.
  EXPECT_EQ(device.GetFirstAlbum(f, ""), 7);
  EXPECT_EQ(f.Get(), "Album 1");
  auto all = WalkNames(1, f, [&] { return device.GetNextAlbum(f); });
  EXPECT_EQ(all.back(), "y");

  // An unknown artist answers 0 and leaves the field's text as it was.
  f.Set("kept");
  EXPECT_EQ(device.GetFirstAlbum(f, "Nobody"), 0);
  EXPECT_EQ(f.Get(), "kept");
}

TEST_F(BrowseTest, AlbumRequestWithEmptyArtistWalksAllAlbums) {
  auto block = std::make_unique<KdpBlock>();
  // Opcode 4280 with s2 empty walks every album, giving the count in result and the first name in
  // s1. Naming an unknown artist in s2 answers 0.
  block->opcode = 4280;
  device.DispatchRequest(*block);
  EXPECT_EQ(block->result, 7);
  EXPECT_EQ(block->s1.Get(), "Album 1");
  block->s2.Set("Nobody");
  device.DispatchRequest(*block);
  EXPECT_EQ(block->result, 0);
}

TEST_F(BrowseTest, IndexFollowsChangesAfterInvalidateCaches) {
  KernelId first;
  EXPECT_EQ(device.FindTracks(first, "C", "", ""), 0);
  device.AddTrack("C", "Z", "new", 1);  // the family invalidates after a change
  EXPECT_EQ(device.FindTracks(first, "C", "", ""), 1);
  // Disconnect ends the search walk, so FindNextTrack answers 0.
  device.Disconnect();
  EXPECT_EQ(device.FindNextTrack(first), 0);
}

// A tag edit reads that track again; a change the log cannot name walks every track.
TEST_F(BrowseTest, AfterATagEditOnlyThatTrackIsReadAgain) {
  KernelTextField f;
  f.Init();
  // Builds the index over artists A, B and b.
  ASSERT_EQ(device.GetFirstArtist(f), 3);
  struct Case {
    const char* what;
    bool playlistChangeToo;
    size_t walks, reads;
  } cases[] = {{"a tag edit alone", false, 0, 1}, {"a tag edit and a playlist change", true, 1, 8}};
  const char* artist[] = {"C", "D"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    _AUDIODATA record;
    device.GetTrackInfo(axB, record);
    record.artist.Set(artist[i]);
    device.calls.clear();
    device.SetTrackInfo(axB, record);
    if (c.playlistChangeToo) device.MarkModified();
    // axB was B's only track, so renaming it removes B from the walk and adds the new name.
    std::vector<std::string> artists = {"A", "b", artist[i]};
    EXPECT_EQ(WalkNames(device.GetFirstArtist(f), f, [&] { return device.GetNextArtist(f); }), artists) << c.what;
    EXPECT_EQ(CountCalls(device, "GetFirstTrack"), c.walks) << c.what;
    EXPECT_EQ(CountCalls(device, "GetTrackInfo"), c.reads) << c.what;
    KernelId first;
    EXPECT_EQ(device.FindTracks(first, artist[i], "X", ""), 1) << c.what;
    EXPECT_EQ(first, axB) << c.what;
    // The old artist name no longer finds the track.
    EXPECT_EQ(device.FindTracks(first, "B", "", ""), 0) << c.what;
  }
}

TEST_F(BrowseTest, WalksAfterADisconnectSeeThePlayerAgain) {
  device.AddPlaylist("P");
  KernelId first;
  KernelTextField f;
  f.Init();
  ASSERT_EQ(device.GetFirstArtist(f), 3);
  ASSERT_EQ(device.GetFirstPlaylist(first), 1);
  // Disconnect drops what was built, and the walks after it rebuild from the player with the same
  // counts.
  device.Disconnect();
  EXPECT_EQ(device.GetFirstArtist(f), 3);
  EXPECT_EQ(device.FindTracks(first, "B", "", ""), 1);
  EXPECT_EQ(device.GetFirstPlaylist(first), 1);
}

TEST(KernelDeviceTest, PlaylistsAreSortedByNameAfterMarkModified) {
  MemoryDevice device;
  device.AddPlaylist("beta");
  KernelId p;
  EXPECT_EQ(device.GetFirstPlaylist(p), 1);
  device.AddPlaylist("Alpha");
  device.AddPlaylist("alpha");
  // The playlists added after the first walk show up once MarkModified is called. Byte order puts
  // 'A' before 'a' before 'b'.
  device.MarkModified();
  std::vector<std::string> names;
  for (int more = device.GetFirstPlaylist(p); more; more = device.GetNextPlaylist(p))
    names.push_back(device.GetPlaylistName(p));
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));  // case-sensitive order
}

TEST(KernelDeviceTest, TrackToPlaylistIndexCountsAndNamesInPlaylistOrder) {
  MemoryDevice device;
  KernelId t1 = device.AddTrack("A", "L", "one"), t2 = device.AddTrack("A", "L", "two");
  device.AddPlaylist("Road", {t1, t2});
  device.AddPlaylist("Gym", {t1});
  // t1 is in both playlists: the count is 2, and the names are joined by ", " in the order the
  // playlists were added.
  EXPECT_EQ(device.GetTrackPlaylistCount(t1), 2);
  EXPECT_EQ(device.GetTrackPlaylistNames(t1), "Road, Gym");
  EXPECT_EQ(device.GetTrackPlaylistNames(t2), "Road");
  // An unknown track answers 0 and an empty list of names.
  EXPECT_EQ(device.GetTrackPlaylistCount(KernelId(999)), 0);
  EXPECT_EQ(device.GetTrackPlaylistNames(KernelId(999)), "");
  KernelId t1Other = t1;
  t1Other.key[3] = 7;  // key 3 plays no part in the lookup
  EXPECT_EQ(device.GetTrackPlaylistCount(t1Other), 2);
}

TEST(KernelDeviceTest, ContentHashIgnoresCaseAndSurroundingBlanks) {
  std::string h = KernelDevice::ComputeTrackHash("AC/DC", "Back in Black", "Hells Bells");
  // Case and surrounding blanks, tab included, do not change the hash.
  EXPECT_EQ(h, KernelDevice::ComputeTrackHash("  ac/dc ", "BACK IN BLACK\t", " hells bells"));
  // The hash is forty uppercase hexadecimal digits.
  EXPECT_EQ(h.size(), 40u);
  EXPECT_EQ(h.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // A different title gives a different hash.
  EXPECT_NE(h, KernelDevice::ComputeTrackHash("AC/DC", "Back in Black", "Shoot to Thrill"));
  // SHA-1 of the empty text.
  EXPECT_EQ(KernelDevice::ComputeTrackHash("", " ", ""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(KernelDeviceTest, FindTrackByHashFindsTheTrackAndClearsTheIdWhenAbsent) {
  MemoryDevice device;
  device.AddTrack("Artist", "Album", "Title");
  KernelId wanted = device.AddTrack("Other", "Album", "Title");
  KernelId id;
  // The hash of the trimmed, case-folded tags finds the second track: the answer is 1 and id is
  // set.
  EXPECT_EQ(device.FindTrackByHash(KernelDevice::ComputeTrackHash(" other", "ALBUM", "title "), id), 1);
  EXPECT_EQ(id, wanted);
  id = KernelId(5);
  // A miss answers 0 and resets id to a default KernelId, so the 5 it held is gone.
  EXPECT_EQ(device.FindTrackByHash("0000", id), 0);
  EXPECT_EQ(id, KernelId());
}

TEST(KernelDeviceTest, TrackInfoFromGettersAndFileName) {
  MemoryDevice device;
  _AUDIODATA r;
  r.artist.Set("Art");
  r.album.Set("Alb");
  r.title.Set("Tit");
  r.genre.Set("Gen");
  r.comment.Set("Com");
  r.trackNumber = 7;
  r.year = 1984;
  r.bitrate = 192;
  r.length = 200;
  r.size = 5000;
  r.fileType = kFileTypeOgg;
  r.locked = 1;
  r.path.Set("E:\\Music\\a.ogg");
  // composer is stored on the track, but it is expected empty after the base GetTrackInfo, which
  // fills the record only from the device's per-field getters.
  r.composer.Set("not a getter");
  KernelId id = device.AddTrack(r);

  _AUDIODATA out;
  // The call names KernelDevice's version, so the record is built from the getters rather than by
  // MemoryDevice's own override.
  EXPECT_EQ(device.KernelDevice::GetTrackInfo(id, out), 0);
  EXPECT_EQ(out.artist.Get(), "Art");
  EXPECT_EQ(out.album.Get(), "Alb");
  EXPECT_EQ(out.title.Get(), "Tit");
  EXPECT_EQ(out.genre.Get(), "Gen");
  EXPECT_EQ(out.comment.Get(), "Com");
  EXPECT_EQ(out.path.Get(), "E:\\Music\\a.ogg");
  EXPECT_EQ(out.trackNumber, 7u);
  EXPECT_EQ(out.year, 1984u);
  EXPECT_EQ(out.bitrate, 192u);
  EXPECT_EQ(out.length, 200u);
  EXPECT_EQ(out.size, 5000u);
  EXPECT_EQ(out.fileType, kFileTypeOgg);
  EXPECT_EQ(out.locked, 1);
  EXPECT_TRUE(out.composer.empty());

  // The name is artist, album, two-digit track number and title, joined by " - ", with the
  // extension of the Ogg file type.
  EXPECT_EQ(device.KernelDevice::BuildTrackFileName(id), "Art - Alb - 07 - Tit.ogg");
}

TEST(KernelDeviceTest, FirstAndNextTrackInfoWalkWithRecords) {
  MemoryDevice device;
  device.AddTrack("A", "L", "one");
  KernelId two = device.AddTrack("B", "L", "two");
  KernelId id;
  _AUDIODATA r;
  // GetFirstTrackInfo answers the track count (2) and fills the first record. GetNextTrackInfo
  // answers 1 while a track follows and 0 at the end.
  EXPECT_EQ(device.GetFirstTrackInfo(id, r), 2);
  EXPECT_EQ(r.title.Get(), "one");
  EXPECT_EQ(device.GetNextTrackInfo(id, r), 1);
  EXPECT_EQ(id, two);
  EXPECT_EQ(r.title.Get(), "two");
  EXPECT_EQ(device.GetNextTrackInfo(id, r), 0);
}

// Every track's id at once, in the walk's order, walked on a place of its own:
// a client's walk going on meanwhile goes on where it was.
TEST(KernelDeviceTest, TrackIdsAreTheWalksIdsAndLeaveACallersWalkWhereItWas) {
  MemoryDevice device;
  EXPECT_TRUE(device.TrackIds().empty());
  std::vector<KernelId> added;
  for (int i = 0; i < 5; ++i) added.push_back(device.AddTrack("A", "L", "t" + std::to_string(i)));
  // Deleting added[2] leaves four tracks.
  ASSERT_EQ(device.DeleteTrack(added[2]), 0);
  KernelId at;
  ASSERT_EQ(device.GetFirstTrack(at), 4);
  // The caller's own walk now stands at added[1].
  ASSERT_EQ(device.GetNextTrack(at), 1);
  EXPECT_EQ(device.TrackIds(), (std::vector<KernelId>{added[0], added[1], added[3], added[4]}));
  ASSERT_EQ(device.GetNextTrack(at), 1);
  // The caller's walk goes on to added[3], so TrackIds did not move it.
  EXPECT_EQ(at, added[3]);
}

TEST(KernelDeviceTest, SegmentFiguresSelectTheSegmentFirst) {
  struct SegmentDevice : MemoryDevice {
    KernelId selected;
    int SelectSegment(const KernelId& s) override {
      selected = s;
      return 1;
    }
    // The total depends on which segment was selected, so 2000 shows that segment 2 was selected
    // before the figure was read.
    int GetStorageTotalKB() override { return selected.key[0] * 1000; }
  } device;
  device.AddTrack("A", "L", "t");
  device.AddDataFileItem(device.DataRoot(), "f.txt", 3);
  EXPECT_EQ(device.GetSegmentTotalKB(KernelId(2)), 2000);
  // Segment 1 holds the one data file and the one track, so the count is 2.
  EXPECT_EQ(device.GetSegmentItemCount(KernelId(1)), 2);  // one data child + one track
}

// Stands in for the query engine: it keeps the last statement, throws when fail is set, and
// otherwise returns answer as the rows.
class FakeEngine : public QueryEngine {
 public:
  std::optional<std::vector<std::string>> answer;
  bool fail = false;
  std::string lastSql;
  std::optional<std::vector<std::string>> RunSelectIds(KernelDevice&, std::string_view sql, std::stop_token) override {
    lastSql = std::string(sql);
    if (fail) throw std::runtime_error("bad column");
    return answer;
  }
};

TEST(KernelDeviceTest, RunQueryThroughTheInstalledEngine) {
  MemoryDevice device;
  KernelId first(3);
  // With no engine, RunQuery answers 0 and leaves first untouched.
  EXPECT_EQ(device.RunQuery("SELECT id FROM audio", first), 0);  // no engine installed
  EXPECT_EQ(first.key[0], 3u);

  FakeEngine engine;
  SetQueryEngine(&engine);
  // 4294967297 is 2^32 + 1, so its two 32-bit halves are both 1, as key[0] and key[1] show below.
  engine.answer = std::vector<std::string>{"12", "4294967297"};
  EXPECT_EQ(device.RunQuery("SELECT id FROM audio", first), 2);
  EXPECT_EQ(engine.lastSql, "SELECT id FROM audio");
  // The row count (2) is the answer, and the first row (12) goes into first.
  EXPECT_EQ(first.RecordId(), 12u);
  KernelId next;
  EXPECT_EQ(device.GetNextQueryResult(next), 1);
  EXPECT_EQ(next.key[0], 1u);
  EXPECT_EQ(next.key[1], 1u);
  EXPECT_EQ(device.GetNextQueryResult(next), 0);

  engine.answer = std::nullopt;  // not a SELECT
  EXPECT_EQ(device.RunQuery("DELETE FROM audio", first), 0);
  // A bad statement answers 0 like an empty result, but says why in the driver error.
  engine.answer = std::vector<std::string>{"12", "13"};
  auto block = std::make_unique<KdpBlock>();
  // Opcode 4330 runs s1 as a statement through the installed engine.
  block->opcode = 4330;
  block->s1.Set("SELECT id FROM audio");
  device.DispatchRequest(*block);
  ASSERT_EQ(block->result, 2);
  engine.fail = true;
  block->s1.Set("SELECT nonsense FROM audio");
  device.DispatchRequest(*block);
  // The engine's exception becomes result 0 plus a driver error that carries its message.
  EXPECT_EQ(block->result, 0);
  EXPECT_EQ(block->driverErrorCode, kKdpErrorOperationFailed);
  EXPECT_EQ(block->driverErrorText.Get(), "bad column");
  block->opcode = 4340;  // the same client's walk of the results
  device.DispatchRequest(*block);
  EXPECT_EQ(block->result, 0) << "no rows of an earlier query are left to walk";
  engine.fail = false;
  engine.answer = std::vector<std::string>{};
  // A SELECT with no rows answers 0.
  EXPECT_EQ(device.RunQuery("SELECT id FROM audio WHERE 0", first), 0);
  SetQueryEngine(nullptr);
}

// Results in batches: whole decimal lines within the long-text field, in
// order, through the request block; a device without batches is walked one
// id at a time.
TEST(KernelDeviceTest, QueryResultsComeInBatchesThatFitTheLongText) {
  FakeEngine engine;
  SetQueryEngine(&engine);
  std::vector<std::string> rows;
  // 18446744073709551000 + 599 = 18446744073709551599, just under 2^64 − 1 = 18446744073709551615,
  // so the ids need all 64 bits.
  for (uint64_t i = 0; i < 600; ++i) rows.push_back(std::to_string(18446744073709551000ull + i));  // 20 digits each
  engine.answer = rows;
  MemoryDevice device;
  auto block = std::make_unique<KdpBlock>();
  block->opcode = kOpcodeRunQuery;
  block->s1.Set("SELECT id FROM audio");
  device.DispatchRequest(*block);
  ASSERT_EQ(block->result, 600);
  // The first row comes back in id1 from RunQuery itself, so the batches carry rows 2 to 600.
  std::vector<std::string> seen{block->id1.IdText()};
  std::vector<size_t> sizes;
  // At most ten rounds are made; an empty batch ends the walk.
  for (int round = 0; round < 10; ++round) {
    block->opcode = 4345;
    device.DispatchRequest(*block);
    std::string text(block->LongText());
    if (text.empty()) break;
    sizes.push_back(text.size());
    ASSERT_EQ(text.back(), '\n');
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      seen.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  // Every row arrives once and in order. With 3 × 195 = 585 lines in the full batches, the last
  // batch holds the remaining 14 lines, which is 294 bytes.
  EXPECT_EQ(seen, rows);
  // 21 bytes a line: 195 whole lines (4,095 bytes) fit the 4,099 a text may hold.
  EXPECT_EQ(sizes, (std::vector<size_t>{4095, 4095, 4095, 21 * (599 - 3 * 195)}));

  // The collector: the same ids from RunQuery and the batches.
  std::vector<KernelId> ids;
  // The collector answers the count and fills ids with RunQuery's first id plus the batch lines.
  EXPECT_EQ(CollectQueryResults(device, "SELECT id FROM audio", ids), 600);
  ASSERT_EQ(ids.size(), 600u);
  // The last id keeps all 64 bits.
  EXPECT_EQ(ids[599].RecordId(), 18446744073709551599ull);

  // A device that only walks (its batches are empty) and one that answers junk.
  struct Walker : MemoryDevice {
    std::string batch;
    int walked = 0;
    // Returns fixed batch text. An empty batch means the device can only be walked one id at a
    // time.
    std::string GetNextQueryResults() override { return batch; }
    int GetNextQueryResult(KernelId& next) override {
      ++walked;
      return MemoryDevice::GetNextQueryResult(next);
    }
  };
  // With the empty batch, 5 comes from RunQuery and 6 and 7 from two single-id steps. Each
  // non-empty batch here is expected to make the collector throw.
  for (const char* batch : {"", "12\nx\n", "12", "\n", "-1\n", "99999999999999999999\n"}) {
    Walker walker;
    walker.batch = batch;
    engine.answer = std::vector<std::string>{"5", "6", "7"};
    std::vector<KernelId> walked;
    if (*batch) {
      EXPECT_THROW(CollectQueryResults(walker, "SELECT id FROM audio", walked), std::runtime_error) << batch;
      continue;
    }
    EXPECT_EQ(CollectQueryResults(walker, "SELECT id FROM audio", walked), 3);
    ASSERT_EQ(walked.size(), 3u);
    EXPECT_EQ(walked[2].RecordId(), 7u);
    EXPECT_EQ(walker.walked, 2);
  }
  engine.answer = std::vector<std::string>{};
  ids.clear();
  // An empty result answers 0 and adds nothing to ids.
  EXPECT_EQ(CollectQueryResults(device, "SELECT id FROM audio WHERE 0", ids), 0);
  EXPECT_TRUE(ids.empty());
  SetQueryEngine(nullptr);
}

// Another thread cannot enter the device while a request is being served.
TEST(KernelDeviceTest, RequestsHoldTheDeviceLock) {
  // IsConnected runs inside the request. It tries the device mutex from another thread and records
  // whether that thread got it.
  struct ProbeDevice : MemoryDevice {
    std::atomic<int> otherThreadGotLock{-1};
    int IsConnected() override {
      std::thread other([&] {
        bool got = Mutex().try_lock();
        if (got) Mutex().unlock();
        otherThreadGotLock = got ? 1 : 0;
      });
      other.join();
      return 1;
    }
  } device;
  auto block = std::make_unique<KdpBlock>();
  block->opcode = kOpcodeIsConnected;
  device.DispatchRequest(*block);
  // 0 means the dispatch held the mutex while the operation ran.
  EXPECT_EQ(device.otherThreadGotLock, 0);
  {
    auto lock = device.Lock();  // recursive: a caller holding it may still dispatch
    device.DispatchRequest(*block);
  }
  EXPECT_EQ(block->result, 1);
}

}  // namespace
}  // namespace hub
