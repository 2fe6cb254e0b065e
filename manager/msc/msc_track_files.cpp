/*
 * Stateless helpers for track and data-file operations: each works only on its arguments or on one
 * setting. They convert between player, drive-form and native paths, fill a new record's times,
 * and test a path against a place and its " (n)" forms.
 */
#include "manager/msc/msc_track_files.h"

#include <ctime>

#include "common/settings.h"
#include "common/text.h"
#include "manager/msc/track_paths.h"
#include "platform/fs/volumes.h"

namespace hub::msc {

std::string ComputerPath(std::string_view path) {
  // A path with no drive letter is taken as already native and returned unchanged; a drive path
  // that cannot be resolved gives an empty string.
  if (platform::DriveLetterOf(path) == 0) return std::string(path);
  return platform::ResolvePlayerPath(path).value_or(std::string());
}

void StampTimes(SBTrackV100& track, int64_t modified) {
  // Both added fields get the same moment; the 64-bit modification time is cut to the record's
  // 32-bit field.
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  track.SetU32(kTrackOffModified, static_cast<uint32_t>(modified));
  track.SetU32(kTrackOffAdded, now);
  track.SetU32(kTrackOffAddedCopy, now);
}

std::string FolderOfPlayerPath(std::string_view path) {
  auto slash = path.find_last_of('\\');
  // With no backslash the whole path comes back, so "E:" stays "E:".
  return std::string(slash == std::string_view::npos ? path : path.substr(0, slash));
}

std::string NativeFolderOf(const std::string& native) {
  auto slash = native.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : native.substr(0, slash);
}

std::string FilenameFormat() { return SettingString("MS_Tx_FilenameFormat", ""); }

std::string FitOrEmpty(std::string text) { return text.size() <= kMaxPlayerPathBytes ? text : std::string(); }

bool IsPlaceOrNumbered(std::string_view path, const std::string& place) {
  if (EqualsNoCase(path, place)) return true;
  for (int n = 2; n <= kMaxNumberedPlaces; ++n) {
    std::string numbered = NumberedPath(place, n);
    if (numbered.size() != path.size()) continue;  // " (n)" has one length per digit count
    if (EqualsNoCase(path, numbered)) return true;
  }
  return false;
}

}  // namespace hub::msc
