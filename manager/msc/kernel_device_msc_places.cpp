// Where a mass-storage player's tracks go: the family's naming rule and
// moving a track's file to its place (relocation). The places themselves are
// TrackPlacement's (track_placement.h); adding a file claims its place in
// kernel_device_msc_tracks.cpp.
#include <cerrno>
#include <stdexcept>

#include "common/folders.h"
#include "common/text.h"
#include "common/utf16.h"
#include "manager/msc/kernel_device_msc_base.h"
#include "manager/msc/msc_track_files.h"
#include "manager/msc/player_text.h"
#include "manager/msc/track_paths.h"
#include "platform/fs/rename.h"
#include "platform/log.h"

namespace hub {

void KernelDeviceMSCBase::BuildTargetPath(const SBTrackV100* track, std::string& folder, std::string& name,
                                          std::string& extension) {
  TrackTargetPath place;
  if (track) {
    _AUDIODATA audio;
    AudioDataFromTrack(audio, *track);
    place = hub::BuildTargetPath(&audio, msc::FilenameFormat());
  } else {
    place = hub::BuildTargetPath(nullptr, {});
  }
  // The player's menus and playlists name files in its code page: a name it
  // cannot hold would point at no file.
  PlayerTextCodec codec;
  folder = codec.OnlyCodePageCharacters(place.folder, kPlayerNameReplacement);
  name = codec.OnlyCodePageCharacters(place.name, kPlayerNameReplacement);
  extension = place.extension;
}

// The place is found and the file moved without the device lock, under the
// file-work lock (a tag write or delete of the file waits); the record takes
// the new path under the device lock while the connection is still the one.
int KernelDeviceMSCBase::RelocateTrackFile(const KernelId& id, int flag) {
  std::optional<platform::MutexLock> working;
  if (flag) working.emplace(fileWorkMutex_);
  Connection at;
  SBTrackV100 track;
  {
    if (flag) at = connection_.Live();
    DeviceLock lock(Mutex());
    if (flag) connection_.Require(at);
    const SBTrackV100* found = TrackOf(id);
    if (!found) return 0;
    track = *found;
    if (!flag) at = connection_.Held();
  }
  auto place = placement_.PlaceUnder(track, at.root);
  const std::string current = Utf16ToUtf8(track.Path());
  if (!place || msc::IsPlaceOrNumbered(current, *place) || IsSystemFileUnder(at.root, current)) return 0;
  if (!flag) return 1;

  PlayerFileWork("relocate");
  auto from = PlayerConnection::Resolve(at.playerRoot, current);
  if (!from || copier_.IsPending(*from)) return 1;
  auto folder = PlayerConnection::Resolve(at.playerRoot, msc::FolderOfPlayerPath(*place));
  if (!folder || !CreateFolderPath(*folder)) return 1;
  for (int n = 1; n <= msc::kMaxNumberedPlaces; ++n) {
    std::string candidate = n == 1 ? *place : NumberedPath(*place, n);
    auto to = IsInsideRoot(candidate, at.root) ? PlayerConnection::Resolve(at.playerRoot, candidate) : std::nullopt;
    if (!to) break;
    const int error = platform::RenameNoReplace(*from, *to).code();
    if (error == EEXIST) continue;
    if (error != 0) break;
    bool recorded = false;
    {
      DeviceLock lock(Mutex());
      const SBTrackV100* now = connection_.IsStill(at) ? TrackOf(id) : nullptr;
      if (now && EqualsNoCase(Utf16ToUtf8(now->Path()), current)) {
        SBTrackV100 moved = *now;
        moved.SetText(kTrackTextPath, Utf8ToUtf16(candidate));
        database_->ReplaceTrack(id.key[0], std::move(moved));
        InvalidateCaches();
        recorded = true;
      }
    }
    // The record went meanwhile (another database took its place): the file goes back to where it was.
    if (!recorded) {
      if (platform::Status back = platform::RenameNoReplace(*to, *from); !back.ok())
        platform::LogError("relocate", back.message() + "; the file stays at its new place");
      break;
    }
    if (auto root = PlayerConnection::Resolve(at.playerRoot, at.root)) RemoveEmptyFolders(msc::NativeFolderOf(*from), *root);
    break;
  }
  return 1;
}

}  // namespace hub
