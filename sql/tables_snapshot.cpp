// Values of the snapshot tables, formatted exactly as the device-walk tables
// format them.
#include "sql/tables_snapshot.h"

#include <stdexcept>

#include "common/records.h"
#include "sql/table_columns.h"

namespace hub {

using namespace sql_columns;

size_t CTableSnapshot::Checked(int32_t row) const {
  // GetRowCount is the derived table's own, so with 3 rows only 0 to 2 pass, while -1 and 3 throw.
  if (row < 0 || row >= GetRowCount()) throw std::invalid_argument("row index out of range");
  return static_cast<size_t>(row);
}

// These are the same column lists as the device tables use, so names and indices agree between
// both kinds.
bool CTableSnapshotAudio::HasColumn(std::string_view name) const { return Knows(kAudioColumns, name); }
bool CTableSnapshotPlaylist::HasColumn(std::string_view name) const { return Knows(kPlaylistColumns, name); }
bool CTableSnapshotPlaylistItem::HasColumn(std::string_view name) const { return Knows(kPlitemColumns, name); }

std::string CTableSnapshotAudio::GetColumnNames(int32_t index) { return ColumnName(kAudioColumns, index); }
std::string CTableSnapshotPlaylist::GetColumnNames(int32_t index) { return ColumnName(kPlaylistColumns, index); }
std::string CTableSnapshotPlaylistItem::GetColumnNames(int32_t index) { return ColumnName(kPlitemColumns, index); }

const QuerySnapshot::Track& CTableSnapshotAudio::Record(int32_t row) const {
  const size_t at = Checked(row);
  const QuerySnapshot::Track& t = snapshot_->TrackAt(at);
  // A failure of 0 or more marks a track whose record was not read; a negative one means it was.
  if (t.failure >= 0) snapshot_->ThrowTrackFailure(at);
  return t;
}

std::string CTableSnapshotAudio::GetValue(int32_t row, std::string_view name) {
  int column = ColumnIndex(kAudioColumns, name);
  // The id is answered before Record, so it reads even for a track whose record failed.
  if (column == kId) return std::to_string(RowRecordId(row));
  const QuerySnapshot::Track& t = Record(row);
  // Texts are looked up by row index in the snapshot, not held in the Track.
  auto text = [&](QuerySnapshot::TrackText which) { return std::string(snapshot_->TrackTextAt(static_cast<size_t>(row), which)); };
  if (IsTrackNumberColumn(column)) return std::to_string(TrackNumberColumn(t, column));
  switch (column) {
    case kArtist: return text(QuerySnapshot::kTextArtist);
    case kAlbum: return text(QuerySnapshot::kTextAlbum);
    case kTitle: return text(QuerySnapshot::kTextTitle);
    case kGenre: return text(QuerySnapshot::kTextGenre);
    case kComposer: return text(QuerySnapshot::kTextComposer);
    case kComment: return text(QuerySnapshot::kTextComment);
    case kCodec: return std::string(GetExtensionForFileType(t.fileType));
    // The lock state comes from the snapshot, not from the device as in the device table.
    case kLocked: return std::to_string(t.locked);
    default: return {};
  }
}

int32_t CTableSnapshotAudio::GetIntegerValue(int32_t row, std::string_view name) {
  int column = ColumnIndex(kAudioColumns, name);
  if (IsTrackNumberColumn(column)) return TrackNumberColumn(Record(row), column);
  // Locked is answered as an integer here too, besides the track-number columns.
  if (column == kLocked) return Record(row).locked;
  return CTable::GetIntegerValue(row, name);
}

std::string CTableSnapshotPlaylist::GetValue(int32_t row, std::string_view name) {
  int column = ColumnIndex(kPlaylistColumns, name);
  // The row is checked before the column is looked at, so a bad row throws for any column.
  const QuerySnapshot::Playlist& p = snapshot_->Playlists()[Checked(row)];
  if (column == 0) return std::to_string(p.id);
  return std::string(snapshot_->PlaylistName(p));
}

std::string CTableSnapshotPlaylistItem::GetValue(int32_t row, std::string_view name) {
  int column = ColumnIndex(kPlitemColumns, name);
  const QuerySnapshot::PlaylistItem& item = snapshot_->Items()[Checked(row)];
  switch (column) {
    case 1: return std::to_string(item.playlist);
    case 2: return std::to_string(static_cast<int32_t>(item.position));
    case 3: return std::to_string(item.track);
    // Column 0 and any other index join playlist id and position as text, as the device table
    // does: 7 and 12 give "712".
    default: return std::to_string(item.playlist) + std::to_string(static_cast<int32_t>(item.position));
  }
}

int32_t CTableSnapshotPlaylistItem::GetIntegerValue(int32_t row, std::string_view name) {
  // Only the exact name "pos" takes this path, skipping the column lookup.
  if (name == "pos") return static_cast<int32_t>(snapshot_->Items()[Checked(row)].position);
  return CTable::GetIntegerValue(row, name);
}

}  // namespace hub
