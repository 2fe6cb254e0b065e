// nshost's Explorer: the registered namespace opened as Explorer opens it,
// its window with the folder tree, the right pane's view and the verbs a
// person uses on them: host.cpp opens and registers, host_browse.cpp moves
// between folders, host_view_verbs.cpp works the view and its menus,
// host_drag_verbs.cpp plays the clipboard and drag and drop.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "host_ui_driver.h"
#include "platform/shell/model_browser.h"
#include "platform/shell/shell_interfaces.h"
#include "platform/ui/list_view.h"
#include "platform/ui/ui_window.h"
#include "platform/window/window.h"
#include "shell_items.h"

namespace hub::nshost {

// One per process: the tree window's refresh reaches it. Not thread-safe;
// everything runs on the thread that pumps the windows.
class Host {
 public:
  explicit Host(bool scripted);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  bool scripted() const { return scripted_; }
  ui::ScriptedUiDriver* script() const { return scriptDriver_; }
  void SetScriptDriver(ui::ScriptedUiDriver* d) { scriptDriver_ = d; }
  void SetHostDriver(HostUiDriver* d) { driver_ = d; }

  // The answers a shortcut verb carries, given before its command runs (and
  // dropped after it, so they never answer another command).
  struct Preanswers {
    Preanswers(Host& h, std::initializer_list<ui::UiAction> actions) : host(h) { host.driver_->Preanswer(actions); }
    ~Preanswers() { host.driver_->ForgetPreanswers(); }
    Host& host;
  };

  // --- Opening and registering (host.cpp)

  // Opens the first registered namespace; false when none is registered.
  bool Open();
  void Close();
  bool namespaceOpen() const { return ns_.has_value(); }
  std::string Prompt() const;
  void Info();
  void Register(const std::string& modulePath, bool add);
  // Serves the windows until the tree is told to refresh, as every transfer,
  // connect or change made by another program ends; a script reads on only
  // then. The view's own refresh notice was posted before and ran first.
  void WaitForRefresh(uint32_t seconds);

  // --- Browsing, as Explorer's address bar, right pane and tree do (host_browse.cpp)

  // `cd` with a name, a path ("Artists\Aurora Tide"), ".." or "/".
  void Cd(const std::string& target);
  void Back();
  void Pwd();
  // Navigation the view asked for, once the command that asked has ended.
  void RunPendingBrowse();
  void LsLong();
  void Enum(uint32_t flags);
  void Tree(int depth);
  void Notify();

  // --- The view's verbs (host_view_verbs.cpp)

  void Ls();
  // A status change nobody asked for (a notice from the manager) prints at once.
  bool StatusChanged();
  void Sort(const std::string& name);
  void RefreshView();
  void ShowHeaderMenu();
  void Column(const std::string& name, bool on);
  void Command(int id);
  void Select(const std::string& what);
  void Key(const std::string& name);
  // A row by number, or by the text of its first column (quoted or not).
  void OpenRow(std::string which);
  void ToolbarButton(const std::string& name);
  void BarButton(const std::string& name);
  void Menus();
  void Media(const std::string& what);
  void PlaybackMenu();
  // The context menu of rows (in row order), or of the current folder in the
  // tree when no rows are named.
  void ContextMenu(const std::vector<int>& rows);
  // Runs a menu entry: its number or its path of texts ("Add to Playlist/Road Trip").
  void Do(const std::string& entry, const std::vector<int>& rows);
  // "Play in ..." or the playlist entry of a submenu, found by its text.
  void DoEntryStartingWith(const std::string& prefix, const std::vector<int>& rows, const std::string& what);
  void AddToPlaylist(const std::string& playlist, const std::vector<int>& rows);

  // --- Clipboard and drag and drop (host_drag_verbs.cpp)

  // Ctrl+C on the rows: "Copy to Computer...", into `folder` when given.
  void Copy(const std::string& rows, const std::string& folder);
  // The computer's file manager copies files.
  void ClipFiles(const std::vector<std::string>& paths);
  // Files of the computer dropped on a namespace folder, as a file manager's drag.
  void DropFiles(const std::vector<std::string>& paths, const std::string& folder);
  // Rows of the view dragged to a namespace folder, a row of the view ("row N")
  // or a folder of the computer ("dir:PATH").
  void Drag(const std::string& rows, const std::string& target, bool escape, bool middle);

 private:
  // The listing of a folder: (item, its name in the folder, attributes).
  struct Row {
    HeldList item;
    std::string name;
    uint32_t attributes = 0;
  };
  struct Location {
    platform::ComPtr<platform::IShellFolder> folder;
    std::string address;       // the address bar's name of the folder
    std::vector<uint8_t> ids;  // the list it was bound with, relative to the folder above
  };
  struct Browse {
    std::vector<uint8_t> ids;
    uint32_t flags = 0;
  };
  struct BuiltMenu {
    platform::ComPtr<platform::IContextMenu> object;
    ui::Menu menu;
  };

  static constexpr int kListId = 1001;
  static constexpr int kButtonBarId = 1;
  static constexpr uint32_t kViewSetFocus = 0x0007;
  static constexpr uint32_t kViewContextMenu = 0x007B;
  static constexpr uint32_t kViewAppCommand = 0x0319;

  // host.cpp
  void OpenWindow();
  // F5 on the tree lists it again as last asked for.
  void Refresh();
  // The library changed folders: each is named as the address bar names it.
  void TakeNotices(platform::WindowHandle window);
  void OpenView();
  void CloseView();
  platform::HRESULT OnBrowse(platform::LPCITEMIDLIST ids, uint32_t flags);
  platform::IShellFolder* Current() const;
  ui::Window& ViewModel() const;
  ui::ListView& ViewList() const;
  int64_t SendToView(uint32_t message, uint64_t wParam, int64_t lParam);
  // The player's folders are listed only while its manager runs: say so
  // rather than that a folder the user knows is missing.
  void ThrowIfManagerIsDown();
  // "<manager> is not running: start it, then try again", or empty while it runs.
  std::string ManagerDownText();
  static platform::ComPtr<platform::IShellFolder> Share(const platform::ComPtr<platform::IShellFolder>& f);
  static int64_t Point(int x, int y) { return (x & 0xFFFF) | int64_t(y & 0xFFFF) << 16; }
  static size_t ListBytes(platform::LPCITEMIDLIST ids);
  // A row's item, as Explorer asks a view for it (null when the view has none).
  HeldList RowItem(int row) const;

  // host_browse.cpp
  std::vector<Row> List(platform::IShellFolder* folder, uint32_t flags);
  // Each row of the folder's enumeration in turn, freed after its call
  // unless `visit` takes it.
  void ForEachRow(platform::IShellFolder* folder, uint32_t flags, const std::function<void(Row&)>& visit);
  static std::string NameOf(platform::IShellFolder* folder, platform::LPCITEMIDLIST item, uint32_t flags);
  void Enter(const std::string& name);
  void TreeLevel(platform::IShellFolder* folder, int depth, int indent);
  // The address-bar name of an absolute list the library sent: its last item
  // named by the root folder.
  std::string AddressOf(const std::vector<uint8_t>& list);
  std::string IconOf(platform::IShellFolder* folder, platform::LPCITEMIDLIST item);

  // host_view_verbs.cpp
  void PrintBars();
  void HeaderMenu();
  BuiltMenu BuildContextMenu(const std::vector<int>& rows);
  static uint32_t MenuCommand(const ui::Menu& menu, const std::string& entry);
  static std::optional<uint32_t> EntryStartingWith(const ui::Menu& menu, const std::string& prefix);
  void Invoke(BuiltMenu& built, uint32_t command);

  // host_drag_verbs.cpp
  // The drop target of a namespace folder named from the current folder, else
  // from the root ("." is the current folder; parts separated by backslashes).
  platform::ComPtr<platform::IDropTarget> FolderTarget(const std::string& path);
  static std::vector<std::string> AbsolutePathsOrThrow(const std::vector<std::string>& paths);

  bool scripted_;
  ui::ScriptedUiDriver* scriptDriver_ = nullptr;
  HostUiDriver* driver_ = nullptr;
  std::optional<OpenNamespace> ns_;
  platform::WindowHandle explorer_ = 0;
  platform::WindowHandle tree_ = 0;
  platform::ComPtr<platform::ModelShellBrowser> browser_;
  platform::ComPtr<platform::IShellView> view_;
  platform::WindowHandle viewWindow_ = 0;
  std::string lastStatus_;
  std::optional<Browse> pendingBrowse_;
  HeldList rootAbsolute_;
  std::vector<Location> path_;
  std::vector<std::vector<Location>> history_;
  std::vector<std::string> notices_;
  int lastTreeDepth_ = 0;
};

}  // namespace hub::nshost
