// Windows, dialogs, data exchange, property pages and sheets of the model.
#include "platform/ui/ui_window.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <map>
#include <stdexcept>

#include "platform/ui/driver.h"
#include "platform/ui/prompts.h"
#include "platform/ui/screen.h"

namespace hub::platform::ui {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Maps each handle to its window from CreateWindowModel or BindToHandle until DestroyWindowModel.
// It is read and written only under ModelMutex.
std::map<WindowHandle, Window*>& OpenTable() {
  static std::map<WindowHandle, Window*> table;
  return table;
}
// Holds the windows inside RunModalLoop, with the innermost last; CurrentModal returns the last
// entry.
std::vector<Window*>& ModalStack() {
  static std::vector<Window*> stack;
  return stack;
}

// Model handles carry the top bit, so they never meet handles of the window layer.
WindowHandle NewHandle() {
  static std::atomic<uint32_t> next{1};
  // Bits: the top bit, then 11 bits of the process id, then a 20-bit counter. Example: process id
  // 0x1234 keeps 0x234, and counter 5 gives 0x80000000 | 0x23400000 | 5 = 0xA3400005.
  return 0x80000000u | ((static_cast<uint32_t>(::getpid()) & 0x7FFu) << 20) | (next++ & 0xFFFFFu);
}

}  // namespace

// Timers live in pump.cpp; these two are its entry points.
void RegisterModelTimer(Window* window, int id, int periodMs);
void UnregisterModelTimers(Window* window, int id);

// Builds the wording of the error thrown at the end of Window::ApplyAction.
std::string UiAction::Describe() const {
  switch (kind) {
    case Kind::Press: return "press " + std::to_string(id);
    case Kind::Set: return "set " + std::to_string(id) + "=\"" + text + "\"";
    case Kind::SelectPage: return "select page \"" + text + "\"";
    case Kind::Key: return "key " + std::to_string(id) + (text.empty() ? "" : " with " + text);
    case Kind::AnswerMessage: return std::string("answer message box with ") + ButtonName(id);
    case Kind::ChooseMenu: return "choose menu command " + std::to_string(id);
    case Kind::PickFolder: return text.empty() ? "cancel folder chooser" : "pick folder \"" + text + "\"";
    case Kind::PickFile: return text.empty() ? "cancel file chooser" : "pick file \"" + text + "\"";
    case Kind::PickColor: return text.empty() ? "cancel colour chooser" : "pick colour " + text;
    case Kind::DropFiles: {
      std::string out = "drop";
      for (const auto& p : DroppedFiles()) out += " \"" + p + "\"";
      return out;
    }
    case Kind::Pump: return "wait " + std::to_string(id) + " ms for the UI thread's work";
    case Kind::Call: return "run a step of the script";
  }
  return "?";
}

// Joins the paths with newlines, so {"a", "b"} becomes "a\nb"; DroppedFiles splits them again.
UiAction UiAction::DropFiles(const std::vector<std::string>& paths) {
  std::string text;
  for (const auto& p : paths) text += (text.empty() ? "" : "\n") + p;
  return {Kind::DropFiles, 0, std::move(text), {}};
}

std::vector<std::string> UiAction::DroppedFiles() const {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    // Empty segments are skipped, so "a\n\nb" gives {"a", "b"} and an empty path does not come
    // back.
    if (nl > at) out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// --- Window

Window::Window(std::string caption, WindowHandle parent) : parent_(parent), caption_(std::move(caption)) {}

// In a base destructor the virtual calls reach only Window's own OnDestroy. Derived destructors
// therefore destroy first, and this call then finds handle_ at 0.
Window::~Window() { DestroyWindowModel(); }

std::string Window::Caption() const {
  Lock l(ModelMutex());
  return caption_;
}
// The lock is released before the driver is told, so the driver can call back into the window.
void Window::SetCaption(std::string_view caption) {
  {
    Lock l(ModelMutex());
    caption_ = caption;
  }
  if (Exists()) TheUiDriver().WindowChanged(*this);
}
bool Window::IsVisible() const { return visible_; }
void Window::Show(bool visible) {
  // An unchanged state returns early, so the driver gets no redraw.
  if (visible_ == visible) return;
  visible_ = visible;
  if (Exists()) TheUiDriver().WindowChanged(*this);
}
bool Window::IsTopmost() const { return topmost_; }
void Window::SetTopmost(bool topmost) { topmost_ = topmost; }
Rect Window::Bounds() const { return bounds_; }
void Window::SetBounds(const Rect& bounds) { bounds_ = bounds; }
// Keeps the size and centres the window. Screen {0,0,800,600} and a 200x100 window give left 300
// and top 250.
void Window::CenterOnScreen() {
  Rect s = ScreenRect();
  int w = bounds_.Width(), h = bounds_.Height();
  bounds_.left = s.left + (s.Width() - w) / 2;
  bounds_.top = s.top + (s.Height() - h) / 2;
  bounds_.right = bounds_.left + w;
  bounds_.bottom = bounds_.top + h;
}

// With duplicate ids, the control added first wins.
Control* Window::FindControl(int id) const {
  Lock l(ModelMutex());
  for (auto& c : controls_)
    if (c->Id() == id) return c.get();
  return nullptr;
}
std::vector<Control*> Window::Controls() const {
  Lock l(ModelMutex());
  std::vector<Control*> out;
  for (auto& c : controls_) out.push_back(c.get());
  return out;
}
void Window::AdoptControl(std::unique_ptr<Control> control) {
  Lock l(ModelMutex());
  controls_.push_back(std::move(control));
}
void Window::RemoveControl(const Control* control) {
  Lock l(ModelMutex());
  std::erase_if(controls_, [&](const std::unique_ptr<Control>& c) { return c.get() == control; });
}
// This is a logic_error rather than UiScriptError, because code asked for a control that its
// window lacks.
void Window::MissingControl(int id) const {
  throw std::logic_error("window \"" + Caption() + "\" has no control " + std::to_string(id) + " of that kind");
}

// Does nothing when the window already exists, so Create, DoModal and RunModalLoop can each call
// it.
void Window::CreateWindowModel() {
  if (handle_) return;
  Lock l(ModelMutex());
  handle_ = NewHandle();
  OpenTable()[handle_] = this;
}

// Ignores a zero handle, and a window that already has a handle keeps it.
void Window::BindToHandle(WindowHandle handle) {
  if (handle_ || !handle) return;
  Lock l(ModelMutex());
  handle_ = handle;
  OpenTable()[handle_] = this;
}

// Order: OnDestroy runs while the controls still exist, then the timers stop and the driver is
// told. The window leaves the table and the modal stack under the lock, and the controls go last.
void Window::DestroyWindowModel() {
  if (!handle_) return;
  OnDestroy();
  UnregisterModelTimers(this, 0);
  visible_ = false;
  TheUiDriver().WindowDestroyed(*this);
  Lock l(ModelMutex());
  OpenTable().erase(handle_);
  auto& stack = ModalStack();
  stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
  handle_ = 0;
  controls_.clear();
}

// Resets the end state, so a window can run modally again after a previous run.
int Window::RunModalLoop() {
  CreateWindowModel();
  modal_ = true;
  ended_ = false;
  result_ = 0;
  {
    Lock l(ModelMutex());
    ModalStack().push_back(this);
  }
  Show(true);
  // Removes the window from the modal stack even when the driver throws, for example a
  // UiScriptError out of an action.
  struct PopOnExit {
    Window* w;
    ~PopOnExit() {
      Lock l(ModelMutex());
      auto& stack = ModalStack();
      stack.erase(std::remove(stack.begin(), stack.end(), w), stack.end());
      w->modal_ = false;
    }
  } pop{this};
  // Show can lead to EndModal before the driver runs; the driver is then skipped and result_ is
  // returned directly.
  if (!ended_) TheUiDriver().RunModal(*this);
  return result_;
}

// Only records the end; the running modal loop sees ended_ and returns result_.
void Window::EndModal(int result) {
  result_ = result;
  ended_ = true;
}

// Unlike FindControl's callers elsewhere, a missing, disabled or hidden control here is the
// script's error.
Control* Window::ControlForAction(int id) const {
  Control* c = FindControl(id);
  if (!c) throw UiScriptError("window \"" + Caption() + "\" has no control " + std::to_string(id));
  if (!c->IsEnabled() || !c->IsVisible())
    throw UiScriptError("control " + std::to_string(id) + " of \"" + Caption() + "\" is disabled or hidden");
  return c;
}

void Window::ApplyAction(const UiAction& action) {
  using K = UiAction::Kind;
  Window* target = ActionTarget();
  // Controls of the active page first, then the window's own (a sheet's tree).
  if (target != this && !target->FindControl(action.id) && FindControl(action.id)) target = this;
  switch (action.kind) {
    case K::Press: {
      // OK and Cancel go to this window's OnCommand, not the target's. When it does not handle
      // them, the modal run ends with that id.
      if (action.id != kIdOk && action.id != kIdCancel) {
        Control* c = target->ControlForAction(action.id);
        // A check box is toggled before OnCommand, as a click would do.
        if (auto* check = dynamic_cast<CheckBox*>(c)) check->SetCheck(check->Check() ? 0 : 1);
        else if (c->Kind() != ControlKind::Button)
          throw UiScriptError("control " + std::to_string(action.id) + " is not a button");
        target->OnCommand(action.id);
      } else if (!OnCommand(action.id)) {
        EndModal(action.id);
      }
      return;
    }
    case K::Set: {
      std::string error;
      if (!target->ControlForAction(action.id)->ApplyUserValue(action.text, error))
        throw UiScriptError("cannot set control " + std::to_string(action.id) + " of \"" + target->Caption() +
                            "\": " + error);
      return;
    }
    case K::DropFiles: {
      if (!target->AcceptsFiles() && AcceptsFiles()) target = this;
      if (!target->AcceptsFiles())
        throw UiScriptError("\"" + target->Caption() + "\" does not accept dropped files now");
      target->OnDropFiles(action.DroppedFiles());
      return;
    }
    case K::Key: {
      // Substring tests, so "ctrl+shift" sets both flags.
      bool ctrl = action.text.find("ctrl") != std::string::npos;
      bool shift = action.text.find("shift") != std::string::npos;
      if (!OnKey(action.id, ctrl, shift)) throw UiScriptError("\"" + Caption() + "\" did not take the key");
      return;
    }
    case K::AnswerMessage: {
      // Answered as a message box would be: ok and yes by the window's OK or
      // Yes button (else its default button), no and cancel by its No or
      // Cancel button (else it is closed as cancelled).
      const bool accept = action.id == kIdOk || action.id == kIdYes;
      // Abort, Retry, Ignore and other answers break out to the error at the end.
      if (!accept && action.id != kIdNo && action.id != kIdCancel) break;
      auto has = [&](int id) { return target->FindControl(id) || FindControl(id); };
      int button = accept ? kIdOk : kIdCancel;
      // Example: No on a window with only OK and Cancel presses Cancel. Yes with neither an OK nor
      // a Yes button presses DefaultButton.
      if (action.id != kIdOk && action.id != kIdCancel && has(action.id)) button = action.id;
      else if (accept && !has(kIdOk) && has(kIdYes)) button = kIdYes;
      else if (accept && !has(kIdOk)) button = DefaultButton();
      else if (!accept && !has(kIdCancel) && has(kIdNo)) button = kIdNo;
      // Runs as an ordinary Press, so the button's control must be enabled and visible.
      ApplyAction(UiAction::Press(button));
      return;
    }
    default:
      break;
  }
  // Reached by the kinds this window does not handle: SelectPage, ChooseMenu, the pickers, Pump,
  // Call, and the unusual answers.
  throw UiScriptError("\"" + Caption() + "\" (a " + KindName() + ") is waiting, not an action to " + action.Describe());
}

void Window::SetTimer(int id, int periodMs) { RegisterModelTimer(this, id, periodMs); }
void Window::KillTimer(int id) { UnregisterModelTimers(this, id); }

// Hidden windows get no redraw for control changes.
void Window::ControlChanged(Control&) {
  if (Exists() && visible_) TheUiDriver().WindowChanged(*this);
}

std::string Window::Describe() const {
  Lock l(ModelMutex());
  char head[64];
  std::snprintf(head, sizeof head, "%s 0x%08x", KindName(), handle_);
  std::string out = head;
  if (TemplateId()) out += " template " + std::to_string(TemplateId());
  out += " \"" + caption_ + "\"";
  if (modal_) out += " modal";
  if (!visible_) out += " hidden";
  if (topmost_) out += " topmost";
  if (acceptsFiles_) out += " accepts-files";
  out += "\n";
  for (auto& c : controls_) {
    // Hidden controls are left out. Edit and static text shows only through Value, and buttons
    // show no value.
    if (!c->IsVisible()) continue;
    out += "  " + std::to_string(c->Id()) + " " + ControlKindName(c->Kind());
    if (c->Kind() != ControlKind::Edit && c->Kind() != ControlKind::Static && !c->Text().empty())
      out += " \"" + c->Text() + "\"";
    if (c->Kind() != ControlKind::Button) out += ": " + c->Value();
    if (!c->IsEnabled()) out += " (disabled)";
    out += "\n";
  }
  return out;
}

Window* FindModelWindow(WindowHandle handle) {
  Lock l(ModelMutex());
  auto it = OpenTable().find(handle);
  return it == OpenTable().end() ? nullptr : it->second;
}
bool IsModelWindow(WindowHandle handle) { return FindModelWindow(handle) != nullptr; }

std::string DescribeOpenWindows() {
  Lock l(ModelMutex());
  std::string out;
  for (auto& [h, w] : OpenTable())
    if (w->IsVisible() && !dynamic_cast<PropertyPage*>(w)) {
      out += w->Describe();
      // A sheet shows its active page's controls beneath it.
      if (auto* sheet = dynamic_cast<PropertySheet*>(w); sheet && sheet->ActivePage() && sheet->ActivePage()->IsVisible())
        out += "  " + sheet->ActivePage()->Describe();
    }
  return out;
}

Window* CurrentModal() {
  Lock l(ModelMutex());
  return ModalStack().empty() ? nullptr : ModalStack().back();
}

Window* RemoteActionWindow() {
  Lock l(ModelMutex());
  // While any modal window runs, no modeless window takes remote actions.
  if (!ModalStack().empty()) return nullptr;
  Window* newest = nullptr;
  for (auto& [h, w] : OpenTable())
    if (w->IsVisible() && w->TakesRemoteActions() && (!newest || (h & 0xFFFFFu) > (newest->Handle() & 0xFFFFFu)))
      newest = w;
  return newest;
}

// --- Dialog

Dialog::Dialog(DialogTemplate dialogTemplate, WindowHandle parent)
    : Window(dialogTemplate.caption, parent), template_(std::move(dialogTemplate)) {
  // The template's size becomes the window's starting bounds.
  SetBounds(Rect{0, 0, template_.width, template_.height});
}

Dialog::~Dialog() { DestroyWindowModel(); }

bool Dialog::Create(WindowHandle parent) {
  // An existing dialog is left as it is, and its controls are not built a second time.
  if (Exists()) return true;
  if (parent) SetParent(parent);
  CreateWindowModel();
  for (const auto& def : template_.controls) {
    switch (def.kind) {
      case ControlKind::Static: AddControl<Static>(def); break;
      case ControlKind::CheckBox: AddControl<CheckBox>(def); break;
      case ControlKind::ComboBox: AddControl<ComboBox>(def); break;
      case ControlKind::ListView: AddControl<ListView>(def); break;
      case ControlKind::TreeView: AddControl<TreeView>(def); break;
      case ControlKind::Slider: AddControl<Slider>(def); break;
      case ControlKind::Progress: AddControl<Progress>(def); break;
      // Any other kind, such as buttons and edits, becomes a plain Control.
      default: AddControl<Control>(def); break;
    }
  }
  // The default OnInitDialog loads the members into the controls with UpdateData(false).
  OnInitDialog();
  return true;
}

void Dialog::DestroyWindow() { DestroyWindowModel(); }

int Dialog::DoModal() {
  Create();
  CenterOnScreen();
  // Returns -1 when the window does not exist after Create.
  int result = Exists() ? RunModalLoop() : -1;
  DestroyWindow();
  return result;
}

void Dialog::EndDialog(int result) { EndModal(result); }

bool Dialog::UpdateData(bool saveAndValidate) {
  // Only DataExchangeFailure is caught; a logic_error for a missing control passes to the caller.
  DataExchange dx(*this, saveAndValidate);
  try {
    DoDataExchange(dx);
    return true;
  } catch (const DataExchangeFailure&) {
    return false;
  }
}

bool Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}
void Dialog::OnOK() {
  // A refused value keeps the dialog open, since Fail has already shown why.
  if (UpdateData(true)) EndDialog(kIdOk);
}
void Dialog::OnCancel() { EndDialog(kIdCancel); }
bool Dialog::OnCommand(int id) {
  if (id == kIdOk) OnOK();
  else if (id == kIdCancel) OnCancel();
  else return false;
  return true;
}

// --- DataExchange

void DataExchange::Fail(int id, const std::string& message) {
  std::string caption = window_.Caption();
  // The warning is shown first, then the throw ends the rest of DoDataExchange.
  MessageBox(window_.Handle(), message, caption, kMbOk | kMbIconWarning);
  throw DataExchangeFailure{id};
}

void DataExchange::Check(int id, int& value) {
  auto& box = window_.Ctl<CheckBox>(id);
  if (save_) value = box.Check();
  else box.SetCheck(value);
}

void DataExchange::Text(int id, std::string& value) {
  Control* c = window_.FindControl(id);
  if (!c) throw std::logic_error("no control " + std::to_string(id));
  if (save_) value = c->Text();
  else c->SetText(value);
}

void DataExchange::Int(int id, int& value) {
  Control* c = window_.FindControl(id);
  if (!c) throw std::logic_error("no control " + std::to_string(id));
  if (!save_) {
    c->SetText(std::to_string(value));
    return;
  }
  std::string text = c->Text();
  // Trims spaces and tabs. " 42 " gives 42, while "4x", "" and "3000000000" are refused.
  size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
  std::string_view t = b == std::string::npos ? std::string_view() : std::string_view(text).substr(b, e - b + 1);
  long long v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v < INT32_MIN || v > INT32_MAX)
    Fail(id, "Please enter an integer.");
  value = static_cast<int>(v);
}

void DataExchange::IntRange(int id, int& value, int min, int max) {
  if (!save_) {
    Int(id, value);
    return;
  }
  int v = 0;
  // Parsed into a local, so a refused value leaves the member unchanged.
  Int(id, v);
  if (v < min || v > max)
    Fail(id, "Please enter an integer between " + std::to_string(min) + " and " + std::to_string(max) + ".");
  value = v;
}

void DataExchange::ComboText(int id, std::string& value) {
  auto& combo = window_.Ctl<ComboBox>(id);
  if (save_) {
    if (combo.CurSel() >= 0) value = combo.ItemText(combo.CurSel());  // an empty list keeps the value
  }
  else combo.SetCurSel(combo.FindStringExact(value));
}

// --- PropertyPage

PropertyPage::PropertyPage(DialogTemplate dialogTemplate) : Dialog(std::move(dialogTemplate)) {
  // The tab caption starts as the template caption and can be changed with SetTabCaption.
  tabCaption_ = Template().caption;
}

PropertyPage::~PropertyPage() {
  DestroyWindowModel();
  // Takes the page out of its sheet, which then leaves no dangling pointer behind.
  if (sheet_) sheet_->ForgetPage(this);
}

// --- PropertySheet

void PropertySheet::ForgetPage(PropertyPage* page) {
  // Unlike RemovePage, this neither destroys the page nor activates another one.
  int index = PageIndex(page);
  if (index < 0) return;
  pages_.erase(pages_.begin() + index);
  if (active_ == index) active_ = -1;
  else if (active_ > index) --active_;
}

PropertySheet::PropertySheet(std::string caption, WindowHandle parent, int selectPage)
    : Window(std::move(caption), parent), start_(selectPage) {
  SetBounds(Rect{0, 0, 260, 200});
}

PropertySheet::~PropertySheet() {
  // Clears the back pointers, so pages destroyed later do not call ForgetPage on this sheet.
  for (auto* p : pages_) p->sheet_ = nullptr;
  DestroyWindowModel();
}

void PropertySheet::AddPage(PropertyPage* page) {
  page->sheet_ = this;
  pages_.push_back(page);
  if (Exists()) OnPagesChanged();
}

void PropertySheet::RemovePage(int index) {
  if (index < 0 || index >= PageCount()) return;
  PropertyPage* page = pages_[index];
  page->DestroyWindow();
  page->sheet_ = nullptr;
  pages_.erase(pages_.begin() + index);
  // Example: with 3 pages and active 2, removing page 0 makes active 1. Removing the active page 1
  // sets -1, and the page that followed it, now at index 1, is selected.
  if (active_ == index) active_ = -1;
  else if (active_ > index) --active_;
  if (Exists()) {
    if (active_ < 0 && PageCount() > 0) SetActivePage(std::min(index, PageCount() - 1));
    OnPagesChanged();
  }
}

PropertyPage* PropertySheet::Page(int index) const {
  return index >= 0 && index < PageCount() ? pages_[index] : nullptr;
}

int PropertySheet::PageIndex(const PropertyPage* page) const {
  auto it = std::find(pages_.begin(), pages_.end(), page);
  return it == pages_.end() ? -1 : static_cast<int>(it - pages_.begin());
}

bool PropertySheet::LeaveActivePage() {
  PropertyPage* page = ActivePage();
  // When no page is shown, it counts as already left.
  if (!page || !page->Exists() || !page->IsVisible()) return true;
  if (!page->OnKillActive()) return false;
  page->Show(false);
  return true;
}

bool PropertySheet::SetActivePage(int index) {
  if (index < 0 || index >= PageCount()) return false;
  // Before the sheet exists, the index is only remembered as the page to start on.
  if (!Exists()) {
    start_ = index;
    return true;
  }
  if (!LeaveActivePage()) return false;
  PropertyPage* page = pages_[index];
  // Pages are created on first activation, with the sheet as parent.
  if (!page->Exists()) page->Create(Handle());
  // If OnSetActive refuses here, the previous page has already been hidden and active_ still names
  // it.
  if (!page->OnSetActive()) return false;
  active_ = index;
  page->Show(true);
  OnActivePageChanged();
  return true;
}

bool PropertySheet::OnInitDialog() {
  // The start page is clamped; for example, 5 with 3 pages selects page 2.
  if (PageCount() > 0) SetActivePage(std::clamp(start_, 0, PageCount() - 1));
  return true;
}

int PropertySheet::DoModal() {
  // Does not go through Dialog::Create: the sheet has no template, so it creates itself and runs
  // its own OnInitDialog.
  CreateWindowModel();
  CenterOnScreen();
  OnInitDialog();
  int result = RunModalLoop();
  // Pages are destroyed before the sheet, so they leave the open table first.
  for (auto* p : pages_) p->DestroyWindow();
  DestroyWindowModel();
  return result;
}

void PropertySheet::CloseSheet(int result) { EndModal(result); }

bool PropertySheet::OnCommand(int id) {
  if (id == kIdOk) {
    // True is returned even on refusal, so Window::ApplyAction does not end the modal run itself.
    if (PropertyPage* page = ActivePage(); page && page->IsVisible() && !page->OnKillActive()) return true;
    // OnApply reaches created pages in order, and the first refusal keeps the sheet open.
    for (auto* p : pages_)
      if (p->Exists() && !p->OnApply()) return true;
    CloseSheet(kIdOk);
    return true;
  }
  if (id == kIdCancel) {
    for (auto* p : pages_)
      if (p->Exists()) p->OnCancel();
    CloseSheet(kIdCancel);
    return true;
  }
  return false;
}

bool PropertySheet::OnKey(int vk, bool ctrl, bool shift) {
  if (vk != kVkTab || !ctrl || PageCount() == 0) return false;
  int n = PageCount();
  // Wraps around. With 3 pages, Ctrl+Tab from page 2 gives 0, and Ctrl+Shift+Tab from 0 adds 2 to
  // give page 2.
  SetActivePage(((active_ < 0 ? 0 : active_) + (shift ? n - 1 : 1)) % n);
  return true;
}

Window* PropertySheet::ActionTarget() {
  PropertyPage* page = ActivePage();
  // A hidden active page sends actions to the sheet itself.
  return page && page->IsVisible() ? static_cast<Window*>(page) : this;
}

void PropertySheet::ApplyAction(const UiAction& action) {
  if (action.kind == UiAction::Kind::SelectPage) {
    int index = action.id;
    if (!action.text.empty()) {
      index = -1;
      for (int i = 0; i < PageCount() && index < 0; ++i) {
        std::string cap = pages_[i]->TabCaption();
        // Captions with "::" also match by the part after the last "::", so "General::Network"
        // matches "Network".
        size_t sep = cap.rfind("::");
        if (cap == action.text || (sep != std::string::npos && cap.substr(sep + 2) == action.text)) index = i;
      }
    }
    // With empty text the id is used, and SelectPage's id of -1 ends here as an error.
    if (index < 0 || index >= PageCount()) throw UiScriptError("sheet \"" + Caption() + "\" has no page \"" + action.text + "\"");
    SetActivePage(index);  // a page that refuses to be left stays, as a person would see
    return;
  }
  Window::ApplyAction(action);
}

}  // namespace hub::platform::ui
