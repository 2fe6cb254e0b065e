/*
 * Helpers for benchmarks that drive a real manager on a folder player. MakeFolderPlayer lays out
 * the player's files, StartManager runs the program through SpawnProcess with output to a log and
 * polls for its window, AttachClient binds a client to device 10, and Times collects per-request
 * timings.
 */
#include "support/real_manager.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/product_profile.h"
#include "platform/kernel/clock.h"
#include "shell/client/kernel_device_client.h"

// posix_spawn is handed this process's environment, so variables set before spawning, as by
// setenv, reach the child.
extern char** environ;

namespace hub::bench {

double MsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void MakeFolderPlayer(const std::string& root, int tracks, int perFolder) {
  for (int i = 0; i < tracks; ++i) {
    // With perFolder 50, track 120 goes to "Artist 2", and each folder is made by its first track;
    // perFolder must not be 0.
    const std::string folder = root + "/Artist " + std::to_string(i / perFolder);
    if (i % perFolder == 0) std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + std::to_string(i) + ".mp3", std::ios::binary) << "ID3";
  }
  std::ofstream(root + "/Tarveld.iDB") << "";
}

pid_t SpawnProcess(const std::vector<std::string>& args, int out) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so the program must be given as a path.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

ManagerProcess StartManager(const std::string& program, const std::string& log, bool append) {
  ManagerProcess manager;
  const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0600);
  manager.pid = SpawnProcess({program}, logFd);
  // The child holds its own duplicate, so the parent's descriptor is closed.
  if (logFd >= 0) ::close(logFd);
  // Polls 3000 times, 10 ms apart, about 30 s.
  for (int i = 0; i < 3000 && !manager.window; ++i) {
    manager.window = platform::FindWindowByClass(TheProductProfile().windowClassName);
    if (!manager.window) platform::SleepMs(10);
  }
  return manager;
}

bool AttachClient(KernelDeviceClient& client, uint32_t waitMs) {
  client.SetCompletionTimeoutForTesting(waitMs);
  return client.Attach(10, KernelId(), KernelId(), 0) != 0;
}

double Times::Median() {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  // Sorts ms in place and takes the upper middle for even counts: {1,2,3,4} gives 3.
  return ms[ms.size() / 2];
}

double Times::Max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }

}  // namespace hub::bench
