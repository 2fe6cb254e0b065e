// Batches of track records through the request block, and walks that keep a
// place per walker: requests from two clients (caller ids) and in-process
// walkers on one in-memory player never move each other's place.
#include "common/track_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/kdp_block.h"
#include "common/kdp_request_table.h"
#include "testdevice/memory_device.h"

namespace hub {
namespace {

using test::MemoryDevice;

// One client's side of the block: each call is a request served by the
// device's dispatcher with this client's caller id, as the manager serves it.
class Wire : public test::NullDevice {
 public:
  // Holds a reference to the target, so the device must outlive the Wire. Each Wire owns one block
  // that it reuses for every request, and the caller id stamped on each request is what lets the
  // dispatcher tell clients apart.
  Wire(KernelDevice& target, uint32_t caller) : target_(target), caller_(caller), block_(std::make_unique<KdpBlock>()) {}

  // The walk kind goes in n1, the start flag in n2 and the scope in id1. The caller's area is
  // copied into the block and back out after dispatch, so on return `area` holds the records the
  // dispatcher wrote.
  int GetTrackRecords(int walk, int start, const KernelId& scope, KdpRecordArea& area) override {
    KdpBlock& b = Prepare(kOpcodeGetTrackRecords);
    b.n1 = walk;
    b.n2 = start;
    b.id1 = scope;
    b.RecordArea() = area;
    Send();
    area = b.RecordArea();
    return b.result;
  }
  // The id calls send no arguments. The tests read the result of a first call as a count (5 for
  // five tracks) and the result of a next or find-next call as 1 or 0.
  int GetFirstTrack(KernelId& id) override { return IdRequest(6020, id); }
  int GetNextTrack(KernelId& id) override { return IdRequest(6030, id); }
  int FindNextTrack(KernelId& id) override { return IdRequest(4030, id); }
  // The three filter texts travel in s1 to s3. The first match comes back in id1, and the result
  // is the match count; an empty text does not narrow the search, as the later tests show.
  int FindTracks(KernelId& first, std::string_view artist, std::string_view album, std::string_view genre) override {
    KdpBlock& b = Prepare(4020);
    b.s1.Set(artist);
    b.s2.Set(album);
    b.s3.Set(genre);
    Send();
    first = b.id1;
    return b.result;
  }
  // The name comes back in s1. Reading `block_` directly is equivalent to using the reference that
  // Prepare returns.
  int GetNextArtist(KernelTextField& name) override {
    Prepare(4270);
    Send();
    name = block_->s1;
    return block_->result;
  }
  int GetFirstArtist(KernelTextField& name) override {
    Prepare(4260);
    Send();
    name = block_->s1;
    return block_->result;
  }

  // Counts every Send, including ones that throw, so tests can bound how many batches a walk
  // needed.
  int requests = 0;

 private:
  // Init clears the block before every request, so strings, ids or an area left from the previous
  // request never reach the next one. The block is then marked as a request and stamped with this
  // client's caller id.
  KdpBlock& Prepare(uint32_t opcode) {
    KdpBlock& b = *block_;
    b.Init();
    b.selector = kKdpSelectorRequest;
    b.opcode = opcode;
    b.callerThread = caller_;
    return b;
  }
  // Dispatch is synchronous. A nonzero errorCode becomes a runtime_error carrying the device's
  // text, which is how a disconnect shows up to the tests instead of looking like an ended walk.
  void Send() {
    ++requests;
    target_.DispatchRequest(*block_);
    if (block_->errorCode != 0) throw std::runtime_error(block_->errorText.str());
  }
  int IdRequest(uint32_t opcode, KernelId& id) {
    Prepare(opcode);
    Send();
    id = block_->id1;
    return block_->result;
  }

  KernelDevice& target_;
  uint32_t caller_;
  std::unique_ptr<KdpBlock> block_;
};

// Texts near their bound, so few records fill the area: about 700 bytes a
// record, so kMany of them take a dozen batches.
constexpr int kMany = static_cast<int>(kKdpRecordAreaSize / 700 * 12);
// Path, artist and title each carry 200 padding characters, so these texts dominate a record's
// size. The tests expect keys 1 to count in order of addition. Using i % 7 spreads the tracks over
// seven albums; for 140 tracks, "Album 3" holds i = 3, 10, …, 136, which is 20 tracks.
void AddLongTracks(MemoryDevice& device, int count) {
  for (int i = 1; i <= count; ++i) {
    _AUDIODATA r;
    r.path.Set("\\Music\\" + std::string(200, 'p') + std::to_string(i) + ".mp3");
    r.artist.Set("Artist " + std::string(200, 'a'));
    r.album.Set("Album " + std::to_string(i % 7));
    r.title.Set("Title " + std::to_string(i) + " " + std::string(200, 't'));
    r.genre.Set("Genre");
    r.trackNumber = static_cast<uint32_t>(i);
    r.year = 1990;
    r.size = static_cast<uint32_t>(i * 1000);
    device.AddTrack(r);
  }
}

// Tests compare ids by their first key word only.
std::vector<uint32_t> Keys(const std::vector<TrackRecordEntry>& entries) {
  std::vector<uint32_t> keys;
  for (const auto& e : entries) keys.push_back(e.id.key[0]);
  return keys;
}

// Both ends are inclusive, so Range(1, 3) gives 1, 2, 3.
std::vector<uint32_t> Range(uint32_t from, uint32_t to) {
  std::vector<uint32_t> v;
  for (uint32_t k = from; k <= to; ++k) v.push_back(k);
  return v;
}

// Walks records, calling `between` after the first batch's entries.
std::vector<TrackRecordEntry> WalkAll(KernelDevice& wire, TrackRecordWalk walk, const KernelId& scope,
                                      const std::function<void()>& between = {}) {
  std::vector<TrackRecordEntry> seen;
  bool first = true;
  KdpRecordArea area;
  // The first request passes start 1 to begin the walk; every later one passes 0 to continue from
  // the place the device kept.
  for (int start = 1;; start = 0) {
    wire.GetTrackRecords(walk, start, scope, area);
    TrackRecordBatch batch = ReadTrackRecords(area);
    for (auto& e : batch.entries) seen.push_back(e);
    // The break comes before `between`, so a walk that ends in its first batch never calls it. The
    // change test asserts `changes == 1` to prove the change landed mid-walk.
    if (batch.ended) break;
    if (first && between) between();
    first = false;
  }
  return seen;
}

TEST(TrackRecordBatches, AWalkAcrossManyBlocksAnswersEveryWholeRecordOnceInOrder) {
  MemoryDevice device;
  device.logCalls = false;
  AddLongTracks(device, kMany);
  Wire wire(device, 41);
  std::vector<TrackRecordEntry> seen;
  // Returning true from the callback keeps the walk going; the return value is the number of
  // records walked.
  int total = WalkTrackRecords(wire, kTrackRecordsAll, KernelId(), [&](const TrackRecordEntry& e) {
    seen.push_back(e);
    return true;
  });
  EXPECT_EQ(total, kMany);
  ASSERT_EQ(Keys(seen), Range(1, kMany));
  // kMany is sized for about twelve full batches, so the request count must fall between these
  // bounds.
  EXPECT_GT(wire.requests, 10);   // each record takes about 700 bytes of the area
  EXPECT_LT(wire.requests, 20);   // and hundreds travel together
  for (const auto& e : seen) {
    _AUDIODATA expected;
    // Each entry is checked against the record read straight from the device.
    device.GetTrackInfo(e.id, expected);
    ASSERT_TRUE(e.exists);
    EXPECT_EQ(e.record.title.Get(), expected.title.Get());
    EXPECT_EQ(e.record.path.Get(), expected.path.Get());
    EXPECT_EQ(e.record.artist.Get(), expected.artist.Get());
    EXPECT_EQ(e.record.trackNumber, expected.trackNumber);
    EXPECT_EQ(e.record.size, expected.size);
    EXPECT_EQ(e.record.year, 1990u);
  }
}

TEST(TrackRecordBatches, ChangesBetweenTwoBatchesShowInTheNextAndLoseNothing) {
  struct Case {
    const char* what;
    std::function<void(MemoryDevice&)> change;
    std::vector<uint32_t> expected;
    const char* titleLate;  // what record kLate answers
  };
  // Both lie past the first batch.
  constexpr uint32_t kLate = kMany - 50, kGone = kMany - 100;
  // With about kMany / 12 records per batch, both kLate and kGone lie well past the first batch.
  std::vector<uint32_t> withoutGone = Range(1, kMany);
  std::erase(withoutGone, kGone);
  // The added track is expected as key kMany + 1 at the end; the deleted one simply drops out of
  // the keys.
  const std::vector<Case> cases = {
      {"a later record changed", [](MemoryDevice& d) { d.SetTrackTitle(KernelId(kLate), "Changed"); }, Range(1, kMany),
       "Changed"},
      {"a track added", [](MemoryDevice& d) { d.AddTrack("New", "New", "New"); }, Range(1, kMany + 1), nullptr},
      {"a later track deleted", [](MemoryDevice& d) { d.DeleteTrack(KernelId(kGone)); }, withoutGone, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh device, so one case's change cannot carry into the next.
    MemoryDevice device;
    device.logCalls = false;
    AddLongTracks(device, kMany);
    Wire wire(device, 7);
    int changes = 0;
    std::vector<TrackRecordEntry> seen = WalkAll(wire, kTrackRecordsAll, KernelId(), [&] {
      ++changes;
      c.change(device);
    });
    ASSERT_EQ(changes, 1);
    EXPECT_EQ(Keys(seen), c.expected);
    for (const auto& e : seen) {
      // A null titleLate means the case does not check that title.
      if (c.titleLate && e.id.key[0] == kLate) {
        EXPECT_EQ(e.record.title.Get(), c.titleLate);
      }
    }
  }
}

TEST(TrackRecordBatches, TracksDeletedMidWalkAreLeftOutAndTheWalkGoesOn) {
  MemoryDevice device;
  device.logCalls = false;
  AddLongTracks(device, kMany);
  Wire wire(device, 9);
  KdpRecordArea area;
  wire.GetTrackRecords(kTrackRecordsAll, 1, KernelId(), area);
  TrackRecordBatch first = ReadTrackRecords(area);
  ASSERT_FALSE(first.ended);
  // This is the last key answered by the first batch; `last + 1` is the record the device holds
  // for the next batch.
  const uint32_t last = first.entries.back().id.key[0];
  // The last record answered, the one held for the next batch and one further on.
  for (uint32_t key : {last, last + 1, last + 5}) device.DeleteTrack(KernelId(key));
  std::vector<uint32_t> keys = Keys(first.entries);
  // The walk was begun above with start 1, so every request in this loop continues it.
  for (int start = 0;; start = 0) {
    wire.GetTrackRecords(kTrackRecordsAll, start, KernelId(), area);
    TrackRecordBatch batch = ReadTrackRecords(area);
    for (const auto& e : batch.entries) keys.push_back(e.id.key[0]);
    if (batch.ended) break;
  }
  std::vector<uint32_t> expected = Range(1, kMany);
  // A track deleted ahead of the walk must never appear. The already answered `last` stays
  // expected.
  std::erase(expected, last + 5);
  // The held record was taken from the walk before its deletion and answers as gone or not at all.
  std::erase(expected, last + 1);
  // The held record is erased from both lists, so either outcome (answered as gone, or not
  // answered) passes.
  std::erase(keys, last + 1);
  EXPECT_EQ(keys, expected);
}

TEST(TrackRecordBatches, ADisconnectMidWalkFailsTheNextBatchInsteadOfEndingItQuietly) {
  MemoryDevice device;
  device.logCalls = false;
  AddLongTracks(device, kMany);
  Wire wire(device, 12);
  KdpRecordArea area;
  wire.GetTrackRecords(kTrackRecordsAll, 1, KernelId(), area);
  ASSERT_FALSE(ReadTrackRecords(area).ended);
  device.Disconnect();
  // The continuation fails through Send's throw rather than reporting an ended walk.
  EXPECT_THROW(wire.GetTrackRecords(kTrackRecordsAll, 0, KernelId(), area), std::runtime_error);
  // A new walk starts afresh.
  int n = 0;
  // `++n > 0` is always true, so the callback simply counts. The fresh walk with start 1 must
  // still yield all kMany records.
  WalkTrackRecords(wire, kTrackRecordsAll, KernelId(), [&](const TrackRecordEntry&) { return ++n > 0; });
  EXPECT_EQ(n, kMany);
}

TEST(TrackRecordBatches, IdsAnswerTheirRecordsInOrderAndSayWhichAreGone) {
  MemoryDevice device;
  device.logCalls = false;
  AddLongTracks(device, 400);
  device.DeleteTrack(KernelId(17u));
  std::vector<KernelId> ids;
  // The ids are requested in descending order, 400 down to 1, with key 17 deleted beforehand.
  for (uint32_t k = 400; k >= 1; --k) ids.push_back(KernelId(k));
  Wire wire(device, 3);
  std::vector<uint32_t> keys;
  FetchTrackRecords(wire, ids, [&](const TrackRecordEntry& e) {
    keys.push_back(e.id.key[0]);
    EXPECT_EQ(e.exists, e.id.key[0] != 17) << e.id.key[0];
    if (e.exists) {
      // `rfind(prefix, 0) == 0` is a starts-with test. The trailing space stops "Title 1 " from
      // matching "Title 10…".
      EXPECT_EQ(e.record.title.str().rfind("Title " + std::to_string(e.id.key[0]) + " ", 0), 0u);
    }
    return true;
  });
  std::vector<uint32_t> expected = Range(1, 400);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
  // 400 ids at most 128 per request need at least ceil(400 / 128) = 4 requests.
  EXPECT_GE(wire.requests, 4);  // 128 ids at most a request
}

TEST(TrackRecordBatches, FoundTracksAndPlaylistEntriesComeAsRecords) {
  MemoryDevice device;
  device.logCalls = false;
  AddLongTracks(device, 140);
  std::vector<KernelId> items;
  // The loop adds keys 140, 137, …, 2, which is 47 items. They are expected back in this same
  // descending order.
  for (int k = 140; k >= 1; k -= 3) items.push_back(KernelId(static_cast<uint32_t>(k)));
  KernelId playlist = device.AddPlaylist("P", items);
  Wire wire(device, 5);
  KernelId first;
  ASSERT_EQ(wire.FindTracks(first, "", "Album 3", ""), 20);
  std::vector<uint32_t> found;
  // kTrackRecordsFound walks this caller's result from the FindTracks call just above, so that
  // search must come first.
  WalkTrackRecords(wire, kTrackRecordsFound, KernelId(), [&](const TrackRecordEntry& e) {
    EXPECT_EQ(e.record.album.Get(), "Album 3");
    found.push_back(e.id.key[0]);
    return true;
  });
  EXPECT_EQ(found.size(), 20u);
  std::vector<uint32_t> entries;
  WalkTrackRecords(wire, kTrackRecordsPlaylist, playlist, [&](const TrackRecordEntry& e) {
    entries.push_back(e.id.key[0]);
    return true;
  });
  std::vector<uint32_t> expected;
  for (const KernelId& id : items) expected.push_back(id.key[0]);
  EXPECT_EQ(entries, expected);
}

TEST(TrackRecordBatches, AnAreaThatCannotBeReadIsRefused) {
  KdpRecordArea area{};
  TrackRecordWriter writer(area);
  _AUDIODATA r;
  r.title.Set("x");
  ASSERT_TRUE(writer.Add(KernelId(1u), &r));
  writer.Finish(true, 1);
  ASSERT_EQ(ReadTrackRecords(area).entries.size(), 1u);
  // Each corruption starts from a fresh copy of the good area, so only one field is wrong at a
  // time.
  KdpRecordArea broken = area;
  broken.bytes[16] = 0xFF;  // the entry claims more bytes than it holds
  broken.bytes[17] = 0x7F;
  EXPECT_THROW(ReadTrackRecords(broken), std::runtime_error);
  broken = area;
  broken.bytes[0] = 200;  // more entries than were written
  EXPECT_THROW(ReadTrackRecords(broken), std::runtime_error);
}

// --- Walk places ---

TEST(WalkPlaces, EveryWalkerKeepsItsOwnPlace) {
  MemoryDevice device;
  device.logCalls = false;
  for (int i = 1; i <= 5; ++i) device.AddTrack("Artist " + std::to_string(i), "Album", "T", i);
  Wire one(device, 100), two(device, 200);
  KernelId id;
  // The first track call returns the count and sets one's place at key 1; the next call moves that
  // place to key 2.
  ASSERT_EQ(one.GetFirstTrack(id), 5);
  ASSERT_EQ(one.GetNextTrack(id), 1);
  EXPECT_EQ(id.key[0], 2u);
  // Another client's whole walk, a page render's (its own walk on this
  // thread) and the thread's plain walk, all meanwhile.
  for (int more = two.GetFirstTrack(id); more; more = two.GetNextTrack(id)) {
  }
  {
    // While `render` lives, in-process calls on this thread use their own place. After it ends,
    // `device.GetFirstTrack` moves the thread's plain walk, and none of these moves one's place.
    KernelDevice::OwnWalk render(device);
    for (int more = device.GetFirstTrack(id); more; more = device.GetNextTrack(id)) {
    }
  }
  device.GetFirstTrack(id);
  ASSERT_EQ(one.GetNextTrack(id), 1);
  EXPECT_EQ(id.key[0], 3u);
  // A walker that never started answers nothing, instead of someone else's next.
  Wire three(device, 300);
  EXPECT_EQ(three.GetNextTrack(id), 0);

  // Searches and name walks likewise.
  KernelTextField name;
  ASSERT_EQ(one.GetFirstArtist(name), 5);
  // one's search for "Artist 4" has a single match, while two's search for "Album" matches all
  // five tracks.
  ASSERT_EQ(one.FindTracks(id, "Artist 4", "", ""), 1);
  ASSERT_EQ(two.FindTracks(id, "", "Album", ""), 5);
  ASSERT_EQ(two.FindNextTrack(id), 1);
  EXPECT_EQ(one.FindNextTrack(id), 0);  // its own search had one result
  // two advances its own artist walk three times. one's walk still stands at "Artist 1", so its
  // next name is "Artist 2".
  two.GetFirstArtist(name);
  two.GetNextArtist(name);
  two.GetNextArtist(name);
  ASSERT_EQ(one.GetNextArtist(name), 1);
  EXPECT_EQ(name.Get(), "Artist 2");
}

TEST(WalkPlaces, WalkersBeyondTheBoundLoseTheOldestPlaceOnly) {
  MemoryDevice device;
  device.logCalls = false;
  for (int i = 1; i <= 3; ++i) device.AddTrack("A", "B", "T", i);
  std::vector<std::unique_ptr<Wire>> wires;
  KernelId id;
  // kMaxWalkPlaces + 5 clients each start a walk, which exceeds the bound on kept places.
  for (uint32_t c = 1; c <= kMaxWalkPlaces + 5; ++c) {
    wires.push_back(std::make_unique<Wire>(device, 1000 + c));
    wires.back()->GetFirstTrack(id);
  }
  // The first and oldest walker's place was dropped, so it gets 0 rather than another walker's
  // next track.
  EXPECT_EQ(wires.front()->GetNextTrack(id), 0);  // dropped: the walk is gone, not someone else's
  // The newest walker kept its place and moves from key 1 to key 2.
  ASSERT_EQ(wires.back()->GetNextTrack(id), 1);
  EXPECT_EQ(id.key[0], 2u);
}

}  // namespace
}  // namespace hub
