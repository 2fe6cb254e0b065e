// The name index: counts kept a track at a time, laid out as sorted lists
// once for each state that is asked for.
#include "common/name_index.h"

#include <algorithm>
#include <utility>

#include "common/text.h"

namespace hub {

std::vector<NameCount> NameLists::AlbumsOf(std::string_view artist) const {
  // The artists are in the browse order, not by bytes: a walk finds the name.
  auto it = std::find_if(artists.begin(), artists.end(), [&](const NameCount& a) { return a.name == artist; });
  std::vector<NameCount> out;
  if (it == artists.end()) return out;
  for (uint32_t album : albumsOfArtist[static_cast<size_t>(it - artists.begin())]) out.push_back(albums[album]);
  return out;
}

NameIndex::Counts::iterator NameIndex::Count(Counts& counts, std::string_view name) {
  auto it = counts.find(name);
  // An unknown name enters with 0 and is then counted. Iterators into a std::map stay valid as
  // other entries come and go, so TrackNames can hold them.
  if (it == counts.end()) it = counts.emplace(std::string(name), 0).first;
  ++it->second;
  return it;
}

void NameIndex::Uncount(Counts& counts, Counts::iterator it) {
  // The entry goes at zero. Only a track that stops using the name calls this, so no held iterator
  // is left pointing at the erased entry.
  if (--it->second == 0) counts.erase(it);
}

void NameIndex::UncountTrack(const TrackNames& names) {
  // The key is made of the addresses of the map entries' names. The pair is there because Set
  // counted it for this track.
  auto pair = artistAlbums_.find({&names.artist->first, &names.album->first});
  if (--pair->second == 0) artistAlbums_.erase(pair);
  Uncount(artists_, names.artist);
  Uncount(albums_, names.album);
  Uncount(genres_, names.genre);
}

void NameIndex::Set(const KernelId& id, std::string_view artist, std::string_view album, std::string_view genre) {
  TrackKey key = TrackKey::Of(id);
  auto [track, added] = tracks_.try_emplace(std::move(key));
  TrackNames& names = track->second;
  if (!added) {
    // Unchanged names return without dropping the lists, so an identical rewrite causes no
    // rebuild.
    if (names.artist->first == artist && names.album->first == album && names.genre->first == genre) return;
    // The old counts are taken down first, while their entries and addresses are still valid. If a
    // track was an artist's only one, that entry is erased and a new one made below.
    UncountTrack(names);
  }
  names = {Count(artists_, artist), Count(albums_, album), Count(genres_, genre)};
  // For example, two tracks by "A" on "X" give artists_["A"] = 2 and a count of 2 for the pair
  // (&"A", &"X").
  ++artistAlbums_[{&names.artist->first, &names.album->first}];
  lists_.reset();
}

void NameIndex::Remove(const KernelId& id) {
  auto track = tracks_.find(TrackKey::Of(id));
  // An unknown id changes nothing and keeps the lists.
  if (track == tracks_.end()) return;
  UncountTrack(track->second);
  tracks_.erase(track);
  lists_.reset();
}

void NameIndex::Clear() {
  tracks_.clear();
  artistAlbums_.clear();
  artists_.clear();
  albums_.clear();
  genres_.clear();
  lists_.reset();
}

namespace {

// One kind's names in browse order (without regard to case, ties in byte
// order, which the counts are kept in); `order` gets each entry's place.
std::vector<NameCount> BrowseOrderOf(const std::map<std::string, int, std::less<>>& counts,
                                     std::unordered_map<const std::string*, uint32_t>& order) {
  std::vector<const std::pair<const std::string, int>*> entries;
  entries.reserve(counts.size());
  for (const auto& entry : counts) entries.push_back(&entry);
  // The stable sort keeps the map's byte order among names that match without case. For example,
  // "ABBA" stays before "abba".
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return CompareNoCase(a->first, b->first) < 0; });
  std::vector<NameCount> out;
  out.reserve(entries.size());
  order.reserve(entries.size());
  for (const auto* entry : entries) {
    // The entry's place is keyed by the address of the map's name, the same address artistAlbums_
    // uses.
    order.emplace(&entry->first, static_cast<uint32_t>(out.size()));
    out.push_back({entry->first, entry->second});
  }
  return out;
}

}  // namespace

std::shared_ptr<const NameLists> NameIndex::Lists() {
  if (lists_) return lists_;
  auto lists = std::make_shared<NameLists>();
  std::unordered_map<const std::string*, uint32_t> artistOrder, albumOrder, genreOrder;
  lists->artists = BrowseOrderOf(artists_, artistOrder);
  lists->albums = BrowseOrderOf(albums_, albumOrder);
  lists->genres = BrowseOrderOf(genres_, genreOrder);
  lists->albumsOfArtist.resize(lists->artists.size());
  for (const auto& [pair, count] : artistAlbums_) {
    // at() always finds both names, since a pair is only counted together with its artist and
    // album.
    lists->albumsOfArtist[artistOrder.at(pair.first)].push_back(albumOrder.at(pair.second));
  }
  // The album indexes follow browse order, so sorting them gives each artist's albums in that
  // order.
  for (auto& albums : lists->albumsOfArtist) std::sort(albums.begin(), albums.end());
  lists_ = std::move(lists);
  return lists_;
}

std::shared_ptr<const NameLists> SharedNameLists::For(uint64_t count) const {
  std::lock_guard lock(mutex_);
  // Null when nothing is published, or when the lists belong to another change count.
  return lists_ && count_ == count ? lists_ : nullptr;
}

void SharedNameLists::Publish(uint64_t count, std::shared_ptr<const NameLists> lists) {
  // Declared before the lock guard, so it is destroyed after the guard. The old lists are
  // therefore released outside the lock.
  std::shared_ptr<const NameLists> old;  // let go of outside the lock
  std::lock_guard lock(mutex_);
  old = std::exchange(lists_, std::move(lists));
  count_ = count;
}

// Publishes null with count 0, so For answers null for every count.
void SharedNameLists::Clear() { Publish(0, nullptr); }

}  // namespace hub
