// BrowseIndex: the artist, album and genre names of a device's tracks and the
// tracks under each name, made from one walk of their records; the Artists,
// Albums and Genres folders list its names and FindTracks takes its smallest
// set of candidates.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/records.h"

namespace hub {

// Threading: none of its own; its owner's lock guards it (KernelDevice's lock).
class BrowseIndex {
 public:
  // Ids in key order, then by name.
  struct IdOrder {
    bool operator()(const KernelId& a, const KernelId& b) const;
  };
  using TrackSet = std::set<KernelId, IdOrder>;

  void Clear();
  // One track of the walk; Finish sorts the names once the walk has ended.
  void Add(const KernelId& id, const std::string& artist, const std::string& album, const std::string& genre);
  void Finish();

  // The names sorted without regard to case (equal ones in byte order).
  const std::vector<std::string>& Artists() const { return artistNames_; }
  const std::vector<std::string>& Albums() const { return albumNames_; }
  const std::vector<std::string>& Genres() const { return genreNames_; }
  // The albums of `artist`, sorted as the names are; false when it has no track.
  bool AlbumsOf(std::string_view artist, std::vector<std::string>& albums) const;
  // The smallest of the sets the given names (empty: not given) have; an
  // artist's set larger than `maxArtistSet` is not taken. Null when none is.
  const TrackSet* Candidates(std::string_view artist, std::string_view album, std::string_view genre,
                             size_t maxArtistSet) const;

 private:
  using NameMap = std::map<std::string, TrackSet, std::less<>>;
  static const TrackSet* Find(const NameMap& map, std::string_view name);
  std::vector<std::string> artistNames_, albumNames_, genreNames_;
  std::map<std::string, std::set<std::string>, std::less<>> artistAlbums_;
  NameMap artists_, albums_, genres_;
};

}  // namespace hub
