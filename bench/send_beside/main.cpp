// Benchmark: a real manager on a folder player is sent 1,000 small files by
// one client process while this process, another client, asks IsConnected and
// GetTrackInfo and fetches the tracks page from its web server; each is timed
// from the call to its whole answer, next to the same with nothing sent, same
// run. The aim: each answered within 50 ms during the send, every time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

constexpr int kTracks = 500;      // on the player before the send: the page lists them all
constexpr int kSentFiles = 1000;
constexpr size_t kSentBytes = 16 * 1024;
constexpr int kIdleRounds = 100;
constexpr uint32_t kManagerWaitMs = 120000;

constexpr auto Ms = bench::MsSince;
bool AttachClient(KernelDeviceClient& client) { return bench::AttachClient(client, kManagerWaitMs); }
using bench::Times;

// The sending client: adds every file of `folder` as a track, as the transfer
// does, waits until the last copy on `player` is whole, and prints its time.
int RunSendClient(const std::string& folder, const std::string& player) {
  SelectProduct("irivmgr", TheProductProfile());
  KernelDeviceClient client;
  if (!AttachClient(client)) return 1;
  auto t0 = Clock::now();
  int added = 0;
  double longestAdd = 0;  // what another client may have to wait for, at most, once served in turn
  KernelId last;
  for (int i = 0; i < kSentFiles; ++i) {
    const std::string path = folder + "/sent" + std::to_string(i) + ".mp3";
    _AUDIODATA record{};
    record.path.Set(path);
    record.artist.Set("Sender");
    record.album.Set("Batch " + std::to_string(i / 100));
    record.title.Set("Sent " + std::to_string(i));
    record.trackNumber = static_cast<uint32_t>(i % 100 + 1);
    record.fileType = kFileTypeMp3;
    record.size = kSentBytes;
    const auto addStart = Clock::now();
    added += client.AddTrackFile(path, record, last) == 0;
    longestAdd = std::max(longestAdd, Ms(addStart));
  }
  const double addMs = Ms(t0);
  // The copies run one after another: the last one whole is the send's end.
  std::string placed = client.GetTrackFilePath(last);
  std::replace(placed.begin(), placed.end(), '\\', '/');
  const std::string native = player + "/" + (placed.size() > 3 ? placed.substr(3) : std::string());
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < deadline &&
         !(std::filesystem::exists(native) && !std::filesystem::exists(native + ".hubpart")))
    SleepMs(5);
  std::printf("%d of %d files added in %.0f ms (the longest add %.1f ms), copied in %.0f ms", added, kSentFiles, addMs,
              longestAdd, Ms(t0));
  return 0;
}

// GET `path` from the local web server; the time to the end of the answer, or
// a negative on failure (the first failure says why).
double FetchPage(uint16_t port, const std::string& path) {
  auto t0 = Clock::now();
  auto failed = [&](const std::string& why) {
    static bool told = false;
    if (!told) std::fprintf(stderr, "GET %s on port %u: %s\n", path.c_str(), port, why.c_str());
    told = true;
    return -1.0;
  };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return failed(std::strerror(errno));
  }
  const std::string head = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
    ::close(fd);
    return failed("send");
  }
  char buf[65536];
  std::string status;
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    if (status.empty()) status.assign(buf, static_cast<size_t>(std::min<ssize_t>(n, 40)));
  ::close(fd);
  if (status.rfind("HTTP/1.1 200", 0) != 0) return failed(status.substr(0, status.find('\r')));
  return Ms(t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == "send") return RunSendClient(argv[2], argv[3]);

  std::string dir = bench::UsePrivateObjects("sendbench");
  const std::string player = dir + "/player";
  const std::string sources = dir + "/sources";
  bench::PrepareManagerForFolderPlayer(player);
  bench::MakeFolderPlayer(player, kTracks, 50);
  std::filesystem::create_directories(sources);
  const std::string bytes(kSentBytes, 'x');
  for (int i = 0; i < kSentFiles; ++i)
    std::ofstream(sources + "/sent" + std::to_string(i) + ".mp3", std::ios::binary) << "ID3" << bytes;
  // The manager installs the default skin there, which serves the tracks page.
  MustSetUp(WriteSettingString("Gen_AppDataDir", dir + "/appdata"));
  const uint16_t port = static_cast<uint16_t>(SettingDword("KW_PortT", 0));

  const std::string log = dir + "/manager.log";
  const bench::ManagerProcess started = bench::StartManager(std::string(HUBWARDEN_DIR) + "/irivmgr", log);
  pid_t manager = started.pid;
  WindowHandle window = started.window;
  KernelDeviceClient client;
  int failed = 1;
  if (window && AttachClient(client)) {
    try {
      client.Connect(0);
      KernelId id;
      client.GetFirstTrack(id);
      _AUDIODATA record;
      const char* names[] = {"IsConnected", "GetTrackInfo", "tracks page"};
      auto request = [&](int which) {
        auto t0 = Clock::now();
        if (which == 0) client.IsConnected();
        else if (which == 1) client.GetTrackInfo(id, record);
        else return FetchPage(port, "/tracks.html");
        return Ms(t0);
      };
      Times idle[3], during[3];
      for (int which = 0; which < 3; ++which) request(which);  // the page's listing made once
      for (int n = 0; n < kIdleRounds; ++n)
        for (int which = 0; which < 3; ++which) idle[which].Add(request(which));

      int pipeFds[2];
      if (::pipe2(pipeFds, O_CLOEXEC) != 0) return 1;
      pid_t sender = bench::SpawnProcess({"/proc/self/exe", "send", sources, player}, pipeFds[1]);
      ::close(pipeFds[1]);
      bool running = true;
      while (running) {
        for (int which = 0; which < 3 && running; ++which) {
          const double ms = request(which);
          running = ::waitpid(sender, nullptr, WNOHANG) == 0;
          if (running) during[which].Add(ms);
        }
      }
      char answer[512] = {};
      ssize_t got = ::read(pipeFds[0], answer, sizeof answer - 1);
      ::close(pipeFds[0]);
      std::printf("the send: %s\n", got > 0 ? answer : "no answer");
      bool allWithin = true;
      for (int which = 0; which < 3; ++which) {
        std::printf("%-13s idle: median %6.2f ms, max %6.2f ms (%zu); during the send: median %6.2f ms, max %6.2f ms "
                    "(%zu, %d failed)\n",
                    names[which], idle[which].Median(), idle[which].Max(), idle[which].ms.size(),
                    during[which].Median(), during[which].Max(), during[which].ms.size(), during[which].failures);
        allWithin = allWithin && during[which].Max() <= 50 && during[which].failures == 0;
      }
      std::printf("aim: each answered within 50 ms during the send, every time: %s\n", allWithin ? "met" : "NOT met");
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
