/*
 * TagEditDlg edits the tags of selected tracks, and each field has a check box that decides
 * whether its control is enabled. The template id decides how many controls the layout has, and
 * each control is looked up before use, so one class serves every layout. With the art layout, a
 * worker thread loads the current picture and posts it back to the UI thread. OK and Cancel are
 * ignored until that picture arrives or a timer runs out. A dropped image or one fetched from the
 * web is shown and remembered in chosenImage, so a late picture from the worker does not replace
 * it.
 */
#include "shell/options/tag_edit_dialog.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "common/module_threads.h"
#include "common/shell_routines.h"
#include "common/text.h"
#include "platform/kernel/worker_threads.h"
#include "platform/log.h"
#include "platform/ui/controls.h"
#include "platform/ui/prompts.h"
#include "platform/ui/pump.h"
#include "shell/options/album_art.h"
#include "shell/options/artist_info.h"

namespace hub {
namespace ui = platform::ui;
namespace {

constexpr int kArtPanel = 1276;
constexpr int kArtButton = 1277;
constexpr int kRatingCombo = 1233;
constexpr int kVolumeSlider = 1235;
constexpr int kPlayCount = 1252;
constexpr int kResetCount = 1253;
constexpr int kArtTimer = 1;
constexpr const char* kRatings[] = {"5 stars", "4 stars", "3 stars", "2 stars", "1 star", "no rating"};
// The edit control of each field (0: none).
constexpr std::array<int, TagEditDlg::kFieldCount> kEditIds = {1007, 1008, 1009, 1013, 1010, 1011, 1012, 1015, 1014, 0, 0};

// Each layout adds to the one before it: kBasic has seven fields, every other layout adds
// composer, BPM and rating, kFull and kArt add volume and play count, and kArt adds the art panel
// and button.
ui::DialogTemplate Layout(int id) {
  using K = ui::ControlKind;
  std::vector<ui::ControlSpec> c = {
      {1000, K::Static, "Only checked fields will be updated in the selected tracks."},
      {1153, K::CheckBox, "Title"},   {1013, K::Edit, ""}, {1109, K::CheckBox, "Artist"}, {1007, K::Edit, ""},
      {1110, K::CheckBox, "Album"},   {1008, K::Edit, ""}, {1111, K::CheckBox, "Track #"}, {1009, K::Edit, ""},
      {1112, K::CheckBox, "Genre"},   {1011, K::Edit, ""}, {1113, K::CheckBox, "Comment"}, {1012, K::Edit, ""},
      {1114, K::CheckBox, "Year"},    {1010, K::Edit, ""}};
  if (id != TagEditDlg::kBasic) {
    c.insert(c.end(), {{1116, K::CheckBox, "Composer"}, {1015, K::Edit, ""}, {1115, K::CheckBox, "BPM"},
                       {1014, K::Edit, ""}, {1117, K::CheckBox, "Rating"}, {kRatingCombo, K::ComboBox, ""}});
  }
  if (id == TagEditDlg::kFull || id == TagEditDlg::kArt) {
    c.insert(c.end(), {{1118, K::CheckBox, "Volume Adj."}, {kVolumeSlider, K::Slider, ""},
                       {kPlayCount, K::Static, ""}, {kResetCount, K::Button, "Reset Count"}});
  }
  if (id == TagEditDlg::kArt) {
    c.insert(c.end(), {{1275, K::Static, "Album Art"}, {kArtPanel, K::Static, ""},
                       {kArtButton, K::Button, "Get Art from Amazon"}});
  }
  c.insert(c.end(), {{ui::kIdOk, K::Button, "Save"}, {ui::kIdCancel, K::Button, "Cancel"}});
  return {id, "Edit Track Information", std::move(c), 320, 260};
}

// At most `n` characters, cut on a character boundary.
std::string CutChars(std::string s, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars++ == n) {
      s.resize(i);
      break;
    }
  }
  return s;
}

std::string PlayCountText(int n) { return "Play Count: " + std::to_string(n) + "  "; }

// The art workers, kept past their dialog when it closed first (a hung read):
// one that ended is joined when the next starts, the rest at the module's end,
// so none is left detached.
struct ArtWorkers : platform::WorkerThreads {
  ArtWorkers() : WorkerThreads("album art") {}
};

}  // namespace

TagEditDlg::TagEditDlg(int templateId, const std::array<int, kFieldCount>& flags, ui::WindowHandle parent)
    : Dialog(Layout(templateId), parent), enabled(flags) {
  loadArt = [](const std::string& path) { return GetArtBitmap(path, 150, 150); };
}

TagEditDlg::~TagEditDlg() { DestroyWindow(); }

bool TagEditDlg::OnInitDialog() {
  // The rating maps to the combo as 5 - rating / 20: 100 gives "5 stars" and 0 gives "no rating".
  // ApplyStates maps back as (5 - sel) * 20, so a rating of 50 shows "2 stars" and is saved as 40.
  rating = std::clamp(rating, 0, 100);
  volume = std::clamp(volume, -255, 255);
  if (auto* combo = Get<ui::ComboBox>(kRatingCombo)) {
    for (const char* r : kRatings) combo->AddString(r);
    combo->SetCurSel(5 - rating / 20);
  }
  if (auto* slider = Get<ui::Slider>(kVolumeSlider)) {
    slider->SetRange(-255, 255);
    slider->SetPos(volume);
  }
  if (auto* count = FindControl(kPlayCount)) count->SetText(PlayCountText(playCount));
  // Values go into the controls first; UpdateData(true) at the end reads them back, and
  // ApplyStates then enables each control by its check box.
  UpdateData(false);
  if (TemplateId() == kArt) {
    ShowArt(nullptr);
    Ctl<ui::Static>(kArtPanel).SetText("Loading Art...");
    // The worker only loads; what it found reaches the controls on the UI thread,
    // while this dialog is open.
    const bool started = ModuleThreads::Get<ArtWorkers>().Start([load = loadArt, path = artTrackPath, handle = Handle(), this] {
      std::shared_ptr<const platform::media::Bitmap> art;
      try {
        art = load(path);
      } catch (const std::exception& e) {
        platform::LogError("album art of " + path, std::string("not shown: ") + e.what());
      }
      ui::PostUiWork(handle, [this, art] { ArtLoaded(art); });
    });
    // If the load takes longer than artWaitMs, the timer makes the dialog ready without the
    // picture, and a picture that arrives later is still shown.
    if (started) SetTimer(kArtTimer, artWaitMs);
    else ArtLoaded(nullptr);  // no thread to load it: as a file without art
  } else {
    ready_ = true;
  }
  UpdateData(true);
  return true;
}

void TagEditDlg::ArtLoaded(std::shared_ptr<const platform::media::Bitmap> art) {
  // A picture the person chose meanwhile stays.
  if (chosenImage.empty()) {
    if (art) ShowArt(art);
    else Ctl<ui::Static>(kArtPanel).SetText(artOnPlayer ? "Art present on player." : "Drag Artwork Here.");
  }
  SetReady();
}

// Reached from ArtLoaded or the timer, whichever comes first. From here on, drops are accepted and
// OK and Cancel work.
void TagEditDlg::SetReady() {
  KillTimer(kArtTimer);
  DragAcceptFiles(true);
  ready_ = true;
}

void TagEditDlg::OnTimer(int id) {
  if (id == kArtTimer) SetReady();
}

void TagEditDlg::ShowArt(std::shared_ptr<const platform::media::Bitmap> art) {
  shown_ = std::move(art);
  if (auto* panel = Get<ui::Static>(kArtPanel)) panel->SetPicture(shown_);
}

void TagEditDlg::DoDataExchange(ui::DataExchange& dx) {
  for (int f = 0; f < kFieldCount; ++f)
    if (Has(kCheckIds[f])) dx.Check(kCheckIds[f], enabled[f]);
  dx.Text(1008, album);
  dx.Text(1007, artist);
  dx.Text(1012, comment);
  dx.Text(1011, genre);
  dx.Text(1013, title);
  dx.IntRange(1010, year, 0, 9999);
  dx.IntRange(1009, trackNumber, 0, 9999);
  if (Has(1015)) dx.Text(1015, composer);
  if (Has(1014)) dx.IntRange(1014, bpm, 0, 9999);
  if (dx.Saving()) {
    // Text is cut to 255 characters before ApplyStates runs, on every save.
    for (std::string* s : {&album, &artist, &comment, &genre, &title, &composer}) *s = CutChars(*s, 255);
    ApplyStates();
  }
}

// Enables each edit by its check box, then copies the rating and volume from their controls into
// the members.
void TagEditDlg::ApplyStates() {
  for (int f = 0; f < kFieldCount; ++f)
    if (kEditIds[f] && Has(kEditIds[f])) FindControl(kEditIds[f])->Enable(enabled[f] != 0);
  if (auto* combo = Get<ui::ComboBox>(kRatingCombo)) {
    combo->Enable(enabled[kRating] != 0);
    // No selection keeps the rating.
    if (combo->CurSel() >= 0) rating = (5 - combo->CurSel()) * 20;
  }
  if (auto* slider = Get<ui::Slider>(kVolumeSlider)) {
    slider->Enable(enabled[kVolume] != 0);
    volume = slider->Pos();
  }
}

bool TagEditDlg::OnCommand(int id) {
  // Clicking any check box reads every control back, which enables or disables the edits through
  // ApplyStates.
  if (std::find(kCheckIds.begin(), kCheckIds.end(), id) != kCheckIds.end()) {
    UpdateData(true);
    return true;
  }
  if (id == kResetCount) {
    playCount = 0;
    FindControl(kPlayCount)->SetText(PlayCountText(0));
    return true;
  }
  if (id == kArtButton) {
    FetchArtFromWeb();
    return true;
  }
  return Dialog::OnCommand(id);
}

// Until ready_ is set, the dialog cannot close while the art load is pending.
void TagEditDlg::OnOK() {
  if (ready_) Dialog::OnOK();
}

void TagEditDlg::OnCancel() {
  if (ready_) Dialog::OnCancel();
}

// The art timer is stopped when the window goes away.
void TagEditDlg::OnDestroy() { KillTimer(kArtTimer); }

void TagEditDlg::OnDropFiles(const std::vector<std::string>& paths) {
  if (paths.size() != 1) {
    ShowMessage("Please drag and drop one image file.", ui::kMbIconInformation);
    return;
  }
  SetArtFromFile(paths.front());
}

namespace {

// Returns true after telling the person why art cannot be set: every track must be MP3 and all
// must come from one album.
bool RefuseArt(const TagEditDlg& dlg) {
  if (!dlg.allMp3) {
    ShowMessage("Album art insertion is currently only supported for MP3 files.", ui::kMbIconInformation);
    return true;
  }
  if (!dlg.oneAlbum) {
    ShowMessage("You have selected tracks from different albums.  Please select only tracks from a single album to "
                "set artwork.",
                ui::kMbIconInformation);
    return true;
  }
  return false;
}

}  // namespace

void TagEditDlg::SetArtFromFile(const std::string& imagePath) {
  if (RefuseArt(*this)) return;
  size_t dot = imagePath.rfind('.');
  // Everything from the last dot on is lowercased, so ".JPG" passes; a path with no dot gives an
  // empty extension and is refused.
  std::string ext = dot == std::string::npos ? std::string() : AsciiLower(imagePath.substr(dot));
  if (ext != ".gif" && ext != ".png" && ext != ".jpeg" && ext != ".jpg") {
    ShowMessage("Only GIF, PNG, and JPEG images are supported.", ui::kMbIconInformation);
    return;
  }
  auto art = LoadScaledImage(imagePath, 150, 150);
  if (!art) {
    ShowMessage("The image " + imagePath + " could not be read.", ui::kMbIconInformation);
    return;
  }
  ShowArt(art);
  // Stored only after the image has loaded; a path that is not empty keeps ArtLoaded from
  // replacing this picture.
  chosenImage = imagePath;
}

void TagEditDlg::FetchArtFromWeb() {
  if (RefuseArt(*this)) return;
  std::string image;
  {
    ui::WaitCursor wait;
    // Uses the artist and album members as of the last exchange. An empty result is taken as
    // nothing found, and no message is shown.
    image = FetchAlbumArt(artist, album);
  }
  if (!image.empty()) SetArtFromFile(image);
}

}  // namespace hub
