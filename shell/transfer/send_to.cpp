// The send-to entry, the staging files and the launcher table.
#include "shell/transfer/send_to.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "common/explorer_refresh.h"
#include "common/folders.h"
#include "common/product_profile.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "platform/kernel/file_lock.h"
#include "platform/paths.h"
#include "platform/program_main.h"
#include "platform/ui/ui_types.h"
#include "platform/unique_fd.h"
#include "shell/client/kernel_device_client.h"
#include "shell/namespace/report_files.h"
#include "shell/namespace/shell_ext_routines.h"
#include "shell/namespace/the_client.h"
#include "shell/transfer/transcode_rules.h"
#include "shell/transfer/transfer_dialog.h"

extern char** environ;

namespace hub {
namespace {

namespace ui = platform::ui;

// FindLauncher uses the first row whose file name appears in the command line. The code checks the
// family code and builds the launcher path, and the other columns fill the LauncherChoice.
constexpr LauncherRow kLaunchers[kLauncherCount] = {
    {"hubshellim.exe", "im", 1, 0, 0, false, 0},    {"hubshellsm.exe", "sm", 1, 0, 0, false, 1},
    {"hubshellj1.exe", "j1", 1, 1, 0, false, 0},    {"hubshellj2.exe", "j2", 0, 2, 1, false, 0},
    {"hubshellj3.exe", "j3", 0, 3, 1, false, 0},    {"hubshelljz.exe", "jz", 0, 4, 1, false, 0},
    {"hubshellcr.exe", "cr", 3, 0, 1, false, 0},    {"hubshellmv.exe", "mv", 5, 0, 1, false, 0},
    {"hubshellmn.exe", "mn", 8, 0, 1, false, 0},    {"hubshellm2.exe", "m2", 11, 0, 1, false, 0},
    {"hubshellsbim.exe", "sbim", 6, 0, 0, true, 0}, {"hubshellsbsd.exe", "sbsd", 6, 0, 0, true, 1},
    {"hubshellrt.exe", "rt", 6, 1, 0, true, 0},     {"hubshellcbim.exe", "cbim", 9, 1, 0, true, 0},
    {"hubshellcbsd.exe", "cbsd", 9, 1, 0, true, 1}, {"hubshellcaim.exe", "caim", 9, 2, 0, true, 0},
    {"hubshellcasd.exe", "casd", 9, 2, 0, true, 1}, {"hubshellnr.exe", "nr", 9, 3, 0, true, 0},
    {"hubshelleg.exe", "eg", 9, 4, 0, true, 0},     {"hubshellkm.exe", "km", 9, 5, 0, true, 0},
    {"hubshellpw.exe", "pw", 4, 0, 0, true, 1},     {"hubshellps.exe", "ps", 4, 2, 0, true, 0},
    {"hubshellih.exe", "ih", 10, 0, 0, true, 1},    {"hubshellhd.exe", "hd", 12, 0, 0, true, 1},
    {"hubshellpc.exe", "pc", 7, 0, 0, true, 1},     {"hubshelldj.exe", "dj", 0, 5, 0, true, 1},
};

// Caps a staging file at 64 MiB.
constexpr size_t kMaxStagingBytes = 64 << 20;
constexpr const char* kNoFiles = "Transfer setup found no files.";
constexpr const char* kSetUpFailed = "Could not set up transfer.";

// The mutex guards the runner, the command-line override and the spawner, which can be set from
// other threads.
std::mutex g_hooksMutex;
SendToRunner g_runner;
std::optional<std::vector<std::string>> g_commandLine;
std::function<bool(const std::string&, const std::string&)> g_spawner;
// The sequence number, joined with the process id, names each request folder uniquely.
std::atomic<unsigned> g_stagingSequence{0};

// An override set with SetSendToCommandLine is returned when present. Otherwise the arguments come
// from /proc/self/cmdline, split at NUL bytes, so "a\0b\0" gives {"a", "b"} with no empty last
// argument.
std::vector<std::string> ProcessCommandLine() {
  {
    std::lock_guard lock(g_hooksMutex);
    if (g_commandLine) return *g_commandLine;
  }
  std::vector<std::string> argv;
  std::string text;
  if (platform::UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC)); fd) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  }
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    argv.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return argv;
}

// Arguments are joined with single spaces and are not quoted.
std::string Joined(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
  return line;
}

// A staging file is read only when it is a regular file of this user's.
bool ReadStagingFile(const std::string& path, std::vector<std::string>& lines) {
  // O_NOFOLLOW refuses a symlink, O_NONBLOCK keeps a FIFO from blocking, and the owner check
  // refuses another user's file.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  bool ok = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            static_cast<size_t>(st.st_size) <= kMaxStagingBytes;
  std::string text;
  char buf[65536];
  for (ssize_t n; ok && (n = ::read(fd.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  // The file is closed before splitting, and lines is left untouched when the check fails.
  fd.Reset();
  if (!ok) return false;
  lines = SplitStagingLines(text);
  return true;
}

// Deletes a staging file that was read, with its request folder.
void RemoveStagingFile(const std::string& path) {
  ::unlink(path.c_str());
  // The folder is removed only when its parent is named tx2device, and rmdir removes it only when
  // it is empty.
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.parent_path().filename() == "tx2device") ::rmdir(folder.c_str());
}

// tx2device and a new request folder in it, each private to this user;
// request folders left over for more than a day go first.
std::string MakeRequestFolder() {
  // An empty result means failure, and every caller treats it that way.
  std::string base = GetTempFolder();
  if (!base.empty() && base.back() == '/') base.pop_back();
  // The temporary folder must be ours and writable by nobody else, so nobody
  // can swap the staging folder; the staging folder itself is closed to others.
  struct stat st {};
  if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022))
    return {};
  std::string staging = base + "/tx2device";
  if (!platform::EnsurePrivateDir(staging).ok()) return {};
  std::error_code ec;
  // Request folders untouched for 24 hours are removed, symlinks are skipped, and errors are
  // ignored.
  auto dayAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  for (const auto& e : std::filesystem::directory_iterator(staging, ec)) {
    std::error_code ec2;
    if (e.is_directory(ec2) && !e.is_symlink(ec2) && e.last_write_time(ec2) < dayAgo)
      std::filesystem::remove_all(e.path(), ec2);
  }
  // mkdir with 0700 creates the folder atomically. A name that already exists moves on to the next
  // number, up to 100 tries, and any other error gives up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string folder = staging + "/" + std::to_string(::getpid()) + "-" + std::to_string(g_stagingSequence++);
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) return {};
  }
  return {};
}

// Keeps writing after short writes; a return of 0 or an error makes it fail.
bool WriteWhole(int fd, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// A spawner set by SetLauncherSpawner replaces SpawnProgram and is called while the lock is held.
bool Spawn(const std::string& program, const std::string& argument) {
  {
    std::lock_guard lock(g_hooksMutex);
    if (g_spawner) return g_spawner(program, argument);
  }
  std::vector<std::string> args{argument};
  return SpawnProgram(program, args);
}

// A data request starts with the destination's first key and then lists one path per line. The
// file name, _txdat.dat or _txman.dat, tells DoHubshell which kind it reads.
void Stage(const KernelId& destination, const std::vector<std::string>& paths, bool data) {
  std::string text;
  if (data) text = std::to_string(destination.key[0]) + "\n";
  for (const auto& p : paths) {
    // A path holding CR or LF would read back as two lines, so the request is refused before
    // anything is written.
    if (p.find_first_of("\r\n") != std::string::npos) {  // one line a path
      Inform(kSetUpFailed);
      return;
    }
    text += p + "\n";
  }
  std::string folder = MakeRequestFolder();
  std::string file = folder + (data ? "/_txdat.dat" : "/_txman.dat");
  // O_EXCL with O_NOFOLLOW requires a new file, created with mode 0600. When no folder could be
  // made, no open is tried.
  platform::UniqueFd fd(folder.empty() ? -1 : ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  bool written = fd && WriteWhole(fd.get(), text);
  // A failed close also counts as a failed write.
  if (fd) written = fd.Reset() == 0 && written;
  if (!written) {
    if (!folder.empty()) std::filesystem::remove_all(folder);
    Inform(kSetUpFailed);
    return;
  }
  std::string install;
  // The install folder is read from the settings under an empty name.
  if (!ReadSettingString("", install) || install.empty()) {
    Inform("Could not read path to hubshellxx.exe from registry.  " + TheProductProfile().displayName +
           " was not installed properly.");
    return;  // the staging file stays, as it would for a later launcher
  }
  // cancel removes the request folder along with its staging file before reporting the failure.
  auto cancel = [&] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    Inform(kSetUpFailed);
  };
  std::string code;
  try {
    code = TheClient().GetFamilyCode(destination);
  } catch (const std::exception& e) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    ReportClientException("", e);
    return;
  }
  // The code comes from another process: only the table's codes make a path.
  bool known = false;
  // Only a code equal to one of the table's codes is used to build the launcher path.
  for (const auto& row : kLaunchers) known = known || code == row.code;
  if (!known) return cancel();
  if (!install.empty() && install.back() == '/') install.pop_back();
  std::string launcher = install + "/hubshell" + code + ".exe";
  // The launcher must be executable, and it gets the staging file's path as its only argument.
  if (::access(launcher.c_str(), X_OK) != 0 || !Spawn(launcher, file)) return cancel();
}

}  // namespace

const LauncherRow (&LauncherTable())[kLauncherCount] { return kLaunchers; }

// Matching is by substring, against argv[0] first and then against the whole joined command line.
std::optional<LauncherChoice> FindLauncher(const std::vector<std::string>& argv, uint32_t useClDriver) {
  auto search = [&](const std::string& text) -> std::optional<LauncherChoice> {
    for (const auto& row : kLaunchers) {
      if (text.find(row.fileName) == std::string::npos) continue;
      LauncherChoice c{row.device, row.a, row.b, row.connect, row.targetKey};
      // For the j1 row, a nonzero JB_UseCLDriver setting replaces the device with 0 and the second
      // id with 1.
      if (std::string_view(row.code) == "j1" && useClDriver != 0) {
        c.device = 0;
        c.b = 1;
      }
      return c;
    }
    return std::nullopt;
  };
  // The program's own name first, so a path holding another launcher's name
  // never picks another family.
  if (!argv.empty())
    if (auto c = search(argv[0])) return c;
  return search(Joined(argv));
}

// Splits at double quotes, keeps the pieces between them and drops pieces made only of spaces. For
// example "/a b/c.mp3" "/d.mp3" (with its quotes) gives {"/a b/c.mp3", "/d.mp3"}, while an
// unquoted "x y" stays one piece.
std::vector<std::string> SplitSendToArguments(std::string_view arguments) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= arguments.size()) {
    size_t quote = arguments.find('"', start);
    if (quote == std::string_view::npos) quote = arguments.size();
    std::string_view piece = arguments.substr(start, quote - start);
    if (piece.find_first_not_of(' ') != std::string_view::npos) out.emplace_back(piece);
    start = quote + 1;
  }
  return out;
}

// "a\r\nb" gives {"a", "b"}. A trailing newline adds no empty line, but an empty line between two
// others is kept.
std::vector<std::string> SplitStagingLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// An empty runner sends DoHubshell back to the transfer dialog.
void SetSendToRunner(SendToRunner runner) {
  std::lock_guard lock(g_hooksMutex);
  g_runner = std::move(runner);
}

// Passing nullopt makes the command line come from /proc again.
void SetSendToCommandLine(std::optional<std::vector<std::string>> argv) {
  std::lock_guard lock(g_hooksMutex);
  g_commandLine = std::move(argv);
}

// An empty function makes launchers start through SpawnProgram again.
void SetLauncherSpawner(std::function<bool(const std::string&, const std::string&)> spawner) {
  std::lock_guard lock(g_hooksMutex);
  g_spawner = std::move(spawner);
}

void DoHubshell(std::string_view arguments, std::string_view name) {
  // Tests count what a send costs per file: the requests sent and the reads
  // of the settings store, written to this file as the call ends.
  struct CostReport {
    // Written from a destructor, so the report is made on every return path, but only when
    // HUB_TEST_COST_FILE is set and not empty.
    ~CostReport() {
      const char* path = std::getenv("HUB_TEST_COST_FILE");
      if (!path || !*path) return;
      if (FILE* out = std::fopen(path, "w")) {
        std::fprintf(out, "requests %llu\nsettings reads %llu\n",
                     static_cast<unsigned long long>(KernelDeviceClient::RequestsSent()),
                     static_cast<unsigned long long>(SettingsStoreReads()));
        std::fclose(out);
      }
    }
  } costReport;
  // Held for the whole call and dropped by the kernel if the launcher dies,
  // so two transfers never share the logs and work files.
  std::optional<platform::FileLock> guard;
  try {
    // A failure to create the named lock is reported as a failed setup.
    guard.emplace(platform::FileLock::Named("STSEM"));
  } catch (const std::exception&) {
    Inform(kSetUpFailed);
    platform::SetExitStatus(1);
    return;
  }
  // TryLock does not wait: a held lock ends this call at once.
  if (!guard->TryLock()) {
    Inform("Another transfer is already in progress.");
    platform::SetExitStatus(1);
    return;
  }
  std::vector<std::string> commandLine = ProcessCommandLine();
  std::vector<std::string> args = SplitSendToArguments(arguments);
  if (args.empty()) {
    Inform("Send To did not receive any filenames.");
    platform::SetExitStatus(1);
    return;
  }
  // The product is selected before the settings scope opens, so the settings reads below follow
  // the selected product.
  SelectProduct(name, TheProductProfile());
  // The list's expansion and the transfer read the settings once, not per file.
  SettingsReadScope settings;
  // The settings scope stays open for the rest of the call.
  auto choice = FindLauncher(commandLine, SettingDword("JB_UseCLDriver", 0));
  if (!choice) {
    Inform("Send To was called with an invalid command-line:\n" + Joined(commandLine));
    platform::SetExitStatus(1);
    return;
  }
  try {
    AttachClient(choice->device, KernelId(choice->a), KernelId(choice->b));
    // The client connects only when the matched row asks for it.
    if (choice->connect) TheClient().Connect(0);
  } catch (const std::exception& e) {
    ReportClientException("", e);
    platform::SetExitStatus(1);
    return;
  }

  bool data = false;
  KernelId dataDestination;
  // A single argument naming a _txman.dat or _stq.dat file is replaced by that file's lines, which
  // are then expanded like sent paths.
  if (args.size() == 1 && (args[0].find("_txman.dat") != std::string::npos ||
                           args[0].find("_stq.dat") != std::string::npos)) {
    std::string path = args[0];
    std::vector<std::string> lines;
    if (!ReadStagingFile(path, lines)) {
      Inform(kNoFiles);
      platform::SetExitStatus(1);
      return;
    }
    // The staging file is deleted once it has been read, before the transfer starts.
    RemoveStagingFile(path);
    args = std::move(lines);
  } else if (args.size() == 1 && args[0].find("_txdat.dat") != std::string::npos) {
    std::string path = args[0];
    std::vector<std::string> lines;
    if (!ReadStagingFile(path, lines)) {
      Inform(kNoFiles);
      platform::SetExitStatus(1);
      return;
    }
    RemoveStagingFile(path);
    data = true;
    // The first line is the destination key; atoi turns a malformed line into 0.
    if (!lines.empty()) dataDestination.key[0] = static_cast<uint32_t>(std::atoi(lines[0].c_str()));
    // The remaining lines are the paths, and they are sent without expansion.
    args.assign(lines.begin() + (lines.empty() ? 0 : 1), lines.end());
  }

  std::vector<std::string> files;
  TransferGroups groups;
  if (!data) {
    ExpansionLogFile log;
    ExpansionListFile list;
    log.Open();
    list.Open();
    // The list is sorted, is not limited to audio, and passes 0 for the reserved value.
    BuildTransferFileList(log, list, args, files, groups, 0, true, false);
    if (files.empty()) {
      if (ShowMessage("No files found after path expansions.  Would you like to view the expansion log?",
                      ui::kMbYesNo | ui::kMbIconQuestion) == ui::kIdYes)
        OpenDocument(GetExpansionLogPath(), "");
      platform::SetExitStatus(1);
      return;
    }
    // One transferable file is enough to send the whole set as audio. Only when none is
    // transferable does it become a data transfer, which then sends the raw arguments to the
    // default data destination.
    bool audio = false;
    for (const auto& f : files)
      if ((audio = IsTransferable(f))) break;
    data = !audio;
  }

  SendToRunner runner;
  {
    std::lock_guard lock(g_hooksMutex);
    runner = g_runner;
  }
  TransferLogFile transferLog;
  const KernelId destination(choice->targetKey);
  // A runner set by SetSendToRunner bypasses the dialog entirely, and its result does not change
  // the exit status.
  if (runner.RunTransfer || runner.TransferDataFiles) {
    transferLog.Open();
    if (data && runner.TransferDataFiles) runner.TransferDataFiles(transferLog, dataDestination, args);
    else if (!data && runner.RunTransfer) runner.RunTransfer(transferLog, destination, files, groups);
    RefreshExplorerAfterChange();
    return;
  }
  CTransferDialog& dialog = TheTransferDialog();
  dialog.SetDeviceLink(ClientTransferLink());
  dialog.CreateTransferWindow();
  // The closer destroys the transfer window on every return after it was created.
  struct WindowCloser {
    CTransferDialog& dialog;
    ~WindowCloser() { dialog.DestroyTransferWindow(); }
  } closer{dialog};
  transferLog.Open();
  if (data) dialog.TransferDataFiles(transferLog, dataDestination, args);
  else dialog.RunTransfer(transferLog, destination, std::move(files), groups, false, false);
  transferLog.Close();
  // The exit status is 1 when any file failed to transfer.
  if (dialog.filesFailed > 0) platform::SetExitStatus(1);
}

void StageTransferToDevice(const KernelId& destination, const std::vector<std::string>& paths) {
  // Only stages the request and starts the launcher; the transfer runs in that process.
  Stage(destination, paths, false);
}

void StageDropToDevice(const KernelId& destination, const std::vector<std::string>& paths) {
  Stage(destination, paths, true);
}

}  // namespace hub
