// Benchmark: a real manager on a folder player of 100,000 tracks with many
// query client processes at once, each figure next to its reference from the
// same run: eight cross joins at once (the manager's peak memory before and
// after), forty clients holding 100,000-id results (its resident memory
// before and with them), 24 clients with long queries running (another
// client's IsConnected and GetTrackInfo, and the same with none running),
// 17 clients killed right after starting theirs (a live client's query and
// IsConnected, and the same before), and Ctrl-C with four long queries
// running (the time until the manager ended, and whether it saved).
#include <fcntl.h>
#include <signal.h>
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
#include <string>
#include <vector>

#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/kernel/clock.h"
#include "platform/window/window.h"
#include "shell/client/kernel_device_client.h"
#include "support/kdp_peer.h"
#include "support/real_manager.h"

using namespace hub;
using namespace hub::platform;
using Clock = std::chrono::steady_clock;

namespace {

// Setup the measurement cannot do without: a failure ends the run with its reason.
void MustSetUp(const hub::platform::Status& status) {
  if (status.ok()) return;
  std::fprintf(stderr, "setup failed: %s\n", status.message().c_str());
  std::exit(1);
}

constexpr int kTracks = 100000;
constexpr uint32_t kManagerWaitMs = 600000;  // the first connect reads every file's place
constexpr char kLongQuery[] = "SELECT audio.id FROM audio, audio, audio WHERE audio.year = -1 AND audio.nosuch = 1";
constexpr uint32_t kLongQueryMaxRows = 14000000;  // about 4 s on a quiet machine
constexpr char kSmallQuery[] = "SELECT id FROM audio WHERE id <= 4849";

// A query client: runs `sql` and prints its answer and the driver error's
// first line; with "hold" it then keeps its results until it is killed.
int RunQueryClient(const char* sql, bool hold) {
  SelectProduct("irivmgr", TheProductProfile());
  KernelDeviceClient client;
  if (!bench::AttachClient(client, kManagerWaitMs)) return 1;
  KernelId first;
  int r = -1;
  try {
    r = client.RunQuery(sql, first);
  } catch (const std::exception& e) {
    std::printf("failed: %s\n", e.what());
    std::fflush(stdout);
    return 1;
  }
  const std::string error = client.GetLastErrorText();
  std::printf("R %d %s\n", r, error.substr(0, error.find('\n')).c_str());
  std::fflush(stdout);
  while (hold) ::pause();
  return 0;
}

// Query clients started together, each answering on a pipe of its own.
struct Crowd {
  std::vector<pid_t> pids;
  std::vector<int> outs;
  void Start(int count, const char* sql, bool hold) {
    for (int i = 0; i < count; ++i) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return;
      std::vector<std::string> args{"/proc/self/exe", "query", sql};
      if (hold) args.push_back("hold");
      pids.push_back(bench::SpawnProcess(args, fds[1]));
      ::close(fds[1]);
      outs.push_back(fds[0]);
    }
  }
  // Each client's answer line.
  std::vector<std::string> Answers() {
    std::vector<std::string> answers;
    for (int fd : outs) {
      std::string line;
      char c;
      while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
      answers.push_back(line);
    }
    return answers;
  }
  bool AnyRunning() {
    for (pid_t& pid : pids)
      if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
    return std::any_of(pids.begin(), pids.end(), [](pid_t pid) { return pid > 0; });
  }
  void Kill() {
    for (pid_t& pid : pids) {
      if (pid <= 0) continue;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
    for (int fd : outs) ::close(fd);
    outs.clear();
  }
  ~Crowd() { Kill(); }
};

// A line of /proc/<pid>/status ("VmRSS:", "VmHWM:") in MB.
double StatusMb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024.0;
  return 0;
}

// A count of answers that begin with `text`.
size_t CountOf(const std::vector<std::string>& answers, const std::string& text) {
  return static_cast<size_t>(std::count_if(answers.begin(), answers.end(), [&](const std::string& a) { return a.rfind(text, 0) == 0; }));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "query") return RunQueryClient(argv[2], argc > 3);

  std::string dir = bench::UsePrivateObjects("querycrowd");
  const std::string player = dir + "/player";
  bench::PrepareManagerForFolderPlayer(player);
  bench::MakeFolderPlayer(player, kTracks, 100);

  const std::string log = dir + "/manager.log";
  const bench::ManagerProcess started = bench::StartManager(std::string(HUBWARDEN_DIR) + "/irivmgr", log);
  pid_t manager = started.pid;
  WindowHandle window = started.window;
  KernelDeviceClient client;
  int failed = 1;
  if (window && bench::AttachClient(client, kManagerWaitMs)) {
    try {
      client.Connect(0);
      KernelId id;
      client.GetFirstTrack(id);
      _AUDIODATA record;
      client.GetTrackInfo(id, record);
      KernelId first;
      client.RunQuery("SELECT id FROM audio WHERE year = 1", first);  // the snapshot is built before any figure
      MustSetUp(WriteSettingDword("SQL_MaxRows", 0));

      {  // Eight cross joins at once.
        const double before = StatusMb(manager, "VmHWM:");
        Crowd cross;
        cross.Start(8, "SELECT * FROM audio, audio", false);
        std::vector<std::string> answers = cross.Answers();
        std::printf("8 clients SELECT * FROM audio, audio at once: manager VmHWM %.0f MB before, %.0f MB after (growth %.0f MB,"
                    " aim at most 200); %zu of 8 answered \"Too many rows.\"\n",
                    before, StatusMb(manager, "VmHWM:"), StatusMb(manager, "VmHWM:") - before,
                    CountOf(answers, "R 0 Too many rows."));
      }
      {  // Forty clients holding 100,000-id results.
        const double before = StatusMb(manager, "VmRSS:");
        Crowd holders;
        holders.Start(40, "SELECT id FROM audio", true);
        std::vector<std::string> answers = holders.Answers();
        std::printf("40 clients holding SELECT id FROM audio: manager VmRSS %.0f MB before, %.0f MB with them (aim at most 300);"
                    " %zu of 40 answered R %d\n",
                    before, StatusMb(manager, "VmRSS:"), CountOf(answers, "R " + std::to_string(kTracks)), kTracks);
      }

      auto request = [&](bool info) {
        auto t0 = Clock::now();
        if (info) client.GetTrackInfo(id, record);
        else client.IsConnected();
        return bench::MsSince(t0);
      };
      {  // 24 clients with long queries running.
        bench::Times idle[2], during[2];
        for (int n = 0; n < 300; ++n)
          for (int which = 0; which < 2; ++which) idle[which].ms.push_back(request(which != 0));
        MustSetUp(WriteSettingDword("SQL_MaxRows", kLongQueryMaxRows));
        Crowd longs;
        longs.Start(24, kLongQuery, false);
        SleepMs(500);  // under way
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (longs.AnyRunning() && Clock::now() < until)
          for (int which = 0; which < 2; ++which) during[which].ms.push_back(request(which != 0));
        std::vector<std::string> answers = longs.Answers();
        const char* names[] = {"IsConnected", "GetTrackInfo"};
        for (int which = 0; which < 2; ++which) {
          std::printf("%-12s with 24 long queries running: median %6.2f ms, max %6.2f ms (%zu); none running: median %6.2f ms,"
                      " max %6.2f ms (aim: every one within 50 ms)\n",
                      names[which], during[which].Median(), during[which].Max(), during[which].ms.size(), idle[which].Median(),
                      idle[which].Max());
        }
        std::printf("  %zu of 24 long queries stopped at their bound\n", CountOf(answers, "R 0 Too many row combinations"));
      }
      {  // 17 clients killed right after starting their long query.
        int expected = -1;
        auto live = [&](bench::Times& query, bench::Times& connected, int rounds) {
          for (int n = 0; n < rounds; ++n) {
            auto t0 = Clock::now();
            int r = client.RunQuery(kSmallQuery, first);
            query.ms.push_back(bench::MsSince(t0));
            if (expected < 0) expected = r;
            if (r != expected) std::printf("  the live query answered %d, not %d\n", r, expected);
            connected.ms.push_back(request(false));
          }
        };
        bench::Times noneQuery, noneConnected, killedQuery, killedConnected;
        live(noneQuery, noneConnected, 20);
        Crowd doomed;
        doomed.Start(17, kLongQuery, false);
        SleepMs(300);  // their queries started
        doomed.Kill();
        const auto t0 = Clock::now();
        const int r = client.RunQuery(kSmallQuery, first);
        const double firstAfter = bench::MsSince(t0);
        live(killedQuery, killedConnected, 20);
        std::printf("live query (%s, R %d) after 17 clients were killed mid-query: first %.2f ms, median %.2f ms;"
                    " IsConnected median %.2f ms; none killed: query median %.2f ms, IsConnected median %.2f ms\n",
                    kSmallQuery, r, firstAfter, killedQuery.Median(), killedConnected.Median(), noneQuery.Median(),
                    noneConnected.Median());
      }
      // Ctrl-C with four long queries running, then (the reference) with none
      // in a manager started again on the same player, after the same change.
      auto interrupt = [&](const char* what, pid_t target) {
        // A change the close must save (the player's files are no audio:
        // a track's tags could not be written to them).
        client.SetOwnerName(what);
        struct stat saved {};
        ::stat((player + "/Tarveld.sbx").c_str(), &saved);
        const auto t0 = Clock::now();
        ::kill(target, SIGINT);
        int status = 0;
        while (::waitpid(target, &status, WNOHANG) == 0 && bench::MsSince(t0) < 60000) SleepMs(5);
        const double ended = bench::MsSince(t0);
        struct stat after {};
        ::stat((player + "/Tarveld.sbx").c_str(), &after);
        const bool wrote = after.st_mtim.tv_sec != saved.st_mtim.tv_sec || after.st_mtim.tv_nsec != saved.st_mtim.tv_nsec;
        std::printf("Ctrl-C %s: the manager ended after %.0f ms, exit %d, database %s\n", what, ended,
                    WIFEXITED(status) ? WEXITSTATUS(status) : -1, wrote ? "saved" : "NOT saved");
      };
      {
        MustSetUp(WriteSettingDword("SQL_MaxRows", 2000000000u));
        Crowd longs;
        longs.Start(4, kLongQuery, false);
        SleepMs(500);
        interrupt("with 4 long queries running (aim: within 3 s)", manager);
        manager = -1;
      }
      {
        const bench::ManagerProcess again = bench::StartManager(std::string(HUBWARDEN_DIR) + "/irivmgr", log, true);
        manager = again.pid;
        window = again.window;
        if (window && client.Reconnect()) {
          client.Connect(0);
          client.RunQuery("SELECT id FROM audio WHERE year = 1", first);
          interrupt("with none running (reference)", manager);
          manager = -1;
        }
      }
      failed = 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
  if (manager > 0) bench::StopManagerProcess(manager);
  std::filesystem::remove_all(dir);
  if (failed) std::fprintf(stderr, "measurement failed\n");
  return failed;
}
