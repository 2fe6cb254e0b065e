// TrackSource: the few reads of a device's tracks and playlists that the
// indexes made from them need, so that each index is tested from a table of
// records rather than a whole device.
#pragma once

#include <string>

#include "common/records.h"

namespace hub {

class TrackSource {
 public:
  // Walks, each answering 0 at its end (as the device's walks do).
  virtual int FirstTrack(KernelId& id) = 0;
  virtual int NextTrack(KernelId& id) = 0;
  virtual void ReadTrack(const KernelId& id, _AUDIODATA& record) = 0;
  virtual int FirstPlaylist(KernelId& playlist) = 0;
  virtual int NextPlaylist(KernelId& playlist) = 0;
  virtual int FirstPlaylistItem(const KernelId& playlist, KernelId& item) = 0;
  virtual int NextPlaylistItem(const KernelId& playlist, KernelId& item) = 0;
  virtual std::string PlaylistName(const KernelId& playlist) = 0;

 protected:
  ~TrackSource() = default;
};

}  // namespace hub
