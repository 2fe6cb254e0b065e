// The right pane as a table.
#include "view_table.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/printf.h"
#include "platform/terminal_text.h"

namespace hub::nshost {
namespace {

// A name this wide is readable; values this short are numbers, sizes or
// lengths, which mean nothing cut.
constexpr int kReadableNameCells = 24;
constexpr int kShortValueCells = 8;

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The code point of the UTF-8 sequence `s` (a stray byte stands for itself).
uint32_t CodePoint(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
  if (s.size() == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  if (s.size() == 3) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  if (s.size() == 4) return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  return s.empty() ? 0 : b(0);
}

// Terminal cells a character takes: none for combining marks and zero-width
// characters, two for East Asian wide and full-width ones and emoji.
int CellWidth(uint32_t c) {
  struct Range {
    uint32_t first, last;
  };
  static constexpr Range kZero[] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
                                    {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
                                    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF},
                                    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}};
  static constexpr Range kWide[] = {{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
                                    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
                                    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
                                    {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
                                    {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}};
  auto in = [c](const auto& ranges) {
    for (const Range& r : ranges)
      if (c >= r.first && c <= r.last) return true;
    return false;
  };
  if (in(kZero)) return 0;
  return in(kWide) ? 2 : 1;
}

// The length of the UTF-8 sequence at `i`.
size_t SequenceEnd(std::string_view s, size_t i) {
  size_t next = i + 1;
  while (next < s.size() && next - i < 4 && IsContinuation(s[next])) ++next;
  return next;
}

int CellCount(std::string_view s) {
  int n = 0;
  for (size_t i = 0; i < s.size();) {
    size_t next = SequenceEnd(s, i);
    n += CellWidth(CodePoint(s.substr(i, next - i)));
    i = next;
  }
  return n;
}

}  // namespace

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = platform::VPrintf(format, args);
  va_end(args);
  PrintText(text);
}

void PrintText(std::string_view text) {
  std::string shown = platform::TerminalText(text, true);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
}

int TerminalWidth() {
  if (const char* columns = std::getenv("COLUMNS")) {
    int n = std::atoi(columns);
    if (n >= 20 && n <= 1000) return n;
  }
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return 80;
}

std::string FitName(std::string_view text, int width) {
  if (width <= 2 || CellCount(text) <= width) return FitCell(text, width, false);
  // A third of the width for the head (the artist, say), the rest for the
  // tail, where names that begin alike differ (the track and its title).
  std::string head;
  int cells = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t next = SequenceEnd(text, i);
    const int w = CellWidth(CodePoint(text.substr(i, next - i)));
    if (cells + w > (width - 1) / 3) break;
    head.append(text.substr(i, next - i));
    cells += w;
    i = next;
  }
  int room = width - 1 - cells;
  size_t from = text.size();
  while (from > head.size()) {
    size_t start = from - 1;
    while (start > head.size() && IsContinuation(text[start])) --start;
    const int w = CellWidth(CodePoint(text.substr(start, from - start)));
    if (w > room) break;
    room -= w;
    from = start;
  }
  return head + "~" + std::string(text.substr(from)) + std::string(static_cast<size_t>(room), ' ');
}

std::string FitCell(std::string_view text, int width, bool right) {
  if (width <= 0) return {};
  const bool cut = CellCount(text) > width;
  // A cut text keeps one cell for the mark that says so.
  const int room = cut ? width - 1 : width;
  std::string out;
  int cells = 0;
  for (size_t i = 0; i < text.size();) {
    size_t next = SequenceEnd(text, i);
    int w = CellWidth(CodePoint(text.substr(i, next - i)));
    if (cells + w > room) break;
    out.append(text.substr(i, next - i));
    cells += w;
    i = next;
  }
  if (cut) {
    out += '~';
    ++cells;
  }
  std::string pad(static_cast<size_t>(std::max(0, width - cells)), ' ');
  return right ? pad + out : out + pad;
}

std::vector<int> ScaleWidths(const std::vector<ColumnRoom>& columns, int available) {
  const size_t n = columns.size();
  std::vector<int> widths(n, 0), need(n);
  int total = 0;
  for (size_t i = 0; i < n; ++i) {
    // An empty column needs its header only.
    need[i] = std::max({1, columns[i].header, columns[i].content});
    total += need[i];
  }
  if (total <= available) return need;

  // Grows the columns `pick` takes towards `target`, a cell at a time to the
  // narrowest, while there is room: a shortage is shared, not left to the last.
  total = 0;
  auto fill = [&](auto pick, auto target) {
    while (total < available) {
      size_t narrowest = n;
      for (size_t i = 0; i < n; ++i)
        if (pick(i) && widths[i] < target(i) && (narrowest == n || widths[i] < widths[narrowest])) narrowest = i;
      if (narrowest == n) return;
      ++widths[narrowest];
      ++total;
    }
  };
  auto all = [](size_t) { return true; };
  auto name = [&](size_t i) { return columns[i].name; };
  auto others = [&](size_t i) { return !columns[i].name; };
  fill(all, [](size_t) { return 1; });
  // First the name, to half the room: it tells the rows apart.
  fill(name, [&](size_t i) { return std::min(need[i], std::max(kReadableNameCells, available / 2)); });
  // Then short values (sizes, lengths, years, numbers), which mean nothing
  // cut: whole, column by column in the order shown, while there is room.
  for (size_t i = 0; i < n; ++i) {
    if (columns[i].name || columns[i].content > kShortValueCells || widths[i] >= columns[i].content) continue;
    const int grow = std::min(columns[i].content - widths[i], available - total);
    widths[i] += grow;
    total += grow;
  }
  // Then every header, the whole name, and the rest, the narrowest growing first.
  fill(others, [&](size_t i) { return std::min(need[i], std::max(1, columns[i].header)); });
  fill(name, [&](size_t i) { return need[i]; });
  fill(others, [&](size_t i) { return need[i]; });
  return widths;
}

std::vector<std::string> FoldAtBlanks(std::string_view label, std::string_view text, int width) {
  const int indent = CellCount(label);
  if (indent + CellCount(text) <= width) return {std::string(label) + std::string(text)};
  std::vector<std::string> lines;
  std::string line(label);
  int cells = indent;
  bool bare = true;  // no word on the line yet
  auto flush = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(std::move(line));
    line.assign(static_cast<size_t>(indent), ' ');
    cells = indent;
    bare = true;
  };
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    at = end + 1;
    const int w = CellCount(word);
    if (bare && word.empty()) continue;
    if (!bare && cells + 1 + w > width) flush();
    if (!bare) {
      line += ' ';
      ++cells;
    }
    // Alone on its line and still too wide: in pieces.
    for (size_t i = 0; i < word.size();) {
      const size_t next = SequenceEnd(word, i);
      const int c = CellWidth(CodePoint(word.substr(i, next - i)));
      if (cells + c > width && cells > indent) flush();
      line.append(word.substr(i, next - i));
      cells += c;
      i = next;
    }
    bare = false;
  }
  if (!bare) flush();
  return lines;
}

std::string LongListingLine(std::string_view head, std::string_view name, std::string_view tail, int width) {
  constexpr int kAlignedNameCells = 40;
  const int room = std::max(kReadableNameCells, width - CellCount(head) - CellCount(tail));
  const int nameCells = std::max(std::min(kAlignedNameCells, room), std::min(room, CellCount(name)));
  std::string line = std::string(head) + FitName(name, nameCells) + std::string(tail);
  if (CellCount(line) > width) line = FitCell(line, width, false);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::vector<std::string> FormatListTable(const platform::ui::ListView& list, int terminalWidth,
                                         const std::function<bool(int row)>& current) {
  auto columns = list.Columns();
  std::vector<int> order = list.ColumnOrder();
  // Widths from what the cells hold, not the columns' pixels: a column sized
  // for a window cuts short values and keeps room for empty ones.
  std::vector<ColumnRoom> room;
  for (int c : order) {
    ColumnRoom r{CellCount(platform::TerminalText(columns[c].text)), 0, columns[c].subItem == 0};
    for (int row = 0; row < list.ItemCount(); ++row)
      r.content = std::max(r.content, CellCount(platform::TerminalText(list.ItemText(row, columns[c].subItem))));
    room.push_back(r);
  }
  int gaps = order.empty() ? 0 : static_cast<int>(order.size()) - 1;
  // Row numbers take the digits of the largest, so rows past 999 stay in line.
  int digits = 3;
  for (int n = list.ItemCount() - 1; n >= 1000; n /= 10) ++digits;
  std::vector<int> widths = ScaleWidths(room, std::max(static_cast<int>(order.size()), terminalWidth - digits - 3 - gaps));
  std::vector<std::string> lines;
  std::string head(static_cast<size_t>(digits + 3), ' ');
  for (size_t i = 0; i < order.size(); ++i) {
    if (i) head += ' ';
    head += FitCell(platform::TerminalText(columns[order[i]].text), widths[i],
                    columns[order[i]].format == platform::ui::kLvcfmtRight);
  }
  while (!head.empty() && head.back() == ' ') head.pop_back();
  lines.push_back(head);
  for (int row = 0; row < list.ItemCount(); ++row) {
    std::string number = std::to_string(row);
    std::string line(static_cast<size_t>(std::max(0, digits - static_cast<int>(number.size()))), ' ');
    line += number;
    line += current(row) ? '>' : ' ';
    line += list.IsSelected(row) ? '*' : ' ';
    line += ' ';
    for (size_t i = 0; i < order.size(); ++i) {
      const auto& column = columns[order[i]];
      const std::string text = platform::TerminalText(list.ItemText(row, column.subItem));
      if (i) line += ' ';
      line += room[i].name ? FitName(text, widths[i]) : FitCell(text, widths[i], column.format == platform::ui::kLvcfmtRight);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace hub::nshost
