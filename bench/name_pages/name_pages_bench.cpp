// The default skin's artists, albums and genres pages for 50,000 tracks (1,250
// artists, 5,000 albums), each made anew (its address differs at every
// request): pages per second with one client and with 16 at once, next to
// the same bytes sent by the same server as a plain file of the skin, in the
// same run. Then 16 clients on the artists page and 16 on the albums page at
// once, and meanwhile the longest wait for the device lock and for a walk of
// the albums' names under it (what a browser of the player's folders waits
// for). Three rounds, best kept.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/registry/registry.h"
#include "testdevice/memory_device.h"
#include "webserver/handler_default.h"
#include "webserver/http_server.h"

namespace {

constexpr int kTracks = 50000;
constexpr int kAlbums = 5000;
constexpr int kAlbumsPerArtist = 4;
constexpr auto kPeriod = std::chrono::seconds(2);
constexpr int kRounds = 3;

// One request; the body, or nothing when the answer was not 200.
bool Fetch(uint16_t port, const std::string& path, std::string* body = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string reply;
  std::vector<char> buf(1 << 16);
  ssize_t n;
  while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0) reply.append(buf.data(), static_cast<size_t>(n));
  ::close(fd);
  if (reply.compare(0, 12, "HTTP/1.1 200") != 0) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), reply.substr(0, reply.find('\r')).c_str());
    return false;
  }
  if (body) *body = reply.substr(reply.find("\r\n\r\n") + 4);
  return true;
}

struct Load {
  std::string path;
  int clients = 0;
};

// Pages per second of each load over the period, all loads at once; each
// request's address is its path with a query no other request has.
std::vector<double> Rates(uint16_t port, const std::vector<Load>& loads, long& refused) {
  std::atomic<long> requests{0};
  std::vector<std::atomic<long>> done(loads.size());
  auto end = std::chrono::steady_clock::now() + kPeriod;
  auto begin = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::atomic<long> failures{0};
  for (size_t l = 0; l < loads.size(); ++l) {
    for (int i = 0; i < loads[l].clients; ++i) {
      threads.emplace_back([&, l] {
        while (std::chrono::steady_clock::now() < end) {
          std::string path = loads[l].path + "?n=" + std::to_string(++requests);
          if (Fetch(port, path)) {
            ++done[l];
          } else {
            ++failures;
          }
        }
      });
    }
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  refused += failures;
  std::vector<double> rates;
  for (auto& d : done) rates.push_back(static_cast<double>(d) / seconds);
  return rates;
}

std::vector<double> BestRates(uint16_t port, const std::vector<Load>& loads, long& refused) {
  std::vector<double> best(loads.size(), 0);
  for (int round = 0; round < kRounds; ++round) {
    std::vector<double> r = Rates(port, loads, refused);
    for (size_t i = 0; i < r.size(); ++i) best[i] = std::max(best[i], r[i]);
  }
  return best;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  char scratch[] = "/tmp/hubbench-XXXXXX";
  std::string dir = ::mkdtemp(scratch);
  ::setenv("HUB_RUNTIME_DIR", (dir + "/run").c_str(), 1);
  ::setenv("HUB_CONFIG_DIR", (dir + "/config").c_str(), 1);
  ::setenv("HUB_REGISTRY", (dir + "/config/registry.db").c_str(), 1);
  std::filesystem::create_directories(dir + "/config");
  hub::SelectProduct("kestmgr.exe", hub::TheProductProfile());
  hub::platform::Registry::Instance().CreateKey(hub::platform::Hive::CurrentUser,
                                                hub::TheProductProfile().productRegistryKey);
  std::string skins = dir + "/skins";
  std::filesystem::create_directories(skins);
  std::filesystem::copy(HUB_DEFAULT_SKIN_DIR, skins + "/Default", std::filesystem::copy_options::recursive);
  hub::WriteSettingString("KW_TestSkinsDir", skins);
  hub::WriteSettingString("Gen_TempPath", dir);

  hub::test::MemoryDevice device;
  device.logCalls = false;
  for (int i = 0; i < kTracks; ++i) {
    int album = i % kAlbums;
    device.AddTrack("Artist " + std::to_string(album / kAlbumsPerArtist), "Album " + std::to_string(album),
                    "Title " + std::to_string(i), i / kAlbums + 1, "Genre " + std::to_string(i % 25));
  }
  hub::HttpServer server(&device);
  server.AddHandler(std::make_unique<hub::HandlerDefault>(&server));
  if (!server.Start(0)) return 1;
  const uint16_t port = server.Port();

  std::printf("name pages, %d tracks (%d artists, %d albums); pages/s, best of %d rounds of %lld s\n", kTracks,
              kAlbums / kAlbumsPerArtist, kAlbums, kRounds, static_cast<long long>(kPeriod.count()));
  long refused = 0;
  std::map<std::string, double> oneClient;
  for (std::string page : {"artists", "albums", "genres"}) {
    // The reference: the page's own bytes as a plain file of the skin.
    std::string body;
    if (!Fetch(port, "/" + page + ".html", &body)) return 1;
    std::ofstream(skins + "/Default/" + page + ".txt", std::ios::binary) << body;
    double one = 0, plainOne = 0;
    for (int clients : {1, 16}) {
      std::vector<double> r = BestRates(port, {{"/" + page + ".html", clients}}, refused);
      std::vector<double> plain = BestRates(port, {{"/" + page + ".txt", clients}}, refused);
      if (clients == 1) {
        one = r[0];
        plainOne = plain[0];
        oneClient[page] = one;
      }
      std::printf("%-7s %7zu bytes, %2d client(s): made anew %7.1f (plain file %7.1f, ratio %.3f)", page.c_str(),
                  body.size(), clients, r[0], plain[0], r[0] / plain[0]);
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
  std::filesystem::remove_all(dir);
  return 0;
}
