// The columns of the four tables by index, and lookups by name and index
// shared by the device-walk tables and the snapshot tables.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "sql/sql_exception.h"

namespace hub::sql_columns {

template <size_t N>
inline std::string ColumnName(const std::array<std::string_view, N>& names, int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(N)) throw CKestroSQLNoSuchColumnException({}, index);
  return std::string(names[static_cast<size_t>(index)]);
}

template <size_t N>
inline int ColumnIndex(const std::array<std::string_view, N>& names, std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  throw CKestroSQLNoSuchFieldException(std::string(name));
}

// "*" yields the first 13 audio columns; "locked", "rating" and "playcount" only when named.
enum AudioColumn { kId, kArtist, kAlbum, kTrackNum, kTitle, kGenre, kComposer, kYear, kComment, kLength, kCodec, kBitrate, kSize, kLocked, kRating, kPlayCount };
inline constexpr std::array<std::string_view, 16> kAudioColumns = {"id",      "artist", "album",   "tracknum", "title",  "genre",
                                                            "composer", "year",   "comment", "length",   "codec",  "bitrate",
                                                            "size",     "locked", "rating",  "playcount"};
inline constexpr std::array<std::string_view, 3> kDataColumns = {"id", "name", "size"};
inline constexpr std::array<std::string_view, 2> kPlaylistColumns = {"id", "name"};
inline constexpr std::array<std::string_view, 4> kPlitemColumns = {"id", "plid", "pos", "aid"};

// The number columns of a track, alike in every table of tracks: the value
// as its "%d" text reads back, the rating in stars (0 to 5).
inline bool IsTrackNumberColumn(int column) {
  return column == kTrackNum || column == kLength || column == kYear || column == kBitrate || column == kSize ||
         column == kPlayCount || column == kRating;
}
template <class Track>
int32_t TrackNumberColumn(const Track& t, int column) {
  switch (column) {
    case kTrackNum: return static_cast<int32_t>(t.trackNumber);
    case kLength: return static_cast<int32_t>(t.length);
    case kYear: return static_cast<int32_t>(t.year);
    case kBitrate: return static_cast<int32_t>(t.bitrate);
    case kSize: return static_cast<int32_t>(t.size);
    case kPlayCount: return static_cast<int32_t>(t.playCount);
    case kRating: return t.rating / 20;
    default: return 0;
  }
}

template <size_t N>
inline bool Knows(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
}  // namespace hub::sql_columns
