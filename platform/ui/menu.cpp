// Popup menus: items and their tracking through the UiDriver.
#include "platform/ui/menu.h"

#include "platform/ui/driver.h"
#include "platform/ui/prompts.h"
#include "platform/ui/pump.h"

namespace hub::platform::ui {

// Ids are not checked for uniqueness: with duplicates, CheckItem, EnableItem and FindItem act on
// the first match in depth-first order, and PositionOf acts on the first match at this level.
void Menu::AppendItem(uint32_t id, std::string_view text, uint32_t flags) {
  items_.push_back(Item{id, std::string(text), flags, nullptr});
}
void Menu::AppendSeparator() { items_.push_back(Item{0, {}, kMfSeparator, nullptr}); }
// The submenu is moved into a shared_ptr and its entry gets id 0, so the id lookups below step
// into it instead of matching the entry itself.
void Menu::AppendSubmenu(std::string_view text, Menu submenu, uint32_t flags) {
  items_.push_back(Item{0, std::string(text), flags, std::make_shared<Menu>(std::move(submenu))});
}

// Items inside a submenu are tried before the entry that follows it, and the walk stops at the
// first match, so only one item changes. Separators and submenu entries never match, even for id
// 0.
bool Menu::CheckItem(uint32_t id, bool checked) {
  for (auto& item : items_) {
    if (item.submenu && item.submenu->CheckItem(id, checked)) return true;
    if (!item.submenu && !(item.flags & kMfSeparator) && item.id == id) {
      item.flags = checked ? item.flags | kMfChecked : item.flags & ~kMfChecked;
      return true;
    }
  }
  return false;
}

// Uses the same walk as CheckItem; enabling clears kMfGrayed and disabling sets it.
bool Menu::EnableItem(uint32_t id, bool enabled) {
  for (auto& item : items_) {
    if (item.submenu && item.submenu->EnableItem(id, enabled)) return true;
    if (!item.submenu && !(item.flags & kMfSeparator) && item.id == id) {
      item.flags = enabled ? item.flags & ~kMfGrayed : item.flags | kMfGrayed;
      return true;
    }
  }
  return false;
}

// The pointer points into the items_ vector of whichever menu holds the item, so appending to,
// inserting into or removing from that menu can leave it dangling.
const Menu::Item* Menu::FindItem(uint32_t id) const {
  for (const auto& item : items_) {
    if (item.submenu) {
      if (const Item* found = item.submenu->FindItem(id)) return found;
    } else if (!(item.flags & kMfSeparator) && item.id == id) {
      return &item;
    }
  }
  return nullptr;
}

// An out-of-range position appends. With 3 items, position -1 or 7 becomes 3, and 3 is returned.
// The Item is copied, so a submenu entry's shared_ptr ends up shared by both copies.
int Menu::InsertItem(int position, const Item& item) {
  if (position < 0 || position > ItemCount()) position = ItemCount();
  items_.insert(items_.begin() + position, item);
  return position;
}

const Menu::Item* Menu::ItemAt(int position) const {
  return position >= 0 && position < ItemCount() ? &items_[position] : nullptr;
}

Menu::Item* Menu::MutableItemAt(int position) {
  return position >= 0 && position < ItemCount() ? &items_[position] : nullptr;
}

// Only this level is searched. Unlike FindItem, submenu entries are not skipped, so id 0 can
// return a submenu's position.
int Menu::PositionOf(uint32_t id) const {
  for (int i = 0; i < ItemCount(); ++i)
    if (!(items_[i].flags & kMfSeparator) && items_[i].id == id) return i;
  return -1;
}

bool Menu::RemoveAt(int position) {
  if (position < 0 || position >= ItemCount()) return false;
  items_.erase(items_.begin() + position);
  return true;
}

// Each level is indented two spaces deeper. For example, a greyed item 5 "Exit" at indent 1
// becomes "  5 Exit [greyed]".
std::string Menu::Describe(int indent) const {
  std::string out;
  for (const auto& item : items_) {
    out += std::string(indent * 2, ' ');
    if (item.flags & kMfSeparator) out += "----";
    else if (item.submenu) out += item.text + " >";
    else out += std::to_string(item.id) + " " + item.text;
    if (item.flags & kMfChecked) out += " [checked]";
    if (item.flags & kMfGrayed) out += " [greyed]";
    out += "\n";
    if (item.submenu) out += item.submenu->Describe(indent + 1);
  }
  return out;
}

// A queued tray choice takes the place of asking the driver. While the driver decides,
// PendingChooser lists the menu as open.
uint32_t TrackPopupMenu(const Menu& menu, uint32_t flags, WindowHandle owner) {
  uint32_t chosen = 0;
  if (auto queued = TakeMenuChoice()) {
    // A choice sent with a tray click stands for the person's click in the menu.
    const Menu::Item* item = menu.FindItem(*queued);
    // A queued id that names no item, or an item that cannot be selected, counts as no choice.
    chosen = item && item->Selectable() ? *queued : 0;
  } else {
    PendingChooser open("popup menu");
    chosen = TheUiDriver().ChooseMenuItem(menu, owner);
  }
  // With kTpmReturnCmd the caller gets the command id, or 0 when nothing was chosen. Otherwise the
  // choice is posted to the owner as kWmCommand.
  if (flags & kTpmReturnCmd) return chosen;
  // An owner gone meanwhile has nobody left to act on the choice.
  if (chosen) (void)PostToWindow(owner, kWmCommand, chosen, 0);
  // The result is 1 whether or not anything was chosen.
  return 1;
}

}  // namespace hub::platform::ui
