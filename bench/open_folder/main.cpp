// Benchmark: opening "Audio Tracks" of a folder player of 50,000 tracks as the
// shell library does (the view made, its list filled and sorted, the status
// computed) through a real manager process, against what `ls -l` does with
// the same 50,000 files (each folder read, each file's status taken). Then
// the same view asked to list again with no change in between, against the
// first opening. The peak memory of this (the opening) process is printed.
// Three rounds, the best of each kept.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/com/shell_allocator.h"
#include "platform/kernel/clock.h"
#include "platform/registry/registry.h"
#include "platform/shell/model_browser.h"
#include "platform/ui/list_view.h"
#include "platform/window/window.h"
#include "shell/client/kernel_device_client.h"
#include "shell/namespace/namespace_listing.h"
#include "shell/namespace/pidl_data.h"
#include "shell/namespace/shell_folder.h"
#include "shell/namespace/shell_view.h"
#include "shell/namespace/the_client.h"
#include "support/kdp_peer.h"
#include "support/root_folder.h"

// Passed to posix_spawn in StartManager, so the manager runs with this process's environment.
extern char** environ;

using namespace hub;
using namespace hub::platform;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTracks = 50000;
constexpr int kRounds = 3;
constexpr uint32_t kManagerWaitMs = 600000;  // the first connect reads every file's place

// Milliseconds from `since` to now; callers divide by 1000 where seconds are printed.
double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// The folders of the player as the manager's naming puts them: genre, artist.
std::vector<std::string> MakePlayer(const std::string& root) {
  // Each folder is pushed once, on its artist's first track, so the list holds 1,250 folders for
  // the 50,000 tracks.
  std::vector<std::string> folders;
  for (int i = 0; i < kTracks; ++i) {
    // For example, track 41 gives artist 1, so its folder is "Genre 1/Artist 1"; the 1,250 artists
    // spread over 25 genre folders.
    const int artist = i / 40;  // 40 tracks an artist, 4 albums of 10
    const std::string folder = root + "/Genre " + std::to_string(artist % 25) + "/Artist " + std::to_string(artist);
    if (i % 40 == 0) {
      std::filesystem::create_directories(folder);
      folders.push_back(folder);
    }
    char name[128];
    // The track number runs 01 to 10 and repeats four times in each folder, so the title number is
    // what keeps names apart: 7919 shares no factor with 50,000, so i*7919 mod 50,000 gives each
    // track a different number, e.g. track 1 is "/02 Title 07919.mp3".
    std::snprintf(name, sizeof name, "/%02d Title %05d.mp3", i % 10 + 1, (i * 7919) % kTracks);
    // Each file holds only the three bytes "ID3".
    std::ofstream(folder + name, std::ios::binary) << "ID3";
  }
  std::ofstream(root + "/Tarveld.iDB") << "";
  return folders;
}

// What `ls -l` of every folder does: read it, take each entry's status.
size_t StatAll(const std::vector<std::string>& folders) {
  size_t files = 0;
  for (const std::string& folder : folders) {
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened is skipped, which shows up as a lower count in main's check
    // against kTracks.
    if (!dir) continue;
    while (dirent* e = ::readdir(dir)) {
      // Skips "." and ".." (and any hidden entry).
      if (e->d_name[0] == '.') continue;
      struct stat st;
      // AT_SYMLINK_NOFOLLOW takes the status of a link itself, as `ls -l` does; only entries whose
      // status was taken are counted.
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) ++files;
    }
    ::closedir(dir);
  }
  return files;
}


pid_t StartManager(const std::string& log) {
  std::string program = std::string(HUBWARDEN_DIR) + "/irivmgr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to the truncated log, and the dup2 that follows copies that same
  // descriptor to standard error; the open must come first or the dup2 would copy the inherited
  // output.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  // Returns -1 when the spawn fails.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

long PeakKb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in kilobytes, hence the division by 1024 for MB at the end.
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  std::string dir = bench::UsePrivateObjects("openbench");
  const std::string player = dir + "/player";
  const ProductProfile& profile = TheProductProfile();
  bench::PrepareManagerForFolderPlayer(player);

  auto t0 = Clock::now();
  std::vector<std::string> folders = MakePlayer(player);
  std::printf("player of %d files made in %.1f s\n", kTracks, Ms(t0) / 1000);

  pid_t manager = StartManager(dir + "/manager.log");
  WindowHandle window = 0;
  // Polls up to 3000 times, 10 ms apart (about 30 s), for the manager's window; if it never
  // appears, nothing is measured and the run fails.
  for (int i = 0; i < 3000 && !window; ++i) {
    window = FindWindowByClass(profile.windowClassName);
    if (!window) SleepMs(10);
  }
  KernelDeviceClient client;
  client.SetCompletionTimeoutForTesting(kManagerWaitMs);
  int rows = 0;
  std::vector<double> opens, again, stats;
  long peakKb = 0;
  std::string status;
  if (window && client.Attach(10, KernelId(), KernelId(), 0)) {
    t0 = Clock::now();
    // A failed connect is only reported; the attempt's time is still printed and the rounds still
    // run.
    try {
      client.Connect(0);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "connect: %s\n", e.what());
    }
    std::printf("first connect (the manager reads the player): %.1f s\n", Ms(t0) / 1000);
    // Paired with BindClient(nullptr) after the host is destroyed.
    BindClient(&client);
    SetClientAttach(10, KernelId());

    auto host = std::make_unique<bench::ExplorerHost>();
    const WindowHandle explorer = host->window();
    ModelShellBrowser* browser = host->browser();
    CShellFolder* root = host->root();

    for (int round = 0; round < kRounds; ++round) {
      t0 = Clock::now();
      // The `ls -l` reference is taken at the start of each round, in the same conditions as that
      // round's opening.
      size_t seen = StatAll(folders);
      stats.push_back(Ms(t0));
      if (seen != static_cast<size_t>(kTracks)) std::fprintf(stderr, "stat saw %zu files\n", seen);

      ForgetTopLevelFolderLists();
      ComPtr<IShellFolder> folder = bench::FolderNamed(root, "Audio Tracks");
      // Any break here leaves fewer than kRounds openings, which makes the final check fail.
      if (!folder) break;
      browser->ResetToolbar();
      ComPtr<IShellView> view;
      t0 = Clock::now();
      if (folder->CreateViewObject(explorer, IID_IShellView, view.Out()) != S_OK) break;
      FOLDERSETTINGS fs{FVM_DETAILS, 0};
      ShellRect rect{0, 0, 800, 600};
      ShellWindow shown = 0;
      if (view->CreateViewWindow(nullptr, &fs, browser, &rect, &shown) != S_OK) break;
      view->UIActivate(SVUIA_ACTIVATE_FOCUS);
      // The opening's time covers making the view, its window and its activation; the row count
      // and status are read after the clock stops.
      opens.push_back(Ms(t0));
      auto* asView = static_cast<CShellView*>(view.get());
      rows = asView->List()->ItemCount();
      status = browser->Status().Value();

      // `ls` again, nothing changed meanwhile.
      t0 = Clock::now();
      asView->RefreshItemList();
      again.push_back(Ms(t0));
      // A different count on the second listing is only reported, not counted as a failure.
      if (asView->List()->ItemCount() != rows) std::fprintf(stderr, "second listing: %d rows\n", asView->List()->ItemCount());

      view->UIActivate(SVUIA_DEACTIVATE);
      view->DestroyViewWindow();
      view.Reset();
      // ru_maxrss is already the process's highest mark so far, so the max simply keeps the
      // latest.
      peakKb = std::max(peakKb, PeakKb());
    }
    host.reset();
    BindClient(nullptr);
  }
  // The manager is stopped and the folder removed before the verdict, so this also happens when
  // measuring failed.
  bench::StopManagerProcess(manager);
  std::filesystem::remove_all(dir);
  // `rows` comes from the last round and must equal the 50,000 files made.
  if (opens.size() != kRounds || rows != kTracks) {
    std::fprintf(stderr, "measurement failed (%d rows, %zu rounds)\n", rows, opens.size());
    return 1;
  }
  // Each figure is the fastest of its rounds.
  const double open = *std::min_element(opens.begin(), opens.end());
  const double second = *std::min_element(again.begin(), again.end());
  const double stat = *std::min_element(stats.begin(), stats.end());
  std::printf("status: %s\n", status.c_str());
  std::printf("open \"Audio Tracks\" (%d rows):           best %.1f ms\n", rows, open);
  std::printf("stat of the same %d files (ls -l):     best %.1f ms\n", kTracks, stat);
  std::printf("list again without a change:             best %.1f ms\n", second);
  // For example, an opening of 400 ms against a stat of 500 ms gives 0.80, within the aim.
  std::printf("ratio: %.2f (aim: at most 1.0); again to first: %.3f (aim: at most 0.1)\n", open / stat, second / open);
  std::printf("peak memory of the opening process: %.1f MB (aim: at most 80 MB)\n", peakKb / 1024.0);
  return 0;
}
