// nshost's table of the right pane: columns stay in line whatever the names'
// widths in the terminal and however many digits the row numbers take.
#include "view_table.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "platform/ui/ui_window.h"

namespace hub::nshost {
namespace {

namespace ui = platform::ui;

// The terminal cell at which `needle` starts: CJK characters take two, combining marks none.
size_t CellOf(const std::string& line, const std::string& needle) {
  const size_t at = line.find(needle);
  size_t cells = 0;
  for (size_t i = 0; i < at;) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (len == 3 && c >= 0xE3 && c <= 0xE9) cells += 2;
    else if (!(len == 2 && c == 0xCC)) cells += 1;  // U+0300..U+033F combine with the letter before
    i += len;
  }
  return at == std::string::npos ? std::string::npos : cells;
}

TEST(ViewTableTest, ColumnsStayInLineForWideNamesAndFiveDigitRows) {
  ui::Window owner("owner");
  auto& list = owner.AddControl<ui::ListView>(ui::ControlSpec{1001, ui::ControlKind::ListView, ""});
  list.InsertColumn(0, "Name", 200);
  list.InsertColumn(1, "Size", 60, ui::kLvcfmtRight);
  const std::vector<std::string> names = {"plain", "日本語の歌", "e\xCC\x81" "te\xCC\x81", "東京 - 夜の歌がとても長い名前です"};
  for (int row = 0; row < 10012; ++row) {
    list.InsertItem(row, names[size_t(row) % names.size()]);
    list.SetItemText(row, 1, "7 KB");
  }
  const std::vector<std::string> lines = FormatListTable(list, 80, [](int) { return false; });
  ASSERT_EQ(lines.size(), 10013u);
  const size_t column = CellOf(lines[1], "7 KB");
  for (size_t i : {size_t(1), size_t(2), size_t(3), size_t(4), size_t(999), size_t(1001), size_t(10001), size_t(10012)})
    EXPECT_EQ(CellOf(lines[i], "7 KB"), column) << lines[i];
  EXPECT_EQ(CellOf(lines[0], "Size"), column) << lines[0];
}

// The terminal cells of a whole line.
size_t CellsOf(const std::string& line) { return CellOf(line + "\x01", "\x01"); }

// A track listing as the player's view gives it: a long name, short values,
// empty columns, and columns sized in pixels for a window, not a terminal.
struct TrackTable {
  ui::Window owner{"owner"};
  ui::ListView& list = owner.AddControl<ui::ListView>(ui::ControlSpec{1001, ui::ControlKind::ListView, ""});
  TrackTable() {
    const struct {
      const char* header;
      int pixels, format;
    } columns[] = {{"Name", 120, ui::kLvcfmtLeft},   {"Artist", 90, ui::kLvcfmtLeft},   {"Album", 90, ui::kLvcfmtLeft},
                   {"Size", 20, ui::kLvcfmtRight},   {"Length", 20, ui::kLvcfmtRight},  {"Year", 20, ui::kLvcfmtLeft},
                   {"Type", 14, ui::kLvcfmtLeft},    {"Bitrate", 20, ui::kLvcfmtRight}, {"Composer", 90, ui::kLvcfmtLeft},
                   {"Comment", 90, ui::kLvcfmtLeft}, {"Genre", 60, ui::kLvcfmtLeft}};
    for (int c = 0; c < int(std::size(columns)); ++c) list.InsertColumn(c, columns[c].header, columns[c].pixels, columns[c].format);
    for (int row = 0; row < 1000; ++row) {
      list.InsertItem(row, "Aurora Tide - Shore of Light - " + std::to_string(row) + " Wave");
      const std::vector<std::string> cells = {"Aurora Tide", "Shore of Light", "14 KB", "0:03", "1999", "MP3", "128 kbps",
                                              "", "", "Ambient"};
      for (size_t c = 0; c < cells.size(); ++c) list.SetItemText(row, int(c) + 1, cells[c]);
    }
  }
};

TEST(ViewTableTest, TableFitsTheTerminalWithTheNameFirstAndShortValuesWhole) {
  TrackTable table;
  for (int width : {80, 100, 120, 200}) {
    const std::vector<std::string> lines = FormatListTable(table.list, width, [](int) { return false; });
    ASSERT_EQ(lines.size(), 1001u);
    for (const std::string& line : lines) ASSERT_LE(CellsOf(line), size_t(width)) << width << ": " << line;
    // Rows stay told apart by their names, and a number is never cut.
    for (size_t row : {size_t(1), size_t(11), size_t(1000)}) {
      const std::string& line = lines[row];
      const std::string number = std::to_string(row - 1) + " Wave";
      EXPECT_NE(line.find(number), std::string::npos) << width << ": " << line;
      EXPECT_NE(line.find("Aurora Tid"), std::string::npos) << width << ": " << line;
      for (const char* whole : {"14 KB", "0:03", "1999", "MP3", "128 kbps"})
        EXPECT_NE(line.find(whole), std::string::npos) << width << ": " << line;
    }
    // Headers are cut only where there is no room; empty columns keep no more than theirs.
    if (width >= 120) {
      for (const char* header : {"Length", "Type", "Bitrate", "Composer", "Comment"})
        EXPECT_NE(lines[0].find(header), std::string::npos) << width << ": " << lines[0];
      EXPECT_NE(lines[0].find("Composer Comment Genre"), std::string::npos) << lines[0];
    }
  }
  // With room for everything, every column is as wide as its widest cell.
  const std::vector<std::string> wide = FormatListTable(table.list, 200, [](int) { return false; });
  EXPECT_NE(wide[1].find("Aurora Tide - Shore of Light - 0 Wave  "), std::string::npos) << wide[1];
  EXPECT_EQ(wide[0].find('~'), std::string::npos) << wide[0];
}

TEST(ViewTableTest, CutNameKeepsItsHeadAndTail) {
  const struct {
    std::string text;
    int width;
    std::string shown;
  } cases[] = {
      {"Aurora Tide - Northern Lights - 01 - Polar Drift", 20, "Aurora~- Polar Drift"},
      {"Aurora Tide - Northern Lights - 01 - Polar Drift", 48, "Aurora Tide - Northern Lights - 01 - Polar Drift"},
      {"Aurora Tide - Northern Lights - 01 - Polar Drift", 47, "Aurora Tide - N~thern Lights - 01 - Polar Drift"},
      {"東京 - 夜の歌がとても長い名前です", 12, "東~名前です "},
      {"short", 9, "short    "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitName(c.text, c.width), c.shown) << c.text << " in " << c.width;
    EXPECT_EQ(CellsOf(FitName(c.text, c.width)), size_t(c.width)) << c.text << " in " << c.width;
  }
}

TEST(ViewTableTest, WidthsShareAShortageAndCutHeadersOnlyWhenNothingElseFits) {
  // name, a long text column, a short value and an empty column.
  const std::vector<ColumnRoom> columns = {{4, 60, true}, {6, 40, false}, {4, 5, false}, {8, 0, false}};
  struct Case {
    int available;
    std::vector<int> widths;
  } cases[] = {
      {200, {60, 40, 5, 8}},  // everything fits: each its widest cell, the empty one its header
      {80, {60, 7, 5, 8}},    // the whole name before the other text column grows past its header
      {50, {31, 6, 5, 8}},    // a readable name, then short values and headers
      {30, {24, 1, 4, 1}},    // too narrow: a readable name, then the short value; headers cut
      {3, {1, 1, 1, 0}},      // narrower than one cell a column
  };
  for (const Case& c : cases) EXPECT_EQ(ScaleWidths(columns, c.available), c.widths) << c.available;
}

// The bars under the table: the toolbar's buttons are wider than 80 columns,
// and a line wrapped by the terminal cuts a button's name in two.
TEST(ViewTableTest, BarsFoldAtBlanksUnderTheirLabel) {
  const struct {
    std::string label, text;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {"toolbar: ", "Large Icons Small Icons List [Details] Options Help | Sync Reports | Top Level Audio Tracks Search Playlists",
       80,
       {"toolbar: Large Icons Small Icons List [Details] Options Help | Sync Reports |",
        "         Top Level Audio Tracks Search Playlists"}},
      {"status: ", "3 items. |  | ", 80, {"status: 3 items. |  | "}},  // a line that fits stays as it is
      {"s: ", "abcdefghij k", 8, {"s: abcde", "   fghij", "   k"}},      // a word wider than the room in pieces
      {"b: ", "東京 夜の歌", 8, {"b: 東京", "   夜の", "   歌"}},          // two cells a character
  };
  for (const auto& c : cases) {
    const std::vector<std::string> lines = FoldAtBlanks(c.label, c.text, c.width);
    EXPECT_EQ(lines, c.lines) << c.text << " in " << c.width;
    for (const std::string& line : lines) EXPECT_LE(CellsOf(line), size_t(c.width)) << line;
  }
}

// ls -l prints each row as it is enumerated: a long name is cut to the room
// the row leaves instead of wrapping it, short names keep the rows in line.
TEST(ViewTableTest, LongListingLinesFitTheTerminal) {
  const std::string head = " 2001  ", tail = " track           ---      0  icon 36 audio-x-generic";
  const std::string name = "Aurora Tide - Northern Lights - 01 - A Much Longer Title (feat. Somebody Else) [Extended Mix]";
  for (int width : {80, 100, 120, 200}) {
    const std::string line = LongListingLine(head, name, tail, width);
    EXPECT_LE(CellsOf(line), size_t(width)) << line;
    EXPECT_EQ(line.rfind(head + "Aurora", 0), 0u) << line;
    EXPECT_NE(line.find("Mix]"), std::string::npos) << width << ": " << line;
    // With room for it the row is whole; without, the name is cut before the tail is.
    EXPECT_EQ(line.find(name) != std::string::npos, width >= int(head.size() + name.size() + tail.size())) << line;
    if (width >= 100) {
      EXPECT_NE(line.find(tail), std::string::npos) << width << ": " << line;
    }
    // Short names take 40 cells (fewer when there is no room): the kinds of all rows start in one column.
    for (const char* shortName : {"One", "Café Sonore - Été"})
      EXPECT_EQ(CellOf(LongListingLine(head, shortName, tail, width), " track"), head.size() + (width >= 100 ? 40 : 24))
          << shortName;
  }
  // Narrower than a readable name and the tail: the name stays readable, the tail's end is cut.
  const std::string narrow = LongListingLine(head, name, tail, 60);
  EXPECT_EQ(CellsOf(narrow), 60u) << narrow;
  EXPECT_EQ(narrow.back(), '~') << narrow;
}

}  // namespace
}  // namespace hub::nshost
