// Fuzz entry for reading database files: any bytes load without crashing or
// hanging, what was kept saves and reloads cleanly to the same bytes, and a
// file reported clean is written back unchanged, except for the playlist
// items naming no track, which a save drops.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "manager/shoebox/shoebox.h"

namespace {

// The items of a playlist that a save keeps: those naming a track.
std::vector<uint32_t> SurvivingItems(const hub::Shoebox& db, const hub::SBPlaylistV100& playlist) {
  std::vector<uint32_t> kept;
  for (uint32_t id : playlist.items)
    if (db.Tracks().Contains(id)) kept.push_back(id);
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hub::Shoebox db;
  db.LoadFromMemory(std::span<const uint8_t>(data, size), nullptr, nullptr, u"E:\\");
  std::vector<uint8_t> saved = db.Serialize();
  bool dropsItems = false;
  hub::ShoeboxPosition pos;
  for (const hub::SBPlaylistV100* p = db.FirstPlaylist(pos); p; p = db.NextPlaylist(pos))
    dropsItems = dropsItems || SurvivingItems(db, *p).size() != p->items.size();
  if (db.LoadedCleanly() && !dropsItems && saved != std::vector<uint8_t>(data, data + size)) std::abort();
  hub::Shoebox again;
  again.LoadFromMemory(saved, nullptr, nullptr, u"E:\\");
  if (!again.LoadedCleanly() || again.Serialize() != saved) std::abort();
  // What was read survives the save: every track and playlist, each playlist's items less those naming no track.
  if (again.TrackCount() != db.TrackCount() || again.PlaylistCount() != db.PlaylistCount()) std::abort();
  for (const hub::SBPlaylistV100* p = db.FirstPlaylist(pos); p; p = db.NextPlaylist(pos)) {
    const hub::SBPlaylistV100* q = again.FindPlaylist(p->Id());
    if (!q || q->items != SurvivingItems(db, *p) || q->Name() != p->Name()) std::abort();
  }
  return 0;
}
