// Benchmark: a real manager on a folder player of 100,000 tracks runs a long
// query for one client process while this process, another client, asks
// IsConnected, GetTrackInfo and SetTrackInfo; each request is timed from the
// call to its answer, next to the same requests with nothing running, same
// run. Then the same query at the default row limit, timed until it stops
// with its error.
#include <fcntl.h>
#include <signal.h>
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
// The long query: every combination rejected, so only its bound ends it.
constexpr char kLongQuery[] = "SELECT audio.id FROM audio, audio, audio WHERE audio.year = -1 AND audio.nosuch = 1";
constexpr uint32_t kLongQueryMaxRows = 14000000;  // about 4 s on a quiet machine
// About as many rounds as the query lasts, so a slow answer that comes now and
// then whatever runs (a save's disk sync) shows in both columns alike.
constexpr int kIdleRounds = 500;

// The querying client: runs `sql`, prints its time, answer and driver error.
int RunQueryClient(const char* sql) {
  SelectProduct("irivmgr", TheProductProfile());
  KernelDeviceClient client;
  if (!bench::AttachClient(client, kManagerWaitMs)) return 1;
  KernelId first;
  auto t0 = Clock::now();
  int r = client.RunQuery(sql, first);
  std::printf("%.0f ms, R %d, %s\n", bench::MsSince(t0), r, client.GetLastErrorText().substr(0, client.GetLastErrorText().find('\n')).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "query") return RunQueryClient(argv[2]);

  std::string dir = bench::UsePrivateObjects("querybench");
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
        return bench::MsSince(t0);
      };
      bench::Times idle[3], during[3];
      for (int n = 0; n < kIdleRounds; ++n)
        for (int which = 0; which < 3; ++which) idle[which].ms.push_back(request(which, n));

      MustSetUp(WriteSettingDword("SQL_MaxRows", kLongQueryMaxRows));
      int pipeFds[2];
      if (::pipe2(pipeFds, O_CLOEXEC) != 0) return 1;
      pid_t querier = bench::SpawnProcess({"/proc/self/exe", "query", kLongQuery}, pipeFds[1]);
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

      MustSetUp(WriteSettingDword("SQL_MaxRows", 0));
      auto t0 = Clock::now();
      client.RunQuery(kLongQuery, first);
      std::printf("the same query on %d tracks, default limit: stopped after %.0f ms (%s) (aim: within 5 s)\n", kTracks, bench::MsSince(t0),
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
