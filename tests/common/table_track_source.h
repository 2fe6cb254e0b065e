// A TrackSource over tables of records, for the indexes' tests.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/track_source.h"

namespace hub::test {

struct TableTrack {
  uint32_t id;
  std::string artist, album, title;
};
struct TablePlaylist {
  uint32_t id;
  std::string name;  // "!" : reading the name fails
  std::vector<KernelId> items;
};

// Each walk starts with First*, which resets its cursor and then hands over to Next*; these return
// 1 while an id is filled in and 0 at the end. All playlists share one item cursor, so walking the
// items of two playlists at once mixes their positions.
class TableTrackSource final : public TrackSource {
 public:
  std::vector<TableTrack> tracks;
  std::vector<TablePlaylist> playlists;
  int walks = 0;  // walks begun, of tracks or playlists

  int FirstTrack(KernelId& id) override {
    // Only track and playlist walks are counted; walks over playlist items are not.
    ++walks;
    trackCursor_ = 0;
    return NextTrack(id);
  }
  int NextTrack(KernelId& id) override {
    if (trackCursor_ >= tracks.size()) return 0;
    id = KernelId(tracks[trackCursor_++].id);
    return 1;
  }
  // A track id that is not in the table leaves the record unchanged, and because the loop does not
  // stop at a match, the last row with that id wins.
  void ReadTrack(const KernelId& id, _AUDIODATA& record) override {
    for (const TableTrack& t : tracks) {
      // Only key[0] is compared; any other parts of the key are ignored.
      if (t.id != id.key[0]) continue;
      record.artist.Set(t.artist);
      record.album.Set(t.album);
      record.title.Set(t.title);
    }
  }
  int FirstPlaylist(KernelId& playlist) override {
    ++walks;
    playlistCursor_ = 0;
    return NextPlaylist(playlist);
  }
  int NextPlaylist(KernelId& playlist) override {
    if (playlistCursor_ >= playlists.size()) return 0;
    playlist = KernelId(playlists[playlistCursor_++].id);
    return 1;
  }
  int FirstPlaylistItem(const KernelId& playlist, KernelId& item) override {
    itemCursor_ = 0;
    return NextPlaylistItem(playlist, item);
  }
  int NextPlaylistItem(const KernelId& playlist, KernelId& item) override {
    // A playlist that is not in the table throws std::out_of_range from Find, and
    // FirstPlaylistItem throws the same way.
    const TablePlaylist& p = Find(playlist);
    if (itemCursor_ >= p.items.size()) return 0;
    item = p.items[itemCursor_++];
    return 1;
  }
  std::string PlaylistName(const KernelId& playlist) override {
    const TablePlaylist& p = Find(playlist);
    if (p.name == "!") throw std::runtime_error("unreadable name");
    return p.name;
  }

 private:
  // The list is searched in order and the first playlist with a matching id is returned.
  const TablePlaylist& Find(const KernelId& playlist) const {
    for (const TablePlaylist& p : playlists)
      if (p.id == playlist.key[0]) return p;
    throw std::out_of_range("no such playlist");
  }
  size_t trackCursor_ = 0;
  size_t playlistCursor_ = 0;
  size_t itemCursor_ = 0;
};

}  // namespace hub::test
