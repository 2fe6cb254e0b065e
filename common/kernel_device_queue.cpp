// The KernelDevice play queue: the order is PlayQueue's, the walk's place
// the walker's; the device stops and plays. The walk hands out key 0 of each
// entry.
#include "common/kernel_device.h"

namespace hub {

std::vector<KernelId> KernelDevice::Queue() const { return queue_.Entries(); }

// Returns the queue's length as the count of the walk, or 0 for an empty queue with `item` left as
// it was. The walk's cursor is set to 1, so GetNextQueueItem goes on from the second entry. Only
// key 0 of the entry is copied into `item`.
int KernelDevice::GetFirstQueueItem(KernelId& item) {
  DeviceLock lock(mutex_);
  std::optional<KernelId> first = queue_.At(0);
  if (!first) return 0;
  CurrentWalkPlace().queueCursor = 1;
  item.key[0] = first->key[0];
  return static_cast<int>(queue_.Size());
}

int KernelDevice::GetNextQueueItem(KernelId& item) {
  DeviceLock lock(mutex_);
  // A reference into the current walk place, so the increment below lasts until the next call.
  // Past the last entry it answers 0 and leaves the cursor where it is.
  size_t& cursor = CurrentWalkPlace().queueCursor;
  std::optional<KernelId> next = queue_.At(cursor);
  if (!next) return 0;
  ++cursor;
  item.key[0] = next->key[0];
  return 1;
}

int KernelDevice::EnqueueTrack(const KernelId& track) {
  DeviceLock lock(mutex_);
  NoteDeviceChange();
  queue_.Add(track);
  return 0;
}

int KernelDevice::RemoveFromQueue(const KernelId& track) {
  DeviceLock lock(mutex_);
  NoteDeviceChange();
  // Playback stops before the entries change, here and in each method below that reorders or
  // empties the queue.
  StopPlayback();
  queue_.Remove(track);
  return 0;
}

int KernelDevice::ClearQueue() {
  DeviceLock lock(mutex_);
  NoteDeviceChange();
  StopPlayback();
  // This and each queue_ call take the device lock again while this method already holds it. On a
  // non-empty queue SetPosition(0) gives position 0, and the Clear after it leaves 0 as well.
  SetQueuePosition(0);
  queue_.Clear();
  return 0;
}

int KernelDevice::ShuffleQueue() {
  DeviceLock lock(mutex_);
  NoteDeviceChange();
  StopPlayback();
  SetQueuePosition(0);
  queue_.Shuffle();
  return 0;
}

int KernelDevice::MoveQueueItem(int from, int to) {
  DeviceLock lock(mutex_);
  NoteDeviceChange();
  StopPlayback();
  SetQueuePosition(0);
  queue_.Move(from, to);
  return 0;
}

// No lock here; queue_.Position() takes the device lock itself.
int KernelDevice::GetQueuePosition() { return queue_.Position(); }

int KernelDevice::SetQueuePosition(int position) {
  DeviceLock lock(mutex_);
  NoteDeviceChange();
  queue_.SetPosition(position);
  return 0;
}

int KernelDevice::SetQueuePositionToTrack(const KernelId& track) {
  DeviceLock lock(mutex_);
  NoteDeviceChange();
  queue_.SetPositionTo(track);
  return 0;
}

int KernelDevice::PlayCurrentQueueItem() {
  DeviceLock lock(mutex_);
  NoteDeviceChange();
  std::optional<KernelId> entry = queue_.Current();
  // PlayTrack's result, or 0 when the position lies outside the queue, for example after stepping
  // past either end.
  return entry ? PlayTrack(*entry) : 0;
}

int KernelDevice::PlayNextQueueItem() {
  DeviceLock lock(mutex_);
  NoteDeviceChange();
  // Step moves the position even when no entry is there. With 3 entries at position 2 the position
  // becomes 3 and nothing plays; a later PlayPreviousQueueItem steps back to 2 and plays the last
  // entry.
  std::optional<KernelId> entry = queue_.Step(+1);
  return entry ? PlayTrack(*entry) : 0;
}

int KernelDevice::PlayPreviousQueueItem() {
  DeviceLock lock(mutex_);
  NoteDeviceChange();
  std::optional<KernelId> entry = queue_.Step(-1);
  return entry ? PlayTrack(*entry) : 0;
}

}  // namespace hub
