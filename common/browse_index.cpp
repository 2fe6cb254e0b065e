// The browse index: each track's three names, the tracks under each name and
// the sorted name lists.
#include "common/browse_index.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "common/text.h"

namespace hub {
namespace {

// Names that CompareNoCase calls equal fall back to byte order, so the list is the same on every
// run; "ABBA" sorts before "abba" because 'A' is a smaller byte than 'a'.
void SortNamesNoCase(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int c = CompareNoCase(a, b);
    return c != 0 ? c < 0 : a < b;
  });
}

// Orders TrackKeys the way IdOrder orders KernelIds: raw key bytes first, then name. The track
// lists inside a Name are sorted by this, which is what lets Candidates promise IdOrder.
template <class Key>
bool KeyBefore(const Key& a, const Key& b) {
  int c = std::memcmp(a.key.data(), b.key.data(), sizeof a.key);
  if (c != 0) return c < 0;
  return a.name < b.name;
}

}  // namespace

// The key array is compared as bytes with memcmp, not as numbers, and names only break ties
// between equal keys.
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
  tracks_.clear();
  namesChanged_ = {};
}

// Finds or makes the name's entry and appends the track. `added` is only ever set to true here, so
// it gathers changes until Finish clears it. The returned element address is kept in Track; it
// stays valid across rehashing.
BrowseIndex::NameEntry* BrowseIndex::Enter(NameMap& map, std::string_view name, const TrackMap::value_type* track,
                                           bool& added) {
  auto it = map.find(name);
  if (it == map.end()) {
    it = map.emplace(std::string(name), Name()).first;
    added = true;
  }
  Name& entry = it->second;
  // A walk in key order keeps each list in order as it goes.
  if (!entry.tracks.empty() && entry.ordered && !KeyBefore(entry.tracks.back()->first, track->first))
    entry.ordered = false;
  // Appending keeps `ordered` only while each new key follows the last: keys 1, 2, 3 stay ordered,
  // but 3 then 2 leaves the sort to Finish.
  entry.tracks.push_back(track);
  return &*it;
}

// The track must be in the entry's list, which holds because each track enters all three of its
// names. The search is linear in that name's track count. Erasing keeps the others in order, so
// `ordered` stays true.
void BrowseIndex::Leave(NameMap& map, NameEntry* entry, const TrackMap::value_type* track, bool& dropped) {
  auto& tracks = entry->second.tracks;
  tracks.erase(std::find(tracks.begin(), tracks.end(), track));  // order stays
  if (tracks.empty()) {
    // Erasing frees `entry`. The track's pointer to it is then stale until Enter overwrites it or
    // Remove erases the track.
    map.erase(map.find(entry->first));
    dropped = true;
  }
}

// A fresh track gets null pointers, which the three Enter calls fill. A known track leaves and
// re-enters all three names even if only one differs. An unchanged name still sees the track moved
// to its list's end. If that name had only this track, it is dropped and added again, which marks
// its list changed.
void BrowseIndex::Set(const KernelId& id, std::string_view artist, std::string_view album, std::string_view genre) {
  TrackKey key = TrackKey::Of(id);
  auto [it, fresh] = tracks_.try_emplace(std::move(key), Track{nullptr, nullptr, nullptr});
  Track& track = it->second;
  if (!fresh) {
    // The names are compared before any Leave, because Leave may erase the entries these pointers
    // refer to.
    if (track.artist->first == artist && track.album->first == album && track.genre->first == genre) return;
    Leave(artists_, track.artist, &*it, namesChanged_[0]);
    Leave(albums_, track.album, &*it, namesChanged_[1]);
    Leave(genres_, track.genre, &*it, namesChanged_[2]);
  }
  track.artist = Enter(artists_, artist, &*it, namesChanged_[0]);
  track.album = Enter(albums_, album, &*it, namesChanged_[1]);
  track.genre = Enter(genres_, genre, &*it, namesChanged_[2]);
}

// An unknown id is ignored. The Leave calls come before the erase because they look for this
// element's address.
void BrowseIndex::Remove(const KernelId& id) {
  auto it = tracks_.find(TrackKey::Of(id));
  if (it == tracks_.end()) return;
  Leave(artists_, it->second.artist, &*it, namesChanged_[0]);
  Leave(albums_, it->second.album, &*it, namesChanged_[1]);
  Leave(genres_, it->second.genre, &*it, namesChanged_[2]);
  tracks_.erase(it);
}

// Sorts only the lists marked unordered. A name list is rebuilt only when its kind of name was
// added or dropped; the lambda then clears that flag.
void BrowseIndex::Finish() {
  auto finish = [](NameMap& map, std::vector<std::string>& names, bool& changed) {
    for (auto& [name, entry] : map) {
      if (entry.ordered) continue;
      std::sort(entry.tracks.begin(), entry.tracks.end(), [](const auto* a, const auto* b) { return KeyBefore(a->first, b->first); });
      entry.ordered = true;
    }
    if (!changed) return;
    names.clear();
    names.reserve(map.size());
    for (const auto& [name, entry] : map) names.push_back(name);
    SortNamesNoCase(names);
    changed = false;
  };
  finish(artists_, artistNames_, namesChanged_[0]);
  finish(albums_, albumNames_, namesChanged_[1]);
  finish(genres_, genreNames_, namesChanged_[2]);
}

// `albums` is cleared first, so false leaves it empty. The string_views in `seen` point at album
// map keys, which outlive the call.
bool BrowseIndex::AlbumsOf(std::string_view artist, std::vector<std::string>& albums) const {
  albums.clear();
  const Name* entry = Find(artists_, artist);
  if (!entry) return false;
  std::set<std::string_view> seen;
  for (const auto* track : entry->tracks)
    if (seen.insert(track->second.album->first).second) albums.emplace_back(track->second.album->first);
  SortNamesNoCase(albums);
  return true;
}

// The transparent hash and equal_to<> let a string_view be looked up without building a
// std::string.
const BrowseIndex::Name* BrowseIndex::Find(const NameMap& map, std::string_view name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

// Ties keep the earlier set, so an artist beats an album of the same size. Example: artist 500
// tracks with maxArtistSet 200 is skipped, album 12, genre 3000: the album's 12 are returned. They
// are in IdOrder only if Finish ran since the last change.
std::vector<KernelId> BrowseIndex::Candidates(std::string_view artist, std::string_view album, std::string_view genre,
                                              size_t maxArtistSet) const {
  const Name* chosen = nullptr;
  auto take = [&](const NameMap& map, std::string_view name, size_t bound) {
    if (name.empty()) return;
    const Name* entry = Find(map, name);
    if (entry && entry->tracks.size() <= bound && (!chosen || entry->tracks.size() < chosen->tracks.size())) chosen = entry;
  };
  take(artists_, artist, maxArtistSet);
  take(albums_, album, SIZE_MAX);
  take(genres_, genre, SIZE_MAX);
  std::vector<KernelId> ids;
  if (!chosen) return ids;
  ids.resize(chosen->tracks.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    const TrackKey& key = chosen->tracks[i]->first;
    std::memcpy(ids[i].key, key.key.data(), sizeof ids[i].key);
    ids[i].SetName(key.name);
  }
  return ids;
}

}  // namespace hub
