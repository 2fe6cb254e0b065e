// The KernelDevice searches and name walks over its BrowseIndex, each
// walker's place kept in WalkPlaces.
#include "common/kernel_device.h"

namespace hub {

// --- Browse index and search ---

int KernelDevice::SupportsTagSearch() { return 1; }

// Empties the index under the lock; the dirty flag, change flag and browseCount_ are left as they
// are.
void KernelDevice::ClearBrowseIndex() {
  DeviceLock lock(mutex_);
  browse_.Clear();
}

// One walk of the records, under the lock: the index is made from memory.
void KernelDevice::RebuildBrowseIndex() {
  DeviceLock lock(mutex_);
  OwnWalk walk(*this);  // the index's walk moves no one's place
  browse_.Clear();
  // A read that throws leaves the index part made: the next use walks anew.
  browseDirty_ = 1;
  KernelId id;
  // GetFirstTrack and GetNextTrack return nonzero while they have placed a track id in id, so the
  // loop reads each record once.
  for (int more = GetFirstTrack(id); more; more = GetNextTrack(id)) {
    _AUDIODATA record;
    GetTrackInfo(id, record);
    browse_.Set(id, record.artist.Get(), record.album.Get(), record.genre.Get());
  }
  browse_.Finish();
  browseDirty_ = 0;
  browseTracksChanged_ = 0;
  // Recording the change count lets RebuildBrowseIndexIfDirty later ask the log only for changes
  // made after this point.
  browseCount_ = ChangeCount();
}

// Takes an index built elsewhere by move and marks it current as of the change count at adoption,
// with no walk of the records.
void KernelDevice::AdoptBrowseIndex(BrowseIndex&& index) {
  DeviceLock lock(mutex_);
  browse_ = std::move(index);
  browse_.Finish();
  browseDirty_ = 0;
  browseTracksChanged_ = 0;
  browseCount_ = ChangeCount();
}

// Takes no lock, so callers hold mutex_. A dirty index is rebuilt in full; if only records
// changed, just those tracks are patched; if the log cannot list them, it falls back to a full
// rebuild; otherwise nothing is done.
void KernelDevice::RebuildBrowseIndexIfDirty() {
  if (!browseDirty_ && browseTracksChanged_) {
    // Records alone changed: those tracks are read again, when the log can say which.
    std::vector<KernelId> changed;
    bool added = false;
    if (TracksChangedOrAddedSince(browseCount_, changed, added)) {
      browseDirty_ = 1;  // until every change is in
      for (const KernelId& id : changed) {
        // A listed id that no longer exists was deleted, so it leaves the index.
        if (HasTrack(id)) {
          _AUDIODATA record;
          GetTrackInfo(id, record);
          browse_.Set(id, record.artist.Get(), record.album.Get(), record.genre.Get());
        } else {
          browse_.Remove(id);
        }
      }
      browse_.Finish();
      browseDirty_ = 0;
      browseTracksChanged_ = 0;
      browseCount_ = ChangeCount();
      return;
    }
    browseDirty_ = 1;
  }
  if (browseDirty_) RebuildBrowseIndex();
}

int KernelDevice::FindTracks(KernelId& first, std::string_view artist, std::string_view album, std::string_view genre) {
  DeviceLock lock(mutex_);
  RebuildBrowseIndexIfDirty();
  // With no criterion given, nothing is searched and the walker's earlier results are kept.
  if (artist.empty() && album.empty() && genre.empty()) return 0;
  WalkPlace& place = CurrentWalkPlace();
  std::vector<KernelId>& results = place.searchResults;
  // The index only narrows the set, capped at kMaxSearchCandidateSet, so each candidate is read
  // again and matched exactly; an empty criterion matches anything.
  const std::vector<KernelId> chosen = browse_.Candidates(artist, album, genre, kMaxSearchCandidateSet);
  if (chosen.empty()) return 0;

  results.clear();
  place.searchCursor = 0;
  for (const KernelId& id : chosen) {
    _AUDIODATA record;
    GetTrackInfo(id, record);
    if ((artist.empty() || record.artist.Get() == artist) && (album.empty() || record.album.Get() == album) &&
        (genre.empty() || record.genre.Get() == genre)) {
      results.push_back(id);
    }
  }
  if (!results.empty()) {
    first = results[0];
    // Cursor 1 means FindNextTrack starts at the second match: for three matches it returns ids 1
    // and 2, then 0.
    place.searchCursor = 1;
  }
  return static_cast<int>(results.size());
}

int KernelDevice::FindNextTrack(KernelId& next) {
  DeviceLock lock(mutex_);
  WalkPlace& place = CurrentWalkPlace();
  if (place.searchCursor >= place.searchResults.size()) {
    // The walk is over: its ids are not kept for a walker that may never come back.
    std::vector<KernelId>().swap(place.searchResults);
    place.searchCursor = 0;
    return 0;
  }
  next = place.searchResults[place.searchCursor++];
  return 1;
}

// Returns the list size with the first name in out and cursor 1, or 0 with cursor 0 on an empty
// list; names must not be null.
int KernelDevice::StartNameWalk(const std::vector<std::string>* names, int& cursor, KernelTextField& out) {
  cursor = 0;
  if (names->empty()) return 0;
  out.Set((*names)[0]);
  cursor = 1;
  return static_cast<int>(names->size());
}

int KernelDevice::NextName(const std::vector<std::string>* names, int& cursor, KernelTextField& out) {
  // A cursor that is negative or past the end ends the walk.
  if (cursor < 0 || static_cast<size_t>(cursor) >= names->size()) return 0;
  out.Set((*names)[cursor++]);
  return 1;
}

int KernelDevice::GetFirstArtist(KernelTextField& artist) {
  DeviceLock lock(mutex_);
  RebuildBrowseIndexIfDirty();
  return StartNameWalk(&browse_.Artists(), CurrentWalkPlace().artistCursor, artist);
}

// The Next calls do not rebuild the index, so they keep walking the lists their First call used.
int KernelDevice::GetNextArtist(KernelTextField& artist) {
  DeviceLock lock(mutex_);
  return NextName(&browse_.Artists(), CurrentWalkPlace().artistCursor, artist);
}

int KernelDevice::GetFirstAlbum(KernelTextField& album, std::string_view artist) {
  DeviceLock lock(mutex_);
  RebuildBrowseIndexIfDirty();
  WalkPlace& place = CurrentWalkPlace();
  place.albumCursor = 0;
  place.albumsOfArtist = !artist.empty();
  place.artistAlbumNames.clear();
  // If the artist has no albums, this returns 0 with albumsOfArtist set, so GetNextAlbum walks the
  // empty per-artist list and also returns 0.
  if (!artist.empty() && !browse_.AlbumsOf(artist, place.artistAlbumNames)) return 0;
  return StartNameWalk(place.albumsOfArtist ? &place.artistAlbumNames : &browse_.Albums(), place.albumCursor, album);
}

int KernelDevice::GetNextAlbum(KernelTextField& album) {
  DeviceLock lock(mutex_);
  WalkPlace& place = CurrentWalkPlace();
  return NextName(place.albumsOfArtist ? &place.artistAlbumNames : &browse_.Albums(), place.albumCursor, album);
}

// Genres are walked like artists, with their own cursor in the walker's place.
int KernelDevice::GetFirstGenre(KernelTextField& genre) {
  DeviceLock lock(mutex_);
  RebuildBrowseIndexIfDirty();
  return StartNameWalk(&browse_.Genres(), CurrentWalkPlace().genreCursor, genre);
}

int KernelDevice::GetNextGenre(KernelTextField& genre) {
  DeviceLock lock(mutex_);
  return NextName(&browse_.Genres(), CurrentWalkPlace().genreCursor, genre);
}

}  // namespace hub
