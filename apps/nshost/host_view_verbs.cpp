// The verbs a person uses on the right pane: its table, sorting, columns,
// selection, keys, buttons and menus, and the context menu of rows or of the
// folder itself.
#include "host.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/terminal_text.h"
#include "platform/ui/pump.h"
#include "shell/namespace/pidl_data.h"
#include "view_table.h"

namespace hub::nshost {

using namespace hub::platform;

namespace {

// The command the manager posts to the namespace's views, and its re-read code.
constexpr uint32_t kNamespaceCommand = 0x1FB0;
constexpr int64_t kNamespaceAfterConnect = 3005;
// The last command number a context menu is given.
constexpr uint32_t kLastMenuCommand = 0x7FFF;

// A bar as lines that fit the terminal: the toolbar's buttons are wider than 80 columns.
void PrintBar(std::string_view label, const std::string& value) {
  for (const std::string& line : FoldAtBlanks(label, TerminalText(value), TerminalWidth())) Print("%s\n", line.c_str());
}

}  // namespace

// `ls`: the view re-reads its folder (the selection stays on the same
// items), then the table, the status bar and the toolbar.
void Host::Ls() {
  ui::ListView& list = ViewList();
  std::vector<ItemView> selected;
  for (int row : list.SelectedRows()) selected.push_back(ReadItem(RowItem(row).get()));
  SendToView(kNamespaceCommand, 0, kNamespaceAfterConnect);
  if (!selected.empty())
    for (int row = 0; row < list.ItemCount(); ++row)
      if (std::find(selected.begin(), selected.end(), ReadItem(RowItem(row).get())) != selected.end())
        list.SetSelected(row, true);
  uint32_t firstKind = list.ItemCount() > 0 ? ReadItem(RowItem(0).get()).kind : 0;
  if (const std::string down = ManagerDownText(); !down.empty()) {
    Print("%s\n", down.c_str());
    // The view's own message for it (a time-out, "double-click here") means nothing in a terminal.
    if (IsMessageKind(firstKind) || list.ItemCount() == 0) return;
  }
  if (IsMessageKind(firstKind)) {
    // A message list reads as its lines.
    for (int row = 0; row < list.ItemCount(); ++row) Print("%s\n", TerminalText(list.ItemText(row, 0)).c_str());
    return;
  }
  // Only a queue has a current row (and holds nothing else).
  auto current = [&](int row) {
    if (firstKind != hub::ItemQueueEntry) return false;
    ItemView v = ReadItem(RowItem(row).get());
    return v.kind == hub::ItemQueueEntry && v.count == 0;
  };
  for (const std::string& line : hub::nshost::FormatListTable(list, hub::nshost::TerminalWidth(), current))
    Print("%s\n", line.c_str());
  PrintBars();
}

// The status bar, Explorer's toolbar and a button bar, as lines.
void Host::PrintBars() {
  lastStatus_ = browser_->Status().Value();
  PrintBar("status: ", lastStatus_);
  PrintBar("toolbar: ", browser_->Tools().Value());
  if (ui::Toolbar* bar = ViewModel().Get<ui::Toolbar>(kButtonBarId)) PrintBar("buttons: ", bar->Value());
}

bool Host::StatusChanged() {
  if (!browser_) return false;
  std::string now = browser_->Status().Value();
  if (now == lastStatus_) return false;
  lastStatus_ = now;
  PrintBar("status: ", now);
  return true;
}

void Host::Sort(const std::string& name) {
  ui::ListView& list = ViewList();
  auto columns = list.Columns();
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].text != name) continue;
    ui::ListItemNotice click{-1, static_cast<int>(c)};
    list.Notify(ui::kHdnItemClick, &click);
    return;
  }
  throw CommandError("no column named " + name + " is shown (cols lists them)");
}

void Host::RefreshView() { SendToView(kNamespaceCommand, 0, kNamespaceAfterConnect); }

void Host::HeaderMenu() { SendToView(kViewContextMenu, 0, Point(1, 1)); }

void Host::ShowHeaderMenu() {
  if (!scripted_) driver_->ListOnly();  // a script may answer it with "answer menu N"
  HeaderMenu();
}

void Host::Column(const std::string& name, bool on) {
  driver_->Pick(name, on);
  HeaderMenu();
}

void Host::Command(int id) { SendToView(kWmCommand, static_cast<uint64_t>(id), 0); }

void Host::Select(const std::string& what) {
  ui::ListView& list = ViewList();
  if (what == "all") return Command(2016);
  if (what == "invert") return Command(2017);
  std::string rows = what == "none" ? std::string() : what;
  std::string error;
  if (!list.ApplyUserValue(rows, error)) throw CommandError("sel: " + error);
  ui::ListItemNotice click;
  list.Notify(ui::kNmClick, &click);
}

void Host::Key(const std::string& name) {
  static const std::map<std::string, ui::ListKeyDown> kKeys = {
      {"Enter", {0x0D, false, false, false}},  {"Alt+Enter", {0x0D, false, false, true}},
      {"Delete", {0x2E, false, false, false}}, {"Ctrl+A", {'A', true, false, false}},
      {"Ctrl+C", {'C', true, false, false}},   {"Ctrl+V", {'V', true, false, false}},
      {"Shift+Insert", {0x2D, false, true, false}}};
  auto it = kKeys.find(name);
  if (it == kKeys.end()) throw CommandError("key: one of Enter, Alt+Enter, Delete, Ctrl+A, Ctrl+C, Ctrl+V, Shift+Insert");
  ui::ListKeyDown key = it->second;
  ViewList().Notify(ui::kLvnKeyDown, &key);
}

void Host::OpenRow(std::string which) {
  ui::ListView& list = ViewList();
  if (which.size() >= 2 && which.front() == '"' && which.back() == '"') which = which.substr(1, which.size() - 2);
  int row = -1;
  // A row number is written as ParseCount reads it; "010" is a name.
  if (!which.empty() && which.find_first_not_of("0123456789") == std::string::npos &&
      (which.size() == 1 || which[0] != '0')) {
    row = ParseCount(which, "open");
  } else {
    for (int i = 0; i < list.ItemCount() && row < 0; ++i)
      if (list.ItemText(i, 0) == which) row = i;
    if (row < 0) throw CommandError("open: no row named " + which);
  }
  if (row < 0 || row >= list.ItemCount()) throw CommandError("open: no row " + std::to_string(row));
  list.SetItemState(-1, 0, ui::kLvisSelected);
  list.SetItemState(row, ui::kLvisSelected | ui::kLvisFocused, ui::kLvisSelected | ui::kLvisFocused);
  ui::ListItemNotice click{row, 0};
  list.Notify(ui::kNmDblClk, &click);
}

void Host::ToolbarButton(const std::string& name) {
  std::string error;
  if (!browser_->Tools().ApplyUserValue(name, error)) throw CommandError("tb: " + error);
}

void Host::BarButton(const std::string& name) {
  ui::Toolbar* bar = ViewModel().Get<ui::Toolbar>(kButtonBarId);
  if (!bar) throw CommandError("this folder has no button bar");
  std::string error;
  if (!bar->ApplyUserValue(name, error)) throw CommandError("bar: " + error);
}

void Host::Menus() {
  const ui::Menu* menu = browser_ ? browser_->InstalledMenu() : nullptr;
  if (!menu) throw CommandError("the view has installed no menu");
  PrintText(menu->Describe().c_str());
}

void Host::Media(const std::string& what) {
  static const std::map<std::string, int64_t> kKeys = {{"next", 11}, {"prev", 12}, {"stop", 13}, {"play", 14}};
  auto it = kKeys.find(what);
  if (it == kKeys.end()) throw CommandError("media: next, prev, stop or play");
  SendToView(kViewAppCommand, 0, it->second << 16);
}

void Host::PlaybackMenu() {
  ui::SetKeyHeld(ui::kVkControl, true);
  try {
    SendToView(kViewContextMenu, 0, Point(10, 300));
  } catch (...) {
    ui::SetKeyHeld(ui::kVkControl, false);
    throw;
  }
  ui::SetKeyHeld(ui::kVkControl, false);
}

Host::BuiltMenu Host::BuildContextMenu(const std::vector<int>& rows) {
  if (!ns_) throw CommandError("no namespace is registered (nshost register MODULE)");
  BuiltMenu built;
  std::vector<LPCITEMIDLIST> ids;
  std::vector<HeldList> held;
  IShellFolder* owner = Current();
  HeldList self;
  if (!rows.empty()) {
    ui::ListView& list = ViewList();
    for (int row : rows) {
      if (row < 0 || row >= list.ItemCount()) throw CommandError("no row " + std::to_string(row));
      held.push_back(RowItem(row));
      ids.push_back(held.back().get());
    }
  } else if (!path_.empty()) {
    // The folder as an item of the folder above it.
    owner = path_.size() >= 2 ? path_[path_.size() - 2].folder.get() : ns_->folder.get();
    const std::vector<uint8_t>& bytes = path_.back().ids;
    void* copy = ShellAllocator().Alloc(bytes.size());
    if (!copy) throw CommandError("out of memory");
    std::memcpy(copy, bytes.data(), bytes.size());
    self.reset(static_cast<ITEMIDLIST*>(copy));
    ids.push_back(self.get());
  }
  HRESULT hr = owner->GetUIObjectOf(explorer_, static_cast<uint32_t>(ids.size()), ids.empty() ? nullptr : ids.data(),
                                    IID_IContextMenu, nullptr, built.object.Out());
  if (hr != S_OK || !built.object) throw CommandError("GetUIObjectOf(IContextMenu): " + ResultName(hr));
  built.object->QueryContextMenu(reinterpret_cast<ShellMenu>(&built.menu), 0, 0, kLastMenuCommand, CMF_NORMAL);
  return built;
}

void Host::ContextMenu(const std::vector<int>& rows) { PrintText(BuildContextMenu(rows).menu.Describe()); }

// The command of a menu entry: its number, or its path of texts ("Add to Playlist/Road Trip").
uint32_t Host::MenuCommand(const ui::Menu& menu, const std::string& entry) {
  // The menu's commands run from 0 to the last one it was given; a larger
  // number would reach the library as a verb's text.
  if (!entry.empty() && entry.find_first_not_of("0123456789") == std::string::npos)
    return static_cast<uint32_t>(ParseNumber(entry, "do: a menu's command", kLastMenuCommand));
  auto plain = [](std::string t) {
    t.erase(std::remove(t.begin(), t.end(), '&'), t.end());
    return t;
  };
  const ui::Menu* level = &menu;
  std::string rest = entry;
  while (level) {
    size_t cut = rest.find('/');
    std::string part = rest.substr(0, cut);
    const ui::Menu::Item* found = nullptr;
    for (const auto& item : level->Items())
      if (!(item.flags & ui::kMfSeparator) && plain(item.text) == part) found = &item;
    if (!found) break;
    if (cut == std::string::npos || !found->submenu) {
      if (found->submenu) throw CommandError(part + " opens a submenu: name an entry in it");
      if (!found->Selectable()) throw CommandError(part + " is greyed");
      return found->id;
    }
    level = found->submenu.get();
    rest = rest.substr(cut + 1);
  }
  throw CommandError("no menu entry " + entry + " here (menu lists them)");
}

// The first entry, at any depth, whose text starts with `prefix`.
std::optional<uint32_t> Host::EntryStartingWith(const ui::Menu& menu, const std::string& prefix) {
  for (const auto& item : menu.Items()) {
    if (item.submenu) {
      if (auto id = EntryStartingWith(*item.submenu, prefix)) return id;
    } else if (item.Selectable() && item.text.rfind(prefix, 0) == 0) {
      return item.id;
    }
  }
  return std::nullopt;
}

void Host::Invoke(BuiltMenu& built, uint32_t command) {
  CMINVOKECOMMANDINFO info;
  info.hwnd = explorer_;
  info.lpVerb = command;
  HRESULT hr = built.object->InvokeCommand(&info);
  if (hr != S_OK) throw CommandError("InvokeCommand(" + std::to_string(command) + "): " + ResultName(hr));
}

void Host::Do(const std::string& entry, const std::vector<int>& rows) {
  BuiltMenu built = BuildContextMenu(rows);
  Invoke(built, MenuCommand(built.menu, entry));
}

void Host::DoEntryStartingWith(const std::string& prefix, const std::vector<int>& rows, const std::string& what) {
  BuiltMenu built = BuildContextMenu(rows);
  auto id = EntryStartingWith(built.menu, prefix);
  if (!id) throw CommandError("the menu here has no " + what);
  Invoke(built, *id);
}

void Host::AddToPlaylist(const std::string& playlist, const std::vector<int>& rows) {
  BuiltMenu built = BuildContextMenu(rows);
  for (const auto& item : built.menu.Items()) {
    if (!item.submenu || (item.text != "Add to Playlist" && item.text != "Move to Playlist")) continue;
    for (const auto& sub : item.submenu->Items())
      if (sub.id >= 6001 && sub.text == playlist) return Invoke(built, sub.id);
    throw CommandError("no playlist named " + playlist + " in the menu");
  }
  throw CommandError("the menu here has no Add to Playlist");
}

}  // namespace hub::nshost
