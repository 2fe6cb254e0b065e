// Copy to Computer: the folder question, the copy list with its playlist
// folders and M3U files, names from tags and the player that cannot leave the
// chosen folder, files already there, and the wait for the player's copy.
#include "shell/transfer/transfer_to_pc.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/device_track_name.h"
#include "common/kernel_device.h"
#include "common/printf.h"
#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/com/shell_allocator.h"
#include "platform/shell/clipboard_format.h"
#include "platform/shell/drag_drop.h"
#include "platform/shell/drop_files.h"
#include "platform/shell/item_id_list.h"
#include "platform/shell/stored_data_object.h"
#include "platform/ui/driver.h"
#include "platform/window/window.h"
#include "shell/namespace/data_object.h"
#include "shell/namespace/drop_target.h"
#include "shell/namespace/pidl_data.h"
#include "shell/namespace/report_files.h"
#include "shell/namespace/shell_folder.h"
#include "shell/namespace/the_client.h"
#include "shell/namespace/transfer_services.h"
#include "shell/transfer/engine_services.h"
#include "shell/transfer/transfer_dialog.h"
#include "support/hermetic_env.h"
#include "support/records.h"
#include "testdevice/memory_device.h"

namespace hub {
namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The player's side of a copy to the computer: the file appears whole under
// its name, then the completion message reaches the progress window, as the
// manager's background copy does.
class CopyingDevice : public test::MemoryDevice {
 public:
  int SetProgressWindow(WindowId window) override {
    window_ = window;
    return 1;
  }
  int CopyTrackFromDevice(const KernelId& id, std::string_view target, int) override {
    targets.emplace_back(target);
    if (silent) return 0;  // a copy whose completion never comes
    _AUDIODATA r;
    GetTrackInfo(id, r);
    std::string part = std::string(target) + ".part";
    std::ofstream(part, std::ios::binary) << "audio of " << r.title.Get();
    fs::rename(part, std::string(target));
    (void)platform::PostWindowMessage(window_, kMsgProgressDone, id.key[0], 0);  // as the copier: a gone window waits no more
    return 0;
  }
  int TransferOp5070(const KernelId&, std::string_view target) override {
    targets.emplace_back(target);
    return 6;
  }
  std::vector<std::string> targets;
  bool silent = false;

 protected:
  WindowId window_ = 0;
};

// The player's copier as the manager runs it: each copy is answered at once
// and runs on a thread of its own in the order asked, reported to the
// progress window as it ends (a title in `failing` fails, leaving no file).
// Nothing is copied until `gate` copies wait or OpenGate is called, so a test
// sees how many copies a transfer begins before it waits for one.
class BackgroundCopyingDevice : public CopyingDevice {
 public:
  explicit BackgroundCopyingDevice(size_t gate) : gate_(gate), worker_([this] { Run(); }) {}
  ~BackgroundCopyingDevice() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }
  int CopyTrackFromDevice(const KernelId& id, std::string_view target, int) override {
    targets.emplace_back(target);
    if (onCopy) onCopy(targets.size());
    _AUDIODATA r;
    GetTrackInfo(id, r);
    std::lock_guard lock(mutex_);
    waiting_.push_back({std::string(target), r.title.str(), id.key[0], window_});
    mostWaiting_ = std::max(mostWaiting_, waiting_.size());
    wake_.notify_all();
    return 0;
  }
  void OpenGate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    wake_.notify_all();
  }
  // The most copies that waited at once.
  size_t MostWaiting() {
    std::lock_guard lock(mutex_);
    return mostWaiting_;
  }
  std::set<std::string> failing;
  // Called on the caller's thread as each copy is asked for, with the count so far.
  std::function<void(size_t)> onCopy;

 private:
  struct Waiting {
    std::string target, title;
    uint32_t key;
    WindowId window;
  };
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || (!waiting_.empty() && (open_ || waiting_.size() >= gate_)); });
      if (stop_) return;
      open_ = true;
      Waiting copy = std::move(waiting_.front());
      waiting_.pop_front();
      const bool fails = failing.contains(copy.title);
      lock.unlock();
      if (!fails) {
        std::ofstream(copy.target + ".part", std::ios::binary) << "audio of " << copy.title;
        fs::rename(copy.target + ".part", copy.target);
      }
      // As the manager's copier: a window gone meanwhile waits for nothing.
      (void)platform::PostWindowMessage(copy.window, kMsgProgressDone, fails ? 0 : copy.key, fails ? 1 : 0);
      lock.lock();
    }
  }
  const size_t gate_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Waiting> waiting_;
  size_t mostWaiting_ = 0;
  bool open_ = false;
  bool stop_ = false;
  std::thread worker_;
};

// The client's link, whose look at the manager while the dialog waits for a
// copy lets the held copies run.
TransferDeviceLink LinkThatRunsTheCopies(BackgroundCopyingDevice& device) {
  TransferDeviceLink link = ClientTransferLink();
  link.managerAlive = [&device] {
    device.OpenGate();
    return true;
  };
  return link;
}

class FailingDevice : public CopyingDevice {
 public:
  int GetFirstPlaylistItem(const KernelId&, KernelId&) override {
    throw std::runtime_error("Device Timeout");
  }
};

struct ItemSpec {
  uint32_t kind = ItemTrack;
  KernelId id;
  std::string name;
  std::string text;
  uint32_t itemClass = kPidlClassTrack;
  uint8_t locked = 0;
};

// One record of the namespace in a block of the shell allocator, as a host hands it back.
OwnedIdList MakeItem(const ItemSpec& s) {
  std::vector<uint8_t> b(kPidlBlockSize, 0);
  platform::WriteLittleEndian16(b.data(), kPidlRecordSize);
  std::memcpy(b.data() + pidl_offset::kMagic, kPidlMagic, 4);
  platform::WriteLittleEndian32(b.data() + pidl_offset::kKind, s.kind);
  for (int i = 0; i < 4; ++i) platform::WriteLittleEndian32(b.data() + pidl_offset::kId + 4 * i, s.id.key[i]);
  std::memcpy(b.data() + pidl_offset::kId + 16, s.id.name, kKernelIdNameSize);
  platform::WriteLittleEndian32(b.data() + pidl_offset::kClass, s.itemClass);
  std::memcpy(b.data() + pidl_offset::kName, s.name.c_str(), s.name.size() + 1);
  std::memcpy(b.data() + pidl_offset::kText, s.text.c_str(), s.text.size() + 1);
  b[pidl_offset::kTrack + offsetof(_AUDIODATA, locked)] = s.locked;
  void* block = platform::ShellAllocator().Alloc(b.size());
  std::memcpy(block, b.data(), b.size());
  return OwnedIdList(platform::AsIdList(block));
}

class TransferToPcTest : public ::testing::Test {
 protected:
  void SetUp() override { Bind(device_); }
  void TearDown() override { BindClient(nullptr); }
  void Bind(CopyingDevice& device) {
    SelectProduct("irivmgr", TheProductProfile());
    test::InstallProductKey(TheProductProfile().productRegistryKey);
    BindClient(&device);
    target_ = test::MakeTempDir("pc");
  }

  KernelId Track(std::string artist, std::string album, std::string title, uint32_t number, uint8_t locked = 0) {
    _AUDIODATA r = test::TaggedTrack(std::move(artist), std::move(album), std::move(title), number);
    r.fileType = kFileTypeMp3;
    r.locked = locked;
    return device_.AddTrack(r);
  }
  void Select(const ItemSpec& spec) {
    items_.push_back(MakeItem(spec));
    selection_.Add(CPidlLast::FromItem(items_.back().get()));
  }
  void SelectTrack(const KernelId& id, uint8_t locked = 0) {
    Select({.kind = ItemTrack, .id = id, .name = "", .text = "", .itemClass = kPidlClassTrack, .locked = locked});
  }
  void SelectPlaylist(const KernelId& id, std::string name) {
    Select({.kind = FolderPlaylist, .id = id, .name = std::move(name), .text = "", .itemClass = kPidlClassFolder});
  }
  // Runs the command with `answers` queued for the person.
  void Run(std::initializer_list<ui::UiAction> answers) {
    ui::ScopedUiDriver<> ui;
    ui->Push(answers);
    TransferToPc(nullptr, selection_);
    messages_.clear();
    for (const auto& m : ui->Messages()) messages_.push_back(m.text);
    EXPECT_EQ(ui->Pending(), 0u);
  }
  std::string In(const std::string& relative) const { return target_ + "/" + relative; }

  CopyingDevice device_;
  std::vector<OwnedIdList> items_;
  CPidlList selection_;
  std::string target_;
  std::vector<std::string> messages_;
};

TEST_F(TransferToPcTest, TracksAndPlaylistArriveNamedByTheTemplateAndASecondRunSkipsThem) {
  KernelId a = Track("Aurora Tide", "Northern Lights", "First Light", 1);
  KernelId b = Track("Aurora Tide", "Northern Lights", "Polar Drift", 2);
  KernelId c = Track("Mina Okafor", "Low Tide", "Blue Hour", 3);
  KernelId trip = device_.AddPlaylist("Road Trip", {c, a});
  SelectTrack(a);
  SelectTrack(b);
  SelectPlaylist(trip, "Road Trip");

  Run({ui::UiAction::PickFolder(target_)});
  EXPECT_EQ(Slurp(In("Aurora Tide - Northern Lights - 01 - First Light.mp3")), "audio of First Light");
  EXPECT_EQ(Slurp(In("Aurora Tide - Northern Lights - 02 - Polar Drift.mp3")), "audio of Polar Drift");
  EXPECT_EQ(Slurp(In("Road Trip/Mina Okafor - Low Tide - 03 - Blue Hour.mp3")), "audio of Blue Hour");
  EXPECT_EQ(Slurp(In("Road Trip/Road Trip.m3u")),
            "#EXTM3U\nMina Okafor - Low Tide - 03 - Blue Hour.mp3\nAurora Tide - Northern Lights - 01 - First Light.mp3\n");
  EXPECT_EQ(SettingString(kLastPcFolderSetting, ""), target_);
  EXPECT_EQ(device_.targets.size(), 4u);

  // The chooser starts in the folder used last; nothing already there is copied again.
  std::ofstream(In("Aurora Tide - Northern Lights - 02 - Polar Drift.mp3"), std::ios::trunc) << "mine";
  device_.targets.clear();
  Run({ui::UiAction::PickFolder(target_ + "/")});
  EXPECT_TRUE(device_.targets.empty());
  EXPECT_EQ(Slurp(In("Aurora Tide - Northern Lights - 02 - Polar Drift.mp3")), "mine");
  std::string log = Slurp(GetTransferLogPath());
  EXPECT_NE(log.find("File: Road Trip\\Mina Okafor - Low Tide - 03 - Blue Hour.mp3.File exists...skipped."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("0 file(s) copied, 4 already existed."), std::string::npos) << log;
  EXPECT_EQ(SettingString(kLastPcFolderSetting, ""), target_);
}

TEST_F(TransferToPcTest, HostileNamesStayInsideTheChosenFolder) {
  struct Case {
    std::string artist, title, pattern, expected;
  };
  const Case cases[] = {
      {"../../x", "t", "", "....x - Unknown - 00 - t.mp3"},
      {"A", "a/b", "", "A - Unknown - 00 - ab.mp3"},
      {"..", "T", "%A\\%T.%C", "_/T.mp3"},
      {"A", "T", "..\\..\\%T.%C", "_/_/T.mp3"},
      {"A", "T", "\\%A\\.\\%T.%C", "A/_/T.mp3"},
      {"A", "Who?", "%A/%T.%C", "A/Who.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.artist + " | " + c.title + " | " + c.pattern);
    EXPECT_TRUE(WriteSettingString("JB_Tx2PC_FilenameFormat", c.pattern).ok());
    CopyingDevice device;
    Bind(device);
    // The target inside a folder of its own, so anything written beside it shows.
    std::string outer = target_;
    target_ = outer + "/in";
    fs::create_directory(target_);
    _AUDIODATA r = test::TrackRecord({.artist = c.artist, .title = c.title, .fileType = kFileTypeMp3});
    std::vector<std::string> top;
    CPidlList selection;
    OwnedIdList item = MakeItem({.kind = ItemTrack, .id = device.AddTrack(r), .name = "", .text = ""});
    selection.Add(CPidlLast::FromItem(item.get()));
    ui::ScopedUiDriver<> ui;
    StageTransferToPc(nullptr, selection, target_ + "/", top);
    ASSERT_EQ(device.targets.size(), 1u);
    EXPECT_EQ(device.targets[0], In(c.expected));
    EXPECT_EQ(Slurp(In(c.expected)), "audio of " + c.title);
    for (const auto& entry : fs::recursive_directory_iterator(outer)) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(entry.path().string().rfind(target_ + "/", 0), 0u) << entry.path();
    }
  }
  ASSERT_TRUE(WriteSettingString("JB_Tx2PC_FilenameFormat", "").ok());

  // Playlist names become one component each; a backslash names the M3U "playlist".
  const std::pair<std::string, std::string> playlists[] = {
      {"..", "_/_.m3u"}, {"a\\b", "ab/playlist.m3u"}, {"../../etc", "....etc/....etc.m3u"}, {" Mix \\", "Mix/Mix.m3u"}};
  for (const auto& [name, m3u] : playlists) {
    SCOPED_TRACE(name);
    CopyingDevice device;
    Bind(device);
    KernelId t = device.AddTrack(test::TrackRecord({.artist = "A", .title = "T", .fileType = kFileTypeMp3}));
    OwnedIdList item = MakeItem({.kind = FolderPlaylist, .id = device.AddPlaylist(name, {t}), .name = name,
                                 .text = "", .itemClass = kPidlClassFolder});
    CPidlList selection;
    selection.Add(CPidlLast::FromItem(item.get()));
    std::vector<std::string> top;
    ui::ScopedUiDriver<> ui;
    StageTransferToPc(nullptr, selection, target_ + "/", top);
    std::string folder = m3u.substr(0, m3u.find('/'));
    EXPECT_EQ(Slurp(In(m3u)), "#EXTM3U\nA - Unknown - 00 - T.mp3\n");
    EXPECT_EQ(Slurp(In(folder + "/A - Unknown - 00 - T.mp3")), "audio of T");
    EXPECT_EQ(top, std::vector<std::string>{In(folder)});
  }
}

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Names past what a file name or the request field holds are shortened on a
// character boundary, keep their extension, stay apart when only their ends
// differ, and the M3U and the log name the files as they were made.
TEST_F(TransferToPcTest, OverlongNamesAreShortenedToFitAndStayDistinct) {
  std::string kana;
  for (int i = 0; i < 97; ++i) kana += "\xE3\x81\x82";  // 97 x U+3042, 3 bytes each
  KernelId a = Track("Aurora Tide", "L", kana + "\xE3\x81\x84", 1);  // 98 characters
  KernelId b = Track("Aurora Tide", "L", kana + "\xE3\x81\x86", 2);
  std::string longList(250, 'P');  // as long as an item record holds
  KernelId trip = device_.AddPlaylist(longList, {a});
  SelectTrack(a);
  SelectTrack(b);
  SelectPlaylist(trip, longList);
  Run({ui::UiAction::PickFolder(target_)});

  ASSERT_EQ(device_.targets.size(), 3u);
  std::set<std::string> names;
  for (const std::string& t : device_.targets) {
    SCOPED_TRACE(t);
    EXPECT_LE(t.size(), kMaxPcTargetBytes);
    EXPECT_TRUE(ValidUtf8(t));
    EXPECT_TRUE(t.ends_with(".mp3"));
    EXPECT_LE(fs::path(t).filename().string().size(), kMaxPcComponentBytes);
    EXPECT_TRUE(fs::exists(t));
    names.insert(t);
  }
  EXPECT_EQ(names.size(), 3u) << "names that differ only past the cut stay two files";
  // The same track gives the same name again, so a second copy finds the first.
  EXPECT_EQ(FitPcName(target_, SafePcRelativeName(FormatTrackFileName(TheClient(), a))),
            device_.targets[0].substr(target_.size() + 1));
  std::string folder = fs::path(device_.targets[2]).parent_path().string();
  std::string m3u;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".m3u") m3u = Slurp(e.path().string());
  EXPECT_EQ(m3u, "#EXTM3U\n" + fs::path(device_.targets[2]).filename().string() + "\n");
  std::string log = Slurp(GetTransferLogPath());
  EXPECT_NE(log.find("3 file(s) copied"), std::string::npos) << log;
}

TEST(PcPathTest, ShorteningKeepsTheExtensionAndCutsOnACharacterBoundary) {
  struct Case {
    std::string name;
    size_t cap;
    std::string expected;  // "" when nothing fits
  };
  const std::string e3 = "\xE2\x82\xAC";  // U+20AC, 3 bytes
  const Case cases[] = {
      {"short.mp3", 255, "short.mp3"},
      {std::string(30, 'a') + ".mp3", 20, "aaaaaaa~" + std::string() + "X.mp3"},
      {e3 + e3 + e3 + e3 + e3 + ".flac", 19, e3 + "~X.flac"},
      {"abc   .......mp3x" + std::string(40, 'y'), 16, "abc~X"},
      {std::string(40, 'z') + ".mp3", 12, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = ShortenPcComponent(c.name, c.cap);
    if (c.expected.empty() || c.expected == c.name) {
      EXPECT_EQ(got, c.expected.empty() ? "" : c.name);
      continue;
    }
    EXPECT_LE(got.size(), c.cap);
    EXPECT_TRUE(ValidUtf8(got));
    // The tag is eight hex digits of the whole name.
    size_t tilde = got.rfind('~');
    ASSERT_NE(tilde, std::string::npos);
    std::string shape = got.substr(0, tilde + 1) + "X" + got.substr(tilde + 9);
    EXPECT_EQ(shape, c.expected);
    EXPECT_EQ(ShortenPcComponent(c.name, c.cap), got) << "the same name always gives the same file";
  }
  EXPECT_NE(ShortenPcComponent(std::string(300, 'q') + "1", 255), ShortenPcComponent(std::string(300, 'q') + "2", 255));
  // Only the last component gives way, and only as far as the path needs.
  std::string folder = "/" + std::string(100, 'f');
  std::string fitted = FitPcName(folder, "A\\" + std::string(200, 'n') + ".mp3");
  EXPECT_EQ(folder.size() + 1 + fitted.size(), kMaxPcTargetBytes);
  EXPECT_TRUE(fitted.starts_with("A\\nnn"));
  EXPECT_EQ(FitPcName(folder, "A\\b.mp3"), "A\\b.mp3");
  EXPECT_EQ(FitPcName("/" + std::string(260, 'f'), "b.mp3"), "b.mp3") << "nothing to gain: the copy says why";
}

TEST(PcPathTest, RelativeNamesAndContainment) {
  const std::pair<std::string, std::string> names[] = {
      {"a\\b/c.mp3", "a\\b\\c.mp3"}, {"..\\x", "_\\x"}, {"\\\\a\\\\", "a"}, {"", "_"}, {" . ", "_"}, {"x\x01y", "xy"}};
  for (const auto& [in, out] : names) EXPECT_EQ(SafePcRelativeName(in), out) << in;
  EXPECT_EQ(PcPathInside("/t", "a\\b.mp3"), "/t/a/b.mp3");
  EXPECT_EQ(PcPathInside("/t/", "a/b.mp3"), "/t/a/b.mp3");
  EXPECT_FALSE(PcPathInside("/t", "a\\..\\..\\b"));
  EXPECT_FALSE(PcPathInside("/t", "."));
  EXPECT_FALSE(PcPathInside("relative", "a"));
  EXPECT_FALSE(PcPathInside("/t", ""));
}

TEST_F(TransferToPcTest, LockedItemsAreSkippedWithOneMessage) {
  SelectTrack(Track("A", "L", "locked one", 1, 1), 1);
  SelectTrack(Track("A", "L", "free", 2));
  SelectTrack(Track("A", "L", "locked two", 3, 1), 1);
  Run({ui::UiAction::PickFolder(target_), ui::UiAction::Answer(ui::kIdOk)});
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].rfind("Some of the selected files are locked content", 0), 0u);
  EXPECT_EQ(device_.targets, std::vector<std::string>{In("A - L - 02 - free.mp3")});

  // Only locked items: the message once and an empty copy.
  CPidlList locked;
  locked.Add(selection_[0]);
  locked.Add(selection_[2]);
  selection_ = locked;
  device_.targets.clear();
  Run({ui::UiAction::PickFolder(target_), ui::UiAction::Answer(ui::kIdOk)});
  EXPECT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(device_.targets.empty());
}

TEST_F(TransferToPcTest, FolderChoicesThatCopyNothing) {
  SelectTrack(Track("A", "L", "T", 1));
  struct Case {
    std::string chosen;
    std::string message;  // empty: none
  };
  const std::string unc = TheProductProfile().explorerName +
                          " does not currently support copying to UNC network paths.\nPlease assign a drive letter to "
                          "your network folder and try again.";
  const Case cases[] = {
      {"", ""},
      {"\\\\server\\music", unc},
      {"//server/music", unc},
      {target_ + "/missing", "Invalid target folder."},
      {"relative/folder", "Invalid target folder."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    if (c.message.empty()) Run({ui::UiAction::PickFolder(c.chosen)});
    else Run({ui::UiAction::PickFolder(c.chosen), ui::UiAction::Answer(ui::kIdOk)});
    if (c.message.empty()) {
      EXPECT_TRUE(messages_.empty());
    } else {
      EXPECT_EQ(messages_, std::vector<std::string>{c.message});
    }
    EXPECT_TRUE(device_.targets.empty());
    EXPECT_FALSE(fs::exists(target_ + "/missing"));
  }
  EXPECT_EQ(SettingString(kLastPcFolderSetting, "none"), "none");

  CPidlList none;
  selection_ = none;
  Run({ui::UiAction::Answer(ui::kIdOk)});
  EXPECT_EQ(messages_, std::vector<std::string>{"Did not find any files to transfer to PC."});
}

TEST_F(TransferToPcTest, GroupsDataFoldersAndTopLevelPaths) {
  ASSERT_TRUE(WriteSettingString("JB_Tx2PC_FilenameFormat", "%A\\%T.%C").ok());
  KernelId a = Track("Artist", "L", "One", 1);
  KernelId b = Track("Artist", "L", "Two", 2);
  Track("Other", "M", "Three", 3);
  // An artist group adds every track of the artist; a list of kind 1 adds nothing.
  Select({.kind = FolderTrackList, .id = KernelId(kTrackListArtist), .name = "[ All: Artist ]", .text = "Artist",
          .itemClass = kPidlClassFolder});
  Select({.kind = FolderTrackList, .id = KernelId(kTrackListAll), .name = "All", .text = "", .itemClass = kPidlClassFolder});
  KernelId docs = device_.AddDataFolder(device_.DataRoot(), "Docs");
  device_.AddDataFileItem(docs, "a.txt", 1);
  KernelId old = device_.AddDataFolder(docs, "Old");
  device_.AddDataFileItem(old, "b.txt", 1);
  Select({.kind = FolderData, .id = docs, .name = "Docs", .text = "", .itemClass = kPidlClassFolder});

  std::vector<std::string> top;
  PcCopyList list = BuildPcCopyList(selection_, target_ + "/", top);
  EXPECT_EQ(list.names, (std::vector<std::string>{"Artist\\One.mp3", "Artist\\Two.mp3", "a.txt", "b.txt"}));
  EXPECT_EQ(list.kinds, (std::vector<uint32_t>{2, 2, 3, 3}));
  EXPECT_EQ(list.folders, (std::vector<std::string>{target_ + "/", target_ + "/", In("Docs"), In("Docs/Old")}));
  EXPECT_EQ(list.ids[0].key[0], a.key[0]);
  EXPECT_EQ(list.ids[1].key[0], b.key[0]);
  EXPECT_EQ(top, (std::vector<std::string>{In("Artist"), In("Artist"), In("Docs")}));

  // The player copies no data files back: each is logged as not supported.
  ui::ScopedUiDriver<> ui;
  TransferLogFile log;
  log.Open();
  CTransferDialog dialog;
  dialog.SetDeviceLink(ClientTransferLink());
  dialog.CreateTransferWindow();
  dialog.CopyFilesToPc(log, KernelId(), list);
  dialog.DestroyTransferWindow();
  std::string text = Slurp(GetTransferLogPath());
  EXPECT_NE(text.find("File: b.txt.copying to " + In("Docs/Old/b.txt") + "...not supported by this player...skipped."),
            std::string::npos)
      << text;
  EXPECT_EQ(Slurp(In("Artist/Two.mp3")), "audio of Two");
  ASSERT_TRUE(WriteSettingString("JB_Tx2PC_FilenameFormat", "").ok());
}

TEST_F(TransferToPcTest, ADeviceFailureWhileCollectingCopiesNothing) {
  FailingDevice device;
  Bind(device);
  KernelId t = device.AddTrack(test::TrackRecord({.artist = "A", .title = "T", .fileType = kFileTypeMp3}));
  OwnedIdList track = MakeItem({.kind = ItemTrack, .id = t, .name = "", .text = ""});
  OwnedIdList list = MakeItem({.kind = FolderPlaylist, .id = device.AddPlaylist("P", {t}), .name = "P", .text = "",
                               .itemClass = kPidlClassFolder});
  selection_.Add(CPidlLast::FromItem(track.get()));
  selection_.Add(CPidlLast::FromItem(list.get()));
  Run({ui::UiAction::PickFolder(target_), ui::UiAction::Answer(ui::kIdOk)});
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].rfind("Could not set up transfer to PC.", 0), 0u);
  EXPECT_TRUE(device.targets.empty());
}

// The dialog's copy of `list` through `link`; the lines of the transfer log
// after its first (the time). With `messages`, one message is expected and
// answered, and the messages shown are put there.
std::vector<std::string> CopyThroughDialog(const TransferDeviceLink& link, const PcCopyList& list,
                                           std::vector<std::string>* messages = nullptr,
                                           const std::function<void(CTransferDialog&)>& prepare = {}) {
  ui::ScopedUiDriver<> ui;
  if (messages) ui->Push(ui::UiAction::Answer(ui::kIdOk));
  TransferLogFile log;
  log.Open();
  CTransferDialog dialog;
  dialog.SetDeviceLink(link);
  dialog.CreateTransferWindow();
  if (prepare) prepare(dialog);
  dialog.CopyFilesToPc(log, KernelId(), list);
  dialog.DestroyTransferWindow();
  log.Close();
  if (messages)
    for (const auto& m : ui->Messages()) messages->push_back(m.text);
  else
    EXPECT_TRUE(ui->Messages().empty()) << ui->Messages().front().text;
  std::vector<std::string> lines;
  std::istringstream text(Slurp(GetTransferLogPath()));
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

TEST_F(TransferToPcTest, AManagerThatDiesDuringACopyEndsTheWait) {
  device_.silent = true;
  SelectTrack(Track("A", "L", "one", 1));
  SelectTrack(Track("A", "L", "two", 2));
  std::vector<std::string> top;
  PcCopyList list = BuildPcCopyList(selection_, target_ + "/", top);
  // One copy at a time, or both begun before the first is waited for.
  for (size_t inFlight : {size_t{1}, size_t{16}}) {
    SCOPED_TRACE(inFlight);
    device_.targets.clear();
    int probes = 0;
    size_t askedWhenGone = 0;
    TransferDeviceLink link = ClientTransferLink();
    link.copiesInFlight = inFlight;
    link.managerAlive = [&] {
      if (++probes < 3) return true;
      askedWhenGone = device_.targets.size();
      return false;
    };
    std::vector<std::string> messages;
    std::vector<std::string> lines = CopyThroughDialog(link, list, &messages);
    // The first copy's wait ends and the run stops, saying why; no file is asked for after that.
    EXPECT_EQ(device_.targets.size(), std::min<size_t>(inFlight, 2));
    EXPECT_EQ(device_.targets.size(), askedWhenGone);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Problem encountered during transfer to your computer.", 0), 0u);
    ASSERT_EQ(lines.size(), device_.targets.size() + 1) << ::testing::PrintToString(lines);
    // Each copy begun has its line, saying its end never came.
    for (size_t i = 0; i < device_.targets.size(); ++i)
      EXPECT_TRUE(lines[i].ends_with("failed: the copy's end was not awaited.")) << lines[i];
    EXPECT_EQ(lines.back().rfind("Copy stopped: ", 0), 0u) << lines.back();
  }
}

// Copies the player runs in the background are begun without waiting for
// each, at most as many at once as the link allows, and every file is logged
// in list order with its own end: a copy that failed, a file already there.
TEST_F(TransferToPcTest, CopiesAreBegunAheadUpToTheBoundAndLoggedInListOrder) {
  BackgroundCopyingDevice device(16);
  Bind(device);
  device.failing = {"t05"};
  std::vector<std::string> expected;
  for (uint32_t i = 0; i < 20; ++i) {
    const std::string title = Printf("t%02u", i);
    _AUDIODATA r = test::TaggedTrack("A", "L", title, i + 1);
    r.fileType = kFileTypeMp3;
    SelectTrack(device.AddTrack(r));
    const std::string name = Printf("A - L - %02u - %s.mp3", i + 1, title.c_str());
    std::string line = "File: " + name + ".";
    if (i == 10) {
      std::ofstream(In(name)) << "mine";
      line += "File exists...skipped.";
    } else {
      line += "copying to " + In(name) + "...";
      line += i == 5 ? "failed: the player's copy failed (0x0)." : "complete.";
    }
    expected.push_back(line);
  }
  expected.push_back("18 file(s) copied, 1 already existed.");
  std::vector<std::string> top;
  PcCopyList list = BuildPcCopyList(selection_, target_ + "/", top);
  TransferDeviceLink link = LinkThatRunsTheCopies(device);
  ASSERT_EQ(link.copiesInFlight, 16u);
  EXPECT_EQ(CopyThroughDialog(link, list), expected);
  EXPECT_EQ(device.MostWaiting(), 16u) << "copies begun before the first was waited for";
  EXPECT_EQ(device.targets.size(), 19u);
  EXPECT_EQ(Slurp(In("A - L - 11 - t10.mp3")), "mine");
  EXPECT_FALSE(fs::exists(In("A - L - 06 - t05.mp3")));
}

// Cancel while copies run: the copies begun are still waited for and logged
// with their ends, then the cancel, and no further file is asked for.
TEST_F(TransferToPcTest, CancelLogsTheCopiesBegunAndAsksForNoMore) {
  BackgroundCopyingDevice device(16);
  Bind(device);
  for (uint32_t i = 0; i < 6; ++i) {
    _AUDIODATA r = test::TaggedTrack("A", "L", Printf("c%u", i), i + 1);
    r.fileType = kFileTypeMp3;
    SelectTrack(device.AddTrack(r));
  }
  std::vector<std::string> top;
  PcCopyList list = BuildPcCopyList(selection_, target_ + "/", top);
  TransferDeviceLink link = LinkThatRunsTheCopies(device);
  std::vector<std::string> lines = CopyThroughDialog(link, list, nullptr, [&](CTransferDialog& dialog) {
    device.onCopy = [&](size_t asked) {
      if (asked == 3) dialog.OnCancelTransfer();
    };
  });
  EXPECT_EQ(device.targets.size(), 3u);
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  for (uint32_t i = 0; i < 3; ++i) {
    const std::string name = Printf("A - L - %02u - c%u.mp3", i + 1, i);
    EXPECT_EQ(lines[i], "File: " + name + ".copying to " + In(name) + "...complete.");
    EXPECT_EQ(Slurp(In(name)), Printf("audio of c%u", i));
  }
  EXPECT_EQ(lines[3], "Transfer canceled.");
  EXPECT_EQ(lines[4], "3 file(s) copied, 0 already existed.");
}

// Two files for one place: the second waits for the copy begun to it and
// finds the file there, rather than being copied over it.
TEST_F(TransferToPcTest, ASecondFileForThePlaceOfACopyStillRunningIsSkipped) {
  BackgroundCopyingDevice device(2);
  Bind(device);
  for (int i = 0; i < 2; ++i) {
    _AUDIODATA r = test::TaggedTrack("A", "L", "Same", 1);
    r.fileType = kFileTypeMp3;
    SelectTrack(device.AddTrack(r));
  }
  std::vector<std::string> top;
  PcCopyList list = BuildPcCopyList(selection_, target_ + "/", top);
  TransferDeviceLink link = LinkThatRunsTheCopies(device);
  std::vector<std::string> lines = CopyThroughDialog(link, list);
  EXPECT_EQ(device.targets, std::vector<std::string>{In("A - L - 01 - Same.mp3")});
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].ends_with("complete.")) << lines[0];
  EXPECT_EQ(lines[1], "File: A - L - 01 - Same.mp3.File exists...skipped.");
}

// A folder of the computer as a file manager's drop target: it copies the
// files of the drop (CF_HDROP) into itself and remembers what it was given.
class ComputerFolder final : public platform::IDropTarget {
 public:
  explicit ComputerFolder(std::string dir) : dir_(std::move(dir)) {}
  platform::HRESULT QueryInterface(platform::REFIID, void**) override { return platform::E_NOINTERFACE; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  platform::HRESULT DragEnter(platform::IDataObject* data, uint32_t, platform::ShellPoint, uint32_t* e) override {
    *e = platform::OffersFormat(data, platform::CF_HDROP) ? platform::DROPEFFECT_COPY : platform::DROPEFFECT_NONE;
    return platform::S_OK;
  }
  platform::HRESULT DragOver(uint32_t, platform::ShellPoint, uint32_t* e) override {
    *e = platform::DROPEFFECT_COPY;
    return platform::S_OK;
  }
  platform::HRESULT DragLeave() override { return platform::S_OK; }
  platform::HRESULT Drop(platform::IDataObject* data, uint32_t, platform::ShellPoint, uint32_t* e) override {
    *e = platform::DROPEFFECT_NONE;
    auto bytes = platform::TakeFormatBytes(data, platform::CF_HDROP);
    auto paths = bytes ? platform::ParseDropFiles(bytes->data(), bytes->size()) : std::nullopt;
    if (!paths) return platform::S_OK;
    given = *paths;
    for (const std::string& p : *paths) fs::copy(p, fs::path(dir_) / fs::path(p).filename(), fs::copy_options::recursive);
    *e = platform::DROPEFFECT_COPY;
    return platform::S_OK;
  }
  std::vector<std::string> given;

 private:
  std::string dir_;
};

TEST_F(TransferToPcTest, TracksDraggedToAComputerFolderArriveThereOnce) {
  ASSERT_TRUE(WriteSettingString("JB_Tx2PC_FilenameFormat", "%A\\%T.%C").ok());
  struct Restore {
    TransferServices saved = GetTransferServices();
    ~Restore() {
      InstallTransferServices(saved);
      EXPECT_TRUE(WriteSettingString("JB_Tx2PC_FilenameFormat", "").ok());
    }
  } restore;
  InstallTransferEngineServices();
  KernelId one = Track("Aurora Tide", "L", "One", 1), two = Track("Aurora Tide", "L", "Two", 2);
  KernelId three = Track("Bram", "M", "Three", 3);
  auto* root = new CShellFolder(nullptr, nullptr);
  OwnedIdList player = MakeItem({.kind = FolderSpare, .id = KernelId(0u), .name = "Player", .text = "",
                                 .itemClass = kPidlClassFolder});
  ASSERT_EQ(root->Initialize(player.get()), platform::S_OK);
  std::vector<OwnedIdList> rows;
  for (const KernelId& id : {one, two, three}) rows.push_back(MakeItem({.kind = ItemTrack, .id = id, .name = "", .text = ""}));
  std::vector<LPCITEMIDLIST> items;
  for (const auto& r : rows) items.push_back(r.get());

  platform::ScopedWindowClass cls("HubPcDropPlace", [](platform::WindowHandle h, uint32_t m, uint64_t w, int64_t l) {
    return platform::DefaultWindowProc(h, m, w, l);
  });
  platform::WindowHandle place = platform::CreateHiddenWindow("HubPcDropPlace", "music");
  ComputerFolder computer(target_);
  ASSERT_EQ(platform::RegisterDragDrop(place, &computer), platform::S_OK);
  {
    platform::ComPtr<platform::IDataObject> data;
    ASSERT_EQ(root->GetUIObjectOf(0, static_cast<uint32_t>(items.size()), items.data(), platform::IID_IDataObject,
                                  nullptr, data.Out()),
              platform::S_OK);
    platform::ComPtr<platform::IDropSource> source(new CDropSource(static_cast<CDataObject*>(data.get())));
    ui::ScopedUiDriver<> ui;
    ui->PushDragSteps({ui::DragStep::Over(place), ui::DragStep::Release()});
    uint32_t effect = 0;
    EXPECT_EQ(platform::DoDragDrop(data.get(), source.get(), platform::DROPEFFECT_COPY, &effect),
              platform::DRAGDROP_S_DROP);
    EXPECT_EQ(effect, platform::DROPEFFECT_COPY);
    EXPECT_TRUE(ui->Messages().empty()) << ui->Messages().front().text;
  }
  platform::RevokeDragDrop(place);
  (void)platform::DestroyWindow(place);
  root->Release();

  EXPECT_EQ(Slurp(In("Aurora Tide/One.mp3")), "audio of One");
  EXPECT_EQ(Slurp(In("Aurora Tide/Two.mp3")), "audio of Two");
  EXPECT_EQ(Slurp(In("Bram/Three.mp3")), "audio of Three");
  // Each folder the copies made is handed over once: two tracks in one folder make no second copy of it.
  ASSERT_EQ(computer.given.size(), 2u) << ::testing::PrintToString(computer.given);
  EXPECT_FALSE(fs::exists(In("Aurora Tide (2)")));
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(target_)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 3u);
}

}  // namespace
}  // namespace hub
