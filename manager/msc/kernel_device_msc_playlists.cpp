// Playlists of a mass-storage player: records of its database, changed in
// place and marked modified (the save writes them), and exported as M3U files
// for the player's firmware after each save.
#include <random>
#include <stdexcept>
#include <string>

#include "common/device_track_name.h"
#include "common/settings.h"
#include "common/track_name.h"
#include "common/sortable_id_array.h"
#include "common/utf16.h"
#include "manager/msc/kernel_device_msc_base.h"
#include "manager/msc/m3u_export.h"
#include "manager/msc/playlist_order.h"

namespace hub {
namespace {

// Result codes of the playlist calls: 0 when the change was made, 3 when the id names no playlist
// or a move is refused, and 4 when the name is already taken.
constexpr int kPlaylistDone = 0;
constexpr int kNoSuchPlaylist = 3;
constexpr int kPlaylistNameTaken = 4;

}  // namespace

int KernelDeviceMSCBase::SupportsPlaylists() { return 1; }

// The connection is read before the device lock and checked again under it, so a player that
// changed in between is not written to.
int KernelDeviceMSCBase::CreatePlaylist(std::string_view name, KernelId& newId) {
  const Connection live = connection_.Live();
  DeviceLock lock(Mutex());
  connection_.Require(live);
  // The name is bounded before the comparison, so a long name matches a stored one that was cut to
  // the same bound.
  std::u16string wanted(BoundShoeboxText(Utf8ToUtf16(name)));
  ShoeboxPosition pos;
  // The comparison is exact UTF-16 text, so two names that differ only in case can both exist.
  for (auto* p = database_->FirstPlaylist(pos); p; p = database_->NextPlaylist(pos)) {
    if (p->Name() == wanted) return kPlaylistNameTaken;
  }
  SBPlaylistV100 playlist;
  playlist.SetName(wanted);
  // Only the new id is handed back; the save writes the record later, once it is marked modified.
  uint32_t id = database_->AddPlaylist(std::move(playlist), true);
  newId = KernelId(id);
  MarkModified();
  return kPlaylistDone;
}

int KernelDeviceMSCBase::DeletePlaylist(const KernelId& playlist) {
  const Connection live = connection_.Live();
  DeviceLock lock(Mutex());
  connection_.Require(live);
  if (!PlaylistOf(playlist)) return kNoSuchPlaylist;
  database_->RemovePlaylist(playlist.key[0]);
  MarkModified();
  return kPlaylistDone;
}

std::string KernelDeviceMSCBase::GetPlaylistName(const KernelId& playlist) {
  DeviceLock lock(Mutex());
  const SBPlaylistV100* p = PlaylistOf(playlist);
  return p ? Utf16ToUtf8(p->Name()) : std::string();
}

int KernelDeviceMSCBase::RenamePlaylist(const KernelId& playlist, std::string_view name) {
  const Connection live = connection_.Live();
  DeviceLock lock(Mutex());
  connection_.Require(live);
  SBPlaylistV100* p = PlaylistOf(playlist);
  if (!p) return kNoSuchPlaylist;
  p->SetName(Utf8ToUtf16(name));
  MarkModified();
  return kPlaylistDone;
}

int KernelDeviceMSCBase::AddBatchToPlaylist(const KernelId& playlist) {
  const Connection live = connection_.Live();
  DeviceLock lock(Mutex());
  connection_.Require(live);
  SBPlaylistV100* p = PlaylistOf(playlist);
  if (!p) return kNoSuchPlaylist;
  // An id that names no track (deleted meanwhile) refuses the whole batch.
  for (const KernelId& id : IdBatch())
    if (!TrackOf(id))
      throw std::runtime_error("The track " + id.IdText() + " is no longer on the " +
                               family_.deviceNoun + "; nothing was added to the playlist.");
  // Ids are appended in batch order; a track already in the playlist gets one more entry.
  for (const KernelId& id : IdBatch()) p->items.push_back(id.key[0]);
  MarkModified();
  return kPlaylistDone;
}

int KernelDeviceMSCBase::RemoveBatchFromPlaylist(const KernelId& playlist) {
  const Connection live = connection_.Live();
  DeviceLock lock(Mutex());
  connection_.Require(live);
  SBPlaylistV100* p = PlaylistOf(playlist);
  if (!p) return kNoSuchPlaylist;
  // Only batch ids with key[1] of 0 count. key[3] carries the item's position as
  // NextPlaylistItemEntry gave it, so with duplicate entries only the named one goes. For example,
  // track 7 at positions 0 and 2 named with key[3]=2 keeps the entry at 0.
  std::vector<std::pair<uint32_t, int>> named;
  for (const KernelId& id : IdBatch()) {
    if (id.key[1] == 0) named.emplace_back(id.key[0], static_cast<int>(id.key[3]));
  }
  RemovePlaylistPositions(p->items, named);
  MarkModified();
  return kPlaylistDone;
}

int KernelDeviceMSCBase::MovePlaylistItems(const KernelId& playlist, int first, int target, int count) {
  const Connection live = connection_.Live();
  DeviceLock lock(Mutex());
  connection_.Require(live);
  SBPlaylistV100* p = PlaylistOf(playlist);
  // A block that MovePlaylistBlock refuses gives the same code as a missing playlist.
  if (!p || !MovePlaylistBlock(p->items, first, target, count)) return kNoSuchPlaylist;
  MarkModified();
  return kPlaylistDone;
}

int KernelDeviceMSCBase::ShufflePlaylist(const KernelId& playlist) {
  const Connection live = connection_.Live();
  DeviceLock lock(Mutex());
  connection_.Require(live);
  SBPlaylistV100* p = PlaylistOf(playlist);
  if (!p) return kNoSuchPlaylist;
  // The generator is seeded fresh on each call, so two shuffles of the same list differ.
  std::mt19937 generator(std::random_device{}());
  ShufflePlaylistItems(p->items, generator);
  MarkModified();
  return kPlaylistDone;
}

int KernelDeviceMSCBase::SortPlaylist(const KernelId& playlist, int key) {
  const Connection live = connection_.Live();
  DeviceLock lock(Mutex());
  connection_.Require(live);
  SBPlaylistV100* p = PlaylistOf(playlist);
  if (!p) return kNoSuchPlaylist;
  // The sort looks up each track's record through this device while the device lock is held.
  SortableKernelIdArray ids(this);
  for (uint32_t track : p->items) ids.push_back(KernelId(track));
  ids.Sort(key);
  // Sorting asks the device for records; find the playlist again in case it moved.
  p = PlaylistOf(playlist);
  // A playlist that changed size while being sorted is left as it was rather than given a partial
  // order.
  if (!p || p->items.size() != ids.size()) return kNoSuchPlaylist;
  for (size_t i = 0; i < ids.size(); ++i) p->items[i] = ids[i].key[0];
  MarkModified();
  return kPlaylistDone;
}

int KernelDeviceMSCBase::FirstPlaylistEntry(KernelId& playlist) {
  DeviceLock lock(Mutex());
  // The walk place is shared state: this call restarts it and NextPlaylistEntry continues it. This
  // call returns the count, each next returns 1, and the end returns 0.
  const SBPlaylistV100* p = database_->FirstPlaylist(FamilyWalk<MscWalkPlace>().playlist);
  if (!p) return 0;
  playlist = KernelId(p->Id());
  return static_cast<int>(database_->PlaylistCount());
}

int KernelDeviceMSCBase::NextPlaylistEntry(KernelId& playlist) {
  DeviceLock lock(Mutex());
  const SBPlaylistV100* p = database_->NextPlaylist(FamilyWalk<MscWalkPlace>().playlist);
  if (!p) return 0;
  playlist = KernelId(p->Id());
  return 1;
}

int KernelDeviceMSCBase::FirstPlaylistItemEntry(const KernelId& playlist, KernelId& item) {
  DeviceLock lock(Mutex());
  // The item index is shared between the two item-walk calls. For example, with three items this
  // call gives key[3]=0 and returns 3, the next calls give 1 and 2, and the one after returns 0.
  int& index = FamilyWalk<MscWalkPlace>().playlistItem;
  index = 0;
  const SBPlaylistV100* p = PlaylistOf(playlist);
  if (!p || p->items.empty()) return 0;
  item = KernelId(p->items[0]);
  item.key[3] = 0;
  index = 1;
  return static_cast<int>(p->items.size());
}

int KernelDeviceMSCBase::NextPlaylistItemEntry(const KernelId& playlist, KernelId& item) {
  DeviceLock lock(Mutex());
  int& index = FamilyWalk<MscWalkPlace>().playlistItem;
  const SBPlaylistV100* p = PlaylistOf(playlist);
  // An index past the end, for example after items were removed mid-walk, ends the walk instead of
  // reading out of range.
  if (!p || index < 0 || static_cast<size_t>(index) >= p->items.size()) return 0;
  item = KernelId(p->items[index]);
  item.key[3] = static_cast<uint32_t>(index);
  ++index;
  return 1;
}

// The playlists are read under the lock and the files written without it.
void KernelDeviceMSCBase::ExportPlaylists() {
  Connection at;  // holds the root the folder's path goes through
  std::vector<M3uPlaylist> playlists;
  // Settings live in a database file: read before the lock.
  const std::string pattern = SettingString(kTrackFileNameFormatSetting, kDefaultFileNamePattern);
  {
    DeviceLock lock(Mutex());
    at = connection_.Held();
    // With no player root there is no folder to write, so nothing is collected.
    if (!at.playerRoot) return;
    ShoeboxPosition pos;
    for (auto* p = database_->FirstPlaylist(pos); p; p = database_->NextPlaylist(pos)) {
      M3uPlaylist out;
      out.name = Utf16ToUtf8(p->Name());
      for (uint32_t id : p->items) {
        const SBTrackV100* track = database_->FindTrack(id);
        // Each kept entry holds the length in milliseconds, the display name from the file-name
        // pattern, and the track's path on the player.
        if (!track) continue;  // a missing track is left out of the file
        out.entries.push_back({track->U32(kTrackOffLengthMs), FormatTrackNameWith(*this, KernelId(id), pattern, kDefaultFileNamePattern),
                               Utf16ToUtf8(track->Path())});
      }
      playlists.push_back(std::move(out));
    }
  }
  // Writing the files happens outside the device lock, using only the copies collected above.
  PlayerFileWork("playlists");
  auto folder = PlayerConnection::Resolve(at.playerRoot, at.root + family_.playlistFolder);
  if (!folder) return;
  PlayerTextCodec codec;
  // A playlist that fails to write is reported by name, and the others are still written.
  for (const std::string& failed : ExportM3uFolder(*folder, playlists, codec)) QueueMessage(M3uWriteFailedMessage(failed));
}

}  // namespace hub
