// The clipboard and drag and drop as a person uses them between the view and
// the computer's file manager.
#include "host.h"

#include <filesystem>
#include <stdexcept>

#include "platform/shell/clipboard.h"
#include "platform/shell/clipboard_format.h"
#include "platform/shell/drag_drop.h"
#include "platform/shell/drop_files.h"
#include "platform/shell/stored_data_object.h"
#include "transfer_verbs.h"

namespace hub::nshost {

using namespace hub::platform;

// With no folder, Ctrl+C goes to the view as it is. With a folder, the folder is looked at first,
// and its answer is queued ahead of the key, so that the view's folder request gets it without
// asking anyone.
void Host::Copy(const std::string& rows, const std::string& folder) {
  Select(rows);
  if (folder.empty()) {
    Key("Ctrl+C");
    return;
  }
  // This must be taken before Ctrl+C, so that PrintCopiedInto can tell new files from those
  // already there.
  const FolderFiles before = LookAtFolder(folder);
  driver_->Preanswer({ui::UiAction::PickFolder(folder)});
  Key("Ctrl+C");
  // A copy that copied nothing (a folder that is not there, say) failed: a
  // script stops at it instead of going on as if the files were there.
  if (!PrintCopiedInto(folder, before)) throw CommandError("nothing was copied to " + folder);
}

void Host::ClipFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> full = AbsolutePathsOrThrow(paths);
  // All the absolute paths go as a single CF_HDROP format. One path prints "1 file on the
  // clipboard"; two print "2 files".
  Status s = WriteClipboard({StoredFormat{CF_HDROP, BuildDropFiles(full)}});
  if (!s.ok()) throw CommandError(s.message());
  Print("%zu file%s on the clipboard\n", full.size(), full.size() == 1 ? "" : "s");
}

// The drop target of a namespace folder named from the current folder, else from the root
// ("." is the current folder; parts separated by backslashes).
ComPtr<IDropTarget> Host::FolderTarget(const std::string& path) {
  // "." takes the current folder's own view object instead of looking up a child by name.
  if (path == ".") {
    ComPtr<IDropTarget> t;
    if (Current()->CreateViewObject(explorer_, IID_IDropTarget, t.Out()) != S_OK || !t)
      throw CommandError("the folder gives no drop target");
    return t;
  }
  // The current folder is tried first, then the namespace's root, and the first one that resolves
  // the whole path wins.
  for (IShellFolder* start : {Current(), ns_->folder.get()}) {
    start->AddRef();
    ComPtr<IShellFolder> folder(start);
    std::string rest = path;
    bool found = true;
    // Each pass takes the part before the first backslash. For "A\B" it takes "A" with rest "B",
    // then "B" with an empty rest, and returns B's target. A part that is not found, or a child
    // that will not bind, ends this start.
    while (found) {
      size_t cut = rest.find('\\');
      std::string part = rest.substr(0, cut);
      rest = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
      found = false;
      for (Row& r : List(folder.get(), SHCONTF_FOLDERS)) {
        if (r.name != part) continue;
        found = true;
        if (rest.empty()) {
          ComPtr<IDropTarget> t;
          LPCITEMIDLIST one = r.item.get();
          if (folder->GetUIObjectOf(explorer_, 1, &one, IID_IDropTarget, nullptr, t.Out()) != S_OK || !t)
            throw CommandError(path + " gives no drop target");
          return t;
        }
        ComPtr<IShellFolder> child;
        if (folder->BindToObject(r.item.get(), nullptr, IID_IShellFolder, child.Out()) != S_OK) found = false;
        else folder = std::move(child);
        break;
      }
    }
  }
  // This is reached only when neither start resolves the path.
  ThrowIfManagerIsDown();
  throw CommandError("no folder named " + path + " here or at the top");
}

void Host::DropFiles(const std::vector<std::string>& paths, const std::string& folder) {
  std::vector<std::string> full = AbsolutePathsOrThrow(paths);
  // The folder's target is wrapped so that the drop is reported under the name given.
  ComPtr<IDropTarget> target(CreateReportingTarget(FolderTarget(folder).get(), folder));
  ComPtr<IDataObject> data(CreateStoredDataObject({StoredFormat{CF_HDROP, BuildDropFiles(full)}}));
  ComPtr<IDropSource> source(CreateSimpleDropSource());
  WindowHandle place = DropPlaceWindow();
  if (RegisterDragDrop(place, target.get()) != S_OK) throw CommandError("cannot register the drop place");
  // The queued Over and Release steps drive DoDragDrop's loop, so the drop happens without a
  // person.
  driver_->PushDragSteps({ui::DragStep::Over(place), ui::DragStep::Release()});
  uint32_t effect = DROPEFFECT_NONE;
  try {
    DoDragDrop(data.get(), source.get(), DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK, &effect);
  } catch (...) {
    // Revoking and clearing the steps keeps a failed drop from leaving queued steps for the next
    // drag.
    RevokeDragDrop(place);
    driver_->ClearDragSteps();
    throw;
  }
  RevokeDragDrop(place);
  // The effect stays DROPEFFECT_NONE when the target refused the data.
  if (effect == DROPEFFECT_NONE) Print("nothing was dropped\n");
}

void Host::Drag(const std::string& rows, const std::string& target, bool escape, bool middle) {
  Select(rows);
  ui::ListView& list = ViewList();
  WindowHandle window = 0;
  ui::Point point;
  ComPtr<IDropTarget> placed;
  std::string place = target;
  // "row N" drops onto a row of the view's own window. "dir:PATH" drops onto a directory of the
  // computer. Anything else names a namespace folder.
  if (target.rfind("row ", 0) == 0) {
    int row = ParseCount(target.substr(4), "drag: row");
    if (row < 0 || row >= list.ItemCount()) throw CommandError("drag: no row " + target.substr(4));
    list.EnsureVisible(row);
    point = list.RowPoint(row);
    window = viewWindow_;
  } else {
    ComPtr<IDropTarget> inner;
    if (target.rfind("dir:", 0) == 0) {
      std::string dir = target.substr(4);
      std::error_code ec;
      if (!std::filesystem::is_directory(dir, ec)) throw CommandError("drag: no folder " + dir);
      // It prints each file it copies, and where.
      inner = ComPtr<IDropTarget>(CreateComputerFolderTarget(dir));
      place = dir;
    } else {
      inner = FolderTarget(target);
    }
    placed = ComPtr<IDropTarget>(CreateReportingTarget(inner.get(), place));
    window = DropPlaceWindow();
    if (RegisterDragDrop(window, placed.get()) != S_OK) throw CommandError("cannot register the drop place");
  }
  // Two Over steps are queued at the same point. "middle" adds both buttons as held keys, and
  // "escape" cancels instead of releasing.
  std::vector<ui::DragStep> steps{ui::DragStep::Over(window, point), ui::DragStep::Over(window, point)};
  if (middle) steps.push_back(ui::DragStep::Keys(MK_LBUTTON | MK_MBUTTON));
  steps.push_back(escape ? ui::DragStep::Escape() : ui::DragStep::Release());
  driver_->PushDragSteps(steps);
  // If the begin-drag notice starts no drag, none of the steps is consumed and the count stays the
  // same.
  const size_t pending = driver_->PendingDragSteps();
  try {
    ui::ListItemNotice notice{list.FirstSelected(), 0};
    list.Notify(ui::kLvnBeginDrag, &notice);
  } catch (...) {
    // `placed` is set only when a drop place was registered, so the view's own window is never
    // revoked.
    if (placed) RevokeDragDrop(window);
    driver_->ClearDragSteps();
    throw;
  }
  if (driver_->PendingDragSteps() == pending) Print("no drag started\n");
  driver_->ClearDragSteps();
  if (placed) RevokeDragDrop(window);
}

std::vector<std::string> Host::AbsolutePathsOrThrow(const std::vector<std::string>& paths) {
  try {
    // A runtime_error from AbsolutePaths becomes a CommandError with the same text. Other
    // exceptions pass through unchanged.
    return AbsolutePaths(paths);
  } catch (const std::runtime_error& e) {
    throw CommandError(e.what());
  }
}

}  // namespace hub::nshost
