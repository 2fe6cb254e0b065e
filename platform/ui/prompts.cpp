// Message boxes, folder choosers and the wait cursor, answered by the UiDriver.
#include "platform/ui/prompts.h"

#include <sys/stat.h>
#include <strings.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/ui/driver.h"

namespace hub::platform::ui {
namespace {

// The one table behind both ButtonName and ParseButton, so a name and its id always convert in
// both directions.
struct ButtonName_ {
  int id;
  const char* name;
};
constexpr ButtonName_ kButtonNames[] = {{kIdOk, "ok"},       {kIdCancel, "cancel"}, {kIdAbort, "abort"}, {kIdRetry, "retry"},
                                        {kIdIgnore, "ignore"}, {kIdYes, "yes"},       {kIdNo, "no"}};

// The number of WaitCursor objects alive now; two nested cursors give 2.
std::atomic<int> gWaitDepth{0};

}  // namespace

// Only the button bits of type count. Any value not listed here gives a single OK button.
std::vector<int> MessageBoxRequest::Buttons() const {
  switch (type & kMbButtonMask) {
    case kMbOkCancel: return {kIdOk, kIdCancel};
    case kMbAbortRetryIgnore: return {kIdAbort, kIdRetry, kIdIgnore};
    case kMbYesNoCancel: return {kIdYes, kIdNo, kIdCancel};
    case kMbYesNo: return {kIdYes, kIdNo};
    case kMbRetryCancel: return {kIdRetry, kIdCancel};
    default: return {kIdOk};
  }
}

// The default-button bits, shifted down by 8, give an index into Buttons(). With kMbYesNoCancel,
// index 1 gives kIdNo. An index past the end falls back to the first button, so index 2 with
// kMbYesNo gives kIdYes.
int MessageBoxRequest::DefaultButton() const {
  auto buttons = Buttons();
  size_t index = (type & kMbDefMask) >> 8;
  return index < buttons.size() ? buttons[index] : buttons.front();
}

// kMbYesNoCancel closes as kIdCancel. kMbOk closes as kIdOk. kMbYesNo has no Cancel and more than
// one button, so it closes as its default button.
int MessageBoxRequest::CloseAnswer() const {
  for (int b : Buttons())
    if (b == kIdCancel) return kIdCancel;
  return Buttons().size() == 1 ? Buttons().front() : DefaultButton();
}

// An id not in the table gives "?".
const char* ButtonName(int id) {
  for (const auto& b : kButtonNames)
    if (b.id == id) return b.name;
  return "?";
}

// Names must match in full but in any case, so "YES" gives kIdYes. Any single digit from 1 to 7 is
// returned as that number directly. Anything else gives 0.
int ParseButton(std::string_view text) {
  for (const auto& b : kButtonNames)
    if (text.size() == std::char_traits<char>::length(b.name) && ::strncasecmp(text.data(), b.name, text.size()) == 0)
      return b.id;
  if (text.size() == 1 && text[0] >= '1' && text[0] <= '7') return text[0] - '0';
  return 0;
}

// The function-local statics are built on first use, so calls made during other static
// initialisation still find them. This one mutex guards both the pending boxes and the open
// choosers.
std::mutex& PendingMutex() {
  static std::mutex m;
  return m;
}
std::vector<MessageBoxRequest>& Pending() {
  static std::vector<MessageBoxRequest> pending;
  return pending;
}

// The request is listed before the driver is asked, so DescribePendingMessages shows it for the
// whole wait.
int MessageBox(WindowHandle owner, std::string_view text, std::string_view caption, uint32_t type) {
  MessageBoxRequest request{owner, std::string(caption), std::string(text), type};
  {
    std::lock_guard l(PendingMutex());
    Pending().push_back(request);
  }
  // Removes the entry even when AskMessageBox throws. pop_back takes the last entry, which is this
  // box's entry only when nested boxes close in the reverse order of opening.
  struct PopOnExit {
    ~PopOnExit() {
      std::lock_guard l(PendingMutex());
      Pending().pop_back();
    }
  } pop;
  return TheUiDriver().AskMessageBox(request);
}

// Gives lines such as: message box "Save": "Quit?" buttons yes* no cancel, where * marks the
// default button.
std::string DescribePendingMessages() {
  std::lock_guard l(PendingMutex());
  std::string out;
  for (const auto& m : Pending()) {
    out += "message box \"" + m.caption + "\": \"" + m.text + "\" buttons";
    for (int b : m.Buttons()) out += std::string(" ") + ButtonName(b) + (b == m.DefaultButton() ? "*" : "");
    out += "\n";
  }
  return out;
}

namespace {

std::vector<std::string>& Choosers() {
  static std::vector<std::string> open;
  return open;
}

}  // namespace

// Choosers form a stack. The destructor pops the last line, so nested choosers must close in the
// reverse order of opening.
PendingChooser::PendingChooser(std::string line) {
  std::lock_guard l(PendingMutex());
  Choosers().push_back(std::move(line));
}

PendingChooser::~PendingChooser() {
  std::lock_guard l(PendingMutex());
  Choosers().pop_back();
}

std::string DescribePendingChoosers() {
  std::lock_guard l(PendingMutex());
  std::string out;
  for (const auto& line : Choosers()) out += line + "\n";
  return out;
}

std::optional<std::string> BrowseForFolder(const FolderRequest& request) {
  PendingChooser open("folder chooser \"" + request.title + "\"");
  return TheUiDriver().ChooseFolder(request);
}

// Splits the filter on '|' and pairs the parts in order. "Text (*.txt)|*.txt|All (*.*)|*.*||"
// yields five parts; the trailing empty one has no partner, so two pairs result. A pair with an
// empty description is skipped.
std::vector<std::pair<std::string, std::string>> FileRequest::Filters() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<std::string> parts;
  std::string_view rest = filter;
  while (!rest.empty()) {
    size_t bar = rest.find('|');
    parts.emplace_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  for (size_t i = 0; i + 1 < parts.size(); i += 2)
    if (!parts[i].empty()) out.emplace_back(parts[i], parts[i + 1]);
  return out;
}

namespace {

// Other covers directories and anything else that exists but is not a regular file.
enum class PathKind { Missing, File, Other };

// stat follows symbolic links, and every stat failure, not only a missing path, counts as Missing.
PathKind KindOfPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return PathKind::Missing;
  return S_ISREG(st.st_mode) ? PathKind::File : PathKind::Other;
}

// "/tmp/report" with "txt" or ".txt" becomes "/tmp/report.txt". A name that already has a dot
// anywhere, such as "a.b" or ".rc", or a path ending in '/' is returned unchanged.
std::string WithDefaultExtension(std::string path, std::string_view extension) {
  if (extension.empty()) return path;
  size_t slash = path.find_last_of('/');
  std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty() || name.find('.') != std::string_view::npos) return path;
  if (extension.front() != '.') path += '.';
  return path + std::string(extension);
}

// "a.txt" gives ".", "/a" gives "/", and "/x/y" gives "/x".
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Each refusal shows a warning and opens the chooser again. The function returns nothing only when
// the driver gives nothing or an empty name.
std::optional<std::string> ChooseFile(const FileRequest& request) {
  std::string caption = request.title.empty() ? (request.save ? "Save As" : "Open") : request.title;
  while (true) {
    std::optional<std::string> picked;
    {
      PendingChooser open(std::string(request.save ? "save" : "open") + " file chooser \"" + caption + "\"");
      picked = TheUiDriver().ChooseFile(request);
    }
    if (!picked || picked->empty()) return std::nullopt;
    std::string path = WithDefaultExtension(*picked, request.defaultExtension);
    PathKind kind = KindOfPath(path);
    // A directory is refused for both open and save.
    if (kind == PathKind::Other) {
      MessageBox(request.owner, path + "\nThis is not a file.\nChoose a file and try again.", caption,
                 kMbOk | kMbIconWarning);
      continue;
    }
    // With fileMustExist false, an open chooser accepts a name that does not exist yet.
    if (!request.save) {
      if (kind == PathKind::Missing && request.fileMustExist) {
        MessageBox(request.owner, path + "\nFile not found.\nCheck the file name and try again.", caption,
                   kMbOk | kMbIconWarning);
        continue;
      }
      return path;
    }
    // A save target's parent must exist and must not be a regular file, for example a directory.
    if (KindOfPath(ParentOf(path)) != PathKind::Other) {
      MessageBox(request.owner, path + "\nPath does not exist.\nCheck the path and try again.", caption,
                 kMbOk | kMbIconWarning);
      continue;
    }
    // The replacement question is asked only for an existing regular file. Any answer but Yes
    // opens the chooser again.
    if (kind == PathKind::File && request.overwritePrompt &&
        MessageBox(request.owner, path + " already exists.\nDo you want to replace it?", caption,
                   kMbYesNo | kMbIconWarning) != kIdYes)
      continue;
    return path;
  }
}

// Only spaces are trimmed, not tabs.
std::optional<uint32_t> ParseColor(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  uint32_t v = 0;
  if (text.front() == '#') {
    text.remove_prefix(1);
    // Exactly six hex digits are required. "#112233" reads as 0x112233 and comes back byte-swapped
    // as 0x00332211.
    if (text.size() != 6) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + 6, v, 16);
    if (ec != std::errc() || end != text.data() + 6) return std::nullopt;
    // #RRGGBB -> 0x00BBGGRR
    return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
  }
  int base = 10;
  // The size check needs at least one digit after "0x". A bare "0x" is read as decimal and fails
  // at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  // Decimal and 0x values are taken as COLORREF without swapping, and anything above 0xFFFFFF is
  // refused.
  if (ec != std::errc() || end != text.data() + text.size() || v > 0xFFFFFF) return std::nullopt;
  return v;
}

std::string FormatColor(uint32_t color) {
  char b[16];
  // The top byte is dropped and at least six digits are printed, so 0x332211 gives "0x332211".
  std::snprintf(b, sizeof b, "0x%06X", color & 0xFFFFFFu);
  return b;
}

std::optional<uint32_t> ChooseColor(const ColorRequest& request) {
  PendingChooser open("colour chooser " + FormatColor(request.initial));
  return TheUiDriver().ChooseColor(request);
}

// The atomic counter lets cursors on any thread nest; WaitCursorDepth is nonzero while any of them
// lives.
WaitCursor::WaitCursor() { ++gWaitDepth; }
WaitCursor::~WaitCursor() { --gWaitDepth; }
int WaitCursorDepth() { return gWaitDepth; }

}  // namespace hub::platform::ui
