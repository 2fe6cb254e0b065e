// CShellView: the item list - filling, refreshing, cells, sorting, status
// texts, the list's notices and the default action of a row.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/product_profile.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "common/track_name.h"
#include "platform/log.h"
#include "platform/shell/drag_drop.h"
#include "shell/namespace/data_object.h"
#include "shell/namespace/drop_target.h"
#include "shell/namespace/enum_id_list.h"
#include "shell/namespace/namespace_listing.h"
#include "shell/namespace/shell_folder.h"
#include "shell/namespace/shell_view.h"
#include "shell/namespace/the_client.h"
#include "shell/namespace/tool_services.h"
#include "shell/namespace/transfer_services.h"
#include "shell/namespace/view_menus.h"

namespace hub {

using namespace hub::platform;

namespace {

// Windows virtual-key codes for Return, Insert, Delete and Left; letter keys are compared as their
// uppercase characters.
constexpr int kVkReturn = 0x0D;
constexpr int kVkInsert = 0x2D;
constexpr int kVkDelete = 0x2E;
constexpr int kVkLeft = 0x25;

// FillItemList checks only the first new record against these kinds to decide whether the whole
// listing is a message.
bool IsMessageRow(uint32_t kind) {
  return kind == ItemMessageLine || kind == ItemMessageHead || kind == ItemLink || kind == ItemNotice;
}


}  // namespace

std::optional<size_t> CShellView::IndexOf(int64_t param) const {
  // A list row's param is its record's index plus one, so 0 and negatives are never records. For
  // example, param 1 gives items_[0], and a param above the size gives nullopt.
  if (param <= 0 || static_cast<uint64_t>(param) > items_.size()) return std::nullopt;
  return static_cast<size_t>(param - 1);
}

std::optional<size_t> CShellView::RowIndex(int row) const {
  // Row to param to record. A missing list or a row outside the list gives nullopt.
  if (!list_ || row < 0 || row >= list_->ItemCount()) return std::nullopt;
  return IndexOf(list_->ItemParam(row));
}

std::optional<PackedItem> CShellView::PackedOf(int64_t param) const {
  std::optional<size_t> i = IndexOf(param);
  if (!i) return std::nullopt;
  return items_[*i];
}

std::optional<PackedItem> CShellView::RowPacked(int row) const {
  std::optional<size_t> i = RowIndex(row);
  if (!i) return std::nullopt;
  return items_[*i];
}

OwnedIdList CShellView::RowIds(int row) const {
  std::optional<size_t> i = RowIndex(row);
  // Unpack builds a new id list owned by the caller. A bad row gives an empty one.
  return i ? items_.Unpack(*i) : OwnedIdList();
}

CShellView::RowIdLists CShellView::SelectedIds() const {
  RowIdLists lists;
  if (!list_) return lists;
  // Rows whose ids cannot be unpacked are skipped, so ids can be shorter than the selection. The
  // pointer in ids is taken before its owner moves into owned, and it is valid only while the
  // returned lists live.
  for (int row : list_->SelectedRows())
    if (OwnedIdList ids = RowIds(row)) {
      lists.ids.push_back(ids.get());
      lists.owned.push_back(std::move(ids));
    }
  return lists;
}

void CShellView::DropAllRows() {
  // Records and rows are cleared together, so that no row keeps a param pointing past items_.
  items_.Clear();
  if (list_) list_->DeleteAllItems();
}

void CShellView::SendLeftKey() {
  ++leftKeys_;
  ui::ListKeyDown key{kVkLeft, false, false, false};
  (void)key;  // the model's list moves nothing on Left; the press is counted
}

// --- Filling and refreshing

void CShellView::FillItemList() {
  if (!list_ || !folder_) return;
  // The lock is held for the whole fill, including the sort and the status texts.
  std::lock_guard lock(ListingLock());
  // Taken before the listing: a change while it runs shows at the next refresh.
  filledAt_ = ListingStampNow();
  // The listing packs its records as it makes them: a row holds its
  // record's fixed fields and texts, not a block of 3 KB.
  size_t first = items_.size();
  // A view of this folder that closed since nothing changed left its rows.
  if (!(filledAt_ && items_.empty() && TakeKeptListing(folder_->AbsoluteIds(), *filledAt_, items_)))
    folder_->ListPacked(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, items_);
  list_->SetRedraw(false);
  bool messages = false;
  if (first < items_.size() && IsMessageRow(items_[first].Kind())) {
    messages = true;
    // Dropping the stamp makes the next RefreshItemList refill instead of taking its early return.
    filledAt_.reset();  // a message is asked again each time
    if (columns_) columns_->StopPersisting();
  }
  std::vector<int64_t> params(items_.size() - first);
  // Record n gets param n + 1. For example, three new records after first = 0 get params 1, 2 and
  // 3.
  for (size_t n = first; n < items_.size(); ++n) params[n - first] = static_cast<int64_t>(n + 1);
  list_->AppendCallbackItems(params);
  // Only for a message listing: the first column is sized to its text.
  if (messages && list_->ColumnCount() > 0) list_->SetColumnWidth(0, ui::kLvscwAutoSize);
  // Sorted while redraw is off, so the rows appear once, in order.
  SortList();
  list_->SetRedraw(true);
  UpdateFolderStatus();
  UpdateSelectionStatus();
  if (folderKind_.kind == FolderPlaylist) {
    // Only the low 16 bits are the width. A value of 0 leaves the column as it is.
    uint32_t width = SettingDword("JB_PlaylistFirstColumnWidth", 0) & 0xFFFF;
    if (width && list_->ColumnCount() > 0) list_->SetColumnWidth(0, static_cast<int>(width));
  }
}

void CShellView::RememberReselect(int row) {
  reselect_ = row;
  // The selection is stored with the row so that RefreshItemList can tell whether it changed
  // before honouring the row.
  reselectSelection_ = list_ ? list_->SelectedRows() : std::vector<int>();
}

void CShellView::RefreshItemList() {
  if (!list_) return;
  // If the list is filled and nothing changed since filledAt_, only the status texts are redone.
  // The reselect state stays pending for a later refresh.
  if (filledAt_ && list_->ItemCount() > 0 && ListingStampNow() == filledAt_) {
    UpdateFolderStatus();
    UpdateSelectionStatus();
    return;
  }
  int count = list_->ItemCount();
  // The last row visible before the refill, capped at count - 2. For example, top 10 with 20 rows
  // a page in a 100-row list gives 29. With a single row it is -1, and nothing is scrolled.
  int target = std::min(list_->TopIndex() + list_->RowsPerPage() - 1, count - 2);
  int reselect = reselect_;
  // Any change to the selection since RememberReselect cancels the reselect.
  if (reselect >= 0 && list_->SelectedRows() != reselectSelection_) reselect = -1;
  reselect_ = -1;
  reselectSelection_.clear();
  DropAllRows();
  FillItemList();
  // Only a row that exists is scrolled to (short lists have none).
  if (target >= 0 && target < list_->ItemCount()) list_->EnsureVisible(target);
  if (reselect >= 0 && reselect < list_->ItemCount()) {
    list_->SetItemState(reselect, ui::kLvisSelected | ui::kLvisFocused, ui::kLvisSelected | ui::kLvisFocused);
    list_->EnsureVisible(reselect);
    SendLeftKey();
  }
}

void CShellView::SetViewMode(int mode) {
  // mode indexes both tables in parallel: 0 icon, 1 details (report), 2 small icons, 3 list. Any
  // other value is ignored.
  static constexpr uint32_t kModes[] = {FVM_ICON, FVM_DETAILS, FVM_SMALLICON, FVM_LIST};
  static constexpr uint32_t kTypes[] = {ui::kLvsIcon, ui::kLvsReport, ui::kLvsSmallIcon, ui::kLvsList};
  if (mode < 0 || mode > 3) return;
  viewMode_ = kModes[mode];
  if (list_) list_->SetStyle((list_->Style() & ~ui::kLvsTypeMask) | kTypes[mode]);
  // Data folders and data-file rows share one setting; every other folder uses the audio one.
  bool data = folderKind_.kind == FolderData || folderKind_.kind == ItemDataFile;
  // Unsaved, the next view opens in the mode it had before.
  (void)WriteSettingDword(data ? "Gen_DataViewMode" : "Gen_AudioViewMode", viewMode_);
}

void CShellView::SelectAllRows() {
  if (!list_) return;
  // Row -1 applies the state to every row in one call.
  list_->SetItemState(-1, ui::kLvisSelected, ui::kLvisSelected);
  UpdateSelectionStatus();
}

void CShellView::InvertSelection() {
  if (!list_) return;
  // Each row is toggled on its own, so selected rows become unselected and the rest selected.
  for (int row = 0; row < list_->ItemCount(); ++row) list_->SetSelected(row, !list_->IsSelected(row));
  UpdateSelectionStatus();
}

// --- Cells and sorting

std::string CShellView::CellTextOf(int row, int columnId) {
  std::optional<PackedItem> item = RowPacked(row);
  return item ? CellText(*item, columnId, folderKind_) : std::string();
}

ui::ListView::TextColumn CShellView::ColumnTexts(int subItem, const std::vector<int64_t>& params) const {
  // Read from the rows' records, as the list would ask for each: a sort
  // reads a whole column, and the names need no string a row.
  ui::ListView::TextColumn out;
  int rows = static_cast<int>(params.size());
  // Without columns_, every sub-item reads as column 0, the name.
  int column = columns_ ? columns_->ColumnOfSubItem(subItem) : 0;
  out.ends.reserve(static_cast<size_t>(rows));
  out.joined.reserve(static_cast<size_t>(rows) * 24);
  char cell[ui::kListTextBufferSize];
  for (int row = 0; row < rows; ++row) {
    std::optional<PackedItem> item = PackedOf(params[static_cast<size_t>(row)]);
    // A row with no record falls back to the list's own text for the row at the same position.
    if (!item) {
      out.joined += list_->ItemText(row, subItem);
    } else if (column == 0) {
      std::string_view name = RowDisplayName(*item);
      // As the list keeps a cell: cut to its buffer on a character boundary.
      if (name.size() < sizeof cell) out.joined += name;
      else {
        CopyCellText(name, cell, sizeof cell);
        out.joined += cell;
      }
    } else {
      CopyCellText(CellText(*item, column, folderKind_), cell, sizeof cell);
      out.joined += cell;
    }
    // ends[r] is the offset just past row r's text. For example, "ab" and "c" give joined "abc"
    // and ends {2, 3}.
    out.ends.push_back(out.joined.size());
  }
  return out;
}

void CShellView::SortByListColumn(int listColumn) {
  if (!list_ || listColumn < 0 || listColumn >= list_->ColumnCount()) return;
  // Sorting follows the column's sub-item, not its display position.
  int sub = list_->Columns()[listColumn].subItem;
  // A second click on the sorted column reverses it.
  if (sub == sortColumn_) sortDirection_ = -sortDirection_;
  else {
    sortColumn_ = sub;
    // A newly chosen column always starts with direction 1.
    sortDirection_ = 1;
  }
  SortList();
}

CShellView::RowKey CShellView::RowKeyOf(const std::optional<PackedItem>& item, std::string_view text,
                                        std::string_view name, bool times) const {
  RowKey k;
  // Cut before the pin marks and the key are made, so nothing past kSortTextLimit affects the
  // order.
  text = text.substr(0, kSortTextLimit);
  k.pinned = PinnedMarks(text);
  bool timed = false;
  uint32_t added = 0, modified = 0;
  if (item) {
    k.kind = item->Kind();
    // Times count only between two tracks (other rows have none).
    timed = IsTrackKind(k.kind);
    if (timed && times) {
      // The added and modified times are read from the packed track fields only when a date rule
      // asks for them.
      added = item->TrackU32(offsetof(_AUDIODATA, added));
      modified = item->TrackU32(offsetof(_AUDIODATA, modified));
    }
  }
  k.key = MakeSortKey(text, name, timed, added, modified);
  return k;
}

int CShellView::CompareKeys(const RowKey& a, const RowKey& b, int columnId, SortRule rule, bool folderOrder) {
  // Pin marks decide first, when they differ and ComparePinnedMarks gives an answer. Then comes
  // the folder's order where it applies, and last the sort keys in the current direction.
  if (a.pinned != b.pinned)
    if (auto pinned = ComparePinnedMarks(a.pinned, b.pinned)) return *pinned;
  if (folderOrder && UsesFolderOrder(folderKind_, columnId, a.kind, b.kind) && folder_ && a.ids && b.ids) {
    HRESULT hr = folder_->CompareIDs(99, a.ids, b.ids);
    // The result's low 16 bits, read as a signed short, are the shell's comparison: negative, zero
    // or positive.
    return static_cast<int16_t>(static_cast<uint16_t>(hr & 0xFFFF));
  }
  return CompareSortKeys(a.key, b.key, rule, sortDirection_);
}

// Both keys and both id lists are made again from the list's texts at every call to this
// comparison.
int CShellView::CompareRows(int a, int b) {
  if (!list_) return 0;
  int columnId = columns_ ? columns_->ColumnOfSubItem(sortColumn_) : 0;
  SortRule rule = SortRuleOf(columns_ ? columns_->GetColumnName(columnId) : std::string());
  std::string textA = list_->ItemText(a, sortColumn_), nameA = list_->ItemText(a, 0);
  std::string textB = list_->ItemText(b, sortColumn_), nameB = list_->ItemText(b, 0);
  RowKey x = RowKeyOf(RowPacked(a), textA, nameA, true), y = RowKeyOf(RowPacked(b), textB, nameB, true);
  OwnedIdList idsA = RowIds(a), idsB = RowIds(b);
  x.ids = idsA.get();
  y.ids = idsB.get();
  return CompareKeys(x, y, columnId, rule, true);
}

bool CShellView::SortByFoldedNames(const std::vector<int64_t>& params, int columnId) {
  const size_t rows = params.size();
  // The byte sort applies only when there is one param for every row. A false return lets SortList
  // take its general path.
  if (rows != static_cast<size_t>(list_->ItemCount())) return false;
  std::string folded;
  folded.reserve(rows * 48);
  std::vector<size_t> ends(rows);
  std::vector<uint32_t> kinds;
  for (size_t r = 0; r < rows; ++r) {
    std::optional<PackedItem> item = PackedOf(params[r]);
    if (!item) return false;
    const uint32_t kind = item->Kind();
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    // What the comparison reads of a name: its cell's text (cut at 259
    // bytes, never below kSortTextLimit) cut to kSortTextLimit.
    const std::string_view name = RowDisplayName(*item).substr(0, kSortTextLimit);
    unsigned char any = 0;
    for (char c : name) any |= static_cast<unsigned char>(c);
    const bool digits = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    // A non-ASCII byte, an all-digit name, pin marks or an embedded NUL all return false, so
    // SortList takes its general path.
    if (any >= 0x80 || digits || PinnedMarks(name) != 0 || std::memchr(name.data(), 0, name.size())) return false;
    const size_t at = folded.size();
    folded.append(name);
    for (size_t i = at; i < folded.size(); ++i) {
      auto u = static_cast<unsigned char>(folded[i]);
      // Only 'A' to 'Z' make u - 'A' below 26 as an unsigned char. For example, 'Q' becomes 'q',
      // while '[' gives 26 and stays as it is.
      folded[i] = static_cast<char>(u + (static_cast<unsigned char>(u - 'A') < 26 ? 'a' - 'A' : 0));
    }
    ends[r] = folded.size();
  }
  // If the folder's order could decide for any pair of kinds present, the byte order is refused.
  for (uint32_t x : kinds)
    for (uint32_t y : kinds)
      if (UsesFolderOrder(folderKind_, columnId, x, y)) return false;
  std::vector<std::string_view> folds(rows);
  for (size_t r = 0; r < rows; ++r) {
    // Each row's slice runs from the previous row's end to its own.
    const size_t begin = r ? ends[r - 1] : 0;
    folds[r] = std::string_view(folded).substr(begin, ends[r] - begin);
  }
  list_->ApplyOrder(OrderByTexts(folds, sortDirection_));
  return true;
}

void CShellView::SortList() {
  if (!list_) return;
  // The rows' values under one lock, not a lock a row.
  const std::vector<int64_t> params = list_->ItemParams();
  int columnId = columns_ ? columns_->ColumnOfSubItem(sortColumn_) : 0;
  SortRule rule = SortRuleOf(columns_ ? columns_->GetColumnName(columnId) : std::string());
  // Every view opens sorted by its names: where their bytes decide, nothing else is made.
  if (sortColumn_ == 0 && rule == SortRule::Text && SortByFoldedNames(params, columnId)) return;
  // Each row's texts and times are read once, not at every comparison; the
  // texts of a column come back to back, not one string a row.
  ui::ListView::TextColumn texts = ColumnTexts(sortColumn_, params);
  ui::ListView::TextColumn names;
  // The names are read as a separate column only when the sort is by another column; otherwise the
  // texts are the names.
  if (sortColumn_ != 0) names = ColumnTexts(0, params);
  const ui::ListView::TextColumn& nameColumn = sortColumn_ != 0 ? names : texts;
  int rows = static_cast<int>(std::min(texts.size(), static_cast<size_t>(list_->ItemCount())));
  // The times are loaded only for the two date rules.
  bool times = rule == SortRule::Added || rule == SortRule::Modified;
  // Each column is folded once here, not at every comparison.
  std::string foldedTexts = FoldAsciiLetters(texts.joined);
  std::string foldedNames = sortColumn_ != 0 ? FoldAsciiLetters(names.joined) : std::string();
  const std::string& foldedNameColumn = sortColumn_ != 0 ? foldedNames : foldedTexts;
  auto folded = [](const ui::ListView::TextColumn& column, const std::string& fold, size_t r, size_t limit) {
    size_t begin = r ? column.ends[r - 1] : 0;
    // A row's slice of a folded column, cut to limit. Texts are cut to kSortTextLimit, while names
    // are taken whole.
    return std::string_view(fold).substr(begin, std::min(column.ends[r] - begin, limit));
  };
  auto keyOf = [&](size_t r) {
    RowKey k = RowKeyOf(PackedOf(params[r]), texts[r], nameColumn[r], times);
    AttachFolded(k.key, folded(texts, foldedTexts, r, kSortTextLimit), folded(nameColumn, foldedNameColumn, r, std::string::npos));
    return k;
  };
  // Lists hold few kinds of rows: whether the folder's order can decide is
  // found once over each pair of them, not at every comparison.
  std::vector<uint32_t> kinds;
  for (size_t r = 0; r < static_cast<size_t>(rows); ++r) {
    std::optional<PackedItem> item = PackedOf(params[r]);
    // A row without a record counts as kind 0.
    uint32_t kind = item ? item->Kind() : 0;
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  }
  bool folderOrder = false;
  for (uint32_t x : kinds)
    for (uint32_t y : kinds) folderOrder = folderOrder || UsesFolderOrder(folderKind_, columnId, x, y);

  // Where the texts alone decide for every row (folded ASCII under the text
  // rule, nothing pinned, no numbers, no folder order), the rows are ordered
  // by their texts' bytes, and only rows of equal texts get a whole key (to
  // be told apart by their names): a large list is sorted without a key a row.
  bool byTexts = !folderOrder && rule == SortRule::Text && rows == list_->ItemCount();
  std::vector<std::string_view> folds;
  if (byTexts) {
    folds.reserve(static_cast<size_t>(rows));
    for (size_t r = 0; r < static_cast<size_t>(rows) && byTexts; ++r) {
      const RowKey k = keyOf(r);  // not kept: only its folded text is
      // The first row that fails a test ends the loop and sends the sort to the general path.
      byTexts = !k.pinned && !k.key.number && k.key.textAscii &&
                std::memchr(k.key.textFolded.data(), 0, k.key.textFolded.size()) == nullptr;
      folds.push_back(k.key.textFolded);
    }
  }
  if (byTexts) {
    std::vector<int> order = OrderByTexts(folds, sortDirection_);
    // Walks runs of equal folded texts. For example, texts "b", "a", "b" in ascending order give
    // [1, 0, 2], with the run {0, 2} of "b".
    for (size_t i = 0; i < order.size();) {
      size_t j = i + 1;
      while (j < order.size() && folds[static_cast<size_t>(order[j])] == folds[static_cast<size_t>(order[i])]) ++j;
      // Ties get whole keys only when the sort is by a column other than the name; a name sort
      // keeps the order OrderByTexts gave. The stable sort keeps that order among full ties.
      if (j - i > 1 && sortColumn_ != 0) {
        std::vector<std::pair<int, RowKey>> tied;
        for (size_t k = i; k < j; ++k) tied.emplace_back(order[k], keyOf(static_cast<size_t>(order[k])));
        std::stable_sort(tied.begin(), tied.end(), [&](const auto& a, const auto& b) {
          return CompareKeys(a.second, b.second, columnId, rule, folderOrder) < 0;
        });
        for (size_t k = i; k < j; ++k) order[k] = tied[k - i].first;
      }
      i = j;
    }
    list_->ApplyOrder(std::move(order));
    return;
  }

  std::vector<RowKey> keys;
  keys.reserve(static_cast<size_t>(rows));
  // The general path: one key a row, made once before any comparison.
  for (size_t r = 0; r < static_cast<size_t>(rows); ++r) keys.push_back(keyOf(r));
  // The folder's order compares item-id lists: made for this sort only.
  std::vector<OwnedIdList> lists;
  if (folderOrder) {
    lists.reserve(keys.size());
    // Id lists are made only when the folder's order may decide. lists owns them for the whole
    // sort, while the keys hold raw pointers into them.
    for (int row = 0; row < rows; ++row) {
      lists.push_back(RowIds(row));
      keys[static_cast<size_t>(row)].ids = lists.back().get();
    }
  }
  // Each row carries its record's index, so nothing else follows the order.
  list_->SortItemsBy([&](int a, int b) {
    // a and b index keys. Anything out of range compares as equal.
    if (a < 0 || b < 0 || a >= rows || b >= rows) return 0;
    return CompareKeys(keys[static_cast<size_t>(a)], keys[static_cast<size_t>(b)], columnId, rule, folderOrder);
  });
}

// --- Status texts

void CShellView::UpdateFolderStatus() {
  if (!list_) return;
  int rows = list_->ItemCount();
  const RowFolder& f = folderKind_;
  try {
    if (f.kind == FolderTrackList && f.key == kTrackListSearch) {
      // The search rows above the results are not matches.
      int matches = 0;
      for (int row = 0; row < rows; ++row)
        if (std::optional<PackedItem> item = RowPacked(row); item && item->Kind() != ItemCommandLink) ++matches;
      SetStatus(0, MatchCountText(matches));
      // The product key, where the searches store it.
      SetStatus(1, SettingString("SQL_LastSearchQuery", ""));
      return;
    }
    if (f.kind != FolderTrackList && f.kind != FolderSegment && f.kind != FolderPlaylist && f.kind != FolderData) {
      SetStatus(0, ItemCountText(rows));
      return;
    }
    KernelDevice& d = TheClient();
    // Cut to 32 bits, then widened again for the sums below.
    uint64_t freeKB = static_cast<uint32_t>(d.GetStorageFreeKB());
    PidlItem folder = PidlItem::LastOf(ids_.get());
    // A segment takes its used and free sizes from the device, unless SegmentOp3170 is true, in
    // which case it falls through to the summing below.
    if (f.kind == FolderSegment && !d.SegmentOp3170()) {
      SetStatus(0, FolderFilesText(rows, static_cast<uint32_t>(d.GetSegmentUsedKB(folder.Id())), std::nullopt,
                                   static_cast<uint32_t>(d.GetSegmentFreeKB(folder.Id()))));
      return;
    }
    // The all-tracks list shows the device's audio total, not a sum of its rows.
    if (f.kind == FolderTrackList && f.key == kTrackListAll) {
      SetStatus(0, FolderFilesText(rows, static_cast<uint32_t>(d.GetAudioTotalKB()), std::nullopt, freeKB));
      return;
    }
    if (f.kind == FolderData) {
      KernelId root;
      d.GetDataRoot(root);
      // Only the data root uses the device's data total; other data folders sum their rows.
      if (root == folder.Id()) {
        SetStatus(0, FolderFilesText(rows, static_cast<uint32_t>(d.GetDataTotalKB()), std::nullopt, freeKB));
        return;
      }
    }
    // Every other list sums its rows: the KB first, then one division, so
    // many small files still add up.
    uint64_t kb = 0, seconds = 0;
    for (int row = 0; row < rows; ++row) {
      if (std::optional<PackedItem> item = RowPacked(row)) {
        kb += RowSizeKB(*item);
        seconds += RowSeconds(*item);
      }
    }
    std::optional<uint64_t> length;
    // Data folders show no playing length.
    if (f.kind != FolderData) length = seconds;
    SetStatus(0, FolderFilesText(rows, kb, length, freeKB));
  } catch (const CPidlException& e) {
    platform::LogError("status bar", std::string("a row that cannot be read leaves the totals unshown: ") + e.what());
  } catch (const std::exception& e) {
    ReportClientException("", e);
  }
}

void CShellView::UpdateSelectionStatus() {
  if (!list_) return;
  const RowFolder& f = folderKind_;
  // Only these four folder kinds show a selection. An empty selection leaves the status text as it
  // was.
  if (f.kind != FolderSegment && f.kind != FolderTrackList && f.kind != FolderPlaylist && f.kind != FolderData) return;
  std::vector<int> selected = list_->SelectedRows();
  if (selected.empty()) return;
  uint64_t kb = 0, seconds = 0;
  for (int row : selected) {
    if (std::optional<PackedItem> item = RowPacked(row)) {
      kb += RowSizeKB(*item);
      seconds += RowSeconds(*item);
    }
  }
  std::optional<uint64_t> length;
  if (f.kind != FolderData) length = seconds;
  SetStatus(0, SelectionText(static_cast<int>(selected.size()), kb, length));
}

// --- Notices of the list

int64_t CShellView::OnListNotify(int code, int64_t param) {
  // The notice's parameter carries a pointer to the notice's structure.
  void* p = reinterpret_cast<void*>(static_cast<intptr_t>(param));
  try {
    switch (code) {
      case ui::kLvnGetDispInfo: {
        auto* info = static_cast<ui::ListDispInfo*>(p);
        // The same rule as IndexOf: param 1 is record 0, and a bad param leaves the request
        // unanswered.
        if (info->lParam <= 0 || static_cast<uint64_t>(info->lParam) > items_.size()) return 0;
        auto record = static_cast<size_t>(info->lParam - 1);
        if (info->mask & ui::kLvifImage) {
          ComPtr<IExtractIconA> icon;
          OwnedIdList owned = items_.Unpack(record);
          LPCITEMIDLIST ids = owned.get();
          if (ids && folder_ && folder_->GetUIObjectOf(window_, 1, &ids, IID_IExtractIconA, nullptr, icon.Out()) == S_OK &&
              icon) {
            // Only the index is used. If GetIconLocation fails, the image is left unchanged.
            char file[260] = {};
            int32_t index = -1;
            uint32_t flags = 0;
            if (icon->GetIconLocation(GIL_FORSHELL, file, sizeof file, &index, &flags) == S_OK) info->image = index;
          }
        }
        if (info->mask & ui::kLvifText) {
          int column = columns_ ? columns_->ColumnOfSubItem(info->subItem) : 0;
          // Each cell is copied and cut to the buffer the list offers.
          if (column == 0) CopyCellText(RowDisplayName(items_[record]), info->text, info->capacity);
          else CopyCellText(CellText(items_[record], column, folderKind_), info->text, info->capacity);
        }
        // An icon is kept; texts are made from the row's record each time
        // they are asked for, not kept a second time in the list.
        if (info->mask & ui::kLvifImage) info->mask |= ui::kLvifDiSetItem;
        return 0;
      }
      case ui::kNmCustomDraw: {
        auto* draw = static_cast<ui::ListCustomDraw*>(p);
        // Answering the whole-control stage with NotifyItemDraw is what makes the list send the
        // per-row stage handled below.
        if (draw->stage == ui::kCddsPrePaint) return ui::kCdrfNotifyItemDraw;
        if (draw->stage != ui::kCddsItemPrePaint) return ui::kCdrfDoDefault;
        if (watermark_) draw->textBackground = ui::kClrNone;
        else if (spreadsheet_ && folderKind_.kind != FolderCategory && draw->row % 2 == 0)
          draw->textBackground = spreadsheetColour_;
        if (folderKind_.kind == FolderTrackList && folderKind_.key == kTrackListQueue) {
          if (draw->lParam > 0 && static_cast<uint64_t>(draw->lParam) <= items_.size()) {
            PackedItem item = items_[static_cast<size_t>(draw->lParam - 1)];
            // In the queue, entries with a count of 0 get a fixed background that overrides the
            // stripe.
            if (item.Kind() == ItemQueueEntry && item.Count() == 0) draw->textBackground = 0x80FF80;
          }
        }
        return ui::kCdrfDoDefault;
      }
      case ui::kNmClick:
        // Only the first click in the view's life sends the Left key.
        if (!firstClick_) {
          SendLeftKey();
          firstClick_ = true;
        }
        UpdateSelectionStatus();
        return 0;
      case ui::kNmDblClk:
      case ui::kNmReturn: ActivateSelection(); return 0;
      // The header's column index goes to SortByListColumn, where a second click on the same
      // column reverses the order.
      case ui::kHdnItemClick: SortByListColumn(static_cast<ui::ListItemNotice*>(p)->column); return 0;
      case ui::kLvnKeyDown: OnListKey(*static_cast<ui::ListKeyDown*>(p)); return 0;
      case ui::kLvnBeginDrag: BeginDragOut(); return 0;
      default: return 0;
    }
  } catch (const CPidlException&) {
    return 0;
  } catch (const std::exception& e) {
    ReportClientException("", e);
    return 0;
  }
}

void CShellView::BeginDragOut() {
  RowIdLists lists = SelectedIds();
  std::vector<LPCITEMIDLIST>& selected = lists.ids;
  if (selected.empty() || !folder_) return;
  // Ordered lists are reordered inside, never dragged out.
  if (folderKind_.kind == FolderPlaylist || (folderKind_.kind == FolderTrackList && folderKind_.key == kTrackListQueue) ||
      (folderKind_.kind == FolderSegment && HasDeviceCapability(&KernelDevice::SupportsTrackOrder)))
    return;
  // Only the first selected item's kind decides whether the drag may start.
  PidlItem first = PidlItem::LastOf(selected.front());
  switch (first.Kind()) {
    case FolderSpare:
    case FolderSegment:
    case FolderFmTuner:
    case FolderCategory:
    case ItemFmPreset: return;
    case FolderTrackList:
      // Track lists with sub-kind 2 or the queue key are never dragged.
      if (first.SubKind() == 2 || first.SubKind() == kTrackListQueue) return;
      break;
    default: break;
  }
  ComPtr<IDataObject> data;
  if (folder_->GetUIObjectOf(window_, static_cast<uint32_t>(selected.size()), selected.data(), IID_IDataObject, nullptr,
                             data.Out()) != S_OK ||
      !data)
    return;
  auto* object = static_cast<CDataObject*>(data.get());
  SetDragOverOwnNamespace(false);
  // With nothrow, a failed allocation gives null, and the drag does not start.
  ComPtr<IDropSource> source(new (std::nothrow) CDropSource(object));
  if (!source) return;
  uint32_t effect = DROPEFFECT_NONE;
  // The resulting effect is not read afterwards.
  DoDragDrop(data.get(), source.get(), DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
  // The copies were asked for but not staged (too many items, or the staging
  // failed): the copy to the computer takes over.
  if (!object->FileDropAsked() || object->FilesReady()) return;
  // With no items in the data object, only a message is shown.
  if (object->ItemCount() == 0) {
    ShowMessage("No items were selected.", ui::kMbIconInformation);
    return;
  }
  ShowMessage(
      "For large transfers, next time please right-click on your tracks and\nuse the 'Copy to Computer' function.  "
      "It is more efficient than\nthe normal Windows drag and drop process.\n\nClick OK to choose a destination "
      "folder to complete this transfer.",
      ui::kMbIconInformation);
  CPidlList selection;
  for (LPCITEMIDLIST p : selected) selection.Add(CPidlLast::FromList(p));
  const auto& t = GetTransferServices();
  if (t.TransferToPc) t.TransferToPc(ids_.get(), selection);
}

void CShellView::OnListKey(const ui::ListKeyDown& key) {
  if (key.vk == kVkReturn && key.alt) {
    // The focused row, or else the first selected one, is remembered before verb 3044 runs, so a
    // refresh it causes can select that row again.
    if (list_) RememberReselect(list_->FocusedRow() >= 0 ? list_->FocusedRow() : list_->FirstSelected());
    InvokeOnSelection(3044);
  } else if ((key.vk == kVkInsert && key.shift) || (key.vk == 'V' && key.ctrl)) {
    OnCommand(view_cmd::kPaste);
  } else if (key.vk == kVkDelete) {
    // The Delete verb depends on whether the folder is a playlist.
    InvokeOnSelection(folderKind_.kind == FolderPlaylist ? 3085 : 3035);
  } else if (key.vk == 'A' && key.ctrl) {
    SelectAllRows();
  } else if (key.vk == 'C' && key.ctrl) {
    OnCommand(view_cmd::kCopy);
  } else if (key.vk == kVkReturn) {
    ActivateSelection();
  }
}

// --- Activating rows

void CShellView::InvokeOnSelection(int verb) {
  RowIdLists lists = SelectedIds();
  std::vector<LPCITEMIDLIST>& ids = lists.ids;
  // With nothing selected, or no folder, the same message is shown either way.
  if (ids.empty() || !folder_) {
    ShowMessage("No files are selected.", ui::kMbIconInformation);
    return;
  }
  ComPtr<IContextMenu> menu;
  if (folder_->GetUIObjectOf(window_, static_cast<uint32_t>(ids.size()), ids.data(), IID_IContextMenu, nullptr,
                             menu.Out()) != S_OK ||
      !menu)
    return;
  CMINVOKECOMMANDINFO info;
  info.hwnd = window_;
  // The verb is passed as an integer id, not as a string.
  info.lpVerb = static_cast<uintptr_t>(verb);
  menu->InvokeCommand(&info);
}

void CShellView::RunTrackDefaultAction() {
  std::vector<int> selected = list_ ? list_->SelectedRows() : std::vector<int>();
  std::optional<PackedItem> first = selected.empty() ? std::nullopt : RowPacked(selected.front());
  if (!first) {
    ShowMessage("No files are selected.", ui::kMbIconInformation);
    return;
  }
  uint32_t kind = first->Kind();
  // Notes and contacts ignore the setting and use action 0.
  uint32_t action = (kind == ItemNote || kind == ItemContact) ? 0 : SettingDword("Gen_TrackDefaultAction", 0);
  // Play on the computer, play on the device, add to the queue, else edit.
  int verb = action == 1 ? 3075 : action == 2 ? 3050 : action == 3 ? 3055 : 3044;
  InvokeOnSelection(verb);
}

void CShellView::ActivateSelection() {
  if (!list_) return;
  // Only the first selected row is acted on.
  int row = list_->FirstSelected();
  if (row < 0) return;
  OwnedIdList owned = RowIds(row);
  LPCITEMIDLIST ids = owned.get();
  if (!ids) return;
  PidlItem item = PidlItem::LastOf(ids);
  const ToolServices& tools = GetToolServices();
  switch (item.Kind()) {
    case ItemTrack:
    case ItemTrackWithPlaylists:
    case ItemPlaylistEntry:
    case ItemQueueEntry:
    case ItemContact:
    case ItemNote: RunTrackDefaultAction(); return;
    case ItemLink:
    // This kind is handled like a link: the row's text is opened with the shell.
    case 0x2009:
    case ItemNotice: OpenWithShell(item.Text()); return;
    case ItemUtility:
      // The first word of the row's key is passed as the utility's argument.
      if (tools.ShowUtilityDialog) tools.ShowUtilityDialog(window_, static_cast<int>(item.Id().key[0]));
      return;
    case ItemCommandLink:
      // Command links dispatch on their sub-kind. Some of them go to the tool services, others to
      // the folder's own context menu through ForwardFolderCommand.
      switch (item.SubKind()) {
        case 2055:
          if (tools.SimpleSearch) tools.SimpleSearch();
          return;
        case 2056:
          if (tools.AdvancedSearch) tools.AdvancedSearch();
          return;
        case 2071: ForwardFolderCommand(3045); return;
        case 2072: ForwardFolderCommand(3047); return;
        case 2081:
          if (tools.SyncOutlookDefaultFolder) tools.SyncOutlookDefaultFolder();
          return;
        case 2082:
          if (tools.SyncOutlookChosenFolder) tools.SyncOutlookChosenFolder();
          return;
        case 2083:
        case 2084: ForwardFolderCommand(3043); return;
        case 2099:
          if (tools.ShowRoamdeckDialog) tools.ShowRoamdeckDialog(window_);
          return;
        case 3011: OpenWithShell(item.Text()); return;
        default: return;
      }
    default:
      // Any other row is a folder: the browser goes into it.
      if (browser_) browser_->BrowseObject(ids, SBSP_RELATIVE);
      return;
  }
}

}  // namespace hub
