// The list control of the model.
#include "platform/ui/list_view.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ascii.h"
#include "platform/ui/mouse.h"
#include "platform/ui/ui_window.h"

namespace hub::platform::ui {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace

// --- Columns

int ListView::InsertColumn(int index, std::string_view text, int width, int format, int subItem) {
  {
    // The edit happens in its own block so that Changed() runs after the model's lock has been
    // released. The index is clamped: with 3 columns, 7 becomes 3 (append) and -2 becomes 0.
    Lock l(ModelMutex());
    index = std::clamp(index, 0, static_cast<int>(columns_.size()));
    // A negative width is stored as 0. A negative sub-item takes the clamped index, so inserting
    // at 1 with subItem -1 addresses sub-item 1.
    columns_.insert(columns_.begin() + index, Column{std::string(text), std::max(width, 0), format,
                                                     subItem < 0 ? index : subItem});
    // The new column takes its place in the display order; later ones move up.
    for (int& c : order_)
      if (c >= index) ++c;
    // Example: order_ {2,0,1} with a column inserted at 1 first shifts to {3,0,2}, then puts 1 at
    // display position 1, giving {3,1,0,2}.
    order_.insert(order_.begin() + std::min(index, static_cast<int>(order_.size())), index);
  }
  Changed();
  return index;
}

bool ListView::DeleteColumn(int index) {
  {
    Lock l(ModelMutex());
    // An out-of-range index answers false and skips Changed().
    if (index < 0 || index >= static_cast<int>(columns_.size())) return false;
    columns_.erase(columns_.begin() + index);
    // The deleted column leaves the display order and higher indexes shift down: {2,0,1} deleting
    // 0 gives {2,1}, then {1,0}.
    std::erase(order_, index);
    for (int& c : order_)
      if (c > index) --c;
  }
  Changed();
  return true;
}

int ListView::ColumnCount() const {
  Lock l(ModelMutex());
  return static_cast<int>(columns_.size());
}

std::vector<ListView::Column> ListView::Columns() const {
  Lock l(ModelMutex());
  return columns_;
}

int ListView::AutoWidth(int index) {
  // The index is not checked here; SetColumnWidth checks it first. The sub-item is read under the
  // lock, while the texts are read outside it because ItemText may notify the owner.
  int sub, chars = 0;
  {
    Lock l(ModelMutex());
    sub = columns_[index].subItem;
  }
  for (int r = 0; r < ItemCount(); ++r) chars = std::max(chars, static_cast<int>(ItemText(r, sub).size()));
  // Example: a longest text of 10 characters gives 10*7+12 = 82.
  return chars * kListCharWidth + 12;
}

void ListView::SetColumnWidth(int index, int width) {
  if (index < 0 || index >= ColumnCount()) return;
  if (width == kLvscwAutoSize || width == kLvscwAutoSizeUseHeader) {
    // AutoWidth runs before this lock is taken, so any owner notices it sends happen unlocked.
    int w = AutoWidth(index);
    Lock l(ModelMutex());
    // The header-aware size keeps whichever is wider. A 12-character header (96) beats texts
    // measuring 82.
    if (width == kLvscwAutoSizeUseHeader)
      w = std::max(w, static_cast<int>(columns_[index].text.size()) * kListCharWidth + 12);
    columns_[index].width = w;
  } else {
    Lock l(ModelMutex());
    columns_[index].width = std::max(width, 0);
  }
  Changed();
}

int ListView::ColumnWidth(int index) const {
  Lock l(ModelMutex());
  return index >= 0 && index < static_cast<int>(columns_.size()) ? columns_[index].width : 0;
}

std::vector<int> ListView::ColumnOrder() const {
  Lock l(ModelMutex());
  return order_;
}

bool ListView::SetColumnOrder(const std::vector<int>& order) {
  {
    Lock l(ModelMutex());
    // The order must be a permutation: the same size, each index in range, and no repeats. {0,0,2}
    // fails on the second 0. A refusal leaves order_ unchanged and skips Changed().
    if (order.size() != columns_.size()) return false;
    std::vector<bool> seen(columns_.size());
    for (int c : order) {
      if (c < 0 || c >= static_cast<int>(columns_.size()) || seen[c]) return false;
      seen[c] = true;
    }
    order_ = order;
  }
  Changed();
  return true;
}

int ListView::HeaderHitTest(Point point) const {
  Lock l(ModelMutex());
  // Only the report view has a header. Points above it, below it or left of the client origin
  // answer -1.
  if ((style_ & kLvsTypeMask) != kLvsReport || point.y < 0 || point.y >= kListHeaderHeight || point.x < 0) return -1;
  int x = 0;
  // Widths accumulate in display order. With widths 100 and 50 and order {1,0}: x=30 is column 1,
  // x=120 is column 0, x=160 is -1.
  for (int c : order_) {
    x += columns_[c].width;
    if (point.x < x) return c;
  }
  return -1;
}

// --- Styles

uint32_t ListView::Style() const { return style_; }
void ListView::SetStyle(uint32_t style) {
  // The style is written without the lock, and Changed() always follows.
  style_ = style;
  Changed();
}
uint32_t ListView::ExStyle() const { return exStyle_; }
void ListView::SetExStyle(uint32_t style) {
  exStyle_ = style;
  // SetExStyle and SetFullRowSelect keep fullRow_ and the full-row bit in step. Neither calls
  // Changed().
  fullRow_ = (style & kLvsExFullRowSelect) != 0;
}
void ListView::SetFullRowSelect(bool on) {
  fullRow_ = on;
  exStyle_ = on ? exStyle_ | kLvsExFullRowSelect : exStyle_ & ~kLvsExFullRowSelect;
}
bool ListView::FullRowSelect() const { return fullRow_; }
void ListView::SetMultiSelect(bool on) { multi_ = on; }
void ListView::SetBackgroundImage(std::string_view url, int xPercent, int yPercent) {
  Lock l(ModelMutex());
  // Stored as a description: ("a.png", 10, 50) gives "a.png at 10%,50%". An empty url clears it.
  background_ = url.empty() ? std::string() : std::string(url) + " at " + std::to_string(xPercent) + "%," +
                                                  std::to_string(yPercent) + "%";
}
std::string ListView::BackgroundImage() const {
  Lock l(ModelMutex());
  return background_;
}
void ListView::SetRedraw(bool on) {
  redraw_ = on;
  // While redraw_ is off, row inserts, deletes, images and checks skip Changed(); turning it on
  // calls Changed() once. Column, text and state edits call Changed() regardless.
  if (on) Changed();
}
bool ListView::RedrawOn() const { return redraw_; }

// --- Rows

int ListView::InsertItem(int index, std::string_view text) {
  {
    Lock l(ModelMutex());
    // Clamped like columns. The answer is where the row actually went.
    index = std::clamp(index, 0, static_cast<int>(rows_.size()));
    Row row;
    // A plain row starts with only its label cell. Its other sub-items read "" from ItemText
    // without asking the owner.
    row.cells.push_back(Cell{std::string(text), true});
    rows_.insert(rows_.begin() + index, std::move(row));
  }
  if (redraw_) Changed();
  return index;
}

int ListView::InsertCallbackItem(int index, int64_t lParam) {
  {
    Lock l(ModelMutex());
    index = std::clamp(index, 0, static_cast<int>(rows_.size()));
    Row row;
    row.lParam = lParam;
    // A callback row starts with no cells, so every text is asked of the owner until an answer is
    // kept.
    row.callback = true;
    rows_.insert(rows_.begin() + index, std::move(row));
  }
  if (redraw_) Changed();
  return index;
}

void ListView::AppendCallbackItems(std::span<const int64_t> lParams) {
  {
    Lock l(ModelMutex());
    rows_.reserve(rows_.size() + lParams.size());
    for (int64_t lParam : lParams) {
      Row& row = rows_.emplace_back();
      row.lParam = lParam;
      row.callback = true;
    }
  }
  // Changed() is skipped when nothing was appended.
  if (redraw_ && !lParams.empty()) Changed();
}

int64_t ListView::ItemParam(int row) const {
  Lock l(ModelMutex());
  // An out-of-range row answers 0, the same as a row whose value is 0.
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[row].lParam : 0;
}

std::vector<int64_t> ListView::ItemParams() const {
  Lock l(ModelMutex());
  std::vector<int64_t> out;
  out.reserve(rows_.size());
  for (const Row& r : rows_) out.push_back(r.lParam);
  return out;
}

void ListView::SetItemText(int row, int subItem, std::string_view text) {
  {
    Lock l(ModelMutex());
    if (row < 0 || row >= static_cast<int>(rows_.size()) || subItem < 0) return;
    auto& cells = rows_[row].cells;
    // Gaps are filled with cells that are known for plain rows (reading "") and unknown for
    // callback rows (the owner is still asked). Example: setting sub-item 2 of an empty callback
    // row leaves cells 0 and 1 unknown.
    if (static_cast<int>(cells.size()) <= subItem) cells.resize(subItem + 1, Cell{{}, !rows_[row].callback});
    cells[subItem] = Cell{std::string(text), true};
  }
  Changed();
}

std::string ListView::ItemText(int row, int subItem) const {
  ListDispInfo info;
  {
    Lock l(ModelMutex());
    if (row < 0 || row >= static_cast<int>(rows_.size()) || subItem < 0) return {};
    const Row& r = rows_[row];
    // Under the lock, a known cell answers at once and a plain row's unknown cell answers "". Only
    // callback rows go on to the notice.
    if (subItem < static_cast<int>(r.cells.size()) && r.cells[subItem].known) return r.cells[subItem].text;
    if (!r.callback) return {};
    info.lParam = r.lParam;
  }
  // The owner is asked without the model's lock: its answer may need the device.
  // Only the first byte is cleared (an owner that writes nothing answers ""):
  // clearing all of it was a tenth of a cell's cost.
  char buffer[kListTextBufferSize];
  buffer[0] = '\0';
  info.row = row;
  info.subItem = subItem;
  info.mask = kLvifText;
  info.text = buffer;
  info.capacity = sizeof buffer;
  // Notify is not const, hence the cast. The owner writes into this stack buffer, up to `capacity`
  // bytes.
  const_cast<ListView*>(this)->Notify(kLvnGetDispInfo, &info);
  // Forcing a terminator in the last byte keeps strnlen and the copy inside the buffer even if the
  // owner filled it completely.
  buffer[sizeof buffer - 1] = '\0';
  std::string text(buffer, strnlen(buffer, sizeof buffer));
  if (info.mask & kLvifDiSetItem) {
    Lock l(ModelMutex());
    // The rows may have changed while the owner answered: keep it only for the same row.
    if (row < static_cast<int>(rows_.size()) && rows_[row].lParam == info.lParam) {
      auto& cells = rows_[row].cells;
      // A row's first answer gets room for itself only (a sort asks one column
      // of every row, and ten thousand rows of every column's room no longer
      // fit in the cache); the second makes room for every column at once, as
      // painting asks a row's cells one after another.
      if (static_cast<int>(cells.size()) <= subItem)
        cells.resize(cells.empty() ? static_cast<size_t>(subItem) + 1
                                   : std::max(static_cast<size_t>(subItem) + 1, columns_.size()));
      cells[subItem].text = text;
      cells[subItem].known = true;
    }
  }
  return text;
}

// Alternates a locked pass that copies known cells with one unlocked ItemText call for the first
// callback row whose cell is unknown. Example: rows 0 and 1 known, row 2 unknown: two ends are
// pushed, the pass breaks at 2, ItemText(2) fills it, and the next pass starts at 3.
ListView::TextColumn ListView::ItemTexts(int subItem) const {
  TextColumn out;
  // The count is fixed up front. A row removed meanwhile contributes an empty text, so `ends`
  // always has n entries.
  int n = ItemCount();
  out.ends.reserve(static_cast<size_t>(n));
  out.joined.reserve(static_cast<size_t>(n) * 16);
  for (int row = 0; row < n;) {
    {
      Lock l(ModelMutex());
      for (; row < n; ++row) {
        // A negative sub-item, a row past the current end, or a plain row's unknown cell each add
        // an empty text.
        if (subItem >= 0 && row < static_cast<int>(rows_.size())) {
          const Row& r = rows_[row];
          if (subItem < static_cast<int>(r.cells.size()) && r.cells[subItem].known) out.joined += r.cells[subItem].text;
          else if (r.callback) break;  // the owner is asked below, without the lock
        }
        out.ends.push_back(out.joined.size());
      }
    }
    if (row < n) {
      out.joined += ItemText(row, subItem);
      out.ends.push_back(out.joined.size());
      ++row;
    }
  }
  return out;
}

void ListView::SetItemImage(int row, int image) {
  {
    Lock l(ModelMutex());
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    rows_[row].image = image;
    rows_[row].imageKnown = true;
  }
  if (redraw_) Changed();
}

int ListView::ItemImage(int row) const {
  ListDispInfo info;
  {
    Lock l(ModelMutex());
    if (row < 0 || row >= static_cast<int>(rows_.size())) return -1;
    const Row& r = rows_[row];
    // A plain row answers its stored image (-1 unless set). A callback row answers a kept answer
    // once there is one.
    if (!r.callback || r.imageKnown) return r.image;
    info.lParam = r.lParam;
  }
  info.row = row;
  info.mask = kLvifImage;
  // If the owner leaves info.image as it is, -1 is answered.
  const_cast<ListView*>(this)->Notify(kLvnGetDispInfo, &info);
  if (info.mask & kLvifDiSetItem) {
    Lock l(ModelMutex());
    if (row < static_cast<int>(rows_.size()) && rows_[row].lParam == info.lParam) {
      rows_[row].image = info.image;
      rows_[row].imageKnown = true;
    }
  }
  return info.image;
}

int ListView::ItemCount() const {
  Lock l(ModelMutex());
  return static_cast<int>(rows_.size());
}

bool ListView::DeleteItem(int row) {
  {
    Lock l(ModelMutex());
    if (row < 0 || row >= static_cast<int>(rows_.size())) return false;
    rows_.erase(rows_.begin() + row);
    // Keeps top_ in the range 0 to count-1, or 0 when the list is empty.
    top_ = std::clamp(top_, 0, std::max(0, static_cast<int>(rows_.size()) - 1));
  }
  if (redraw_) Changed();
  return true;
}

void ListView::DeleteAllItems() {
  {
    Lock l(ModelMutex());
    rows_.clear();
    top_ = 0;
  }
  Changed();
}

// --- States

void ListView::SetItemState(int row, uint32_t state, uint32_t mask) {
  {
    Lock l(ModelMutex());
    // Only the bits in `mask` change. State 0x2 with mask 0x2 selects the row and leaves its focus
    // as it was.
    auto apply = [&](Row& r) { r.state = (r.state & ~mask) | (state & mask); };
    if (row == -1) {
      // Row -1 applies the bits to every row as given, without the one-focused-row rule below.
      for (Row& r : rows_) apply(r);
    } else {
      if (row < 0 || row >= static_cast<int>(rows_.size())) return;
      // One focused row, and one selected row without multiple selection.
      if (state & mask & kLvisFocused)
        for (Row& r : rows_) r.state &= ~kLvisFocused;
      // Other rows are cleared only when this call sets the bit. Clearing a bit touches no other
      // row.
      if ((state & mask & kLvisSelected) && !multi_)
        for (Row& r : rows_) r.state &= ~kLvisSelected;
      apply(rows_[row]);
    }
  }
  Changed();
}

uint32_t ListView::ItemState(int row, uint32_t mask) const {
  Lock l(ModelMutex());
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[row].state & mask : 0;
}

void ListView::SetSelected(int row, bool selected) { SetItemState(row, selected ? kLvisSelected : 0, kLvisSelected); }
bool ListView::IsSelected(int row) const { return ItemState(row, kLvisSelected) != 0; }

std::vector<int> ListView::SelectedRows() const {
  Lock l(ModelMutex());
  std::vector<int> out;
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i)
    if (rows_[i].state & kLvisSelected) out.push_back(i);
  return out;
}

// Builds the whole selected list just to count it.
int ListView::SelectedCount() const { return static_cast<int>(SelectedRows().size()); }

int ListView::FirstSelected() const {
  auto rows = SelectedRows();
  return rows.empty() ? -1 : rows.front();
}

int ListView::FocusedRow() const {
  Lock l(ModelMutex());
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i)
    if (rows_[i].state & kLvisFocused) return i;
  return -1;
}

// --- Paging

void ListView::SetClientSize(int width, int height) {
  Lock l(ModelMutex());
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
}

int ListView::TopIndex() const {
  Lock l(ModelMutex());
  return top_;
}

int ListView::HitTest(Point point) const {
  Lock l(ModelMutex());
  int header = (style_ & kLvsTypeMask) == kLvsReport ? kListHeaderHeight : 0;
  if (point.x < 0 || point.y < header) return -1;
  // Example: report view, top_ 10, y = 24+40 gives row 10 + 40/17 = 12. A point past the last row
  // answers -1.
  int row = top_ + (point.y - header) / kListRowHeight;
  return row < static_cast<int>(rows_.size()) ? row : -1;
}

Point ListView::RowPoint(int row) const {
  Lock l(ModelMutex());
  int header = (style_ & kLvsTypeMask) == kLvsReport ? kListHeaderHeight : 0;
  // x is fixed at 4. Rows above top_ get a negative y.
  return Point{4, header + (row - top_) * kListRowHeight + kListRowHeight / 2};
}

int ListView::RowsPerPage() const {
  Lock l(ModelMutex());
  int header = (style_ & kLvsTypeMask) == kLvsReport ? kListHeaderHeight : 0;
  // With the default height of 400 in report view: (400-24)/17 = 22. The answer is never below 1,
  // even when the header does not fit.
  return std::max(1, (height_ - header) / kListRowHeight);
}

void ListView::EnsureVisible(int row) {
  int page = RowsPerPage();
  Lock l(ModelMutex());
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  // Scrolls as little as possible: with a page of 22 and top_ 0, row 30 sets top_ to 9, making it
  // the last row shown. A row already shown leaves top_ unchanged.
  if (row < top_) top_ = row;
  else if (row >= top_ + page) top_ = row - page + 1;
}

// --- Sorting

std::vector<int> ListView::SortItems(const std::function<int(int, int)>& compare) {
  // Bottom-up merge: each step reads two runs and writes one, so whatever the
  // comparison says, every index is written exactly once.
  return ApplyOrder(MergeOrder(ItemCount(), compare));
}

std::vector<int> ListView::ApplyOrder(std::vector<int> order) {
  {
    Lock l(ModelMutex());
    // Rows added or removed by the comparison's owner are left as they are.
    if (rows_.size() != order.size()) return {};
    // In place, a cycle of the permutation at a time: no second list of rows.
    std::vector<bool> placed(order.size());
    // Example: order {2,0,1}. Row 0 is held; slot 0 takes row 2; slot 2 takes row 1; then 0 is
    // already placed, so slot 1 takes the held row. The result is {r2,r0,r1}, and row i is the
    // former row order[i].
    for (size_t start = 0; start < order.size(); ++start) {
      if (placed[start]) continue;
      Row held = std::move(rows_[start]);
      size_t at = start;
      for (;;) {
        placed[at] = true;
        auto from = static_cast<size_t>(order[at]);
        // An out-of-range or already-placed source ends the cycle, and the held row fills the slot
        // where it stopped.
        if (from >= order.size() || placed[from]) break;
        rows_[at] = std::move(rows_[from]);
        at = from;
      }
      rows_[at] = std::move(held);
    }
  }
  Changed();
  return order;
}

// --- Drawing and notices

uint32_t ListView::RowBackground(int row) {
  if (row < 0 || row >= ItemCount()) return kClrDefault;
  ListCustomDraw draw;
  draw.stage = kCddsPrePaint;
  // Two stages: the item notice is sent only when the owner answers the pre-paint notice with
  // kCdrfNotifyItemDraw. An owner that leaves textBackground alone yields kClrDefault.
  if (!(Notify(kNmCustomDraw, &draw) & kCdrfNotifyItemDraw)) return kClrDefault;
  ListCustomDraw item;
  item.stage = kCddsItemPrePaint;
  item.row = row;
  item.lParam = ItemParam(row);
  Notify(kNmCustomDraw, &item);
  return item.textBackground;
}

// Goes through SetExStyle so that fullRow_ is recomputed from the same bits.
void ListView::SetCheckBoxes(bool on) { SetExStyle(on ? exStyle_ | kLvsExCheckBoxes : exStyle_ & ~kLvsExCheckBoxes); }
bool ListView::HasCheckBoxes() const { return (exStyle_ & kLvsExCheckBoxes) != 0; }
void ListView::SetCheck(int row, bool checked) {
  {
    Lock l(ModelMutex());
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    rows_[row].checked = checked;
  }
  if (redraw_) Changed();
}
bool ListView::GetCheck(int row) const {
  Lock l(ModelMutex());
  return row >= 0 && row < static_cast<int>(rows_.size()) && rows_[row].checked;
}

int64_t ListView::Notify(int code, void* param) {
  // The param struct's address passes to the owner as an integer. Every caller here passes a stack
  // object that lives until the call returns.
  return owner_.OnNotify(*this, code, static_cast<int64_t>(reinterpret_cast<intptr_t>(param)));
}

std::string ListView::Value() const {
  Lock l(ModelMutex());
  // Only texts already known: the owner is never asked from here (this may
  // run on the control server's thread).
  std::string v = std::to_string(rows_.size()) + " rows";
  for (size_t i = 0; i < rows_.size(); ++i) {
    v += "; " + std::string(rows_[i].state & kLvisSelected ? "*" : "") + std::to_string(i) + ":";
    if (exStyle_ & kLvsExCheckBoxes) v += rows_[i].checked ? " [x]" : " [ ]";
    for (size_t c = 0; c < rows_[i].cells.size(); ++c)
      v += (c ? " | " : " ") + (rows_[i].cells[c].known ? rows_[i].cells[c].text : std::string("?"));
  }
  return v;
}

bool ListView::ApplyUserValue(std::string_view value, std::string& error) {
  // The count is taken once, and every row number is checked against it.
  int count = ItemCount();
  auto rowOf = [&](std::string_view text, int& row) {
    if (ParseInt(text, row) && row >= 0 && row < count) return true;
    error = "no row " + std::string(text);
    return false;
  };
  if (value.substr(0, 4) == "key ") {
    static constexpr std::pair<std::string_view, int> kKeys[] = {{"delete", 0x2E}, {"return", 0x0D}, {"space", 0x20}};
    for (auto [name, vk] : kKeys) {
      if (value.substr(4) != name) continue;
      // Each key name is sent as a key-down with no modifier held.
      ListKeyDown key{vk, false, false, false};
      Notify(kLvnKeyDown, &key);
      return true;
    }
    error = "unknown key " + std::string(value.substr(4)) + " (delete, return or space)";
    return false;
  }
  for (std::string_view verb : {"click ", "rclick "}) {
    if (value.substr(0, verb.size()) != verb) continue;
    int row;
    if (!rowOf(value.substr(verb.size()), row)) return false;
    {
      // A click selects the row alone; a right-click on a selected row keeps the selection.
      Lock l(ModelMutex());
      // "click" leaves only the row selected. "rclick" on a row that is already selected keeps the
      // other selections and only moves focus. multi_ is not consulted because the bits are
      // written directly.
      bool keep = verb == "rclick " && (rows_[row].state & kLvisSelected);
      for (auto& r : rows_) r.state &= keep ? ~kLvisFocused : ~(kLvisSelected | kLvisFocused);
      rows_[row].state |= kLvisSelected | kLvisFocused;
    }
    Changed();
    ListItemNotice notice{row, 0};
    Notify(verb == "click " ? kNmClick : kNmRClick, &notice);
    return true;
  }
  if (value.substr(0, 5) == "drag ") {
    std::string_view rest = value.substr(5);
    size_t space = rest.find(' ');
    int from, to;
    if (space == std::string_view::npos) {
      error = "drag takes two rows";
      return false;
    }
    // "drag 2 5" splits at the first space, and both parts must be rows.
    if (!rowOf(rest.substr(0, space), from) || !rowOf(rest.substr(space + 1), to)) return false;
    // The button goes down on `from`, the mouse moves to `to` and lets go
    // there; the moves and the release reach the window only while it holds
    // the capture, as they would.
    ListItemNotice notice{from, 0};
    Notify(kLvnBeginDrag, &notice);
    const WindowHandle window = owner_.Handle();
    const int64_t at = PointParam(RowPoint(to));
    // The capture is checked before each message. If the begin-drag handler took no capture,
    // nothing follows; if the move releases it, the button-up is skipped.
    if (window && GetCapture() == window) owner_.OnMessage(kWmMouseMove, 0, at);
    if (window && GetCapture() == window) owner_.OnMessage(kWmLButtonUp, 0, at);
    return true;
  }
  for (std::string_view verb : {"check ", "uncheck ", "activate "}) {
    if (value.substr(0, verb.size()) != verb) continue;
    int row;
    if (!ParseInt(value.substr(verb.size()), row) || row < 0 || row >= count) {
      error = "no row " + std::string(value.substr(verb.size()));
      return false;
    }
    ListItemNotice notice{row, 0};
    if (verb == "activate ") {
      {
        Lock l(ModelMutex());
        // Activation clears every other row's selection regardless of multi_, then selects and
        // focuses the row before the notice.
        for (auto& r : rows_) r.state &= ~(kLvisSelected | kLvisFocused);
        rows_[row].state |= kLvisSelected | kLvisFocused;
      }
      Changed();
      Notify(kLvnItemActivate, &notice);
      return true;
    }
    // Refused without the check-box style. SetCheck calls Changed() only while redraw_ is on, and
    // the notice follows.
    if (!HasCheckBoxes()) {
      error = "the list has no check boxes";
      return false;
    }
    SetCheck(row, verb == "check ");
    Notify(kLvnItemChanged, &notice);
    return true;
  }
  // Otherwise, a comma list: "1,3" gives {1,3} and "" clears the selection. "1,,3" fails on the
  // empty piece, while "1," is accepted as {1}. Focus is not touched.
  std::vector<int> wanted;
  while (!value.empty()) {
    size_t comma = value.find(',');
    int row;
    if (!ParseInt(value.substr(0, comma), row) || row < 0 || row >= count) {
      error = "no row " + std::string(value.substr(0, comma));
      return false;
    }
    wanted.push_back(row);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
  }
  // Checked before any change, so a refusal leaves the selection as it was.
  if (wanted.size() > 1 && !multi_) {
    error = "the list takes one selected row";
    return false;
  }
  {
    Lock l(ModelMutex());
    for (auto& r : rows_) r.state &= ~kLvisSelected;
    for (int row : wanted) rows_[row].state |= kLvisSelected;
  }
  Changed();
  return true;
}

}  // namespace hub::platform::ui
