// The transfer dialog: its template, progress, counters and end.
#include "shell/transfer/transfer_dialog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>

#include "common/printf.h"
#include "common/product_profile.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "platform/kernel/clock.h"
#include "platform/ui/driver.h"
#include "platform/ui/menu.h"
#include "platform/window/window.h"
#include "shell/client/kernel_device_client.h"
#include "shell/namespace/the_client.h"
#include "shell/namespace/transfer_services.h"
#include "shell/transfer/speed_report.h"
#include "shell/transfer/transfer_interrupt.h"

namespace hub {
namespace {

namespace ui = platform::ui;
using ui::ControlKind;
using ui::ControlSpec;

// Runs the transfer dialog that the workers drive. CreateTransferWindow shows it and makes a
// hidden progress window, whose procedure feeds the player's speed and completion messages back
// into the dialog. Begin resets every counter and flag for a new transfer; ShowCurrentFile,
// ShowSpeed and SetStatusText then keep the bars, texts and terminal status line current.
// OnDeviceDone queues completions under a mutex for the workers to match against their copies, and
// SaveWhenDue saves the database and the Last Transfer value. Finish writes the summary and, as
// settings decide, waits for Close. Ctrl-C presses and dialog commands both end in the cancel and
// close flags that the workers poll.
constexpr std::string_view kProgressClass = "HubTransferProgress";

// Controls with id -1 are labels that are never addressed. Finish enables the Close, View Logs and
// Compare buttons, and enables Post Results only for product 1.
ui::DialogTemplate TransferTemplate() {
  using D = CTransferDialog;
  ui::DialogTemplate t;
  t.id = D::kTemplateId;
  t.caption = "Transfer Manager";
  t.width = 217;
  t.height = 221;
  t.controls = {
      {D::kIdFileName, ControlKind::Static, "Preparing to transfer..."},
      {D::kIdFileBar, ControlKind::Progress, ""},
      {-1, ControlKind::Static, "Overall Progress:"},
      {D::kIdOverallBar, ControlKind::Progress, ""},
      {D::kIdCounter, ControlKind::Static, "Processing file 0/0."},
      {D::kIdCancelTransfer, ControlKind::Button, "Cancel"},
      {D::kIdClose, ControlKind::Button, "Close", true, false},
      {-1, ControlKind::Static, "Summary"},
      {D::kIdTransferred, ControlKind::Static, "0"},
      {-1, ControlKind::Static, "files transferred."},
      {D::kIdSkippedTag, ControlKind::Static, "0"},
      {-1, ControlKind::Static, "files skipped because of incomplete tag."},
      {D::kIdSkippedExisting, ControlKind::Static, "0"},
      {-1, ControlKind::Static, "files skipped because they already exist."},
      {D::kIdTagsFilled, ControlKind::Static, "0"},
      {-1, ControlKind::Static, "tags automatically filled."},
      {D::kIdPlaylists, ControlKind::Static, "0"},
      {-1, ControlKind::Static, "playlists created."},
      {D::kIdViewLogs, ControlKind::Button, "View Logs", true, false},
      {-1, ControlKind::Static, "Performance"},
      {-1, ControlKind::Static, "Transfer Throughput:"},
      {D::kIdThroughputBar, ControlKind::Progress, ""},
      {D::kIdSpeedText, ControlKind::Static, "25.00 Mbit/s"},
      {-1, ControlKind::Static, "Yardell:"},
      {D::kIdCompare, ControlKind::Button, "Compare to Other Users", true, false},
      {D::kIdPostResults, ControlKind::Button, "Post Your Results", true, false},
      {-1, ControlKind::Static, "Time Elapsed:"},
      {D::kIdElapsed, ControlKind::Static, "0:00"},
      {-1, ControlKind::Static, "Time Remaining:"},
      {D::kIdRemaining, ControlKind::Static, "0:00"},
      {D::kIdStatus, ControlKind::Static, ""},
  };
  return t;
}

// For example, 125 gives "2:05". Minutes are not wrapped into hours, so 3725 gives "62:05".
std::string MinutesSeconds(uint64_t seconds) {
  return Printf("%d:%02d", int(seconds / 60), int(seconds % 60));
}

// The manager path is installed and read from different places, so every access goes through this
// mutex.
std::mutex g_managerPathMutex;
TransferWithManagerFn g_managerPath;

// Copies of a send the manager may hold started at once (with
// CTransferDialog::kBytesInFlight): enough that its copier syncs each folder
// once for many small files, few enough that a stop leaves little to finish.
constexpr size_t kManagerCopiesInFlight = 16;

}  // namespace

// Each lambda looks up the client when it is called. If the client is not a KernelDeviceClient,
// the code is 0, the text is empty and the manager counts as alive.
TransferDeviceLink ClientTransferLink() {
  TransferDeviceLink link;
  link.device = &TheClient();
  link.lastErrorCode = [] {
    auto* client = dynamic_cast<KernelDeviceClient*>(&TheClient());
    return client ? client->GetLastErrorCode() : 0u;
  };
  link.lastErrorText = [] {
    auto* client = dynamic_cast<KernelDeviceClient*>(&TheClient());
    return client ? client->GetLastErrorText() : std::string();
  };
  link.managerAlive = [] {
    auto* client = dynamic_cast<KernelDeviceClient*>(&TheClient());
    return !client || client->ManagerAlive();
  };
  // The manager keeps a failed copy's code and text for the next request's
  // answer; the cheapest request brings them into the block.
  link.fetchCopyFailure = [] {
    if (auto* client = dynamic_cast<KernelDeviceClient*>(&TheClient())) client->GetModelName();
  };
  // The manager's copier runs the copies in the order asked and reports each in that order.
  link.copiesInFlight = kManagerCopiesInFlight;
  return link;
}

void SetTransferWithManager(TransferWithManagerFn path) {
  std::lock_guard lock(g_managerPathMutex);
  g_managerPath = std::move(path);
}

TransferWithManagerFn CurrentTransferWithManager() {
  std::lock_guard lock(g_managerPathMutex);
  return g_managerPath;
}

CTransferDialog::CTransferDialog() : Dialog(TransferTemplate()) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    // The class is registered before any progress window is made; CreateTransferWindow depends on
    // that.
    if (!platform::IsWindowClassRegistered(kProgressClass))
      (void)platform::RegisterWindowClass(kProgressClass, &CTransferDialog::ProgressProc);  // no window later says it failed
  });
}

CTransferDialog::~CTransferDialog() {
  // The user data is cleared before the window is destroyed, so ProgressProc falls through to the
  // default procedure instead of using this dialog while it is being torn down.
  if (progress_) {
    // Refused only on another thread than the maker's, with which the window then ends.
    (void)platform::SetWindowUserData(progress_, 0);
    (void)platform::DestroyWindow(progress_);
  }
}

// Made at first use and destroyed when the library is unloaded (or the process
// ends), with the window of the last transfer already gone.
CTransferDialog& TheTransferDialog() {
  static CTransferDialog dialog;
  return dialog;
}

// Without a device in the link, the library's client is used.
KernelDevice& CTransferDialog::Device() const { return link_.device ? *link_.device : TheClient(); }

// A tick source that a test sets replaces the monotonic clock.
int64_t CTransferDialog::Now() const { return ticks_ ? ticks_() : int64_t(platform::TickCount64()); }

void CTransferDialog::CreateTransferWindow() {
  Create(0);
  SetTopmost(true);
  CenterOnScreen();
  Show(true);
  SetMessageOwner(Handle());
  // The progress window is made once and kept across transfers until DestroyTransferWindow. The
  // stored `this` pointer is how the static ProgressProc finds the dialog.
  if (!progress_) {
    progress_ = platform::CreateHiddenWindow(kProgressClass, "Transfer progress");
    if (progress_) (void)platform::SetWindowUserData(progress_, reinterpret_cast<intptr_t>(this));  // made just now
  }
}

void CTransferDialog::DestroyTransferWindow() {
  if (progress_) {
    (void)platform::SetWindowUserData(progress_, 0);  // as in the destructor
    (void)platform::DestroyWindow(progress_);
    // The handle is reset so that the next CreateTransferWindow makes a fresh window.
    progress_ = 0;
  }
  DestroyWindow();
}

int64_t CTransferDialog::ProgressProc(ui::WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam) {
  auto* dialog = reinterpret_cast<CTransferDialog*>(platform::GetWindowUserData(window));
  if (!dialog) return platform::DefaultWindowProc(window, message, wParam, lParam);
  switch (message) {
    case kMsgSpeed:
    case kMsgSpeed2:
      dialog->lastDeviceMessage_ = int64_t(platform::TickCount64());
      // ShowSpeed's result goes back to the sender: -1 asks the player to abort the copy.
      return dialog->ShowSpeed(int(wParam));
    case kMsgDone:
    case kMsgDone2:
      dialog->lastDeviceMessage_ = int64_t(platform::TickCount64());
      // A completion repeated after a slow answer, or one nobody waits for, changes nothing.
      if (!dialog->waitingForDevice) return 0;
      // OnDeviceDone reduces waitingForDevice and queues the completion before the wake-up is
      // posted.
      dialog->OnDeviceDone(uint32_t(wParam), lParam);
      // A wait serves sends without returning: a post of our own ends it now.
      (void)platform::PostWindowMessage(window, platform::kWmNull, 0, 0);  // this window, from its own procedure
      return 0;
    case platform::kWmClose:
      // Closing the progress window only raises the close flag; the window itself stays.
      dialog->OnCloseRequest();
      return 0;
    default:
      return platform::DefaultWindowProc(window, message, wParam, lParam);
  }
}

void CTransferDialog::SetText(int id, std::string_view text) {
  if (auto* c = FindControl(id)) c->SetText(text);
}

void CTransferDialog::SetCounters() {
  SetText(kIdTransferred, std::to_string(filesTransferred));
  SetText(kIdSkippedTag, std::to_string(skippedIncompleteTag));
  SetText(kIdSkippedExisting, std::to_string(skippedExisting));
  SetText(kIdTagsFilled, std::to_string(tagsFilled));
  SetText(kIdPlaylists, std::to_string(playlistsCreated));
}

void CTransferDialog::Pump() {
  PumpMessages();
  HandleInterrupts();
}

void CTransferDialog::ServeMessages() {
  DispatchWaitingMessages();
  HandleInterrupts();
}

// The press counter is compared with the last count seen. On the first Ctrl-C, Cancel is pressed
// but abandonWait_ stays false. A later press, or two presses seen at once (fresh = 2), also sets
// abandonWait_. While Finish runs, any press acts as Close.
void CTransferDialog::HandleInterrupts() {
  const int seen = TransferInterrupts();
  if (seen == interrupts_) return;
  const int fresh = seen - interrupts_;
  interrupts_ = seen;
  if (finishing_) {
    OnCloseRequest();
    return;
  }
  if (!cancelRequested) OnCancelTransfer();
  if (fresh > 1 || cancelSeenByInterrupt_) abandonWait_ = true;
  cancelSeenByInterrupt_ = true;
}

// Must run before each transfer. interrupts_ starts at the current press count, so presses from
// earlier runs are not counted again.
void CTransferDialog::Begin(std::string_view title, std::string_view status, int total) {
  lastTransferValue_.clear();
  cancelRequested = 0;
  errorPending = 0;
  title_ = title;
  SetCaption(title);
  SetText(kIdStatus, status);
  currentFileNumber = 0;
  totalFiles = total;
  if (auto* cancel = Get<ui::Control>(kIdCancelTransfer)) {
    cancel->Enable(true);
    cancel->SetText("Cancel");
  }
  SetText(kIdFileName, "Setting up transfer...");
  Ctl<ui::Progress>(kIdFileBar).SetRange(0, 100);
  Ctl<ui::Progress>(kIdFileBar).SetPos(0);
  // The range of 0–1000 gives the overall bar a resolution of a tenth of a percent; ShowSpeed sets
  // it in the same units.
  Ctl<ui::Progress>(kIdOverallBar).SetRange(0, 1000);
  Ctl<ui::Progress>(kIdOverallBar).SetPos(0);
  SetText(kIdCounter, Printf("Processing file %d/%d.", 1, total));
  closeRequested = 0;
  filesTransferred = skippedIncompleteTag = skippedExisting = tagsFilled = playlistsCreated = filesFailed = 0;
  bytesFinished = 0;
  transferMs = 0;
  fileStartTick = 0;
  transferStartTick = 0;
  // Saving starts counting from Begin, so the first periodic save comes kSaveEveryMs after it.
  lastSaveTick_ = Now();
  transferredAtLastSave_ = 0;
  supportsTagSearch_ = -1;
  speed = 0;
  fileOrdinal_ = 0;
  stepText_.clear();
  finishing_ = false;
  abandonWait_ = false;
  cancelSeenByInterrupt_ = false;
  interrupts_ = TransferInterrupts();
  // The throughput bar spans 0–50 Mbit/s; ShowSpeed passes whole Mbit/s.
  Ctl<ui::Progress>(kIdThroughputBar).SetRange(0, 50);
  Ctl<ui::Progress>(kIdThroughputBar).SetPos(0);
  ServeMessages();
}

void CTransferDialog::ShowCurrentFile(std::string_view name) {
  stepText_.clear();
  SetText(kIdFileName, name);
  SetCounters();
  Ctl<ui::Progress>(kIdFileBar).SetPos(0);
  ServeMessages();
}

int CTransferDialog::ShowSpeed(int percent, int64_t) {
  // After Cancel, a player that supports device playback is told to abort, and the display is left
  // as it was.
  if (cancelRequested && Device().SupportsDevicePlayback()) return -1;
  Ctl<ui::Progress>(kIdFileBar).SetPos(percent);
  // currentFileNumber is 1-based. For file 3 of 4 at 50%: (300 + 50 − 100) / 400 = 0.625, so the
  // overall bar is at 625 and the caption shows 62%. With no total, the division uses 1.
  const double f = (100.0 * currentFileNumber + percent - 100.0) / (100.0 * (totalFiles > 0 ? totalFiles : 1));
  const int overall = int(f * 1000);
  const int overallPercent = int(f * 100);
  Ctl<ui::Progress>(kIdOverallBar).SetPos(overall);
  SetCaption(Printf("%d%% %s", overallPercent, title_.c_str()));
  SetText(kIdCounter, Printf("Processing file %d/%d.", currentFileNumber, totalFiles));

  const int64_t now = Now();
  // A file the worker skipped has no start tick: only the finished copies count then.
  double bytesDone = double(bytesFinished);
  uint64_t seconds = uint64_t(transferMs) / 1000;
  if (fileStartTick != 0) {
    // The current file adds its finished share, and the time counts the earlier files' transferMs
    // plus the time since this file started. For example, 10,000,000 finished bytes plus half of a
    // 4,000,000-byte file over 8 s is 1,500,000 B/s, which gives 12.00 Mbit/s and speed 1200.
    bytesDone += percent * 0.01 * currentFileSize;
    seconds = uint64_t(now + transferMs - fileStartTick) / 1000;
  }
  // Multiplying by 0.000008 turns bytes into megabits. Under one second of time, the speed shows
  // 0.
  const double mbit = seconds != 0 ? bytesDone / double(seconds) * 0.000008 : 0.0;
  speed = int64_t(mbit * 100);
  SetText(kIdSpeedText, Printf("%.02f Mbit/s", mbit));
  Ctl<ui::Progress>(kIdThroughputBar).SetPos(int(std::min(mbit, 1e9)));

  // Only the low 32 bits of the tick are used, so the unsigned subtraction stays small across a
  // 32-bit wrap.
  const uint64_t elapsed = uint64_t(uint32_t(now) - transferStartTick) / 1000;
  SetText(kIdElapsed, MinutesSeconds(elapsed));
  // Nothing to extrapolate from until the overall bar has moved.
  uint64_t remaining = 0;
  if (overall > 0) {
    // The total time is extrapolated from the overall fraction: 60 s elapsed at overall 250 gives
    // a total of 240 s, so "3:00" remains.
    const double total = double(elapsed) / (overall * 0.001);
    remaining = total > double(elapsed) ? uint64_t(total) - elapsed : 0;
  }
  SetText(kIdRemaining, MinutesSeconds(remaining));
  ServeMessages();
  return 0;
}

int CTransferDialog::OnDeviceDone(uint32_t value, int64_t lParam) {
  // The counter never drops below 0, even when completions outnumber the waits.
  if (waitingForDevice > 0) --waitingForDevice;
  {
    std::lock_guard lock(completionsMutex_);
    // Each completion is queued in copy order, whether it failed or not, so SettleCopies can match
    // it to its oldest pending copy.
    completions_.push_back(lParam == 1);
  }
  if (lParam == 1) {  // the player's copy failed: nothing was added
    completionFailed = 1;
    return 0;
  }
  RecordCompletionValue(value);
  return 0;
}

void CTransferDialog::RecordCompletionValue(uint32_t value) {
  lastCompletionValue = value;
  completionValues.push_back(value);
}

// completions_ is also filled by OnDeviceDone, so it is cleared under the same mutex.
void CTransferDialog::ResetCompletions() {
  completionValues.clear();
  pending_.clear();
  bytesInFlight_ = 0;
  cancelLogged_ = false;
  std::lock_guard lock(completionsMutex_);
  completions_.clear();
}

bool CTransferDialog::CompletionArrived() {
  std::lock_guard lock(completionsMutex_);
  return !completions_.empty();
}

// Each value is stored as 4 bytes, lowest byte first: 0x01020304 becomes 04 03 02 01.
void CTransferDialog::SaveLastTransfer() {
  std::string bytes;
  bytes.reserve(completionValues.size() * 4);
  for (uint32_t v : completionValues)
    for (int i = 0; i < 4; ++i) bytes += char((v >> (8 * i)) & 0xFF);
  // The value's name is asked of the player only once per link or transfer, then cached.
  if (lastTransferValue_.empty()) lastTransferValue_ = LastTransferValueName(Device().GetDeviceId());
  // Only the list of the last transfer's tracks; the tracks are on the player either way.
  (void)WriteSettingBinary(lastTransferValue_, bytes);
}

void CTransferDialog::SaveWhenDue() {
  if (lastTransferValue_.empty()) lastTransferValue_ = LastTransferValueName(Device().GetDeviceId());
  if (Now() - lastSaveTick_ < kSaveEveryMs) return;
  lastSaveTick_ = Now();
  // The database is saved only when files were added since the last save, while the Last Transfer
  // value is written at every due time.
  if (filesTransferred != transferredAtLastSave_) {
    transferredAtLastSave_ = filesTransferred;
    Device().SaveDatabase();
  }
  SaveLastTransfer();
}

bool CTransferDialog::SupportsTagSearchOnce() {
  // -1 means "not asked yet". The first call asks the player and caches the answer as 0 or 1.
  if (supportsTagSearch_ < 0) supportsTagSearch_ = Device().SupportsTagSearch() ? 1 : 0;
  return supportsTagSearch_ != 0;
}

std::optional<ui::Window::StatusLine> CTransferDialog::OwnStatusLine() const {
  auto text = [&](int id) {
    auto* c = FindControl(id);
    return c ? c->Text() : std::string();
  };
  int filePercent = 0;
  if (auto* bar = Get<ui::Progress>(kIdFileBar); bar && bar->Max() > bar->Min())
    filePercent = int(int64_t(std::clamp(bar->Pos(), bar->Min(), bar->Max()) - bar->Min()) * 100 /
                      (bar->Max() - bar->Min()));
  std::string bar(size_t(filePercent / 10), '#');
  bar.resize(10, '-');
  StatusLine line;
  line.group = fileOrdinal_;
  // Nothing before the first file; at the end the summary takes over.
  if (fileOrdinal_ == 0 || finishing_) return line;
  const std::string name = stepText_.empty() ? text(kIdFileName) : stepText_;
  line.text = Caption() + " | file " + std::to_string(currentFileNumber) + "/" + std::to_string(totalFiles) + " " + name +
              " [" + bar + "] " + std::to_string(filePercent) + "% | " + text(kIdSpeedText) + " | " + text(kIdElapsed) +
              " / " + text(kIdRemaining);
  return line;
}

void CTransferDialog::Finish(bool closeWhenDone) {
  // While finishing_ is set, a Ctrl-C acts as Close and the status line stays empty.
  finishing_ = true;
  SetTopmost(true);
  SetText(kIdCounter, "Processing complete.");
  SetText(kIdFileName, "");
  Ctl<ui::Progress>(kIdOverallBar).SetPos(1000);
  Ctl<ui::Progress>(kIdFileBar).SetPos(100);
  Ctl<ui::Control>(kIdCancelTransfer).Enable(false);
  Ctl<ui::Control>(kIdClose).Enable(true);
  Ctl<ui::Control>(kIdViewLogs).Enable(true);
  Ctl<ui::Control>(kIdCompare).Enable(true);
  Ctl<ui::Control>(kIdPostResults).Enable(TheProductProfile().productNumber == 1);
  // Product 9 reports an import; every other product reports a transfer.
  SetCaption(TheProductProfile().productNumber == 9 ? "Import complete." : "Transfer complete.");
  SetCounters();

  std::string report = Caption() + "\n";
  const std::pair<int, const char*> counters[] = {
      {filesTransferred, "files transferred."},
      {skippedIncompleteTag, "files skipped because of incomplete tag."},
      {skippedExisting, "files skipped because they already exist."},
      {tagsFilled, "tags automatically filled."},
      {playlistsCreated, "playlists created."}};
  for (const auto& [n, label] : counters) report += Printf("%6d %s\n", n, label);
  report += "Transfer Log: " + GetTransferLogPath() + "\nFilelist Build Log: " + GetExpansionLogPath() +
            "\nTransfer Filelist: " + GetExpansionListPath() + "\nTag WriteBack Log: " + GetTagWriteBackLogPath();
  ui::TheUiDriver().ShowReport(*this, report);

  const bool autoClose = SettingDword("Gen_Tx_AutoCloseDialog", 0) != 0;
  // When closing after the transfer is asked for, by the caller or by the auto-close setting, the
  // dialog still waits if the stay-open setting is exactly 1 and at least one file was skipped.
  // Otherwise it waits for Close.
  if (closeWhenDone || autoClose) {
    const bool stayOnSkips = SettingDword("Gen_Tx_DialogStayOpenOnSkips", 0) == 1;
    if (stayOnSkips && skippedIncompleteTag + skippedExisting >= 1) WaitForUser();
  } else {
    WaitForUser();
  }
  finishing_ = false;
}

void CTransferDialog::WaitForUser() {
  ui::UiDriver& driver = ui::TheUiDriver();
  // A negative limit means a person is present and the wait has no bound. Otherwise the wait ends
  // after `limit` ms.
  const int limit = driver.ModelessWaitMs();
  // A person at the terminal is told what the wait is for.
  if (limit < 0) driver.ShowReport(*this, "Press Enter to close.");
  const int64_t start = int64_t(platform::TickCount64());
  while (!closeRequested) {
    Pump();
    if (closeRequested) break;
    if (auto action = driver.PollModelessInput(*this)) {
      try {
        ApplyAction(*action);
      } catch (const ui::UiScriptError& e) {
        std::fprintf(stderr, "%s\n", e.what());
      }
    }
    // Nobody will press Close: a run without a person never hangs at its end.
    if (limit >= 0 && int64_t(platform::TickCount64()) - start >= limit) break;
  }
}

void CTransferDialog::OnCancelTransfer() {
  // Cancel only raises the flag, which the workers poll. The button is disabled and relabelled so
  // that it cannot be pressed twice.
  cancelRequested = 1;
  if (auto* cancel = Get<ui::Control>(kIdCancelTransfer)) {
    cancel->SetText("Wait...");
    cancel->Enable(false);
  }
  PumpMessages();
}

void CTransferDialog::OnCloseRequest() { closeRequested = 1; }

void CTransferDialog::OnViewLogs() {
  ui::Menu menu;
  menu.AppendItem(kMenuTransferLog, "Transfer Log");
  menu.AppendSeparator();
  menu.AppendItem(kMenuFilelistBuildLog, "Filelist Build Log");
  menu.AppendItem(kMenuTransferFilelist, "Transfer Filelist");
  menu.AppendSeparator();
  menu.AppendItem(kMenuTagWriteBack, "Tag WriteBack Log");
  // With the return-command flag, the chosen id comes back as the result (0 when the menu is
  // dismissed) instead of being posted.
  const uint32_t chosen = ui::TrackPopupMenu(menu, ui::kTpmReturnCmd | ui::kTpmRightButton, Handle());
  if (chosen) OnOpenLog(int(chosen));
}

void CTransferDialog::OnOpenLog(int id) {
  std::string path;
  switch (id) {
    case kMenuTransferLog: path = GetTransferLogPath(); break;
    case kMenuFilelistBuildLog: path = GetExpansionLogPath(); break;
    case kMenuTransferFilelist: path = GetExpansionListPath(); break;
    case kMenuTagWriteBack: path = GetTagWriteBackLogPath(); break;
    default: return;
  }
  struct stat st {};
  // A log that does not exist yet gets a message instead of a failed open.
  if (::stat(path.c_str(), &st) != 0) {
    ShowMessage("Could not find log file.", ui::kMbIconInformation);
    return;
  }
  OpenDocument(path, "");
}

bool CTransferDialog::OnCommand(int id) {
  switch (id) {
    case kIdCancelTransfer: OnCancelTransfer(); return true;
    case kIdClose: OnCloseRequest(); return true;
    case kIdViewLogs: OnViewLogs(); return true;
    case kMenuTransferLog:
    case kMenuFilelistBuildLog:
    case kMenuTransferFilelist:
    // Menu ids are accepted here as well, for a command that arrives posted rather than returned
    // from the menu.
    case kMenuTagWriteBack: OnOpenLog(id); return true;
    case kIdCompare: OpenSpeedComparison(); return true;
    case kIdPostResults:
      try {
        PostSpeedResults(speed, totalFiles);
      } catch (const std::exception& e) {
        // A failure to describe the player is reported, so the command still returns normally.
        ReportClientException("Could not describe the player for the results.", e);
      }
      return true;
    case ui::kIdOk:
    case ui::kIdCancel: return true;  // Enter and Escape do not close a modeless transfer
    default: return Dialog::OnCommand(id);
  }
}

void CTransferDialog::SetStatusText(std::string_view text) {
  SetText(kIdStatus, text);
  // The text stays in the terminal's status line until ShowCurrentFile clears it for the next
  // file.
  stepText_ = text;
}
void CTransferDialog::SetFileProgressRange(int high) { Ctl<ui::Progress>(kIdFileBar).SetRange(0, high); }
void CTransferDialog::SetFileProgressPos(int position) { Ctl<ui::Progress>(kIdFileBar).SetPos(position); }

}  // namespace hub
