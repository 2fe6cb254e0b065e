// The iRiver H-series device on a folder player: it connects by label, keeps
// playlists through the request dispatcher, writes M3U files and the
// navigation file after a save, and keeps notes and contacts inside "TEXT".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string_view>
#include <mutex>
#include <optional>
#include <thread>

#include "common/product_profile.h"
#include "common/settings.h"
#include "common/utf16.h"
#include "golden_files.h"
#include "manager/iriver/kernel_device_reaver1.h"
#include "manager/iriver/reaver_navigation.h"
#include "manager/msc/player_text.h"
#include "platform/fs/volumes.h"
#include "support/hermetic_env.h"
#include "support/shoebox_records.h"

namespace fs = std::filesystem;

namespace hub {
namespace {

// The family as it is, with message boxes recorded and progress kept quiet.
class RecordingReaver : public KernelDeviceReaver1 {
 public:
  // The hour-long watch period is far longer than any test here runs, so no periodic watch step
  // fires during one.
  explicit RecordingReaver(KernelDriver* driver) : KernelDeviceReaver1(driver, KernelId(1), KernelId(2)) {
    SetWatchPeriod(std::chrono::hours(1));
  }
  // Returns a copy taken under mutex_, so the caller can read it while another thread may still be
  // appending messages.
  std::vector<std::string> Shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  // Passing true makes the database pick the new id, which is returned. Database() is only touched
  // while the device's Lock() is held.
  uint32_t AddTrack(const std::string& path, uint32_t lengthMs) {
    SBTrackV100 track = test::ShoeboxTrack({.path = path, .title = "Song"});
    track.SetU32(kTrackOffLengthMs, lengthMs);
    auto lock = Lock();
    return Database().AddTrack(std::move(track), true);
  }

 protected:
  // Records the text instead of showing anything. mutex_ guards it because Shown() may read from
  // the test thread.
  void ShowMessageBox(const UserMessage& message) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(message.text);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

// Once armed, the first track read asks for the lock from another thread (as
// a web request would) and notes how many tracks had been read when it got it.
class WalkWatchingReaver : public RecordingReaver {
 public:
  using RecordingReaver::RecordingReaver;
  // The asker lambda captures this, and destroying a still-joinable std::thread calls
  // std::terminate, so the thread is joined before the object goes.
  ~WalkWatchingReaver() override {
    if (asker.joinable()) asker.join();
  }
  // exchange(false) lets only the first read after arming start the asker. The read then spins
  // until the device mutex reports a waiter, so the asker is queued before this read is counted.
  // That makes readsWhenAskerGotIn the number of reads the walk finished before it let a waiting
  // request in.
  int GetTrackInfo(const KernelId& id, _AUDIODATA& record) override {
    if (armed.exchange(false)) {
      asker = std::thread([this] {
        auto lock = Lock();
        readsWhenAskerGotIn = reads.load();
      });
      // Bounds the spin, so a mutex that never reports a waiter cannot hang the test.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (Mutex().Waiting() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Counted after the spin, so the first read is included in the count by the time the asker can
    // possibly get the lock.
    ++reads;
    return RecordingReaver::GetTrackInfo(id, record);
  }
  // The test sets armed after the tracks are added, so it is the save's walk that starts the
  // asker.
  std::atomic<bool> armed{false};
  std::atomic<int> reads{0};
  // Stays -1 until the asker has held the lock.
  std::atomic<int> readsWhenAskerGotIn{-1};
  std::thread asker;
};

// Each step of work on the player's files notes whether this thread holds
// the lock, and else asks another thread's requests to be answered meanwhile.
class FileWorkWatchingReaver : public RecordingReaver {
 public:
  using RecordingReaver::RecordingReaver;
  // Returns a copy taken under stepsMutex_, because steps may be added from whatever thread runs
  // the save.
  std::set<std::string> Steps() {
    std::lock_guard lock(stepsMutex_);
    return steps_;
  }
  // Counts steps entered while this thread held the device lock. The test expects zero.
  std::atomic<int> underLock{0};
  // Counts steps where the other thread's lock-taking calls did not finish within ten seconds.
  std::atomic<int> unanswered{0};

 protected:
  // Records the step name first. If the lock is free here, it starts calls on a new thread that
  // each need the device, then waits for them. They can only finish if nothing holds the lock
  // across this step.
  void PlayerFileWork(std::string_view step) override {
    {
      std::lock_guard lock(stepsMutex_);
      steps_.emplace(step);
    }
    if (Mutex().HeldByThisThread()) {
      ++underLock;
      return;  // another thread's request would wait for this one
    }
    // std::launch::async forces a real thread. The future returned by std::async waits in its
    // destructor for the task, so a stuck call still delays the step after it has been counted.
    auto other = std::async(std::launch::async, [this] {
      KernelId first;
      GetFirstTrack(first);
      _AUDIODATA record;
      GetTrackInfo(first, record);
      GetModelName();
      return IsConnected();
    });
    if (other.wait_for(std::chrono::seconds(10)) != std::future_status::ready) ++unanswered;
  }

 private:
  std::mutex stepsMutex_;
  std::set<std::string> steps_;
};

class ReaverDeviceTest : public ::testing::Test {
 protected:
  // The first member: the devices below are gone before the table is.
  std::optional<platform::ScopedVolumeTable> volumes_;
  // Pointing mount info at a missing path and skipping settings keeps the host machine's own
  // volumes and settings out of the volume table.
  void SetUp() override {
    SelectProduct("irivmgr", TheProductProfile());
    test::InstallProductKey(TheProductProfile().productRegistryKey);
    player = test::MakeTempDir("player");
    platform::SystemView view;
    view.mountInfoPath = "/nonexistent";
    view.readSettings = false;
    volumes_.emplace(view);
  }
  // Maps drive E to the temporary player folder under the given volume label. The overwrite flag 1
  // replaces any entry an earlier call left.
  void Label(const std::string& label) {
    std::string entry = "E=" + player + "|" + label + "|0300ABCD";
    ::setenv(platform::kFolderPlayersEnv, entry.c_str(), 1);
  }
  // Uses EXPECT, not ASSERT, so a failed connect is reported while the caller still gets the
  // device to inspect.
  std::unique_ptr<RecordingReaver> Connected() {
    Label("H300");
    auto device = std::make_unique<WithWorkers<RecordingReaver>>(&driver);
    device->Connect(0);
    EXPECT_EQ(device->IsConnected(), 1);
    return device;
  }
  // WaitForSaves makes the files on disk final before the caller reads them. An ASSERT failing
  // here returns only from this helper, not from the calling test.
  void Save(RecordingReaver& device) {
    device.SaveDatabase();
    ASSERT_TRUE(device.WaitForSaves(std::chrono::seconds(20)));
  }

  // Every call resets and reuses the one shared block. The device's outputs stay in block until
  // the next Request, so callers must copy them out first, as the playlist test does with
  // block.id1.
  int Request(KernelDevice& device, uint32_t opcode, const std::function<void(KdpBlock&)>& fill = {}) {
    block.Init();
    block.opcode = opcode;
    if (fill) fill(block);
    device.DispatchRequest(block);
    return block.result;
  }

  KernelDriverReaver1 driver;
  std::string player;
  KdpBlock block;
};

TEST_F(ReaverDeviceTest, ConnectsToAnH300FolderAndNamesTheModelByItsLetter) {
  auto device = Connected();
  // The drive letter in the name comes from the E= entry set by Label().
  EXPECT_EQ(device->GetModelName(), "iRiver H-Series (E:)");
  EXPECT_EQ(device->GetFamilyCode(KernelId()), "ih");
  EXPECT_EQ(Request(*device, 8010), 1);
  EXPECT_EQ(Request(*device, 13010), 1);
  // A clean connect shows no message box.
  EXPECT_TRUE(device->Shown().empty());
}

// "ihp_120" is lower case, and the label test is case-sensitive ("IHP-120" is taken, "h300" is
// not). So the connect is refused with exactly one message, and the model name has no drive
// letter.
TEST_F(ReaverDeviceTest, AFolderWithAnotherLabelIsNotTaken) {
  Label("ihp_120");
  WithWorkers<RecordingReaver> device(&driver);
  device.Connect(0);
  EXPECT_EQ(device.IsConnected(), 0);
  EXPECT_EQ(device.GetModelName(), "iRiver H-Series");
  ASSERT_EQ(device.Shown().size(), 1u);
  EXPECT_NE(device.Shown()[0].find("begins with 'IHP' or 'H300'.\nFor H300-Series"), std::string::npos);
}

// With no tracks, the navigation file is exactly its 41152-byte head. Bytes 64 and 65 hold the
// record count, little-endian.
TEST_F(ReaverDeviceTest, EmptyDatabaseSavesABareNavigationFileAndTheHint) {
  auto device = Connected();
  Save(*device);
  std::string navigation = test::ReadWholeFile(player + "/iRivNavi.iDB");
  ASSERT_EQ(navigation.size(), 41152u);
  EXPECT_EQ(navigation[64], 0);
  EXPECT_EQ(navigation[65], 0);
  EXPECT_TRUE(fs::exists(player + "/!PLAYLIST/" + kReaverPlaylistHintFile));
  EXPECT_TRUE(fs::exists(player + "/Tarveld.sbx"));
  // No name containing ".tmp" may be left in the folder after the save.
  for (const auto& e : fs::directory_iterator(player)) EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos);
}

// The navigation file reads every track; a request that asks for the lock
// meanwhile waits for one slice of the walk, not for all of it.
TEST_F(ReaverDeviceTest, NavigationWalkLetsAWaitingRequestInBetweenSlices) {
  // A WalkWatchingReaver is built directly rather than through Connected(), so the test can reach
  // its counters.
  Label("H300");
  WithWorkers<WalkWatchingReaver> device(&driver);
  device.Connect(0);
  ASSERT_EQ(device.IsConnected(), 1);
  // This is enough tracks that a walk done in slices has to yield before its last read, which the
  // EXPECT_LT below requires.
  constexpr int kTracks = 1200;
  for (int i = 0; i < kTracks; ++i) device.AddTrack("E:\\Music\\" + std::to_string(i) + ".mp3", 1000);
  device.armed = true;
  Save(device);
  // The asker exists only if the save read at least one track through GetTrackInfo.
  ASSERT_TRUE(device.asker.joinable());
  device.asker.join();
  EXPECT_GE(device.reads.load(), kTracks);
  // Above zero because the asker can only get in while the walk has released the lock. Below
  // kTracks means that happened before the walk finished.
  EXPECT_GT(device.readsWhenAskerGotIn.load(), 0);
  EXPECT_LT(device.readsWhenAskerGotIn.load(), kTracks) << "the request waited for the whole walk";
}

// The navigation file's paths are resolved and the file written without the
// device lock: another client's requests are answered at each step.
TEST_F(ReaverDeviceTest, NavigationFileWorkRunsWithoutTheLockWhileOtherRequestsAreAnswered) {
  Label("H300");
  WithWorkers<FileWorkWatchingReaver> device(&driver);
  device.Connect(0);
  ASSERT_EQ(device.IsConnected(), 1);
  device.AddTrack("E:\\Music\\a.mp3", 1000);
  KernelId playlist;
  ASSERT_EQ(device.CreatePlaylist("Road", playlist), 0);
  Save(device);
  const std::set<std::string> steps = device.Steps();
  EXPECT_TRUE(steps.contains("navigation"));
  EXPECT_TRUE(steps.contains("playlists"));
  // Zero means every file step, "navigation" and "playlists" included, ran with this thread free
  // of the device lock.
  EXPECT_EQ(device.underLock, 0);
  EXPECT_EQ(device.unanswered, 0);
  // Track records follow the 41152-byte head, so a larger file means the one track was written.
  EXPECT_GT(test::ReadWholeFile(player + "/iRivNavi.iDB").size(), 41152u) << "the track is listed";
  EXPECT_TRUE(fs::exists(player + "/!PLAYLIST/" + kReaverPlaylistHintFile));
}

// A Tarveld.iDB file found at connect is treated as a request to rebuild. The connect removes it
// and writes both the database and the navigation file.
TEST_F(ReaverDeviceTest, RebuildMarkerTriggersARebuildAndIsRemoved) {
  std::ofstream(player + "/Tarveld.iDB") << "marker";
  auto device = Connected();
  EXPECT_FALSE(fs::exists(player + "/Tarveld.iDB"));
  EXPECT_TRUE(fs::exists(player + "/Tarveld.sbx"));
  EXPECT_TRUE(fs::exists(player + "/iRivNavi.iDB"));
}

TEST_F(ReaverDeviceTest, PlaylistsThroughTheDispatcherAndTheirM3uFiles) {
  auto device = Connected();
  uint32_t song = device->AddTrack("E:\\Rock\\ACDC\\song.mp3", 215300);
  uint32_t other = device->AddTrack("E:\\Pop\\b.mp3", 61000);
  // Opcode 8040 creates a playlist named by s1 and leaves its id in block.id1.
  auto create = [&](const char* name) { return Request(*device, 8040, [&](KdpBlock& b) { b.s1.Set(name); }); };
  ASSERT_EQ(create("Mix"), 0);
  KernelId mix = block.id1;
  // Reusing the exact name is refused with 4. A name differing only in case is accepted and gets a
  // different id.
  EXPECT_EQ(create("Mix"), 4);
  EXPECT_EQ(create("mix"), 0);
  KernelId lower = block.id1;
  EXPECT_NE(mix.key[0], lower.key[0]);

  // As the items below bear out, 2160 starts an empty batch and each 2170 appends an id to it.
  // 8100 then adds the batch to the playlist, and an unknown playlist id gives 3.
  Request(*device, 2160);
  for (uint32_t id : {song, other, song, other, song, other}) {
    Request(*device, 2170, [&](KdpBlock& b) { b.id1 = KernelId(id); });
  }
  EXPECT_EQ(Request(*device, 8100, [&](KdpBlock& b) { b.id1 = mix; }), 0);
  EXPECT_EQ(Request(*device, 8100, [&](KdpBlock& b) { b.id1 = KernelId(99999); }), 3);

  // Walks the playlist's entries. key[3] must equal the entry's position and key[0] is the track
  // id.
  auto items = [&] {
    std::vector<uint32_t> out;
    KernelId item;
    int n = device->FirstPlaylistItemEntry(mix, item);
    for (int more = n; more; more = device->NextPlaylistItemEntry(mix, item)) {
      EXPECT_EQ(item.key[3], out.size());
      out.push_back(item.key[0]);
    }
    return out;
  };
  EXPECT_EQ(items(), (std::vector<uint32_t>{song, other, song, other, song, other}));
  auto move = [&](int f, int t, int c) {
    return Request(*device, 8120, [&](KdpBlock& b) {
      b.id1 = mix;
      b.n1 = f;
      b.n2 = t;
      b.n3 = c;
    });
  };
  // Moving two items from position 1 to 4 puts the old items 1 and 2 before the old item 4.
  // Example: s,o,s,o,s,o becomes s,o,o,s,s,o. A negative position or count gives 3.
  EXPECT_EQ(move(1, 4, 2), 0);
  EXPECT_EQ(items(), (std::vector<uint32_t>{song, other, other, song, song, other}));
  EXPECT_EQ(move(-1, 0, 1), 3);
  EXPECT_EQ(move(0, 0, -5), 3);
  EXPECT_EQ(Request(*device, 8130, [&](KdpBlock& b) { b.id1 = mix; }), 0);
  EXPECT_EQ(items().size(), 6u);
  EXPECT_EQ(Request(*device, 8140, [&](KdpBlock& b) {
              b.id1 = mix;
              b.n1 = 0;
            }),
            0);
  EXPECT_EQ(items().size(), 6u);

  // Remove the items at positions 0 and 5 when they hold what the batch says.
  auto current = items();
  // Each batch id carries in key[3] the position where it is expected. 8110 removes only those
  // positions, leaving the middle four.
  Request(*device, 2160);
  Request(*device, 2170, [&](KdpBlock& b) {
    b.id1 = KernelId(current[0]);
    b.id1.key[3] = 0;
  });
  Request(*device, 2170, [&](KdpBlock& b) {
    b.id1 = KernelId(current[5]);
    b.id1.key[3] = 5;
  });
  EXPECT_EQ(Request(*device, 8110, [&](KdpBlock& b) { b.id1 = mix; }), 0);
  EXPECT_EQ(items(), std::vector<uint32_t>(current.begin() + 1, current.end() - 1));

  // The name is stored exactly as given, as 8080 reads it back. Only its M3U file name is
  // flattened, to ".._.._escape.m3u" inside !PLAYLIST.
  EXPECT_EQ(Request(*device, 8090, [&](KdpBlock& b) {
              b.id1 = lower;
              b.s1.Set("..\\..\\escape");
            }),
            0);
  EXPECT_EQ(Request(*device, 8080, [&](KdpBlock& b) { b.id1 = lower; }), 0);
  EXPECT_STREQ(block.text.text, "..\\..\\escape");
  EXPECT_EQ(Request(*device, 8050, [&](KdpBlock& b) { b.id1 = KernelId(99999); }), 3);

  // One more playlist only to be deleted; its file must go at the next save.
  ASSERT_EQ(create("Gone"), 0);
  KernelId gone = block.id1;
  // The first save writes Gone.m3u. After the playlist is deleted with 8050, the second save must
  // remove that file.
  Save(*device);
  EXPECT_TRUE(fs::exists(player + "/!PLAYLIST/Gone.m3u"));
  EXPECT_EQ(Request(*device, 8050, [&](KdpBlock& b) { b.id1 = gone; }), 0);
  // Adds a track to the renamed playlist, so its M3U file has an entry to check.
  Request(*device, 2160);
  Request(*device, 2170, [&](KdpBlock& b) { b.id1 = KernelId(song); });
  Request(*device, 8100, [&](KdpBlock& b) { b.id1 = lower; });
  Save(*device);

  EXPECT_FALSE(fs::exists(player + "/!PLAYLIST/Gone.m3u"));
  EXPECT_FALSE(fs::exists(player + "/escape.m3u"));
  std::string m3u = test::ReadWholeFile(player + "/!PLAYLIST/.._.._escape.m3u");
  // The EXTINF length is in whole seconds: 215300 ms gives 215. The track path is written from the
  // root, without the drive letter.
  EXPECT_EQ(m3u.substr(0, 21), "#EXTM3U\r\n#EXTINF:215,");
  EXPECT_NE(m3u.find("\r\n\\Rock\\ACDC\\song.mp3\r\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(player + "/!PLAYLIST/Mix.m3u"));
  EXPECT_TRUE(fs::exists(player + "/!PLAYLIST/" + kReaverPlaylistHintFile));

  // The navigation file lists both tracks, paths from the root.
  std::string navigation = test::ReadWholeFile(player + "/iRivNavi.iDB");
  EXPECT_EQ(navigation[64], 2);
  // The stored path "\Rock\ACDC\song.mp3" is 19 bytes plus its NUL, 20 in all.
  EXPECT_NE(navigation.find(std::string("\\Rock\\ACDC\\song.mp3\0", 20)), std::string::npos);
}

// The navigation file and the M3U files name a track in the player's code
// page, so a new track's name holds only characters that survive it.
TEST_F(ReaverDeviceTest, NewTrackNamesHoldOnlyCodePageCharacters) {
  struct Case {
    const char* codePage;
    const char* artist;
    const char* title;
    const char* folder;
    const char* name;
  };
  const Case cases[] = {
      {"", "Sigur R\xC3\xB3s", "Me\xC3\xB0 bl\xC3\xB3\xC3\xB0nasir \xE2\x98\x83", "Sigur R\xC3\xB3s\\",
       "03 Me\xC3\xB0 bl\xC3\xB3\xC3\xB0nasir _"},
      {"", "\xE6\x97\xA5\xE6\x9C\xAC", "Nordlicht \xF0\x9D\x84\x9E", "__\\", "03 Nordlicht _"},
      {"CP1251", "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE", "\xC3\x86r\xC3\xB8", "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE\\", "03 _r_"},
      {"UTF-8", "\xE6\x97\xA5", "\xE2\x98\x83", "\xE6\x97\xA5\\", "03 \xE2\x98\x83"},
  };
  auto device = Connected();
  // Each case first writes the code-page setting, then builds the target path for a track numbered
  // 3. Characters the page cannot hold come out as '_'. The empty code page is one of the cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_TRUE(WriteSettingString(kPlayerCodePageSetting, c.codePage).ok());
    SBTrackV100 track;
    track.SetText(kTrackTextArtist, Utf8ToUtf16(c.artist));
    track.SetText(kTrackTextTitle, Utf8ToUtf16(c.title));
    track.SetU16(kTrackOffTrackNumber, 3);
    std::string folder, name, extension;
    device->BuildTargetPath(&track, folder, name, extension);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(name, c.name);
    PlayerTextCodec codec;
    // A round trip through the player's text and back must give the same string, so nothing in the
    // name is lost on the player.
    EXPECT_EQ(codec.FromPlayer(codec.ToPlayer(folder + name)), folder + name);
  }
}

TEST_F(ReaverDeviceTest, NotesAndContactsStayInsideText) {
  auto device = Connected();
  fs::create_directories(player + "/TEXT");
  std::ofstream(player + "/Tarveld.keep") << "keep";

  // Opcode 11100 answers 1 and names the top notes folder "TEXT" in id1.
  EXPECT_EQ(Request(*device, 11100), 1);
  EXPECT_STREQ(block.id1.name, "TEXT");
  EXPECT_EQ(Request(*device, 11160, [&](KdpBlock& b) { b.id1.key[0] = 1; b.id1.SetName("TEXT"); }), 0);
  EXPECT_EQ(block.noticeFlag, kKdpNoticeSet);
  EXPECT_STREQ(block.noticeText.text, "The top-level folder cannot be deleted.");
  // Naming the folder in lower case does not get round the rule against renaming it: 12170 still
  // gives 2 with the same kind of notice.
  EXPECT_EQ(Request(*device, 12170, [&](KdpBlock& b) {
              b.id1.key[0] = 1;
              b.id1.SetName("text");
              b.s1.Set("Other");
            }),
            2);
  EXPECT_EQ(block.noticeFlag, kKdpNoticeSet);
  EXPECT_STREQ(block.noticeText.text, "The top-level folder cannot be renamed.");
  EXPECT_TRUE(fs::is_directory(player + "/TEXT"));

  // Names that climb out of TEXT with ".." are refused with 2. The file outside TEXT is left in
  // place.
  EXPECT_EQ(Request(*device, 11160, [&](KdpBlock& b) { b.id1.SetName("TEXT\\..\\Tarveld.keep"); }), 2);
  EXPECT_EQ(Request(*device, 11220, [&](KdpBlock& b) {
              b.id1.SetName("TEXT\\..\\..\\x.txt");
              b.SetLongText("owned");
            }),
            2);
  EXPECT_TRUE(fs::exists(player + "/Tarveld.keep"));

  // Opcode 11150 creates a note named by s1 in the folder given by id1 and returns its id in id2.
  ASSERT_EQ(Request(*device, 11150, [&](KdpBlock& b) {
              b.s1.Set("Call Bob");
              b.id1.key[0] = 1;
              b.id1.SetName("TEXT");
            }),
            0);
  EXPECT_STREQ(block.id2.name, "TEXT\\Call Bob.txt");
  KernelId note = block.id2;
  EXPECT_EQ(Request(*device, 11220, [&](KdpBlock& b) {
              b.id1 = note;
              b.SetLongText("Buy milk\n");
            }),
            0);
  // Line ends are written to the player as CRLF and read back by 11210 as LF.
  EXPECT_EQ(test::ReadWholeFile(player + "/TEXT/Call Bob.txt"), "Buy milk\r\n");
  Request(*device, 11210, [&](KdpBlock& b) { b.id1 = note; });
  EXPECT_EQ(block.LongText(), "Buy milk\n");

  KernelContact contact;
  contact.field[0].Set("John");
  contact.field[1].Set("Doe");
  ASSERT_EQ(Request(*device, 12150, [&](KdpBlock& b) {
              b.s1.Set("John");
              b.contact = contact;
              b.id1.key[0] = 1;
              b.id1.SetName("TEXT");
            }),
            0);
  EXPECT_EQ(Request(*device, 12210, [&](KdpBlock& b) { b.id1.SetName("TEXT\\John.vcf.txt"); }), 0);
  EXPECT_EQ(block.contact.field[1].Get(), "Doe");
  // A contact under a subfolder that does not exist gives 2.
  EXPECT_EQ(Request(*device, 12220, [&](KdpBlock& b) { b.id1.SetName("TEXT\\Gone\\John.vcf.txt"); }), 2);

  // Listings: the note folder shows the note, the contact folder the card.
  KernelId child;
  // An id that carries no name is not a folder, so it has no children.
  EXPECT_EQ(device->GetFirstNoteChild(KernelId(1), child), 0) << "an id without a name is no folder";
  KernelId top;
  device->GetNotesRoot(top);
  EXPECT_EQ(device->GetFirstNoteChild(top, child), 1);
  EXPECT_STREQ(child.name, "TEXT\\Call Bob.txt");
  EXPECT_EQ(device->GetNextNoteChild(top, child), 0);
  EXPECT_EQ(device->GetFirstContactChild(top, child), 1);
  EXPECT_EQ(device->GetContactItemName(child), "John");
}

}  // namespace
}  // namespace hub
