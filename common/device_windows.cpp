// DeviceWindows: whether a window lives is read from the window table, and
// messages go, without the device lock.
#include "common/device_windows.h"

#include <algorithm>

#include "platform/window/window.h"

namespace hub {

namespace win = hub::platform;

WindowId DeviceWindows::Progress() const {
  DeviceLock lock(mutex_);
  return progress_;
}

std::vector<WindowId> DeviceWindows::Notify() const {
  DeviceLock lock(mutex_);
  return notify_;
}

// Liveness is checked before the lock is taken, so a window can die in between.
bool DeviceWindows::SetProgress(WindowId window) {
  if (!win::IsWindowAlive(window)) return false;
  DeviceLock lock(mutex_);
  progress_ = window;
  return true;
}

// Answers the new entry's index. Duplicates are kept, and indexes shift when PostNotify drops dead
// windows.
int DeviceWindows::AddNotify(WindowId window) {
  if (!win::IsWindowAlive(window)) return -1;
  DeviceLock lock(mutex_);
  notify_.push_back(window);
  return static_cast<int>(notify_.size() - 1);
}

// The window is read, and cleared when `done`, under the lock; the send happens without it. A dead
// window is forgotten only if progress_ still names it, since SetProgress may have replaced it
// meanwhile. No window, a dead one or a failed or timed-out send all answer 0.
int DeviceWindows::SendProgress(uint32_t message, uint64_t wParam, int64_t lParam, bool done) {
  WindowId window;
  {
    DeviceLock lock(mutex_);
    window = progress_;
    if (done) progress_ = 0;
  }
  if (window == 0) return 0;
  if (!win::IsWindowAlive(window)) {
    DeviceLock lock(mutex_);
    if (progress_ == window) progress_ = 0;
    return 0;
  }
  int64_t answer = 0;
  if (!win::SendWindowMessage(window, message, wParam, lParam, kProgressSendTimeoutMs, &answer).ok()) return 0;
  return static_cast<int>(answer);
}

// Posts to a copy, so windows added meanwhile are neither posted to nor dropped. Dead windows are
// removed by value, so every duplicate of one goes.
void DeviceWindows::PostNotify(uint32_t message, uint64_t wParam, int64_t lParam) {
  std::vector<WindowId> windows = Notify();
  std::vector<WindowId> gone;
  for (size_t i = windows.size(); i-- > 0;) {
    if (!win::IsWindowAlive(windows[i]) || !win::PostWindowMessage(windows[i], message, wParam, lParam).ok())
      gone.push_back(windows[i]);
  }
  if (gone.empty()) return;
  DeviceLock lock(mutex_);
  std::erase_if(notify_, [&](WindowId w) { return std::find(gone.begin(), gone.end(), w) != gone.end(); });
}

}  // namespace hub
