// The browse index: three maps from a name to its tracks, their sorted names,
// and each artist's albums.
#include "common/browse_index.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"

namespace hub {
namespace {

void SortNamesNoCase(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
}

}  // namespace

bool BrowseIndex::IdOrder::operator()(const KernelId& a, const KernelId& b) const {
  int c = std::memcmp(a.key, b.key, sizeof a.key);
  if (c != 0) return c < 0;
  return a.Name() < b.Name();
}

void BrowseIndex::Clear() {
  artistNames_.clear();
  albumNames_.clear();
  genreNames_.clear();
  artists_.clear();
  albums_.clear();
  genres_.clear();
  artistAlbums_.clear();
}

void BrowseIndex::Add(const KernelId& id, const std::string& artist, const std::string& album,
                      const std::string& genre) {
  artists_[artist].insert(id);
  albums_[album].insert(id);
  genres_[genre].insert(id);
  artistAlbums_[artist].insert(album);
}

void BrowseIndex::Finish() {
  auto names = [](const NameMap& map, std::vector<std::string>& out) {
    out.clear();
    for (const auto& [name, set] : map) out.push_back(name);
    SortNamesNoCase(out);
  };
  names(artists_, artistNames_);
  names(albums_, albumNames_);
  names(genres_, genreNames_);
}

bool BrowseIndex::AlbumsOf(std::string_view artist, std::vector<std::string>& albums) const {
  albums.clear();
  auto it = artistAlbums_.find(artist);
  if (it == artistAlbums_.end()) return false;
  albums.assign(it->second.begin(), it->second.end());
  SortNamesNoCase(albums);
  return true;
}

const BrowseIndex::TrackSet* BrowseIndex::Find(const NameMap& map, std::string_view name) {
  if (name.empty()) return nullptr;
  auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

const BrowseIndex::TrackSet* BrowseIndex::Candidates(std::string_view artist, std::string_view album,
                                                     std::string_view genre, size_t maxArtistSet) const {
  const TrackSet* chosen = nullptr;
  if (const TrackSet* s = Find(artists_, artist); s && s->size() <= maxArtistSet) chosen = s;
  if (const TrackSet* s = Find(albums_, album); s && (!chosen || s->size() < chosen->size())) chosen = s;
  if (const TrackSet* s = Find(genres_, genre); s && (!chosen || s->size() < chosen->size())) chosen = s;
  return chosen;
}

}  // namespace hub
