// Building a query snapshot by the device's own walks, and patching one by
// the records that changed.
#include "common/query_snapshot.h"

#include <algorithm>
#include <stdexcept>

#include "common/kernel_device.h"
#include "common/records.h"

namespace hub {

namespace {

// Shifts the high bits down into the low ones, multiplies, and shifts again, so ids that differ
// only in their high bits still land on different slots. `mask` must be a power of two less one
// (the slot count less one), so the result always lies in 0..mask.
size_t SlotOf(uint64_t id, size_t mask) {
  id ^= id >> 33;
  id *= 0xff51afd7ed558ccdULL;
  id ^= id >> 33;
  return static_cast<size_t>(id) & mask;
}

// Ranges are 32-bit offsets and sizes, so the check runs before appending and the buffer is left
// unchanged when it throws. For example, a 10-byte buffer plus "abc" gives the range {10, 3}.
QuerySnapshot::TextRange Append(std::string& buffer, std::string_view text) {
  if (buffer.size() + text.size() > UINT32_MAX) throw std::length_error("query snapshot texts past 4 GiB");
  QuerySnapshot::TextRange range{static_cast<uint32_t>(buffer.size()), static_cast<uint32_t>(text.size())};
  buffer.append(text);
  return range;
}

// A track's record and locked flag into `t`, its texts appended to its
// block's; what reading threw is kept for the query that reads the row.
void ReadSnapshotTrack(KernelDevice& device, const KernelId& id, QuerySnapshot::TrackBlock& block, QuerySnapshot::Track& t) {
  static const _AUDIODATA kEmpty;
  _AUDIODATA record = kEmpty;
  // Resetting the row first means a row read again by a patch keeps no texts or failure index from
  // its earlier read.
  t = QuerySnapshot::Track();
  t.id = id.RecordId();
  try {
    device.GetTrackInfo(id, record);
    t.locked = device.GetTrackLocked(id);
  } catch (...) {
    // The row keeps its id and its place in the index, and only the failure's index is recorded.
    // Its numbers and texts stay at their reset values until a query reads the row and meets the
    // kept exception.
    t.failure = static_cast<int32_t>(block.failures.size());
    block.failures.push_back(std::current_exception());
    return;
  }
  t.trackNumber = record.trackNumber;
  t.length = record.length;
  t.year = record.year;
  t.bitrate = record.bitrate;
  t.size = record.size;
  t.playCount = record.playCount;
  t.rating = record.rating;
  t.fileType = record.fileType;
  t.texts[QuerySnapshot::kTextArtist] = Append(block.texts, record.artist.Get());
  t.texts[QuerySnapshot::kTextAlbum] = Append(block.texts, record.album.Get());
  t.texts[QuerySnapshot::kTextTitle] = Append(block.texts, record.title.Get());
  t.texts[QuerySnapshot::kTextGenre] = Append(block.texts, record.genre.Get());
  t.texts[QuerySnapshot::kTextComposer] = Append(block.texts, record.composer.Get());
  t.texts[QuerySnapshot::kTextComment] = Append(block.texts, record.comment.Get());
}

// A block's own copy with only the texts and failures its tracks point at,
// so records replaced again and again leave nothing behind.
std::shared_ptr<QuerySnapshot::TrackBlock> CompactTrackBlockCopy(const QuerySnapshot::TrackBlock& from) {
  auto block = std::make_shared<QuerySnapshot::TrackBlock>();
  block->tracks = from.tracks;
  // The old buffer's size is an upper bound for the new one, since only the texts still pointed at
  // are copied.
  block->texts.reserve(from.texts.size());
  for (QuerySnapshot::Track& t : block->tracks) {
    if (t.failure >= 0) {
      block->failures.push_back(from.failures[static_cast<size_t>(t.failure)]);
      // Failures are renumbered in the order the tracks point at them, dropping ones no track
      // names.
      t.failure = static_cast<int32_t>(block->failures.size() - 1);
    }
    // Each range is rewritten to point into the new buffer.
    for (QuerySnapshot::TextRange& range : t.texts) range = Append(block->texts, std::string_view(from.texts).substr(range.offset, range.size));
  }
  return block;
}

}  // namespace

int32_t QuerySnapshot::FindTrack(uint64_t id) const {
  const TrackIndex& index = *trackIndex;
  // With no hash slots (too many ids to number them in 32 bits), the search scans every row and
  // answers the first match.
  if (index.slots.empty()) {
    for (size_t row = 0; row < index.ids.size(); ++row)
      if (index.ids[row] == id) return static_cast<int32_t>(row);
    return -1;
  }
  // This is linear probing. A slot holds row+1, so 0 means empty and ends the search. The table
  // has at least twice as many slots as ids, so an empty slot always exists and the loop ends.
  const size_t mask = index.slots.size() - 1;
  for (size_t i = SlotOf(id, mask);; i = (i + 1) & mask) {
    uint32_t slot = index.slots[i];
    if (slot == 0) return -1;
    if (index.ids[slot - 1] == id) return static_cast<int32_t>(slot - 1);
  }
}

QuerySnapshot BuildQuerySnapshot(KernelDevice& device) {
  QuerySnapshot s;
  auto index = std::make_shared<QuerySnapshot::TrackIndex>();
  auto part = std::make_shared<QuerySnapshot::PlaylistPart>();
  KernelId id;
  if (int count = device.GetFirstTrack(id); count != 0) {
    // The reserve is capped at 1<<20 ids, whatever count the device reports.
    if (count > 0) index->ids.reserve(static_cast<size_t>(std::min(count, 1 << 20)));
    std::shared_ptr<QuerySnapshot::TrackBlock> block;
    do {
      // Tracks fill blocks of kTrackBlockRows in the device's walk order, so row r sits in block r
      // >> kTrackBlockShift at r & (kTrackBlockRows - 1). PatchQuerySnapshot relies on this
      // layout.
      if (!block || block->tracks.size() == QuerySnapshot::kTrackBlockRows) {
        if (block) s.trackBlocks.push_back(std::move(block));
        block = std::make_shared<QuerySnapshot::TrackBlock>();
        block->tracks.reserve(QuerySnapshot::kTrackBlockRows);
      }
      ReadSnapshotTrack(device, id, *block, block->tracks.emplace_back());
      index->ids.push_back(id.RecordId());
    } while (device.GetNextTrack(id) != 0);
    s.trackBlocks.push_back(std::move(block));
  }
  std::vector<KernelId> playlists;
  if (device.GetFirstPlaylist(id) != 0) {
    do {
      playlists.push_back(id);
    } while (device.GetNextPlaylist(id) != 0);
  }
  for (const KernelId& playlist : playlists) {
    part->playlists.push_back({playlist.RecordId(), Append(part->texts, device.GetPlaylistName(playlist))});
    KernelId item;
    uint32_t position = 0;
    // A playlist with no items is still listed, only without item rows.
    if (device.GetFirstPlaylistItem(playlist, item) == 0) continue;
    do {
      part->items.push_back({playlist.RecordId(), position++, item.RecordId()});
    } while (device.GetNextPlaylistItem(playlist, item) != 0);
  }
  auto ascending = [](const auto& list, auto key) {
    for (size_t i = 1; i < list.size(); ++i) {
      if (key(list[i - 1]) > key(list[i])) return false;
    }
    return true;
  };
  const std::vector<uint64_t>& ids = index->ids;
  // Slots store row+1 as uint32_t, so the table is built only below this bound. Past it, lookups
  // scan and the ids count as not unique.
  if (ids.size() < UINT32_MAX / 4) {
    size_t slots = 16;
    while (slots < ids.size() * 2) slots *= 2;
    index->slots.assign(slots, 0);
    for (size_t row = 0; row < ids.size(); ++row) {
      size_t i = SlotOf(ids[row], slots - 1);
      while (index->slots[i] != 0 && ids[index->slots[i] - 1] != ids[row]) i = (i + 1) & (slots - 1);
      // A duplicate id keeps the first row's slot, and the index is marked not unique.
      if (index->slots[i] == 0) index->slots[i] = static_cast<uint32_t>(row + 1);  // the first row keeps the slot
      else index->unique = false;
    }
  } else {
    index->unique = false;
  }
  index->ascending = ascending(ids, [](uint64_t v) { return v; });
  part->playlistsAscending = ascending(part->playlists, [](const QuerySnapshot::Playlist& p) { return p.id; });
  part->itemsAscending = ascending(part->items, [](const QuerySnapshot::PlaylistItem& i) { return i.playlist; });
  s.trackIndex = std::move(index);
  s.playlistPart = std::move(part);
  return s;
}

std::optional<QuerySnapshot> PatchQuerySnapshot(const QuerySnapshot& old, KernelDevice& device, std::span<const KernelId> changed) {
  // Past this many, a fresh build costs about as much.
  if (!old.trackIndex->unique || changed.size() > std::max<size_t>(64, old.TrackCount() / 64)) return std::nullopt;
  QuerySnapshot s = old;  // every block shared until a change copies it
  std::vector<std::shared_ptr<QuerySnapshot::TrackBlock>> owned(s.trackBlocks.size());
  for (const KernelId& id : changed) {
    int32_t row = s.FindTrack(id.RecordId());
    if (row < 0) return std::nullopt;  // a new track: its place is the device's walk's
    const size_t at = static_cast<size_t>(row);
    const size_t b = at >> QuerySnapshot::kTrackBlockShift;
    // Each touched block is copied and compacted once per patch, so the old snapshot's shared
    // blocks are never written.
    if (!owned[b]) {
      owned[b] = CompactTrackBlockCopy(*s.trackBlocks[b]);
      s.trackBlocks[b] = owned[b];
    }
    ReadSnapshotTrack(device, id, *owned[b], owned[b]->tracks[at & (QuerySnapshot::kTrackBlockRows - 1)]);
  }
  return s;
}

}  // namespace hub
