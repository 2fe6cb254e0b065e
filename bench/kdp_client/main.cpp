// Benchmark: the round trip of a null request (opcode 500) from
// KernelDeviceClient through a serving process and through the real manager,
// each alternated in blocks with a one-byte ping-pong over a Unix socket pair
// between two processes. Prints medians and the ratios.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/kernel/clock.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"
#include "shell/client/kernel_device_client.h"
#include "support/kdp_peer.h"
#include "support/median.h"
#include "testdevice/null_device.h"

using namespace hub;
using Clock = std::chrono::steady_clock;

namespace {

// Setup the measurement cannot do without: a failure ends the run with its reason.
void MustSetUp(const hub::platform::Status& status) {
  if (status.ok()) return;
  std::fprintf(stderr, "setup failed: %s\n", status.message().c_str());
  std::exit(1);
}

constexpr int kWarmup = 2000;
// Rounds of each kind, in blocks that alternate with the reference's, so a
// change of the machine's load meets both alike.
constexpr int kRounds = 20000;
constexpr int kBlockRounds = 500;
constexpr uint32_t kServeLimitMs = 120000;

// The version text of a real device reads the program file; the transport is
// what is measured here.
class BenchDevice : public test::NullDevice {
 public:
  std::string GetVersion() override { return "1.0.0"; }
};

// The manager's side: mapping, semaphores, a window answering 0x464.
int Serve(int readyFd) {
  BenchDevice device;
  return bench::ServeRequests(device, readyFd, kServeLimitMs);
}

double MicrosSince(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

// The reference: a one-byte ping-pong with a forked process over a Unix socket pair.
class SocketPeer {
 public:
  SocketPeer() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      char c;
      while (::read(fds[1], &c, 1) == 1) {
        if (::write(fds[1], &c, 1) != 1) break;
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~SocketPeer() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return fd_ >= 0 && pid_ > 0; }
  // One round trip in microseconds, negative when the peer is gone.
  double Round() {
    char c = 'p';
    auto t0 = Clock::now();
    if (::write(fd_, &c, 1) != 1 || ::read(fd_, &c, 1) != 1) return -1;
    return MicrosSince(t0);
  }

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
};

struct Medians {
  double request = -1;
  double socket = -1;
};

// Null requests (opcode 500) through a client attached to whatever serves the
// product's block, alternated in blocks with socket round trips.
Medians TimeNullRequests(SocketPeer& peer) {
  KernelDeviceClient client;
  Medians out;
  if (!peer.ok() || !client.Attach(10, KernelId(), KernelId(), 0)) return out;
  for (int i = 0; i < kWarmup; ++i) {
    client.GetVersion();
    peer.Round();
  }
  std::vector<double> requests, sockets;
  requests.reserve(kRounds);
  sockets.reserve(kRounds);
  for (int done = 0; done < kRounds; done += kBlockRounds) {
    for (int i = 0; i < kBlockRounds; ++i) sockets.push_back(peer.Round());
    for (int i = 0; i < kBlockRounds; ++i) {
      auto t0 = Clock::now();
      client.GetVersion();
      requests.push_back(MicrosSince(t0));
    }
  }
  if (std::find_if(sockets.begin(), sockets.end(), [](double v) { return v < 0; }) != sockets.end()) return out;
  out.request = bench::Median(requests);
  out.socket = bench::Median(sockets);
  return out;
}

Medians MeasureClient(SocketPeer& peer) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  pid_t server = ::fork();
  if (server == 0) {
    ::close(pipeFds[0]);
    ::_exit(Serve(pipeFds[1]));
  }
  ::close(pipeFds[1]);
  char ready;
  if (::read(pipeFds[0], &ready, 1) != 1) {
    std::fprintf(stderr, "the serving process did not start\n");
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    return {};
  }
  ::close(pipeFds[0]);

  Medians times = TimeNullRequests(peer);
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  return times;
}

// The same requests answered by the real manager (irivmgr, driver and device
// but no player, so requests reach the device's dispatch).
Medians MeasureManager(SocketPeer& peer) {
  const ProductProfile& profile = TheProductProfile();
  MustSetUp(platform::Registry::Instance().CreateKey(platform::Hive::CurrentUser, profile.productRegistryKey));
  MustSetUp(WriteSettingDword("Vad_InstallResult", 0x80040000u));
  MustSetUp(WriteSettingDword("KW_Disable", 1));
  pid_t manager = ::fork();
  if (manager == 0) {
    ::setenv("HUB_UI_DRIVER", "terminal", 1);
    if (int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execl(HUBWARDEN_DIR "/irivmgr", "irivmgr", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const uint64_t end = platform::TickCount64() + 10000;
  while (!platform::FindWindowByClass(profile.windowClassName) && platform::TickCount64() < end)
    platform::SleepMs(5);
  Medians times = TimeNullRequests(peer);
  ::kill(manager, SIGTERM);
  ::waitpid(manager, nullptr, 0);
  return times;
}

}  // namespace

int main() {
  std::string dir = bench::UsePrivateObjects("kdpbench");

  SocketPeer peer;
  Medians client = MeasureClient(peer);
  Medians manager = MeasureManager(peer);
  std::filesystem::remove_all(dir);
  if (client.request <= 0 || manager.request <= 0 || client.socket <= 0 || manager.socket <= 0) {
    std::fprintf(stderr, "measurement failed\n");
    return 1;
  }
  std::printf("null request (opcode 500) through KernelDeviceClient: median %.2f us (socket alternated with it: %.2f us)\n",
              client.request, client.socket);
  std::printf("null request (opcode 500) answered by irivmgr:       median %.2f us (socket alternated with it: %.2f us)\n",
              manager.request, manager.socket);
  std::printf("ratio to the unix socket ping-pong between two processes: %.2f (aim: at most 3); with irivmgr: %.2f\n",
              client.request / client.socket, manager.request / manager.socket);
  return 0;
}
