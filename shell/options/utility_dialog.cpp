/*
 * Runs one of five maintenance jobs on the player's database from a small modal dialog. The
 * command chosen at construction decides which job Run starts and which title and description are
 * shown. Each job follows the same order: read or scan, count what needs changing, ask before
 * changing anything, change it with the progress bar stepping, then save the database once and
 * report. Status, Folder, File, Step and Range update controls while the work runs synchronously,
 * and Status pumps messages so the dialog keeps repainting. The busy_ and done_ flags stop Start
 * and Close from acting while a job is running, and let each dialog run only once.
 */
#include "shell/options/utility_dialog.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "common/product_profile.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "common/text.h"
#include "platform/fs/volumes.h"
#include "platform/ui/controls.h"
#include "shell/client/sha1_hex.h"
#include "shell/namespace/shell_ext_routines.h"
#include "shell/namespace/the_client.h"
#include "shell/namespace/transfer_services.h"
#include "shell/transfer/transcode_rules.h"

namespace hub {
namespace ui = platform::ui;
namespace {

// Control ids of the dialog template built in the constructor. Status, Folder, File, Step and
// Range look their controls up by these ids.
constexpr int kStatus = 102, kFolder = 103, kFile = 104, kDescription = 1257, kProgress = 1024, kStart = 1102;

// Names on a FAT player are one file whatever their case: every comparison folds it.
std::string Fold(std::string_view s) { return FoldCase(s); }

// Output is cut to 1023 characters by snprintf, which is enough for the short counts and paths
// this file formats.
std::string Format(const char* format, auto... args) {
  char buffer[1024];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// Returns the extension with its dot, lowercased, or an empty string when there is no dot; for
// example "Song.MP3" gives ".mp3". The .m3u test in ScanFolder relies on this lowercasing.
std::string ExtensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : AsciiLower(name.substr(dot));
}

// Keeps the trailing backslash, so "D:\Music\a.mp3" gives "D:\Music\". A path with no backslash
// gives an empty string.
std::string FolderOfPlayerPath(std::string_view path) {
  size_t at = path.find_last_of('\\');
  return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at + 1));
}

// Splits on either separator, so it accepts both player paths and native paths.
std::string NameOf(std::string_view path) {
  size_t at = path.find_last_of("\\/");
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

// An unresolvable path or a path that is not a regular file counts as missing. RemoveOrphans
// treats either case as an orphan.
bool FileExists(const std::string& playerPath) {
  auto native = platform::ResolvePlayerPath(playerPath);
  struct stat st;
  return native && ::stat(native->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Any command value other than the four listed falls to the empty-playlist job, which matches the
// default in Run.
std::string UtilityDlg::TitleOf(int command) {
  switch (command) {
    case kImport: return "Import Existing Content";
    case kReorganize: return "Reorganize Files";
    case kRebuild: return "Rebuild Database";
    case kRemoveOrphans: return "Remove Orphans";
    default: return "Remove Empty Playlists";
  }
}

std::string UtilityDlg::DescriptionOf(int command, const std::string& n) {
  switch (command) {
    case kImport:
      return "This utility scans your player for tracks and playlists not already registered in the " + n +
             " database.  After scanning, it will tell you how many tracks and playlists are unregistered, and give "
             "you the option of importing them into the database so they can be managed and edited using " + n + ".";
    case kReorganize:
      return "Under " + n + " Options you can specify the folder structure in which you want your newly transferred "
             "files to be stored on your player.  For files previously transferred, this utility will rename and "
             "relocate them into the folder structure selected in the Options dialog.";
    case kRebuild:
      return "This utility rebuilds the " + n + " database entirely, eliminating any problems with duplicates, "
             "orphans, or mislabeled tracks.  This is equivalent to emptying the database (but not actually deleting "
             "music files or playlists), and then running an Import Existing Content operation.";
    case kRemoveOrphans:
      return "This utility removes track entries from the " + n + " database that refer to files that no longer "
             "exist.  For example, if you manually deleted files from your player, run this utility to automatically "
             "update the database to remove the orphaned track entries.";
    default: return "This utility deletes playlists that contain no music tracks.";
  }
}

// Only a count of exactly 1 is singular, so 0 gives "files".
std::string UtilityDlg::Plural(int count) { return count == 1 ? "" : "s"; }
const char* UtilityDlg::WasWere(int count) { return count == 1 ? "was" : "were"; }
const char* UtilityDlg::ItThem(int count) { return count == 1 ? "it" : "them"; }

// Builds the whole template inline. Close carries the cancel id, so it goes through OnCancel and
// is ignored while busy_ is set.
UtilityDlg::UtilityDlg(int command, ui::WindowHandle parent)
    : Dialog(ui::DialogTemplate{kTemplate,
                                "Utility",
                                {{kStatus, ui::ControlKind::Static, "Click 'Start' to begin."},
                                 {1001, ui::ControlKind::Static, "Current Folder:"},
                                 {kFolder, ui::ControlKind::Static, ""},
                                 {1002, ui::ControlKind::Static, "Current File:"},
                                 {kFile, ui::ControlKind::Static, ""},
                                 {kDescription, ui::ControlKind::Static, ""},
                                 {1003, ui::ControlKind::Static, "Progress:"},
                                 {kProgress, ui::ControlKind::Progress, ""},
                                 {kStart, ui::ControlKind::Button, "Start"},
                                 {ui::kIdCancel, ui::ControlKind::Button, "Close"}},
                                320,
                                200},
             parent),
      command_(command) {}

// The description text names the product by the profile's display name.
bool UtilityDlg::OnInitDialog() {
  SetCaption(TitleOf(command_));
  FindControl(kDescription)->SetText(DescriptionOf(command_, TheProductProfile().displayName));
  return Dialog::OnInitDialog();
}

void UtilityDlg::OnCancel() {
  // Blocks closing during Run. Status pumps messages, so a close request can arrive in the middle
  // of a job.
  if (!busy_) Dialog::OnCancel();
}

bool UtilityDlg::OnCommand(int id) {
  if (id != kStart) return Dialog::OnCommand(id);
  // A second click after a job has finished does nothing, so each dialog runs its job at most
  // once.
  if (busy_ || done_) return true;
  busy_ = true;
  FindControl(kStart)->SetText("Running...");
  FindControl(kStart)->Enable(false);
  FindControl(ui::kIdCancel)->Enable(false);
  // An exception ends the job where it stands. Changes already made on the device are not rolled
  // back, but the dialog still reaches the done state below.
  try {
    Run();
  } catch (const std::exception& e) {
    ReportClientException("The utility stopped.", e);
  }
  busy_ = false;
  done_ = true;
  FindControl(ui::kIdCancel)->Enable(true);
  FindControl(kStart)->SetText("Done.");
  return true;
}

void UtilityDlg::Run() {
  switch (command_) {
    case kImport: return Import(false);
    case kReorganize: return Reorganize();
    case kRebuild: return Import(true);
    case kRemoveOrphans: return RemoveOrphans();
    default: return RemoveEmptyPlaylists();
  }
}

void UtilityDlg::Status(const std::string& text) {
  FindControl(kStatus)->SetText(text);
  // Pumping here keeps the window responsive during long loops. This is why OnCommand and OnCancel
  // must check busy_.
  PumpMessages();
}
void UtilityDlg::Folder(const std::string& text) { FindControl(kFolder)->SetText(text); }
void UtilityDlg::File(const std::string& text) { FindControl(kFile)->SetText(text); }
void UtilityDlg::Step() { Ctl<ui::Progress>(kProgress).StepIt(); }
void UtilityDlg::Range(int count) {
  auto& bar = Ctl<ui::Progress>(kProgress);
  bar.SetRange(0, count);
  bar.SetStep(1);
  bar.SetPos(0);
}
int UtilityDlg::Ask(const std::string& question) {
  return ShowMessage(question, ui::kMbYesNo | ui::kMbIconQuestion);
}
void UtilityDlg::Tell(const std::string& text) { ShowMessage(text, ui::kMbIconInformation); }

// Fills both roots only on success. If the storage cannot be reached, the person is told and false
// is returned so the caller changes nothing.
bool UtilityDlg::ReachRoot(std::string& playerRoot, std::string& nativeRoot) {
  playerRoot = TheClient().GetRootPath();
  // The trailing separators on both roots let ScanFolder build child paths by plain concatenation.
  if (!playerRoot.empty() && playerRoot.back() != '\\') playerRoot += '\\';
  auto native = platform::ResolvePlayerPath(playerRoot);
  struct stat st;
  if (playerRoot.empty() || !native || ::stat(native->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::string text = "The " + TheProductProfile().deviceLabel + "'s storage (" + playerRoot +
                       ") cannot be reached, so nothing was changed.";
    Status(text);
    Tell(text);
    return false;
  }
  nativeRoot = *native;
  if (nativeRoot.back() != '/') nativeRoot += '/';
  return true;
}

// Walks every track in database order. When records is given, it is filled at the same indexes as
// the returned ids, and callers pair the two by index.
std::vector<KernelId> UtilityDlg::ReadTracks(std::vector<_AUDIODATA>* records) {
  KernelDevice& d = TheClient();
  std::vector<KernelId> ids;
  KernelId id;
  // The first call both returns the track count, used for the progress range, and positions id on
  // the first track.
  int count = d.GetFirstTrack(id);
  Range(count);
  if (count > 0) {
    do {
      ids.push_back(id);
      Status(Format("Reading track %d of %d...", static_cast<int>(ids.size()), count));
      if (records) {
        _AUDIODATA r;
        d.GetTrackInfo(id, r);
        records->push_back(r);
      }
      Step();
    } while (d.GetNextTrack(id));
  }
  return ids;
}

// Depth-first walk of the player's storage. Unknown playlists and unknown transferable files are
// added to scan, and seen counts regular files across all levels of the recursion.
void UtilityDlg::ScanFolder(const std::string& playerFolder, const std::string& nativeFolder,
                            const std::map<std::string, bool>& knownFiles,
                            const std::map<std::string, bool>& knownPlaylists, Scan& scan, int& seen) {
  Folder(playerFolder);
  DIR* dir = ::opendir(nativeFolder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // Sorting makes the import order, and so the order of failures and playlists, the same on every
  // run.
  std::sort(names.begin(), names.end());
  // Function-static, so the answer for each extension is kept for the rest of the process, across
  // scans and dialogs.
  static std::map<std::string, bool> transferable;  // per extension: one question each
  for (const std::string& name : names) {
    std::string native = nativeFolder + name;
    struct stat st;
    // lstat with the symlink check means links are never followed, so a link cannot make the
    // recursion loop.
    if (::lstat(native.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    std::string player = playerFolder + name;
    if (S_ISDIR(st.st_mode)) {
      ScanFolder(player + "\\", native + "/", knownFiles, knownPlaylists, scan, seen);
      // Puts the parent's name back in the folder label after returning from a child folder.
      Folder(playerFolder);
      continue;
    }
    if (!S_ISREG(st.st_mode) || st.st_size == 0) continue;
    File(name);
    auto& bar = Ctl<ui::Progress>(kProgress);
    // Import sets the range to 100 before scanning, so the bar fills and starts again every 100
    // files. It shows activity, not a fraction of the total.
    if (++seen % 100 == 0) bar.SetPos(0);
    else Step();
    PumpMessages();
    std::string ext = ExtensionOf(name);
    if (ext == ".m3u") {
      // Strips the four-character ".m3u" before the folded lookup, so "Road.M3U" is checked as
      // "road" against the folded playlist names.
      if (!knownPlaylists.count(Fold(name.substr(0, name.size() - 4)))) {
        scan.playlists.push_back(player);
        scan.bytes += static_cast<uint64_t>(st.st_size);
      }
      continue;
    }
    if (knownFiles.count(Fold(player))) continue;
    auto it = transferable.find(ext);
    // Only the extension matters, so the check is made on a made-up name built from it.
    if (it == transferable.end()) it = transferable.emplace(ext, IsTransferable("file" + ext)).first;
    if (!it->second) continue;
    scan.files.push_back(player);
    scan.bytes += static_cast<uint64_t>(st.st_size);
  }
}

// With rebuild set, the database is not read, so every file and playlist found counts as new.
// Tracks are imported before playlists so that byPath already holds the new ids when playlists
// resolve their entries.
void UtilityDlg::Import(bool rebuild) {
  KernelDevice& d = TheClient();
  std::string playerRoot, nativeRoot;
  if (!ReachRoot(playerRoot, nativeRoot)) return;
  std::map<std::string, bool> knownFiles, knownPlaylists;
  std::map<std::string, KernelId> byPath;  // folded player path -> track
  if (!rebuild) {
    // A rebuild starts from an empty database: everything on the player is new.
    Status("Building list of tracks currently known in database...");
    std::vector<_AUDIODATA> records;
    std::vector<KernelId> ids = ReadTracks(&records);
    for (size_t i = 0; i < ids.size(); ++i) {
      knownFiles[Fold(records[i].path.str())] = true;
      byPath[Fold(records[i].path.str())] = ids[i];
    }
    KernelId playlist;
    int count = d.GetFirstPlaylist(playlist);
    Range(count);
    int n = 0;
    if (count > 0) {
      do {
        Status(Format("Reading playlist %d of %d...", ++n, count));
        knownPlaylists[Fold(d.GetPlaylistName(playlist))] = true;
        Step();
      } while (d.GetNextPlaylist(playlist));
    }
  }

  Status("Searching for unregistered content...");
  Range(100);
  Scan scan;
  int seen = 0;
  ScanFolder(playerRoot, nativeRoot, knownFiles, knownPlaylists, scan, seen);
  int files = static_cast<int>(scan.files.size()), lists = static_cast<int>(scan.playlists.size());
  if (files == 0 && lists == 0) {
    const char* none = "There are no tracks or playlists that need to be imported.";
    Status(none);
    Tell(none);
    return;
  }
  std::string found = Format("%d existing file%s (%dMB) and %d playlist%s found.", files, Plural(files).c_str(),
                             static_cast<int>(scan.bytes >> 20), lists, Plural(lists).c_str());
  Status(found);
  // A rebuild asks once, after the scan and before anything is cleared, so
  // that No or an unreachable player leaves the database as it was.
  if (rebuild) {
    if (Ask("This procedure will empty the database and then reimport your content.  Please confirm that you wish\n"
            "to continue.") != ui::kIdYes) {
      Status("Rebuild canceled.");
      return;
    }
  } else if (Ask(found + "  Would you like to import " + ItThem(files + lists) + "?") != ui::kIdYes) {
    Status("Import canceled.");
    return;
  }
  if (rebuild) {
    Status("Emptying the database...");
    d.ClearDatabase();
  }

  Status("Importing tracks...");
  Range(files);
  std::vector<uint32_t> imported;
  std::vector<std::string> failed;
  for (const std::string& path : scan.files) {
    Status("Importing tracks: Reading tag...");
    Folder(FolderOfPlayerPath(path));
    File(NameOf(path));
    _AUDIODATA record;
    // If the path cannot be resolved, the record stays default-built and the import is still
    // attempted with it.
    if (auto native = platform::ResolvePlayerPath(path)) ReadTagTimed(*native, record, true, false);
    KernelId id;
    try {
      d.ImportTrackFile(path, record, id);
      byPath[Fold(path)] = id;
      // Only the first word of each new id's key is kept; these words are what gets written to the
      // setting below.
      imported.push_back(id.key[0]);
      Status("Importing tracks: Track recovered.");
    } catch (const std::exception& e) {
      // One file the player refuses does not end the import of the others.
      failed.push_back(path + ": " + e.what());
    }
    Step();
  }

  Status("Importing playlists...");
  int playlistsImported = 0;
  for (const std::string& path : scan.playlists) playlistsImported += ImportPlaylist(path, byPath);

  // Saved once, after tracks and playlists, so the device commits everything from this run
  // together.
  d.SaveDatabase();
  Status("Import complete.");
  Folder("");
  File("");
  // Raw bytes of the id words, four bytes each; an empty run writes an empty value.
  std::string bytes(reinterpret_cast<const char*>(imported.data()), imported.size() * sizeof(uint32_t));
  // Only the list of the last transfer's tracks; the tracks are in the database either way.
  (void)WriteSettingBinary(LastTransferValueName(d.GetDeviceId()), bytes);
  int n = static_cast<int>(imported.size());
  std::string result = Format("%d file%s and %d playlist%s were imported.", n, Plural(n).c_str(), playlistsImported,
                              Plural(playlistsImported).c_str());
  if (!failed.empty()) {
    result += Format("\n\n%d file%s could not be imported:", static_cast<int>(failed.size()),
                     Plural(static_cast<int>(failed.size())).c_str());
    // At most the first ten failures are listed, although the count above includes all of them.
    for (size_t i = 0; i < failed.size() && i < 10; ++i) result += "\n" + failed[i];
  }
  Tell(result);
}

// Returns 1 when the playlist is created and 0 otherwise. Each entry must resolve through byPath,
// which holds both the tracks already known and those imported in this run.
int UtilityDlg::ImportPlaylist(const std::string& playerPath, const std::map<std::string, KernelId>& byPath) {
  auto native = platform::ResolvePlayerPath(playerPath);
  if (!native) return 0;
  std::ifstream in(*native);
  std::vector<KernelId> ids;
  bool missing = false, any = false;
  std::string folder = FolderOfPlayerPath(playerPath);
  std::string root = playerPath.substr(0, std::min<size_t>(3, playerPath.size()));
  for (std::string line; std::getline(in, line);) {
    size_t b = line.find_first_not_of(" \t\r"), e = line.find_last_not_of(" \t\r");
    if (b == std::string::npos) continue;
    line = line.substr(b, e - b + 1);
    if (line[0] == '#') continue;
    any = true;
    std::replace(line.begin(), line.end(), '/', '\\');
    std::string full;
    if (line.size() > 1 && line[1] == ':') full = line;                // a drive path
    else if (line[0] == '\\') full = root.substr(0, 2) + line;         // from the root
    else full = folder + line;                                         // beside the playlist
    // Entries are normalized and then folded so they match the folded keys in byPath whatever
    // their case or "." and ".." parts.
    auto it = byPath.find(Fold(NormalizePath(full)));
    if (it == byPath.end()) {
      missing = true;
      // One entry that cannot be found refuses the whole playlist; the loop does not look at later
      // entries.
      break;
    }
    ids.push_back(it->second);
  }
  // A file with only blank lines or # lines creates nothing and shows no message.
  if (!any) return 0;
  std::string name = NameOf(playerPath);
  if (missing) {
    Tell("Not all tracks referenced in " + name + " could be found on the " + TheProductProfile().deviceLabel +
         ".\n\nTherefore, it will not be imported at this time so you can fix it manually.");
    return 0;
  }
  KernelDevice& d = TheClient();
  KernelId playlist;
  // The playlist takes the file name without its four-character ".m3u".
  d.CreatePlaylist(name.substr(0, name.size() - 4), playlist);
  // The batch is cleared before filling so ids left from an earlier batch are not added to this
  // playlist.
  d.ClearIdBatch();
  for (const KernelId& id : ids) d.AddToIdBatch(id);
  d.AddBatchToPlaylist(playlist);
  return 1;
}

void UtilityDlg::Reorganize() {
  if (Ask("The reorganization process is not automatically reversible.  Please confirm that you wish\nto rename your "
          "files and move them into a new folder structure.") != ui::kIdYes) {
    Status("Reorganization canceled.");
    return;
  }
  KernelDevice& d = TheClient();
  Status("Searching database for tracks that need to be relocated...");
  std::vector<KernelId> moving;
  // The track list is read without records. RelocateTrackFile is called with 0 to select the
  // tracks it reports true for, and again with 1 on that same list after the person confirms.
  for (const KernelId& id : ReadTracks(nullptr))
    if (d.RelocateTrackFile(id, 0)) moving.push_back(id);
  int n = static_cast<int>(moving.size());
  if (n == 0) {
    Status("There are no files that need to be relocated.");
    Tell("There are no files that need to be relocated.");
    return;
  }
  std::string found = Format("%d file%s need to be relocated.", n, Plural(n).c_str());
  Status(found);
  if (Ask(found + "  Would you like to relocate " + ItThem(n) + "?") != ui::kIdYes) {
    Status("Relocation canceled.");
    return;
  }
  Status("Relocating tracks...");
  Range(n);
  for (int i = 0; i < n; ++i) {
    Status(Format("Relocating track %d of %d...", i + 1, n));
    d.RelocateTrackFile(moving[i], 1);
    Step();
  }
  d.SaveDatabase();
  Status("Relocation complete.");
  Tell(Format("%d file%s %s relocated.", n, Plural(n).c_str(), WasWere(n)));
}

void UtilityDlg::RemoveOrphans() {
  KernelDevice& d = TheClient();
  std::string playerRoot, nativeRoot;
  // A player that cannot be reached would make every track look orphaned.
  if (!ReachRoot(playerRoot, nativeRoot)) return;
  Status("Searching database for entries referring to non-existent files...");
  std::vector<_AUDIODATA> records;
  std::vector<KernelId> ids = ReadTracks(&records);
  std::vector<KernelId> orphans;
  for (size_t i = 0; i < ids.size(); ++i)
    if (!FileExists(records[i].path.str())) orphans.push_back(ids[i]);
  int n = static_cast<int>(orphans.size());
  if (n == 0) {
    Status("There are no orphans that need to be removed.");
    Tell("There are no orphans that need to be removed.");
    return;
  }
  std::string found = Format("%d track%s are orphaned and should be removed.", n, Plural(n).c_str());
  Status(found);
  if (Ask(found + "  Would you like to remove " + ItThem(n) + "?") != ui::kIdYes) {
    Status("Removal canceled.");
    return;
  }
  Status("Removing orphans...");
  Range(n);
  for (int i = 0; i < n; ++i) {
    Status(Format("Removing track %d of %d...", i + 1, n));
    d.DeleteTrack(orphans[i]);
    Step();
  }
  d.SaveDatabase();
  Status("Removal complete.");
  Tell(Format("%d orphan%s %s removed.", n, Plural(n).c_str(), WasWere(n)));
}

void UtilityDlg::RemoveEmptyPlaylists() {
  KernelDevice& d = TheClient();
  Status("Searching for playlists that contain no tracks...");
  std::vector<KernelId> empty;
  KernelId playlist;
  int count = d.GetFirstPlaylist(playlist);
  Range(count);
  int seen = 0;
  if (count > 0) {
    do {
      Status(Format("Reading playlist %d of %d...", ++seen, count));
      KernelId item;
      // A first-item call returning 0 marks the playlist as having no items, the same way the
      // GetFirst calls return counts elsewhere.
      if (d.GetFirstPlaylistItem(playlist, item) == 0) empty.push_back(playlist);
      Step();
    } while (d.GetNextPlaylist(playlist));
  }
  int n = static_cast<int>(empty.size());
  if (n == 0) {
    Tell("There are no empty playlists to be deleted.");
    Status("There are no empty playlists be deleted.");
    return;
  }
  std::string found = Format("%d playlist%s are empty and can be deleted.", n, Plural(n).c_str());
  Status(found);
  if (Ask(found + "  Would you like to delete " + ItThem(n) + "?") != ui::kIdYes) {
    Status("Deletion canceled.");
    return;
  }
  Status("Deleting empty playlists...");
  Range(n);
  for (int i = 0; i < n; ++i) {
    Status(Format("Deleting playlist %d of %d...", i + 1, n));
    d.DeletePlaylist(empty[i]);
    Step();
  }
  // Saved only after every deletion, as the other jobs do.
  d.SaveDatabase();
  Status("Deletion complete.");
  Tell(Format("%d empty playlist%s %s deleted.", n, Plural(n).c_str(), WasWere(n)));
}

}  // namespace hub
