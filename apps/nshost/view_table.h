// How nshost prints the right pane: the view's list as a table of its
// visible columns in display order, widths fitted to the terminal from what
// the cells hold, alignment kept, "*" on selected rows and ">" on the row
// the caller marks (the queue's current track).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/list_view.h"

namespace hub::nshost {

// printf onto the standard output with control characters shown, not obeyed
// (line feeds and tabs kept): any line may carry a name from the player.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// `text` onto the standard output the same way.
void PrintText(std::string_view text);

// The terminal's width in characters (COLUMNS, the terminal's size, else 80).
int TerminalWidth();

// `text` cut or padded to `width` characters (UTF-8 aware), on the right when `right`.
std::string FitCell(std::string_view text, int width, bool right);

// What a column's cells hold, in terminal cells.
struct ColumnRoom {
  int header = 0;
  int content = 0;    // the widest cell below the header
  bool name = false;  // the item's own text
};
// `text` fitted to `width` characters as a name: when cut, a third of it from
// its head and the rest from its tail with "~" between, since names that
// begin alike ("Artist - Album - ") differ at their ends.
std::string FitName(std::string_view text, int width);

// Character widths that add up to at most `available` (when it allows one a
// column): each column as wide as its widest cell or its header when all fit;
// otherwise the name first (to half the room), then short values whole in
// the order shown, then every header, then the whole name, then the rest;
// headers are cut only when there is no room for them.
std::vector<int> ScaleWidths(const std::vector<ColumnRoom>& columns, int available);

// `label` and `text` as lines of at most `width` cells: `text` folded at its
// blanks, each further line indented as far as the label, so that a bar's
// buttons never wrap in the middle of a name (a word wider than the room is
// split). A line that fits is `label` and `text` as they are.
std::vector<std::string> FoldAtBlanks(std::string_view label, std::string_view text, int width);

// A long listing's line of at most `width` cells: `head`, the name and `tail`.
// The name is padded to 40 cells so that rows line up, takes more when it is
// longer and there is room, and is cut in its middle (FitName) to the room
// left, never to less than a readable width; what still does not fit is cut
// from the end of `tail`. The listing is printed as enumerated, so no row
// waits for the widest name.
std::string LongListingLine(std::string_view head, std::string_view name, std::string_view tail, int width);

// The table: a header line, then one line per row.
std::vector<std::string> FormatListTable(const platform::ui::ListView& list, int terminalWidth,
                                         const std::function<bool(int row)>& current);

}  // namespace hub::nshost
