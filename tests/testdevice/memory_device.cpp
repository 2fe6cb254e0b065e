// MemoryDevice: the in-memory player used by tests.
#include "testdevice/memory_device.h"

#include <algorithm>
#include <stdexcept>

namespace hub::test {

// data_[0] is always the root: kind kDataRootKind, named "\". DataRoot, GetDataRoot, NextChild and
// DeleteDataItem all rely on it staying at index 0.
MemoryDevice::MemoryDevice() {
  DataItem root;
  root.id = KernelId(kDataRootKind);
  root.id.SetName("\\");
  data_.push_back(root);
}

// Unlike AddSentTrack, this drops every cache, so anything built from the device reloads.
KernelId MemoryDevice::AddTrack(const _AUDIODATA& record) {
  KernelId id = PlaceTrack(record);
  InvalidateCaches();
  return id;
}

// Record ids come from nextTrackId_ and only ever grow. Each track is appended at the end, so
// tracks_ stays sorted by id, and GetNextTrack's binary search depends on that. A record with no
// path is given E:\Music\<id text>.mp3.
KernelId MemoryDevice::PlaceTrack(const _AUDIODATA& record) {
  Track t;
  t.id = KernelId::FromRecordId(nextTrackId_++);
  t.record = record;
  if (t.record.path.empty()) t.record.path.Set("E:\\Music\\" + t.id.IdText() + ".mp3");
  trackIndex_[t.id.RecordId()] = tracks_.size();
  tracks_.push_back(t);
  return t.id;
}

// NoteTrackAdded is used instead of InvalidateCaches. The size of 4096 counts as 4 KB in
// GetAudioTotalKB. Length and bitrate keep the record's defaults.
KernelId MemoryDevice::AddSentTrack(std::string_view artist, std::string_view album, std::string_view title) {
  _AUDIODATA r;
  r.artist.Set(artist);
  r.album.Set(album);
  r.title.Set(title);
  r.size = 4096;
  KernelId id = PlaceTrack(r);
  NoteTrackAdded(id);
  return id;
}

// Fills in typical values (4 KB, 180 s, 128 kbit/s) and goes through AddTrack, so caches are
// dropped.
KernelId MemoryDevice::AddTrack(std::string_view artist, std::string_view album, std::string_view title, int number,
                                std::string_view genre) {
  _AUDIODATA r;
  r.artist.Set(artist);
  r.album.Set(album);
  r.title.Set(title);
  r.genre.Set(genre);
  r.trackNumber = static_cast<uint32_t>(number);
  r.size = 4096;
  r.length = 180;
  r.bitrate = 128;
  return AddTrack(r);
}

// Playlist ids start at 1000001, well clear of the track ids, which start at 1.
KernelId MemoryDevice::AddPlaylist(std::string_view name, const std::vector<KernelId>& items) {
  Playlist p;
  p.id = KernelId::FromRecordId(nextPlaylistId_++);
  p.name = std::string(name);
  p.items = items;
  playlists_.push_back(p);
  MarkModified();
  return p.id;
}

KernelId MemoryDevice::DataRoot() const { return data_[0].id; }

// An item's name is its full path: the parent's path, a backslash if the parent's path lacks one,
// then the name. Under the root "\", "Music" becomes "\Music", and "A" inside it becomes
// "\Music\A".
KernelId MemoryDevice::AddDataFolder(const KernelId& parent, std::string_view name) {
  DataItem d;
  d.id = KernelId(kDataFolderKind);
  std::string path(parent.Name());
  if (path.empty() || path.back() != '\\') path += '\\';
  d.id.SetName(path + std::string(name));
  d.parent = parent;
  data_.push_back(d);
  return d.id;
}

// Built as a folder, then its kind is rewritten both in the stored item and in the returned copy,
// so the id a test holds matches what FindData compares against.
KernelId MemoryDevice::AddDataFileItem(const KernelId& parent, std::string_view name, int sizeKB) {
  KernelId id = AddDataFolder(parent, name);
  data_.back().id.key[0] = kDataFileKind;
  data_.back().sizeKB = sizeKB;
  id.key[0] = kDataFileKind;
  return id;
}

// Looks up by record id alone through trackIndex_. The pointer stays valid only until tracks_
// changes.
MemoryDevice::Track* MemoryDevice::FindTrack(const KernelId& id) {
  auto it = trackIndex_.find(id.RecordId());
  return it == trackIndex_.end() ? nullptr : &tracks_[it->second];
}

_AUDIODATA* MemoryDevice::FindRecord(const KernelId& id) {
  Track* t = FindTrack(id);
  return t ? &t->record : nullptr;
}

MemoryDevice::Playlist* MemoryDevice::FindPlaylist(const KernelId& id) {
  for (auto& p : playlists_)
    if (p.id.RecordId() == id.RecordId()) return &p;
  return nullptr;
}

// Compares whole ids, unlike the track and playlist lookups, which compare record ids only.
MemoryDevice::DataItem* MemoryDevice::FindData(const KernelId& id) {
  for (auto& d : data_)
    if (d.id == id) return &d;
  return nullptr;
}

// --- Device ---

void MemoryDevice::GetDriverName() {
  Log("GetDriverName");
  SetNotice("Memory driver");
}
void MemoryDevice::Connect(int) { Log("Connect"); }
int MemoryDevice::IsConnected() { return connected; }
std::string MemoryDevice::GetModelName() { return "Memory Player"; }
std::string MemoryDevice::GetDeviceId() { return "MEMORY-0001"; }
int MemoryDevice::SupportsTagSearch() { return tagSearch; }

// --- Tracks ---

int MemoryDevice::GetTrackInfo(const KernelId& id, _AUDIODATA& record) {
  // failingTracks is checked before the lookup, so a listed id throws even if no such track
  // exists. Otherwise it returns 1 for an unknown track and 0 after copying the record.
  Log("GetTrackInfo");
  if (std::find(failingTracks.begin(), failingTracks.end(), id.RecordId()) != failingTracks.end())
    throw std::runtime_error("track record unavailable");
  Track* t = FindTrack(id);
  if (!t) return 1;
  record = t->record;
  return 0;
}

int MemoryDevice::SetTrackInfo(const KernelId& id, const _AUDIODATA& record) {
  Log("SetTrackInfo");
  Track* t = FindTrack(id);
  if (!t) return 1;
  t->record = record;
  // Invalidates only this track, whereas the per-field setters below drop every cache.
  InvalidateTrack(id);
  return 0;
}

// Each getter logs its own name and returns the given fallback (0 or an empty string) for an
// unknown id.
#define HUB_TRACK_GETTER(type, name, expr, fallback) \
  type MemoryDevice::name(const KernelId& id) {      \
    Log(#name);                                      \
    Track* t = FindTrack(id);                        \
    if (!t) return fallback;                         \
    const _AUDIODATA& r = t->record;                 \
    return expr;                                     \
  }
// GetTrackItemName and GetTrackFilePath both answer the record's path.
HUB_TRACK_GETTER(int, GetTrackSizeKB, static_cast<int>(r.size), 0)
HUB_TRACK_GETTER(std::string, GetTrackArtist, r.artist.str(), std::string())
HUB_TRACK_GETTER(std::string, GetTrackAlbum, r.album.str(), std::string())
HUB_TRACK_GETTER(int, GetTrackNumber, static_cast<int>(r.trackNumber), 0)
HUB_TRACK_GETTER(std::string, GetTrackTitle, r.title.str(), std::string())
HUB_TRACK_GETTER(int, GetTrackCodec, r.fileType, 0)
HUB_TRACK_GETTER(int, GetTrackLength, static_cast<int>(r.length), 0)
HUB_TRACK_GETTER(int, GetTrackBitrate, static_cast<int>(r.bitrate), 0)
HUB_TRACK_GETTER(int, GetTrackValue4140, static_cast<int>(r.year), 0)
HUB_TRACK_GETTER(std::string, GetTrackText4150, r.genre.str(), std::string())
HUB_TRACK_GETTER(std::string, GetTrackText4160, r.comment.str(), std::string())
HUB_TRACK_GETTER(int, GetTrackLocked, r.locked, 0)
HUB_TRACK_GETTER(std::string, GetTrackItemName, r.path.str(), std::string())
HUB_TRACK_GETTER(std::string, GetTrackFilePath, r.path.str(), std::string())
#undef HUB_TRACK_GETTER

#define HUB_TRACK_SETTER(name, ptype, stmt)             \
  int MemoryDevice::name(const KernelId& id, ptype v) { \
    Log(#name);                                         \
    Track* t = FindTrack(id);                           \
    if (!t) return 1;                                   \
    _AUDIODATA& r = t->record;                          \
    stmt;                                               \
    InvalidateCaches();                                 \
    return 0;                                           \
  }
HUB_TRACK_SETTER(SetTrackArtist, std::string_view, r.artist.Set(v))
HUB_TRACK_SETTER(SetTrackAlbum, std::string_view, r.album.Set(v))
HUB_TRACK_SETTER(SetTrackNumber, int, r.trackNumber = static_cast<uint32_t>(v))
HUB_TRACK_SETTER(SetTrackTitle, std::string_view, r.title.Set(v))
HUB_TRACK_SETTER(SetTrackValue4230, int, r.year = static_cast<uint32_t>(v))
HUB_TRACK_SETTER(SetTrackText4240, std::string_view, r.genre.Set(v))
HUB_TRACK_SETTER(SetTrackText4250, std::string_view, r.comment.Set(v))
#undef HUB_TRACK_SETTER

int MemoryDevice::SupportsAudio() { return 1; }

// Returns the number of tracks rather than 1, and 0 when there are none. The walk's position lives
// in FamilyWalk<TrackWalk>().
int MemoryDevice::GetFirstTrack(KernelId& id) {
  Log("GetFirstTrack");
  TrackWalk& walk = FamilyWalk<TrackWalk>();
  // Marking the walk as ended before the empty check means GetNextTrack answers 0 when there are
  // no tracks.
  walk.next = SIZE_MAX;
  if (tracks_.empty()) return 0;
  id = tracks_[0].id;
  walk.last = id.RecordId();
  walk.next = 1;
  return static_cast<int>(tracks_.size());
}

int MemoryDevice::GetNextTrack(KernelId& id) {
  Log("GetNextTrack");
  TrackWalk& walk = FamilyWalk<TrackWalk>();
  // The walk was never started, or it already reached the end.
  if (walk.next == SIZE_MAX) return 0;
  // Goes on after the track visited last, whatever was removed meanwhile:
  // tracks keep the order of their ids.
  auto after = std::partition_point(tracks_.begin(), tracks_.end(),
                                    [&](const Track& t) { return t.id.RecordId() <= walk.last; });
  // Finds the first track whose id is greater than the last one visited. With tracks 1, 2, 3, last
  // = 1, and track 2 deleted, the walk moves on to 3. This holds even when the last visited track
  // was itself deleted.
  walk.next = static_cast<size_t>(after - tracks_.begin());
  if (walk.next >= tracks_.size()) {
    walk.next = SIZE_MAX;
    return 0;
  }
  id = tracks_[walk.next++].id;
  walk.last = id.RecordId();
  return 1;
}

// Each track's size is rounded down to whole KB before summing, so 4096 bytes counts as 4 and 1500
// bytes as 1.
int MemoryDevice::GetAudioTotalKB() {
  int total = 0;
  for (const auto& t : tracks_) total += static_cast<int>(t.record.size / 1024);
  return total;
}

int MemoryDevice::DeleteTrack(const KernelId& id) {
  Log("DeleteTrack");
  auto it = std::find_if(tracks_.begin(), tracks_.end(), [&](const Track& t) { return t.id.RecordId() == id.RecordId(); });
  if (it == tracks_.end()) return 1;
  tracks_.erase(it);
  // Erasing shifts every later position, so the whole index is rebuilt.
  trackIndex_.clear();
  for (size_t i = 0; i < tracks_.size(); ++i) trackIndex_[tracks_[i].id.RecordId()] = i;
  InvalidateCaches();
  return 0;
}

// --- Data files ---

int MemoryDevice::SupportsDataFiles() { return 1; }

int MemoryDevice::GetDataRoot(KernelId& root) {
  root = data_[0].id;
  return 1;
}

// One cursor, dataCursor_, serves every folder. A walk of one folder must finish before another
// starts. Items come in insertion order, index 0 (the root) is skipped, and the cursor moves past
// each match so the next call carries on from there.
int MemoryDevice::NextChild(const KernelId& folder, KernelId& child) {
  for (; dataCursor_ < data_.size(); ++dataCursor_) {
    if (dataCursor_ > 0 && data_[dataCursor_].parent == folder) {
      child = data_[dataCursor_++].id;
      return 1;
    }
  }
  return 0;
}

int MemoryDevice::GetFirstDataChild(const KernelId& folder, KernelId& child) {
  Log("GetFirstDataChild");
  dataCursor_ = 0;
  return NextChild(folder, child);
}

int MemoryDevice::GetNextDataChild(const KernelId& folder, KernelId& child) {
  Log("GetNextDataChild");
  return NextChild(folder, child);
}

int MemoryDevice::GetDataTotalKB() {
  int total = 0;
  // Folders have a sizeKB of 0, so only files add to the total.
  for (const auto& d : data_) total += d.sizeKB;
  return total;
}

int MemoryDevice::DeleteDataItem(const KernelId& id) {
  Log("DeleteDataItem");
  // The search starts at index 1, so the root can never be deleted.
  auto it = std::find_if(data_.begin() + 1, data_.end(), [&](const DataItem& d) { return d.id == id; });
  if (it == data_.end()) return 1;
  data_.erase(it);
  return 0;
}

// Returns the text after the last backslash: "\Music\a.mp3" gives "a.mp3", and the root "\" gives
// an empty name.
std::string MemoryDevice::GetDataItemName(const KernelId& id) {
  std::string_view path = id.Name();
  size_t slash = path.find_last_of('\\');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

int MemoryDevice::GetDataItemSizeKB(const KernelId& id) {
  DataItem* d = FindData(id);
  return d ? d->sizeKB : 0;
}

// Decided by the kind in key 0 alone, with no lookup, so it answers even for ids not on the
// device.
int MemoryDevice::IsDataFolder(const KernelId& id) { return id.key[0] == kDataFolderKind || id.key[0] == kDataRootKind; }

int MemoryDevice::CreateDataFolder(std::string_view name, const KernelId& parent, KernelId& newId) {
  Log("CreateDataFolder");
  if (!FindData(parent)) return 1;
  newId = AddDataFolder(parent, name);
  return 0;
}

// Keeps only the text after the last slash or backslash, so "C:/x/song.mp3" becomes "song.mp3".
// The new file is recorded as 1 KB.
int MemoryDevice::AddDataFile(std::string_view path, const KernelId& folder, KernelId& newId) {
  Log("AddDataFile");
  if (!FindData(folder)) return 1;
  size_t slash = path.find_last_of("\\/");
  newId = AddDataFileItem(folder, slash == std::string_view::npos ? path : path.substr(slash + 1), 1);
  return 0;
}

// --- Playlists ---

int MemoryDevice::SupportsPlaylists() { return 1; }

int MemoryDevice::CreatePlaylist(std::string_view name, KernelId& newId) {
  Log("CreatePlaylist");
  newId = AddPlaylist(name);
  return 0;
}

int MemoryDevice::DeletePlaylist(const KernelId& playlist) {
  Log("DeletePlaylist");
  auto it = std::find_if(playlists_.begin(), playlists_.end(),
                         [&](const Playlist& p) { return p.id.RecordId() == playlist.RecordId(); });
  if (it == playlists_.end()) return 1;
  playlists_.erase(it);
  MarkModified();
  return 0;
}

std::string MemoryDevice::GetPlaylistName(const KernelId& playlist) {
  Log("GetPlaylistName");
  Playlist* p = FindPlaylist(playlist);
  return p ? p->name : std::string();
}

int MemoryDevice::RenamePlaylist(const KernelId& playlist, std::string_view name) {
  Log("RenamePlaylist");
  Playlist* p = FindPlaylist(playlist);
  if (!p) return 1;
  p->name = std::string(name);
  MarkModified();
  return 0;
}

// The batch keeps its order and any duplicates, and is appended after the playlist's existing
// items.
int MemoryDevice::AddBatchToPlaylist(const KernelId& playlist) {
  Log("AddBatchToPlaylist");
  Playlist* p = FindPlaylist(playlist);
  if (!p) return 1;
  const std::vector<KernelId> batch = IdBatch();  // a copy: taken once
  p->items.insert(p->items.end(), batch.begin(), batch.end());
  MarkModified();
  return 0;
}

int MemoryDevice::RemoveBatchFromPlaylist(const KernelId& playlist) {
  Log("RemoveBatchFromPlaylist");
  Playlist* p = FindPlaylist(playlist);
  if (!p) return 1;
  const std::vector<KernelId> batch = IdBatch();
  // Removes every entry whose record id matches any id in the batch, including repeated entries.
  std::erase_if(p->items, [&](const KernelId& item) {
    return std::any_of(batch.begin(), batch.end(), [&](const KernelId& b) { return b.RecordId() == item.RecordId(); });
  });
  MarkModified();
  return 0;
}

// Playlists are listed in the order they were created, using their own cursor, separate from the
// track walk.
int MemoryDevice::FirstPlaylistEntry(KernelId& playlist) {
  playlistEntryCursor_ = 0;
  return NextPlaylistEntry(playlist);
}

int MemoryDevice::NextPlaylistEntry(KernelId& playlist) {
  if (playlistEntryCursor_ >= playlists_.size()) return 0;
  playlist = playlists_[playlistEntryCursor_++].id;
  return 1;
}

int MemoryDevice::FirstPlaylistItemEntry(const KernelId& playlist, KernelId& item) {
  Playlist* p = FindPlaylist(playlist);
  if (!p) return 0;
  // This cursor shares the TrackWalk with the track walk. An unknown playlist returns 0 without
  // resetting it.
  FamilyWalk<TrackWalk>().playlistItem = 0;
  return NextPlaylistItemEntry(playlist, item);
}

int MemoryDevice::NextPlaylistItemEntry(const KernelId& playlist, KernelId& item) {
  Playlist* p = FindPlaylist(playlist);
  size_t& cursor = FamilyWalk<TrackWalk>().playlistItem;
  // The cursor starts at SIZE_MAX, so calling Next before First answers 0.
  if (!p || cursor >= p->items.size()) return 0;
  item = p->items[cursor++];
  return 1;
}

// --- Playback ---

int MemoryDevice::SupportsDevicePlayback() { return 1; }

// Returns 1 once playback starts and 0 for an unknown track, which is the opposite of the setters'
// 0-on-success convention.
int MemoryDevice::PlayTrack(const KernelId& track) {
  Log("PlayTrack:" + std::to_string(track.key[0]));
  if (!FindTrack(track)) return 0;
  currentTrack_ = track;
  stopped_ = 0;
  NotifyTrackStarted(0);
  return 1;
}

int MemoryDevice::StopPlayback() {
  Log("StopPlayback");
  // Only the flag changes. CurrentTrack still answers the last track played.
  stopped_ = 1;
  return 0;
}

}  // namespace hub::test
