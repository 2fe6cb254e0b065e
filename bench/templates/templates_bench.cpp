// The default skin's tracks page for 10,000 tracks, run as a template, next to
// the same bytes sent by the same server as a plain file ("tracks.txt", sent
// as every file of the skin that is not a page, straight from the disk):
// requests per second with one client and with 16 at once, in the same run,
// each page made anew (what every browser meets after a change of the device:
// here each request's address differs, so no kept page answers it and no
// change lands in the middle of another client's page; the sorted listing of
// the tracks is made by the first page and shared by the pages of that change
// count) and sent again from the page cache. With one client, each page is
// also made as the first after a change, sent through the request block as a
// client sends it: a track queued (what the pages' own buttons do), or the
// tags of one track edited (its title, which the listing sorts by). Three
// rounds, best kept.
// The server's processor time per page, made anew, first after a change and
// sent as the plain file, is printed too: on a busy machine it says what the
// page costs apart from the waiting.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/kdp_request_table.h"
#include "support/page_bench.h"
#include "testdevice/memory_device.h"
#include "webserver/handler_default.h"
#include "webserver/http_server.h"

namespace {

constexpr int kTracks = 10000;
constexpr auto kPeriod = std::chrono::seconds(2);
constexpr int kRounds = 3;

long Fetch(uint16_t port, const std::string& path) { return hub::bench::FetchPage(port, path); }

struct Outcome {
  double rate = 0;  // answered requests per second
  long refused = 0;  // requests not answered 200
};

// Requests per second over the period with `clients` clients at once; each
// request's address is `path` followed by `suffix()`.
template <typename Suffix>
Outcome Rate(uint16_t port, const std::string& path, int clients, Suffix suffix) {
  std::atomic<long> done{0};
  std::atomic<long> refused{0};
  auto end = std::chrono::steady_clock::now() + kPeriod;
  auto begin = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      while (std::chrono::steady_clock::now() < end) {
        if (Fetch(port, path + suffix()) < 0) {
          ++refused;
        } else {
          ++done;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return {static_cast<double>(done) / seconds, refused.load()};
}

// The best of the rounds; a refusal in any round is reported.
template <typename Suffix>
Outcome Best(uint16_t port, const std::string& path, int clients, Suffix suffix) {
  Outcome best;
  for (int round = 0; round < kRounds; ++round) {
    Outcome o = Rate(port, path, clients, suffix);
    best.rate = std::max(best.rate, o.rate);
    best.refused += o.refused;
  }
  return best;
}

double CpuMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The server's processor time per request for `count` requests made one
// after another from this thread: the process's time less this thread's.
template <typename Suffix>
double ServerCpuMs(uint16_t port, const std::string& path, int count, Suffix suffix) {
  double process = CpuMs(CLOCK_PROCESS_CPUTIME_ID), self = CpuMs(CLOCK_THREAD_CPUTIME_ID);
  for (int i = 0; i < count; ++i) Fetch(port, path + suffix());
  double server = (CpuMs(CLOCK_PROCESS_CPUTIME_ID) - process) - (CpuMs(CLOCK_THREAD_CPUTIME_ID) - self);
  return server / count;
}

// Serves one request through the request block, as the manager does.
template <typename Fill>
void Dispatch(hub::KernelDevice& device, std::string_view operation, Fill fill) {
  const hub::KdpRequestRow* row = hub::FindKdpRequestNamed(operation);
  if (!row) std::abort();
  auto block = std::make_unique<hub::KdpBlock>();
  block->selector = hub::kKdpSelectorRequest;
  block->opcode = row->opcode;
  fill(*block);
  device.DispatchRequest(*block);
  if (block->errorCode != 0) std::abort();
}

}  // namespace

int main() {
  hub::bench::PageBenchFolder folder;
  hub::test::MemoryDevice device;
  device.logCalls = false;
  std::vector<hub::KernelId> ids;
  for (int i = 0; i < kTracks; ++i) {
    ids.push_back(device.AddTrack("Artist " + std::to_string(i % 97), "Album " + std::to_string(i % 611),
                                  "Title " + std::to_string(i), i % 20 + 1, "Genre " + std::to_string(i % 13)));
  }
  hub::HttpServer server(&device);
  server.AddHandler(std::make_unique<hub::HandlerDefault>(&server));
  if (!server.Start(0).ok()) return 1;

  // The reference: the page's own bytes as a plain file of the skin.
  std::string page;
  if (hub::bench::FetchPage(server.Port(), "/tracks.html", &page) < 0) return 1;
  folder.WriteSkinFile("tracks.txt", page);

  auto same = [] { return std::string(); };
  std::atomic<long> requests{0};
  auto fresh = [&] { return "?n=" + std::to_string(++requests); };
  std::printf("tracks page, %d tracks, %zu bytes; requests/s, best of %d rounds of %lld s\n", kTracks, page.size(),
              kRounds, static_cast<long long>(kPeriod.count()));
  // The device changes before each request.
  long changes = 0;
  auto queued = [&] {
    Dispatch(device, "EnqueueTrack",
             [&](hub::KdpBlock& b) { static_cast<hub::KernelId&>(b.id1) = ids[changes++ % kTracks]; });
    return fresh();
  };
  auto edited = [&] {
    const hub::KernelId& id = ids[changes % kTracks];
    Dispatch(device, "SetTrackInfo", [&](hub::KdpBlock& b) {
      static_cast<hub::KernelId&>(b.id1) = id;
      b.track.Init();
      device.GetTrackInfo(id, b.track);
      b.track.title.Set("Edited " + std::to_string(changes++));
    });
    return fresh();
  };
  double plainOne = 0;
  for (int clients : {1, 16}) {
    Outcome plain = Best(server.Port(), "/tracks.txt", clients, same);
    if (clients == 1) plainOne = plain.rate;
    Outcome made = Best(server.Port(), "/tracks.html", clients, fresh);
    Outcome kept = Best(server.Port(), "/tracks.html", clients, same);
    std::printf("%2d client(s): plain file %.1f; made anew %.1f (ratio %.3f, aim 0.25, %ld refused); kept %.1f "
                "(ratio %.3f)\n",
                clients, plain.rate, made.rate, made.rate / plain.rate, made.refused, kept.rate, kept.rate / plain.rate);
  }
  Outcome afterQueue = Best(server.Port(), "/tracks.html", 1, queued);
  Outcome afterEdit = Best(server.Port(), "/tracks.html", 1, edited);
  std::printf(" 1 client, each page the first after a track queued: %.1f (ratio %.3f, aim 0.25, %ld refused)\n",
              afterQueue.rate, afterQueue.rate / plainOne, afterQueue.refused);
  std::printf(" 1 client, each page the first after a track's tags edited: %.1f (ratio %.3f, aim 0.25, %ld refused)\n",
              afterEdit.rate, afterEdit.rate / plainOne, afterEdit.refused);
  double plainCpu = ServerCpuMs(server.Port(), "/tracks.txt", 20, same);
  double madeCpu = ServerCpuMs(server.Port(), "/tracks.html", 20, fresh);
  double queueCpu = ServerCpuMs(server.Port(), "/tracks.html", 20, queued);
  double editCpu = ServerCpuMs(server.Port(), "/tracks.html", 20, edited);
  std::printf("server processor time per request: plain file %.2f ms; made anew %.2f ms; after a track queued %.2f ms; "
              "after a tag edit %.2f ms\n",
              plainCpu, madeCpu, queueCpu, editCpu);
  server.Stop();
  return 0;
}
