/*
 * Plays the manager's side of the request protocol for benchmarks, either in a forked serving
 * process or by preparing and stopping a real manager. UsePrivateObjects points runtime objects,
 * settings and temporary files at a per-process folder and selects the product whose profile names
 * the block, semaphores and window class used later. ServingProcess forks, runs a serve function
 * such as ServeRequests in the child, and lets the parent go on only once the child has written
 * its ready byte. PrepareManagerForFolderPlayer writes a spawned manager's settings and
 * environment, and StopManagerProcess closes that manager through its window and reaps it.
 */
#include "support/kdp_peer.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "common/kdp_block.h"
#include "common/kdp_sequence.h"
#include "common/kernel_device.h"
#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/named_semaphore.h"
#include "platform/kernel/shared_mapping.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"
#include "shell/client/kernel_device_client.h"

namespace hub::bench {

namespace {

// Setup the measurement cannot do without: a failure ends the run with its reason.
void MustSetUpPeer(const platform::Status& status) {
  // Exits rather than returning because callers chain these calls without checking any status.
  if (status.ok()) return;
  std::fprintf(stderr, "setup failed: %s\n", status.message().c_str());
  std::exit(1);
}

}  // namespace

std::string UsePrivateObjects(const std::string& tag) {
  // The pid in the name keeps concurrent runs apart, e.g. tag "kdp" and pid 4321 give "kdp-4321"
  // under the temporary folder.
  std::string dir = std::filesystem::temp_directory_path() / (tag + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);  // a runtime folder is private
  ::setenv("HUB_RUNTIME_DIR", dir.c_str(), 1);
  ::setenv("HUB_OBJECT_NAMESPACE", (tag + std::to_string(::getpid())).c_str(), 1);
  ::setenv("HUB_CONFIG_DIR", dir.c_str(), 1);
  ::setenv("HUB_REGISTRY", (dir + "/registry.db").c_str(), 1);
  ::setenv("TMPDIR", dir.c_str(), 1);
  // The product is selected after the variables are set; the mapping, semaphore, window class and
  // registry key names used later all come from this profile.
  SelectProduct("irivmgr", TheProductProfile());
  return dir;
}

int ServeRequests(KernelDevice& device, int readyFd, uint32_t limitMs) {
  const ProductProfile& profile = TheProductProfile();
  auto mapping = platform::SharedMapping::Create(profile.mappingName, kKdpMappingSize);
  // Constructs a fresh block over the mapping's bytes; the handler below captures this and the
  // other locals by reference, which stay valid because the message loop runs inside this
  // function.
  auto* block = new (mapping->data()) KdpBlock();
  auto pre = platform::NamedSemaphore::Create(profile.preSemaphoreName, 0, 1);
  auto completion = platform::NamedSemaphore::Create(profile.completionSemaphoreName, 0, 1);
  auto extension = platform::NamedSemaphore::Create(profile.extensionSemaphoreName, 0, 1);
  platform::Status registered = platform::RegisterWindowClass(
      profile.windowClassName, [&](platform::WindowHandle h, uint32_t m, uint64_t w, int64_t l) -> int64_t {
        if (m != kKdpRequestMessage) return platform::DefaultWindowProc(h, m, w, l);
        // A message whose wParam does not match the block's request is ignored and answered with
        // 0.
        if (!KdpRequestMatches(*block, w)) return 0;
        (void)pre->Release();  // as the manager: signalled already is enough
        // Only selector 10 reaches the device, but every matched request is still marked answered
        // and released below, so the client's wait ends either way.
        if (block->selector == 10) device.DispatchRequest(*block);
        MarkKdpAnswered(*block, static_cast<uint32_t>(w));
        std::atomic_thread_fence(std::memory_order_seq_cst);  // as the manager: no msync
        (void)(block->extensionTime ? extension : completion)->Release();
        return 0;
      });
  if (!registered.ok()) {
    std::fprintf(stderr, "%s\n", registered.message().c_str());
    return 1;
  }
  // The ready byte is written only after the window exists, so ServingProcess's constructor
  // returns once requests can be taken.
  platform::CreateHiddenWindow(profile.windowClassName, "");
  char ready = 'r';
  if (::write(readyFd, &ready, 1) != 1) return 1;
  ::close(readyFd);
  const uint64_t end = platform::TickCount64() + limitMs;
  platform::Message msg;
  while (platform::TickCount64() < end) {
    // One-second waits bound how long a dead parent or a passed deadline goes unnoticed.
    auto wait = platform::WaitWindowMessage(msg, 1000);
    if (wait == platform::MessageWait::Quit) break;
    if (wait == platform::MessageWait::Message) platform::DispatchWindowMessage(msg);
    // A process whose parent has ended is reparented, so a parent pid of 1 means the measuring
    // side has exited.
    if (::getppid() == 1) break;  // the measuring process is gone
  }
  return 0;
}

// If the pipe fails, pid_ stays -1 and started_ stays false.
ServingProcess::ServingProcess(const std::function<int(int readyFd)>& serve) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    ::_exit(serve(fds[1]));
  }
  ::close(fds[1]);
  char ready;
  // A failed fork leaves pid_ at -1, and the short-circuit skips the read.
  started_ = pid_ > 0 && ::read(fds[0], &ready, 1) == 1;
  ::close(fds[0]);
}

void ServingProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  // Resetting pid_ makes later calls, including the destructor's, do nothing.
  pid_ = -1;
}

void PrepareManagerForFolderPlayer(const std::string& player) {
  MustSetUpPeer(platform::Registry::Instance().CreateKey(platform::Hive::CurrentUser, TheProductProfile().productRegistryKey));
  MustSetUpPeer(WriteSettingDword("Vad_InstallResult", 0x80040000u));
  // Ports fall in 20000 to 31999 by pid, e.g. pid 45123 gives 20000 + 9123 = 29123.
  MustSetUpPeer(WriteSettingDword("KW_PortT", 20000 + static_cast<uint32_t>(::getpid() % 12000)));
  MustSetUpPeer(WriteSettingDword("Gen_DisableKestMgrCloseConfirm", 1));
  ::setenv("HUB_FOLDER_PLAYERS", (player + "|H300|48300001").c_str(), 1);
  ::setenv("HUB_UI_DRIVER", "terminal", 1);
  ::setenv("HUB_UI_WAIT_MS", "0", 1);
}

void StopManagerProcess(pid_t pid) {
  if (pid <= 0) return;
  if (platform::WindowHandle w = platform::FindWindowByClass(TheProductProfile().windowClassName))
    (void)platform::PostWindowMessage(w, 0x10, 0, 0);  // one that ended meanwhile is waited for below
  // Polls 3000 times, 10 ms apart, about 30 s, before killing; WNOHANG returns the pid once the
  // child has ended and is reaped.
  for (int i = 0; i < 3000; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    platform::SleepMs(10);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace hub::bench
