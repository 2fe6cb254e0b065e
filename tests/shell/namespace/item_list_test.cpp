/*
 * Covers the item list's helpers: the text each cell shows by row kind and column, packed row
 * storage that must read exactly like the full records, cutting texts to a list buffer, the sort
 * comparisons and their merge order, status-line texts, and the list view's sort under arbitrary
 * comparisons. The fixture binds a device that reports 3 playlists for every track and sets a
 * locale that groups digits in threes with commas. Rows are built through one PidlRecordList,
 * which TearDown destroys before unbinding the client.
 */
#include "shell/namespace/item_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/product_profile.h"
#include "platform/ui/ui_window.h"
#include "shell/namespace/pidl_builder.h"
#include "shell/namespace/the_client.h"
#include "support/hermetic_env.h"
#include "testdevice/memory_device.h"

namespace hub {
namespace {

namespace ui = platform::ui;

// Every track reports 3 playlists, which is the "3" expected in column 20 and in the queue's
// column 1.
class PlaylistCountDevice : public test::MemoryDevice {
 public:
  int GetTrackPlaylistCount(const KernelId&) override { return 3; }
};

class ItemListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectProduct("irivmgr", TheProductProfile());
    test::InstallProductKey(TheProductProfile().productRegistryKey);
    BindClient(&device_);
    // Grouping "\3" means groups of three digits, so 5120 KB prints as "5,120 KB" and 2000 MB as
    // "2,000 MB".
    locale_.thousandsSeparator = ",";
    locale_.grouping = "\3";
  }
  // The record list is released while the device is still bound, then the client is unbound.
  void TearDown() override {
    records_.reset();
    BindClient(nullptr);
  }
  // Every track row has key 7, position 2 and name "Song"; extra carries the queue entry's place
  // or the playlist entry's value.
  PidlItem Track(const _AUDIODATA& r, uint32_t kind = ItemTrack, uint32_t extra = 0) {
    return PidlItem(records_->BuildPidl(kind, KernelId(7u), 2, "Song", extra, &r, ""));
  }
  PidlItem Row(uint32_t kind, uint32_t key, std::string_view name, uint32_t extra = 0, std::string_view text = "") {
    return PidlItem(records_->BuildPidl(kind, KernelId(key), 1, name, extra, nullptr, text));
  }

  PlaylistCountDevice device_;
  UserLocale locale_;
  // Held in an optional, built in place, so TearDown can destroy it at a chosen moment.
  std::optional<PidlRecordList> records_{std::in_place};
};

// Worked values: 5 * 1024 * 1024 bytes is 5120 KB, shown "5,120 KB"; 200 seconds show "3:20"; a
// bitrate of 1 shows "VBR" while 192 shows "192 Kbps"; sample rate 44 shows "44 kHz"; column 30 is
// outside the table and shows "".
TEST_F(ItemListTest, CellTextsByKindAndColumn) {
  _AUDIODATA r;
  r.artist.Set("Aurora");
  r.fileType = kFileTypeMp3;
  r.size = 5 * 1024 * 1024;
  r.length = 200;
  r.bitrate = 1;
  r.rating = 80;
  r.sampleRate = 44;
  r.trackNumber = 4;
  PidlItem t = Track(r);
  RowFolder all{FolderTrackList, kTrackListAll};
  struct Case {
    int column;
    std::string text;
  };
  const Case cases[] = {{0, std::string(t.Name())},   {1, "Aurora"},   {3, "4"},       {5, "mp3"},  {6, "5,120 KB"},
                        {7, "3:20"},   {8, "VBR"},      {9, "44 kHz"},  {14, "4"},  {20, "3"},
                        {21, "7"},     {30, ""}};
  for (const Case& c : cases) EXPECT_EQ(CellText(t, c.column, all, locale_), c.text) << "column " << c.column;
  r.bitrate = 192;
  EXPECT_EQ(CellText(Track(r), 8, all, locale_), "192 Kbps");

  // The queue's status words by the entry's place.
  RowFolder queue{FolderTrackList, kTrackListQueue};
  // The place is cast from -1 to 0xFFFFFFFF, which reads as already played; 0 is the current track
  // and 1 is still to come.
  EXPECT_EQ(CellText(Track(r, ItemQueueEntry, static_cast<uint32_t>(-1)), 2, queue, locale_), "Already played.");
  EXPECT_EQ(CellText(Track(r, ItemQueueEntry, 0), 2, queue, locale_), "Current track.");
  EXPECT_EQ(CellText(Track(r, ItemQueueEntry, 1), 2, queue, locale_), "Not yet played.");
  EXPECT_EQ(CellText(Track(r, ItemQueueEntry, 1), 1, queue, locale_), "3");

  // A data file is at least 1 KB; folder rows count their items.
  KernelId file = device_.AddDataFileItem(device_.DataRoot(), "notes.txt", 0);
  PidlItem data(records_->BuildPidl(ItemDataFile, file, 1, "notes.txt", 0, nullptr, ""));
  EXPECT_EQ(CellText(data, 1, RowFolder{FolderData, 1}, locale_), "1 KB");
  // A category row's extra value, 12 here, is the item count its size column shows.
  EXPECT_EQ(CellText(Row(FolderCategory, 2, "Artists", 12), 1, RowFolder{}, locale_), "12");
  // A utility row shows the text it was built with in column 1.
  EXPECT_EQ(CellText(Row(ItemUtility, 5050, "Remove Empty Playlists", 0, "Removes playlists"), 1, RowFolder{}, locale_),
            "Removes playlists");
}

// A view's rows are packed records: unpacked they are the record byte for
// byte, and every reader and cell answers as the whole record's does, for
// texts full to their bound, texts with bytes after their end, ids with
// names, and every kind of row.
TEST_F(ItemListTest, PackedRowsComeBackByteForByteAndReadAsTheWholeRecord) {
  // Fills every text field to 256 bytes and the path to 260, so nothing past a text's end is left
  // unused, and sets every number field to a value that is not zero.
  _AUDIODATA full;
  for (KernelTextField* f : {&full.artist, &full.album, &full.title, &full.genre, &full.comment, &full.composer,
                             &full.text7, &full.text8})
    f->Set(std::string(256, 'x'));
  full.path.Set(std::string(260, 'p'));
  full.fileType = kFileTypeMp3;
  full.size = 7 * 1024 * 1024;
  full.length = 3599;
  full.bitrate = 320;
  full.sampleRate = 48;
  full.year = 1999;
  full.bpm = 0xBEEF;
  full.rating = 100;
  full.playCount = 12;
  full.added = 1700000000;
  full.modified = 1700000100;
  full.lastPlayed = 1700000200;
  _AUDIODATA plain;
  plain.artist.Set("Ärtist");
  plain.title.Set("Title");
  plain.fileType = kFileTypeWav;
  KernelId file = device_.AddDataFileItem(device_.DataRoot(), "notes.txt", 0);
  std::vector<PidlItem> rows = {
      Track(full),
      Track(plain),
      Track(_AUDIODATA()),
      Track(plain, ItemQueueEntry, 0),
      Track(plain, ItemPlaylistEntry, 3),
      PidlItem(records_->BuildPidl(ItemDataFile, file, 1, "notes.txt", 0, nullptr, "")),
      Row(FolderCategory, 2, "Artists", 12),
      Row(FolderTrackList, kTrackListAll, "Audio Tracks", 40),
      Row(ItemUtility, 5050, "Remove Empty Playlists", 0, "Removes playlists"),
      Row(ItemMessageLine, 0, std::string(300, 'm')),
  };
  // A title with bytes after its end, as a host may hand a record back.
  OwnedIdList odd(static_cast<platform::ITEMIDLIST*>(platform::ShellAllocator().Alloc(kPidlBlockSize)));
  // Copies the "Title" row and writes "left" 10 bytes into the title, past its terminator at byte
  // 5, so the packed row must keep those hidden bytes too.
  std::memcpy(odd.get(), rows[1].bytes(), kPidlBlockSize);
  std::memcpy(reinterpret_cast<uint8_t*>(odd.get()) + pidl_offset::kTrack + offsetof(_AUDIODATA, title) + 10, "left", 4);
  rows.push_back(PidlItem(odd.get()));
  // Fields whose bytes past their texts are not the usual ones: a terminator,
  // a capacity of another size, the id's padding.
  OwnedIdList tails(static_cast<platform::ITEMIDLIST*>(platform::ShellAllocator().Alloc(kPidlBlockSize)));
  // Another copy of the "Title" row, with bytes changed just past the artist's 256, the album's
  // 260 and the name's 262, and in the id's padding, none of them text the readers show.
  std::memcpy(tails.get(), rows[1].bytes(), kPidlBlockSize);
  auto* t = reinterpret_cast<uint8_t*>(tails.get());
  t[pidl_offset::kTrack + offsetof(_AUDIODATA, artist) + 256] = 'x';
  t[pidl_offset::kTrack + offsetof(_AUDIODATA, album) + 260] = 7;
  t[pidl_offset::kName + 262] = 1;
  t[pidl_offset::kId + offsetof(KernelId, padding) + 1] = 9;
  rows.push_back(PidlItem(tails.get()));

  // Each row is added once, so packed index i matches rows[i].
  PackedItems packed;
  for (const PidlItem& row : rows) packed.Add(row);
  ASSERT_EQ(packed.size(), rows.size());
  const size_t textOffsets[] = {offsetof(_AUDIODATA, artist),  offsetof(_AUDIODATA, album),   offsetof(_AUDIODATA, title),
                                offsetof(_AUDIODATA, genre),   offsetof(_AUDIODATA, comment), offsetof(_AUDIODATA, composer),
                                offsetof(_AUDIODATA, text7),   offsetof(_AUDIODATA, text8)};
  const size_t numberOffsets[] = {offsetof(_AUDIODATA, size),  offsetof(_AUDIODATA, length), offsetof(_AUDIODATA, year),
                                  offsetof(_AUDIODATA, added), offsetof(_AUDIODATA, value2468)};
  const RowFolder folders[] = {{FolderTrackList, kTrackListAll}, {FolderTrackList, kTrackListQueue}, {FolderData, 1}, {}};
  // For each row: the unpacked block must equal the original over the whole kPidlBlockSize, each
  // accessor must agree, and each column from 0 to 23 must give the same cell text under all four
  // folders.
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const PidlItem& whole = rows[i];
    OwnedIdList back = packed.Unpack(i);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::memcmp(back.get(), whole.bytes(), kPidlBlockSize), 0);
    PackedItem p = packed[i];
    EXPECT_EQ(p.Kind(), whole.Kind());
    for (int w = 0; w < 4; ++w) EXPECT_EQ(p.Key(w), whole.Key(w));
    EXPECT_EQ(p.Id(), whole.Id());
    EXPECT_EQ(std::string_view(p.Id().name), std::string_view(whole.Id().name));
    EXPECT_EQ(p.Position(), whole.Position());
    EXPECT_EQ(p.Class(), whole.Class());
    EXPECT_EQ(p.Name(), whole.Name());
    EXPECT_EQ(p.Text(), whole.Text());
    EXPECT_EQ(p.TrackPath(), whole.TrackPath());
    for (size_t o : textOffsets) EXPECT_EQ(p.TrackText(o), whole.TrackText(o)) << "text at " << o;
    for (size_t o : numberOffsets) EXPECT_EQ(p.TrackU32(o), whole.TrackU32(o)) << "number at " << o;
    EXPECT_EQ(p.TrackU16(offsetof(_AUDIODATA, bpm)), whole.TrackU16(offsetof(_AUDIODATA, bpm)));
    EXPECT_EQ(p.TrackByte(offsetof(_AUDIODATA, rating)), whole.TrackByte(offsetof(_AUDIODATA, rating)));
    EXPECT_EQ(p.TrackByte(offsetof(_AUDIODATA, fileType)), whole.TrackByte(offsetof(_AUDIODATA, fileType)));
    EXPECT_EQ(p.Size(), whole.Size());
    EXPECT_EQ(p.Count(), whole.Count());
    EXPECT_EQ(p.UsedKB(), whole.UsedKB());
    EXPECT_EQ(p.FreeKB(), whole.FreeKB());
    EXPECT_EQ(RowSizeKB(p), RowSizeKB(whole));
    EXPECT_EQ(RowSeconds(p), RowSeconds(whole));
    for (const RowFolder& folder : folders)
      for (int column = 0; column <= 23; ++column)
        EXPECT_EQ(CellText(p, column, folder, locale_), CellText(whole, column, folder, locale_)) << "column " << column;
  }
  // The bytes written after the title's end must not leak into its text.
  EXPECT_EQ(packed[1].TrackText(offsetof(_AUDIODATA, title)), "Title");
}

// A track row keeps its fixed fields and its texts, not the 3.3 KB of text
// fields a record has room for.
TEST_F(ItemListTest, APackedTrackTakesItsTextsNotTheWholeRecord) {
  // Texts are short and shared: an artist every 40 rows, an album every 10.
  PackedItems packed;
  constexpr size_t kRows = 2000;
  for (size_t i = 0; i < kRows; ++i) {
    _AUDIODATA r;
    r.artist.Set("Artist " + std::to_string(i / 40));
    r.album.Set("Album " + std::to_string(i / 10));
    r.title.Set("Title " + std::to_string(i));
    r.path.Set("E:\\Music\\Artist\\" + std::to_string(i) + " Title.mp3");
    packed.Add(Track(r));
  }
  ASSERT_EQ(packed.size(), kRows);
  // 2000 rows must average under 600 bytes each, far below a whole record's text room.
  EXPECT_LT(packed.Bytes(), kRows * 600) << "bytes a row: " << packed.Bytes() / kRows;
  EXPECT_EQ(packed[1234].TrackText(offsetof(_AUDIODATA, title)), "Title 1234");
}

TEST_F(ItemListTest, CellTextsAreCutAtTheBufferOnACharacterBoundary) {
  std::string comment(598, 'x');
  // 598 ASCII bytes plus a two-byte character give 600 bytes, more than the buffer holds.
  comment += "\xC3\xA9";  // 600 bytes, a two-byte character at the end
  char buffer[ui::kListTextBufferSize];
  CopyCellText(comment, buffer, sizeof buffer);
  // The cut falls among the ASCII bytes, so the buffer is filled to its last byte before the
  // terminator.
  EXPECT_EQ(std::strlen(buffer), sizeof buffer - 1);
  std::string edge(258, 'y');
  edge += "\xC3\xA9";  // the character would straddle the last byte
  CopyCellText(edge, buffer, sizeof buffer);
  // The character's second byte would need the terminator's place, so the whole character is
  // dropped rather than split.
  EXPECT_EQ(std::string(buffer), std::string(258, 'y'));
  CopyCellText("short", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "short");
}

TEST_F(ItemListTest, ComparisonRules) {
  auto cmp = [](std::string a, std::string b, const char* column = "Name", int dir = 1, uint32_t addedA = 0,
                uint32_t addedB = 0) {
    // Each row's column-0 text is its own text with "n" in front, which gives ties something to go
    // on.
    return CompareSortRows(SortRow{a, "n" + a, addedA, 0}, SortRow{b, "n" + b, addedB, 0}, column, dir);
  };
  // Number-like texts compare as numbers: 10 is after 9, direction -1 reverses it, and "007"
  // equals "7".
  EXPECT_GT(cmp("10", "9"), 0);
  EXPECT_LT(cmp("10", "9", "Name", -1), 0);
  EXPECT_LT(cmp("", "9"), 0) << "an empty text is no number: text order";
  EXPECT_EQ(cmp("007", "7"), 0);
  // For Size the shorter text sorts first, so "999 KB" (6 bytes) comes before "1,000 KB" (8
  // bytes); under Comment plain text order puts '9' after '1'.
  EXPECT_LT(cmp("999 KB", "1,000 KB", "Size"), 0) << "by text length first";
  EXPECT_GT(cmp("999 KB", "1,000 KB", "Comment"), 0);
  // The Added column compares the added values, 5 against 9, not the texts.
  EXPECT_LT(cmp("x", "x", "Added", 1, 5, 9), 0);
  EXPECT_GT(cmp("x", "x", "Added", -1, 5, 9), 0);
  // Case is ignored: "abc" is before "ABD" because c sorts before d.
  EXPECT_LT(cmp("abc", "ABD"), 0);
  // Ties go to column 0.
  EXPECT_LT(CompareSortRows(SortRow{"same", "a", 0, 0}, SortRow{"same", "b", 0, 0}, "Genre", 1), 0);

  // Texts folded once per sort compare exactly as CompareNoCase compares the
  // texts; a text that is not all ASCII makes the pair compare by CompareNoCase.
  const std::vector<std::string> texts = {"",       "a",       "A",        "abc",      "ABD",    "abc ",
                                          "Abc",    "[x",      "_x",       "Zed",      "zed",    "9",
                                          "10",     "1,000 KB", "999 KB",  "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89",
                                          "e",      "\xE2\x82\xAC", "Z\x7F", "z@",  "\xFF"};
  // Checks every ordered pair of texts under three columns and both directions, including empty,
  // number-like, non-ASCII and 0x7F/0xFF texts.
  for (const std::string& a : texts)
    for (const std::string& b : texts)
      for (const char* column : {"Name", "Size", "Added"})
        for (int dir : {1, -1}) {
          // MakeSortKey keeps views into these strings, so they must outlive x and y; "N" against
          // "n" makes the column-0 texts differ only in case.
          std::string na = "n" + a, nb = "N" + b;  // the keys keep views of them
          SortKey x = MakeSortKey(a, na, true, 5, 0), y = MakeSortKey(b, nb, true, 7, 0);
          int plain = CompareSortKeys(x, y, SortRuleOf(column), dir);
          // The folded copies are built before AttachFolded and stay alive for the compare, since
          // the keys then point into them.
          std::string fa = FoldAsciiLetters(a), fb = FoldAsciiLetters(b);
          std::string fna = FoldAsciiLetters(na), fnb = FoldAsciiLetters(nb);
          AttachFolded(x, fa, fna);
          AttachFolded(y, fb, fnb);
          EXPECT_EQ(CompareSortKeys(x, y, SortRuleOf(column), dir), plain)
              << "'" << a << "' vs '" << b << "' by " << column << " " << dir;
        }
  // Only A-Z are lowered; the neighbouring '@', '[', '`', '{' and the bytes of a non-ASCII letter
  // stay as they are.
  EXPECT_EQ(FoldAsciiLetters("AZaz@[`{\xC3\x89"), "azaz@[`{\xC3\x89");

  // "[ All: " first in both directions; both pinned go on.
  EXPECT_EQ(ComparePinnedRows("[ All: 5 ]", "Zed"), -1);
  EXPECT_EQ(ComparePinnedRows("Zed", "[ All: 5 ]"), 1);
  EXPECT_EQ(ComparePinnedRows("[ All: 5 ]", "[ All: 6 ]"), std::nullopt);
  EXPECT_EQ(ComparePinnedRows("[ Playlist Index ]", "a"), -1);
  EXPECT_EQ(ComparePinnedRows("a", "b"), std::nullopt);

  // The folder's order for the queue and albums, whatever column.
  EXPECT_TRUE(UsesFolderOrder(RowFolder{FolderTrackList, kTrackListQueue}, 7, ItemQueueEntry, ItemQueueEntry));
  EXPECT_TRUE(UsesFolderOrder(RowFolder{FolderTrackList, kTrackListAlbum}, 3, ItemTrack, ItemTrack));
  EXPECT_FALSE(UsesFolderOrder(RowFolder{FolderTrackList, kTrackListAll}, 3, ItemTrack, ItemTrack));
  EXPECT_TRUE(UsesFolderOrder(RowFolder{FolderData, 1}, 0, ItemDataFile, ItemDataFile));
  EXPECT_FALSE(UsesFolderOrder(RowFolder{FolderData, 1}, 1, ItemDataFile, ItemDataFile));
  EXPECT_TRUE(UsesFolderOrder(RowFolder{FolderTrackList, kTrackListAll}, 1, ItemTrack, ItemMessageHead));
}

// The byte-wise order of texts is the merge's order by CompareSortKeys for
// folded ASCII texts: around the eight-byte steps, shared beginnings, texts
// that are beginnings of others, equal texts (kept in row order), both ways.
TEST_F(ItemListTest, OrderByTextsIsTheMergeOrderOfTheirKeys) {
  // Includes texts around the 8-byte step ("abcdefg" to "abcdefghi"), duplicates, a prefix of
  // others, and texts longer than the sort limit.
  std::vector<std::string> texts = {"",          "a",         "ab",        "abcdefg",   "abcdefgh", "abcdefghi",
                                    "abcdefgh",  "abcdefgha", "abcdefgg",  "zz",        "a",        "~",
                                    " -  - 01",  " -  - 01 - 01 title 00007", " -  - 01 - 01 title 00070",
                                    " -  - 02 - 02 title 00007", std::string(300, 'q'), std::string(256, 'q') + "r"};
  // The fixed seed makes the 400 extra texts the same each run; they share long beginnings and
  // differ only late.
  std::mt19937 random(7);
  for (int i = 0; i < 400; ++i) {
    std::string t = " -  - 0" + std::to_string(random() % 3) + " - title ";
    for (int n = static_cast<int>(random() % 12); n > 0; --n) t += static_cast<char>('a' + random() % 3);
    texts.push_back(t);
  }
  std::vector<std::string> cut;
  // Texts are cut to kSortTextLimit first, because that is what the keys compare.
  for (const std::string& t : texts) cut.push_back(t.substr(0, kSortTextLimit));
  std::vector<std::string_view> views(cut.begin(), cut.end());
  for (int dir : {1, -1}) {
    SCOPED_TRACE(dir);
    std::vector<SortKey> keys;
    for (const std::string& t : cut) {
      keys.push_back(MakeSortKey(t, t, true, 0, 0));
      AttachFolded(keys.back(), t, t);
    }
    auto compare = [&](int a, int b) {
      return CompareSortKeys(keys[static_cast<size_t>(a)], keys[static_cast<size_t>(b)], SortRule::Text, dir);
    };
    // Both sides must give the same order, with equal texts kept in row order.
    EXPECT_EQ(OrderByTexts(views, dir), ui::ListView::MergeOrder(static_cast<int>(keys.size()), compare));
  }
  // No texts give an empty order.
  EXPECT_TRUE(OrderByTexts({}, 1).empty());
}

TEST_F(ItemListTest, StatusTexts) {
  EXPECT_EQ(MatchCountText(1), "1 match.");
  EXPECT_EQ(MatchCountText(2), "2 matches.");
  EXPECT_EQ(ItemCountText(1), "1 item.");
  EXPECT_EQ(ItemCountText(0), "0 items.");
  // 300 files of 900 KB: the KB are summed before the division.
  uint64_t kb = 0;
  // Summing first gives 270000 KB, which is 263 MB after dividing by 1024; dividing each 900 KB
  // file first would give 0 MB per file.
  for (int i = 0; i < 300; ++i) kb += 900;
  // 3725 seconds is 01:02:05, and 2048000 KB free is 2000 MB, grouped as "2,000".
  EXPECT_EQ(FolderFilesText(300, kb, 3725, 2048000, locale_), "300 files (263 MB, 01:02:05). 2,000 MB free.");
  EXPECT_EQ(FolderFilesText(1, 1024, std::nullopt, 0, locale_), "1 file (1 MB). 0 MB free.");
  // 4500 KB is 4 MB after truncation, and 925 seconds is 00:15:25; a nullopt length leaves the
  // time out.
  EXPECT_EQ(SelectionText(5, 4500, 925, locale_), "5 files selected (4 MB, 00:15:25).");
  EXPECT_EQ(SelectionText(1, 4500, std::nullopt, locale_), "1 file selected (4 MB).");
  EXPECT_EQ(PlayingText(65, 200, "Title"), "Playing (1:05/3:20)  Title");
}

// The list model's sort stays in bounds and yields a permutation whatever the comparison answers.
class SortOwner : public ui::Window {
 public:
  using ui::Window::Window;
};

// The comparator answers -1, 0 or 1 at random, so it is inconsistent; the sort must still ask only
// about real rows and keep each row once.
TEST_F(ItemListTest, RandomComparisonsNeverLeaveTheRows) {
  SortOwner owner("sort");
  auto& list = owner.AddControl<ui::ListView>(ui::ControlSpec{1, ui::ControlKind::ListView, ""});
  std::mt19937 random(1234);
  for (int round = 0; round < 50; ++round) {
    list.DeleteAllItems();
    int n = static_cast<int>(random() % 40);
    for (int i = 0; i < n; ++i) list.InsertItem(i, std::to_string(i));
    bool outside = false;
    // SortItems hands back the new order of the original row numbers, which are also the row
    // texts.
    std::vector<int> order = list.SortItems([&](int a, int b) {
      if (a < 0 || a >= n || b < 0 || b >= n) outside = true;
      return static_cast<int>(random() % 3) - 1;
    });
    EXPECT_FALSE(outside);
    // The order answered is the one the rows took.
    ASSERT_EQ(order.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) EXPECT_EQ(list.ItemText(i, 0), std::to_string(order[static_cast<size_t>(i)]));
    // Marks each row number found; n marked with n rows means none were lost or duplicated.
    std::vector<bool> seen(n);
    for (int i = 0; i < list.ItemCount(); ++i) seen[std::stoi(list.ItemText(i, 0))] = true;
    EXPECT_EQ(list.ItemCount(), n);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), n);
  }
}

}  // namespace
}  // namespace hub
