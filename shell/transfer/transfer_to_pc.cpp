// "Copy to Computer": the folder question, the copy list with playlist
// folders and M3U files, and the hand-over to the transfer dialog.
#include "shell/transfer/transfer_to_pc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/atomic_file.h"
#include "common/device_track_name.h"
#include "common/folders.h"
#include "common/kernel_device.h"
#include "common/path_component.h"
#include "common/product_profile.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "common/text.h"
#include "common/track_name.h"
#include "common/track_records.h"
#include "platform/ui/prompts.h"
#include "shell/namespace/pidl_data.h"
#include "shell/namespace/report_files.h"
#include "shell/namespace/shell_ext_routines.h"
#include "shell/namespace/the_client.h"
#include "shell/transfer/transfer_dialog.h"

namespace hub {

namespace ui = platform::ui;

namespace {

// The name used alone where a relative name splits to no components (SafePcRelativeName,
// TopLevelPath); it is also handed to CleanPathComponent.
constexpr std::string_view kPlaceholder = "_";
// An extension longer than this is taken as part of the name when a name is shortened.
constexpr size_t kMaxKeptExtensionBytes = 16;
// What a playlist's folder name leaves for the names of its tracks.
constexpr size_t kMinPcFileRoom = 64;
// A playlist whose name holds a backslash gets this M3U name.
constexpr std::string_view kDefaultM3uName = "playlist";
// The kinds of directly selected items that copy as files.
constexpr uint32_t kDirectKinds[] = {ItemTrack, ItemDataFile, ItemPlaylistEntry, ItemQueueEntry,
                                     ItemTrackWithPlaylists};

// Splits at either separator, so a player name written with backslashes and a native path written
// with slashes give the same components.
std::vector<std::string> SplitRelative(std::string_view name) {
  std::vector<std::string> parts;
  SplitString(parts, name, "\\/");
  return parts;
}

// Falls back to the root when HOME is unset or empty, so the folder question always gets an
// absolute starting folder.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) : std::string("/");
}

// False both when stat fails (missing path, no permission) and when the path exists but is no
// directory; stat follows symbolic links, so a link to a folder counts as one.
bool IsFolder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Adds one slash unless the text already ends in one: "/home/u" gives "/home/u/", "/home/u/"
// stays, and an empty folder becomes "/".
std::string WithSlash(std::string_view folder) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

// target + the first component of the relative name.
std::string TopLevelPath(std::string_view target, std::string_view name) {
  // Only the first component matters: for target "/t/" and name "Artist\Album\01.mp3" the result
  // is "/t/Artist", the subfolder the copy creates; a name that splits to nothing gives "/t/_".
  std::vector<std::string> parts = SplitRelative(name);
  return WithSlash(target) + (parts.empty() ? std::string(kPlaceholder) : parts.front());
}

// The tracks a group item stands for, in the player's order.
std::vector<KernelId> TracksOfGroup(const PidlItem& item) {
  KernelDevice& d = TheClient();
  std::string artist, album, genre;
  // An artist category passes its name as the artist; under a track list, an artist node passes
  // its text, an album node its text as artist and its name as album, and a genre node its name as
  // genre.
  if (item.Kind() == FolderCategory) {
    artist = item.Name();
  } else {
    switch (item.SubKind()) {
      case kTrackListArtist: artist = item.Text(); break;
      case kTrackListAlbum:
        artist = item.Text();
        album = item.Name();
        break;
      case kTrackListGenre: genre = item.Name(); break;
      // Any other track-list sub-kind stands for no group; IsTrackGroup admits only the three
      // handled above.
      default: return {};
    }
  }
  std::vector<KernelId> ids;
  KernelId id;
  // With a zero answer from FindTracks the list stays empty; otherwise the kTrackRecordsFound
  // records are walked in order, each id is appended, and returning true keeps the walk going.
  if (d.FindTracks(id, artist, album, genre) == 0) return ids;
  WalkTrackRecords(d, kTrackRecordsFound, KernelId(), [&](const TrackRecordEntry& entry) {
    ids.push_back(entry.id);
    return true;
  });
  return ids;
}

// A track's file name on the computer by `pattern` (the user's, read once
// for the whole list) and the size its record gives, from one request.
std::string PcTrackName(KernelDevice& d, const KernelId& id, std::string_view pattern, uint64_t& size) {
  _AUDIODATA record;
  std::string name = FormatTrackNameWith(d, id, pattern, kDefaultFileNamePattern, &record);
  size = record.size;
  return name;
}

// The name a directly selected item gets on the computer.
std::string PcFileNameOf(const PidlItem& item, std::string_view pattern, uint64_t& size) {
  // The size stays 0 (not known) for anything but a track kind; other items keep the player's item
  // name as it stands, for the caller to make safe.
  size = 0;
  if (IsTrackKind(item.Kind())) return PcTrackName(TheClient(), item.Id(), pattern, size);
  return std::string(item.Name());
}

// Matches exactly the groups TracksOfGroup can resolve: a track list's artist, album or genre
// node, or a category folder whose sub-kind is the artist one.
bool IsTrackGroup(const PidlItem& item) {
  uint32_t key = item.SubKind();
  if (item.Kind() == FolderTrackList) return key == kTrackListArtist || key == kTrackListAlbum || key == kTrackListGenre;
  return item.Kind() == FolderCategory && key == kTrackListArtist;
}

void AddPlaylist(const PidlItem& item, std::string_view target, std::string_view pattern, PcCopyList& list,
                 std::vector<std::string>& topLevel) {
  KernelDevice& d = TheClient();
  // The trimmed raw name is kept for the backslash test below; folderName is its single safe
  // component.
  std::string raw = TrimWhitespace(RemoveTrailingBackslash(item.Name()));
  std::string folderName = SafePcComponent(raw);
  // A long playlist name leaves its tracks room for their names.
  size_t room = kMaxPcTargetBytes > WithSlash(target).size() + 1 + kMinPcFileRoom
                    ? kMaxPcTargetBytes - WithSlash(target).size() - 1 - kMinPcFileRoom
                    : 0;
  // room is what kMaxPcTargetBytes leaves after the target, one separator and kMinPcFileRoom bytes
  // kept for a track name. With a limit of, say, 255 and target "/home/u/" (8 bytes), room is 255
  // - 8 - 1 - 64 = 182, so a 200-byte playlist name is cut to 182 bytes. When the target alone
  // leaves no room, room is 0 and ShortenPcComponent gives empty, so the name is kept whole.
  if (folderName.size() > room) {
    std::string shorter = ShortenPcComponent(folderName, room);
    if (!shorter.empty()) folderName = std::move(shorter);
  }
  std::string folder = WithSlash(target) + folderName;
  // The folder is listed as a top-level path before it is made, so it is reported even when
  // creation fails and the playlist adds no files.
  topLevel.push_back(folder);
  // A folder that cannot be made ends the playlist here: no M3U and no tracks are added.
  if (!CreateFolderPath(folder)) return;
  std::string m3uName = raw.find('\\') != std::string::npos ? std::string(kDefaultM3uName) : folderName;

  // Entries are gathered apart and merged into `list` only after the M3U is written, so a failed
  // write leaves `list` without any of this playlist's tracks.
  PcCopyList entries;
  std::string m3u = "#EXTM3U\n";
  KernelId playlist = item.Id(), entry;
  // Walks the playlist with the device's first/next pair; a zero answer ends the walk, and each
  // `entry` is passed to PcTrackName as a track id.
  for (int more = d.GetFirstPlaylistItem(playlist, entry); more; more = d.GetNextPlaylistItem(playlist, entry)) {
    // The M3U names the file as it is made, shortened when the path would not fit.
    uint64_t size = 0;
    // Names stay relative to `target` with the playlist folder as first component, e.g.
    // "Mix\Artist\01.mp3"; FitPcName may shorten only the last component, so that first component
    // survives.
    std::string name = FitPcName(target, folderName + "\\" + SafePcRelativeName(PcTrackName(d, entry, pattern, size)));
    // Dropping "folderName\" and turning backslashes into slashes names the file relative to the
    // M3U: "Mix\Artist\01.mp3" is written as "Artist/01.mp3". The offset holds because FitPcName
    // never touches the first component.
    m3u += ReplaceAll(std::string_view(name).substr(folderName.size() + 1), "\\", "/") + "\n";
    entries.Add(entry, kPcCopyTrack, std::move(name), std::string(target), size);
  }
  // A playlist whose M3U cannot be written copies nothing, as one that cannot be made.
  // Room for the ".tmp" the atomic writer's temporary file adds to the name.
  std::string m3uFile = ShortenPcComponent(m3uName + ".m3u", kMaxPcComponentBytes - 4);
  // With kMaxPcComponentBytes at 255 the M3U name is capped at 251 bytes. The file goes into the
  // folder made above; on an empty name or a failed write, `entries` is simply dropped.
  if (m3uFile.empty() || !WriteFileAtomically(folder + "/" + m3uFile, m3u).ok()) return;
  // The five vectors are parallel, so one index names one file throughout; each field is moved out
  // at that index.
  for (size_t i = 0; i < entries.size(); ++i)
    list.Add(entries.ids[i], entries.kinds[i], std::move(entries.names[i]), std::move(entries.folders[i]),
             entries.sizes[i]);
}

}  // namespace

// Appends to all five vectors together; every reader indexes them in parallel, so nothing may push
// to one alone.
void PcCopyList::Add(const KernelId& id, uint32_t kind, std::string name, std::string folder, uint64_t size) {
  ids.push_back(id);
  kinds.push_back(kind);
  names.push_back(std::move(name));
  folders.push_back(std::move(folder));
  sizes.push_back(size);
}

// When ShortenPcComponent cannot fit the cleaned value (empty result), the cleaned value is
// returned at full length rather than nothing.
std::string SafePcComponent(std::string_view value) {
  std::string clean = CleanPathComponent(value, kPlaceholder);
  std::string fitted = ShortenPcComponent(clean, kMaxPcComponentBytes);
  return fitted.empty() ? clean : fitted;
}

std::string ShortenPcComponent(std::string_view name, size_t cap) {
  // A name within `cap` comes back untouched, so names change only when they are too long.
  if (name.size() <= cap) return std::string(name);
  // FNV-1a: the same on every build, so a copy made again meets the first one's file.
  uint32_t hash = 2166136261u;
  // The hash runs over every byte of the whole name, extension included, so two names that differ
  // only past the cut still get different tags.
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char tag[12];
  // The tag is "~" and eight lowercase hex digits, nine bytes; the 12-byte buffer holds them and
  // the terminator.
  std::snprintf(tag, sizeof tag, "~%08x", hash);
  // The extension is kept only when a dot exists, is not the first byte, and dot plus tail is at
  // most 16 bytes; a leading-dot name such as ".profile", or a longer tail, is all stem.
  size_t dot = name.rfind('.');
  std::string_view extension =
      dot != std::string_view::npos && dot > 0 && name.size() - dot <= kMaxKeptExtensionBytes ? name.substr(dot)
                                                                                               : std::string_view();
  size_t fixed = extension.size() + std::strlen(tag);
  // Example: cap 20 and "a long song title here.mp3" (26 bytes) give fixed = 9 + 4 = 13 and a stem
  // cut to 7 bytes, "a long ", trimmed to "a long", so the result is "a long~" + 8 hex digits +
  // ".mp3". When cap is at most `fixed`, the empty result tells the caller to fall back.
  if (cap <= fixed) return {};
  std::string stem = Utf8Cut(name.substr(0, name.size() - extension.size()), cap - fixed);
  // A cut that ends in blanks or dots would read as another name on some file systems.
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
  // A stem of only blanks and dots gives empty rather than a name that starts with the tag.
  if (stem.empty()) return {};
  return stem + tag + std::string(extension);
}

std::string FitPcName(std::string_view folder, std::string_view name) {
  std::optional<std::string> path = PcPathInside(folder, name);
  // The name is returned as is when PcPathInside refuses it (relative folder, "." or "..") and
  // when the joined path already fits.
  if (!path || path->size() <= kMaxPcTargetBytes) return std::string(name);
  size_t cut = name.find_last_of('\\');
  size_t start = cut == std::string_view::npos ? 0 : cut + 1;
  std::string_view last = name.substr(start);
  // over is how far the path exceeds the limit, and only the last component shrinks by it: a path
  // 10 bytes too long with a 40-byte file name asks for 30 bytes. If the last component is no
  // longer than the excess, shortening cannot help and the name stays.
  size_t over = path->size() - kMaxPcTargetBytes;
  if (last.size() <= over) return std::string(name);
  std::string shorter = ShortenPcComponent(last, last.size() - over);
  return shorter.empty() ? std::string(name) : std::string(name.substr(0, start)) + shorter;
}

// Each piece is cleaned and fitted as one component, so separators in the player name become
// folders: "Artist/Album\01 Song.mp3" becomes "Artist\Album\01 Song.mp3".
std::string SafePcRelativeName(std::string_view name) {
  std::string out;
  for (const std::string& part : SplitRelative(name)) {
    if (!out.empty()) out += '\\';
    out += SafePcComponent(part);
  }
  return out.empty() ? std::string(kPlaceholder) : out;
}

std::optional<std::string> PcPathInside(std::string_view folder, std::string_view name) {
  // Nothing is returned for an empty or relative folder, for a name with no components, or for any
  // ".", ".." or NUL-holding component, so no component of the joined path refers upward.
  if (folder.empty() || folder.front() != '/') return std::nullopt;
  std::vector<std::string> parts = SplitRelative(name);
  if (parts.empty()) return std::nullopt;
  std::string path = WithSlash(folder);
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p == "." || p == ".." || p.find('\0') != std::string::npos) return std::nullopt;
    // Components join with "/" after the folder's own slash: "/t" and "A\b.mp3" give "/t/A/b.mp3".
    path += (i ? "/" : "") + p;
  }
  return path;
}

void CollectDataFolderFiles(const KernelId& folder, std::string_view prefix, PcCopyList& list) {
  KernelDevice& d = TheClient();
  std::vector<KernelId> children;
  KernelId child;
  // All children are listed first and handled after, so this folder's first/next walk ends before
  // a recursive call starts a walk of a subfolder.
  for (int more = d.GetFirstDataChild(folder, child); more; more = d.GetNextDataChild(folder, child))
    children.push_back(child);
  for (const KernelId& c : children) {
    // Each child name becomes one safe component. Folders extend the prefix with it; files are
    // added under the prefix with a name FitPcName may shorten, and with size 0, since no record
    // size is read here.
    std::string name = SafePcComponent(RemoveTrailingBackslash(d.GetDataItemName(c)));
    if (d.IsDataFolder(c)) CollectDataFolderFiles(c, WithSlash(prefix) + name, list);
    else list.Add(c, kPcCopyDataFile, FitPcName(prefix, name), std::string(prefix));
  }
}

PcCopyList BuildPcCopyList(const CPidlList& selection, std::string_view target, std::vector<std::string>& topLevel) {
  KernelDevice& d = TheClient();
  PcCopyList list;
  // The user's file-name pattern is read once, so every track in one list is named by the same
  // pattern.
  const std::string pattern = SettingString(kTrackFileNameFormatSetting, kDefaultFileNamePattern);
  // Every locked item is skipped, but the message is shown only for the first.
  bool lockedShown = false;
  for (const CPidlLast& last : selection) {
    const PidlItem& item = last.Item();
    if (item.Track().locked) {
      if (!lockedShown)
        ShowMessage("Some of the selected files are locked content and cannot be transferred.\nThey will be skipped, "
                    "but your other non-locked files will still be transferred.",
                    ui::kMbIconInformation);
      lockedShown = true;
      continue;
    }
    uint32_t kind = item.Kind();
    if (kind == FolderData) {
      // A data folder's own name becomes one subfolder of the target, listed once as a top-level
      // path, with its files collected below it.
      std::string prefix = WithSlash(target) + SafePcComponent(RemoveTrailingBackslash(d.GetDataItemName(item.Id())));
      topLevel.push_back(prefix);
      CollectDataFolderFiles(item.Id(), prefix, list);
    } else if (IsTrackGroup(item)) {
      // Each track of the group is its own entry; a pattern with folders puts it in subfolders,
      // and TopLevelPath reports only the first of them, so several tracks may push the same path.
      for (const KernelId& id : TracksOfGroup(item)) {
        uint64_t size = 0;
        std::string name = FitPcName(target, SafePcRelativeName(PcTrackName(d, id, pattern, size)));
        topLevel.push_back(TopLevelPath(target, name));
        list.Add(id, kPcCopyTrack, std::move(name), std::string(target), size);
      }
    } else if (kind == FolderPlaylist) {
      // Device errors thrown while the playlist is read end the whole build and are caught in
      // StageTransferToPc.
      AddPlaylist(item, target, pattern, list, topLevel);
    } else if (std::find(std::begin(kDirectKinds), std::end(kDirectKinds), kind) != std::end(kDirectKinds)) {
      uint64_t size = 0;
      std::string name = FitPcName(target, SafePcRelativeName(PcFileNameOf(item, pattern, size)));
      topLevel.push_back(TopLevelPath(target, name));
      list.Add(item.Id(), item.Class(), std::move(name), std::string(target), size);
    }
  }
  return list;
}

void StageTransferToPc(LPCITEMIDLIST folder, const CPidlList& selection, std::string_view target,
                       std::vector<std::string>& topLevel) {
  PcCopyList list;
  try {
    // A failed build is reported and returns before the dialog opens, so nothing is copied;
    // playlist folders and M3U files already made stay on disk.
    list = BuildPcCopyList(selection, target, topLevel);
  } catch (const std::exception& e) {
    ReportClientException("Could not set up transfer to PC.", e);
    return;
  }
  KernelId source;
  try {
    // source stays a default KernelId when `folder` is null or its last item cannot be read.
    if (folder) source = PidlItem::LastOf(folder).Id();
  } catch (const std::exception&) {
    // The view's own folder (the root) names no item.
  }
  // The wait cursor lasts until return, across the whole copy. The dialog steps run in order:
  // link, window, copy with the log open, log closed, window destroyed.
  ui::WaitCursor wait;
  CTransferDialog& dialog = TheTransferDialog();
  dialog.SetDeviceLink(ClientTransferLink());
  dialog.CreateTransferWindow();
  TransferLogFile log;
  log.Open();
  dialog.CopyFilesToPc(log, source, list);
  log.Close();
  dialog.DestroyTransferWindow();
}

void TransferToPc(LPCITEMIDLIST folder, const CPidlList& selection) {
  // An empty selection is reported before the folder question is asked.
  if (selection.GetSize() == 0) {
    ShowMessage("Did not find any files to transfer to PC.", ui::kMbIconInformation);
    return;
  }
  std::string last = SettingString(kLastPcFolderSetting, "C:\\");
  // The stored default names the system drive of another system: start at home.
  if (last.empty() || last.front() != '/' || !IsFolder(last)) last = HomeFolder();
  std::optional<std::string> chosen = ui::BrowseForFolder({GetMessageOwner(), std::string(kChooseTargetTitle), last});
  // Cancel or an empty answer ends the command without a message.
  if (!chosen || chosen->empty()) return;
  std::string path = *chosen;
  // Paths starting with two backslashes or two slashes are refused before the folder test.
  if (path.starts_with("\\\\") || path.starts_with("//")) {
    ShowMessage(TheProductProfile().explorerName +
                    " does not currently support copying to UNC network paths.\nPlease assign a drive letter to "
                    "your network folder and try again.",
                ui::kMbIconInformation);
    return;
  }
  // Only an absolute path to an existing folder passes.
  if (path.front() != '/' || !IsFolder(path)) {
    ShowMessage("Invalid target folder.", ui::kMbIconInformation);
    return;
  }
  // The setting stores the path as RemoveTrailingBackslash leaves it; the target passed on gets
  // exactly one trailing slash from WithSlash, as StageTransferToPc expects.
  path = RemoveTrailingBackslash(path);
  std::vector<std::string> topLevel;
  StageTransferToPc(folder, selection, WithSlash(path), topLevel);
  (void)WriteSettingString(kLastPcFolderSetting, path);  // only the folder offered next time
}

}  // namespace hub
