// A read-only copy of a device's tracks, playlists and playlist entries as the
// SQL tables read them, laid out for scanning: fixed fields side by side, texts
// as ranges of a buffer. Immutable once built, so queries on any thread share
// it without the device's lock. Tracks lie in blocks shared between
// snapshots: a snapshot made by a change of a few records copies only the
// blocks of those records.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hub {

class KernelDevice;
struct KernelId;

struct QuerySnapshot {
  enum TrackText { kTextArtist, kTextAlbum, kTextTitle, kTextGenre, kTextComposer, kTextComment, kTextCount };
  struct TextRange {
    uint32_t offset = 0;
    uint32_t size = 0;
  };
  struct Track {
    uint64_t id = 0;  // the KernelId's 64-bit key
    uint32_t trackNumber = 0, length = 0, year = 0, bitrate = 0, size = 0, playCount = 0;
    int32_t locked = 0;  // GetTrackLocked's answer
    int32_t failure = -1;  // index into its block's failures when reading the record threw
    uint8_t rating = 0;
    uint8_t fileType = 0;
    std::array<TextRange, kTextCount> texts{};  // in its block's texts
  };
  struct Playlist {
    uint64_t id = 0;
    TextRange name;  // in the playlist part's texts
  };
  struct PlaylistItem {
    uint64_t playlist = 0;
    uint32_t position = 0;
    uint64_t track = 0;
  };

  static constexpr size_t kTrackBlockShift = 10;
  static constexpr size_t kTrackBlockRows = size_t{1} << kTrackBlockShift;
  struct TrackBlock {
    std::vector<Track> tracks;  // up to kTrackBlockRows, in the device's walk order
    std::string texts;
    // What reading a track's record threw: a query that reads that track's
    // fields throws it then, as a walk of the device would have.
    std::vector<std::exception_ptr> failures;
  };
  // The ids, which a change of records leaves as they are.
  struct TrackIndex {
    std::vector<uint64_t> ids;  // every track's id side by side
    // Open addressing over ids: row + 1 of the first track with an id, 0 for a free slot.
    std::vector<uint32_t> slots;
    bool ascending = true;  // ids never go down, so rows are found by binary search
    bool unique = true;     // no two tracks share an id
  };
  struct PlaylistPart {
    std::vector<Playlist> playlists;
    std::vector<PlaylistItem> items;  // playlist by playlist, each in its order
    std::string texts;
    bool playlistsAscending = true, itemsAscending = true;
  };

  std::vector<std::shared_ptr<const TrackBlock>> trackBlocks;
  std::shared_ptr<const TrackIndex> trackIndex = std::make_shared<TrackIndex>();
  std::shared_ptr<const PlaylistPart> playlistPart = std::make_shared<PlaylistPart>();

  size_t TrackCount() const { return trackIndex->ids.size(); }
  const Track& TrackAt(size_t row) const { return trackBlocks[row >> kTrackBlockShift]->tracks[row & (kTrackBlockRows - 1)]; }
  uint64_t TrackId(size_t row) const { return trackIndex->ids[row]; }
  std::string_view TrackTextAt(size_t row, TrackText which) const {
    const TrackBlock& block = *trackBlocks[row >> kTrackBlockShift];
    TextRange range = block.tracks[row & (kTrackBlockRows - 1)].texts[which];
    return std::string_view(block.texts).substr(range.offset, range.size);
  }
  // Rethrows what reading the row's record threw, if it threw.
  void ThrowTrackFailure(size_t row) const {
    const TrackBlock& block = *trackBlocks[row >> kTrackBlockShift];
    int32_t failure = block.tracks[row & (kTrackBlockRows - 1)].failure;
    if (failure >= 0) std::rethrow_exception(block.failures[static_cast<size_t>(failure)]);
  }
  // The first row of the track with that id, or -1.
  int32_t FindTrack(uint64_t id) const;

  const std::vector<Playlist>& Playlists() const { return playlistPart->playlists; }
  const std::vector<PlaylistItem>& Items() const { return playlistPart->items; }
  std::string_view PlaylistName(const Playlist& p) const {
    return std::string_view(playlistPart->texts).substr(p.name.offset, p.name.size);
  }
};

// Walks the device (tracks with their records and locked flags, playlists
// and their entries) into a new snapshot. The caller holds the device's lock.
QuerySnapshot BuildQuerySnapshot(KernelDevice& device);

// `old` with the records of the changed tracks read again from the device: a
// change of a few records costs those records and their blocks, not a walk of
// the device. nullopt when only a build gives the same snapshot (a track not
// in `old`, shared ids) or costs little more. The caller holds the device's lock.
std::optional<QuerySnapshot> PatchQuerySnapshot(const QuerySnapshot& old, KernelDevice& device, std::span<const KernelId> changed);

}  // namespace hub
