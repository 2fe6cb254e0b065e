// Multi-key track comparison: the given keys first, then every other key in order.
#include "common/track_compare.h"

#include <algorithm>

#include "common/text.h"

namespace hub {
namespace {

// Orders by operator< alone, so any type with a less-than works; equal values answer 0.
template <typename T>
int Cmp(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Field access shared by records and sort keys, so both give one order.
std::string_view Artist(const _AUDIODATA& r) { return r.artist.Get(); }
std::string_view Album(const _AUDIODATA& r) { return r.album.Get(); }
std::string_view Title(const _AUDIODATA& r) { return r.title.Get(); }
std::string_view Genre(const _AUDIODATA& r) { return r.genre.Get(); }
std::string_view Comment(const _AUDIODATA& r) { return r.comment.Get(); }
// Sort keys already hold their texts, so these answer the stored strings as they are.
std::string_view Artist(const TrackSortKey& k) { return k.artist; }
std::string_view Album(const TrackSortKey& k) { return k.album; }
std::string_view Title(const TrackSortKey& k) { return k.title; }
std::string_view Genre(const TrackSortKey& k) { return k.genre; }
std::string_view Comment(const TrackSortKey& k) { return k.comment; }
std::string_view Artist(const TrackSortView& k) { return k.artist; }
std::string_view Album(const TrackSortView& k) { return k.album; }
std::string_view Title(const TrackSortView& k) { return k.title; }
std::string_view Genre(const TrackSortView& k) { return k.genre; }
std::string_view Comment(const TrackSortView& k) { return k.comment; }

// Each case answers <0, 0 or >0 for one key code; texts compare case-insensitively and numbers as
// signed 32-bit values.
template <typename R>
int CompareOnKey(const R& a, const R& b, int key) {
  switch (key) {
    case 0: return CompareNoCase(Artist(a), Artist(b));
    case 1: return CompareNoCase(Album(a), Album(b));
    case 2: return Cmp(static_cast<int32_t>(a.trackNumber), static_cast<int32_t>(b.trackNumber));
    case 3: return CompareNoCase(Title(a), Title(b));
    // The extension text for each file type is compared, not the type number, so the order follows
    // the names.
    case 4: return CompareNoCase(GetExtensionForFileType(a.fileType), GetExtensionForFileType(b.fileType));
    case 5: return Cmp(static_cast<int32_t>(a.bitrate), static_cast<int32_t>(b.bitrate));
    case 6: return Cmp(static_cast<int32_t>(a.length), static_cast<int32_t>(b.length));
    case 7: return Cmp(static_cast<int32_t>(a.year), static_cast<int32_t>(b.year));
    case 8: return CompareNoCase(Genre(a), Genre(b));
    case 9: return CompareNoCase(Comment(a), Comment(b));
    case 10: return Cmp(static_cast<uint64_t>(a.size), static_cast<uint64_t>(b.size));  // unsigned: 2-4 GB after small
    case 11: return Cmp(a.locked, b.locked);
    // A key code outside 0 to 11 never separates two tracks.
    default: return 0;
  }
}

// Records, keys and views all run through this one template, so all three give the same order for
// the same fields.
template <typename R>
int Compare(const R& a, const R& b, std::span<const int> keys) {
  // Album equality here is byte for byte, so "Live" and "LIVE" skip this step even though key 1
  // ties them. Example: tracks 2 and 1 of one album, artists "A" and "Z": the number puts track 1
  // (Z) first.
  if (keys.empty() && Album(a) == Album(b)) {
    int byNumber = Cmp(static_cast<int32_t>(a.trackNumber), static_cast<int32_t>(b.trackNumber));
    if (byNumber != 0) return byNumber;
  }
  // The given keys, then every other key in order; no allocation, since a sort calls this n log n times.
  for (int k : keys) {
    // Out-of-range codes in the given list are skipped rather than rejected.
    if (k < 0 || k >= kTrackSortKeyCount) continue;
    if (int c = CompareOnKey(a, b, k)) return c;
  }
  for (int k = 0; k < kTrackSortKeyCount; ++k) {
    // Keys already compared above are not compared twice.
    if (std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
    if (int c = CompareOnKey(a, b, k)) return c;
  }
  // Zero only when all twelve keys tie.
  return 0;
}

}  // namespace

int CompareTrackRecords(const _AUDIODATA& a, const _AUDIODATA& b, std::span<const int> keys) {
  return Compare(a, b, keys);
}

int CompareTrackKeys(const TrackSortKey& a, const TrackSortKey& b, std::span<const int> keys) {
  return Compare(a, b, keys);
}

// Texts are copied into owned strings; the numbers take the same int32_t casts CompareOnKey
// applies to records, so both compare alike.
TrackSortKey TrackSortKey::Of(const _AUDIODATA& r) {
  TrackSortKey k;
  k.artist = r.artist.Get();
  k.album = r.album.Get();
  k.title = r.title.Get();
  k.genre = r.genre.Get();
  k.comment = r.comment.Get();
  k.trackNumber = static_cast<int32_t>(r.trackNumber);
  k.bitrate = static_cast<int32_t>(r.bitrate);
  k.length = static_cast<int32_t>(r.length);
  k.year = static_cast<int32_t>(r.year);
  k.size = r.size;
  k.locked = r.locked;
  k.fileType = r.fileType;
  return k;
}

int CompareTrackViews(const TrackSortView& a, const TrackSortView& b, std::span<const int> keys) {
  return Compare(a, b, keys);
}

}  // namespace hub
