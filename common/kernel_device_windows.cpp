// The progress and notify windows of a KernelDevice and their messages.
// Progress messages are sent with a time-out so that a hung window in another
// process cannot hang the manager; playback messages are posted.
#include <algorithm>

#include "common/kernel_device.h"
#include "platform/window/window.h"

namespace hub {

namespace win = hub::platform;

// Whether a window lives is read from the window table: without the lock.
int KernelDevice::SetProgressWindow(WindowId window) {
  if (!win::IsWindowAlive(window)) return 0;
  auto lock = Lock();
  progressWindow_ = window;
  return 1;
}

int KernelDevice::AddNotifyWindow(WindowId window) {
  if (!win::IsWindowAlive(window)) return 0;
  auto lock = Lock();
  notifyWindows_.push_back(window);
  return static_cast<int>(notifyWindows_.size() - 1);
}

namespace {

int SendProgressMessage(WindowId window, uint32_t message, uint64_t wParam, int64_t lParam) {
  int64_t answer = 0;
  if (!win::SendWindowMessage(window, message, wParam, lParam, kProgressSendTimeoutMs, &answer)) return 0;
  return static_cast<int>(answer);
}

}  // namespace

// Sent without the lock (the window answers in its own time); a window found
// gone is forgotten, and a done message ends the progress window's part.
int KernelDevice::SendToProgressWindow(uint32_t message, uint64_t wParam, int64_t lParam, bool done) {
  WindowId window;
  {
    auto lock = Lock();
    window = progressWindow_;
    if (done) progressWindow_ = 0;
  }
  if (window == 0) return 0;
  if (!win::IsWindowAlive(window)) {
    auto lock = Lock();
    if (progressWindow_ == window) progressWindow_ = 0;
    return 0;
  }
  return SendProgressMessage(window, message, wParam, lParam);
}

int KernelDevice::SendProgress(uint64_t wParam) { return SendToProgressWindow(kMsgProgress, wParam, 0, false); }

int KernelDevice::SendProgress2(uint64_t wParam) { return SendToProgressWindow(kMsgProgress2, wParam, 0, false); }

void KernelDevice::SendProgressDone(const KernelId& id, int64_t lParam) {
  SendToProgressWindow(kMsgProgressDone, id.key[0], lParam, true);
}

void KernelDevice::SendProgressDone2(const KernelId& id, int64_t lParam) {
  SendToProgressWindow(kMsgProgressDone2, id.key[0], lParam, true);
}

namespace {

// Posts to every window, last to first; answers those that are gone.
std::vector<WindowId> PostToWindows(const std::vector<WindowId>& windows, uint32_t message, uint64_t wParam,
                                    int64_t lParam) {
  std::vector<WindowId> gone;
  for (size_t i = windows.size(); i-- > 0;) {
    if (!win::IsWindowAlive(windows[i]) || !win::PostWindowMessage(windows[i], message, wParam, lParam))
      gone.push_back(windows[i]);
  }
  return gone;
}

}  // namespace

// The windows are copied under the lock and posted to without it; those gone are dropped under it again.
void KernelDevice::PostToNotifyWindows(uint32_t message, bool currentTrack, int64_t lParam) {
  std::vector<WindowId> windows;
  uint64_t wParam = 0;
  {
    auto lock = Lock();
    windows = notifyWindows_;
    if (currentTrack) wParam = currentTrack_.key[0];
  }
  std::vector<WindowId> gone = PostToWindows(windows, message, wParam, lParam);
  if (gone.empty()) return;
  auto lock = Lock();
  std::erase_if(notifyWindows_, [&](WindowId w) { return std::find(gone.begin(), gone.end(), w) != gone.end(); });
}

void KernelDevice::NotifyTrackStarted(int64_t lParam) {
  NoteDeviceChange();
  PostToNotifyWindows(kMsgTrackStarted, true, lParam);
}

void KernelDevice::OnTrackFinished(int advance) {
  NoteDeviceChange();
  PostToNotifyWindows(kMsgTrackFinished, false, 0);
  auto lock = Lock();
  if (advance & 0xFF) {
    PlayNextQueueItem();
  } else {
    ++queuePosition_;
    if (queuePosition_ >= 0 && static_cast<size_t>(queuePosition_) < queue_.size()) {
      currentTrack_ = queue_[queuePosition_];
    }
  }
}

}  // namespace hub
