// Cell texts, row comparison and status texts of the item list.
#include "shell/namespace/item_list.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <limits>

#include "common/printf.h"
#include "common/records.h"
#include "common/text.h"
#include "shell/namespace/the_client.h"

namespace hub {
namespace {

// Values above the int32_t maximum become that maximum, so 3,000,000,000 gives 2,147,483,647
// instead of wrapping to a negative number.
int32_t Clamp32(uint64_t v) { return static_cast<int32_t>(std::min<uint64_t>(v, std::numeric_limits<int32_t>::max())); }

// Goes through Clamp32 first, so any count past the int32_t range shows as that maximum, with the
// locale's digit grouping.
std::string Grouped(uint64_t v, const UserLocale& locale) { return FormatNumberGrouped(Clamp32(v), locale); }

// Integer division drops the remainder: 1,500 bytes shows as "1 KB" and 1,023 bytes as "0 KB".
std::string KBText(uint64_t bytes, const UserLocale& locale) { return Grouped(bytes / 1024, locale) + " KB"; }

// Megabytes as a decimal number in the locale's format.
std::string DecimalMB(uint64_t kb, const UserLocale& locale) {
  // The division by 1024 is done on integers before the conversion, so the fraction is lost: 1,536
  // KB formats as 1, not 1.5.
  return FormatNumberLocale(static_cast<double>(kb / 1024), locale) + " MB";
}

// Decimal numbers without a format string: lists ask for tens of thousands.
std::string Decimal(int64_t v) {
  // Twenty-four bytes hold any int64_t in decimal, sign included, so to_chars cannot run out of
  // room here.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  return std::string(buf, end);
}

// Minutes are not wrapped into hours: 3,725 seconds gives "62:05".
std::string LengthText(uint32_t seconds) {
  std::string out = Decimal(static_cast<int>(seconds / 60));
  auto s = static_cast<int>(seconds % 60);
  out += ':';
  // Seconds are padded to two digits by hand, so 7 seconds gives ":07".
  out += static_cast<char>('0' + s / 10);
  out += static_cast<char>('0' + s % 10);
  return out;
}

std::string BitrateText(uint32_t bitrate) {
  // A bitrate of exactly 1 shows as "VBR"; any other value shows as its number, as in "192 Kbps".
  return bitrate == 1 ? std::string("VBR") : Decimal(static_cast<int>(bitrate)) + " Kbps";
}

// "%m/%d/%Y %I:%M %p" in local time; empty for a time that cannot be shown.
std::string StampText(int32_t time) {
  // Zero and negative stamps give an empty cell, as do a failed conversion and a strftime result
  // that does not fit the buffer.
  if (time <= 0) return {};
  std::time_t t = time;
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  char buf[64];
  return std::strftime(buf, sizeof buf, "%m/%d/%Y %I:%M %p", &tm) ? std::string(buf) : std::string();
}

template <class Row>
std::string TypeText(const Row& row) {
  // Reads the record's fileType byte and shows the extension text GetExtensionForFileType returns
  // for it.
  return std::string(GetExtensionForFileType(row.TrackByte(offsetof(_AUDIODATA, fileType))));
}

// The record's fields are read in place: a list asks for every shown cell.
template <class Row>
std::string TrackCell(const Row& row, int column, const UserLocale& locale) {
  auto text = [&](size_t offset) { return std::string(row.TrackText(offset)); };
  auto number = [&](size_t offset) { return Decimal(static_cast<int>(row.TrackU32(offset))); };
  auto stamp = [&](size_t offset) { return StampText(static_cast<int32_t>(row.TrackU32(offset))); };
  // Column 0 never reaches here, because RowCellText answers it; columns past 22 give an empty
  // cell.
  switch (column) {
    case 1: return text(offsetof(_AUDIODATA, artist));
    case 2: return text(offsetof(_AUDIODATA, album));
    case 3: return number(offsetof(_AUDIODATA, trackNumber));
    case 4: return text(offsetof(_AUDIODATA, title));
    case 5: return TypeText(row);
    case 6: return KBText(row.Size(), locale);
    case 7: return LengthText(row.TrackU32(offsetof(_AUDIODATA, length)));
    case 8: return BitrateText(row.TrackU32(offsetof(_AUDIODATA, bitrate)));
    // The stored sample rate is printed unchanged, with " kHz" appended.
    case 9: return number(offsetof(_AUDIODATA, sampleRate)) + " kHz";
    case 10: return number(offsetof(_AUDIODATA, year));
    case 11: return text(offsetof(_AUDIODATA, genre));
    case 12: return text(offsetof(_AUDIODATA, composer));
    case 13: return Decimal(row.TrackU16(offsetof(_AUDIODATA, bpm)));
    // The rating byte is divided by 20 with truncation: 100 gives 5, 60 gives 3 and 59 gives 2.
    case 14: return Decimal(row.TrackByte(offsetof(_AUDIODATA, rating)) / 20);
    case 15: return number(offsetof(_AUDIODATA, playCount));
    case 16: return stamp(offsetof(_AUDIODATA, lastPlayed));
    case 17: return text(offsetof(_AUDIODATA, comment));
    case 18: return stamp(offsetof(_AUDIODATA, added));
    case 19: return stamp(offsetof(_AUDIODATA, modified));
    // Asks the client for each cell it draws; no count is kept in the row.
    case 20: return Decimal(TheClient().GetTrackPlaylistCount(row.Id()));
    case 21: return Decimal(row.Key(0));
    case 22: return std::string(row.TrackPath());
    default: return {};
  }
}

template <class Row>
std::string PlaylistEntryCell(const Row& row, int column, const UserLocale& locale) {
  switch (column) {
    // The position is shown as stored, unlike queue entries, which add one.
    case 1: return Decimal(static_cast<int>(row.Position()));
    case 2: return TypeText(row);
    case 3: return KBText(row.Size(), locale);
    case 4: return LengthText(row.TrackU32(offsetof(_AUDIODATA, length)));
    case 5: return BitrateText(row.TrackU32(offsetof(_AUDIODATA, bitrate)));
    case 6: return std::string(row.TrackText(offsetof(_AUDIODATA, genre)));
    case 7: return Decimal(static_cast<int>(row.TrackU32(offsetof(_AUDIODATA, year))));
    case 8: return std::string(row.TrackText(offsetof(_AUDIODATA, comment)));
    default: return {};
  }
}

std::string AttributeLetters(uint32_t attributes) {
  // Letters come out in table order, whatever the order of the bits: 0x21 gives "RA". Bits not in
  // the table are ignored.
  static constexpr std::pair<uint32_t, char> kLetters[] = {{0x1, 'R'}, {0x2, 'H'}, {0x20, 'A'}, {0x800, 'C'}, {0x4000, 'E'}};
  std::string out;
  for (auto [bit, letter] : kLetters)
    if (attributes & bit) out += letter;
  return out;
}

// A file's type as the desktop names it: the extension's, else "File".
std::string FileTypeName(std::string_view name) {
  // Only the last dot counts: "a.tar.gz" gives "GZ File". A name ending in a dot, or having none,
  // gives "File", and ".profile" gives "PROFILE File".
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "File";
  std::string ext(name.substr(dot + 1));
  // The cast to unsigned char keeps bytes at 0x80 and above from reaching toupper as negative
  // values.
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext + " File";
}

// Whole records (an item a host hands in) and packed ones (the view's rows) alike.
template <class Row>
std::string RowCellText(const Row& row, int column, const RowFolder& folder, const UserLocale& locale) {
  // The name field is what the folder names the item by; rows that carry
  // only a text (message lines) show that.
  if (column == 0) return std::string(row.Name().empty() ? row.Text() : row.Name());
  // The row's kind picks the layout of every column after the name.
  uint32_t kind = row.Kind();
  switch (kind) {
    case ItemTrack: return TrackCell(row, column, locale);
    case ItemTrackWithPlaylists:
      // Columns 1 and 2 are replaced by the playlist count and names, so the artist and album that
      // TrackCell would give there are not shown for this kind.
      if (column == 1) return Printf("%d", TheClient().GetTrackPlaylistCount(row.Id()));
      if (column == 2) return TheClient().GetTrackPlaylistNames(row.Id());
      return TrackCell(row, column, locale);
    case ItemQueueEntry:
      // Position is zero-based here and shown one-based: position 0 shows as "1".
      if (column == 1) return Printf("%d", static_cast<int>(row.Position()) + 1);
      if (column == 2) {
        // Count is reused as a signed status: below zero means played, zero means current and
        // above zero means not yet played.
        int32_t status = static_cast<int32_t>(row.Count());
        return status < 0 ? "Already played." : status == 0 ? "Current track." : "Not yet played.";
      }
      if (column == 3) return LengthText(row.TrackU32(offsetof(_AUDIODATA, length)));
      return {};
    case ItemPlaylistEntry: return PlaylistEntryCell(row, column, locale);
    case ItemDataFile:
      // Never shows less than 1 KB, so a file of 0 or 500 bytes reads "1 KB".
      if (column == 1) return Grouped(std::max<uint64_t>(row.Size() / 1024, 1), locale) + " KB";
      if (column == 2) return FileTypeName(row.Name());
      // For data files the FreeKB field carries a time stamp, read back as int32_t.
      if (column == 3) return FormatDateTime(static_cast<int32_t>(row.FreeKB()), locale);
      // For data files Count carries the attribute bits.
      if (column == 4) return AttributeLetters(row.Count());
      return {};
    case FolderSegment:
      if (column == 1) return Printf("%d", static_cast<int>(row.Count()));
      if (column == 2) return DecimalMB(row.UsedKB(), locale);
      if (column == 3) return DecimalMB(row.FreeKB(), locale);
      // The cast widens the sum before the add, so two large 32-bit values cannot wrap.
      if (column == 4) return DecimalMB(static_cast<uint64_t>(row.UsedKB()) + row.FreeKB(), locale);
      return {};
    case FolderTrackList: {
      uint32_t key = row.SubKind();
      if (column == 1) return Printf("%d", static_cast<int>(row.Count()));
      // Sub-kinds 1 and 2 show the used size; only sub-kind 1 also shows the free size and the
      // total.
      if (column == 2 && (key == 1 || key == 2)) return Grouped(row.UsedKB() / 1024, locale) + " MB";
      if (column == 3 && key == 1) return Grouped(row.FreeKB() / 1024, locale) + " MB";
      if (column == 4 && key == 1) return Grouped((static_cast<uint64_t>(row.UsedKB()) + row.FreeKB()) / 1024, locale) + " MB";
      return {};
    }
    case FolderFmTuner:
    case FolderCategory:
    case FolderPlaylist:
    case FolderDeviceInfo:
    case FolderUtilities:
    case FolderNotes:
    // These folders show only their item count, in column 1.
    case FolderContacts: return column == 1 ? Printf("%d", static_cast<int>(row.Count())) : std::string();
    case FolderData:
      // The same kind is laid out two ways. Outside a data folder it shows a count and the used
      // MB; inside one it shows "File Folder" and a date taken from the FreeKB field.
      if (folder.kind != FolderData) {
        if (column == 1) return Printf("%d", static_cast<int>(row.Count()));
        if (column == 2) return Grouped(row.UsedKB() / 1024, locale) + " MB";
        return {};
      }
      if (column == 2) return "File Folder";
      if (column == 3) return FormatDateTime(static_cast<int32_t>(row.FreeKB()), locale);
      return {};
    case ItemInfoLine:
    // Information lines and utilities show their text in column 1 as well as in the name column.
    case ItemUtility: return column == 1 ? std::string(row.Text()) : std::string();
    default: return {};
  }
}

}  // namespace

std::string CellText(const PidlItem& row, int column, const RowFolder& folder, const UserLocale& locale) {
  return RowCellText(row, column, folder, locale);
}
// Same rule as column 0 in RowCellText: the name, or the row's text when the name is empty.
std::string_view RowDisplayName(const PackedItem& row) { return row.Name().empty() ? row.Text() : row.Name(); }
std::string CellText(const PackedItem& row, int column, const RowFolder& folder, const UserLocale& locale) {
  return RowCellText(row, column, folder, locale);
}

// Writes at most capacity - 1 bytes plus a NUL. A null buffer or zero capacity writes nothing at
// all.
void CopyCellText(std::string_view text, char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return;
  size_t n = std::min(text.size(), capacity - 1);
  // Back off continuation bytes so no character is cut in half.
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Bit 1 marks "[ All: " and bit 2 marks "[ Playlist Index ]"; a text can carry both.
uint8_t PinnedMarks(std::string_view text) {
  uint8_t marks = 0;
  if (text.find("[ All: ") != std::string_view::npos) marks |= 1;
  if (text.find("[ Playlist Index ]") != std::string_view::npos) marks |= 2;
  return marks;
}

std::optional<int> ComparePinnedMarks(uint8_t a, uint8_t b) {
  // "[ All: " first, then "[ Playlist Index ]"; rows pinned alike go on to the next rule.
  for (uint8_t mark : {uint8_t{1}, uint8_t{2}}) {
    bool inA = (a & mark) != 0, inB = (b & mark) != 0;
    // Example: marks 3 against 2 differ at bit 1, giving -1; marks 2 against 0 differ at bit 2,
    // also -1. Equal marks give nullopt.
    if (inA != inB) return inA ? -1 : 1;
  }
  return std::nullopt;
}

std::optional<int> ComparePinnedRows(std::string_view a, std::string_view b) {
  return ComparePinnedMarks(PinnedMarks(a), PinnedMarks(b));
}

// True for folders of fixed layout, for utility rows, for name-sorted data, note and contact
// lists, for queue and album track lists, and whenever either row is a message or link. The
// utility, data, note and contact kinds are checked on the first row only.
bool UsesFolderOrder(const RowFolder& folder, int sortColumnId, uint32_t kindA, uint32_t kindB) {
  switch (folder.kind) {
    case FolderSegment:
    case FolderFmTuner:
    case FolderPlaylist:
    case FolderDeviceInfo:
    case FolderUtilities: return true;
    default: break;
  }
  if (kindA == ItemUtility) return true;
  if (sortColumnId == 0) {
    if (folder.kind == FolderData || folder.kind == FolderNotes || folder.kind == FolderContacts) return true;
    if (kindA == ItemDataFile || kindA == ItemNote || kindA == ItemContact) return true;
  }
  if (folder.kind == FolderTrackList && (folder.key == kTrackListQueue || folder.key == kTrackListAlbum)) return true;
  for (uint32_t k : {kindA, kindB})
    if (k == ItemMessageLine || k == ItemMessageHead || k == ItemLink || k == ItemCommandLink) return true;
  return false;
}

// The match is exact and case-sensitive; any other column name, "length" included, falls back to
// Text.
SortRule SortRuleOf(std::string_view columnName) {
  if (columnName == "Added") return SortRule::Added;
  if (columnName == "Modified") return SortRule::Modified;
  if (columnName == "Length" || columnName == "Size" || columnName == "Bitrate") return SortRule::LengthFirst;
  return SortRule::Text;
}

// The key keeps views, not copies, so text and name must outlive it.
SortKey MakeSortKey(std::string_view text, std::string_view name, bool timed, uint32_t added, uint32_t modified) {
  SortKey key;
  key.text = text;
  key.name = name;
  // As IsNumber reads a terminated text: digits up to the end or a NUL, at least one.
  bool number = !key.text.empty() && key.text.front() != '\0';
  for (char c : key.text) {
    if (c == '\0') break;
    if (c < '0' || c > '9') {
      number = false;
      break;
    }
  }
  key.number = number;
  key.timed = timed;
  key.added = added;
  key.modified = modified;
  return key;
}

// Both loops run without branches, so the compiler does them many bytes at a time.
std::string FoldAsciiLetters(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(u + (static_cast<unsigned char>(u - 'A') < 26 ? 'a' - 'A' : 0));
  }
  return out;
}

namespace {
bool AllAscii(std::string_view text) {
  unsigned char any = 0;
  // The OR has its high bit set exactly when some byte is 0x80 or above.
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

int CompareTexts(std::string_view a, std::string_view foldedA, bool asciiA, std::string_view b,
                 std::string_view foldedB, bool asciiB) {
  // The folded strings are compared only when both sides are ASCII; otherwise CompareNoCase runs
  // on the unfolded texts.
  return asciiA && asciiB ? foldedA.compare(foldedB) : CompareNoCase(a, b);
}
}  // namespace

void AttachFolded(SortKey& key, std::string_view textFolded, std::string_view nameFolded) {
  // A folded text is kept only when it has the original's length and the original is all ASCII.
  // Otherwise the key keeps an empty view, and the comparison falls back to CompareNoCase.
  key.textAscii = textFolded.size() == key.text.size() && AllAscii(key.text);
  key.textFolded = key.textAscii ? textFolded : std::string_view();
  // When the name is the very same view as the text, the ASCII test already done is reused instead
  // of scanning again.
  bool sameText = key.name.data() == key.text.data() && key.name.size() == key.text.size();
  key.nameAscii = nameFolded.size() == key.name.size() && (sameText ? key.textAscii : AllAscii(key.name));
  key.nameFolded = key.nameAscii ? nameFolded : std::string_view();
}

int CompareSortKeys(const SortKey& a, const SortKey& b, SortRule rule, int direction) {
  auto sign = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
  // Two numbers are ordered as numbers whatever the sort rule, before times or lengths are looked
  // at.
  if (a.number && b.number) {
    // Compared as digit strings, so numbers of any length keep their order.
    std::string_view x = a.text, y = b.text;
    while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
    while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
    // Example: "007" against "10" becomes "7" against "10"; the shorter string is the smaller
    // number, giving -1. A lone "0" is kept, because the loop stops at one byte.
    int c = x.size() != y.size() ? sign(x.size(), y.size()) : sign(x.compare(y), 0);
    return c * direction;
  }
  bool times = a.timed && b.timed;
  // When either key has no time, the rows compare equal, with no fall-back to the text.
  if (rule == SortRule::Added) return times ? sign(a.added, b.added) * direction : 0;
  if (rule == SortRule::Modified) return times ? sign(a.modified, b.modified) * direction : 0;
  // Shorter text first, so "9 KB" sorts before "10 KB"; texts of equal length go on to the text
  // comparison.
  if (rule == SortRule::LengthFirst && a.text.size() != b.text.size()) return sign(a.text.size(), b.text.size()) * direction;
  int c = CompareTexts(a.text, a.textFolded, a.textAscii, b.text, b.textFolded, b.textAscii);
  // The name breaks ties between equal cell texts.
  if (c == 0) c = CompareTexts(a.name, a.nameFolded, a.nameAscii, b.name, b.nameFolded, b.nameAscii);
  return sign(c, 0) * direction;
}

namespace {
// Sixteen bytes of a text at a time, as two numbers ordered as the bytes are.
struct TextSlot {
  // Bytes 0..7 of the current 16-byte window, taken big-endian so that comparing numbers compares
  // bytes.
  uint64_t high;
  // Bytes 8..15 of the same window.
  uint64_t low;
  // Index into the texts span; it also breaks ties in ascending order.
  uint32_t row;
};

// Bytes from..from+8 of the text, the first the highest, zero past its end.
uint64_t ChunkAt(std::string_view text, size_t from) {
  uint64_t chunk = 0;
  if (from + 8 <= text.size()) {
    std::memcpy(&chunk, text.data() + from, 8);
  } else if (from < text.size()) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, text.data() + from, text.size() - from);
    std::memcpy(&chunk, bytes, 8);
  }
  // On little-endian machines the swap puts the first byte highest: "ab" becomes
  // 0x6162000000000000. The zero padding makes a text sort before a longer one with the same
  // start.
  return std::endian::native == std::endian::little ? __builtin_bswap64(chunk) : chunk;
}

// Sorts slots[lo, hi) by the 16-byte window at depth, then recurses one window deeper into each
// run of equal windows.
void SortSlots(std::vector<TextSlot>& slots, size_t lo, size_t hi, size_t depth, std::span<const std::string_view> texts,
               int direction) {
  const size_t from = depth * 16;
  bool alike = true;
  for (size_t i = lo; i < hi; ++i) {
    std::string_view text = texts[slots[i].row];
    slots[i].high = ChunkAt(text, from);
    slots[i].low = ChunkAt(text, from + 8);
    alike = alike && slots[i].high == slots[lo].high && slots[i].low == slots[lo].low;
  }
  // A group comes in row order, which all-equal bytes keep.
  if (!alike) {
    std::sort(slots.begin() + static_cast<std::ptrdiff_t>(lo), slots.begin() + static_cast<std::ptrdiff_t>(hi),
              [direction](const TextSlot& a, const TextSlot& b) {
                // For a negative direction the byte order is reversed, but ties on the row index
                // stay ascending.
                if (a.high != b.high) return direction < 0 ? a.high > b.high : a.high < b.high;
                if (a.low != b.low) return direction < 0 ? a.low > b.low : a.low < b.low;
                return a.row < b.row;
              });
  }
  for (size_t i = lo; i < hi;) {
    size_t j = i + 1;
    // A run is recursed into only if it holds at least two rows and one of its texts runs past
    // this window; otherwise its rows are already in final, row-index order.
    bool longer = texts[slots[i].row].size() > from + 16;
    for (; j < hi && slots[j].high == slots[i].high && slots[j].low == slots[i].low; ++j)
      longer = longer || texts[slots[j].row].size() > from + 16;
    // Equal so far: only texts going on past these bytes can still differ.
    if (j - i > 1 && longer) SortSlots(slots, i, j, depth + 1, texts, direction);
    i = j;
  }
}
}  // namespace

// Returns row indices in sorted order. Bytes are compared raw and case-sensitively, unlike
// CompareSortKeys. An empty span gives an empty result.
std::vector<int> OrderByTexts(std::span<const std::string_view> texts, int direction) {
  std::vector<TextSlot> slots(texts.size());
  for (size_t i = 0; i < slots.size(); ++i) slots[i].row = static_cast<uint32_t>(i);
  SortSlots(slots, 0, slots.size(), 0, texts, direction);
  std::vector<int> order(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) order[i] = static_cast<int>(slots[i].row);
  return order;
}

// Both keys are marked timed, so the Added and Modified rules always compare the stamps.
int CompareSortRows(const SortRow& a, const SortRow& b, std::string_view columnName, int direction) {
  SortKey x = MakeSortKey(a.text, a.name, true, a.added, a.modified);
  SortKey y = MakeSortKey(b.text, b.name, true, b.added, b.modified);
  return CompareSortKeys(x, y, SortRuleOf(columnName), direction);
}

// Only exactly 1 is singular: "1 match.", "0 matches.", "3 items.".
std::string MatchCountText(int count) { return Printf("%d match%s.", count, count == 1 ? "" : "es"); }
std::string ItemCountText(int count) { return Printf("%d item%s.", count, count == 1 ? "" : "s"); }

namespace {
std::string Clock(uint64_t seconds) {
  // Hours are not wrapped into days: 90,061 seconds gives "25:01:01".
  return Printf("%02d:%02d:%02d", Clamp32(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}
}  // namespace

std::string FolderFilesText(int files, uint64_t sizeKB, std::optional<uint64_t> seconds, uint64_t freeKB,
                            const UserLocale& locale) {
  // A negative count shows as 0, but the plural test still uses the raw count. Example: "3 files
  // (12 MB, 00:10:00). 500 MB free."
  std::string out = Grouped(static_cast<uint64_t>(std::max(files, 0)), locale) + " file" + (files == 1 ? "" : "s") +
                    " (" + Grouped(sizeKB / 1024, locale) + " MB";
  // Without a duration the clock part is left out: "3 files (12 MB). 500 MB free."
  if (seconds) out += ", " + Clock(*seconds);
  return out + "). " + Grouped(freeKB / 1024, locale) + " MB free.";
}

std::string SelectionText(int files, uint64_t sizeKB, std::optional<uint64_t> seconds, const UserLocale& locale) {
  // Same layout as FolderFilesText, with " selected" and no free space.
  std::string out = Grouped(static_cast<uint64_t>(std::max(files, 0)), locale) + " file" + (files == 1 ? "" : "s") +
                    " selected (" + Grouped(sizeKB / 1024, locale) + " MB";
  if (seconds) out += ", " + Clock(*seconds);
  return out + ").";
}

std::string PlayingText(int elapsed, int length, std::string_view title) {
  elapsed = std::max(elapsed, 0);
  length = std::max(length, 0);
  // Negative times show as zero, and minutes are not wrapped: 75 and 200 give "Playing (1:15/3:20)
  // " followed by the title.
  return Printf("Playing (%d:%02d/%d:%02d)  ", elapsed / 60, elapsed % 60, length / 60, length % 60) + std::string(title);
}

// Bytes are truncated to whole KB, so a 1,023-byte row adds 0.
uint64_t RowSizeKB(const PidlItem& row) { return row.Size() / 1024; }
// Rows that IsTrackKind rejects add no seconds to a total.
uint64_t RowSeconds(const PidlItem& row) { return IsTrackKind(row.Kind()) ? row.TrackU32(offsetof(_AUDIODATA, length)) : 0; }
uint64_t RowSizeKB(const PackedItem& row) { return row.Size() / 1024; }
uint64_t RowSeconds(const PackedItem& row) { return IsTrackKind(row.Kind()) ? row.TrackU32(offsetof(_AUDIODATA, length)) : 0; }

}  // namespace hub
