// PlayQueue: the tracks queued for playback on the player and the position
// in them; the device plays and stops, this keeps the order.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "common/device_mutex.h"
#include "common/records.h"
#include "platform/thread_annotations.h"

namespace hub {

// Guarded by the device lock, which each method takes itself. Entries are
// found by their whole record id, so one beyond 32 bits is not taken for the
// entry it equals modulo 2^32. Positions and indexes from another process
// are bounded here.
class PlayQueue {
 public:
  explicit PlayQueue(DeviceMutex& mutex) : mutex_(mutex) {}

  size_t Size() const;
  std::optional<KernelId> At(size_t index) const;
  std::vector<KernelId> Entries() const;

  void Add(const KernelId& track);
  // Every entry of the track.
  void Remove(const KernelId& track);
  void Clear();
  // Uniform over the whole queue, whatever the size.
  void Shuffle();
  // The entry at `from` goes before the one at `to` (`to` == Size(): last);
  // indexes out of range change nothing.
  void Move(int from, int to);

  int Position() const;
  // Clamped into the queue (0 when it is empty or `position` is negative).
  void SetPosition(int position);
  // The first entry of the track, when there is one.
  void SetPositionTo(const KernelId& track);
  // The entry at the position, when it is in the queue.
  std::optional<KernelId> Current() const;
  // Moves the position by `step` (+1 or -1) and answers the entry there; past
  // either end the position stays one step outside the queue.
  std::optional<KernelId> Step(int step);
  // Moves the position on by one without bounds, answering the entry there.
  std::optional<KernelId> Advance();

 private:
  std::optional<KernelId> EntryAtPosition() const REQUIRES(mutex_);

  DeviceMutex& mutex_;
  std::vector<KernelId> entries_ GUARDED_BY(mutex_);
  int position_ GUARDED_BY(mutex_) = 0;
};

}  // namespace hub
