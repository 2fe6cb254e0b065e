// What the system tells of a thread by its id, any process's.
#pragma once

#include <cstdint>

#include "platform/status.h"

namespace hub::platform {

// When the thread of that id started (clock ticks since boot), or 0 when no
// such thread lives (a process killed and not yet reaped by its parent counts
// as gone): the same id used again by a later thread has another start.
uint64_t ThreadStartTime(uint32_t thread);

// Lowers the scheduling priority of a thread of this process by `steps`
// nice levels, so the threads that answer requests get the processor before
// its long work. It cannot be raised again without privileges: the thread
// should end when its long work does. Fails ("priority") with the errno
// when the system refuses.
Status LowerThreadPriority(uint32_t thread, int steps);
// Puts the calling thread `steps` nice levels below the process's main
// thread, unless it is that low already: a thread started by one so lowered
// is not lowered again. The same limits as above.
Status KeepCallingThreadBelowProcess(int steps);

}  // namespace hub::platform
