// Threads as /proc shows them.
#include "platform/kernel/thread_info.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace hub::platform {

// Gives 0 when the stat file cannot be read or the thread is a zombie or dead. A real start of 0
// is reported as 1, so 0 always means no live thread.
uint64_t ThreadStartTime(uint32_t thread) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%u/stat", thread);
  FILE* file = std::fopen(path, "re");
  if (!file) return 0;
  char text[1024];
  // Reads at most 1023 bytes, leaving room for the terminator that strtoull relies on.
  const size_t size = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[size] = '\0';
  // The name in parentheses may hold anything; the fields follow its last ')'.
  const std::string_view stat(text, size);
  const size_t close = stat.rfind(')');
  // The state letter sits two past ')', so the text must reach that far.
  if (close == std::string_view::npos || close + 2 >= stat.size()) return 0;
  if (stat[close + 2] == 'Z' || stat[close + 2] == 'X') return 0;
  // Fields from the state (the third) on; the start time is the 22nd.
  size_t at = close + 1;
  // Starting from the space after ')', each find moves to the space before the next field; 19
  // steps land just before field 22.
  for (int field = 3; field < 22; ++field) {
    at = stat.find(' ', at + 1);
    if (at == std::string_view::npos) return 0;
  }
  const uint64_t start = std::strtoull(text + at + 1, nullptr, 10);
  return start == 0 ? 1 : start;
}

namespace {

Status PriorityRefused(const char* step, id_t thread, int error) {
  return Status::Error("priority", error,
                       std::string("cannot ") + step + " the priority of thread " + std::to_string(thread) + ": " +
                           std::strerror(error));
}

}  // namespace

// Raises the nice value by `steps`, capped at 19. getpriority may legitimately return -1, so errno
// is cleared first to tell that value from a failure.
Status LowerThreadPriority(uint32_t thread, int steps) {
  // On Linux the nice value is a thread's own, named by its id.
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, thread);
  if (now == -1 && errno != 0) return PriorityRefused("read", thread, errno);
  if (::setpriority(PRIO_PROCESS, thread, std::min(now + steps, 19)) != 0)
    return PriorityRefused("lower", thread, errno);
  return {};
}

Status KeepCallingThreadBelowProcess(int steps) {
  errno = 0;
  const id_t process = static_cast<id_t>(::getpid());
  const int processNice = ::getpriority(PRIO_PROCESS, process);
  if (processNice == -1 && errno != 0) return PriorityRefused("read", process, errno);
  const id_t self = static_cast<id_t>(::gettid());
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, self);
  if (now == -1 && errno != 0) return PriorityRefused("read", self, errno);
  // Example: with a process nice of 0 and 5 steps, a thread at 2 is set to 5, while a thread at 10
  // is left alone. The thread's nice is never lowered.
  const int wanted = std::min(processNice + steps, 19);
  if (now < wanted && ::setpriority(PRIO_PROCESS, self, wanted) != 0) return PriorityRefused("lower", self, errno);
  return {};
}

}  // namespace hub::platform
