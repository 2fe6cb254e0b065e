/*
 * Tests item records and item lists: BuildPidl lays a record out as a fixed-size block at fixed
 * offsets, and list helpers size, copy, join and find the last item of lists in shell-allocated
 * memory. CPidlLast and the list walk throw CPidlException on malformed input, a track row packed
 * from its record matches BuildPidl byte for byte, and track names follow the
 * JB_TrackDisplayFormat setting. The fixture binds a SegmentDevice with fixed segment figures,
 * clears the format setting, and checks in TearDown that no shell block leaked; records_ owns the
 * records built here and is reset first. MakeList builds raw lists in allocator memory, since the
 * walk refuses any other memory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/registry/registry.h"
#include "shell/client/kernel_device_client_exception.h"
#include "shell/namespace/packed_items.h"
#include "shell/namespace/pidl_builder.h"
#include "shell/namespace/the_client.h"
#include "support/hermetic_env.h"
#include "testdevice/memory_device.h"

namespace hub {
namespace {

using platform::AsIdList;
using platform::ShellAllocator;
using platform::ShellBlocksOutstanding;

// A device whose segment operations answer fixed figures.
class SegmentDevice : public test::MemoryDevice {
 public:
  // The figures a segment record carries: the golden bytes hold used, free, total and count as
  // 600, 400, 1000 and 7, little-endian (0x258, 0x190, 0x3E8, 7).
  int GetSegmentTotalKB(const KernelId&) override { return 1000; }
  int GetSegmentFreeKB(const KernelId&) override { return 400; }
  int GetSegmentUsedKB(const KernelId&) override { return 600; }
  int GetSegmentItemCount(const KernelId&) override { return 7; }
};

class PidlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectProduct("irivmgr", TheProductProfile());
    test::InstallProductKey(TheProductProfile().productRegistryKey);
    // Every test starts from the default display format, whatever ran before.
    (void)platform::Registry::Instance().DeleteValue(platform::Hive::CurrentUser, TheProductProfile().productRegistryKey,
                                                     "JB_TrackDisplayFormat");  // absent unless a test set it
    BindClient(&device_);
    blocksBefore_ = ShellBlocksOutstanding();
  }
  void TearDown() override {
    records_.reset();
    BindClient(nullptr);
    platform::SetShellAllocFailureHook({});
    EXPECT_EQ(ShellBlocksOutstanding(), blocksBefore_) << "a shell block leaked";
  }

  // A list from the shell allocator holding `items` (raw item bytes, counts included).
  static OwnedIdList MakeList(const std::vector<std::vector<uint8_t>>& items) {
    // Items are laid end to end and closed by a two-byte zero, the list terminator; with no items
    // the list is that terminator alone, size 2.
    std::vector<uint8_t> bytes;
    for (const auto& i : items) bytes.insert(bytes.end(), i.begin(), i.end());
    bytes.push_back(0);
    bytes.push_back(0);
    // Copied into a shell allocator block, so the walk accepts it and OwnedIdList frees it.
    void* block = ShellAllocator().Alloc(bytes.size());
    std::memcpy(block, bytes.data(), bytes.size());
    return OwnedIdList(AsIdList(block));
  }
  // The host's own first item: 22 bytes of something else.
  static std::vector<uint8_t> ForeignItem() {
    // Its first two bytes give its size, 22, little-endian; the 0x5A filler keeps it from reading
    // as one of the program's records.
    std::vector<uint8_t> item(22, 0x5A);
    item[0] = 22;
    item[1] = 0;
    return item;
  }
  static std::vector<uint8_t> ItemBytes(LPCITEMIDLIST record) {
    auto* p = platform::IdListBytes(record);
    // One record without the list terminator.
    return {p, p + kPidlRecordSize};
  }
  LPCITEMIDLIST Record(uint32_t kind, uint32_t key, uint32_t position = 0, std::string_view name = "x") {
    KernelId id(key);
    // Count 0, no track record and empty text; the record belongs to records_.
    return records_->BuildPidl(kind, id, position, name, 0, nullptr, "");
  }

  SegmentDevice device_;
  size_t blocksBefore_ = 0;
  std::optional<PidlRecordList> records_{std::in_place};
};

void Put(std::vector<uint8_t>& b, size_t at, std::initializer_list<uint8_t> bytes) {
  for (uint8_t v : bytes) b[at++] = v;
}
void PutText(std::vector<uint8_t>& b, size_t at, std::string_view text) {
  // Copies no terminator, relying on the zero-filled buffer for one.
  std::memcpy(b.data() + at, text.data(), text.size());
}

TEST_F(PidlTest, FolderSegmentRecordHasItsGoldenBytes) {
  KernelId segment(1);
  LPCITEMIDLIST r = records_->BuildPidl(FolderSegment, segment, 3, "Internal Memory", 0, nullptr, "");
  ASSERT_TRUE(r);
  std::vector<uint8_t> expected(kPidlBlockSize, 0);
  // Header: the record's size 0x0CF0 (3312) as a little-endian count, the magic with its NUL, then
  // the kind at offset 8, here 0x1002 little-endian.
  Put(expected, 0, {0xF0, 0x0C, 'K', 'S', 'X', 'P', 0x00, 0x00, 0x02, 0x10, 0x00, 0x00});
  Put(expected, 12, {0x01, 0x00, 0x00, 0x00});
  // Position 3 at offset 288 and the name from 296; the segment figures sit at 3296.
  Put(expected, 288, {0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
  PutText(expected, 296, "Internal Memory");
  Put(expected, 3296, {0x58, 0x02, 0x00, 0x00, 0x90, 0x01, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00});
  const uint8_t* got = platform::IdListBytes(r);
  EXPECT_EQ(std::vector<uint8_t>(got, got + kPidlBlockSize), expected);
  // A one-record list measures kPidlBlockSize: the record plus the two-byte terminator, as the
  // joined sizes in the next test confirm.
  EXPECT_EQ(GetIdListSize(r), kPidlBlockSize);
}

// A listing's track row packed straight from the record a batch gave is,
// unpacked, the item BuildPidl makes of it, byte for byte.
TEST_F(PidlTest, ATrackRowPackedFromItsRecordIsTheItemBuildPidlMakes) {
  // Builds a full track record and lets each case change it before use.
  auto record = [](auto&& change) {
    _AUDIODATA r;
    r.path.Set("E:\\Rock\\Artist\\01 Title.mp3");
    r.artist.Set("Artist");
    r.album.Set("Album");
    r.title.Set("Title");
    r.genre.Set("Rock");
    r.trackNumber = 7;
    r.size = 4242;
    r.length = 181;
    r.added = 1700000000;
    r.fileType = kFileTypeMp3;
    change(r);
    return r;
  };
  const std::string longText(300, 'x');
  // Each case stresses one part of the copy: texts at their limits, a name cut inside a three-byte
  // UTF-8 character, bytes after a text's terminator, an id name with bytes past its end, and a
  // field whose capacity is below its text.
  struct Case {
    const char* what;
    uint32_t kind;
    KernelId id;
    _AUDIODATA track;
    const char* format;
  } cases[] = {
      {"a plain track", ItemTrack, KernelId(12), record([](_AUDIODATA&) {}), ""},
      {"a playlist entry", ItemPlaylistEntry, KernelId::FromRecordId(0x500000009ull), record([](_AUDIODATA&) {}), ""},
      {"texts at their bounds", ItemTrack, KernelId(3),
       record([&](_AUDIODATA& r) {
         r.title.Set(longText);
         r.comment.Set(longText);
         r.text8.Set("eight");
         r.path.Set(longText);
       }),
       "%T%T"},
      {"a name cut inside a character", ItemTrack, KernelId(4),
       record([&](_AUDIODATA& r) { r.title.Set(std::string(250, 'y') + "\xE2\x82\xAC\xE2\x82\xAC"); }), "%T"},
      {"bytes after a text's end", ItemTrack, KernelId(5),
       record([](_AUDIODATA& r) {
         r.album.text[10] = 'z';
         r.genre.Set("");
       }),
       "%L|%G|%Y|%C"},
      {"an id with a name", ItemTrack,
       [] {
         KernelId id(6);
         id.SetName("E:\\file.mp3");
         id.name[200] = 'q';  // past its end
         return id;
       }(),
       record([](_AUDIODATA&) {}), ""},
      {"a record not cut at its bounds", ItemTrack, KernelId(8), record([](_AUDIODATA& r) { r.artist.capacity = 7; }), ""},
  };
  for (const Case& c : cases) {
    // The name depends on the format, so each case writes its own before building.
    ASSERT_TRUE(WriteSettingString("JB_TrackDisplayFormat", c.format).ok());
    PidlRecordList whole;
    // The reference item, built with position 77 and count 0 from the case's record.
    LPCITEMIDLIST built = whole.BuildPidl(c.kind, c.id, 77, "", 0, &c.track, "");
    ASSERT_TRUE(built) << c.what;
    PackedItems packed;
    PidlRecordList rows;
    // rows is pointed at packed, so AddTrackRow's row lands there and comes back through Unpack.
    rows.PackInto(&packed);
    ASSERT_TRUE(rows.AddTrackRow(c.kind, c.id, 77, &c.track)) << c.what;
    ASSERT_EQ(packed.size(), 1u) << c.what;
    OwnedIdList back = packed.Unpack(0);
    ASSERT_TRUE(back) << c.what;
    // Compared over the whole block, so a stray byte anywhere, such as after a terminator, would
    // show.
    EXPECT_EQ(std::memcmp(platform::IdListBytes(back.get()), platform::IdListBytes(built), kPidlBlockSize), 0) << c.what;
  }
}

TEST_F(PidlTest, TrackRecordHasItsGoldenBytes) {
  _AUDIODATA track;
  track.artist.Set("Artist");
  track.album.Set("Album");
  track.title.Set("Title");
  track.trackNumber = 5;
  track.size = 123456;
  track.fileType = kFileTypeMp3;
  KernelId id = KernelId::FromRecordId(0x0000000200000009ull);
  // Neither "ignored" nor "ignored too" appears in the bytes: a track takes its name from its
  // record through the default format.
  LPCITEMIDLIST r = records_->BuildPidl(ItemTrack, id, 0x10, "ignored", 1, &track, "ignored too");
  ASSERT_TRUE(r);
  std::vector<uint8_t> expected(kPidlBlockSize, 0);
  Put(expected, 0, {0xF0, 0x0C, 'K', 'S', 'X', 'P', 0x00, 0x00, 0x02, 0x20, 0x00, 0x00});
  Put(expected, 12, {0x09, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00});
  Put(expected, 288, {0x10, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00});
  // The default format: artist, album, two-digit track number and title joined by " - ".
  PutText(expected, 296, "Artist - Album - 05 - Title");
  // The caller's record is copied whole from offset 824.
  std::memcpy(expected.data() + 824, static_cast<const void*>(&track), sizeof track);
  // Size 123456 is 0x1E240, stored little-endian at 3304.
  Put(expected, 3304, {0x40, 0xE2, 0x01, 0x00});
  const uint8_t* got = platform::IdListBytes(r);
  EXPECT_EQ(std::vector<uint8_t>(got, got + kPidlBlockSize), expected);
  // The track record's own fields at their offsets inside the item.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got + 824 + 272)), "Artist");
  EXPECT_EQ(got[824 + 269], kFileTypeMp3);
  EXPECT_TRUE(device_.calls.empty()) << "a caller's record needs no request";
}

TEST_F(PidlTest, SizeLastCopyAndJoin) {
  // A null list has size 0 and no last item; an empty list is its terminator, size 2, with no last
  // item either.
  EXPECT_EQ(GetIdListSize(nullptr), 0u);
  EXPECT_EQ(GetLastItem(nullptr), nullptr);
  OwnedIdList empty = MakeList({});
  EXPECT_EQ(GetIdListSize(empty.get()), 2u);
  EXPECT_EQ(GetLastItem(empty.get()), nullptr);

  LPCITEMIDLIST a = Record(FolderCategory, 1, 0, "Playlists");
  LPCITEMIDLIST b = Record(FolderPlaylist, 77, 0, "Road trip");
  // A foreign item ahead of a record, as under a host's own first item; the name comes from the
  // last item alone.
  OwnedIdList parent = MakeList({ForeignItem(), ItemBytes(a)});
  OwnedIdList child = MakeList({ItemBytes(b)});
  EXPECT_EQ(GetIdListSize(parent.get()), 22u + kPidlRecordSize + 2);
  EXPECT_EQ(CPidlLast::FromList(parent.get()).GetName(), "Playlists");

  ShellMalloc holder;
  OwnedIdList copy(CopyIdList(holder, parent.get()));
  ASSERT_TRUE(copy);
  EXPECT_EQ(std::memcmp(copy.get(), parent.get(), GetIdListSize(parent.get())), 0);

  // The join keeps a single terminator: 22 + 2 × record size + 2, the foreign item first and both
  // records after it.
  OwnedIdList joined(ConcatIdLists(holder, parent.get(), child.get()));
  ASSERT_TRUE(joined);
  EXPECT_EQ(GetIdListSize(joined.get()), 22u + 2 * kPidlRecordSize + 2);
  const uint8_t* j = platform::IdListBytes(joined.get());
  EXPECT_EQ(j[0], 22);
  EXPECT_EQ(std::memcmp(j + 22, a, kPidlRecordSize), 0);
  EXPECT_EQ(std::memcmp(j + 22 + kPidlRecordSize, b, kPidlRecordSize), 0);
  CPidlLast last = CPidlLast::FromList(joined.get());
  EXPECT_EQ(last.GetName(), "Road trip");
  // The playlist's key 77 shows as its sub-kind.
  EXPECT_EQ(last.Item().SubKind(), 77u);
  EXPECT_EQ(GetLastItem(joined.get()), AsIdList(j + 22 + kPidlRecordSize));

  // One side missing: a copy of the other; both missing: nothing.
  OwnedIdList onlySecond(ConcatIdLists(holder, nullptr, child.get()));
  ASSERT_TRUE(onlySecond);
  EXPECT_EQ(GetIdListSize(onlySecond.get()), GetIdListSize(child.get()));
  EXPECT_EQ(ConcatIdLists(holder, nullptr, nullptr), nullptr);
  EXPECT_EQ(CopyIdList(holder, nullptr), nullptr);

  // No memory: nothing, and nothing left behind.
  platform::SetShellAllocFailureHook([](size_t) { return true; });
  EXPECT_EQ(CopyIdList(holder, parent.get()), nullptr);
  EXPECT_EQ(ConcatIdLists(holder, parent.get(), child.get()), nullptr);
  EXPECT_EQ(records_->BuildPidl(FolderCategory, KernelId(2), 0, "Artists", 0, nullptr, ""), nullptr);
  EXPECT_EQ(records_->size(), 2u);
}

TEST_F(PidlTest, MalformedListsThrow) {
  std::vector<uint8_t> good = ItemBytes(Record(FolderCategory, 1, 0, "Playlists"));
  auto with = [&](auto change) {
    std::vector<uint8_t> item = good;
    change(item);
    return item;
  };
  struct Case {
    const char* what;
    OwnedIdList list;
  };
  std::vector<uint8_t> cut(good.begin(), good.begin() + 100);  // claims 3312 bytes, holds 100
  // Each case breaks one rule a record must keep: its exact size, the magic, a known kind, a
  // terminator inside the name or text field, or a size within the list's block.
  Case cases[] = {
      {"count 0 (an empty list)", MakeList({})},
      {"count 1", MakeList({{1, 0, 0}})},
      {"count 3311", MakeList({with([](auto& i) { i[0] = 0xEF; i.pop_back(); })})},
      {"wrong magic", MakeList({with([](auto& i) { i[2] = 'k'; })})},
      {"magic without its NUL", MakeList({with([](auto& i) { i[6] = '!'; })})},
      {"kind 0x1013", MakeList({with([](auto& i) { i[8] = 0x13; })})},
      {"kind 0x2000", MakeList({with([](auto& i) { i[8] = 0x00; i[9] = 0x20; })})},
      {"kind 0x2017", MakeList({with([](auto& i) { i[8] = 0x17; i[9] = 0x20; })})},
      {"unterminated name", MakeList({with([](auto& i) { std::memset(&i[296], 'n', 258); })})},
      {"unterminated text", MakeList({with([](auto& i) { std::memset(&i[560], 't', 258); })})},
      {"count past the block", MakeList({ForeignItem(), cut})},
  };
  for (auto& c : cases) {
    EXPECT_THROW(CPidlLast::FromList(c.list.get()), CPidlException) << c.what;
  }
  // The walk itself refuses what it cannot step over.
  EXPECT_THROW(GetIdListSize(cases[1].list.get()), CPidlException);
  EXPECT_THROW(GetIdListSize(cases[10].list.get()), CPidlException);
  // A list that no allocator block holds is not walked at all.
  std::vector<uint8_t> stack = good;
  stack.push_back(0);
  stack.push_back(0);
  // Stack memory is no allocator block, so even a well-formed list there throws.
  EXPECT_THROW(GetIdListSize(AsIdList(stack.data())), CPidlException);
  EXPECT_THROW(CPidlLast::FromItem(nullptr), CPidlException);
  EXPECT_THROW(CPidlLast::FromList(nullptr), CPidlException);
  // A full 256-byte name ends at the field's terminator and is read whole.
  OwnedIdList full = MakeList({with([](auto& i) { std::memset(&i[296], 'n', 256); })});
  // Exactly 256 characters fit, ending at the field's own terminator.
  EXPECT_EQ(CPidlLast::FromList(full.get()).GetName(), std::string(256, 'n'));
}

TEST_F(PidlTest, SortByKeyFollowsTheDirection) {
  // Record passes the key as sub-kind, which SortByKey orders by: -1 gives descending, +1
  // ascending.
  std::vector<LPCITEMIDLIST> items = {Record(ItemNotice, 5), Record(ItemNotice, 9), Record(ItemNotice, 7)};
  auto keys = [](const CPidlList& l) {
    std::vector<uint32_t> k;
    for (const auto& i : l) k.push_back(i.Item().SubKind());
    return k;
  };
  CPidlList list;
  for (auto i : items) list.Add(CPidlLast::FromItem(i));
  list.SortByKey(-1);
  EXPECT_EQ(keys(list), (std::vector<uint32_t>{9, 7, 5}));
  list.SortByKey(+1);
  EXPECT_EQ(keys(list), (std::vector<uint32_t>{5, 7, 9}));
}

TEST(TrackDisplayNameTest, FillsEachCodeInOnePass) {
  _AUDIODATA t;
  t.artist.Set("Band");
  t.album.Set("Disc");
  t.title.Set("Song");
  t.genre.Set("Rock");
  t.trackNumber = 7;
  t.year = 1999;
  t.fileType = kFileTypeOgg;
  _AUDIODATA zero = t;
  zero.trackNumber = 0;
  zero.year = 0;
  _AUDIODATA live = t;
  live.artist.Set("50%Live");
  _AUDIODATA wide = t;
  wide.trackNumber = 4294967295u;
  wide.year = 12345;
  // An empty format gives the default; %N is the track number in at least two digits, %Y the year
  // in at least four, %C the file type's extension. Unknown codes and a lone % stay as written,
  // and a % inside substituted text is not expanded again.
  struct Case {
    const _AUDIODATA* track;
    const char* format;
    const char* name;
  } cases[] = {
      {&t, "", "Band - Disc - 07 - Song"},
      {&t, "%N. %T (%N)", "07. Song (07)"},
      {&t, "[%G] %Y %A.%C", "[Rock] 1999 Band.ogg"},
      {&t, "100% plain %Q text %", "100% plain %Q text %"},
      {&live, "%A - %L", "50%Live - Disc"},
      {&zero, "%N/%Y", "00/0000"},
      {&wide, "%N/%Y", "4294967295/12345"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrackDisplayName(c.format, *c.track), c.name) << c.format;
}

TEST_F(PidlTest, TrackNamesFollowTheSettingOrTheDevice) {
  _AUDIODATA record;
  record.path.Set("E:\\Music\\song.mp3");
  record.artist.Set("Band");
  record.title.Set("Song");
  KernelId id = device_.AddTrack(record);
  // The setting names playlist entries too; with no record passed, the track is fetched from the
  // device.
  ASSERT_TRUE(WriteSettingString("JB_TrackDisplayFormat", "%T by %A").ok());
  EXPECT_EQ(CPidlLast::FromItem(records_->BuildPidl(ItemPlaylistEntry, id, 0, "", 0, nullptr, "")).GetName(),
            "Song by Band");

  device_.tagSearch = 0;  // no tags: the device's item name, and no setting is read
  LPCITEMIDLIST r = records_->BuildPidl(ItemTrack, id, 0, "", 0, nullptr, "");
  // The device's item name here is the record's path.
  EXPECT_EQ(CPidlLast::FromItem(r).GetName(), "E:\\Music\\song.mp3");
}

TEST_F(PidlTest, FailedBuildLeavesNoBlock) {
  KernelId id = device_.AddTrack("Band", "Disc", "Song", 3);
  // Fetching this record now fails, so BuildPidl throws, and it must free its block and add
  // nothing to records_.
  device_.failingTracks.push_back(id.RecordId());
  size_t before = ShellBlocksOutstanding();
  EXPECT_ANY_THROW(records_->BuildPidl(ItemQueueEntry, id, 0, "", 1, nullptr, ""));
  EXPECT_EQ(ShellBlocksOutstanding(), before);
  EXPECT_EQ(records_->size(), 0u);
}

TEST_F(PidlTest, KindsSetTheirOwnFields) {
  KernelId id = device_.AddTrack("Band", "Disc", "Song", 3);
  // With no record passed the track comes from the device; a count of -1 is stored as 0xFFFFFFFF.
  PidlItem queue = CPidlLast::FromItem(records_->BuildPidl(ItemQueueEntry, id, 2, "", static_cast<uint32_t>(-1),
                                                          nullptr, "")).Item();
  EXPECT_EQ(queue.Class(), kPidlClassTrack);
  EXPECT_EQ(queue.Count(), 0xFFFFFFFFu);
  EXPECT_EQ(queue.Position(), 2u);
  EXPECT_EQ(queue.Track().title.Get(), "Song");

  // A track-list folder keeps its count and text and takes the folder class.
  PidlItem artist = CPidlLast::FromItem(records_->BuildPidl(FolderTrackList, KernelId(kTrackListArtist), 0, "Band",
                                                           12, nullptr, "Band")).Item();
  EXPECT_EQ(artist.Count(), 12u);
  EXPECT_EQ(artist.Text(), "Band");
  EXPECT_EQ(artist.Class(), kPidlClassFolder);

  PidlItem info = CPidlLast::FromItem(records_->BuildPidl(ItemInfoLine, KernelId(0), 0, "Model", 0, nullptr, "H300"))
                      .Item();
  EXPECT_EQ(info.Class(), kPidlClassOther);
  EXPECT_EQ(info.Text(), "H300");
  // An FM preset also takes the folder class.
  PidlItem preset = CPidlLast::FromItem(Record(ItemFmPreset, 1)).Item();
  EXPECT_EQ(preset.Class(), kPidlClassFolder);
}

}  // namespace
}  // namespace hub
