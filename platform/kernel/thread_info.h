// What the system tells of a thread by its id, any process's.
#pragma once

#include <cstdint>

namespace hub::platform {

// When the thread of that id started (clock ticks since boot), or 0 when no
// such thread lives (a process killed and not yet reaped by its parent counts
// as gone): the same id used again by a later thread has another start.
uint64_t ThreadStartTime(uint32_t thread);

}  // namespace hub::platform
