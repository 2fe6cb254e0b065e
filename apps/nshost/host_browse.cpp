// Moving between the namespace's folders as Explorer's address bar and tree
// do, and the raw listings ("ls -l", "enum", "tree") read from the folders.
#include "host.h"

#include <algorithm>
#include <cstring>

#include "platform/shell/change_notify.h"
#include "platform/shell/image_list.h"
#include "platform/printf.h"
#include "platform/terminal_text.h"
#include "view_table.h"

namespace hub::nshost {

using namespace hub::platform;

std::vector<Host::Row> Host::List(IShellFolder* folder, uint32_t flags) {
  std::vector<Row> rows;
  // Each row is moved out, so only this vector owns the items.
  ForEachRow(folder, flags, [&](Row& r) { rows.push_back(std::move(r)); });
  return rows;
}

void Host::ForEachRow(IShellFolder* folder, uint32_t flags, const std::function<void(Row&)>& visit) {
  ComPtr<IEnumIDList> list;
  HRESULT hr = folder->EnumObjects(explorer_, flags, list.Put());
  // A failed call or a null enumerator throws.
  if (hr != S_OK || !list) throw CommandError("EnumObjects: " + ResultName(hr));
  for (;;) {
    LPITEMIDLIST item = nullptr;
    uint32_t got = 0;
    // Items are fetched one at a time, and the loop stops on any result other than S_OK or when
    // none came.
    if (list->Next(1, &item, &got) != S_OK || got == 0) break;
    Row r;
    // The row owns the item, and it is freed when the row dies unless `visit` moved it.
    r.item.reset(item);
    r.name = NameOf(folder, item, SHGDN_INFOLDER);
    LPCITEMIDLIST one = item;
    r.attributes = 0;
    // The result is ignored; attributes start at 0 for this call.
    folder->GetAttributesOf(1, &one, &r.attributes);
    visit(r);
  }
}

std::string Host::NameOf(IShellFolder* folder, LPCITEMIDLIST item, uint32_t flags) {
  STRRET name;
  // The name is "?" when none is given. Wide text is converted and freed with the shell allocator;
  // other kinds are read from cStr.
  if (folder->GetDisplayNameOf(item, flags, &name) != S_OK) return "?";
  std::string text = name.uType == STRRET_WSTR ? Utf8(name.pOleStr) : std::string(name.cStr);
  if (name.uType == STRRET_WSTR) ShellAllocator().Free(name.pOleStr);
  return text;
}

void Host::Cd(const std::string& target) {
  if (!ns_) throw CommandError("no namespace is registered (nshost register MODULE)");
  std::vector<Location> saved;
  // The snapshot shares the folders so they can be put back after a failure and saved for Back.
  for (const Location& l : path_) saved.push_back(Location{Share(l.folder), l.address, l.ids});
  std::string rest = target;
  // A leading slash or backslash restarts from the root. For example, `\Artists\..\Albums` goes to
  // the root, enters Artists, leaves it and enters Albums.
  if (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) {
    path_.clear();
    rest.erase(0, 1);
  }
  try {
    while (!rest.empty()) {
      size_t cut = rest.find('\\');
      std::string part = rest.substr(0, cut);
      rest = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
      // Empty parts and "." are skipped, and ".." at the root does nothing.
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (!path_.empty()) path_.pop_back();
        continue;
      }
      Enter(part);
    }
  } catch (...) {
    // Any failure puts the earlier path back before rethrowing, so a half-entered path is never
    // left.
    path_ = std::move(saved);
    throw;
  }
  // Only a successful move is saved for Back, and only then is the view reopened.
  history_.push_back(std::move(saved));
  OpenView();
}

void Host::Back() {
  if (history_.empty()) throw CommandError("back: no earlier folder");
  // Back takes the newest snapshot, whether Cd or a browse from the view saved it.
  path_ = std::move(history_.back());
  history_.pop_back();
  OpenView();
}

void Host::Pwd() {
  if (!ns_) throw CommandError("no namespace is registered (nshost register MODULE)");
  Print("%s\n", path_.empty() ? ns_->name.c_str() : path_.back().address.c_str());
}

void Host::Enter(const std::string& name) {
  IShellFolder* folder = Current();
  // The first row whose name matches exactly is taken; a match that is not a folder throws.
  for (Row& r : List(folder, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS)) {
    if (r.name != name) continue;
    if (!(r.attributes & SFGAO_FOLDER)) throw CommandError(name + " is not a folder");
    Location l;
    HRESULT hr = folder->BindToObject(r.item.get(), nullptr, IID_IShellFolder, l.folder.Out());
    if (hr != S_OK) throw CommandError("BindToObject " + name + ": " + ResultName(hr));
    l.address = NameOf(folder, r.item.get(), SHGDN_NORMAL | 0x4000);
    const uint8_t* bytes = IdListBytes(r.item.get());
    // The item's bytes are kept with their terminator.
    l.ids.assign(bytes, bytes + ListBytes(r.item.get()));
    path_.push_back(std::move(l));
    return;
  }
  // When nothing matches, a stopped manager is reported before "no folder".
  ThrowIfManagerIsDown();
  throw CommandError("no folder named " + name + " here");
}

void Host::RunPendingBrowse() {
  if (!pendingBrowse_) return;
  // The request is taken and cleared first, so the Back or OpenView it triggers cannot run it
  // twice.
  Browse b = std::move(*pendingBrowse_);
  pendingBrowse_.reset();
  if (b.flags & SBSP_NAVIGATEBACK) {
    Back();
    return;
  }
  if (!ns_) return;
  std::vector<Location> saved;
  for (const Location& l : path_) saved.push_back(Location{Share(l.folder), l.address, l.ids});
  IShellFolder* from = (b.flags & SBSP_RELATIVE) ? Current() : ns_->folder.get();
  if (!(b.flags & SBSP_RELATIVE)) {
    // An absolute list starts with the root's own items.
    size_t skip = ListBytes(rootAbsolute_.get()) - 2;
    if (b.ids.size() < skip + 2) throw CommandError("the view asked for a folder outside the namespace");
    b.ids.erase(b.ids.begin(), b.ids.begin() + static_cast<std::ptrdiff_t>(skip));
    path_.clear();
  }
  // A list with no items left means the root after an absolute strip, or the current folder when
  // relative. The view simply reopens there.
  if (b.ids.size() <= 2) {
    history_.push_back(std::move(saved));
    OpenView();
    return;
  }
  // The bytes are copied into shell memory held by `held`, so the bind gets an item list it can
  // use.
  void* copy = ShellAllocator().Alloc(b.ids.size());
  std::memcpy(copy, b.ids.data(), b.ids.size());
  HeldList held(static_cast<ITEMIDLIST*>(copy));
  Location l;
  HRESULT hr = from->BindToObject(held.get(), nullptr, IID_IShellFolder, l.folder.Out());
  if (hr != S_OK) {
    // An absolute request has already cleared path_, so the snapshot is put back.
    path_ = std::move(saved);
    throw CommandError("BindToObject: " + ResultName(hr));
  }
  l.address = NameOf(from, held.get(), SHGDN_NORMAL | 0x4000);
  // The whole relative list is kept, even when it holds several items.
  l.ids = b.ids;
  path_.push_back(std::move(l));
  history_.push_back(std::move(saved));
  OpenView();
  // The prompt is printed without its ">" to show where the view went.
  Print("%s\n", Prompt().substr(0, Prompt().size() - 1).c_str());
}

void Host::LsLong() {
  IShellFolder* folder = Current();
  const int width = TerminalWidth();
  // As ls says it: the folder's own message for it (a time-out, "double-click
  // here") means nothing in a terminal.
  const std::string down = ManagerDownText();
  // The stopped-manager text prints once at the top, and the folder's own message rows are then
  // left out.
  if (!down.empty()) Print("%s\n", down.c_str());
  // Printed as enumerated: a folder of 50,000 tracks is never held whole.
  ForEachRow(folder, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, [&](Row& r) {
    ItemView v = ReadItem(r.item.get());
    if (IsMessageKind(v.kind)) {
      if (down.empty()) Print("%s\n", TerminalText(r.name).c_str());
      return;
    }
    // Fitted to the terminal: a row that wraps reads as two.
    const std::string tail = platform::Printf(" %-15s %s %6u  %s", KindName(v.kind).c_str(),
                                              AttributeLetters(r.attributes).c_str(), v.count,
                                              IconOf(folder, r.item.get()).c_str());
    // The name is fitted between position and tail to the terminal width.
    Print("%s\n", LongListingLine(platform::Printf("%5u  ", v.position), TerminalText(r.name), tail, width).c_str());
  });
}

// The item's icon as Explorer asks for it: "icon <index> <image>" ("icon -" for none).
std::string Host::IconOf(IShellFolder* folder, LPCITEMIDLIST item) {
  // No extractor, a failed location or a negative index each give "icon -".
  ComPtr<IExtractIconA> icon;
  LPCITEMIDLIST one = item;
  if (folder->GetUIObjectOf(explorer_, 1, &one, IID_IExtractIconA, nullptr, reinterpret_cast<void**>(icon.Put())) !=
          S_OK ||
      !icon)
    return "icon -";
  char file[260] = {};
  int32_t index = -1;
  uint32_t flags = 0;
  if (icon->GetIconLocation(GIL_FORSHELL, file, sizeof file, &index, &flags) != S_OK || index < 0) return "icon -";
  ShellIcon large = 0, small = 0;
  // The low word asks for a 32-pixel large icon and the high word for a 16-pixel small one. Only
  // the small one's image is read, and both are destroyed.
  icon->Extract(file, static_cast<uint32_t>(index), &large, &small, 32 | 16u << 16);
  auto image = GetShellIconInfo(small);
  DestroyShellIcon(large);
  DestroyShellIcon(small);
  return "icon " + std::to_string(index) + " " + (image ? image->image : std::string("?"));
}

// The enumerator is probed by reading batches of 8 and freeing each item, printing every result.
// It stops at the first result other than S_OK, counting that call's items, then prints Reset,
// Skip of the total and Skip(1) past the end.
void Host::Enum(uint32_t flags) {
  ComPtr<IEnumIDList> list;
  HRESULT hr = Current()->EnumObjects(explorer_, flags, list.Put());
  if (hr != S_OK || !list) throw CommandError("EnumObjects: " + ResultName(hr));
  uint32_t total = 0;
  for (;;) {
    LPITEMIDLIST items[8] = {};
    uint32_t got = 0;
    hr = list->Next(8, items, &got);
    for (uint32_t i = 0; i < got; ++i) ShellAllocator().Free(items[i]);
    total += got;
    Print("Next(8): %s, %u\n", ResultName(hr).c_str(), got);
    if (hr != S_OK) break;
  }
  Print("Reset: %s\n", ResultName(list->Reset()).c_str());
  Print("Skip(%u): %s\n", total, ResultName(list->Skip(total)).c_str());
  Print("Skip(1): %s\n", ResultName(list->Skip(1)).c_str());
  Print("items: %u\n", total);
}

void Host::Tree(int depth) {
  // The depth is remembered so F5 on the tree re-lists the same depth.
  lastTreeDepth_ = depth;
  Print("%s\n", Prompt().substr(0, Prompt().size() - 1).c_str());
  TreeLevel(Current(), depth, 1);
}

// Depth 0 prints nothing, depth 1 only the direct subfolders. Indentation is two spaces per level,
// and a folder that will not bind is listed but not descended.
void Host::TreeLevel(IShellFolder* folder, int depth, int indent) {
  if (depth <= 0) return;
  for (Row& r : List(folder, SHCONTF_FOLDERS)) {
    if (!(r.attributes & SFGAO_FOLDER)) continue;
    Print("%*s%s\n", indent * 2, "", TerminalText(r.name).c_str());
    if (depth > 1) {
      ComPtr<IShellFolder> child;
      if (folder->BindToObject(r.item.get(), nullptr, IID_IShellFolder, child.Out()) == S_OK)
        TreeLevel(child.get(), depth - 1, indent + 1);
    }
  }
}

void Host::Notify() {
  for (const std::string& n : notices_) Print("%s\n", n.c_str());
  Print("notices: %zu\n", notices_.size());
}

std::string Host::AddressOf(const std::vector<uint8_t>& list) {
  void* copy = ShellAllocator().Alloc(list.size());
  // The list is copied into shell memory so it can be named by the root folder; a failed
  // allocation gives "?".
  if (!copy) return "?";
  std::memcpy(copy, list.data(), list.size());
  std::string name = NameOf(ns_->folder.get(), AsIdList(copy), SHGDN_NORMAL | 0x4000);
  ShellAllocator().Free(copy);
  return name;
}

}  // namespace hub::nshost
