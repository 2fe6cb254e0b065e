// The playlist of streamed playback: one "#EXTINF" entry per unlocked track.
#include "common/play_through_server.h"

#include <array>
#include <cstdio>

#include "common/atomic_file.h"
#include "common/device_track_name.h"
#include "common/folders.h"
#include "common/kernel_device.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "common/product_profile.h"
#include "platform/kernel/clock.h"

namespace hub {
namespace {

using platform::ui::kMbIconInformation;

// A family code's port setting and the port used when that setting is unset or out of range.
struct PortRule {
  std::string_view family;
  std::string_view setting;
  uint32_t defaultPort;
};

// Several families read the same setting and share its default port.
constexpr std::array kPortRules = {
    PortRule{"pw", "KW_PortP", 8046}, PortRule{"dj", "KW_PortH", 8047}, PortRule{"nr", "KW_PortV", 8048},
    PortRule{"eg", "KW_PortV", 8048}, PortRule{"km", "KW_PortV", 8048}, PortRule{"ih", "KW_PortT", 8049},
    PortRule{"m2", "KW_PortW", 8042}, PortRule{"hd", "KW_PortB", 8043}, PortRule{"pc", "KW_PortL", 8050},
};

// Line ends would start new playlist lines.
std::string OneLine(std::string text) {
  // Each CR and each LF becomes one space.
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

}  // namespace

uint32_t StreamPortForFamily(std::string_view family) {
  std::string_view setting = "KW_PortX";
  uint32_t fallback = 8045;
  // The j1 case applies only when JB_UseCLDriver is 0. j1 is not in the table, so this choice
  // stands.
  if (family == "j1" && SettingDword("JB_UseCLDriver", 1) == 0) {
    setting = "KW_Port1";
    fallback = 8044;
  }
  // The loop does not stop at a match, so a later match would win. Each code appears only once in
  // the table.
  for (const PortRule& rule : kPortRules)
    if (rule.family == family) {
      setting = rule.setting;
      fallback = rule.defaultPort;
    }
  uint32_t port = SettingDword(setting, fallback);
  // A stored 0 or a value above 65535, such as 70000, falls back to the default.
  return port == 0 || port > 65535 ? fallback : port;
}

std::string PlayThroughServer(KernelDevice& device, const std::vector<KernelId>& ids) {
  const ProductProfile& profile = TheProductProfile();
  // A device that supports neither feature gets a message and an empty path.
  if (!device.SupportsTagSearch() && !device.SupportsPlayOnComputer()) {
    ShowMessage("Surgecast mode is only supported by Jukebox-type devices.  Please choose another stream option.",
                kMbIconInformation);
    return {};
  }
  if (SettingDword("KW_Disable", 0) != 0) {
    ShowMessage(profile.webServerName + " must be enabled for Surgecast Mode.\nPlease re-enable it and then try again.",
                kMbIconInformation);
    return {};
  }
  const std::string path =
      MakeCleanTempFolder(kTempPipecast) + std::to_string(static_cast<uint32_t>(platform::TickCount64())) + ".m3u";
  const uint32_t port = StreamPortForFamily(device.GetFamilyCode(KernelId(0u)));
  // Devices that play on the computer list file paths. All others list URLs on the local server.
  const bool filePaths = device.SupportsPlayOnComputer() != 0;

  std::string text = "#EXTM3U\r\n";
  bool lockedShown = false;
  for (const KernelId& id : ids) {
    _AUDIODATA record;
    record.Init();
    device.GetTrackInfo(id, record);
    if (record.locked) {
      // The message appears once per call, however many locked tracks are skipped.
      if (!lockedShown) ShowMessage("Locked tracks cannot be streamed off of the player.", kMbIconInformation);
      lockedShown = true;
      continue;
    }
    text += "#EXTINF:" + std::to_string(static_cast<int32_t>(record.length)) + "," +
            OneLine(FormatTrackDisplayName(device, id)) + "\r\n";
    if (filePaths) {
      text += OneLine(device.GetTrackFilePath(id)) + "\r\n";
    } else {
      text += "http://127.0.0.1:" + std::to_string(port) + "/stream/" + std::to_string(id.RecordId()) + "/" +
              OneLine(FormatTrackUrlName(device, id)) + "\r\n";
    }
  }
  // If the write fails, the answer is an empty path and nothing is run.
  if (!WriteFileAtomically(path, text).ok()) return {};
  RunProgram(path, "");
  return path;
}

}  // namespace hub
