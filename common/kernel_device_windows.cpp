// The KernelDevice's progress and notify windows, reached through
// DeviceWindows: progress messages are sent with a time-out, playback
// messages posted.
#include <algorithm>

#include "common/kernel_device.h"

namespace hub {

WindowId KernelDevice::ProgressWindow() const { return windows_.Progress(); }

std::vector<WindowId> KernelDevice::NotifyWindows() const { return windows_.Notify(); }

// The window's result as a plain boolean: 1 or 0.
int KernelDevice::SetProgressWindow(WindowId window) { return windows_.SetProgress(window) ? 1 : 0; }

// Any negative answer from AddNotify is reported as 0.
int KernelDevice::AddNotifyWindow(WindowId window) { return std::max(windows_.AddNotify(window), 0); }

int KernelDevice::SendProgress(uint64_t wParam) { return windows_.SendProgress(kMsgProgress, wParam, 0, false); }

int KernelDevice::SendProgress2(uint64_t wParam) { return windows_.SendProgress(kMsgProgress2, wParam, 0, false); }

void KernelDevice::SendProgressDone(const KernelId& id, int64_t lParam) {
  // The done messages pass true as the last argument, where progress messages pass false. Key 0 of
  // the id goes in as wParam.
  windows_.SendProgress(kMsgProgressDone, id.key[0], lParam, true);
}

void KernelDevice::SendProgressDone2(const KernelId& id, int64_t lParam) {
  windows_.SendProgress(kMsgProgressDone2, id.key[0], lParam, true);
}

void KernelDevice::NotifyTrackStarted(int64_t lParam) {
  NoteDeviceChange();
  uint64_t track;
  {
    // The current track is read under the lock, and the message is posted only after the lock is
    // let go.
    DeviceLock lock(mutex_);
    track = currentTrack_.key[0];
  }
  windows_.PostNotify(kMsgTrackStarted, track, lParam);
}

void KernelDevice::OnTrackFinished(int advance) {
  NoteDeviceChange();
  windows_.PostNotify(kMsgTrackFinished, 0, 0);
  DeviceLock lock(mutex_);
  // Only the low byte of `advance` counts, so 0x100 does not play the next track. Without it,
  // Advance moves the position with no bounds and only records the entry as current; nothing is
  // played.
  if (advance & 0xFF) {
    PlayNextQueueItem();
  } else if (std::optional<KernelId> next = queue_.Advance()) {
    currentTrack_ = *next;
  }
}

}  // namespace hub
