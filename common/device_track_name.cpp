// Track names for a device's tracks.
#include "common/device_track_name.h"

#include "common/kernel_device.h"
#include "common/settings.h"
#include "common/track_name.h"

namespace hub {

// The record is read before the tag-support check, so a caller's `record` is filled even when the
// item name is returned. An empty pattern falls back to `defaultPattern`.
std::string FormatTrackNameWith(KernelDevice& device, const KernelId& id, std::string_view pattern,
                                std::string_view defaultPattern, _AUDIODATA* record) {
  _AUDIODATA own;
  _AUDIODATA& read = record ? *record : own;
  device.GetTrackInfo(id, read);
  if (device.SupportsTagSearch() == 0) return device.GetTrackItemName(id);
  return ApplyTrackPattern(read, pattern.empty() ? defaultPattern : pattern);
}

// A setting that is present but empty reaches FormatTrackNameWith as an empty pattern and still
// gets the default.
std::string FormatTrackName(KernelDevice& device, const KernelId& id, std::string_view settingName,
                            std::string_view defaultPattern) {
  return FormatTrackNameWith(device, id, SettingString(settingName, defaultPattern), defaultPattern);
}

std::string FormatTrackDisplayName(KernelDevice& device, const KernelId& id) {
  return FormatTrackName(device, id, kTrackDisplayFormatSetting, kDefaultDisplayPattern);
}

std::string FormatTrackFileName(KernelDevice& device, const KernelId& id) {
  return FormatTrackName(device, id, kTrackFileNameFormatSetting, kDefaultFileNamePattern);
}

// The URL name starts from the file-name default pattern; UrlNameFromFormatted then shapes the
// formatted text.
std::string FormatTrackUrlName(KernelDevice& device, const KernelId& id) {
  return UrlNameFromFormatted(FormatTrackName(device, id, kTrackUrlFormatSetting, kDefaultFileNamePattern));
}

}  // namespace hub
