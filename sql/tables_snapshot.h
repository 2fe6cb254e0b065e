// The tables "audio", "playlist" and "plitem" over a device's query snapshot:
// rows are the snapshot's records, read without the device or its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/query_snapshot.h"
#include "sql/table.h"

namespace hub {

// Base of the snapshot tables: it holds the shared snapshot and needs no loading, since rows are
// read from the snapshot on each call.
class CTableSnapshot : public CTable {
 public:
  CTableSnapshot(std::string name, int32_t selectStarColumnCount, std::shared_ptr<const QuerySnapshot> snapshot)
      : CTable(std::move(name), selectStarColumnCount), snapshot_(std::move(snapshot)) {}
  void Load() override {}  // the snapshot is the table

 protected:
  // The row as an index, or std::invalid_argument outside the rows.
  size_t Checked(int32_t row) const;

  // Shared, read-only ownership: the snapshot lives as long as any table over it.
  std::shared_ptr<const QuerySnapshot> snapshot_;
};

class CTableSnapshotAudio : public CTableSnapshot {
 public:
  explicit CTableSnapshotAudio(std::shared_ptr<const QuerySnapshot> snapshot) : CTableSnapshot("audio", 13, std::move(snapshot)) {}
  std::string GetColumnNames(int32_t index) override;
  std::string GetValue(int32_t row, std::string_view name) override;
  int32_t GetIntegerValue(int32_t row, std::string_view name) override;
  bool HasColumn(std::string_view name) const override;
  // "id" is the row-id column, answered by RowRecordId from the track ids.
  bool IsRowIdColumn(std::string_view name) const override { return name == "id"; }
  // The snapshot's track count, narrowed to int32_t, bounds the rows that Checked accepts.
  int32_t GetRowCount() const override { return static_cast<int32_t>(snapshot_->TrackCount()); }
  // Checked throws for a row outside the table before the id is read.
  uint64_t RowRecordId(int32_t row) const override { return snapshot_->TrackId(Checked(row)); }
  // Taken from the track index; an empty optional passes through unchanged.
  std::optional<bool> RowIdsAscending() const override { return snapshot_->trackIndex->ascending; }
  // The lookup is left to the snapshot's FindTrack.
  int32_t FirstRowWithId(uint64_t id) const override { return snapshot_->FindTrack(id); }

 private:
  // The track of a row whose record is read: a record that failed to read throws here.
  const QuerySnapshot::Track& Record(int32_t row) const;
};

class CTableSnapshotPlaylist : public CTableSnapshot {
 public:
  explicit CTableSnapshotPlaylist(std::shared_ptr<const QuerySnapshot> snapshot)
      : CTableSnapshot("playlist", 2, std::move(snapshot)) {}
  std::string GetColumnNames(int32_t index) override;
  std::string GetValue(int32_t row, std::string_view name) override;
  bool HasColumn(std::string_view name) const override;
  bool IsRowIdColumn(std::string_view name) const override { return name == "id"; }
  // Each playlist of the snapshot is one row.
  int32_t GetRowCount() const override { return static_cast<int32_t>(snapshot_->Playlists().size()); }
  // Playlist rows answer the playlist's own id, checked like every row.
  uint64_t RowRecordId(int32_t row) const override { return snapshot_->Playlists()[Checked(row)].id; }
  std::optional<bool> RowIdsAscending() const override { return snapshot_->playlistPart->playlistsAscending; }
};

class CTableSnapshotPlaylistItem : public CTableSnapshot {
 public:
  explicit CTableSnapshotPlaylistItem(std::shared_ptr<const QuerySnapshot> snapshot)
      : CTableSnapshot("plitem", 4, std::move(snapshot)) {}
  std::string GetColumnNames(int32_t index) override;
  std::string GetValue(int32_t row, std::string_view name) override;
  int32_t GetIntegerValue(int32_t row, std::string_view name) override;
  bool HasColumn(std::string_view name) const override;
  // The row id of an item row is its playlist's, so "plid" is the row-id column and rows of one
  // playlist share it.
  bool IsRowIdColumn(std::string_view name) const override { return name == "plid"; }
  int32_t GetRowCount() const override { return static_cast<int32_t>(snapshot_->Items().size()); }
  uint64_t RowRecordId(int32_t row) const override { return snapshot_->Items()[Checked(row)].playlist; }
  // The order of the item rows' playlist ids comes from the snapshot's playlist part.
  std::optional<bool> RowIdsAscending() const override { return snapshot_->playlistPart->itemsAscending; }
};

}  // namespace hub
