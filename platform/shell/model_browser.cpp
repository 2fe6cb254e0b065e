// The browser of a namespace view, as a model window.
#include "platform/shell/model_browser.h"

#include <cstring>

#include "platform/window/window.h"

namespace hub::platform {

// The Explorer window's model: its toolbar and status bar.
class ModelShellBrowser::Frame : public ui::Window {
 public:
  // Binds this model to the platform window and adds a toolbar and a status bar to it. The
  // pointers kept in tools_ and status_ are what Status() and Tools() dereference later.
  explicit Frame(ShellWindow window) : ui::Window("Explorer") {
    BindToHandle(window);
    tools_ = &AddControl<ui::Toolbar>(ui::ControlSpec{kToolbarId, ui::ControlKind::Toolbar, "Toolbar"});
    status_ = &AddControl<ui::StatusBar>(ui::ControlSpec{kStatusId, ui::ControlKind::StatusBar, "Status"});
    Show(true);
  }
  ~Frame() override { Unbind(); }
  const char* KindName() const override { return "explorer"; }
  // A press on a view's button goes to the view window, as Explorer routes it.
  void OnMessage(uint32_t message, uint64_t wParam, int64_t lParam) override {
    // A view closed meanwhile has no button left to press.
    if (message == ui::kWmCommand && viewWindow_) (void)SendWindowMessage(viewWindow_, kWmCommand, wParam, lParam, 5000);
  }

  ui::Toolbar* tools_ = nullptr;
  ui::StatusBar* status_ = nullptr;
  // Set by OnViewWindowActive and cleared to 0 by ResetToolbar. While it is 0, OnMessage forwards
  // no command.
  ShellWindow viewWindow_ = 0;
};

namespace {

// Explorer's own view buttons, checked for the view's mode.
void AddOwnButtons(ui::Toolbar& tools) {
  // Four check buttons with images 0 to 3 and commands 2021 to 2024. Clearing the images and then
  // adding four means that a repeated call from ResetToolbar ends with the same image set as the
  // first call.
  tools.AddButtons({{0, 2021, ui::kTbstateEnabled, ui::kTbstyleCheck, "Large Icons"},
                    {1, 2022, ui::kTbstateEnabled, ui::kTbstyleCheck, "Small Icons"},
                    {2, 2023, ui::kTbstateEnabled, ui::kTbstyleCheck, "List"},
                    {3, 2024, ui::kTbstateEnabled, ui::kTbstyleCheck, "Details"}});
  // A new toolbar per folder, as Explorer builds it: its own four images first.
  tools.ClearImages();
  tools.AddBitmap(4);
}

}  // namespace

ComPtr<ModelShellBrowser> ModelShellBrowser::Create(ShellWindow window, BrowseHandler browse) {
  return ComPtr<ModelShellBrowser>(new ModelShellBrowser(window, std::move(browse)));
}

// frame_ is built in the initializer list, so the toolbar already exists when the body calls
// AddOwnButtons through Tools().
ModelShellBrowser::ModelShellBrowser(ShellWindow window, BrowseHandler browse)
    : window_(window), browse_(std::move(browse)), frame_(std::make_unique<Frame>(window)) {
  AddOwnButtons(Tools());
}

ModelShellBrowser::~ModelShellBrowser() = default;

// IUnknown and IShellBrowser both answer with the same IShellBrowser pointer and take one
// reference. Any other iid sets *out to null.
HRESULT ModelShellBrowser::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IShellBrowser) {
    *out = static_cast<IShellBrowser*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
uint32_t ModelShellBrowser::AddRef() { return refs_.Increment(); }
// Returns the count after the decrement. At 0 the object is already deleted, so the caller must
// not touch it again.
uint32_t ModelShellBrowser::Release() {
  uint32_t n = refs_.Decrement();
  if (n == 0) delete this;
  return n;
}

HRESULT ModelShellBrowser::GetWindow(ShellWindow* out) {
  if (!out) return E_POINTER;
  *out = window_;
  return S_OK;
}
HRESULT ModelShellBrowser::ContextSensitiveHelp(bool) { return E_NOTIMPL; }

// Appends four popup groups whose ids are the FCIDM_MENU_* values, so RemoveMenusSB can find them
// again. View holds Refresh, then a separator with id FCIDM_MENU_VIEW_SEP_OPTIONS, then Folder
// Options. Edit starts empty.
HRESULT ModelShellBrowser::InsertMenusSB(ShellMenu shared, void*) {
  auto* menu = reinterpret_cast<ui::Menu*>(shared);
  if (!menu) return E_INVALIDARG;
  auto group = [](const char* text, uint32_t id, ui::Menu items) {
    ui::Menu::Item item;
    item.id = id;
    item.text = text;
    item.submenu = std::make_shared<ui::Menu>(std::move(items));
    return item;
  };
  ui::Menu file, edit, view, help;
  file.AppendItem(0xA001, "&Close");
  view.AppendItem(0xA082, "&Refresh");
  view.InsertItem(-1, ui::Menu::Item{FCIDM_MENU_VIEW_SEP_OPTIONS, {}, ui::kMfSeparator, nullptr});
  view.AppendItem(0xA083, "Folder &Options...");
  help.AppendItem(0xA101, "&About");
  menu->InsertItem(-1, group("&File", FCIDM_MENU_FILE, std::move(file)));
  menu->InsertItem(-1, group("&Edit", FCIDM_MENU_EDIT, std::move(edit)));
  menu->InsertItem(-1, group("&View", FCIDM_MENU_VIEW, std::move(view)));
  menu->InsertItem(-1, group("&Help", FCIDM_MENU_HELP, std::move(help)));
  return S_OK;
}

// Only records the menu and its owner and does not own the menu. A null menu also clears the
// owner.
HRESULT ModelShellBrowser::SetMenuSB(ShellMenu shared, void*, ShellWindow activeObject) {
  installed_ = reinterpret_cast<const ui::Menu*>(shared);
  menuOwner_ = installed_ ? activeObject : 0;
  return S_OK;
}

HRESULT ModelShellBrowser::RemoveMenusSB(ShellMenu shared) {
  auto* menu = reinterpret_cast<ui::Menu*>(shared);
  if (!menu) return E_INVALIDARG;
  // Only the browser's own groups leave; what the view added to them leaves with them.
  for (uint32_t id : {FCIDM_MENU_FILE, FCIDM_MENU_EDIT, FCIDM_MENU_VIEW, FCIDM_MENU_HELP}) {
    for (int i = 0; i < menu->ItemCount(); ++i) {
      const ui::Menu::Item* item = menu->ItemAt(i);
      if (item->submenu && item->id == id) {
        menu->RemoveAt(i);
        break;
      }
    }
  }
  return S_OK;
}

HRESULT ModelShellBrowser::SetStatusTextSB(const char16_t*) { return S_OK; }
HRESULT ModelShellBrowser::EnableModelessSB(bool) { return S_OK; }
// S_FALSE reports that the browser did not handle the key.
HRESULT ModelShellBrowser::TranslateAcceleratorSB(ShellMessage*, uint16_t) { return S_FALSE; }

HRESULT ModelShellBrowser::BrowseObject(LPCITEMIDLIST ids, uint32_t flags) {
  // With no handler, every navigation fails with E_FAIL.
  return browse_ ? browse_(ids, flags) : E_FAIL;
}

HRESULT ModelShellBrowser::GetViewStateStream(uint32_t, IUnknown** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

// Status bar and toolbar both live in the frame bound to window_, so both ids answer window_. Any
// other id, or a window_ of 0, gives E_FAIL.
HRESULT ModelShellBrowser::GetControlWindow(uint32_t id, ShellWindow* out) {
  if (!out) return E_POINTER;
  *out = (id == FCW_STATUS || id == FCW_TOOLBAR) ? window_ : 0;
  return *out ? S_OK : E_FAIL;
}

HRESULT ModelShellBrowser::SendControlMsg(uint32_t id, uint32_t message, uint64_t wParam, int64_t lParam,
                                          int64_t* result) {
  int64_t answer = 0;
  if (id == FCW_STATUS) {
    ui::StatusBar& status = Status();
    if (message == kSbSetParts) {
      const auto* edges = reinterpret_cast<const int32_t*>(lParam);
      // wParam is the number of edges to copy and must be from 1 to 256. For example, wParam 3
      // copies edges[0] to edges[2].
      if (!edges || wParam == 0 || wParam > 256) return E_INVALIDARG;
      status.SetParts(std::vector<int>(edges, edges + wParam));
      answer = 1;
    } else if (message == kSbSetTextA) {
      const char* text = reinterpret_cast<const char*>(lParam);
      // Only the low 8 bits of wParam pick the part, so 0x0102 writes part 2. A null text sets an
      // empty string.
      status.SetPartText(static_cast<int>(wParam & 0xFF), text ? text : "");
      answer = 1;
    } else if (message == kWmShowWindow) {
      // Showing or hiding is only recorded here, and the answer stays 0.
      statusShown_ = wParam != 0;
    } else {
      return E_INVALIDARG;
    }
  } else if (id == FCW_TOOLBAR) {
    ui::Toolbar& tools = Tools();
    if (message == kTbCheckButton) answer = tools.CheckButton(static_cast<int>(wParam), lParam != 0);
    else if (message == kTbIsButtonChecked) answer = tools.IsChecked(static_cast<int>(wParam));
    else if (message == kTbAddBitmap) answer = tools.AddBitmap(static_cast<int>(wParam));
    else if (message == kTbAutoSize) tools.AutoSize();
    else return E_INVALIDARG;
  } else {
    return E_INVALIDARG;
  }
  // An unknown id or message returns earlier, before *result is written.
  if (result) *result = answer;
  return S_OK;
}

// On success the caller gets its own reference. With no active view, *out is null and the call
// returns E_FAIL.
HRESULT ModelShellBrowser::QueryActiveShellView(IShellView** out) {
  if (!out) return E_POINTER;
  *out = active_;
  if (!active_) return E_FAIL;
  active_->AddRef();
  return S_OK;
}

// The view window changes only when GetWindow succeeds, so a null view keeps the previous window
// for command forwarding.
HRESULT ModelShellBrowser::OnViewWindowActive(IShellView* view) {
  active_ = view;
  ++activations_;
  ShellWindow w = 0;
  if (view && view->GetWindow(&w) == S_OK) frame_->viewWindow_ = w;
  return S_OK;
}

// Without FCT_ADDTOEND the toolbar goes back to the browser's four buttons, and the active view
// and view window are cleared. Commands are not forwarded again until OnViewWindowActive runs. A
// count of 0 with null buttons only does that reset.
HRESULT ModelShellBrowser::SetToolbarItems(const ShellToolbarButton* buttons, uint32_t count, uint32_t flags) {
  if (!buttons && count) return E_INVALIDARG;
  if (!(flags & FCT_ADDTOEND)) ResetToolbar();
  std::vector<ui::Toolbar::Button> added;
  for (uint32_t i = 0; i < count; ++i) {
    const ShellToolbarButton& b = buttons[i];
    ui::Toolbar::Button button;
    button.image = b.bitmap;
    button.command = b.command;
    button.state = b.state;
    button.style = b.style;
    // Text as an address (the view's own table) or nothing.
    if (b.text > 0xFFFF) button.text = reinterpret_cast<const char*>(b.text);
    added.push_back(std::move(button));
  }
  Tools().AddButtons(added);
  return S_OK;
}

ui::StatusBar& ModelShellBrowser::Status() const { return *frame_->status_; }
ui::Toolbar& ModelShellBrowser::Tools() const { return *frame_->tools_; }

void ModelShellBrowser::ResetToolbar() {
  Tools().DeleteAllButtons();
  AddOwnButtons(Tools());
  frame_->viewWindow_ = 0;
  active_ = nullptr;
}

// Sends the request's address to the view window with kWmNotify and a limit of 5000. The view
// fills text in place. strnlen stops at 80 bytes even when no terminator is written, and a failed
// send gives an empty string.
std::string ModelShellBrowser::ToolTip(ShellWindow viewWindow, int command) const {
  ShellToolTipRequest request;
  request.command = command;
  int64_t answer = 0;
  if (!SendWindowMessage(viewWindow, kWmNotify, 0, reinterpret_cast<intptr_t>(&request), 5000, &answer).ok()) return {};
  return std::string(request.text, strnlen(request.text, sizeof request.text));
}


}  // namespace hub::platform
