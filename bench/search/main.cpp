// Benchmark: a simple search matching 100 of 10,000 tracks, run as the shell
// library runs it (RunSearch: parse, one StartQuery whose answer and ids come
// with its ready signal, the result list) against a player served by another process, next to the
// SQL engine answering the same statement inside the serving process (its
// time is measured there, round by round in alternation with the searches,
// and reported back through a pipe). `search_bench repeat N` runs only its
// statement through the client N times after one untimed run, so the system
// calls of a repeated query are the difference between two counts.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/product_profile.h"
#include "platform/ui/driver.h"
#include "shell/client/kernel_device_client.h"
#include "shell/namespace/the_client.h"
#include "shell/namespace/tool_services.h"
#include "shell/options/search_dialogs.h"
#include "sql/sql_query_engine.h"
#include "support/kdp_peer.h"
#include "support/alternated.h"
#include "support/median.h"
#include "testdevice/memory_device.h"

using namespace hub;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTracks = 10000;
constexpr int kMatches = 100;
constexpr int kRounds = 301;
constexpr uint32_t kServeLimitMs = 300000;
constexpr const char* kText = "Needle";

// The manager's side: the player behind the request block, with the engine
// installed. Each byte read from `askFd` runs the engine alone on the same
// statement in this process (on a thread of its own, while the client waits
// for its time on `timesFd`), so the two are measured in alternation.
int Serve(int readyFd, int askFd, int timesFd) {
  InstallSqlQueryEngine();
  test::MemoryDevice device;
  device.logCalls = false;
  for (int i = 0; i < kTracks; ++i) {
    bool match = i % (kTracks / kMatches) == 0;
    device.AddTrack(match ? "The Needle Band" : "Artist " + std::to_string(i % 200), "Album " + std::to_string(i % 900),
                    "Title " + std::to_string(i), i % 20 + 1, "Genre " + std::to_string(i % 12));
  }
  const std::string statement = std::string(kSearchStatementHead) + SimpleSearchClause(kText) + ";";
  std::thread engine([&] {
    char ask;
    while (::read(askFd, &ask, 1) == 1) {
      auto t0 = Clock::now();
      KernelId id;
      int n = 0;
      for (int more = device.RunQuery(statement, id); more; more = device.GetNextQueryResult(id)) ++n;
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (n != kMatches) ms = -1;
      if (::write(timesFd, &ms, sizeof ms) != sizeof ms) break;
    }
  });
  const int served = bench::ServeRequests(device, readyFd, kServeLimitMs);
  ::close(timesFd);
  engine.join();
  return served;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 2 && std::string(argv[1]) == "repeat" ? std::atoi(argv[2]) : -1;
  std::string dir = bench::UsePrivateObjects("searchbench");

  int readyPipe[2], askPipe[2], timesPipe[2];
  if (::pipe(readyPipe) != 0 || ::pipe(askPipe) != 0 || ::pipe(timesPipe) != 0) return 1;
  pid_t server = ::fork();
  if (server == 0) {
    ::close(readyPipe[0]);
    ::close(askPipe[1]);
    ::close(timesPipe[0]);
    ::_exit(Serve(readyPipe[1], askPipe[0], timesPipe[1]));
  }
  ::close(readyPipe[1]);
  ::close(askPipe[0]);
  ::close(timesPipe[1]);
  char ready;
  bool started = ::read(readyPipe[0], &ready, 1) == 1;
  ::close(readyPipe[0]);
  // The engine's time of one run in the serving process, or a negative one.
  auto engineRun = [&] {
    double ms = -1;
    const char ask = 'e';
    if (::write(askPipe[1], &ask, 1) != 1 || ::read(timesPipe[0], &ms, sizeof ms) != sizeof ms) return -1.0;
    return ms;
  };

  std::vector<double> searches, engines, roundTrips, queries;
  size_t found = 0;
  bool engineFound = true;
  if (started) {
    platform::ui::ScopedUiDriver<> quiet;  // a search that finds something asks nobody
    KernelDeviceClient client;
    const bool attached = client.Attach(10, KernelId(), KernelId(), 0) != 0;
    if (attached && repeats >= 0) {
      const std::string statement = std::string(kSearchStatementHead) + SimpleSearchClause(kText) + ";";
      std::vector<KernelId> ids;
      CollectQueryResults(client, statement, ids);
      for (int round = 0; round < repeats; ++round) {
        ids.clear();
        auto t0 = Clock::now();
        CollectQueryResults(client, statement, ids);
        queries.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      found = ids.size();
    } else if (attached) {
      BindClient(&client);
      engineRun();
      RunSearch(SimpleSearchClause(kText));  // both warm
      for (int round = 0; round < kRounds; ++round) {
        // Either goes first in turn: neither is always the one after a pause.
        const bool engineFirst = round % 2 == 0;
        double engine = engineFirst ? engineRun() : 0;
        auto t0 = Clock::now();
        RunSearch(SimpleSearchClause(kText));
        searches.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        found = SearchResultCount();
        if (!engineFirst) engine = engineRun();
        engineFound = engineFound && engine >= 0;
        engines.push_back(engine);
        auto t1 = Clock::now();
        client.IsConnected();
        roundTrips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
        std::vector<KernelId> ids;
        auto t2 = Clock::now();
        CollectQueryResults(client, std::string(kSearchStatementHead) + SimpleSearchClause(kText) + ";", ids);
        queries.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t2).count());
      }
      BindClient(nullptr);
    }
  }
  ::close(askPipe[1]);
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  ::close(timesPipe[0]);
  std::filesystem::remove_all(dir);
  if (repeats >= 0) {
    std::printf("%d queries of the search's statement through the client: median %.3f ms (%zu ids)\n", repeats,
                queries.empty() ? 0.0 : bench::Median(queries), found);
    return found == static_cast<size_t>(kMatches) ? 0 : 1;
  }
  if (searches.empty() || found != static_cast<size_t>(kMatches) || !engineFound) {
    std::fprintf(stderr, "measurement failed (%zu matches)\n", found);
    return 1;
  }
  const bench::AlternatedRatio ratio = bench::AlternatedRatio::Of(searches, engines);
  std::printf("simple search, %d of %d tracks, through the client: median %.2f ms\n", kMatches, kTracks, ratio.measured);
  std::printf("the engine on the same statement in the manager:   median %.2f ms (alternated, %zu rounds each)\n",
              ratio.reference, ratio.rounds);
  std::printf("ratio: %s (median of the rounds' ratios [their middle half]; aim: at most 1.5)\n", ratio.Text().c_str());
  std::printf("its query alone through the client (CollectQueryResults): median %.2f ms\n", bench::Median(queries));
  std::printf("one request's round trip (IsConnected) meanwhile: median %.2f ms (a search makes one: its start)\n",
              bench::Median(roundTrips));
  return 0;
}
