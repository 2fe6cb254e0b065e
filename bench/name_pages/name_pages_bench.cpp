// The default skin's artists, albums and genres pages for 50,000 tracks (1,250
// artists, 5,000 albums), each made anew (its address differs at every
// request): pages per second with one client and with 16 at once, next to
// the same bytes sent by the same server as a plain file of the skin, in the
// same run. Then 16 clients on the artists page and 16 on the albums page at
// once, and meanwhile the longest wait for the device lock and for a walk of
// the albums' names under it (what a browser of the player's folders waits
// for). Three rounds, best kept. The server's processor time per page is
// printed beside each rate: on a busy machine, when 16 clients' pages cost
// no more each than one client's, the pages are made side by side and what
// the rate lacks is the machine's, not a wait for one another.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/page_bench.h"
#include "testdevice/memory_device.h"
#include "webserver/handler_default.h"
#include "webserver/http_server.h"

namespace {

constexpr int kTracks = 50000;
constexpr int kAlbums = 5000;
constexpr int kAlbumsPerArtist = 4;
constexpr auto kPeriod = std::chrono::seconds(2);
constexpr int kRounds = 3;

bool Fetch(uint16_t port, const std::string& path, std::string* body = nullptr) {
  return hub::bench::FetchPage(port, path, body) >= 0;
}

double CpuMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Load {
  std::string path;
  int clients = 0;
};

// Pages per second of each load over the period, all loads at once; each
// request's address is its path with a query no other request has.
// `serverMs`: the server's processor time per page (the process's less the clients').
std::vector<double> Rates(uint16_t port, const std::vector<Load>& loads, long& refused, double* serverMs = nullptr) {
  std::atomic<long> requests{0};
  std::atomic<double> clientsMs{0};
  const double processBefore = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
  std::vector<std::atomic<long>> done(loads.size());
  auto end = std::chrono::steady_clock::now() + kPeriod;
  auto begin = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::atomic<long> failures{0};
  for (size_t l = 0; l < loads.size(); ++l) {
    for (int i = 0; i < loads[l].clients; ++i) {
      threads.emplace_back([&, l] {
        const double before = CpuMs(CLOCK_THREAD_CPUTIME_ID);
        while (std::chrono::steady_clock::now() < end) {
          std::string path = loads[l].path + "?n=" + std::to_string(++requests);
          if (Fetch(port, path)) {
            ++done[l];
          } else {
            ++failures;
          }
        }
        double mine = CpuMs(CLOCK_THREAD_CPUTIME_ID) - before;
        for (double was = clientsMs.load(); !clientsMs.compare_exchange_weak(was, was + mine);) {
        }
      });
    }
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  refused += failures;
  std::vector<double> rates;
  long pages = 0;
  for (auto& d : done) {
    rates.push_back(static_cast<double>(d) / seconds);
    pages += d;
  }
  if (serverMs && pages > 0) *serverMs = (CpuMs(CLOCK_PROCESS_CPUTIME_ID) - processBefore - clientsMs) / pages;
  return rates;
}

// The best rate of the rounds, and the least processor time per page.
std::vector<double> BestRates(uint16_t port, const std::vector<Load>& loads, long& refused, double* serverMs = nullptr) {
  std::vector<double> best(loads.size(), 0);
  if (serverMs) *serverMs = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    double ms = 0;
    std::vector<double> r = Rates(port, loads, refused, &ms);
    for (size_t i = 0; i < r.size(); ++i) best[i] = std::max(best[i], r[i]);
    if (serverMs) *serverMs = std::min(*serverMs, ms);
  }
  return best;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  hub::bench::PageBenchFolder folder;
  hub::test::MemoryDevice device;
  device.logCalls = false;
  for (int i = 0; i < kTracks; ++i) {
    int album = i % kAlbums;
    device.AddTrack("Artist " + std::to_string(album / kAlbumsPerArtist), "Album " + std::to_string(album),
                    "Title " + std::to_string(i), i / kAlbums + 1, "Genre " + std::to_string(i % 25));
  }
  hub::HttpServer server(&device);
  server.AddHandler(std::make_unique<hub::HandlerDefault>(&server));
  if (!server.Start(0).ok()) return 1;
  const uint16_t port = server.Port();

  std::printf("name pages, %d tracks (%d artists, %d albums); pages/s, best of %d rounds of %lld s\n", kTracks,
              kAlbums / kAlbumsPerArtist, kAlbums, kRounds, static_cast<long long>(kPeriod.count()));
  long refused = 0;
  std::map<std::string, double> oneClient;
  for (std::string page : {"artists", "albums", "genres"}) {
    // The reference: the page's own bytes as a plain file of the skin.
    std::string body;
    if (!Fetch(port, "/" + page + ".html", &body)) return 1;
    folder.WriteSkinFile(page + ".txt", body);
    double one = 0, plainOne = 0;
    for (int clients : {1, 16}) {
      double serverMs = 0;
      std::vector<double> r = BestRates(port, {{"/" + page + ".html", clients}}, refused, &serverMs);
      double plainMs = 0;
      std::vector<double> plain = BestRates(port, {{"/" + page + ".txt", clients}}, refused, &plainMs);
      if (clients == 1) {
        one = r[0];
        plainOne = plain[0];
        oneClient[page] = one;
      }
      std::printf("%-7s %7zu bytes, %2d client(s): made anew %7.1f (%.2f ms of the server a page; plain file %7.1f, "
                  "%.2f ms; ratio %.3f)",
                  page.c_str(), body.size(), clients, r[0], serverMs, plain[0], plainMs, r[0] / plain[0]);
      if (clients == 16) std::printf("; %.1fx one client (plain file %.1fx)", r[0] / one, plain[0] / plainOne);
      std::printf("\n");
    }
  }

  // Both pages at once, while another client of the device waits its turns
  // (its first walk, which builds the browse index, made before).
  auto walkAlbums = [&] {
    hub::KernelDevice::OwnWalk walk(device);
    hub::KernelTextField name;
    for (int more = device.GetFirstAlbum(name, ""); more; more = device.GetNextAlbum(name)) {
    }
  };
  {
    auto lock = device.Lock();
    walkAlbums();
  }
  std::atomic<bool> loaded{true};
  std::chrono::steady_clock::duration longestLock{}, longestWalk{};
  int walks = 0;
  std::thread browser([&] {
    while (loaded) {
      auto asked = std::chrono::steady_clock::now();
      {
        auto lock = device.Lock();
        auto held = std::chrono::steady_clock::now();
        walkAlbums();
        longestLock = std::max(longestLock, held - asked);
      }
      longestWalk = std::max(longestWalk, std::chrono::steady_clock::now() - asked);
      ++walks;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  long refusedBoth = 0;
  std::vector<double> both = BestRates(port, {{"/artists.html", 16}, {"/albums.html", 16}}, refusedBoth);
  loaded = false;
  browser.join();
  std::printf("16 clients on artists and 16 on albums at once: artists %.1f (%.1fx one client), albums %.1f (%.1fx; "
              "aim 8x each); meanwhile %d walks of the albums' names, longest wait for the lock %.1f ms, longest walk "
              "with it %.1f ms (aim under 500 ms)\n",
              both[0], both[0] / oneClient["artists"], both[1], both[1] / oneClient["albums"], walks, Ms(longestLock),
              Ms(longestWalk));
  std::printf("refused: %ld\n", refused + refusedBoth);
  server.Stop();
  return 0;
}
