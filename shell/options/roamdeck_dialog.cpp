// The playlist-to-go builder's dialog.
#include "shell/options/roamdeck_dialog.h"

#include <cstdio>
#include <exception>

#include "common/explorer_refresh.h"
#include "common/product_profile.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "platform/kernel/clock.h"
#include "platform/ui/list_view.h"
#include "platform/ui/prompts.h"
#include "shell/namespace/the_client.h"
#include "shell/transfer/path_expansion.h"
#include "shell/transfer/transfer_dialog.h"

namespace hub {

using namespace platform::ui;

namespace {

// The bits of a list item's state that hold its check image; kUnchecked and kChecked are the two
// values written into them.
constexpr uint32_t kStateImageMask = 0xF000;
constexpr uint32_t kUnchecked = 0x1000;
constexpr uint32_t kChecked = 0x2000;
constexpr int kVkDelete = 0x2E;

std::string Megabytes(double kb) {
  char text[48];
  // Divides kilobytes by 1024 and prints two decimals, so 2048 gives "2.00 MB" and 1500 gives
  // "1.46 MB".
  std::snprintf(text, sizeof text, "%.2f MB", kb * (1.0 / 1024));
  return text;
}

std::string FileNameOf(const std::string& path) {
  // Either slash counts as a separator, so "C:\\music/a.mp3" gives "a.mp3"; a path with no
  // separator is returned whole.
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Tell(std::string_view text) { ShowMessage(text, kMbIconInformation); }

// Paths expanded as a transfer expands them, with the expansion's log and list reports.
std::vector<std::string> ExpandWithLogs(const std::vector<std::string>& paths, bool sort, bool audioOnly) {
  ExpansionLogFile log;
  ExpansionListFile list;
  log.Open();
  list.Open();
  std::vector<std::string> files;
  TransferGroups groups;
  // The logs and group list are local and are discarded; only the expanded file list is returned.
  BuildTransferFileList(log, list, paths, files, groups, 0, sort, audioOnly);
  return files;
}

// The library's one transfer dialog, as the send-to entry runs it.
void TransferWithLibraryDialog(const KernelId& segment, const std::vector<std::string>& files) {
  CTransferDialog& dialog = TheTransferDialog();
  dialog.SetDeviceLink(ClientTransferLink());
  dialog.CreateTransferWindow();
  // The destructor closes the transfer window even when RunTransfer throws, and the exception
  // still passes on to the caller.
  struct WindowCloser {
    CTransferDialog& dialog;
    ~WindowCloser() { dialog.DestroyTransferWindow(); }
  } closer{dialog};
  TransferLogFile log;
  log.Open();
  dialog.RunTransfer(log, segment, files, TransferGroups(), false, false);
}

// The playlist chooser of Load Playlist and Save as Playlist, starting in the playlists folder.
std::optional<std::string> ChoosePlaylistFile(const std::string& title, bool save) {
  FileRequest request;
  request.owner = GetMessageOwner();
  request.save = save;
  request.title = title;
  request.filter = "M3U Playlists (*.m3u)|*.m3u||";
  request.defaultExtension = ".m3u";
  request.initialFolder = SettingString("RDK_PlaylistPath", "");
  request.overwritePrompt = true;
  // The overwrite prompt is also set for the open dialog; it matters only when save is true.
  return ChooseFile(request);
}

}  // namespace

RoamdeckDialog::RoamdeckDialog(Services services, WindowHandle parent)
    : Dialog(DialogTemplate{kTemplate,
                            "Roamdeck",
                            {{10, ControlKind::Static, "Tracks to be Transferred:"},
                             {kTracks, ControlKind::ListView, ""},
                             {11, ControlKind::Static, "Available Memory Segments:"},
                             {kSegments, ControlKind::ListView, ""},
                             {kClear, ControlKind::Button, "Clear"},
                             {kSort, ControlKind::Button, "Sort"},
                             {kShuffle, ControlKind::Button, "Shuffle"},
                             {kSaveAsPlaylist, ControlKind::Button, "Save as Playlist..."},
                             {kHelp, ControlKind::Button, "Help"},
                             {kTransfer, ControlKind::Button, "Transfer to Device"},
                             {12, ControlKind::Static, "Roampick"},
                             {kSetRandomFolder, ControlKind::Button, "Set Folder..."},
                             {kPickTracks, ControlKind::Button, "Pick Tracks"},
                             {kRandomFolderText, ControlKind::Static, ""},
                             {13, ControlKind::Static, "Roamlist"},
                             {kSetPlaylistFolder, ControlKind::Button, "Set Folder..."},
                             {kLoadPlaylist, ControlKind::Button, "Load Playlist"},
                             {kPlaylistFolderText, ControlKind::Static, ""},
                             {kSummary, ControlKind::Static, ""},
                             {kIdCancel, ControlKind::Button, "Close"}},
                            520,
                            360},
             parent),
      services_(std::move(services)) {
  // Only hooks the caller left empty are replaced, so test doubles passed in Services are kept.
  // ShowRoamdeckDialog passes empty Services and so gets every default.
  if (!services_.expand) services_.expand = ExpandWithLogs;
  if (!services_.transfer) services_.transfer = TransferWithLibraryDialog;
  if (!services_.sizeOf) services_.sizeOf = FileSizeOnDisk;
  if (!services_.tick) services_.tick = [] { return platform::TickCount(); };
}

bool RoamdeckDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  SetCaption(TheProductProfile().playlistToGoName);
  DragAcceptFiles(true);
  Ctl<Control>(kRandomFolderText).SetText(SettingString("RDK_RandomPath", ""));
  Ctl<Control>(kPlaylistFolderText).SetText(SettingString("RDK_PlaylistPath", ""));

  ListView& segments = Ctl<ListView>(kSegments);
  segments.SetStyle((segments.Style() & ~kLvsTypeMask) | kLvsReport);
  segments.SetExStyle(0x34);
  segments.InsertColumn(0, "Name", 130);
  segments.InsertColumn(1, "Free Space", 75, kLvcfmtRight);
  try {
    KernelDevice& d = TheClient();
    KernelId segment;
    // n counts the rows inserted. freeKB_ and segmentIds_ are appended together at the end of each
    // pass, so index s refers to the same segment in both and in the list row.
    for (int more = d.GetFirstSegment(segment), n = 0; more; more = d.GetNextSegment(segment), ++n) {
      segments.InsertItem(n, d.GetSegmentName(segment));
      d.SelectSegment(segment);
      uint32_t free = static_cast<uint32_t>(d.GetSegmentFreeKB(segment));
      segments.SetItemText(n, 1, Megabytes(free));
      // Every segment starts checked, so all of them take files until the user unchecks one.
      segments.SetItemState(n, kChecked, kStateImageMask);
      freeKB_.push_back(free);
      segmentIds_.push_back(segment);
    }
  } catch (const std::exception& e) {
    // If enumeration throws, the segments read so far stay listed and usable.
    ReportClientException("The player's memory could not be read.", e);
  }

  ListView& tracks = Ctl<ListView>(kTracks);
  tracks.SetStyle((tracks.Style() & ~kLvsTypeMask) | kLvsReport);
  tracks.SetMultiSelect(true);
  tracks.InsertColumn(0, "Name", 275, kLvcfmtLeft);
  tracks.InsertColumn(1, "#", 30, kLvcfmtRight);
  tracks.InsertColumn(2, "Size", 65, kLvcfmtRight);
  // Shows the "#" column first on screen while the column indexes stay Name 0, # 1, Size 2.
  tracks.SetColumnOrder({1, 0, 2});
  Ctl<Control>(kSummary).SetText(RoamdeckSummary(0, 0));
  // Set last: OnNotify ignores item changes until now, so the check states set above do not
  // trigger a refit, and the "no segments" message stays quiet during setup.
  initialised_ = true;
  return true;
}

bool RoamdeckDialog::SegmentChecked(int segment) const {
  const ListView& segments = Ctl<ListView>(kSegments);
  // Only the exact kChecked value counts; kUnchecked or a zero state image both read as unchecked.
  return (segments.ItemState(segment, kStateImageMask) & kStateImageMask) == kChecked;
}

void RoamdeckDialog::SetSegmentChecked(int segment, bool checked) {
  Ctl<ListView>(kSegments).SetItemState(segment, checked ? kChecked : kUnchecked, kStateImageMask);
  UpdateSummary(true);
}

// Recomputes the whole placement from files_ on each call, so segmentOf_ always matches the
// current order and count of files_. report decides whether the "would not fit" message is shown.
void RoamdeckDialog::UpdateSummary(bool report) {
  int dropped = 0;
  ListView& segments = Ctl<ListView>(kSegments);
  if (segmentIds_.empty()) {
    if (initialised_)
      Tell("There are no available memory segments.  Are you sure your device is connected?");
    // With no segments every file is dropped, and files_ and segmentOf_ are emptied together so
    // they stay the same length.
    dropped = static_cast<int>(files_.size());
    files_.clear();
    segmentOf_.clear();
  } else {
    std::vector<uint32_t> capacity;
    // An unchecked segment is offered a capacity of 0 instead of being left out, so capacity
    // indexes still line up with segmentIds_.
    for (size_t s = 0; s < freeKB_.size(); ++s) capacity.push_back(SegmentChecked(static_cast<int>(s)) ? freeKB_[s] : 0);
    RoamdeckFit fit = FitFilesToSegments(files_, capacity, services_.sizeOf);
    segmentOf_ = fit.segmentOf;
    remainingKB_ = fit.remainingKB;
    dropped = fit.dropped;
    // The Free Space column is overwritten with the space left after the planned files, not the
    // segment's raw free space.
    for (size_t s = 0; s < remainingKB_.size(); ++s)
      segments.SetItemText(static_cast<int>(s), 1, Megabytes(static_cast<uint32_t>(remainingKB_[s])));
  }

  ListView& tracks = Ctl<ListView>(kTracks);
  tracks.DeleteAllItems();
  std::vector<int> numbers = NumberWithinSegments(segmentOf_);
  uint64_t totalKB = 0;
  for (size_t i = 0; i < files_.size(); ++i) {
    // A file whose size is unknown counts as 0, and integer division truncates: 1536000 bytes is
    // 1500 KB and shows as "1.46 MB".
    uint64_t kb = services_.sizeOf(files_[i]).value_or(0) / 1024;
    int row = tracks.InsertItem(static_cast<int>(i), FileNameOf(files_[i]));
    tracks.SetItemText(row, 1, std::to_string(numbers[i]));
    tracks.SetItemText(row, 2, Megabytes(static_cast<double>(kb)));
    totalKB += kb;
  }
  Ctl<Control>(kSummary).SetText(RoamdeckSummary(files_.size(), totalKB));
  if (report && dropped > 0) Tell(std::to_string(dropped) + " files would not fit.");
}

void RoamdeckDialog::OnDropFiles(const std::vector<std::string>& paths) {
  // Dropped paths are expanded with sorting on and with no restriction to audio files.
  for (std::string& f : services_.expand(paths, true, false)) files_.push_back(std::move(f));
  UpdateSummary(true);
}

void RoamdeckDialog::PickPlaylist() {
  WaitCursor wait;
  std::string folder = SettingString("RDK_PlaylistPath", "");
  // Tell returns void, so return Tell(...) both shows the message and leaves the method.
  if (folder.empty()) return Tell("You have not yet set a folder for your playlists.");
  std::optional<std::string> chosen = ChoosePlaylistFile("Select a Playlist...", false);
  if (!chosen) return;
  // The chosen playlist is expanded with sorting off.
  for (std::string& f : services_.expand({*chosen}, false, false)) files_.push_back(std::move(f));
  UpdateSummary(true);
}

void RoamdeckDialog::PickRandom() {
  WaitCursor wait;
  std::string folder = SettingString("RDK_RandomPath", "");
  if (folder.empty()) return Tell("You have not yet set a folder for random selection.");
  // The random folder is expanded sorted and limited to audio files before tracks are picked from
  // it.
  std::vector<std::string> candidates = services_.expand({folder}, true, true);
  // Seeded from the tick count, so each pick differs from the one before.
  RoamdeckRandom random(services_.tick());
  for (std::string& f : PickRandomFiles(candidates, random)) files_.push_back(std::move(f));
  // Passes false, so a random pick never shows the "would not fit" count.
  UpdateSummary(false);
}

void RoamdeckDialog::ChooseRandomFolder() {
  FolderRequest request{Handle(), "Select a directory from which to pick randomly:", SettingString("RDK_RandomPath", "")};
  if (std::optional<std::string> chosen = BrowseForFolder(request)) {
    (void)WriteSettingString("RDK_RandomPath", *chosen);  // only the folder offered next time
    Ctl<Control>(kRandomFolderText).SetText(*chosen);
  }
}

void RoamdeckDialog::ChoosePlaylistFolder() {
  FolderRequest request{Handle(), "Select the directory where you store your playlists:",
                        SettingString("RDK_PlaylistPath", "")};
  if (std::optional<std::string> chosen = BrowseForFolder(request)) {
    (void)WriteSettingString("RDK_PlaylistPath", *chosen);  // only the folder offered next time
    Ctl<Control>(kPlaylistFolderText).SetText(*chosen);
  }
}

void RoamdeckDialog::SaveAsPlaylist() {
  std::optional<std::string> chosen = ChoosePlaylistFile("Save as Playlist...", true);
  if (!chosen) return;
  if (!WriteRoamdeckM3u(*chosen, files_)) Tell("The playlist could not be saved.");
}

void RoamdeckDialog::TransferToDevice() {
  // Returns without a message when there are no tracks or no segments.
  if (files_.empty() || segmentIds_.empty()) return;
  try {
    KernelDevice& d = TheClient();
    // Runs one transfer per segment, each with the files whose assigned index equals that segment,
    // in their list order. Segments that get no files are skipped.
    for (size_t s = 0; s < segmentIds_.size(); ++s) {
      std::vector<std::string> files;
      for (size_t i = 0; i < files_.size(); ++i)
        if (segmentOf_[i] == s) files.push_back(files_[i]);
      if (files.empty()) continue;
      d.SelectSegment(segmentIds_[s]);
      services_.transfer(segmentIds_[s], files);
    }
    // Later adds, from anywhere, go to the first segment again.
    d.SelectSegment(segmentIds_.front());
  } catch (const std::exception& e) {
    ReportClientException("The transfer to the device could not be completed.", e);
  }
}

void RoamdeckDialog::DeleteSelectedRows() {
  DeleteRows(files_, Ctl<ListView>(kTracks).SelectedRows());
  UpdateSummary(false);
}

void RoamdeckDialog::DragRow(int source, int target) {
  // A multi-row selection is refused before MoveRow is called.
  if (Ctl<ListView>(kTracks).SelectedCount() >= 2) return Tell("You can only reorder one track at a time.");
  switch (MoveRow(files_, source, target)) {
    case MoveResult::NotMoved: Tell("Item was not moved."); return;
    case MoveResult::Moved: UpdateSummary(false); return;
    case MoveResult::Nothing: return;
  }
}

bool RoamdeckDialog::OnCommand(int id) {
  switch (id) {
    case kClear:
      files_.clear();
      UpdateSummary(false);
      return true;
    case kSetRandomFolder: ChooseRandomFolder(); return true;
    case kPickTracks: PickRandom(); return true;
    case kSetPlaylistFolder: ChoosePlaylistFolder(); return true;
    case kLoadPlaylist: PickPlaylist(); return true;
    case kSort:
      SortFiles(files_);
      UpdateSummary(false);
      return true;
    case kShuffle: {
      RoamdeckRandom random(services_.tick());
      ShuffleFiles(files_, random);
      UpdateSummary(false);
      return true;
    }
    case kSaveAsPlaylist: SaveAsPlaylist(); return true;
    case kHelp: {
      std::string target;
      // Both reads write into the same target string, and that string is what OpenWithShell opens.
      ReadSettingString("URL_Help", target);
      ReadSettingString("URL_HelpRDK", target);
      OpenWithShell(target);
      return true;
    }
    case kTransfer: TransferToDevice(); return true;
    // Ids not handled here, including the Close button's kIdCancel, go to the base dialog.
    default: return Dialog::OnCommand(id);
  }
}

int64_t RoamdeckDialog::OnNotify(Control& from, int code, int64_t param) {
  // Checking or unchecking a segment refits the files and reports any that are dropped.
  if (from.Id() == kSegments && code == kLvnItemChanged && initialised_) UpdateSummary(true);
  // Pressing Delete in the track list removes the selected rows; param points to the key-down data
  // only for kLvnKeyDown.
  if (from.Id() == kTracks && code == kLvnKeyDown && reinterpret_cast<ListKeyDown*>(param)->vk == kVkDelete)
    DeleteSelectedRows();
  return 0;
}

void ShowRoamdeckDialog(WindowHandle owner) {
  // Empty Services make the constructor fill in every default hook.
  RoamdeckDialog dlg(RoamdeckDialog::Services{}, owner);
  dlg.DoModal();
}

}  // namespace hub
