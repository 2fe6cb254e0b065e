// The scripted and the terminal UiDriver, and the choice between them.
#include "platform/ui/driver.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/ascii.h"
#include "platform/terminal_text.h"
#include "platform/ui/pump.h"
#include "platform/ui/ui_window.h"

namespace hub::platform::ui {
namespace {

// The slot is read by whichever thread asks first and swapped by tests; the
// driver itself is used by one thread at a time.
std::mutex g_slotMutex;

// A function-local static holds the one driver for the process; callers reach it only while
// holding g_slotMutex, as TheUiDriver and SetUiDriver both do.
std::unique_ptr<UiDriver>& DriverSlot() {
  static std::unique_ptr<UiDriver> driver;
  return driver;
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Names a modal window in script errors, e.g. a dialog with caption Options and template 101
// becomes: modal, its kind name, "Options" (template 101); a zero template id adds no template
// part.
std::string ModalName(const Window& w) {
  std::string name = std::string("modal ") + w.KindName() + " " + Quote(w.Caption());
  if (w.TemplateId()) name += " (template " + std::to_string(w.TemplateId()) + ")";
  return name;
}

// Only the icon bits of the box type are looked at; any other value gives null, and AskMessageBox
// then prints no icon tag.
const char* IconName(uint32_t type) {
  switch (type & kMbIconMask) {
    case kMbIconError: return "error";
    case kMbIconQuestion: return "question";
    case kMbIconWarning: return "warning";
    case kMbIconInformation: return "information";
    default: return nullptr;
  }
}

// Returns the first control that is a Progress, found by dynamic_cast, or null; only windows with
// such a bar are reported or drawn by WindowChanged.
Progress* ProgressOf(Window& w) {
  for (Control* c : w.Controls())
    if (auto* p = dynamic_cast<Progress*>(c)) return p;
  return nullptr;
}

// Takes the first visible static with non-empty text as the status shown after the bar; empty when
// there is none.
std::string StatusOf(Window& w) {
  for (Control* c : w.Controls())
    if (c->Kind() == ControlKind::Static && c->IsVisible() && !c->Text().empty()) return c->Text();
  return {};
}

// What Escape answers: Cancel, else No, else Abort; a box with one button, that one.
int EscapeAnswer(const MessageBoxRequest& request) {
  // Relies on Buttons() giving at least one button. A Yes/No box answers No, a Retry/Cancel box
  // answers Cancel, an OK-only box answers OK.
  std::vector<int> buttons = request.Buttons();
  for (int escape : {kIdCancel, kIdNo, kIdAbort})
    if (std::find(buttons.begin(), buttons.end(), escape) != buttons.end()) return escape;
  return buttons.front();
}

// "ok", "cancel", "press 1038", "1002=8051", "page Web", "key ctrl+tab".
std::optional<UiAction> ParseCommand(const std::string& line, std::string& error) {
  // Exact words are tried first, then the prefixed commands, and only then the "<id>=<value>"
  // form, so a line such as "page a=b" is a page command.
  if (line == "ok") return UiAction::Press(kIdOk);
  if (line == "cancel") return UiAction::Press(kIdCancel);
  if (line.rfind("press ", 0) == 0) return UiAction::Press(std::atoi(line.c_str() + 6));
  if (line.rfind("page ", 0) == 0) return UiAction::SelectPage(line.substr(5));
  if (line.rfind("file ", 0) == 0) return UiAction::PickFile(line.substr(5));
  if (line.rfind("color ", 0) == 0) return UiAction::PickColor(line.substr(6));
  if (line.rfind("drop ", 0) == 0) {
    std::vector<std::string> paths;
    // Splits on '|' and skips empty pieces: "drop a|b||c" gives a, b and c. Running to at <= size
    // handles the last piece, and the loop stops once at passes the end.
    for (size_t at = 5; at <= line.size();) {
      size_t bar = line.find('|', at);
      if (bar == std::string::npos) bar = line.size();
      if (bar > at) paths.push_back(line.substr(at, bar - at));
      at = bar + 1;
    }
    return UiAction::DropFiles(paths);
  }
  // Only these two key combinations are known; any other "key ..." line falls through and is
  // reported as not understood.
  if (line == "key ctrl+tab") return UiAction::Key(kVkTab, "ctrl");
  if (line == "key ctrl+shift+tab") return UiAction::Key(kVkTab, "ctrl+shift");
  // An id is needed before '=', and an id that parses as 0 ("x=5", "0=5") is not understood; the
  // value may be empty, so "1002=" sets an empty value.
  if (size_t eq = line.find('='); eq != std::string::npos && eq > 0) {
    int id = std::atoi(line.substr(0, eq).c_str());
    if (id != 0) return UiAction::Set(id, line.substr(eq + 1));
  }
  error = "not understood: " + line +
          " (try: ok, cancel, press <id>, <id>=<value>, page <caption>, drop <path>|<path>, file <path>, color #RRGGBB)";
  return std::nullopt;
}

}  // namespace

// Built from the environment on first use. The reference points at the driver the slot owns, so it
// stays usable only while that driver is not replaced and dropped.
UiDriver& TheUiDriver() {
  std::lock_guard lock(g_slotMutex);
  auto& slot = DriverSlot();
  if (!slot) slot = MakeUiDriverFromEnvironment();
  return *slot;
}

// Hands back the driver that was installed, or null if none was made yet, so a test can put it
// back afterwards.
std::unique_ptr<UiDriver> SetUiDriver(std::unique_ptr<UiDriver> driver) {
  std::lock_guard lock(g_slotMutex);
  auto previous = std::move(DriverSlot());
  DriverSlot() = std::move(driver);
  return previous;
}

// Only the exact value "scripted" selects the scripted driver; unset or any other value gives the
// terminal driver.
std::unique_ptr<UiDriver> MakeUiDriverFromEnvironment() {
  const char* name = std::getenv("HUB_UI_DRIVER");
  if (name && std::strcmp(name, "scripted") == 0) return std::make_unique<ScriptedUiDriver>();
  return std::make_unique<TerminalUiDriver>();
}

// --- ScriptedUiDriver

void ScriptedUiDriver::Push(UiAction action) { script_.push_back(std::move(action)); }
// Actions are appended, so the script is consumed in the order it was pushed.
void ScriptedUiDriver::Push(std::initializer_list<UiAction> actions) {
  for (const auto& a : actions) script_.push_back(a);
}

// Runs every Pump and Call step at the front of the script in a row, stopping at the first step
// that answers the UI; a Call with no function is dropped, a Pump waits for UI work with the
// step's id.
void ScriptedUiDriver::RunScriptSteps() {
  while (!script_.empty() &&
         (script_.front().kind == UiAction::Kind::Pump || script_.front().kind == UiAction::Kind::Call)) {
    UiAction step = std::move(script_.front());
    script_.pop_front();
    if (step.kind == UiAction::Kind::Call) {
      if (step.call) step.call();
    } else {
      WaitForUiWork(step.id);
    }
  }
}

// Does not check the kind of the action it returns; each caller does. An empty script is an
// unanswered question: printed to stderr and thrown with the name of what was waiting.
UiAction ScriptedUiDriver::Next(const std::string& waiting) {
  RunScriptSteps();
  if (script_.empty()) {
    std::string message = "unanswered " + waiting + ": the script has no action left for it";
    std::fprintf(stderr, "ui script: %s\n", message.c_str());
    throw UiScriptError(message);
  }
  UiAction a = script_.front();
  script_.pop_front();
  return a;
}

// The request is recorded before the script is consulted, so messages_ and the transcript show the
// box even when the script then fails. The answer must be AnswerMessage naming a button the box
// has.
int ScriptedUiDriver::AskMessageBox(const MessageBoxRequest& request) {
  messages_.push_back(request);
  transcript_.push_back("message: " + request.caption + ": " + request.text);
  std::string what = "message box " + Quote(request.text);
  UiAction a = Next(what);
  if (a.kind != UiAction::Kind::AnswerMessage)
    throw UiScriptError(what + " appeared, but the next scripted action is to " + a.Describe());
  for (int b : request.Buttons())
    if (b == a.id) return b;
  throw UiScriptError(what + " has no button " + ButtonName(a.id));
}

// Unlike RunScriptSteps, a Pump or Call step is run one at a time here, and the loop goes back to
// posted work and the end check after each, because either may end the window before the next
// answer is applied.
void ScriptedUiDriver::RunModal(Window& window) {
  transcript_.push_back(std::string(window.KindName()) + ": " + window.Caption());
  while (!window.IsEnded()) {
    ProcessPostedUiWork();
    if (window.IsEnded()) break;
    if (!script_.empty() &&
        (script_.front().kind == UiAction::Kind::Pump || script_.front().kind == UiAction::Kind::Call)) {
      UiAction step = std::move(script_.front());
      script_.pop_front();
      if (step.kind == UiAction::Kind::Call) {
        if (step.call) step.call();
      } else {
        WaitForUiWork(step.id);
      }
      continue;
    }
    window.ApplyAction(Next(ModalName(window)));
  }
}

// A scripted id of 0 dismisses the menu with no command; any other id must be in the menu and
// selectable, else the script fails.
uint32_t ScriptedUiDriver::ChooseMenuItem(const Menu& menu, WindowHandle) {
  transcript_.push_back("menu:\n" + menu.Describe(1));
  UiAction a = Next("popup menu");
  if (a.kind != UiAction::Kind::ChooseMenu)
    throw UiScriptError("a popup menu opened, but the next scripted action is to " + a.Describe());
  if (a.id == 0) return 0;
  const Menu::Item* item = menu.FindItem(a.id);
  if (!item || !item->Selectable())
    throw UiScriptError("menu command " + std::to_string(a.id) + (item ? " is greyed" : " is not in the menu"));
  return a.id;
}

// An empty scripted path stands for a cancelled chooser.
std::optional<std::string> ScriptedUiDriver::ChooseFolder(const FolderRequest& request) {
  transcript_.push_back("folder chooser: " + request.title);
  UiAction a = Next("folder chooser " + Quote(request.title));
  if (a.kind != UiAction::Kind::PickFolder)
    throw UiScriptError("a folder chooser opened, but the next scripted action is to " + a.Describe());
  if (a.text.empty()) return std::nullopt;
  return a.text;
}

// Only recorded; a report takes no scripted action.
void ScriptedUiDriver::ShowReport(Window& window, const std::string& text) {
  transcript_.push_back("report: " + window.Caption() + ":\n" + text);
}

std::optional<std::string> ScriptedUiDriver::ChooseFile(const FileRequest& request) {
  transcript_.push_back(std::string(request.save ? "save" : "open") + " file chooser: " + request.title);
  UiAction a = Next("file chooser " + Quote(request.title));
  if (a.kind != UiAction::Kind::PickFile)
    throw UiScriptError("a file chooser opened, but the next scripted action is to " + a.Describe());
  if (a.text.empty()) return std::nullopt;
  return a.text;
}

// The transcript shows the colour the chooser starts with; empty scripted text cancels, text
// ParseColor rejects fails the script.
std::optional<uint32_t> ScriptedUiDriver::ChooseColor(const ColorRequest& request) {
  transcript_.push_back("colour chooser: " + FormatColor(request.initial));
  UiAction a = Next("colour chooser");
  if (a.kind != UiAction::Kind::PickColor)
    throw UiScriptError("a colour chooser opened, but the next scripted action is to " + a.Describe());
  if (a.text.empty()) return std::nullopt;
  std::optional<uint32_t> color = ParseColor(a.text);
  if (!color) throw UiScriptError("not a colour: " + a.text);
  return color;
}

// Each change to a visible window that has a bar adds one transcript line with the bar's value;
// hidden windows and windows without a bar add nothing.
void ScriptedUiDriver::WindowChanged(Window& window) {
  if (Progress* p = ProgressOf(window); p && window.IsVisible())
    transcript_.push_back("progress: " + window.Caption() + ": " + p->Value());
}

// --- TerminalUiDriver

TerminalUiDriver::TerminalUiDriver(FILE* out, int inFd, std::optional<bool> interactive)
    : out_(out), inFd_(inFd), interactive_(interactive.value_or(::isatty(inFd) == 1)),
      tty_out_(::isatty(::fileno(out)) == 1) {
  // HUB_UI_WAIT_MS unset or empty gives 0, so a non-interactive Wait returns no answer at once; a
  // negative value makes it wait with no limit.
  const char* wait = std::getenv("HUB_UI_WAIT_MS");
  waitMs_ = wait && *wait ? std::atoi(wait) : 0;
}

// Returns a typed line, a remote action, the end-of-input flag, or nothing at all on timeout, poll
// error or when `ended` has ended. A queued remote action is taken before any prompt is shown.
TerminalUiDriver::Answer TerminalUiDriver::Wait(const std::string& prompt, const Window* ended) {
  if (auto a = TakeRemoteAction()) return {std::nullopt, a};
  if (interactive_) {
    std::fputs(prompt.c_str(), out_);
    std::fflush(out_);
  }
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so turns spent on posted work or the message pump do not lengthen
  // the wait.
  auto deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs_, 0));
  while (true) {
    // Work a dialog's own worker posted runs while the person thinks, and
    // the program's windows go on answering other processes.
    ProcessPostedUiWork();
    RunModalMessagePump();
    if (ended && ended->IsEnded()) return {};
    // A full line already buffered by an earlier read is served before polling again; only an
    // interactive driver reads lines.
    if (size_t nl = inBuffer_.find('\n'); interactive_ && nl != std::string::npos) {
      std::string line = inBuffer_.substr(0, nl);
      inBuffer_.erase(0, nl + 1);
      return {TrimWhitespace(line), std::nullopt};
    }
    // Slots 0 and 1 are always the remote actions and the posted work; slot 2, the input, exists
    // only when interactive, and the pump's descriptors follow from pumpFrom.
    std::vector<pollfd> fds{{RemoteActionFd(), POLLIN, 0}, {PendingUiWorkFd(), POLLIN, 0}, {inFd_, POLLIN, 0}};
    if (!interactive_) fds.pop_back();
    const size_t pumpFrom = fds.size();
    for (int fd : ModalMessagePumpFds()) fds.push_back({fd, POLLIN, 0});
    int timeout = -1;
    // Non-interactive with a limit: the time left to the deadline, rounded up and never below 0.
    // With 250 ms set and 100 ms gone the poll waits 150 ms; with 0 it returns at once.
    if (!interactive_ && waitMs_ >= 0)
      timeout = static_cast<int>(std::max<int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    bool timerFirst = false;
    // A UI timer due sooner becomes the timeout, and a poll that then times out loops again
    // instead of giving up.
    if (int timer = MsUntilNextUiTimer(); timer >= 0 && (timeout < 0 || timer < timeout)) {
      timeout = timer;
      timerFirst = true;
    }
    int n = ::poll(fds.data(), fds.size(), timeout);
    // An interrupted poll is retried; any other poll error returns an empty answer, which callers
    // treat as no answer.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) {
      if (timerFirst) continue;
      return {};
    }
    // Posted work or pump activity sends the loop back to run it first, so a remote action or
    // input ready at the same time is taken on a later turn.
    if (fds[1].revents & POLLIN) continue;
    if (std::any_of(fds.begin() + long(pumpFrom), fds.end(), [](const pollfd& p) { return p.revents & POLLIN; }))
      continue;
    if (fds[0].revents & POLLIN)
      if (auto a = TakeRemoteAction()) return {std::nullopt, a};
    // POLLHUP is watched too so that closed input is read and seen as its end.
    if (interactive_ && (fds[2].revents & (POLLIN | POLLHUP))) {
      char buf[256];
      ssize_t got = ::read(inFd_, buf, sizeof buf);
      if (got <= 0) {  // end of input (Ctrl-D): what was typed before it, else the escape answer
        if (!inBuffer_.empty()) {
          std::string line = inBuffer_;
          inBuffer_.clear();
          return {TrimWhitespace(line), std::nullopt};
        }
        return {std::nullopt, std::nullopt, true};
      }
      // A partial line stays in inBuffer_ until its newline arrives; the check before polling
      // serves it then.
      inBuffer_.append(buf, static_cast<size_t>(got));
    }
  }
}

// Closes any progress line first so the box does not print onto the bar.
int TerminalUiDriver::AskMessageBox(const MessageBoxRequest& request) {
  EndProgressLine();
  // Texts and names in a box may come from the player: shown, never obeyed by the terminal.
  std::fprintf(out_, "\n=== %s ===\n", TerminalText(request.caption).c_str());
  if (const char* icon = IconName(request.type)) std::fprintf(out_, "(%s) ", icon);
  std::fprintf(out_, "%s\n", TerminalText(request.text, true).c_str());
  // Joins the buttons with '/', bracketing the default: a Yes/No box with Yes as default shows
  // "[Yes]/No".
  std::string choices;
  for (int b : request.Buttons())
    choices += std::string(choices.empty() ? "" : "/") + (b == request.DefaultButton() ? "[" : "") + ButtonName(b) +
               (b == request.DefaultButton() ? "]" : "");
  std::fflush(out_);
  // Re-asks until the answer names a button in the box. End of input gives the escape answer, an
  // empty line or no answer gives the default, a typed word goes through ParseButton; a remote
  // action of another kind leaves 0 and is asked again.
  while (true) {
    Answer ans = Wait("Answer " + choices + ": ");
    int button = 0;
    if (ans.ended) {
      button = EscapeAnswer(request);
      std::fprintf(out_, "-> %s (end of input)\n", ButtonName(button));
      std::fflush(out_);
      return button;
    }
    if (ans.action && ans.action->kind == UiAction::Kind::AnswerMessage) button = ans.action->id;
    else if (ans.line) button = ans.line->empty() ? request.DefaultButton() : ParseButton(*ans.line);
    else if (!ans.action) button = request.DefaultButton();
    for (int b : request.Buttons())
      if (b == button) {
        std::fprintf(out_, "-> %s\n", ButtonName(b));
        std::fflush(out_);
        return b;
      }
    std::fprintf(out_, "Please answer one of %s.\n", choices.c_str());
  }
}

// Prints the window, and the active page of a property sheet, then applies answers until the
// window ends.
void TerminalUiDriver::RunModal(Window& window) {
  EndProgressLine();
  std::fprintf(out_, "\n%s", TerminalText(window.Describe(), true).c_str());
  if (auto* sheet = dynamic_cast<PropertySheet*>(&window); sheet && sheet->ActivePage())
    std::fprintf(out_, "  %s", TerminalText(sheet->ActivePage()->Describe(), true).c_str());
  if (interactive_) std::fputs("(ok, cancel, press <id>, <id>=<value>, page <caption>)\n", out_);
  std::fflush(out_);
  // Counts turns with no answer: the first presses the default button, the second Cancel, the
  // third ends the window as cancelled; it is never reset within one call.
  int defaults = 0;
  while (!window.IsEnded()) {
    Answer ans = Wait("> ", &window);
    // Wait also returns when the window ended while waiting, so nothing may be applied to it then.
    if (window.IsEnded()) break;
    std::optional<UiAction> action = ans.action;
    if (ans.ended) {
      // The dialog's cancel; one that does not end on it is closed as cancelled.
      std::fprintf(out_, "-> cancel (end of input)\n");
      std::fflush(out_);
      // A UiScriptError from pressing Cancel is ignored; EndModal afterwards makes sure the loop
      // ends either way.
      try {
        window.ApplyAction(UiAction::Press(kIdCancel));
      } catch (const UiScriptError&) {
      }
      if (!window.IsEnded()) window.EndModal(kIdCancel);
      break;
    }
    if (ans.line) {
      std::string error;
      // An empty line or "show" reprints the window and is not taken as an answer.
      if (ans.line->empty() || *ans.line == "show") {
        std::fputs(TerminalText(window.Describe(), true).c_str(), out_);
        continue;
      }
      action = ParseCommand(*ans.line, error);
      // A line that does not parse prints the error and leaves action empty, so the loop asks
      // again.
      if (!action) std::fprintf(out_, "%s\n", error.c_str());
    } else if (!ans.action) {
      // Nobody answers: the default button, then Cancel, then close.
      int step = defaults++;
      if (step == 0) action = UiAction::Press(window.DefaultButton());
      else if (step == 1) action = UiAction::Press(kIdCancel);
      else {
        window.EndModal(kIdCancel);
        break;
      }
      std::fprintf(out_, "-> %s (no answer)\n", action->Describe().c_str());
    }
    if (!action) continue;
    // An action the window rejects is printed and the dialog stays open for another try.
    try {
      window.ApplyAction(*action);
      // A person at the terminal sees the result, as they would on the screen.
      if (interactive_ && !window.IsEnded()) {
        std::fputs(TerminalText(window.Describe(), true).c_str(), out_);
        if (auto* sheet = dynamic_cast<PropertySheet*>(&window); sheet && sheet->ActivePage() &&
                                                                 sheet->ActivePage()->IsVisible())
          std::fprintf(out_, "  %s", TerminalText(sheet->ActivePage()->Describe(), true).c_str());
      }
    } catch (const UiScriptError& e) {
      std::fprintf(out_, "%s\n", e.what());
    }
    std::fflush(out_);
  }
}

// The answer is a remote ChooseMenu action or a typed number; an empty or non-numeric line, end of
// input or a timeout give 0, no command. A greyed or unknown id is asked again.
uint32_t TerminalUiDriver::ChooseMenuItem(const Menu& menu, WindowHandle) {
  EndProgressLine();
  std::fputs("\nMenu:\n", out_);
  std::fputs(TerminalText(menu.Describe(1), true).c_str(), out_);
  std::fflush(out_);
  while (true) {
    Answer ans = Wait("Command number (empty: none): ");
    if (ans.ended) {
      std::fprintf(out_, "-> none (end of input)\n");
      std::fflush(out_);
      return 0;
    }
    uint32_t id = 0;
    if (ans.action && ans.action->kind == UiAction::Kind::ChooseMenu) id = static_cast<uint32_t>(ans.action->id);
    else if (ans.line && !ans.line->empty()) id = static_cast<uint32_t>(std::atoi(ans.line->c_str()));
    if (id == 0) return 0;
    const Menu::Item* item = menu.FindItem(id);
    if (item && item->Selectable()) return id;
    std::fprintf(out_, "%u is not a command that can be chosen.\n", id);
  }
}

// Asks once: a remote PickFolder action or a typed line gives the path; end of input, a timeout or
// another action give an empty path and so cancel.
std::optional<std::string> TerminalUiDriver::ChooseFolder(const FolderRequest& request) {
  EndProgressLine();
  std::fprintf(out_, "\n%s\n", TerminalText(request.title).c_str());
  if (!request.initialFolder.empty())
    std::fprintf(out_, "(starting in %s)\n", TerminalText(request.initialFolder).c_str());
  std::fflush(out_);
  Answer ans = Wait("Folder (empty: cancel): ");
  if (ans.ended) std::fprintf(out_, "-> cancel (end of input)\n");
  std::string path;
  if (ans.action && ans.action->kind == UiAction::Kind::PickFolder) path = ans.action->text;
  else if (ans.line) path = *ans.line;
  if (path.empty()) return std::nullopt;
  return path;
}

std::optional<std::string> TerminalUiDriver::ChooseFile(const FileRequest& request) {
  EndProgressLine();
  std::fprintf(out_, "\n%s%s\n", request.save ? "Save: " : "Open: ", TerminalText(request.title).c_str());
  // Only each filter's description is printed, not its patterns.
  for (const auto& [text, patterns] : request.Filters()) std::fprintf(out_, "  type %s\n", text.c_str());
  if (!request.initialFolder.empty())
    std::fprintf(out_, "(starting in %s)\n", TerminalText(request.initialFolder).c_str());
  if (!request.fileName.empty()) std::fprintf(out_, "(proposed %s)\n", TerminalText(request.fileName).c_str());
  std::fflush(out_);
  Answer ans = Wait("File (empty: cancel): ");
  // End of input only adds this marker; the empty path then prints "-> cancel".
  if (ans.ended) std::fprintf(out_, "(end of input) ");
  std::string path;
  if (ans.action && ans.action->kind == UiAction::Kind::PickFile) path = ans.action->text;
  else if (ans.line) path = *ans.line;
  std::fprintf(out_, "-> %s\n", path.empty() ? "cancel" : path.c_str());
  if (path.empty()) return std::nullopt;
  return path;
}

// Loops until an answer parses as a colour; an empty answer, including end of input and a timeout,
// cancels.
std::optional<uint32_t> TerminalUiDriver::ChooseColor(const ColorRequest& request) {
  EndProgressLine();
  std::fprintf(out_, "\nColor (now %s)\n", FormatColor(request.initial).c_str());
  std::fflush(out_);
  while (true) {
    Answer ans = Wait("Colour as 0xBBGGRR or #RRGGBB (empty: cancel): ");
    std::string text;
    if (ans.action && ans.action->kind == UiAction::Kind::PickColor) text = ans.action->text;
    else if (ans.line) text = *ans.line;
    if (text.empty()) {
      std::fprintf(out_, ans.ended ? "-> cancel (end of input)\n" : "-> cancel\n");
      return std::nullopt;
    }
    if (auto color = ParseColor(text)) {
      std::fprintf(out_, "-> %s\n", FormatColor(*color).c_str());
      return color;
    }
    std::fprintf(out_, "%s is not a colour.\n", text.c_str());
    if (!interactive_ && !ans.action) return std::nullopt;
  }
}

// Only windows with a bar are drawn; hiding the window that owns the current line closes that
// line.
void TerminalUiDriver::WindowChanged(Window& window) {
  if (!ProgressOf(window)) return;
  if (!window.IsVisible()) {
    if (barWindow_ == window.Handle()) EndProgressLine();
    return;
  }
  DrawProgress(window);
}

// A destroyed window that owned the line closes it, so later output starts on a fresh line.
void TerminalUiDriver::WindowDestroyed(Window& window) {
  if (barWindow_ == window.Handle()) EndProgressLine();
}

// The bar is closed first so the report starts on its own line.
void TerminalUiDriver::ShowReport(Window&, const std::string& text) {
  EndProgressLine();
  std::fprintf(out_, "%s\n", TerminalText(text, true).c_str());
  std::fflush(out_);
}

// Reads without blocking and only when no full line is buffered; returns nothing until a whole
// line arrives. End of input, an empty line and "close" all press the window's default button.
std::optional<UiAction> TerminalUiDriver::PollModelessInput(Window& window) {
  if (!interactive_) return std::nullopt;
  pollfd p{inFd_, POLLIN, 0};
  if (inBuffer_.find('\n') == std::string::npos && ::poll(&p, 1, 0) > 0) {
    char buf[256];
    ssize_t got = ::read(inFd_, buf, sizeof buf);
    if (got <= 0) return UiAction::Press(window.DefaultButton());  // end of input: the finished window closes
    inBuffer_.append(buf, static_cast<size_t>(got));
  }
  size_t nl = inBuffer_.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  std::string line = TrimWhitespace(inBuffer_.substr(0, nl));
  inBuffer_.erase(0, nl + 1);
  if (line.empty() || line == "close") return UiAction::Press(window.DefaultButton());
  std::string error;
  auto action = ParseCommand(line, error);
  if (!action) {
    std::fprintf(out_, "%s\n", error.c_str());
    std::fflush(out_);
  }
  return action;
}

// A window that supplies its own status line is drawn by DrawOwnLine instead of as a bar.
void TerminalUiDriver::DrawProgress(Window& window) {
  if (auto own = window.OwnStatusLine()) {
    DrawOwnLine(window, *own);
    return;
  }
  Progress* p = ProgressOf(window);
  // 64 bits: a range of bytes or tracks times 100 does not fit an int.
  int64_t span = int64_t(p->Max()) - p->Min();
  int64_t done = std::clamp<int64_t>(int64_t(p->Pos()) - p->Min(), 0, std::max<int64_t>(span, 0));
  // With range 0..200 and position 50 the span is 200, done is 50 and percent 25; a position
  // outside the range is clamped, and an empty or reversed range shows 0%.
  int percent = span > 0 ? static_cast<int>(done * 100 / span) : 0;
  // Switching to another window's bar closes the old line, and resetting lastPercent_ makes the
  // first draw of the new bar print in a log.
  if (barWindow_ != window.Handle()) {
    EndProgressLine();
    barWindow_ = window.Handle();
    lastPercent_ = -1;
  }
  constexpr int kWidth = 30;
  // Filled part scaled to 30 columns: 25% gives 7 '#' followed by 23 '-'.
  std::string bar(static_cast<size_t>(percent * kWidth / 100), '#');
  bar.resize(kWidth, '-');
  std::string status = TerminalText(StatusOf(window));
  // snprintf cuts the line at 511 characters.
  char line[512];
  std::snprintf(line, sizeof line, "%s [%s] %3d%% %s", TerminalText(window.Caption()).c_str(), bar.c_str(), percent,
                status.c_str());
  // On a terminal the line is redrawn in place: carriage return, then erase to the end of the
  // line.
  if (tty_out_) {
    std::fprintf(out_, "\r\033[K%s", line);
  } else if (percent / 25 != lastPercent_ / 25 || lastPercent_ < 0) {
    // Logs get a line per quarter, not a redraw per step.
    std::fprintf(out_, "%s\n", line);
    // Moving from 24% to 26% crosses a quarter and prints; a later 40% is only kept in unprinted_
    // so EndProgressLine can print where the bar stopped.
    unprinted_.clear();
  } else {
    unprinted_ = line;
  }
  lastPercent_ = percent;
  std::fflush(out_);
}

// A window's own line: on a terminal redrawn at most ten times a second
// (a new step always), in a log one line per step with where it ended.
void TerminalUiDriver::DrawOwnLine(Window& window, const Window::StatusLine& status) {
  if (status.text.empty()) return;  // the window shows no line now; the last one stays
  // The text is made terminal-safe before it is compared, kept or printed.
  const Window::StatusLine line{TerminalText(status.text), status.group};
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  if (barWindow_ != window.Handle()) {
    EndProgressLine();
    barWindow_ = window.Handle();
    lastGroup_ = -1;
    lastDrawMs_ = 0;
  }
  // A new group is always drawn at once on a terminal. Within a group, a draw 60 ms after the last
  // one is only kept in unprinted_ and appears on the next draw or when the line ends.
  const bool newGroup = line.group != lastGroup_;
  if (tty_out_) {
    if (!newGroup && now - lastDrawMs_ < 100) {
      unprinted_ = line.text;
    } else {
      std::fprintf(out_, "\r\033[K%s", line.text.c_str());
      unprinted_.clear();
      lastDrawMs_ = now;
    }
  } else {
    // In a log, the previous group's last text is printed when the group changes; the current
    // group's text waits in unprinted_.
    if (newGroup && !unprinted_.empty()) std::fprintf(out_, "%s\n", unprinted_.c_str());
    unprinted_ = line.text;
  }
  lastGroup_ = line.group;
  std::fflush(out_);
}

// Does nothing when no line is open. On a terminal it draws any text held back by the rate limit
// and moves to a new line; in a log it prints the pending line, if any.
void TerminalUiDriver::EndProgressLine() {
  if (!barWindow_) return;
  barWindow_ = 0;
  if (tty_out_ && !unprinted_.empty()) std::fprintf(out_, "\r\033[K%s", unprinted_.c_str());
  // A log ends with where the bar stopped.
  std::fputs(tty_out_ ? "\n" : unprinted_.empty() ? "" : (unprinted_ + "\n").c_str(), out_);
  unprinted_.clear();
  std::fflush(out_);
}

}  // namespace hub::platform::ui

namespace hub::platform::ui {

// The drag steps form one queue kept in UiDriver for both drivers; steps are appended in order.
void UiDriver::PushDragSteps(std::initializer_list<DragStep> steps) {
  dragSteps_.insert(dragSteps_.end(), steps.begin(), steps.end());
}
void UiDriver::PushDragSteps(const std::vector<DragStep>& steps) {
  dragSteps_.insert(dragSteps_.end(), steps.begin(), steps.end());
}
// Takes steps from the front, in the order pushed; nothing when the queue is empty.
std::optional<DragStep> UiDriver::TakeDragStep() {
  if (dragSteps_.empty()) return std::nullopt;
  DragStep s = dragSteps_.front();
  dragSteps_.pop_front();
  return s;
}
// With no step queued the drag goes on as if Escape were pressed.
DragStep UiDriver::NextDragStep() { return TakeDragStep().value_or(DragStep::Escape()); }

// The scripted driver instead fails the script, so a test has to script every step of a drag it
// starts.
DragStep ScriptedUiDriver::NextDragStep() {
  if (auto s = TakeDragStep()) return *s;
  throw UiScriptError("a drag is under way, but no drag step is scripted");
}

}  // namespace hub::platform::ui
