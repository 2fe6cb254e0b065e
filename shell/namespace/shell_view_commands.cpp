// CShellView: the view commands - Explorer's toolbar and menus, the context
// menus, the media keys and the WM_COMMAND dispatcher.
#include <functional>

#include "common/product_profile.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "common/ui/volume_dialog.h"
#include "platform/ui/ui_window.h"
#include "shell/client/kernel_device_client_exception.h"
#include "shell/namespace/namespace_listing.h"
#include "shell/namespace/report_files.h"
#include "shell/namespace/shell_folder.h"
#include "shell/namespace/shell_view.h"
#include "shell/namespace/the_client.h"
#include "shell/namespace/tool_services.h"
#include "shell/namespace/transfer_services.h"
#include "shell/namespace/view_menus.h"

namespace hub {

using namespace hub::platform;
namespace cmd = view_cmd;

namespace {

// Runs a device command; a failure is shown with the command's own text.
void DeviceCommand(const char* failureText, const std::function<void()>& run) {
  // Only exceptions derived from std::exception are caught, and their own message is dropped in
  // favour of the caller's fixed text. A throw from any step inside run(), not just the device
  // call, shows that text, and the steps after the throw are skipped.
  try {
    run();
  } catch (const std::exception&) {
    ShowMessage(failureText, ui::kMbIconInformation);
  }
}

// A linear scan of eight ids. OnCommand checks this before its switch, so an id listed here never
// reaches any case there and always goes to ForwardFolderCommand.
bool IsForwardedCommand(int id) {
  static constexpr int kForwarded[] = {3026, 3027, 3042, 3043, 3045, 3047, 3059, 4030};
  for (int f : kForwarded)
    if (f == id) return true;
  return false;
}

}  // namespace

// --- Explorer's toolbar and menus

std::vector<ShellToolbarButton> CShellView::ChooseToolbarButtons(int imageOffset) {
  KernelDevice& d = TheClient();
  // Each capability is asked once here, before the loop, rather than once for every table entry
  // that needs it.
  auto ask = [&](int (KernelDevice::*capability)()) { return HasDeviceCapability(capability); };
  bool tags = ask(&KernelDevice::SupportsTagSearch), segments = ask(&KernelDevice::HasMemorySegments),
       playback = ask(&KernelDevice::SupportsDevicePlayback), playlists = ask(&KernelDevice::SupportsPlaylists);
  (void)d;
  std::vector<ShellToolbarButton> buttons;
  // Table order becomes button order. The need is tested before the image, so an entry whose need
  // fails is dropped whole, separators included.
  for (const ExplorerToolbarEntry& e : ExplorerToolbarTable()) {
    bool present = true;
    switch (e.need) {
      case ToolbarNeed::Always: break;
      // Needs both tag search and a non-zero product number; either one alone drops the entry.
      case ToolbarNeed::TagSearchAndProduct: present = tags && TheProductProfile().productNumber != 0; break;
      case ToolbarNeed::MemorySegments: present = segments; break;
      case ToolbarNeed::DevicePlayback: present = playback; break;
      case ToolbarNeed::TagSearch: present = tags; break;
      case ToolbarNeed::Playlists: present = playlists; break;
    }
    if (!present) continue;
    ShellToolbarButton b;
    // A negative image marks a separator, which gets only its style: no bitmap, command, state or
    // text.
    if (e.image < 0) {
      b.style = ui::kTbstyleSep;
    } else {
      // The entry's image is relative to the strip Explorer just appended. For example, image 3
      // with the strip starting at 40 gives bitmap 43.
      b.bitmap = e.image + imageOffset;
      b.command = e.command;
      b.state = ui::kTbstateEnabled;
      // Mute and Pause are check buttons, so they keep the pressed state that SetCheckMarks and
      // the kMute/kPause commands set through CheckToolbar.
      b.style = e.command == cmd::kMute || e.command == cmd::kPause ? ui::kTbstyleCheck : ui::kTbstyleButton;
      // The button stores a pointer to the tooltip's characters, not a copy. The text is valid
      // only while the table's string lives.
      b.text = reinterpret_cast<intptr_t>(e.tooltip.data());
    }
    buttons.push_back(b);
  }
  return buttons;
}

void CShellView::AddExplorerButtons() {
  if (!browser_) return;
  int64_t first = 0;
  // The bitmap is added before the buttons are chosen, because kTbAddBitmap returns in first the
  // index its images start at, and that index is the offset every button's bitmap needs.
  browser_->SendControlMsg(FCW_TOOLBAR, kTbAddBitmap, kExplorerToolbarImages, 0, &first);
  std::vector<ShellToolbarButton> buttons = ChooseToolbarButtons(static_cast<int>(first));
  browser_->SetToolbarItems(buttons.data(), static_cast<uint32_t>(buttons.size()), FCT_ADDTOEND);
}

std::string CShellView::ToolTipText(int command) const {
  // The Options tip is built from the product's display name, e.g. a display name "X" gives "X
  // Options". Every other command looks up the table, skipping separators. An unknown command
  // gives an empty string.
  if (command == cmd::kOptions) return TheProductProfile().displayName + " Options";
  for (const ExplorerToolbarEntry& e : ExplorerToolbarTable())
    if (e.image >= 0 && e.command == command) return std::string(e.tooltip);
  return {};
}

void CShellView::CheckToolbar(int command, bool checked) {
  // The command id travels as the message's first parameter and the check state as the second.
  // Without a browser nothing happens.
  if (browser_) browser_->SendControlMsg(FCW_TOOLBAR, kTbCheckButton, static_cast<uint64_t>(command), checked, nullptr);
}

void CShellView::UncheckPause() { CheckToolbar(cmd::kPause, false); }

void CShellView::SetCheckMarks() {
  // Index 0 is unused so that m runs 1 to 4 and is compared straight with viewMode_. At most one
  // of the four buttons ends up checked.
  static constexpr int kModeButtons[] = {0, cmd::kLargeIcons, cmd::kSmallIcons, cmd::kList, cmd::kDetails};
  for (int m = 1; m <= 4; ++m) CheckToolbar(kModeButtons[m], viewMode_ == static_cast<uint32_t>(m));
  // The device's answers may fail; the view's own marks are set by then.
  if (HasDeviceCapability(&KernelDevice::SupportsDevicePlayback)) {
    try {
      // Mute is read before Pause. If IsMuted throws, the Pause mark is left as it was and the
      // failure is reported with an empty context.
      CheckToolbar(cmd::kMute, TheClient().IsMuted() != 0);
      CheckToolbar(cmd::kPause, TheClient().IsPaused() != 0);
    } catch (const std::exception& e) {
      ReportClientException("", e);
    }
  }
}

void CShellView::MergeMenus(ui::Menu& shared) {
  // Finds the top-level item that has both a submenu and the given id. It returns nullptr when the
  // shared menu lacks it, and the block for that group is then skipped.
  auto group = [&](uint32_t id) -> ui::Menu* {
    for (int i = 0; i < shared.ItemCount(); ++i) {
      ui::Menu::Item* item = shared.MutableItemAt(i);
      if (item->submenu && item->id == id) return item->submenu.get();
    }
    return nullptr;
  };
  if (ui::Menu* edit = group(FCIDM_MENU_EDIT)) {
    // The separator goes in at 0 first, and menu 121's items are then inserted at 0, 1, 2 and so
    // on above it. The Edit menu reads: those items in order, the separator, then Explorer's own
    // items.
    edit->InsertItem(0, ui::Menu::Item{0, {}, ui::kMfSeparator, nullptr});
    ui::Menu items = LoadViewMenu(121);
    for (int i = 0; i < items.ItemCount(); ++i) edit->InsertItem(i, *items.ItemAt(i));
  }
  if (ui::Menu* view = group(FCIDM_MENU_VIEW)) {
    // The loop keeps overwriting at, so the last matching separator wins. If there is none, the
    // items are appended at the end.
    int at = -1;
    for (int i = 0; i < view->ItemCount(); ++i)
      if (view->ItemAt(i)->id == FCIDM_MENU_VIEW_SEP_OPTIONS) at = i;
    if (at < 0) at = view->ItemCount();
    // The new separator takes the options separator's place and pushes it down by one.
    view->InsertItem(at, ui::Menu::Item{0, {}, ui::kMfSeparator, nullptr});
    ui::Menu items = LoadViewMenu(122);
    // Before the same separator, which has moved down by one each time.
    for (int i = 0; i < items.ItemCount(); ++i) view->InsertItem(at + 1 + i, *items.ItemAt(i));
  }
}

// --- Context menus and media keys

void CShellView::OnContextMenu(ui::Point screen, bool ctrl) {
  if (!list_) return;
  // The header's menu when the point is on a column header (the list's origin is the screen's here).
  if (list_->HeaderHitTest(screen) >= 0 && columns_) {
    // Menu 672 plus one entry per column. The chosen id goes back through OnCommand, whose column
    // range toggles that column.
    ui::Menu menu = LoadViewMenu(672);
    columns_->AppendHeaderMenu(menu);
    // kTpmReturnCmd makes the call return the chosen id instead of posting it. A return of 0 means
    // the menu was dismissed.
    if (uint32_t chosen = ui::TrackPopupMenu(menu, ui::kTpmReturnCmd | ui::kTpmRightButton, window_))
      OnCommand(static_cast<int>(chosen));
    return;
  }
  // Ctrl shows menu 566 without asking the folder or looking at the selection.
  if (ctrl) {
    ui::Menu menu = LoadViewMenu(566);
    if (uint32_t chosen = ui::TrackPopupMenu(menu, ui::kTpmReturnCmd | ui::kTpmRightButton, window_))
      OnCommand(static_cast<int>(chosen));
    return;
  }
  if (!folder_) return;
  RowIdLists lists = SelectedIds();
  std::vector<LPCITEMIDLIST>& ids = lists.ids;
  ComPtr<IContextMenu> context;
  // With nothing selected, the folder is asked for a menu over zero items, i.e. for the folder
  // itself.
  HRESULT hr = ids.empty() ? folder_->GetUIObjectOf(window_, 0, nullptr, IID_IContextMenu, nullptr, context.Out())
                           : folder_->GetUIObjectOf(window_, static_cast<uint32_t>(ids.size()), ids.data(),
                                                    IID_IContextMenu, nullptr, context.Out());
  if (hr != S_OK || !context) return;
  ui::Menu menu;
  // Ids from 0 to 0x7FFF are offered with no offset, so the id TrackPopupMenu returns is passed on
  // unchanged as the verb.
  context->QueryContextMenu(reinterpret_cast<ShellMenu>(&menu), 0, 0, 0x7FFF, CMF_NORMAL);
  uint32_t chosen = ui::TrackPopupMenu(menu, ui::kTpmReturnCmd | ui::kTpmRightButton, window_);
  // This runs even when the menu is dismissed. It records the focused row and the selection so
  // that a refresh caused by the command can reselect the row, provided the selection has not
  // changed in the meantime.
  RememberReselect(list_->FocusedRow());
  if (chosen) {
    CMINVOKECOMMANDINFO info;
    info.hwnd = window_;
    info.lpVerb = chosen;
    context->InvokeCommand(&info);
  }
}

bool CShellView::OnAppCommand(int command) {
  // An unmapped app command returns false, so the caller can handle it another way.
  auto id = MediaKeyCommand(command);
  if (!id) return false;
  OnCommand(*id);
  return true;
}

void CShellView::ForwardFolderCommand(int id) {
  // Needs a parent folder to ask and the view's own id list; otherwise the command is dropped.
  if (!folder_ || !folder_->Parent() || !ids_) return;
  // The folder's own list, as an item of its parent, gets the command.
  LPCITEMIDLIST self = folder_->RelativeIds();
  if (!self) return;
  ComPtr<IContextMenu> menu;
  // The parent is asked with parent_ as its owner window, while the invocation below uses window_.
  if (folder_->Parent()->GetUIObjectOf(parent_, 1, &self, IID_IContextMenu, nullptr, menu.Out()) != S_OK || !menu) return;
  CMINVOKECOMMANDINFO info;
  info.hwnd = window_;
  info.lpVerb = static_cast<uintptr_t>(id);
  menu->InvokeCommand(&info);
}

// --- The dispatcher

void CShellView::OnCommand(int id) {
  // A column command maps to a zero-based column, e.g. kColumnCommandFirst + 2 toggles column 2.
  // The layout is saved immediately.
  if (id >= kColumnCommandFirst && id <= kColumnCommandLast) {
    if (columns_) {
      columns_->ToggleColumn(id - kColumnCommandFirst);
      columns_->SaveColumns();
    }
    return;
  }
  if (IsForwardedCommand(id)) {
    ForwardFolderCommand(id);
    return;
  }
  // Fetched once; every lambda below captures it by reference.
  KernelDevice& d = TheClient();
  switch (id) {
    case cmd::kRestoreColumns:
      if (columns_) {
        columns_->ResetColumns();
        columns_->SaveColumns();
      }
      return;
    case cmd::kCompactColumns:
      if (columns_) {
        columns_->AutoSizeColumns();
        columns_->SaveColumns();
      }
      return;
    case cmd::kCopy: {
      RowIdLists lists = SelectedIds();
      if (lists.ids.empty()) {
        ShowMessage("No files are selected.", ui::kMbIconInformation);
        return;
      }
      CPidlList selection;
      // Only the last item of each selected list goes into the selection; ids_ supplies the folder
      // they live in. A missing transfer service makes the command do nothing.
      for (LPCITEMIDLIST p : lists.ids) selection.Add(CPidlLast::FromList(p));
      const auto& t = GetTransferServices();
      if (t.TransferToPc) t.TransferToPc(ids_.get(), selection);
      return;
    }
    case cmd::kPaste: {
      const auto& t = GetTransferServices();
      if (t.PasteToDevice) t.PasteToDevice(ids_.get());
      return;
    }
    case cmd::kSelectAll: SelectAllRows(); return;
    case cmd::kInvertSelection: InvertSelection(); return;
    // The argument indexes SetViewMode's tables (0 icon, 1 details, 2 small icons, 3 list), not
    // the order of these cases.
    case cmd::kLargeIcons: SetViewMode(0); return;
    case cmd::kSmallIcons: SetViewMode(2); return;
    case cmd::kList: SetViewMode(3); return;
    case cmd::kDetails: SetViewMode(1); return;
    case cmd::kBack:
      DeviceCommand("Could not play previous track in queue.", [&] {
        d.PlayPreviousQueueItem();
        // Runs only if the device call before it did not throw, since both are inside the same
        // lambda.
        UncheckPause();
      });
      return;
    case cmd::kPlay:
      DeviceCommand("Could not play next track in the Active Queue.", [&] {
        KernelId first;
        // An empty queue shows its own message and returns from the lambda only, so nothing plays
        // and no failure text appears.
        if (!d.GetFirstQueueItem(first)) {
          ShowMessage("There are no tracks in the Active Queue.", ui::kMbIconInformation);
          return;
        }
        d.PlayCurrentQueueItem();
        UncheckPause();
      });
      return;
    case cmd::kNext:
      DeviceCommand("Could not play next track in queue.", [&] {
        d.PlayNextQueueItem();
        UncheckPause();
      });
      return;
    case cmd::kStop:
      DeviceCommand("Could not stop track.", [&] {
        d.StopPlayback();
        SetStatus(2, "Playback Stopped");
        UncheckPause();
      });
      // Outside DeviceCommand, so the list is refreshed even when stopping failed.
      RefreshItemList();
      return;
    case cmd::kPause:
      DeviceCommand("Could not change pause state.", [&] {
        // The new state is the inverse of the device's current one. The button is set to the value
        // sent, not to a fresh reading.
        int paused = d.IsPaused() ? 0 : 1;
        d.SetPaused(paused);
        CheckToolbar(cmd::kPause, paused != 0);
      });
      return;
    case cmd::kMute:
      DeviceCommand("Could not change mute state.", [&] {
        int muted = d.IsMuted() ? 0 : 1;
        d.SetMute(muted);
        CheckToolbar(cmd::kMute, muted != 0);
      });
      return;
    case cmd::kOptions: {
      const ToolServices& tools = GetToolServices();
      if (tools.ShowOptions) tools.ShowOptions(window_);
      // Gridlines are first cleared and then set again only when the spreadsheet setting is on and
      // the folder is not a category. With a watermark, the style is left alone.
      if (list_ && !watermark_) {
        spreadsheet_ = SettingDword("Gen_EnableSpreadsheetView", 1) != 0;
        uint32_t ex = list_->ExStyle() & ~ui::kLvsExGridLines;
        if (spreadsheet_ && folderKind_.kind != FolderCategory) ex |= ui::kLvsExGridLines;
        list_->SetExStyle(ex);
      }
      if (list_) list_->SetFullRowSelect(SettingDword("Gen_EnableFullRowSelect", 1) != 0);
      try {
        // A failed save is reported, but the list is still refreshed.
        d.SaveDatabase();
      } catch (const std::exception& e) {
        ReportClientException("", e);
      }
      RefreshItemList();
      return;
    }
    case cmd::kVolume:
      DeviceCommand("Could not open Volume/EQ/EAX configuration.", [&] {
        VolumeDialog dialog(&d, window_);
        dialog.DoModal();
      });
      return;
    case cmd::kReports: {
      ui::PropertySheet sheet("Logs and Reports", window_);
      // The sheet gets raw pointers, so sql and logs are kept alive until DoModal returns. The SQL
      // page exists only with tag search and a page factory, and it comes first.
      std::unique_ptr<ui::PropertyPage> sql;
      const ToolServices& tools = GetToolServices();
      if (HasDeviceCapability(&KernelDevice::SupportsTagSearch) && tools.CreateSqlGeneratorPage)
        sql = tools.CreateSqlGeneratorPage();
      CLogDlg logs;
      if (sql) sheet.AddPage(sql.get());
      sheet.AddPage(&logs);
      sheet.DoModal();
      return;
    }
    case cmd::kSync:
      // Only product number 4 shows menu 686. Its choice re-enters OnCommand.
      if (TheProductProfile().productNumber == 4) {
        ui::Menu menu = LoadViewMenu(686);
        if (uint32_t chosen = ui::TrackPopupMenu(menu, ui::kTpmReturnCmd | ui::kTpmRightButton, window_))
          OnCommand(static_cast<int>(chosen));
      }
      return;
    case cmd::kHelp: {
      std::string url;
      // A missing or empty setting both show the same message, and no browser is opened.
      if (!ReadSettingString("URL_Help", url, true) || url.empty()) {
        ShowMessage("Could not read url for help page from the registry.", ui::kMbIconInformation);
        return;
      }
      OpenWithShell(url);
      return;
    }
    case cmd::kRoamdeck: {
      const ToolServices& tools = GetToolServices();
      if (tools.ShowRoamdeckDialog) tools.ShowRoamdeckDialog(window_);
      return;
    }
    case cmd::kTopLevel:
    case cmd::kAudioTracks:
    case cmd::kSearch:
    case cmd::kPlaylists:
    case cmd::kActiveQueue: {
      // Indexed by id - kTopLevel, so the five commands must be consecutive and in this order,
      // starting at kTopLevel.
      static constexpr TopLevelFolder kFolders[] = {TopLevelFolder::Root, TopLevelFolder::AudioTracks,
                                                    TopLevelFolder::Search, TopLevelFolder::Playlists,
                                                    TopLevelFolder::ActiveQueue};
      OwnedIdList target = CopyTopLevelFolderList(kFolders[id - cmd::kTopLevel]);
      // Nothing before the root was listed.
      if (target && browser_) browser_->BrowseObject(target.get(), SBSP_ABSOLUTE);
      return;
    }
    case cmd::kPictrail:
      // A failure from IsConnected as well as from SyncPhotos is reported, not shown as a message.
      try {
        if (!d.IsConnected()) {
          ShowMessage("Please connect your iPod before running Pictrail.", ui::kMbIconInformation);
          return;
        }
        d.SyncPhotos(0);
      } catch (const std::exception& e) {
        ReportClientException("", e);
      }
      return;
    default: return;  // 3030 and every other id: nothing
  }
}

}  // namespace hub
