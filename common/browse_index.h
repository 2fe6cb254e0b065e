// BrowseIndex: the artist, album and genre names of a device's tracks and the
// tracks under each name; the Artists, Albums and Genres folders list its
// names and FindTracks takes its smallest set of candidates. Made from one
// walk of the records and changed a track at a time after (a tag edit reads
// that track again, not every track).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/records.h"
#include "common/track_key.h"

namespace hub {

// Threading: none of its own; its owner's lock guards it (KernelDevice's lock).
class BrowseIndex {
 public:
  // Ids in key order, then by name.
  struct IdOrder {
    bool operator()(const KernelId& a, const KernelId& b) const;
  };

  void Clear();
  // The names of track `id`: a track not yet known is added, a known one
  // takes these names instead of its own. Finish once the changes are made.
  void Set(const KernelId& id, std::string_view artist, std::string_view album, std::string_view genre);
  void Remove(const KernelId& id);
  // Orders what the changes since the last Finish touched.
  void Finish();

  // The names sorted without regard to case (equal ones in byte order).
  const std::vector<std::string>& Artists() const { return artistNames_; }
  const std::vector<std::string>& Albums() const { return albumNames_; }
  const std::vector<std::string>& Genres() const { return genreNames_; }
  size_t TrackCount() const { return tracks_.size(); }
  // The albums of `artist`, sorted as the names are; false when it has no track.
  bool AlbumsOf(std::string_view artist, std::vector<std::string>& albums) const;
  // The tracks of the smallest of the sets the given names (empty: not
  // given) have, in IdOrder; an artist's set larger than `maxArtistSet` is
  // not taken. Empty when none is.
  std::vector<KernelId> Candidates(std::string_view artist, std::string_view album, std::string_view genre,
                                   size_t maxArtistSet) const;

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  struct Track;
  struct Name {
    // Its tracks, in IdOrder once Finish ran.
    std::vector<const std::pair<const TrackKey, Track>*> tracks;
    bool ordered = true;
  };
  using NameMap = std::unordered_map<std::string, Name, NameHash, std::equal_to<>>;
  using NameEntry = NameMap::value_type;
  // Element addresses of both maps stand while the elements do.
  struct Track {
    NameEntry* artist;
    NameEntry* album;
    NameEntry* genre;
  };
  using TrackMap = std::unordered_map<TrackKey, Track, TrackKeyHash>;

  NameEntry* Enter(NameMap& map, std::string_view name, const TrackMap::value_type* track, bool& added);
  void Leave(NameMap& map, NameEntry* entry, const TrackMap::value_type* track, bool& dropped);
  static const Name* Find(const NameMap& map, std::string_view name);

  TrackMap tracks_;
  NameMap artists_, albums_, genres_;
  std::vector<std::string> artistNames_, albumNames_, genreNames_;
  // Which name lists a change added to or took from since the last Finish.
  std::array<bool, 3> namesChanged_{};
};

}  // namespace hub
