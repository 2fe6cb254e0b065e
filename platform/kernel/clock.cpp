// Clock and identity calls over the monotonic clock and gettid.
#include "platform/kernel/clock.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace hub::platform {

namespace {

// Forks so far: a thread's kept id is good only in the process it was read
// in (a forked child's one thread has an id of its own).
std::atomic<uint32_t> gForks{0};

}  // namespace

// Kept per thread: walks and window queues ask at every step, and the
// system call is dear under a hypervisor.
uint32_t CurrentThreadId() {
  static const bool counting = [] {
    return ::pthread_atfork(nullptr, nullptr, [] { gForks.fetch_add(1, std::memory_order_relaxed); }) == 0;
  }();
  thread_local uint32_t id = 0;
  thread_local uint32_t forks = 0;
  const uint32_t now = gForks.load(std::memory_order_relaxed);
  if (id == 0 || forks != now || !counting) {
    id = static_cast<uint32_t>(::syscall(SYS_gettid));
    forks = now;
  }
  return id;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

uint64_t TickCount64() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t TickCount() { return static_cast<uint32_t>(TickCount64()); }

void SleepMs(uint32_t ms) {
  if (ms == 0) {
    ::sched_yield();
    return;
  }
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

timespec DeadlineAfterMs(clockid_t clock, uint32_t ms) {
  timespec deadline{};
  clock_gettime(clock, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

}  // namespace hub::platform
