// What the benchmarks that run the real manager on a folder player share:
// the player's files, the manager's process and its window, the client
// processes they start and the times they print.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/window.h"

namespace hub {
class KernelDeviceClient;
}

namespace hub::bench {

// Milliseconds since `since`.
double MsSince(std::chrono::steady_clock::time_point since);

// A folder player under `root`: `tracks` files of three bytes ("ID3"),
// `perFolder` to an artist folder, and an empty database file.
void MakeFolderPlayer(const std::string& root, int tracks, int perFolder);

// Starts `args` (the program first) with its input from /dev/null and its
// output to `out` (when not -1); its pid, or -1.
pid_t SpawnProcess(const std::vector<std::string>& args, int out = -1);

// The manager `program` started with its output written to `log` (appended
// to when `append`), and its window once it shows (0 when it did not within
// 30 s).
struct ManagerProcess {
  pid_t pid = -1;
  platform::WindowHandle window = 0;
};
ManagerProcess StartManager(const std::string& program, const std::string& log, bool append = false);

// Binds `client` to the running manager's device 10, waiting up to `waitMs`
// for each answer (a first connect reads every file's place).
bool AttachClient(KernelDeviceClient& client, uint32_t waitMs);

// The times of one kind of request; a negative one counts as a failure.
struct Times {
  std::vector<double> ms;
  int failures = 0;
  void Add(double v) {
    if (v < 0) ++failures;
    else ms.push_back(v);
  }
  double Median();
  double Max() const;
};

}  // namespace hub::bench
