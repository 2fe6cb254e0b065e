// The artists, albums and genres of a device's tracks, each with its count of
// tracks: kept by the device and changed a track at a time, so pages of names
// take a finished list in one short hold instead of a search per name.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/records.h"
#include "common/track_key.h"

namespace hub {

struct NameCount {
  std::string name;
  int count = 0;
  bool operator==(const NameCount&) const = default;
};

// The names of one moment, in the order the browse walks give them (without
// regard to case, then by bytes). Immutable once made: shared by every page.
struct NameLists {
  std::vector<NameCount> artists;
  std::vector<NameCount> albums;
  std::vector<NameCount> genres;
  // Each artist's albums as indexes into `albums`, ascending (so in its order).
  std::vector<std::vector<uint32_t>> albumsOfArtist;

  // The albums `artist` has tracks in, each with the count of all its tracks
  // (the album's, not the artist's part of it); none for an unknown artist.
  std::vector<NameCount> AlbumsOf(std::string_view artist) const;
};

// Not thread-safe: the device keeps one under its lock.
class NameIndex {
 public:
  // Sets the names of the track `id` (a track not yet known is added).
  void Set(const KernelId& id, std::string_view artist, std::string_view album, std::string_view genre);
  void Remove(const KernelId& id);
  void Clear();
  // The lists as they stand, made once for each state and shared after.
  std::shared_ptr<const NameLists> Lists();

 private:
  using Counts = std::map<std::string, int, std::less<>>;
  struct TrackNames {
    Counts::iterator artist, album, genre;
  };
  static Counts::iterator Count(Counts& counts, std::string_view name);
  static void Uncount(Counts& counts, Counts::iterator it);
  void UncountTrack(const TrackNames& names);

  Counts artists_, albums_, genres_;
  // Tracks of each artist and album, keyed by their entries' names (whose
  // addresses stand while the entries do).
  std::map<std::pair<const std::string*, const std::string*>, int> artistAlbums_;
  std::unordered_map<TrackKey, TrackNames, TrackKeyHash> tracks_;
  std::shared_ptr<const NameLists> lists_;  // null after a change
};

// The lists last made and the change count they are current for, shared
// between threads: a page takes them without the device lock while the count
// stands still, and only the page that finds them out of date waits for it.
class SharedNameLists {
 public:
  // The lists published for `count`, or null.
  std::shared_ptr<const NameLists> For(uint64_t count) const;
  void Publish(uint64_t count, std::shared_ptr<const NameLists> lists);
  void Clear();

 private:
  mutable std::mutex mutex_;
  uint64_t count_ = 0;                       // under mutex_
  std::shared_ptr<const NameLists> lists_;  // under mutex_
};

}  // namespace hub
