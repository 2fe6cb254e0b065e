// ContentHashIndex: made whole under the device lock, from memory.
#include "common/content_hash_index.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include "common/text.h"

namespace hub {

// Fields are joined with no separator, so artist "ab" with album "c" hashes as artist "a" with
// album "bc". HexEncoder's true gives upper-case digits.
std::string ContentHashIndex::ComputeTrackHash(std::string_view artist, std::string_view album, std::string_view title) {
  std::string text = FoldCase(TrimWhitespace(artist)) + FoldCase(TrimWhitespace(album)) + FoldCase(TrimWhitespace(title));
  CryptoPP::SHA1 sha;
  std::string hex;
  CryptoPP::StringSource source(text, true,
                                new CryptoPP::HashFilter(sha, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), true)));
  return hex;
}

void ContentHashIndex::Clear() {
  DeviceLock lock(mutex_);
  tracks_.clear();
}

bool ContentHashIndex::Empty() const {
  DeviceLock lock(mutex_);
  return tracks_.empty();
}

// The walk runs while the lock is held. An empty index is rebuilt on every call, so a device with
// no tracks is walked each time. Later tracks overwrite earlier ones with the same hash. The map
// is not transparent, so the lookup builds a std::string.
std::optional<KernelId> ContentHashIndex::Find(std::string_view hash, TrackSource& tracks) {
  DeviceLock lock(mutex_);
  if (tracks_.empty()) {
    KernelId track;
    for (int more = tracks.FirstTrack(track); more; more = tracks.NextTrack(track)) {
      _AUDIODATA record;
      tracks.ReadTrack(track, record);
      tracks_[ComputeTrackHash(record.artist.Get(), record.album.Get(), record.title.Get())] = track;
    }
  }
  auto it = tracks_.find(std::string(hash));
  if (it == tracks_.end()) return std::nullopt;
  return it->second;
}

}  // namespace hub
