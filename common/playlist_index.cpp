// PlaylistIndex: each playlist's name is read once for the sort.
#include "common/playlist_index.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace hub {

// Read under the device lock; a new index starts with both flags true, so callers see stale until
// the first BuildList or BuildTrackIndex.
bool PlaylistIndex::ListStale() const {
  DeviceLock lock(mutex_);
  return listStale_;
}

bool PlaylistIndex::TrackIndexStale() const {
  DeviceLock lock(mutex_);
  return trackIndexStale_;
}

// Only the flags change: Count, At, CountOf and NamesOf keep answering from the old list and map
// until each is built again.
void PlaylistIndex::MarkChanged() {
  DeviceLock lock(mutex_);
  listStale_ = true;
  trackIndexStale_ = true;
}

// Unlike MarkChanged, this empties the list at once, so Count reads 0 and At gives nullopt until
// the next BuildList; the track map is left as it is.
void PlaylistIndex::ForgetList() {
  DeviceLock lock(mutex_);
  listStale_ = true;
  playlists_.clear();
}

void PlaylistIndex::BuildList(TrackSource& source) {
  DeviceLock lock(mutex_);
  playlists_.clear();
  KernelId id;
  for (int more = source.FirstPlaylist(id); more; more = source.NextPlaylist(id)) playlists_.push_back(id);
  // Zero or one playlist is already in order, and its name is never read.
  if (playlists_.size() > 1) {
    std::vector<std::pair<std::string, KernelId>> named;
    named.reserve(playlists_.size());
    for (const KernelId& playlist : playlists_) {
      std::string name;
      try {
        // A throw leaves the name empty, so it sorts first: names "b", unreadable, "a" come out as
        // unreadable, "a", "b".
        name = source.PlaylistName(playlist);
      } catch (const std::exception&) {
      }
      named.emplace_back(std::move(name), playlist);
    }
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // `named` holds exactly one pair per list entry, so the sorted ids are written back in place.
    for (size_t i = 0; i < named.size(); ++i) playlists_[i] = named[i].second;
  }
  listStale_ = false;
}

KernelId PlaylistIndex::TrackKey(const KernelId& item) {
  KernelId key = item;
  // With the fourth word zeroed, every entry of one track maps to the same key; a track listed
  // twice in one playlist pushes that playlist twice, so CountOf reads 2 and NamesOf repeats the
  // name.
  key.key[3] = 0;
  return key;
}

void PlaylistIndex::BuildTrackIndex(TrackSource& source) {
  DeviceLock lock(mutex_);
  trackPlaylists_.clear();
  KernelId playlist;
  for (int more = source.FirstPlaylist(playlist); more; more = source.NextPlaylist(playlist)) {
    KernelId item;
    for (int items = source.FirstPlaylistItem(playlist, item); items; items = source.NextPlaylistItem(playlist, item))
      trackPlaylists_[TrackKey(item)].push_back(playlist);
  }
  trackIndexStale_ = false;
}

size_t PlaylistIndex::Count() const {
  DeviceLock lock(mutex_);
  return playlists_.size();
}

std::optional<KernelId> PlaylistIndex::At(size_t index) const {
  DeviceLock lock(mutex_);
  if (index >= playlists_.size()) return std::nullopt;
  return playlists_[index];
}

int PlaylistIndex::CountOf(const KernelId& track) const {
  DeviceLock lock(mutex_);
  // Counts entries, not distinct playlists; an unindexed track reads 0.
  auto it = trackPlaylists_.find(TrackKey(track));
  return it == trackPlaylists_.end() ? 0 : static_cast<int>(it->second.size());
}

std::string PlaylistIndex::NamesOf(const KernelId& track, TrackSource& source) const {
  DeviceLock lock(mutex_);
  auto it = trackPlaylists_.find(TrackKey(track));
  if (it == trackPlaylists_.end()) return {};
  std::string out;
  for (const KernelId& playlist : it->second) {
    if (!out.empty()) out += ", ";
    // Each name is read from the source on every call, while the lock is held.
    out += source.PlaylistName(playlist);
  }
  return out;
}

}  // namespace hub
