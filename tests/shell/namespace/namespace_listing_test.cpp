/*
 * Tests BuildListing, which turns a folder item, or null for the root, into a list of item records
 * for the shell's tree and right pane. Each test sets capabilities, tracks and failures on an
 * in-memory ListingDevice bound as the client. It then lists a folder through List and compares
 * the decoded rows with what that device should yield. Folder items to list come from Folder,
 * built by the same BuildPidl the listing uses and owned by folders_. The fixture swaps in a
 * scripted UI driver so message boxes take queued answers, forgets top-level folder lists around
 * each test, and checks in TearDown that every shell block taken during the test was given back.
 */
#include "shell/namespace/namespace_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/registry/registry.h"
#include "platform/ui/driver.h"
#include "shell/client/kernel_device_client_exception.h"
#include "shell/client/sha1_hex.h"
#include "shell/namespace/enum_id_list.h"
#include "shell/namespace/shell_folder.h"
#include "shell/namespace/the_client.h"
#include "shell/namespace/tool_services.h"
#include "support/hermetic_env.h"
#include "testdevice/memory_device.h"

namespace hub {
namespace {

using platform::ShellBlocksOutstanding;
using platform::SHCONTF_FOLDERS;
using platform::SHCONTF_NONFOLDERS;
namespace ui = platform::ui;

// Both halves of a listing; List uses it by default, while SHCONTF_FOLDERS alone gives the tree's
// rows and SHCONTF_NONFOLDERS alone the right pane's, as the data folder test shows.
constexpr uint32_t kBoth = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS;

// A player in memory whose capabilities, segments, presets, queue and
// failures a test chooses.
class ListingDevice : public test::MemoryDevice {
 public:
  // Each capability override returns its field unchanged, so a test sets the answer it wants
  // before listing. The defaults give playlists, data files, query and a passing probe, but no
  // segments, presets, notes, contacts, tools, reorganize, playback or device time; Fresh gets
  // them back by building a new device.
  int segments = 0, presets = 0, notes = 0, contacts = 0, dbTools = 0, reorganize = 0, playlists = 1, dataFiles = 1,
      dataFolder = 0, playback = 0, query = 1, op2400 = 0, deviceTime = 0, probe = 1;
  std::string version;  // empty: the library's own
  // Makes GetVersion throw the client exception, which the listing turns into the right-pane
  // message of the "no manager" case instead of rows.
  bool versionFails = false;
  // Entries handed out in order by GetFirstQueueItem and GetNextQueueItem; queuePosition is the
  // index of the current one among them.
  std::vector<KernelId> queue;
  int queuePosition = 0;
  std::vector<uint32_t> checked;  // tracks whose check answers non-zero
  // At -1 nothing fails. At n, GetNextPlaylist succeeds n times and throws on call n + 1, so with
  // 1 the failure test's listing of three playlists ends after two of them.
  int playlistFailsAfter = -1;

  std::string GetVersion() override {
    if (versionFails) throw KernelDeviceClientException(0, std::string(kDeviceConnectionTitle), "no manager");
    // A non-empty version stands for a manager at another version; the "other version" case sets
    // one to get the version message.
    return version.empty() ? KernelDevice::GetVersion() : version;
  }
  // Fills both text fields with fixed model names and returns probe, so probe 0 makes the listing
  // report that the connected device is not the expected one.
  int ProbeDevice(const KernelId&, KernelTextField& a, KernelTextField& b) override {
    a.Set("iRiver H300");
    b.Set("Rio Karma");
    return probe;
  }
  int HasMemorySegments() override { return segments > 0; }
  // The segment walk hands out keys 1 to segments, and the first call returns the count, so 0
  // segments means no walk. With 7 segments the keys run 1 to 7, though the root case expects rows
  // for only the first five.
  int GetFirstSegment(KernelId& s) override {
    s = KernelId(1u);
    return segments;
  }
  int GetNextSegment(KernelId& s) override {
    // Ends the walk once the last key has been given; without it the keys would grow without end.
    if (static_cast<int>(s.key[0]) >= segments) return 0;
    s = KernelId(s.key[0] + 1);
    return 1;
  }
  std::string GetSegmentName(const KernelId& s) override { return "Segment " + std::to_string(s.key[0]); }
  int SelectSegment(const KernelId&) override { return 1; }
  std::string GetTrackItemName(const KernelId& id) override { return "track " + std::to_string(id.key[0]); }
  int SupportsFmPresets() override { return presets > 0; }
  // The preset walk works like the segment walk: keys 1 to presets, the first call returning
  // presets.
  int GetFirstFmPreset(KernelId& p) override {
    p = KernelId(1u);
    return presets;
  }
  int GetNextFmPreset(KernelId& p) override {
    if (static_cast<int>(p.key[0]) >= presets) return 0;
    p = KernelId(p.key[0] + 1);
    return 1;
  }
  // Frequency in hundredths of a megahertz: key 1 gives 8755, listed as "87.55 MHz", and key 2
  // gives 8760, "87.60 MHz".
  int GetFmPresetFrequency(const KernelId& p) override { return 8750 + static_cast<int>(p.key[0]) * 5; }
  int SupportsNotes() override { return notes; }
  int SupportsContacts() override { return contacts; }
  int SupportsDatabaseTools() override { return dbTools; }
  int SupportsReorganize() override { return reorganize; }
  int SupportsPlaylists() override { return playlists; }
  int SupportsDataFiles() override { return dataFiles; }
  int SupportsDataFolder() override { return dataFolder; }
  std::string GetDataFolderPath() override { return "/media/player/Data"; }
  int SupportsDevicePlayback() override { return playback; }
  int SupportsQuery() override { return query; }
  int DeviceOp2400() override { return op2400; }
  int SupportsDeviceTime() override { return deviceTime; }
  int GetQueuePosition() override { return queuePosition; }
  int GetFirstQueueItem(KernelId& item) override {
    // Resets the cursor so each listing walks the queue from its start; returns the queue's size
    // when there is a first entry, and 0 for an empty queue.
    cursor_ = 0;
    return GetNextQueueItem(item) ? static_cast<int>(queue.size()) : 0;
  }
  int GetNextQueueItem(KernelId& item) override {
    if (cursor_ >= queue.size()) return 0;
    item = queue[cursor_++];
    return 1;
  }
  // Answers 1 only for keys in checked; the last-transfer and search tests rely on the listing
  // leaving out tracks that answer 0.
  int TrackOp6070(const KernelId& id) override {
    return std::find(checked.begin(), checked.end(), id.key[0]) != checked.end();
  }
  int GetNextPlaylist(KernelId& playlist) override {
    // By short-circuit the counter rises only while failures are enabled, so a device left at -1
    // never counts calls.
    if (playlistFailsAfter >= 0 && ++playlistsGiven_ > playlistFailsAfter)
      throw KernelDeviceClientException(0x80004005, "Device", "the playlist list broke");
    return MemoryDevice::GetNextPlaylist(playlist);
  }

 private:
  // Index of the next queue entry to hand out.
  size_t cursor_ = 0;
  int playlistsGiven_ = 0;
};

// One listing record decoded into owned values, so rows stay valid after the record list that held
// them is gone.
struct Row {
  uint32_t kind;
  uint32_t sub;
  std::string name;
  uint32_t position;
  uint32_t count;
  std::string text;
};

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts from the same product, registry key, bound device and attach value 10; the
    // playlist index test changes the attach value to 8 to make a row go.
    SelectProduct("irivmgr", TheProductProfile());
    test::InstallProductKey(TheProductProfile().productRegistryKey);
    BindClient(&device_);
    SetClientAttach(10, KernelId());
    // Drops top-level folder lists kept from earlier listings, so each test's root reflects its
    // own device.
    ForgetTopLevelFolderLists();
    auto driver = std::make_unique<ui::ScriptedUiDriver>();
    // script_ keeps a raw pointer to the driver after ownership moves to the UI layer; it stays
    // valid until TearDown puts previous_ back.
    script_ = driver.get();
    previous_ = ui::SetUiDriver(std::move(driver));
    // Taken last, so the leak check compares against the blocks already held once setup is done.
    blocksBefore_ = ShellBlocksOutstanding();
  }
  void TearDown() override {
    // Frees the folder items built by Folder before the leak check, which would otherwise count
    // them.
    folders_.reset();
    ForgetTopLevelFolderLists();
    BindClient(nullptr);
    SetClientAttach(0, KernelId());
    ui::SetUiDriver(std::move(previous_));
    // Clears any allocation failure hook a test installed, so later tests allocate normally.
    platform::SetShellAllocFailureHook({});
    EXPECT_EQ(ShellBlocksOutstanding(), blocksBefore_) << "a shell block leaked";
  }

  // The rows of a folder given by its last item (null: the root).
  std::vector<Row> List(LPCITEMIDLIST folder, uint32_t flags = kBoth) {
    PidlRecordList out;
    bool tried = false;
    // The tried flag BuildListing sets is not examined here.
    BuildListing(out, ListingRequest{folder, nullptr, flags}, tried);
    std::vector<Row> rows;
    for (size_t i = 0; i < out.size(); ++i) {
      // Each record is read through PidlItem and its texts copied at once, since out owns the
      // records and is destroyed on return.
      PidlItem r(out[i]);
      rows.push_back({r.Kind(), r.SubKind(), std::string(r.Name()), r.Position(), r.Count(), std::string(r.Text())});
    }
    return rows;
  }
  // A folder item built as the listing builds it.
  LPCITEMIDLIST Folder(uint32_t kind, const KernelId& id, std::string_view name = "", std::string_view text = "") {
    // Position 1, count 0 and no track record; the item lives in folders_ until TearDown.
    return folders_->BuildPidl(kind, id, 1, name, 0, nullptr, text);
  }
  static std::vector<std::string> Names(const std::vector<Row>& rows) {
    std::vector<std::string> n;
    for (const Row& r : rows) n.push_back(r.name);
    return n;
  }

  // A new player with every capability at its default, bound in place of the last.
  void Fresh() {
    // A new device replaces the previous owned one and is bound at once; d() then refers to it.
    owned_ = std::make_unique<ListingDevice>();
    BindClient(owned_.get());
  }
  // device_ until the first Fresh, the owned device after it.
  ListingDevice& d() { return owned_ ? *owned_ : device_; }

  ListingDevice device_;
  std::unique_ptr<ListingDevice> owned_;
  ui::ScriptedUiDriver* script_ = nullptr;
  std::unique_ptr<ui::UiDriver> previous_;
  size_t blocksBefore_ = 0;
  // Built in place so TearDown can destroy it, and with it its blocks, before checking for leaks.
  std::optional<PidlRecordList> folders_{std::in_place};
};

TEST_F(ListingTest, RootRowsFollowTheCapabilities) {
  struct Case {
    const char* what;
    std::function<void(ListingDevice&)> setup;
    std::vector<std::string> names;
    std::vector<uint32_t> positions;
  };
  // Positions are the slots the listing gives, not indexes: the first case skips 3, and the link
  // row in the third case has position 0 while the rows around it run on.
  const Case cases[] = {
      {"tags, playlists, data files",
       [](ListingDevice&) {},
       {"Audio Tracks", "Data Files", "Search", "Playlists", "Artists", "Albums", "Genres", "Last Transfer", "Utilities",
        "Device Information"},
       {1, 2, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"no tags: no track lists, categories or last transfer",
       [](ListingDevice& d) { d.tagSearch = 0; },
       {"Data Files", "Playlists", "Utilities", "Device Information"},
       {1, 3, 4, 5}},
      {"segments, presets, data folder link, notes, contacts, queue",
       [](ListingDevice& d) {
         d.segments = 7;
         d.presets = 3;
         d.dataFolder = 1;
         d.notes = 1;
         d.contacts = 1;
         d.playback = 1;
         d.tagSearch = 0;
         d.playlists = 0;
         d.dataFiles = 0;
       },
       {"Segment 1", "Segment 2", "Segment 3", "Segment 4", "Segment 5", "FM Radio Tuner", "Data Files", "Active Queue",
        "Contacts", "Notes", "Open Tarveld Roamdeck...", "Device Information"},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh device per case keeps one case's capabilities from carrying into the next.
    Fresh();
    c.setup(d());
    std::vector<Row> rows = List(nullptr);
    EXPECT_EQ(Names(rows), c.names);
    std::vector<uint32_t> positions;
    for (const Row& r : rows) positions.push_back(r.position);
    EXPECT_EQ(positions, c.positions);
  }
}

TEST_F(ListingTest, CountsOfUtilitiesAndDeviceInformation) {
  // With no tags and no data files the root keeps only Playlists, Utilities and Device
  // Information.
  device_.tagSearch = 0;
  device_.dataFiles = 0;
  std::vector<Row> root = List(nullptr);
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(root[1].name, "Utilities");
  EXPECT_EQ(root[1].count, 1u);  // playlists alone
  EXPECT_EQ(root[2].count, 4u + 1 + 1);  // audio and playlists
  // Listing Utilities shows the one tool that the folder's count of 1 announced.
  std::vector<Row> tools = List(Folder(FolderUtilities, KernelId(), "Utilities"));
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].name, "Remove Empty Playlists");
  EXPECT_EQ(tools[0].position, 1u);
  EXPECT_EQ(tools[0].sub, 5050u);
}

TEST_F(ListingTest, FolderContents) {
  // The queue: two before the current entry, the current one, two after.
  device_.playback = 1;
  for (int i = 0; i < 5; ++i) device_.queue.push_back(device_.AddTrack("A", "B", "T" + std::to_string(i)));
  // Entries 0 and 1 come before the current index 2, and entries 3 and 4 after it, so the count
  // field carries -1, -1, 0, 1, 1; it is stored unsigned, hence the cast to int32_t.
  device_.queuePosition = 2;
  std::vector<Row> queue = List(Folder(FolderTrackList, KernelId(kTrackListQueue)));
  ASSERT_EQ(queue.size(), 5u);
  std::vector<int32_t> extras;
  for (const Row& r : queue) extras.push_back(static_cast<int32_t>(r.count));
  EXPECT_EQ(extras, (std::vector<int32_t>{-1, -1, 0, 1, 1}));

  // FM presets by frequency.
  device_.presets = 2;
  // The presets come from the device's walk whatever key the folder has.
  EXPECT_EQ(Names(List(Folder(FolderFmTuner, KernelId(99u)))), (std::vector<std::string>{"87.55 MHz", "87.60 MHz"}));

  // An artist: its "all" folder first, then its albums from position 2.
  device_.AddTrack("Aurora Tide", "Northern Lights", "Polar Drift");
  device_.AddTrack("Aurora Tide", "Dawn", "First Light");
  // Key 5 with the artist as name and text; the "all" row counts the artist's two tracks, and the
  // albums follow from position 2, each carrying the artist in its text.
  std::vector<Row> artist = List(Folder(FolderCategory, KernelId(5u), "Aurora Tide", "Aurora Tide"));
  ASSERT_EQ(artist.size(), 3u);
  EXPECT_EQ(artist[0].name, "[ All: Aurora Tide ]");
  EXPECT_EQ(artist[0].position, 1u);
  EXPECT_EQ(artist[0].count, 2u);
  EXPECT_EQ(artist[1].position, 2u);
  EXPECT_EQ(artist[1].text, "Aurora Tide");

  // The playlist index is left out on device 8.
  device_.AddPlaylist("Road Trip");
  // Category 1 lists playlists; with attach value 8 the index row is left out. The attach value
  // stays 8 until TearDown resets it.
  EXPECT_EQ(Names(List(Folder(FolderCategory, KernelId(1u)))), (std::vector<std::string>{"[ Playlist Index ]", "Road Trip"}));
  SetClientAttach(8, KernelId());
  EXPECT_EQ(Names(List(Folder(FolderCategory, KernelId(1u)))), (std::vector<std::string>{"Road Trip"}));
}

// Artists, albums and genres come from one walk of the track records, and
// list what the device's own walks and searches give, name for name and
// count for count: names that differ in case alone, empty names, ties.
TEST_F(ListingTest, ArtistAlbumAndGenreFoldersListWhatTheDevicesWalksGive) {
  device_.AddTrack("Abba", "Gold", "t1", 1, "Pop");
  device_.AddTrack("ABBA", "gold", "t2", 2, "pop");
  device_.AddTrack("abba", "Gold", "t3", 3, "Pop");
  device_.AddTrack("", "", "t4", 4, "");
  device_.AddTrack("Zed", "Gold", "t5", 5, "Rock");
  device_.AddTrack("Zed", "Alpha", "t6", 6, "Rock");
  device_.AddTrack("zed", "", "t7", 7, "rock");
  KernelTextField name;
  struct Expected {
    std::vector<std::string> names;
    std::vector<uint32_t> counts;
  } artists, albums, genres;
  // The expected rows come from the device's own walks: an artist's count is what GetFirstAlbum
  // returns for it, and an album's or genre's count is what FindTracks returns when searching by
  // that name alone.
  for (int more = device_.GetFirstArtist(name); more; more = device_.GetNextArtist(name)) {
    std::string artist(name.Get());
    KernelTextField album;
    artists.names.push_back(artist);
    artists.counts.push_back(static_cast<uint32_t>(device_.GetFirstAlbum(album, artist)));
  }
  for (int more = device_.GetFirstAlbum(name, ""); more; more = device_.GetNextAlbum(name)) albums.names.emplace_back(name.Get());
  for (int more = device_.GetFirstGenre(name); more; more = device_.GetNextGenre(name)) genres.names.emplace_back(name.Get());
  KernelId first;
  for (const std::string& album : albums.names) albums.counts.push_back(static_cast<uint32_t>(device_.FindTracks(first, "", album, "")));
  for (const std::string& genre : genres.names) genres.counts.push_back(static_cast<uint32_t>(device_.FindTracks(first, "", "", genre)));
  // Guards the expected side: albums that differ only in case stay apart, and the empty album is
  // one of them.
  ASSERT_EQ(albums.names.size(), 4u);  // "", "Alpha", "gold", "Gold" in some order of the ties

  // Keys 2, 3 and 4 are the category folders, each paired with the walk whose names and counts it
  // should show.
  for (auto [key, expected] : {std::pair{2u, &artists}, std::pair{3u, &albums}, std::pair{4u, &genres}}) {
    SCOPED_TRACE(key);
    std::vector<Row> rows = List(Folder(FolderCategory, KernelId(key)));
    std::vector<uint32_t> counts;
    for (const Row& r : rows) counts.push_back(r.count);
    EXPECT_EQ(Names(rows), expected->names);
    EXPECT_EQ(counts, expected->counts);
  }
}

TEST_F(ListingTest, DataFoldersSplitTreeAndRightPane) {
  KernelId root = device_.DataRoot();
  // Children of the data root in order: b.txt at index 0, Sub at 1, c.txt at 2.
  device_.AddDataFileItem(root, "b.txt", 1);
  KernelId sub = device_.AddDataFolder(root, "Sub");
  device_.AddDataFileItem(sub, "inner.txt", 1);
  device_.AddDataFileItem(root, "c.txt", 1);
  LPCITEMIDLIST folder = Folder(FolderData, root, "Data Files");
  // Folders alone: only Sub, with its child index as position and a count of at least its one
  // file.
  std::vector<Row> tree = List(folder, SHCONTF_FOLDERS);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0].name, "Sub");
  EXPECT_EQ(tree[0].kind, static_cast<uint32_t>(FolderData));
  EXPECT_GE(tree[0].count, 1u);
  EXPECT_EQ(tree[0].position, 1u);  // the child's index from 0
  // Non-folders alone: the two files, whose positions are their indexes 0 and 2 among all
  // children, Sub included.
  std::vector<Row> pane = List(folder, SHCONTF_NONFOLDERS);
  EXPECT_EQ(Names(pane), (std::vector<std::string>{"b.txt", "c.txt"}));
  EXPECT_EQ(pane[0].position, 0u);
  EXPECT_EQ(pane[1].position, 2u);
}

TEST_F(ListingTest, SegmentsAreBoundedAndHideTheIndexFiles) {
  device_.segments = 1;
  // 300 tracks, more than one segment listing takes.
  for (int i = 0; i < 300; ++i) device_.AddTrack("A", "B", "T");
  KernelId root = device_.DataRoot();
  device_.AddDataFileItem(root, "N0001.AUX", 1);
  device_.AddDataFileItem(root, "notes.txt", 1);
  std::vector<Row> rows = List(Folder(FolderSegment, KernelId(1u), "Segment 1"));
  // 256 track rows fill indexes 0 to 255, then notes.txt takes position 257; N0001.AUX is hidden.
  ASSERT_EQ(rows.size(), 257u);
  EXPECT_EQ(rows[255].kind, static_cast<uint32_t>(ItemTrack));
  EXPECT_EQ(rows[256].name, "notes.txt");
  EXPECT_EQ(rows[256].position, 257u);

  // A segment with no tracks and no data files lists a single message row instead.
  ListingDevice empty;
  empty.segments = 1;
  BindClient(&empty);
  std::vector<Row> none = List(Folder(FolderSegment, KernelId(1u), "Segment 1"));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].name, "Memory is empty. Drag and drop your audio files here to transfer.");
}

TEST_F(ListingTest, LastTransferReadsNoFurtherThanItsBuffer) {
  KernelId a = device_.AddTrack("A", "B", "one");
  KernelId b = device_.AddTrack("A", "B", "two");
  device_.AddTrack("A", "B", "three");
  device_.checked = {a.key[0], b.key[0]};
  // The list is kept under a setting named with the SHA-1 hex of the device id, so each device has
  // its own.
  std::string name = "Vad_Tx_LastTransfer" + Sha1HexOfString(device_.GetDeviceId());
  // Writes the keys as 4-byte values at 4-byte steps into a zero-filled value of the given length,
  // dropping any key that would not fit whole.
  auto store = [&](std::vector<uint32_t> keys, size_t bytes) {
    std::string value(bytes, '\0');
    for (size_t i = 0; i < keys.size() && 4 * i + 4 <= bytes; ++i) std::memcpy(&value[4 * i], &keys[i], 4);
    ASSERT_TRUE(WriteSettingBinary(name, value).ok());
  };
  LPCITEMIDLIST folder = Folder(FolderTrackList, KernelId(kTrackListLastTransfer));
  // Three keys in 12 bytes; the third track's check is 0, so it is left out.
  store({a.key[0], 3, b.key[0]}, 12);
  std::vector<Row> rows = List(folder);
  ASSERT_EQ(rows.size(), 2u);
  // Each row's position is the key of its track.
  EXPECT_EQ(rows[0].position, a.key[0]);
  EXPECT_EQ(rows[1].position, b.key[0]);
  // A value longer than the read buffer: its tail is never read.
  std::vector<uint32_t> many(1250, a.key[0]);
  many[1024] = b.key[0];
  store(many, 5000);
  rows = List(folder);
  EXPECT_EQ(rows.size(), 1024u);
  for (const Row& r : rows) EXPECT_EQ(r.position, a.key[0]);
}

TEST_F(ListingTest, SearchListsItsTwoSearchesAboveTheResultsStillOnThePlayer) {
  KernelId a = device_.AddTrack("Aurora Tide", "Northern Lights", "First Light");
  KernelId b = device_.AddTrack("Aurora Tide", "Northern Lights", "Polar Drift");
  device_.checked = {b.key[0]};  // the first result has gone from the player since
  // The search results are held outside the listing, so the test clears them at its end for the
  // tests after it.
  SetSearchResults({a, b});
  LPCITEMIDLIST folder = Folder(FolderTrackList, KernelId(kTrackListSearch), "Search");
  std::vector<Row> rows = List(folder);
  // The two command links come first, a is left out, and b keeps 1, its index in the results.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].kind, static_cast<uint32_t>(ItemCommandLink));
  EXPECT_EQ(rows[0].sub, 2055u);
  EXPECT_EQ(rows[0].name, "Simple Search");
  EXPECT_EQ(rows[1].sub, 2056u);
  EXPECT_EQ(rows[1].name, "Advanced Search");
  EXPECT_EQ(rows[2].kind, static_cast<uint32_t>(ItemTrack));
  EXPECT_EQ(rows[2].position, 1u) << "the result's place in the list";
  SetSearchResults({});
}

TEST_F(ListingTest, EmptyDatabaseLines) {
  LPCITEMIDLIST all = Folder(FolderTrackList, KernelId(kTrackListAll));
  auto lines = [&] { return Names(List(all)); };
  EXPECT_EQ(lines(), (std::vector<std::string>{"Player is empty. Drag and drop your audio files here to transfer."}));
  // op2400 and then dbTools change which lines an empty database shows; each expectation holds for
  // the answers set so far.
  device_.op2400 = 1;
  EXPECT_EQ(lines(), (std::vector<std::string>{"No tracks found in the Tarveld database.", "Or, drag and drop new tracks here."}));
  device_.dbTools = 1;
  // The leading space of the first line is part of the expected text.
  EXPECT_EQ(lines(), (std::vector<std::string>{" No tracks found in the Tarveld database.",
                                               "Double-click here to import tracks and playlists already on your " +
                                                   TheProductProfile().deviceLabel + ".",
                                               "Or, drag and drop here to transfer new tracks."}));
  // Product number 9 chooses its own two lines, though op2400 and dbTools are still set.
  TheProductProfile().productNumber = 9;
  EXPECT_EQ(lines(), (std::vector<std::string>{"No tracks found in the Tarveld database.",
                                               "To add tracks, drag and drop files or folders here."}));
  // The product profile is shared by all tests, so selecting the product again undoes the change.
  SelectProduct("irivmgr", TheProductProfile());
}

// Each case breaks the connection check in one way; the listing then gives a message head, its
// lines and a closing link for the right pane only, and a folders-only listing stays empty.
TEST_F(ListingTest, MessagesStandInTheRightPaneOnly) {
  struct Case {
    const char* what;
    std::function<void(ListingDevice&)> setup;
    std::string head;
    size_t rows;
  };
  const Case cases[] = {
      {"no manager", [](ListingDevice& d) { d.versionFails = true; },
       "It appears Tarveld Manager timed out while counting items on your device.", 3},
      {"other version", [](ListingDevice& d) { d.version = "9.9.9"; },
       "The installed versions of Tarveld Explorer and Tarveld Manager are different:", 4},
      {"wrong device", [](ListingDevice& d) { d.probe = 0; }, "The device currently connected is not a 'iRiver H300'.", 4},
      {"not connected", [](ListingDevice& d) { d.connected = 0; },
       "Tarveld cannot currently establish communication with your device.", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    c.setup(d());
    std::vector<Row> pane = List(nullptr, kBoth);
    ASSERT_EQ(pane.size(), c.rows);
    EXPECT_EQ(pane[0].name, c.head);
    EXPECT_EQ(pane[0].kind, static_cast<uint32_t>(ItemMessageHead));
    EXPECT_EQ(pane.back().kind, static_cast<uint32_t>(ItemLink));
    EXPECT_TRUE(List(nullptr, SHCONTF_FOLDERS).empty());
  }
  Fresh();
  d().version = "9.9.9";
  std::vector<Row> pane = List(nullptr);
  // The version message's second row names the manager's version.
  EXPECT_NE(pane[1].name.find("Manager: 9.9.9"), std::string::npos);
}

// The module's own version is read from its file once, and again when the
// file is replaced (an upgrade while a folder stays open).
TEST_F(ListingTest, OwnVersionIsReadAgainWhenTheModuleFileIsReplaced) {
  // Writes a small file standing as the module, with a version after a marker, and moves it over
  // the module path with rename, so each install puts a new file at the path instead of rewriting
  // the old one.
  const std::string module = test::MakeTempDir("module") + "/module.so";
  auto install = [&](const std::string& version) {
    const std::string temp = module + ".new";
    std::ofstream(temp, std::ios::binary) << std::string("\x7f" "ELF", 4) << "HUBFILE" << "VERSION=" << version
                                          << std::string(1, '\0');
    ASSERT_EQ(std::rename(temp.c_str(), module.c_str()), 0);
  };
  const std::string saved = TheProductProfile().moduleInstance.path;
  TheProductProfile().moduleInstance.path = module;
  d().version = "9.9.9";
  for (const char* version : {"9.9.10.0", "9.9.9.0", "9.9.10.0"}) {
    install(version);
    Fresh();
    d().version = "9.9.9";
    std::vector<Row> pane = List(nullptr, kBoth);
    const bool same = std::string(version) == "9.9.9.0";
    EXPECT_EQ(!pane.empty() && pane[0].name.starts_with("The installed versions"), !same) << version;
  }
  // Puts the profile's module path back for later tests.
  TheProductProfile().moduleInstance.path = saved;
}

TEST_F(ListingTest, AFailureHalfWayKeepsTheRowsAndReleasesTheLock) {
  device_.AddPlaylist("Ambient");
  device_.AddPlaylist("Chanson");
  device_.AddPlaylist("Folk");
  // The device throws on the second GetNextPlaylist; the queued OK answers the error box the
  // listing shows.
  device_.playlistFailsAfter = 1;
  script_->Push(ui::UiAction::Answer(ui::kIdOk));
  std::vector<Row> rows = List(Folder(FolderCategory, KernelId(1u), "Playlists"));
  // Rows gathered before the failure are kept.
  EXPECT_EQ(Names(rows), (std::vector<std::string>{"[ Playlist Index ]", "Ambient", "Chanson"}));
  ASSERT_EQ(script_->Messages().size(), 1u);
  EXPECT_NE(script_->Messages()[0].text.find("Could not access playlists."), std::string::npos)
      << script_->Messages()[0].text;
  // The lock was let go: another thread lists at once.
  std::thread other([&] { EXPECT_TRUE(ListingLock().try_lock()); ListingLock().unlock(); });
  other.join();
}

}  // namespace
}  // namespace hub
