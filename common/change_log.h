// ChangeLog: the device's change counts and the tracks whose records alone
// changed, so what was made from the device knows whether it is current and
// what to read again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "common/device_mutex.h"
#include "common/records.h"
#include "platform/thread_annotations.h"

namespace hub {

// Single-track changes noted for the query snapshot and the page listings:
// what is older is made again rather than patched.
inline constexpr size_t kMaxNotedTrackChanges = 4096;

// The counts are atomic and read without a lock; the noted tracks are guarded
// by the device lock, which each method here takes itself.
class ChangeLog {
 public:
  explicit ChangeLog(DeviceMutex& mutex) : mutex_(mutex) {}

  // Changes of anything the device holds or does (tracks, tags, playlists,
  // the queue, volume, playback).
  uint64_t DeviceChangeCount() const { return deviceChanges_.load(); }
  void NoteDeviceChange() { ++deviceChanges_; }
  // Changes of the tracks and playlists alone.
  uint64_t ChangeCount() const { return changes_.load(); }
  void NoteChange() { ++changes_; }
  // A change of one track's record alone (the track stays, in its place).
  void NoteTrackChange(const KernelId& id);
  // A track added (or a record put in place of one's): what is made from
  // the tracks walks them again and reads that one.
  void NoteTrackAdded(const KernelId& id);
  // A change that no track's record or place shows (a copy ended, so the
  // next save holds its record): the count moves, the notes go on.
  void NoteUnlistedChange();
  // The tracks whose records alone changed between ChangeCount `since` and
  // now, in the order they changed: false when anything else changed
  // meanwhile (a track added too) or the changes are too old to be told.
  bool TracksChangedSince(uint64_t since, std::vector<KernelId>& ids);
  // As TracksChangedSince, with the tracks added meanwhile among `ids`;
  // `added` tells whether any was.
  bool TracksChangedOrAddedSince(uint64_t since, std::vector<KernelId>& ids, bool& added);

 private:
  enum class Noted : uint8_t { kRecord, kAdded, kNone };
  void Note(const KernelId& id, Noted kind);
  bool Since(uint64_t since, std::vector<KernelId>& ids, bool* added);

  DeviceMutex& mutex_;
  std::atomic<uint64_t> changes_{0};
  std::atomic<uint64_t> deviceChanges_{0};
  // What each count from notedFrom_ to notedUpTo_ (the last of them)
  // changed: a track's record, a track added, or nothing listed.
  std::deque<std::pair<KernelId, Noted>> changedTracks_ GUARDED_BY(mutex_);
  uint64_t notedFrom_ GUARDED_BY(mutex_) = 0;
  uint64_t notedUpTo_ GUARDED_BY(mutex_) = 0;
};

}  // namespace hub
