// ModuleThreads: services made on first use, ended last made first by StopAll
// with their threads joined there, and made anew when asked for afterwards.
#include "common/module_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/worker_threads.h"

namespace hub {
namespace {

std::vector<std::string> g_ended;

struct FirstService {
  ~FirstService() { g_ended.push_back("first"); }
};

// A worker that runs until it is asked to stop, as a reaper or loader would.
struct WorkingService {
  WorkingService() {
    workers.Start([this](platform::WorkerThreads::Worker& self) {
      started.count_down();
      std::mutex m;
      std::condition_variable_any wake;
      std::unique_lock lock(m);
      wake.wait(lock, self.StopToken(), [] { return false; });
      workerEnded = true;
    });
  }
  ~WorkingService() {
    workers.RequestStop();
    workers.JoinAll();
    g_ended.push_back(workerEnded ? "working, its worker joined" : "working, its worker still running");
  }
  std::latch started{1};
  std::atomic<bool> workerEnded{false};
  platform::WorkerThreads workers{"test service"};
};

TEST(ModuleThreadsTest, StopAllEndsTheServicesLastMadeFirstAndLaterUseMakesThemAnew) {
  ModuleThreads::StopAll();  // what other tests of this process started
  g_ended.clear();
  FirstService* first = &ModuleThreads::Get<FirstService>();
  EXPECT_EQ(first, &ModuleThreads::Get<FirstService>()) << "one service per type";
  ModuleThreads::Get<WorkingService>().started.wait();

  ModuleThreads::StopAll();
  EXPECT_EQ(g_ended, (std::vector<std::string>{"working, its worker joined", "first"}));

  ModuleThreads::Get<FirstService>();
  ModuleThreads::StopAll();
  EXPECT_EQ(g_ended.size(), 3u) << "asked for after StopAll, the service was made anew and ended again";
}

}  // namespace
}  // namespace hub
