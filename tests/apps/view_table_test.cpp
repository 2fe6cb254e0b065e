// nshost's table of the right pane: columns stay in line whatever the names'
// widths in the terminal and however many digits the row numbers take.
#include "view_table.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace hub::nshost
