/*
 * Runs the album-art option page. The enable switch and the art file name are stored settings
 * bound to a check box and an edit box. Scan walks the device's track list from GetFirstTrack
 * through GetNextTrack, showing each track and stepping the progress bar. It counts the tracks
 * whose artwork-state call succeeds and hands the rest to the search results. Rebuild clears the
 * device's artwork database, rescans, and saves only when the scan ran. Both actions go by the
 * stored enable setting, not the unsaved box.
 */
#include "shell/options/opt_album_art.h"

#include "common/settings.h"
#include "common/shell_routines.h"
#include "platform/ui/controls.h"
#include "shell/namespace/the_client.h"
#include "shell/namespace/tool_services.h"

namespace hub {
namespace ui = platform::ui;
using K = ui::ControlKind;

// OptionPage's constructor reads both settings from storage; the progress bar, buttons and status
// line are driven only by Scan.
OptAlbumArt::OptAlbumArt()
    : OptionPage(ui::DialogTemplate{6007,
                                    "Album Art",
                                    {{1272, K::CheckBox, "Enable album art support for iPod Photo."},
                                     {1278, K::Edit, ""}, {1274, K::Progress, ""},
                                     {1273, K::Button, "Scan Existing Tracks"}, {1276, K::Button, "Rebuild Database"},
                                     {1275, K::Static, ""}},
                                    300,
                                    200},
                 {CheckSetting("JB_EnableAlbumArt", 0, 1272), TextSetting("JB_AlbumArtFilename", "cover.jpg", 1278)}) {}

std::string OptAlbumArt::ScanMessage(int withArt, int withoutArt) {
  // Worked cases: (1, 0) gives "Scan complete.  All 1 track has embedded art."; (3, 2) gives "Scan
  // complete.  3 tracks have embedded art." followed by a second line naming the 2 without art.
  std::string text = "Scan complete.  " + std::string(withoutArt == 0 ? "All " : "") + std::to_string(withArt) +
                     " track" + (withArt == 1 ? "" : "s") + " " + (withArt == 1 ? "has" : "have") + " embedded art.";
  if (withoutArt > 0) text += "\nSee the Search folder for the " + std::to_string(withoutArt) + " without art.";
  return text;
}

// PumpMessages inside the scan loop can deliver clicks, so both action buttons stay greyed out
// while a scan runs.
void OptAlbumArt::EnableButtons(bool on) {
  FindControl(1273)->Enable(on);
  FindControl(1276)->Enable(on);
}

bool OptAlbumArt::Scan() {
  // The stored switch, not the box: ticking it takes effect with OK.
  if (SettingDword("JB_EnableAlbumArt", 0) == 0) {
    ShowMessage("Please enable album art support before running this function.", ui::kMbIconInformation);
    return false;
  }
  SetSearchResults({});
  EnableButtons(false);
  KernelDevice& d = TheClient();
  auto& bar = Ctl<ui::Progress>(1274);
  std::vector<KernelId> without;
  int with = 0;
  try {
    KernelId id;
    // The count sets the bar's range. With zero tracks the loop is skipped, and the message reads
    // "All 0 tracks have embedded art."
    int count = d.GetFirstTrack(id);
    bar.SetRange(0, count);
    bar.SetPos(0);
    bar.SetStep(1);
    if (count > 0) {
      do {
        _AUDIODATA r;
        d.GetTrackInfo(id, r);
        // snprintf cuts the line at 1199 characters if the artist, album and title are long.
        char status[1200];
        std::snprintf(status, sizeof status, "%s - %s - %02d - %s", r.artist.str().c_str(), r.album.str().c_str(),
                      static_cast<int>(r.trackNumber), r.title.str().c_str());
        FindControl(1275)->SetText(status);
        bar.StepIt();
        PumpMessages();
        // A true result counts the track as having art; on false its id goes to the list shown in
        // the search results.
        if (d.SetTrackArtworkState(id, 0)) ++with;
        else without.push_back(id);
      } while (d.GetNextTrack(id));
    }
  } catch (const std::exception& e) {
    EnableButtons(true);
    ReportClientException("The scan stopped.", e);
    // Only the disabled setting makes Scan return false, so a stopped scan still counts as having
    // run.
    return true;
  }
  EnableButtons(true);
  int missing = static_cast<int>(without.size());
  SetSearchResults(std::move(without));
  ShowMessage(ScanMessage(with, missing), ui::kMbIconInformation);
  FindControl(1275)->SetText("");
  return true;
}

bool OptAlbumArt::OnCommand(int id) {
  if (id == 1273) {
    Scan();
    return true;
  }
  if (id == 1276) {
    if (SettingDword("JB_EnableAlbumArt", 0) == 0) {
      ShowMessage("Please enable album art support before running this function.", ui::kMbIconInformation);
      return true;
    }
    FindControl(1275)->SetText("Removing old artwork database...");
    PumpMessages();
    try {
      TheClient().ClearArtworkDatabase();
      // Scan repeats the enable check, so the database is saved only after a scan that ran.
      if (Scan()) TheClient().SaveDatabase();
    } catch (const std::exception& e) {
      ReportClientException("The artwork database could not be rebuilt.", e);
    }
    return true;
  }
  return OptionPage::OnCommand(id);
}

}  // namespace hub
