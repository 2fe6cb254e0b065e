// Tables over the device: loading the row ids by the device's walks and
// formatting each column from the device's records.
#include "sql/tables_jukebox.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "sql/expressions.h"
#include "sql/sql_exception.h"
#include "sql/table_columns.h"

namespace hub {

using namespace sql_columns;

namespace {

// Walks first/next, handing each id to `append` with a size hint: `first`
// answers 0 for none, or (on most devices) the count.
template <typename First, typename Next, typename Append>
int Walk(First first, Next next, Append append) {
  KernelId id;
  // first fills id and answers 0 for none; any other answer goes to append as a hint, with the
  // first id only.
  int count = first(id);
  if (count == 0) return 0;
  // Every later id found by next goes to append with a hint of 0.
  append(id, count);
  while (next(id) != 0) append(id, 0);
  // The result is first's answer, not a count of the ids appended.
  return count;
}

}  // namespace

bool CTableJukeboxAudio::HasColumn(std::string_view name) const { return Knows(kAudioColumns, name); }
bool CTableJukeboxData::HasColumn(std::string_view name) const { return Knows(kDataColumns, name); }
bool CTableJukeboxPlaylist::HasColumn(std::string_view name) const { return Knows(kPlaylistColumns, name); }
bool CTableJukeboxPlaylistItem::HasColumn(std::string_view name) const { return Knows(kPlitemColumns, name); }

void CTableJukeboxAudio::Load() {
  // The hold lives until Load returns, spanning the whole first/next walk.
  auto hold = device_->HoldForWalk();
  ClearRows();
  // The reload renumbers rows, so the cached record must not answer for its old index.
  recordRow_ = -1;
  Walk([&](KernelId& id) { return device_->GetFirstTrack(id); }, [&](KernelId& id) { return device_->GetNextTrack(id); },
       [&](const KernelId& id, int hint) {
         ReserveRows(hint);
         AppendRow(id);
       });
}

std::string CTableJukeboxAudio::GetColumnNames(int32_t index) { return ColumnName(kAudioColumns, index); }

std::string CTableJukeboxAudio::GetValue(int32_t row, std::string_view name) {
  int column = ColumnIndex(kAudioColumns, name);
  // Id and locked skip the record: the id comes from the row, and the lock state is asked of the
  // device each time.
  if (column == kId) return std::to_string(RowRecordId(row));
  if (column == kLocked) return std::to_string(device_->GetTrackLocked(RowId(row)));
  // Record caches the last row's record, so several columns of one row cost one GetTrackInfo call.
  const _AUDIODATA& r = Record(row);
  if (IsTrackNumberColumn(column)) return std::to_string(TrackNumberColumn(r, column));
  switch (column) {
    case kArtist: return r.artist.str();
    case kAlbum: return r.album.str();
    case kTitle: return r.title.str();
    case kGenre: return r.genre.str();
    case kComposer: return r.composer.str();
    case kComment: return r.comment.str();
    case kCodec: return std::string(GetExtensionForFileType(r.fileType));
    default: return {};
  }
}

const _AUDIODATA& CTableJukeboxAudio::Record(int32_t row) {
  if (recordRow_ != row) {
    static const _AUDIODATA kEmptyRecord;
    const KernelId& id = RowId(row);
    // The cache is marked empty before fetching, so if GetTrackInfo throws, no row claims the
    // half-filled record.
    recordRow_ = -1;
    // Starting from an empty record keeps fields the device leaves unset from holding the previous
    // row's values.
    record_ = kEmptyRecord;
    device_->GetTrackInfo(id, record_);
    recordRow_ = row;
  }
  return record_;
}

int32_t CTableJukeboxAudio::GetIntegerValue(int32_t row, std::string_view name) {
  int column = ColumnIndex(kAudioColumns, name);
  // Track-number columns come straight from the record as integers; every other column goes to the
  // base CTable.
  if (IsTrackNumberColumn(column)) return TrackNumberColumn(Record(row), column);
  return CTable::GetIntegerValue(row, name);
}

void CTableJukeboxData::Load() {
  auto hold = device_->HoldForWalk();
  ClearRows();
  KernelId root;
  // The root is read once, and only its direct children become rows.
  device_->GetDataRoot(root);
  Walk([&](KernelId& id) { return device_->GetFirstDataChild(root, id); }, [&](KernelId& id) { return device_->GetNextDataChild(root, id); },
       [&](const KernelId& id, int hint) {
         ReserveRows(hint);
         AppendRow(id);
       });
}

std::string CTableJukeboxData::GetColumnNames(int32_t index) { return ColumnName(kDataColumns, index); }

std::string CTableJukeboxData::GetValue(int32_t row, std::string_view name) {
  int column = ColumnIndex(kDataColumns, name);
  // Column 0 is the id, 1 the item's name, and any other index the size in KB.
  if (column == 0) return std::to_string(RowRecordId(row));
  const KernelId& id = RowId(row);
  if (column == 1) return device_->GetDataItemName(id);
  return std::to_string(device_->GetDataItemSizeKB(id));
}

void CTableJukeboxPlaylist::Load() {
  auto hold = device_->HoldForWalk();
  ClearRows();
  Walk([&](KernelId& id) { return device_->GetFirstPlaylist(id); }, [&](KernelId& id) { return device_->GetNextPlaylist(id); },
       [&](const KernelId& id, int hint) {
         ReserveRows(hint);
         AppendRow(id);
       });
}

std::string CTableJukeboxPlaylist::GetColumnNames(int32_t index) { return ColumnName(kPlaylistColumns, index); }

std::string CTableJukeboxPlaylist::GetValue(int32_t row, std::string_view name) {
  int column = ColumnIndex(kPlaylistColumns, name);
  // Column 0 is the id; any other index answers the playlist's name.
  if (column == 0) return std::to_string(RowRecordId(row));
  return device_->GetPlaylistName(RowId(row));
}

void CTableJukeboxPlaylistItem::Load() {
  auto hold = device_->HoldForWalk();
  ClearRows();
  // These vectors run parallel to the rows and are cleared with them, so row i matches index i.
  positions_.clear();
  trackIds_.clear();
  // All playlist ids are gathered before any items are walked, so no item walk begins during the
  // playlist walk.
  std::vector<KernelId> playlists;
  Walk([&](KernelId& id) { return device_->GetFirstPlaylist(id); }, [&](KernelId& id) { return device_->GetNextPlaylist(id); },
       [&](const KernelId& id, int) { playlists.push_back(id); });
  for (const KernelId& playlist : playlists) {
    // Positions restart at 0 for each playlist: lists of 3 and 2 items give positions 0, 1, 2, 0,
    // 1.
    uint32_t position = 0;
    Walk([&](KernelId& id) { return device_->GetFirstPlaylistItem(playlist, id); },
         [&](KernelId& id) { return device_->GetNextPlaylistItem(playlist, id); },
         [&](const KernelId& item, int) {
           // The row id is the playlist's, so RowRecordId answers the playlist; the track's record
           // id sits in trackIds_.
           AppendRow(playlist);
           positions_.push_back(position++);
           trackIds_.push_back(item.RecordId());
         });
  }
}

std::string CTableJukeboxPlaylistItem::GetColumnNames(int32_t index) { return ColumnName(kPlitemColumns, index); }

std::string CTableJukeboxPlaylistItem::GetValue(int32_t row, std::string_view name) {
  int column = ColumnIndex(kPlitemColumns, name);
  std::string playlist = std::to_string(RowRecordId(row));
  size_t i = static_cast<size_t>(row);
  if (i >= positions_.size() || i >= trackIds_.size()) throw std::invalid_argument("row index out of range");
  std::string pos = std::to_string(static_cast<int32_t>(positions_[i]));
  switch (column) {
    case 1: return playlist;
    case 2: return pos;
    case 3: return std::to_string(trackIds_[i]);
    // Column 0 and any other index answer the playlist id and position joined as text: playlist 7
    // at position 12 gives "712".
    default: return playlist + pos;
  }
}

// An unknown name answers nullptr; each call makes a new table over the same device.
std::unique_ptr<CTable> CTableSourceJukebox::OpenTable(std::string_view name) {
  if (name == "audio") return std::make_unique<CTableJukeboxAudio>(device_);
  if (name == "data") return std::make_unique<CTableJukeboxData>(device_);
  if (name == "playlist") return std::make_unique<CTableJukeboxPlaylist>(device_);
  if (name == "plitem") return std::make_unique<CTableJukeboxPlaylistItem>(device_);
  return nullptr;
}

}  // namespace hub
