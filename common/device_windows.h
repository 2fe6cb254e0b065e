// DeviceWindows: the progress window and the notify windows of a device, and
// the messages sent and posted to them.
#pragma once

#include <cstdint>
#include <vector>

#include "common/device_mutex.h"
#include "platform/thread_annotations.h"

namespace hub {

using WindowId = uint32_t;  // a platform::WindowHandle as it travels in the block

// A hung progress window must not hang the manager.
inline constexpr uint32_t kProgressSendTimeoutMs = 2000;

// The windows are guarded by the device lock, which each method takes
// itself; messages are sent and posted without it (a window answers in its
// own time), and a window found gone is forgotten.
class DeviceWindows {
 public:
  explicit DeviceWindows(DeviceMutex& mutex) : mutex_(mutex) {}

  WindowId Progress() const;
  std::vector<WindowId> Notify() const;
  // A window that is not alive is refused (false, -1).
  bool SetProgress(WindowId window);
  int AddNotify(WindowId window);

  // Sends to the progress window with a time-out; `done` ends its part.
  // Answers the window's answer, 0 when there is none.
  int SendProgress(uint32_t message, uint64_t wParam, int64_t lParam, bool done);
  // Posts to every notify window, last to first, dropping those gone.
  void PostNotify(uint32_t message, uint64_t wParam, int64_t lParam);

 private:
  DeviceMutex& mutex_;
  WindowId progress_ GUARDED_BY(mutex_) = 0;
  std::vector<WindowId> notify_ GUARDED_BY(mutex_);
};

}  // namespace hub
