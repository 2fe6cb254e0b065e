// The KernelDevice track records: one record from the family's single-field
// reads, and batches of them for a walk or a list of ids.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/kernel_device.h"
#include "common/track_records.h"

namespace hub {

// --- Track records ---

int KernelDevice::GetTrackInfo(const KernelId& id, _AUDIODATA& record) {
  // Each field comes from its own single-field read. All the reads run under one hold of the lock,
  // so the record reflects one state of the device.
  DeviceLock lock(mutex_);
  record.path.Set(GetTrackItemName(id));
  record.size = static_cast<uint32_t>(GetTrackSizeKB(id));
  record.artist.Set(GetTrackArtist(id));
  record.album.Set(GetTrackAlbum(id));
  record.trackNumber = static_cast<uint32_t>(GetTrackNumber(id));
  record.title.Set(GetTrackTitle(id));
  // Only the low byte is kept, so a codec of 0x1A3 is stored as 0xA3. The locked flag below is cut
  // the same way.
  record.fileType = static_cast<uint8_t>(GetTrackCodec(id) & 0xFF);
  record.length = static_cast<uint32_t>(GetTrackLength(id));
  record.bitrate = static_cast<uint32_t>(GetTrackBitrate(id));
  record.year = static_cast<uint32_t>(GetTrackValue4140(id));
  record.genre.Set(GetTrackText4150(id));
  record.comment.Set(GetTrackText4160(id));
  record.locked = static_cast<uint8_t>(GetTrackLocked(id) & 0xFF);
  return 0;
}

// Leaves `record` as it is and answers 0.
int KernelDevice::ReadFileTrackInfo(std::string_view, _AUDIODATA&) { return 0; }

std::vector<KernelId> KernelDevice::TrackIds() {
  OwnWalk walk(*this);
  DeviceLock lock(mutex_);
  // The first callback starts the walk and the second continues it. CollectWalk gathers the ids
  // they hand out while the lock is held.
  return CollectWalk([this](KernelId& id) { return GetFirstTrack(id); },
                     [this](KernelId& id) { return GetNextTrack(id); });
}

std::string KernelDevice::BuildTrackFileName(const KernelId& id) {
  DeviceLock lock(mutex_);
  std::string artist = GetTrackArtist(id), album = GetTrackAlbum(id);
  int number = GetTrackNumber(id);
  std::string title = GetTrackTitle(id);
  std::string_view ext = GetExtensionForFileType(GetTrackCodec(id));
  char num[16];
  // The number is padded to at least two digits: 7 gives "07" and 123 gives "123". The name comes
  // out as "artist - album - 07 - title.ext", and the parts are not cleaned of path characters.
  std::snprintf(num, sizeof num, "%02d", number);
  std::string out;
  // The extra 16 bytes cover the three " - " separators, the dot and a two-digit number.
  out.reserve(artist.size() + album.size() + title.size() + ext.size() + 16);
  out.append(artist).append(" - ").append(album).append(" - ").append(num).append(" - ").append(title);
  out.append(".").append(ext);
  return out;
}

int KernelDevice::GetFirstTrackInfo(KernelId& id, _AUDIODATA& record) {
  DeviceLock lock(mutex_);
  int result = GetFirstTrack(id);
  // The record is filled from `id` whatever GetFirstTrack answered, including when the walk is
  // already over.
  GetTrackInfo(id, record);
  return result;
}

int KernelDevice::GetNextTrackInfo(KernelId& id, _AUDIODATA& record) {
  DeviceLock lock(mutex_);
  int result = GetNextTrack(id);
  GetTrackInfo(id, record);
  return result;
}

bool KernelDevice::WriteTrackRecord(TrackRecordWriter& out, const KernelId& id) {
  // An id with no track still takes a slot, marked by a null record, so the answer keeps one entry
  // for each id asked. A false return from Add ends the batch.
  if (!HasTrack(id)) return out.Add(id, nullptr);
  _AUDIODATA record;
  GetTrackInfo(id, record);
  return out.Add(id, &record);
}

int KernelDevice::GetTrackRecords(int walk, int start, const KernelId& scope, KdpRecordArea& area) {
  DeviceLock lock(mutex_);
  std::vector<KernelId> ids;
  // The ids are read out of `area` before the writer is made over that same area.
  if (walk == kTrackRecordsOfIds) ids = ReadTrackRecordIds(area);
  TrackRecordWriter out(area);
  auto add = [&](const KernelId& id) { return WriteTrackRecord(out, id); };
  if (walk == kTrackRecordsOfIds) {
    size_t n = 0;
    while (n < ids.size() && add(ids[n])) ++n;
    out.Finish(n == ids.size(), static_cast<uint32_t>(ids.size()));
    return static_cast<int>(out.Count());
  }
  if (walk != kTrackRecordsAll && walk != kTrackRecordsFound && walk != kTrackRecordsPlaylist) {
    throw std::invalid_argument("No such walk of track records: " + std::to_string(walk));
  }
  WalkPlace& place = CurrentWalkPlace();
  KernelId id;
  uint32_t total = 0;
  int more = 0;
  // A start resets the place: the walk is remembered and any id held back from an earlier walk is
  // dropped.
  if (start) {
    place.recordWalk = walk;
    place.pendingWalk = -1;
    if (walk == kTrackRecordsAll) more = GetFirstTrack(id);
    else if (walk == kTrackRecordsPlaylist) more = GetFirstPlaylistItem(scope, id);
    else if (!place.searchResults.empty()) {
      id = place.searchResults[0];
      place.searchCursor = 1;
      more = static_cast<int>(place.searchResults.size());
    }
    // Only a starting batch reports a total: the first-item reads answer the count. Later batches
    // pass 0.
    total = more > 0 ? static_cast<uint32_t>(more) : 0;
  } else if (place.recordWalk != walk) {
    // Its place went with a disconnect (or the caller never started it):
    // going on from nowhere would end the listing early without a word.
    throw std::runtime_error("The walk of the track records was ended by a change of the player; list again.");
  } else if (place.pendingWalk == walk) {
    // The id that did not fit last time is offered first, before the walk moves on.
    id = place.pending;
    more = 1;
  } else {
    more = walk == kTrackRecordsAll ? GetNextTrack(id)
           : walk == kTrackRecordsPlaylist ? GetNextPlaylistItem(scope, id)
                                            : FindNextTrack(id);
  }
  // Cleared here so it is set again only if an id fails to fit in this batch.
  place.pendingWalk = -1;
  while (more) {
    if (!add(id)) {
      // Taken from the walk but not answered: the next batch starts with it.
      place.pendingWalk = walk;
      place.pending = id;
      break;
    }
    more = walk == kTrackRecordsAll ? GetNextTrack(id)
           : walk == kTrackRecordsPlaylist ? GetNextPlaylistItem(scope, id)
                                            : FindNextTrack(id);
  }
  // A finished walk forgets its kind, so a later call that continues without a start throws above.
  if (more == 0) place.recordWalk = -1;
  out.Finish(more == 0, total);
  return static_cast<int>(out.Count());
}

// The artwork calls do nothing and answer 0.
int KernelDevice::SetTrackArtworkState(const KernelId&, int) { return 0; }
int KernelDevice::ClearArtworkDatabase() { return 0; }
int KernelDevice::GetTrackArtworkState(const KernelId&) { return 0; }

}  // namespace hub
