// Benchmark: a real manager on a folder player of 100,000 tracks runs a long
// query for one client process while this process, another client, asks
// IsConnected, GetTrackInfo and SetTrackInfo; each request is timed from the
// call to its answer, next to the same requests with nothing running, same
// run. Then the same query at the default row limit, timed until it stops
// with its error.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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
#include "platform/registry/registry.h"
#include "platform/window/window.h"
#include "shell/client/kernel_device_client.h"
#include "support/kdp_peer.h"

extern char** environ;

using namespace hub;
using namespace hub::platform;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTracks = 100000;
constexpr uint32_t kManagerWaitMs = 600000;  // the first connect reads every file's place
// The long query: every combination rejected, so only its bound ends it.
constexpr char kLongQuery[] = "SELECT audio.id FROM audio, audio, audio WHERE audio.year = -1 AND audio.nosuch = 1";
constexpr uint32_t kLongQueryMaxRows = 14000000;  // about 4 s on a quiet machine
// About as many rounds as the query lasts, so a slow answer that comes now and
// then whatever runs (a save's disk sync) shows in both columns alike.
constexpr int kIdleRounds = 500;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

void MakePlayer(const std::string& root) {
  for (int i = 0; i < kTracks; ++i) {
    const std::string folder = root + "/Artist " + std::to_string(i / 100);
    if (i % 100 == 0) std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + std::to_string(i) + ".mp3", std::ios::binary) << "ID3";
  }
  std::ofstream(root + "/Tarveld.iDB") << "";
}

pid_t Spawn(const std::vector<std::string>& args, int out) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool AttachClient(KernelDeviceClient& client) {
  client.SetCompletionTimeoutForTesting(kManagerWaitMs);
  return client.Attach(10, KernelId(), KernelId(), 0) != 0;
}

// The querying client: runs `sql`, prints its time, answer and driver error.
int RunQueryClient(const char* sql) {
  SelectProduct("irivmgr", TheProductProfile());
  KernelDeviceClient client;
  if (!AttachClient(client)) return 1;
  KernelId first;
  auto t0 = Clock::now();
  int r = client.RunQuery(sql, first);
  std::printf("%.0f ms, R %d, %s\n", Ms(t0), r, client.GetLastErrorText().substr(0, client.GetLastErrorText().find('\n')).c_str());
  return 0;
}

struct Times {
  std::vector<double> ms;
  double Median() {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  }
  double Max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "query") return RunQueryClient(argv[2]);

  std::string dir = bench::UsePrivateObjects("querybench");
  const std::string player = dir + "/player";
  const ProductProfile& profile = TheProductProfile();
  bench::PrepareManagerForFolderPlayer(player);
  MakePlayer(player);

  const std::string log = dir + "/manager.log";
  int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t manager = Spawn({std::string(HUBWARDEN_DIR) + "/irivmgr"}, logFd);
  ::close(logFd);
  WindowHandle window = 0;
  for (int i = 0; i < 3000 && !window; ++i) {
    window = FindWindowByClass(profile.windowClassName);
    if (!window) SleepMs(10);
  }
  KernelDeviceClient client;
  int failed = 1;
  if (window && AttachClient(client)) {
    try {
      client.Connect(0);
      KernelId id;
      client.GetFirstTrack(id);
      _AUDIODATA record;
      client.GetTrackInfo(id, record);
      KernelId first;
      client.RunQuery("SELECT id FROM audio WHERE year = 1", first);  // the snapshot is built before any timing

      const char* names[] = {"IsConnected", "GetTrackInfo", "SetTrackInfo"};
      auto request = [&](int which, int n) {
        auto t0 = Clock::now();
        if (which == 0) client.IsConnected();
        else if (which == 1) client.GetTrackInfo(id, record);
        else {
          record.comment.Set("round " + std::to_string(n));
          client.SetTrackInfo(id, record);
        }
        return Ms(t0);
      };
      Times idle[3], during[3];
      for (int n = 0; n < kIdleRounds; ++n)
        for (int which = 0; which < 3; ++which) idle[which].ms.push_back(request(which, n));

      WriteSettingDword("SQL_MaxRows", kLongQueryMaxRows);
      int pipeFds[2];
      if (::pipe2(pipeFds, O_CLOEXEC) != 0) return 1;
      pid_t querier = Spawn({"/proc/self/exe", "query", kLongQuery}, pipeFds[1]);
      ::close(pipeFds[1]);
      SleepMs(500);  // the query under way
      bool running = true;
      for (int n = 0; running; ++n) {
        for (int which = 0; which < 3; ++which) {
          const double ms = request(which, n);
          running = ::waitpid(querier, nullptr, WNOHANG) == 0;
          if (running) during[which].ms.push_back(ms);
        }
      }
      char answer[512] = {};
      ssize_t got = ::read(pipeFds[0], answer, sizeof answer - 1);
      ::close(pipeFds[0]);
      std::printf("long query (SQL_MaxRows %u): %s", kLongQueryMaxRows, got > 0 ? answer : "no answer\n");
      for (int which = 0; which < 3; ++which) {
        std::printf("%-13s idle: median %6.2f ms, max %6.2f ms (%zu); during the query: median %6.2f ms, max %6.2f ms (%zu)\n",
                    names[which], idle[which].Median(), idle[which].Max(), idle[which].ms.size(), during[which].Median(),
                    during[which].Max(), during[which].ms.size());
      }
      std::printf("aim: each answered within 50 ms during the query\n");

      WriteSettingDword("SQL_MaxRows", 0);
      auto t0 = Clock::now();
      client.RunQuery(kLongQuery, first);
      std::printf("the same query on %d tracks, default limit: stopped after %.0f ms (%s) (aim: within 5 s)\n", kTracks, Ms(t0),
                  client.GetLastErrorText().substr(0, client.GetLastErrorText().find('\n')).c_str());
      failed = during[0].ms.empty() ? 1 : 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
  bench::StopManagerProcess(manager);
  std::filesystem::remove_all(dir);
  if (failed) std::fprintf(stderr, "measurement failed\n");
  return failed;
}
