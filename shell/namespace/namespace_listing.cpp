// The namespace tree and its listings.
#include "shell/namespace/namespace_listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "common/product_profile.h"
#include "common/settings.h"
#include "common/text.h"
#include "common/shell_routines.h"
#include "common/track_name.h"
#include "common/track_records.h"
#include "common/version.h"
#include "platform/log.h"
#include "platform/shell/shell_interfaces.h"
#include "platform/ui/ui_types.h"
#include "shell/client/kernel_device_client_exception.h"
#include "shell/client/sha1_hex.h"
#include "shell/namespace/shell_ext_routines.h"
#include "shell/namespace/the_client.h"
#include "shell/namespace/tool_services.h"

namespace hub {
namespace {

using platform::SHCONTF_FOLDERS;
using platform::SHCONTF_NONFOLDERS;

// Caps on rows per listing: at most 5 memory segments, 40 FM presets and 256 tracks or data files
// per segment. The general cap of 100,000 applies to track, playlist and child listings.
constexpr uint32_t kMaxSegments = 5;
constexpr uint32_t kMaxPresets = 40;
constexpr uint32_t kMaxSegmentEntries = 256;
constexpr uint32_t kMaxEntries = 100000;
// Up to 4096 bytes of the stored value are used, so at most 1024 four-byte keys.
constexpr size_t kLastTransferBytes = 4096;

// One absolute list per top-level folder. KeepTopLevel fills each slot only while it is empty, and
// ForgetTopLevelFolderLists clears them all. Callers reach the slots under ListingLock.
std::array<OwnedIdList, kTopLevelFolderCount>& TopLevelLists() {
  static std::array<OwnedIdList, kTopLevelFolderCount> lists;
  return lists;
}

// Stops a listing whose record could not be allocated; the rows before it stay.
struct OutOfRecords {};

// The version of this module's file, read again only when the file is
// another: every listing compares it with the manager's, and the file is
// megabytes read through (a third of a folder's opening on a busy machine).
std::string OwnVersion() {
  // Without a module path, the built-in version string is used and no file is read.
  const std::string& path = TheProductProfile().moduleInstance.path;
  if (path.empty()) return GetModuleVersionString();
  // A file is treated as the same file while its path, device, inode, size and modification time
  // all match what was read last.
  struct Read {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    std::string version;
  };
  static std::mutex mutex;
  // Shared by every caller, and only read or written under `mutex`.
  static Read last;
  struct stat st {};
  // A file that cannot be stat'ed is read afresh each time and never cached.
  if (::stat(path.c_str(), &st) != 0) return GetVersionText(path, true);
  std::lock_guard lock(mutex);
  if (last.path != path || last.device != st.st_dev || last.inode != st.st_ino || last.size != st.st_size ||
      last.modified.tv_sec != st.st_mtim.tv_sec || last.modified.tv_nsec != st.st_mtim.tv_nsec) {
    last = {path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, GetVersionText(path, true)};
  }
  // Returned by copy while the lock is held, so another thread's re-read cannot change it
  // mid-return.
  return last.version;
}

// The artist, album or genre names of every track as the device's browse
// index lists them (each once, in CompareNoCase order, ties in byte order),
// with the tracks of each and, for artists, their albums.
struct BrowseNames {
  struct Entry {
    uint32_t tracks = 0;
    std::set<std::string> albums;
  };
  // A std::map iterates in byte order. That is why Sorted's stable sort by CompareNoCase leaves
  // names that differ only in case in byte order. For example, "ABBA" stays before "abba".
  std::map<std::string, Entry> byName;
  std::set<std::string> allAlbums;  // of every track (for artists)
  // The albums the device counts for an artist: those of no artist are asked as every album.
  uint32_t AlbumsOf(std::string_view artist, const Entry& entry) const {
    // An empty artist name counts the albums of every track, not just its own.
    return static_cast<uint32_t>(artist.empty() ? allAlbums.size() : entry.albums.size());
  }
  std::vector<std::pair<std::string_view, const Entry*>> Sorted() const {
    std::vector<std::pair<std::string_view, const Entry*>> out;
    for (const auto& [name, entry] : byName) out.emplace_back(name, &entry);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return CompareNoCase(a.first, b.first) < 0; });
    // The cut comes after sorting, so the 100,000 names kept are the first ones in display order.
    if (out.size() > kMaxEntries) out.resize(kMaxEntries);
    return out;
  }
};

// One walk over every track record. Records that no longer exist are skipped. The field pointer
// decides whether names are artists, albums or genres, and only artists also collect their albums.
BrowseNames BrowseNamesOf(KernelDevice& d, KernelTextField _AUDIODATA::*field) {
  BrowseNames names;
  const bool artists = field == &_AUDIODATA::artist;
  WalkTrackRecords(d, kTrackRecordsAll, KernelId(), [&](const TrackRecordEntry& entry) {
    if (!entry.exists) return true;
    const _AUDIODATA& r = entry.record;
    // operator[] creates the entry the first time a name appears, so each name is counted once
    // with its number of tracks.
    BrowseNames::Entry& e = names.byName[std::string((r.*field).Get())];
    ++e.tracks;
    if (artists) {
      std::string album(r.album.Get());
      e.albums.insert(album);
      names.allAlbums.insert(std::move(album));
    }
    return true;
  });
  return names;
}

// Fills `out` with the rows of one folder. Rows numbered by the running position start at 1. Any
// row that cannot be allocated throws OutOfRecords, which BuildListing catches, keeping the rows
// made before it.
class Lister {
 public:
  Lister(PidlRecordList& out, uint32_t flags) : out_(out), d_(TheClient()), flags_(flags) {}

  bool Folders() const { return (flags_ & SHCONTF_FOLDERS) != 0; }
  bool NonFolders() const { return (flags_ & SHCONTF_NONFOLDERS) != 0; }

  LPCITEMIDLIST Add(uint32_t kind, const KernelId& id, uint32_t position, std::string_view name, uint32_t extra = 0,
                    const _AUDIODATA* track = nullptr, std::string_view text = {}) {
    // The position is taken as given; only Next advances position_.
    LPCITEMIDLIST r = out_.BuildPidl(kind, id, position, name, extra, track, text);
    if (!r) throw OutOfRecords{};
    return r;
  }
  // A track of a batch of records, at `position`.
  void Track(const TrackRecordEntry& entry, uint32_t position, uint32_t kind = ItemTrack) {
    // A record that no longer exists still gets a row, built with a null record.
    if (!out_.AddTrackRow(kind, entry.id, position, entry.exists ? &entry.record : nullptr)) throw OutOfRecords{};
  }
  // The next record at the running position.
  LPCITEMIDLIST Next(uint32_t kind, const KernelId& id, std::string_view name, uint32_t extra = 0,
                     std::string_view text = {}) {
    return Add(kind, id, position_++, name, extra, nullptr, text);
  }

  // A message block: head at 0, lines at 1 and 2, the link at `linkPosition`
  // with the web address the product key holds under `urlSetting`.
  void Message(std::string_view head, const std::vector<std::string>& lines, uint32_t linkPosition,
               std::string_view link, std::string_view urlSetting) {
    Add(ItemMessageHead, KernelId(), 0, head);
    uint32_t p = 1;
    for (const std::string& line : lines) Add(ItemMessageLine, KernelId(), p++, line);
    // The link row's text is the address held under `urlSetting`, or empty when none is set.
    Add(ItemLink, KernelId(), linkPosition, link, 0, nullptr, SettingString(urlSetting, ""));
  }

  void Root(LPCITEMIDLIST absolute);
  void Folder(const PidlItem& folder);

 private:
  void ListUtilities();
  void ListDeviceInfo();
  void ListSegment(const PidlItem& folder);
  void ListChildren(const PidlItem& folder);
  void ListFmPresets();
  void ListPlaylist(const KernelId& playlist);
  void ListCategory(const PidlItem& folder);
  void ListTrackList(const PidlItem& folder);
  void ListFoundTracks(std::string_view artist, std::string_view album, std::string_view genre);
  void ListEmptyDatabase();
  void KeepTopLevel(TopLevelFolder which, LPCITEMIDLIST absolute, LPCITEMIDLIST item);

  PidlRecordList& out_;
  KernelDevice& d_;
  uint32_t flags_;
  uint32_t position_ = 1;
};

// The last-transfer list: track keys the transfer engine stored for this device.
std::vector<uint32_t> LastTransferKeys(KernelDevice& d) {
  std::string bytes;
  // The key ends in the SHA-1 hex of the device id, so each device has its own list.
  ReadSettingBinary("Vad_Tx_LastTransfer" + Sha1HexOfString(d.GetDeviceId()), bytes);
  // The stored value may be longer than the buffer it is read into: never past it.
  size_t count = std::min(bytes.size(), kLastTransferBytes) / 4;
  std::vector<uint32_t> keys(count);
  for (size_t i = 0; i < count; ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + 4 * i;
    keys[i] = platform::ReadLittleEndian32(p);
  }
  return keys;
}

void Lister::KeepTopLevel(TopLevelFolder which, LPCITEMIDLIST absolute, LPCITEMIDLIST item) {
  if (!absolute) return;
  OwnedIdList& slot = TopLevelLists()[static_cast<size_t>(which)];
  // The first listing that fills a slot keeps it. Later listings change nothing until
  // ForgetTopLevelFolderLists clears the slots.
  if (slot) return;
  ShellMalloc malloc;
  // A null item stores the folder's own list, which is the root; otherwise it stores the folder
  // list followed by the item.
  slot.reset(item ? ConcatIdLists(malloc, absolute, item) : CopyIdList(malloc, absolute));
}

void Lister::Root(LPCITEMIDLIST absolute) {
  KeepTopLevel(TopLevelFolder::Root, absolute, nullptr);
  const ProductProfile& profile = TheProductProfile();
  if (d_.HasMemorySegments()) {
    KernelId segment;
    uint32_t n = 0;
    // At most kMaxSegments segments are listed, each at the next running position.
    for (int more = d_.GetFirstSegment(segment); more && n < kMaxSegments; more = d_.GetNextSegment(segment), ++n)
      Next(FolderSegment, segment, d_.GetSegmentName(segment));
  }
  // A nonzero N2_HideFMTuner setting leaves the tuner row out.
  if (d_.SupportsFmPresets() && SettingDword("N2_HideFMTuner", 0) == 0) Next(FolderFmTuner, KernelId(99u), "FM Radio Tuner");
  bool tags = d_.SupportsTagSearch() != 0;
  bool playlists = d_.SupportsPlaylists() != 0;
  if (tags) KeepTopLevel(TopLevelFolder::AudioTracks, absolute, Next(FolderTrackList, KernelId(kTrackListAll), "Audio Tracks"));
  if (d_.SupportsDataFiles()) {
    KernelId root, child;
    d_.GetDataRoot(root);
    // The return of the first-child call is used as the folder row's count.
    uint32_t count = static_cast<uint32_t>(d_.GetFirstDataChild(root, child));
    KeepTopLevel(TopLevelFolder::DataFiles, absolute, Next(FolderData, root, "Data Files", count));
  }
  // The link takes its place in the order even when it is left out.
  if (d_.SupportsDataFolder() && NonFolders())
    Add(ItemCommandLink, KernelId(3011u), position_, "Data Files", 0, nullptr, d_.GetDataFolderPath());
  ++position_;
  // Each KeepTopLevel here receives the row that Next just built, so the kept list points at that
  // row.
  if (tags && d_.SupportsQuery()) KeepTopLevel(TopLevelFolder::Search, absolute, Next(FolderTrackList, KernelId(kTrackListSearch), "Search"));
  if (d_.SupportsDevicePlayback())
    KeepTopLevel(TopLevelFolder::ActiveQueue, absolute, Next(FolderTrackList, KernelId(kTrackListQueue), "Active Queue"));
  if (playlists) {
    KernelId first;
    uint32_t count = static_cast<uint32_t>(d_.GetFirstPlaylist(first));
    KeepTopLevel(TopLevelFolder::Playlists, absolute, Next(FolderCategory, KernelId(1u), "Playlists", count));
  }
  if (tags) {
    KernelTextField name;
    uint32_t artists = static_cast<uint32_t>(d_.GetFirstArtist(name));
    KeepTopLevel(TopLevelFolder::Artists, absolute, Next(FolderCategory, KernelId(2u), "Artists", artists));
    uint32_t albums = static_cast<uint32_t>(d_.GetFirstAlbum(name, ""));
    KeepTopLevel(TopLevelFolder::Albums, absolute, Next(FolderCategory, KernelId(3u), "Albums", albums));
    uint32_t genres = static_cast<uint32_t>(d_.GetFirstGenre(name));
    KeepTopLevel(TopLevelFolder::Genres, absolute, Next(FolderCategory, KernelId(4u), "Genres", genres));
  }
  if (d_.SupportsContacts()) {
    KernelId root, child;
    d_.GetContactsRoot(root);
    uint32_t count = static_cast<uint32_t>(d_.GetFirstContactChild(root, child));
    KeepTopLevel(TopLevelFolder::Contacts, absolute, Next(FolderContacts, root, "Contacts", count));
  }
  if (d_.SupportsNotes()) {
    KernelId root, child;
    d_.GetNotesRoot(root);
    uint32_t count = static_cast<uint32_t>(d_.GetFirstNoteChild(root, child));
    KeepTopLevel(TopLevelFolder::Notes, absolute, Next(FolderNotes, root, "Notes", count));
  }
  if (tags && playlists)
    Next(FolderTrackList, KernelId(kTrackListLastTransfer), "Last Transfer", static_cast<uint32_t>(LastTransferKeys(d_).size()));
  if (d_.HasMemorySegments() && NonFolders())
    Add(ItemCommandLink, KernelId(2099u), 0, "Open " + profile.playlistToGoName + "...");
  // These match the rows ListUtilities makes: three with the database tools (import, remove
  // orphans, rebuild), one for reorganize, and one with playlists.
  uint32_t tools = (d_.SupportsDatabaseTools() ? 3 : 0) + (d_.SupportsReorganize() ? 1 : 0) + (playlists ? 1 : 0);
  if (tools > 0) Next(FolderUtilities, KernelId(), "Utilities", tools);
  // Each capability that ListDeviceInfo reports with a date line or a "Yes" line adds one to a
  // base of 4.
  uint32_t info = 4 + (d_.SupportsDeviceTime() ? 1 : 0) + (d_.SupportsAudio() ? 1 : 0) + (tags ? 1 : 0) +
                  (playlists ? 1 : 0) + (d_.SupportsDataFiles() ? 1 : 0) + (d_.SupportsFmPresets() ? 1 : 0) +
                  (d_.SupportsDevicePlayback() ? 1 : 0);
  Next(FolderDeviceInfo, KernelId(), "Device Information", info);
}

void Lister::ListUtilities() {
  // The rows follow the running position in this order: import, remove orphans, reorganize,
  // rebuild, then remove empty playlists. Each row's text is its description.
  const ProductProfile& p = TheProductProfile();
  bool tools = d_.SupportsDatabaseTools() != 0;
  if (tools)
    Next(ItemUtility, KernelId(5010u), "Import Existing Content", 0,
         "Import existing tracks and playlists on your " + p.deviceLabel + " into the " + p.displayName + " database.");
  if (tools)
    Next(ItemUtility, KernelId(5040u), "Remove Orphans", 0,
         "Remove database entries that refer to files that no longer exist on your " + p.deviceLabel + ".");
  if (d_.SupportsReorganize())
    Next(ItemUtility, KernelId(5020u), "Reorganize Files", 0,
         "Reorganize all music files into the folder structure specified in " + p.displayName + " Options.");
  if (tools)
    Next(ItemUtility, KernelId(5030u), "Rebuild Database", 0,
         "Rebuild " + p.displayName + " database entirely by rescanning existing tracks and playlists on your " +
             p.deviceLabel + ".");
  if (d_.SupportsPlaylists())
    Next(ItemUtility, KernelId(5050u), "Remove Empty Playlists", 0,
         "Remove playlists that are empty and contain no music tracks.");
}

void Lister::ListDeviceInfo() {
  const ProductProfile& p = TheProductProfile();
  // Each line is a row whose name is the label and whose text is the value.
  auto line = [&](std::string_view label, std::string_view value) { Next(ItemInfoLine, KernelId(), label, 0, value); };
  line("Model", d_.GetModelName());
  if (d_.SupportsDeviceTime()) line("Date/Time", FormatDateTime(d_.GetDeviceTime()));
  line("Owner", d_.GetOwnerName());
  for (auto [label, value] : {std::pair<const char*, std::string>{"Hardware Version", d_.GetHardwareVersion()},
                              {"Firmware Version", d_.GetFirmwareVersion()},
                              {"Driver Version", d_.GetDriverVersion()}})
    if (value != "0") line(label, value);
  line(p.displayName + " Device ID", Sha1HexOfString(d_.GetDeviceId()));
  if (d_.SupportsAudio()) line("Audio Support", "Yes");
  if (d_.SupportsTagSearch()) line("Tag/Search Support", "Yes");
  if (d_.SupportsPlaylists()) line("Playlist Support", "Yes");
  if (d_.SupportsDataFiles()) line("Data Support", "Yes");
  if (d_.SupportsFmPresets()) line("FM Preset Support", "Yes");
  if (d_.SupportsDevicePlayback()) line("'Play on Jukebox' Support", "Yes");
}

void Lister::ListSegment(const PidlItem& folder) {
  KernelId segment = folder.Id();
  // The segment must be selected before its tracks and data are enumerated.
  d_.SelectSegment(segment);
  bool any = false;
  KernelId id;
  uint32_t n = 0;
  for (int more = d_.GetFirstTrack(id); more && n < kMaxSegmentEntries; more = d_.GetNextTrack(id), ++n) {
    Next(ItemTrack, id, d_.GetTrackItemName(id));
    any = true;
  }
  KernelId root;
  d_.GetDataRoot(root);
  // The count restarts, so tracks and data files each get up to 256 rows.
  n = 0;
  for (int more = d_.GetFirstDataChild(root, id); more && n < kMaxSegmentEntries; more = d_.GetNextDataChild(root, id), ++n) {
    std::string name = d_.GetDataItemName(id);
    // The player's own index files ("N0....AUX") are not the user's.
    size_t aux = name.find(".AUX");
    // For example, "N0123.AUX" is skipped, while "song.AUX" and "N0notes.txt" are kept.
    if (name.rfind("N0", 0) == 0 && aux != std::string::npos && aux > 0) continue;
    Next(ItemDataFile, id, name);
    any = true;
  }
  // The notice appears only when neither tracks nor data files produced a row.
  if (!any) Next(ItemCommandLink, KernelId(), "Memory is empty. Drag and drop your audio files here to transfer.");
}

// Data files, notes and contacts: the children of one folder, folders for the
// tree and files for the right pane, each at its index.
void Lister::ListChildren(const PidlItem& folder) {
  uint32_t kind = folder.Kind();
  KernelId parent = folder.Id();
  std::vector<KernelId> children;
  KernelId child;
  auto first = [&](KernelId& c) {
    return kind == FolderData ? d_.GetFirstDataChild(parent, c)
           : kind == FolderNotes ? d_.GetFirstNoteChild(parent, c)
                                 : d_.GetFirstContactChild(parent, c);
  };
  auto next = [&](KernelId& c) {
    return kind == FolderData ? d_.GetNextDataChild(parent, c)
           : kind == FolderNotes ? d_.GetNextNoteChild(parent, c)
                                 : d_.GetNextContactChild(parent, c);
  };
  // All child ids are gathered first, up to kMaxEntries, before any per-child question is asked.
  for (int more = first(child); more && children.size() < kMaxEntries; more = next(child)) children.push_back(child);
  uint32_t itemKind = kind == FolderData ? ItemDataFile : kind == FolderNotes ? ItemNote : ItemContact;
  for (size_t i = 0; i < children.size(); ++i) {
    const KernelId& c = children[i];
    bool isFolder = kind == FolderData ? d_.IsDataFolder(c) != 0
                    : kind == FolderNotes ? d_.GetNoteItemKind(c) != 0
                                          : d_.GetContactItemKind(c) != 0;
    // Rows left out by the flags still use up their index, so each row's position is its index
    // among all children whatever the flags.
    if (isFolder ? !Folders() : !NonFolders()) continue;
    std::string name = kind == FolderData ? d_.GetDataItemName(c)
                       : kind == FolderNotes ? d_.GetNoteItemName(c)
                                             : d_.GetContactItemName(c);
    uint32_t extra = 0;
    if (isFolder) {
      KernelId grandchild;
      // A folder row's count is the return of its first-child call.
      extra = static_cast<uint32_t>(kind == FolderData ? d_.GetFirstDataChild(c, grandchild)
                                    : kind == FolderNotes ? d_.GetFirstNoteChild(c, grandchild)
                                                          : d_.GetFirstContactChild(c, grandchild));
    }
    Add(isFolder ? kind : itemKind, c, static_cast<uint32_t>(i), name, extra);
  }
}

void Lister::ListFmPresets() {
  KernelId preset;
  uint32_t n = 0;
  for (int more = d_.GetFirstFmPreset(preset); more && n < kMaxPresets; more = d_.GetNextFmPreset(preset), ++n) {
    char name[32];
    // The frequency is in hundredths of a MHz. For example, 8950 gives "89.50 MHz".
    std::snprintf(name, sizeof name, "%.2f MHz", d_.GetFmPresetFrequency(preset) * 0.01);
    Next(ItemFmPreset, preset, name);
  }
}

void Lister::ListPlaylist(const KernelId& playlist) {
  uint32_t n = 0;
  WalkTrackRecords(d_, kTrackRecordsPlaylist, playlist, [&](const TrackRecordEntry& entry) {
    Track(entry, position_++, ItemPlaylistEntry);
    // Returning false stops the walk after kMaxEntries records.
    return ++n < kMaxEntries;
  });
}

void Lister::ListCategory(const PidlItem& folder) {
  KernelTextField name;
  uint32_t n = 0;
  switch (folder.SubKind()) {
    case 1: {
      // On devices other than 8, the playlist index takes position 1 and the playlists follow from
      // 2. On device 8 the playlists start at 1.
      if (ClientDeviceNumber() != 8) Add(FolderTrackList, KernelId(kTrackListPlaylistIndex), position_++, "[ Playlist Index ]");
      KernelId playlist;
      for (int more = d_.GetFirstPlaylist(playlist); more && n < kMaxEntries; more = d_.GetNextPlaylist(playlist), ++n)
        Next(FolderPlaylist, playlist, d_.GetPlaylistName(playlist));
      break;
    }
    case 2: {
      // Each artist with its albums' count, from one walk of the records.
      const BrowseNames names = BrowseNamesOf(d_, &_AUDIODATA::artist);
      for (const auto& [artist, entry] : names.Sorted())
        Next(FolderCategory, KernelId(5u), artist, names.AlbumsOf(artist, *entry), artist);
      break;
    }
    case 3:
    case 4: {
      // Each name with its tracks' count (a search for it), from one walk of
      // the records instead of two requests a name.
      const bool albums = folder.SubKind() == 3;
      const BrowseNames names = BrowseNamesOf(d_, albums ? &_AUDIODATA::album : &_AUDIODATA::genre);
      for (const auto& [value, entry] : names.Sorted())
        Next(FolderTrackList, KernelId(albums ? kTrackListAlbum : kTrackListGenre), value,
             value.empty() ? 0u : entry->tracks);  // a search for no name finds nothing
      break;
    }
    case 5: {
      // The artist is the name of the row that was opened.
      std::string artist(folder.Name());
      KernelId first;
      // The "All" row is at position 1, with the artist's track count, and carries the artist as
      // its text. The artist track list reads the artist from there.
      Add(FolderTrackList, KernelId(kTrackListArtist), 1, "[ All: " + artist + " ]",
          static_cast<uint32_t>(d_.FindTracks(first, artist, "", "")), nullptr, artist);
      // The album rows follow from position 2, after the "All" row.
      position_ = 2;
      std::vector<std::string> albums;
      // The album names are gathered first, so the album walk ends before any search starts.
      for (int more = d_.GetFirstAlbum(name, artist); more && albums.size() < kMaxEntries; more = d_.GetNextAlbum(name))
        albums.emplace_back(name.Get());
      for (const std::string& album : albums)
        Next(FolderTrackList, KernelId(kTrackListAlbum), album, static_cast<uint32_t>(d_.FindTracks(first, artist, album, "")),
             artist);
      break;
    }
    default: break;
  }
}

void Lister::ListFoundTracks(std::string_view artist, std::string_view album, std::string_view genre) {
  KernelId id;
  // A search that finds nothing lists no rows.
  if (d_.FindTracks(id, artist, album, genre) == 0) return;
  uint32_t n = 0;
  WalkTrackRecords(d_, kTrackRecordsFound, KernelId(), [&](const TrackRecordEntry& entry) {
    // Each found track takes its record key as its position.
    Track(entry, entry.id.key[0]);
    return ++n < kMaxEntries;
  });
}

void Lister::ListEmptyDatabase() {
  const ProductProfile& p = TheProductProfile();
  std::string none = "No tracks found in the " + p.displayName + " database.";
  // The wording depends first on the product number, then on the device's database tools, then on
  // the device operation's answer.
  if (p.productNumber == 9) {
    Add(ItemNotice, KernelId(), 0, none);
    Add(ItemMessageLine, KernelId(), 1, "To add tracks, drag and drop files or folders here.");
  } else if (d_.SupportsDatabaseTools()) {
    Add(ItemNotice, KernelId(), 0, " " + none);
    Add(ItemUtility, KernelId(5010u), 1, "Double-click here to import tracks and playlists already on your " + p.deviceLabel + ".");
    Add(ItemMessageLine, KernelId(), 2, "Or, drag and drop here to transfer new tracks.");
  } else if (d_.DeviceOp2400()) {
    Add(ItemNotice, KernelId(), 0, none);
    Add(ItemMessageLine, KernelId(), 2, "Or, drag and drop new tracks here.");
  } else {
    Add(ItemCommandLink, KernelId(), 0, "Player is empty. Drag and drop your audio files here to transfer.");
    if (p.productNumber == 4) {
      Add(ItemMessageLine, KernelId(), 1, "If you think are you missing some tracks, try using the 'Recover Missing Tracks'");
      Add(ItemMessageLine, KernelId(), 2, "utility under 'Ovelin Manager Options' in the systray icon's menu.");
    }
  }
}

void Lister::ListTrackList(const PidlItem& folder) {
  switch (folder.SubKind()) {
    case kTrackListAll: {
      uint32_t n = 0;
      WalkTrackRecords(d_, kTrackRecordsAll, KernelId(), [&](const TrackRecordEntry& entry) {
        Track(entry, entry.id.key[0]);
        return ++n < kMaxEntries;
      });
      // n counts every record walked, including missing ones, so the empty-database rows appear
      // only when the walk gave nothing at all.
      if (n == 0) ListEmptyDatabase();
      break;
    }
    case kTrackListSearch: {
      // The two searches as rows above their results (the sort keeps them first).
      if (NonFolders()) {
        Add(ItemCommandLink, KernelId(2055u), 0, "Simple Search");
        Add(ItemCommandLink, KernelId(2056u), 0, "Advanced Search");
      }
      std::vector<KernelId> results = SearchResults();
      for (size_t i = 0; i < results.size(); ++i)
        if (d_.TrackOp6070(results[i])) Add(ItemTrack, results[i], static_cast<uint32_t>(i), "");
      break;
    }
    case kTrackListQueue: {
      int current = d_.GetQueuePosition();
      KernelId item;
      int i = 0;
      for (int more = d_.GetFirstQueueItem(item); more && i < static_cast<int>(kMaxEntries); more = d_.GetNextQueueItem(item), ++i)
        Add(ItemQueueEntry, item, static_cast<uint32_t>(i), "", static_cast<uint32_t>(i < current ? -1 : i == current ? 0 : 1));
      break;
    }
    // Artist lists take the artist from the row's text. Album lists take the artist from the text
    // and the album from the name. Genre lists take the genre from the name.
    case kTrackListArtist: ListFoundTracks(folder.Text(), "", ""); break;
    case kTrackListAlbum: ListFoundTracks(folder.Text(), folder.Name(), ""); break;
    case kTrackListGenre: ListFoundTracks("", "", folder.Name()); break;
    case kTrackListLastTransfer:
      for (uint32_t key : LastTransferKeys(d_)) {
        KernelId id(key);
        // Each stored key becomes a row, positioned by its key, only if the device check accepts
        // it.
        if (d_.TrackOp6070(id)) Add(ItemTrack, id, key, "");
      }
      break;
    case kTrackListPlaylistIndex: {
      // Every track with the playlists that hold it, at its key.
      KernelId id;
      uint32_t n = 0;
      // Every track gets a row at its record key, showing the playlists that hold it.
      for (int more = d_.GetFirstTrack(id); more && n < kMaxEntries; more = d_.GetNextTrack(id), ++n)
        Add(ItemTrackWithPlaylists, id, id.key[0], "");
      break;
    }
    default: break;
  }
}

// The noun for the timeout message; codes not listed read as "items".
std::string CountedThings(uint32_t code) {
  switch (code) {
    case 6020: return "audio tracks";
    case 7020: return "data files";
    case 8020: return "playlists";
    default: return "items";
  }
}

// The report of a failed listing, by the folder that was being listed.
void ReportListingFailure(const PidlItem* folder, const KernelDeviceClientException& e) {
  const ProductProfile& p = TheProductProfile();
  using platform::ui::kMbIconInformation;
  // A listing that failed before its folder was read is reported as a device failure. A timeout
  // names what was being counted and the operation code.
  if (!folder) {
    if (e.title == kDeviceTimeoutTitle) {
      char text[1024];
      std::snprintf(text, sizeof text,
                    "%s timed out while counting the number of %s\non your device (op: %d).\n\n"
                    "Please try closing the Explorer window and opening a new one.\n"
                    "If this problem persists, please contact Quorral support.",
                    p.managerName.c_str(), CountedThings(e.code).c_str(), static_cast<int>(e.code));
      ShowMessage(text, kMbIconInformation);
    } else {
      ReportClientException("Could not access device.  " + p.managerName + " may not be running.", e);
    }
    return;
  }
  // Both tables are indexed by sub-kind minus one. A sub-kind outside them gives an empty noun, as
  // does track-list sub-kind 3.
  static const char* const kCategories[] = {"playlists", "artists", "albums", "genres", "artist"};
  static const char* const kTrackLists[] = {"audio tracks", "data files", "", "active queue tracks",
                                            "artist tracks", "album tracks", "genre tracks"};
  switch (folder->Kind()) {
    case FolderUtilities:
      ShowMessage("Could not display Utility items.", kMbIconInformation);
      ReportClientException("", e);
      break;
    case FolderDeviceInfo:
      ShowMessage("Could not display Device Info items.", kMbIconInformation);
      ReportClientException("", e);
      break;
    case FolderSegment: ReportClientException("Could not access " + std::string(folder->Name()) + ".", e); break;
    case FolderFmTuner: ReportClientException("Could not access FM presets.", e); break;
    case FolderPlaylist: ReportClientException("Could not access playlist items.", e); break;
    case FolderCategory: {
      uint32_t sub = folder->SubKind();
      ReportClientException(std::string("Could not access ") + (sub >= 1 && sub <= 5 ? kCategories[sub - 1] : "") + ".", e);
      break;
    }
    case FolderTrackList: {
      uint32_t sub = folder->SubKind();
      ReportClientException(std::string("Could not access ") + (sub >= 1 && sub <= 7 ? kTrackLists[sub - 1] : "") + ".", e);
      break;
    }
    default: ReportClientException("Could not access device.  " + p.managerName + " may not be running.", e); break;
  }
}

void Lister::Folder(const PidlItem& folder) {
  switch (folder.Kind()) {
    case FolderUtilities: ListUtilities(); break;
    case FolderDeviceInfo: ListDeviceInfo(); break;
    case FolderSegment: ListSegment(folder); break;
    case FolderData:
    case FolderNotes:
    case FolderContacts: ListChildren(folder); break;
    case FolderFmTuner: ListFmPresets(); break;
    case FolderPlaylist: ListPlaylist(folder.Id()); break;
    case FolderCategory: ListCategory(folder); break;
    case FolderTrackList: ListTrackList(folder); break;
    default: break;
  }
}

// The manager's version; a manager that cannot be reached or does not answer has none.
std::string ManagerVersion(KernelDevice& d) {
  try {
    return d.GetVersion();
  } catch (const KernelDeviceClientException& e) {
    // Only connection and timeout failures mean "no version". Every other failure goes on to
    // BuildListing's handler.
    if (e.title == kDeviceConnectionTitle || e.title == kDeviceTimeoutTitle) return {};
    throw;
  }
}

}  // namespace

std::recursive_mutex& ListingLock() {
  // Recursive, so a thread that already holds it can take it again.
  static std::recursive_mutex lock;
  return lock;
}

OwnedIdList CopyTopLevelFolderList(TopLevelFolder folder) {
  std::lock_guard lock(ListingLock());
  const OwnedIdList& slot = TopLevelLists()[static_cast<size_t>(folder)];
  ShellMalloc malloc;
  // The caller owns the copy. An empty slot gives a null list.
  return OwnedIdList(slot ? CopyIdList(malloc, slot.get()) : nullptr);
}

namespace {
struct KeptListing {
  // Compared byte for byte to find a folder's kept listing.
  std::vector<uint8_t> folder;  // the folder's absolute list
  ListingStamp stamp;
  PackedItems rows;
};
// A 50,000-track folder's rows take about 20 MB: a few folders are kept.
constexpr size_t kKeptListings = 3;
// Ordered oldest first; KeepListing drops from the front.
std::vector<KeptListing>& KeptListings() {
  static std::vector<KeptListing> kept;
  return kept;
}
std::vector<uint8_t> ListBytesOf(LPCITEMIDLIST list) {
  const uint8_t* bytes = platform::IdListBytes(list);
  // Lists without bytes all give the same empty key.
  return bytes ? std::vector<uint8_t>(bytes, bytes + GetIdListSize(list)) : std::vector<uint8_t>();
}
}  // namespace

void ForgetTopLevelFolderLists() {
  std::lock_guard lock(ListingLock());
  for (OwnedIdList& slot : TopLevelLists()) slot.reset();
  KeptListings().clear();
}

std::optional<ListingStamp> ListingStampNow() {
  // A kept listing is reused only while the change count, search results, device id and track
  // display format all match. A change in any of them makes TakeKeptListing drop it.
  try {
    KernelDevice& d = TheClient();
    ListingStamp stamp;
    stamp.changes = d.GetDeviceChangeCount();
    stamp.searches = SearchResultsChanges();
    stamp.device = d.GetDeviceId();
    stamp.trackFormat = SettingString(kTrackDisplayFormatSetting, "");
    return stamp;
  } catch (const std::exception&) {
    // A manager that cannot answer may come back as another: nothing kept is trusted.
    std::lock_guard lock(ListingLock());
    KeptListings().clear();
    return std::nullopt;
  }
}

void KeepListing(LPCITEMIDLIST folder, const ListingStamp& stamp, PackedItems&& rows) {
  std::lock_guard lock(ListingLock());
  std::vector<KeptListing>& kept = KeptListings();
  std::vector<uint8_t> key = ListBytesOf(folder);
  // A new listing replaces any kept one for the same folder. Only then is the oldest dropped if
  // three are kept, so at most three remain.
  std::erase_if(kept, [&](const KeptListing& k) { return k.folder == key; });
  if (kept.size() >= kKeptListings) kept.erase(kept.begin());
  kept.push_back(KeptListing{std::move(key), stamp, std::move(rows)});
}

bool TakeKeptListing(LPCITEMIDLIST folder, const ListingStamp& stamp, PackedItems& rows) {
  std::lock_guard lock(ListingLock());
  std::vector<KeptListing>& kept = KeptListings();
  std::vector<uint8_t> key = ListBytesOf(folder);
  auto it = std::find_if(kept.begin(), kept.end(), [&](const KeptListing& k) { return k.folder == key; });
  if (it == kept.end()) return false;
  // The entry is removed whether or not it is current, so a stale listing is dropped at the first
  // look. `rows` is written only when the stamps match.
  bool current = it->stamp == stamp;
  if (current) rows = std::move(it->rows);
  kept.erase(it);
  return current;
}

int GetPlayOnComputerMode() {
  KernelDevice& d = TheClient();
  // Devices with tag search or play-on-computer support get the first mode; all others get the
  // second.
  return d.SupportsTagSearch() || d.SupportsPlayOnComputer() ? 1068 : 1061;
}

void BuildListing(PidlRecordList& out, const ListingRequest& request, bool& connectTried) {
  // The checks run in order: reconnect, manager version, own version, device identity, one
  // connection attempt, then the connection. A failed check writes its message rows only for a
  // non-folder listing (the right pane) and returns, so the tree gets no rows.
  std::lock_guard lock(ListingLock());
  Lister list(out, request.flags);
  const ProductProfile& p = TheProductProfile();
  std::optional<PidlItem> folder;
  try {
    ReconnectClient();
    KernelDevice& d = TheClient();
    std::string manager = ManagerVersion(d);
    if (manager.empty()) {
      if (list.NonFolders())
        list.Message("It appears " + p.managerName + " timed out while counting items on your device.",
                     {"Please try closing this Explorer window and opening a new one."}, 3,
                     "If this problem persists, please contact us by double-clicking here.", "URL_SupportMail");
      return;
    }
    // The manager's version must equal this module's file version before anything is listed.
    std::string own = OwnVersion();
    if (manager != own) {
      if (list.NonFolders())
        list.Message("The installed versions of " + p.explorerName + " and " + p.managerName + " are different:",
                     {"Explorer: " + own + ", " + "Manager: " + manager,
                      "If you just upgraded, please reboot so " + p.displayName + " can update the remaining files."},
                     4,
                     "If this message persists, please follow the clean-reinstall steps in section 2.2.4 of the " +
                         p.displayName + " Varnholt.",
                     "URL_Help");
      return;
    }
    KernelTextField expected, connected;
    // A zero answer means the connected device is not the expected one; both names go into the
    // message.
    if (d.ProbeDevice(ClientOwnId(), expected, connected) == 0) {
      if (list.NonFolders()) {
        char head[400];
        std::snprintf(head, sizeof head, "The device currently connected is not a '%s'.", std::string(expected.Get()).c_str());
        char line[400];
        std::snprintf(line, sizeof line, "It is a '%s'.", std::string(connected.Get()).c_str());
        list.Message(head, {line, "Make sure you are using the correct systray icon to connect."}, 3,
                     "For more help, double-click here to browse section 2.3.2 of the " + p.displayName + " Varnholt.",
                     "URL_Help");
      }
      return;
    }
    // The flag belongs to the caller, so Connect is tried at most once for as long as the caller
    // keeps it.
    if (!connectTried) {
      connectTried = true;
      d.Connect(0);
    }
    if (!d.IsConnected()) {
      if (list.NonFolders())
        list.Message(p.displayName + " cannot currently establish communication with your device.",
                     {"Please make sure that " + p.managerName + " is running in the systray and",
                      "verify that your device is on and properly connected."},
                     3, "For more help, double-click here to browse to our online Troubleshooter.", "URL_HelpTshooter");
      return;
    }
    try {
      // A relative list with no last item stands for the root.
      if (LPCITEMIDLIST last = GetLastItem(request.relative)) folder.emplace(PidlItem(last));
    } catch (const CPidlException&) {
      folder.reset();  // a list we cannot read stands for the root
    }
    if (folder)
      list.Folder(*folder);
    else
      list.Root(request.absolute);
  } catch (const KernelDeviceClientException& e) {
    // `folder` is set only once it has been read, so a failure before then is reported as the
    // root's.
    ReportListingFailure(folder ? &*folder : nullptr, e);
  } catch (const OutOfRecords&) {
    // The rows made so far stay.
  } catch (const std::bad_alloc&) {
    platform::LogError("folder listing", "out of memory: the listing ends with the rows made so far");
  } catch (const CPidlException& e) {
    platform::LogError("folder listing", std::string("an item that cannot be read ends the listing: ") + e.what());
  }
}

}  // namespace hub
