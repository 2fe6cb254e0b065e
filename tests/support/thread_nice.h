// The nice value of a thread of this process (or of the process itself, by
// its pid), for tests of lowered threads.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>

namespace hub::test {

// INT_MIN when the thread cannot be asked (gone, or not ours).
inline int NiceOfThread(pid_t thread) {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  return nice == -1 && errno != 0 ? INT_MIN : nice;
}

}  // namespace hub::test
