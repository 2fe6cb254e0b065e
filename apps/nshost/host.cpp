// Opening the registered namespace as Explorer does (class object, folder,
// Initialize with an absolute list that starts with the host's own item),
// its window with the folder tree, the right pane's view, and registration.
#include "host.h"

#include <cstdio>
#include <filesystem>

#include "platform/kernel/clock.h"
#include "platform/registry/registry.h"
#include "platform/shell/change_notify.h"
#include "platform/terminal_text.h"
#include "platform/ui/pump.h"
#include "platform/window/window.h"

namespace hub::nshost {

using namespace hub::platform;

namespace {

// These are the class names of the hidden window and its tree; Info prints them beside the
// handles.
constexpr const char* kExplorerClass = "CabinetWClass";
constexpr const char* kTreeClass = "SysTreeView32";
constexpr uint32_t kVkF5 = 0x74;

// The window procedures are lambdas without captures, so they reach the host through this pointer
// and check it for null first.
Host* g_host = nullptr;   // the tree window's refresh re-lists through it
// WaitForRefresh compares this counter with a snapshot it takes on entry.
int g_treeRefreshes = 0;  // how often the tree was told to refresh (F5)

}  // namespace

Host::Host(bool scripted) : scripted_(scripted) { g_host = this; }

// Closing comes before the pointer is cleared, so notices arriving while the window goes still
// find the host.
Host::~Host() {
  Close();
  g_host = nullptr;
}

// Subkeys that are not GUIDs, or whose class has no InprocServer32 default, are skipped. The first
// usable one is opened, and a failure from then on throws instead of trying the next. False means
// no subkey qualified.
bool Host::Open() {
  // Any namespace already open is dropped first.
  Close();
  auto& reg = Registry::Instance();
  for (const std::string& id : reg.ListSubkeys(Hive::CurrentUser, kJunctionsKey)) {
    auto clsid = GuidFromString(id);
    if (!clsid) continue;
    std::string classKey = kClassesKey + GuidToString(*clsid);
    std::string path = ReadDefault(classKey + "\\InprocServer32");
    if (path.empty()) continue;
    OpenNamespace ns;
    ns.name = ReadDefault(classKey);
    ns.clsid = *clsid;
    ns.module = LoadOrThrow(path);
    auto getClassObject = ns.module->Function<GetClassObjectFn>("DllGetClassObject");
    if (!getClassObject) throw CommandError(path + " has no DllGetClassObject");
    ComPtr<IClassFactory> factory;
    // The steps run as class object, then factory, then IShellFolder, then
    // IPersistFolder::Initialize. Any result other than S_OK throws with its name.
    HRESULT hr = getClassObject(ns.clsid, IID_IClassFactory, factory.Out());
    if (hr != S_OK) throw CommandError("DllGetClassObject " + id + ": " + ResultName(hr));
    hr = factory->CreateInstance(nullptr, IID_IShellFolder, ns.folder.Out());
    if (hr != S_OK) throw CommandError("CreateInstance: " + ResultName(hr));
    ComPtr<IPersistFolder> persist;
    if (ns.folder->QueryInterface(IID_IPersistFolder, persist.Out()) != S_OK) throw CommandError("no IPersistFolder");
    // The junction list lives only for the Initialize call and is freed right after with the shell
    // allocator.
    void* junction = MakeJunctionList(ns.clsid);
    hr = persist->Initialize(AsIdList(junction));
    ShellAllocator().Free(junction);
    if (hr != S_OK) throw CommandError("Initialize: " + ResultName(hr));
    // ns_ is set only after every step has succeeded, so a throw leaves no namespace open.
    ns_ = std::move(ns);
    // The window must come first: OpenView returns without a view unless OpenWindow made browser_.
    OpenWindow();
    OpenView();
    return true;
  }
  return false;
}

// Nothing happens when no namespace is open. The view goes before its browser, and the folder is
// released before ns_ is reset and drops the module.
void Host::Close() {
  if (!ns_) return;
  CloseView();
  browser_.Reset();
  rootAbsolute_.reset();
  pendingBrowse_.reset();
  path_.clear();
  history_.clear();
  ns_->folder.Reset();
  ns_.reset();
  if (explorer_) {
    // Change notices are unregistered before the window that receives them is destroyed.
    UnregisterChangeWindow(explorer_);
    (void)DestroyWindow(explorer_);  // made by this thread in OpenWindow: it is ours to destroy
  }
  // Zeroed handles make Info print 00000000 and stop later calls from using dead windows.
  explorer_ = tree_ = 0;
}

std::string Host::Prompt() const {
  if (!ns_) return "(no namespace)> ";
  // At the root the prompt shows the namespace name, elsewhere the current folder's address,
  // always followed by ">".
  return TerminalText(path_.empty() ? ns_->name : path_.back().address) + ">";
}

void Host::Info() {
  if (!ns_) throw CommandError("no namespace is registered (nshost register MODULE)");
  ModuleInfo i = QueryInfo(*ns_->module);
  Print("folder: %s\n", ns_->name.c_str());
  Print("product: %d \"%s\"\n", i.product, i.productName);
  Print("module: %s (%s)\n", i.moduleName, ns_->module->path().c_str());
  Print("class id: %s\n", i.classId);
  // There are three states: not attached, attached while the manager has since stopped, and
  // attached.
  if (i.attachRequested) {
    Print("attach: device %u, ids {%u}/{%u}\n", i.device, i.idA, i.idB);
    if (!i.attached) Print("not attached (is the manager running?)\n");
    else if (!i.managerRunning) Print("attached, but %s is not running now: it stopped after this host attached\n", i.managerName);
    else Print("attached\n");
  } else {
    Print("attach: none (this build attaches no device)\n");
  }
  Print("live objects: %d\n", i.liveObjects);
  auto canUnload = ns_->module->Function<NoArgumentFn>("DllCanUnloadNow");
  Print("DllCanUnloadNow: %s\n", canUnload ? ResultName(canUnload()).c_str() : "(missing)");
  Print("window: %08X %s, tree %08X %s\n", explorer_, kExplorerClass, tree_, kTreeClass);
}

void Host::Register(const std::string& modulePath, bool add) {
  // The path is made absolute and normalized so the registry entry does not depend on the current
  // directory.
  std::string path = std::filesystem::absolute(modulePath).lexically_normal().string();
  LoadedModule m = LoadOrThrow(path);
  ModuleInfo info = QueryInfo(m);
  // A class id whose first character is zero means the module reports none.
  if (!info.classId[0]) throw CommandError(std::string(info.moduleName) + " answers to no class id");
  std::string id = info.classId;
  std::string name = std::string(info.productName) + " Explorer";
  auto& reg = Registry::Instance();
  std::string classKey = kClassesKey + id;
  std::string junctionKey = std::string(kJunctionsKey) + "\\" + id;
  hub::platform::Status written;
  // Each write runs only if the one before succeeded, so the message thrown is that of the first
  // failure.
  if (add) {
    written = reg.CreateKey(Hive::CurrentUser, classKey + "\\InprocServer32");
    if (written.ok()) written = reg.Write(Hive::CurrentUser, classKey, "", RegistryValue::String(name));
    if (written.ok()) written = reg.Write(Hive::CurrentUser, classKey + "\\InprocServer32", "", RegistryValue::String(path));
    if (written.ok()) written = reg.CreateKey(Hive::CurrentUser, junctionKey);
    if (written.ok()) written = reg.Write(Hive::CurrentUser, junctionKey, "", RegistryValue::String(name));
  } else {
    // Removal deletes the junction before the class key.
    written = reg.DeleteKey(Hive::CurrentUser, junctionKey);
    if (written.ok()) written = reg.DeleteKey(Hive::CurrentUser, classKey);
  }
  if (!written.ok()) throw CommandError("cannot write the registration of " + id + ": " + written.message());
  auto entry = m.Function<NoArgumentFn>(add ? "DllRegisterServer" : "DllUnregisterServer");
  // Once the registry is written, the module's own entry point runs; a missing entry counts as
  // E_FAIL.
  HRESULT hr = entry ? entry() : E_FAIL;
  if (hr != S_OK) throw CommandError(std::string(add ? "DllRegisterServer" : "DllUnregisterServer") + ": " + ResultName(hr));
  Print("%s %s %s (%s)\n", add ? "registered" : "unregistered", id.c_str(), name.c_str(), path.c_str());
}

// The classes are registered only once per process, so a later Open reuses them.
void Host::OpenWindow() {
  // A class that cannot be registered leaves no window: CreateHiddenWindow below says so.
  if (!IsWindowClassRegistered(kExplorerClass)) {
    (void)RegisterWindowClass(kExplorerClass, [](WindowHandle w, uint32_t msg, uint64_t wParam, int64_t lParam) -> int64_t {
      // A change notice is drained through TakeNotices and handled here rather than by the default
      // procedure.
      if (msg == ChangeNoticeMessage()) {
        if (g_host) g_host->TakeNotices(w);
        return 0;
      }
      return DefaultWindowProc(w, msg, wParam, lParam);
    });
    (void)RegisterWindowClass(kTreeClass, [](WindowHandle w, uint32_t msg, uint64_t wParam, int64_t lParam) -> int64_t {
      // F5 on the tree is counted, printed and re-lists the tree. The output is flushed at once so
      // a script reading it sees the line.
      if (msg == kWmKeyDown && wParam == kVkF5) {
        ++g_treeRefreshes;
        Print("tree: refresh\n");
        if (g_host) g_host->Refresh();
        std::fflush(stdout);
        return 0;
      }
      return DefaultWindowProc(w, msg, wParam, lParam);
    });
  }
  // The tree and the browser exist only when the main window could be made.
  explorer_ = CreateHiddenWindow(kExplorerClass, ns_->name);
  tree_ = explorer_ ? CreateHiddenWindow(kTreeClass, "", explorer_) : 0;
  // The host is the view's browser: its status bar, toolbar, menus and navigation.
  if (explorer_)
    browser_ = ModelShellBrowser::Create(explorer_, [this](LPCITEMIDLIST ids, uint32_t flags) { return OnBrowse(ids, flags); });
  // RunPendingBrowse strips this root list from the start of absolute lists the view sends.
  rootAbsolute_.reset(static_cast<ITEMIDLIST*>(MakeJunctionList(ns_->clsid)));
  // Folders the library changes are announced to this window.
  if (explorer_) {
    if (Status registered = RegisterChangeWindow(explorer_); !registered.ok())
      Print("the folders will not refresh by themselves: %s\n", registered.message().c_str());
  }
}

void Host::WaitForRefresh(uint32_t seconds) {
  int before = g_treeRefreshes;
  // For example, 5 seconds sets the deadline at the current tick count plus 5000 ms.
  const uint64_t end = TickCount64() + uint64_t{seconds} * 1000;
  while (g_treeRefreshes == before) {
    uint64_t now = TickCount64();
    if (now >= end) throw CommandError("no refresh within " + std::to_string(seconds) + " s");
    Message msg;
    // The wait is capped by the time left. Results other than a message loop back to check the
    // deadline again.
    MessageWait w = WaitWindowMessage(msg, static_cast<uint32_t>(end - now));
    if (w == MessageWait::Quit) throw CommandError("the host was asked to quit while waiting");
    if (w != MessageWait::Message) continue;
    DispatchWindowMessage(msg);
    // Navigation the dispatched message asked for runs right after it, as it would after a
    // command.
    RunPendingBrowse();
  }
  // Once the refresh has come, a status the view changed meanwhile is printed.
  StatusChanged();
}

void Host::Refresh() {
  // Only a tree that was already listed is listed again, at the depth last asked for.
  if (lastTreeDepth_ > 0 && ns_) Tree(lastTreeDepth_);
}

void Host::TakeNotices(WindowHandle window) {
  for (const ChangeNotice& n : TakeChangeNotices(window)) {
    // The name is "?" when no namespace is open or the notice carries no list.
    std::string name = ns_ && !n.list1.empty() ? AddressOf(n.list1) : std::string("?");
    const char* what = n.event == SHCNE_RMDIR ? "removed" : n.event == SHCNE_MKDIR ? "made" : "updated";
    notices_.push_back(std::string(what) + " " + name);
    Print("changed: %s\n", name.c_str());
  }
  std::fflush(stdout);
}

// The right pane of the current folder, made as Explorer makes it; the old one goes.
void Host::OpenView() {
  // The old view always goes first, and without a namespace or browser no new one is made. The
  // toolbar is reset so buttons from the last view do not linger. The new view is kept only if its
  // window was created.
  CloseView();
  if (!ns_ || !browser_) return;
  browser_->ResetToolbar();
  ComPtr<IShellView> view;
  HRESULT hr = Current()->CreateViewObject(explorer_, IID_IShellView, view.Out());
  if (hr != S_OK) throw CommandError("CreateViewObject: " + ResultName(hr));
  FOLDERSETTINGS settings{FVM_DETAILS, 0};
  ShellRect rect{0, 0, 1000, 600};
  ShellWindow window = 0;
  hr = view->CreateViewWindow(nullptr, &settings, browser_.get(), &rect, &window);
  if (hr != S_OK) throw CommandError("CreateViewWindow: " + ResultName(hr));
  view_ = std::move(view);
  viewWindow_ = window;
  // The status is recorded after activation so StatusChanged reports only later changes.
  view_->UIActivate(SVUIA_ACTIVATE_FOCUS);
  SendToView(kViewSetFocus, 0, 0);
  lastStatus_ = browser_->Status().Value();
}

void Host::CloseView() {
  if (!view_) return;
  // The view is deactivated before its window is destroyed, then released.
  view_->UIActivate(SVUIA_DEACTIVATE);
  view_->DestroyViewWindow();
  view_.Reset();
  viewWindow_ = 0;
}

// The view's list is copied, including its terminator, and run later by RunPendingBrowse. A null
// list is accepted only for navigating back, and a newer request replaces one still pending.
HRESULT Host::OnBrowse(LPCITEMIDLIST ids, uint32_t flags) {
  Browse b;
  b.flags = flags;
  if (ids) {
    const uint8_t* p = IdListBytes(ids);
    b.ids.assign(p, p + ListBytes(ids));
  } else if (!(flags & SBSP_NAVIGATEBACK)) {
    return E_INVALIDARG;
  }
  pendingBrowse_ = std::move(b);
  return S_OK;
}

IShellFolder* Host::Current() const {
  if (!ns_) throw CommandError("no namespace is registered (nshost register MODULE)");
  // The root folder serves while path_ is empty; otherwise the deepest entered folder does.
  return path_.empty() ? ns_->folder.get() : path_.back().folder.get();
}

ui::Window& Host::ViewModel() const {
  ui::Window* w = viewWindow_ ? ui::FindModelWindow(viewWindow_) : nullptr;
  if (!w) throw CommandError("no view is open");
  return *w;
}

ui::ListView& Host::ViewList() const {
  ui::ListView* list = ViewModel().Get<ui::ListView>(kListId);
  if (!list) throw CommandError("the view has no list");
  return *list;
}

int64_t Host::SendToView(uint32_t message, uint64_t wParam, int64_t lParam) {
  if (!viewWindow_) throw CommandError("no view is open");
  int64_t result = 0;
  // The view gets 60 seconds; a failed send becomes a CommandError.
  if (Status sent = SendWindowMessage(viewWindow_, message, wParam, lParam, 60000, &result); !sent.ok())
    throw CommandError("the view did not take the command: " + sent.message());
  return result;
}

std::string Host::ManagerDownText() {
  if (!ns_) return {};
  ModuleInfo i = QueryInfo(*ns_->module);
  // The text is empty when this build attaches nothing or the manager runs.
  if (!i.attachRequested || i.managerRunning) return {};
  return std::string(i.managerName) + " is not running: start it, then try again";
}

void Host::ThrowIfManagerIsDown() {
  if (std::string down = ManagerDownText(); !down.empty()) throw CommandError(down);
}

// It takes a reference of its own before wrapping the raw pointer; Cd and RunPendingBrowse use it
// to snapshot path_.
ComPtr<IShellFolder> Host::Share(const ComPtr<IShellFolder>& f) {
  if (f) f->AddRef();
  return ComPtr<IShellFolder>(f.get());
}

// Items are walked by their 16-bit little-endian sizes until a zero size, and the 2-byte
// terminator is counted too. Items of 20 and 14 bytes give 36; a null list gives 2.
size_t Host::ListBytes(LPCITEMIDLIST ids) {
  const uint8_t* p = IdListBytes(ids);
  size_t n = 0;
  while (p && ReadLittleEndian16(p + n) != 0) n += ReadLittleEndian16(p + n);
  return n + 2;
}

HeldList Host::RowItem(int row) const {
  ComPtr<IFolderView> rows;
  LPITEMIDLIST item = nullptr;
  // Any failed step yields an empty list rather than an error.
  if (!view_ || view_->QueryInterface(IID_IFolderView, rows.Out()) != S_OK || !rows || rows->Item(row, &item) != S_OK)
    return HeldList();
  return HeldList(item);
}

}  // namespace hub::nshost
