// ContentHashIndex: tracks by the content hash of their artist, album and
// title, made from one walk of the tracks on first use after a change.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/device_mutex.h"
#include "common/records.h"
#include "common/track_source.h"
#include "platform/thread_annotations.h"

namespace hub {

// Guarded by the device lock, which each method takes itself.
class ContentHashIndex {
 public:
  explicit ContentHashIndex(DeviceMutex& mutex) : mutex_(mutex) {}

  // The trimmed, lower-cased artist, album and title, concatenated; SHA-1 as
  // 40 upper-case hex digits.
  static std::string ComputeTrackHash(std::string_view artist, std::string_view album, std::string_view title);

  // The index is made again from the tracks at the next Find.
  void Clear();
  bool Empty() const;
  // The track whose hash is `hash` (of those `tracks` walks when the index
  // is made); the last one walked when several share it.
  std::optional<KernelId> Find(std::string_view hash, TrackSource& tracks);

 private:
  DeviceMutex& mutex_;
  std::unordered_map<std::string, KernelId> tracks_ GUARDED_BY(mutex_);
};

}  // namespace hub
