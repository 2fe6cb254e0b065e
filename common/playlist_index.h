// PlaylistIndex: the device's playlists in name order, and each track's
// playlists, made from the playlists' entries on first use after a change.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/device_mutex.h"
#include "common/records.h"
#include "common/track_source.h"
#include "platform/thread_annotations.h"

namespace hub {

// Guarded by the device lock, which each method takes itself. A track is
// looked for without its fourth key word (an entry's place in its playlist).
class PlaylistIndex {
 public:
  explicit PlaylistIndex(DeviceMutex& mutex) : mutex_(mutex) {}

  bool ListStale() const;
  bool TrackIndexStale() const;
  // Both are made again on next use (the playlists changed).
  void MarkChanged();
  // The list is emptied and made again on next use (the player went).
  void ForgetList();

  // Lists the playlists again, sorted by name (stable; a name that cannot be
  // read sorts as the empty name).
  void BuildList(TrackSource& source);
  // Indexes every playlist entry's track again.
  void BuildTrackIndex(TrackSource& source);

  size_t Count() const;
  std::optional<KernelId> At(size_t index) const;
  // How many entries of playlists name `track`, and those playlists' names
  // in the order of the playlists' walk, separated by ", ".
  int CountOf(const KernelId& track) const;
  std::string NamesOf(const KernelId& track, TrackSource& source) const;

 private:
  static KernelId TrackKey(const KernelId& item);

  DeviceMutex& mutex_;
  bool listStale_ GUARDED_BY(mutex_) = true;
  bool trackIndexStale_ GUARDED_BY(mutex_) = true;
  std::vector<KernelId> playlists_ GUARDED_BY(mutex_);
  std::unordered_map<KernelId, std::vector<KernelId>, KernelIdHash> trackPlaylists_ GUARDED_BY(mutex_);
};

}  // namespace hub
