// The send-to launcher as a user or the namespace's paste starts it: a program
// beside the shell library, without a terminal, its output read line by line.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/file_lock.h"
#include "platform/window/window.h"
#include "support/audio_fixtures.h"
#include "support/child_process.h"
#include "support/hermetic_env.h"
#include "terminal_child.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

const std::string kLauncher = std::string(HUBSHELL_DIR) + "/hubshellih.exe";

struct LauncherRun {
  std::vector<std::string> lines;
  int code = -1;
  double seconds = 0;
  bool Mentions(const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  std::string Output() const {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
};

// The launcher talks to a person through the terminal driver, as it does when
// a user or the namespace's paste starts it (the tests' own driver is scripted).
class TerminalDriver {
 public:
  TerminalDriver() { ::setenv("HUB_UI_DRIVER", "terminal", 1); }
  ~TerminalDriver() { ::setenv("HUB_UI_DRIVER", "scripted", 1); }
};

LauncherRun RunLauncher(const std::vector<std::string>& args) {
  TerminalDriver terminal;
  std::vector<std::string> argv = {kLauncher};
  argv.insert(argv.end(), args.begin(), args.end());
  auto start = std::chrono::steady_clock::now();
  test::ChildProcess child(argv);
  LauncherRun run;
  run.lines = child.ReadLines(60000, 300000);
  auto status = child.Wait(60000);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status && WIFEXITED(*status)) run.code = WEXITSTATUS(*status);
  return run;
}

std::string Song(const std::string& name) {
  std::string dir = test::MakeTempDir("music");
  std::ofstream(dir + "/" + name) << "ID3";
  return dir + "/" + name;
}

TEST(LauncherTest, WithoutAManagerItEndsWithTheNotRunningReport) {
  LauncherRun run = RunLauncher({Song("one.mp3")});
  EXPECT_EQ(run.code, 1) << run.Output();
  EXPECT_TRUE(run.Mentions("You may need to terminate and restart Tarveld Manager (irivmgr.exe).")) << run.Output();
  EXPECT_LT(run.seconds, 60.0);
}

TEST(LauncherTest, ASecondLauncherLeavesTheRunningTransferAlone) {
  // A launcher that is transferring holds the guard; a killed one gives it back.
  test::ChildProcess first([] {
    auto lock = platform::FileLock::Named("STSEM");
    lock.Lock();
    std::printf("transferring\n");
    std::fflush(stdout);
    ::pause();
    return 0;
  });
  ASSERT_EQ(first.ReadLine(10000), std::optional<std::string>("transferring"));
  LauncherRun second = RunLauncher({Song("two.mp3")});
  EXPECT_EQ(second.code, 1);
  EXPECT_TRUE(second.Mentions("Another transfer is already in progress.")) << second.Output();
  first.Kill();
  first.Wait(10000);
  LauncherRun third = RunLauncher({Song("three.mp3")});
  EXPECT_FALSE(third.Mentions("Another transfer is already in progress.")) << third.Output();
  EXPECT_TRUE(third.Mentions("You may need to terminate and restart Tarveld Manager (irivmgr.exe).")) << third.Output();
}

TEST(LauncherTest, ANameHoldingAQuoteOrALineBreakIsRefusedBeforeAnythingRuns) {
  for (const char* name : {"say \"hi\".mp3", "two\nlines.mp3"}) {
    LauncherRun run = RunLauncher({Song("fine.mp3"), name});
    EXPECT_EQ(run.code, 2) << name;
    EXPECT_FALSE(run.Mentions("Tarveld Manager")) << "no transfer was tried for " << name;
  }
}

// The product's settings for a transfer that closes its own dialog.
void TransferSettings() {
  SelectProduct("irivmgr", TheProductProfile());
  test::InstallProductKey(TheProductProfile().productRegistryKey);
  EXPECT_TRUE(WriteSettingDword("Vad_InstallResult", 0x80040000u).ok());
  EXPECT_TRUE(WriteSettingDword("KW_Disable", 1).ok());
  EXPECT_TRUE(WriteSettingDword("Gen_Tx_AutoCloseDialog", 1).ok());
}

// The manager on the folder player of the environment, once its window is up.
std::unique_ptr<test::ChildProcess> StartManager() {
  TerminalDriver terminal;
  auto manager = std::make_unique<test::ChildProcess>(std::vector<std::string>{std::string(HUBWARDEN_DIR) + "/irivmgr"});
  const uint64_t end = platform::TickCount64() + 15000;
  while (!platform::FindWindowByClass(TheProductProfile().windowClassName) && platform::TickCount64() < end)
    platform::SleepMs(10);
  return manager;
}

TEST(LauncherTest, SendsFilesThroughARunningManagerAndEndsCleanly) {
  // Under the sanitizers a leak reported at exit changes the exit code.
  TransferSettings();
  const std::string player = test::MakeTempDir("player");
  test::ScopedEnv players("HUB_FOLDER_PLAYERS", player + "|H300|48300002");
  test::ScopedEnv wait("HUB_UI_WAIT_MS", std::string("0"));
  const std::string sources = test::MakeTempDir("pc");
  std::vector<std::string> files;
  for (size_t size : {size_t(1), size_t(300000), size_t(70000)}) {
    files.push_back(sources + "/data" + std::to_string(size) + ".bin");
    std::ofstream out(files.back(), std::ios::binary);
    for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7 + size));
  }
  TerminalDriver terminal;
  test::ChildProcess manager({std::string(HUBWARDEN_DIR) + "/irivmgr"});
  const uint64_t end = platform::TickCount64() + 15000;
  while (!platform::FindWindowByClass(TheProductProfile().windowClassName) && platform::TickCount64() < end)
    platform::SleepMs(10);
  ASSERT_NE(platform::FindWindowByClass(TheProductProfile().windowClassName), 0u);

  LauncherRun run = RunLauncher(files);
  EXPECT_EQ(run.code, 0) << run.Output();
  EXPECT_TRUE(run.Mentions("Transfer complete.")) << run.Output();
  for (const std::string& file : files) {
    std::ifstream a(file, std::ios::binary), b(player + "/!DATA/" + fs::path(file).filename().string(), std::ios::binary);
    std::string x((std::istreambuf_iterator<char>(a)), {}), y((std::istreambuf_iterator<char>(b)), {});
    EXPECT_TRUE(!x.empty() && x == y) << file;
  }
  manager.Kill();
  manager.Wait(10000);
}

// A track whose tag holds a compressed frame (Debian's id3lib crashes on any)
// is read and sent like any other.
TEST(LauncherTest, SendsATrackWhoseTagHoldsACompressedFrame) {
  TransferSettings();
  const std::string player = test::MakeTempDir("player");
  test::ScopedEnv players("HUB_FOLDER_PLAYERS", player + "|H300|48300002");
  test::ScopedEnv wait("HUB_UI_WAIT_MS", std::string("0"));
  const std::string song = test::MakeTempDir("pc") + "/packed.mp3";
  ASSERT_TRUE(test::MakeMp3WithCompressedTitle(song, "Packed Title"));
  auto manager = StartManager();
  ASSERT_NE(platform::FindWindowByClass(TheProductProfile().windowClassName), 0u);

  LauncherRun run = RunLauncher({song});
  EXPECT_EQ(run.code, 0) << run.Output();
  EXPECT_TRUE(run.Mentions("Transfer complete.")) << run.Output();
  // The player names the file by its title, read from the compressed frame.
  std::vector<std::string> tracks;
  for (const auto& entry : fs::recursive_directory_iterator(player))
    if (entry.path().extension() == ".mp3") tracks.push_back(entry.path().filename().string());
  EXPECT_NE(std::find(tracks.begin(), tracks.end(), "00 Packed Title.mp3"), tracks.end()) << ::testing::PrintToString(tracks);
  manager->Kill();
  manager->Wait(10000);
}

// A person's transfers through the real manager on a folder player: the
// launcher's output read line by line, its transfer log read at the end.
class LauncherWithManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectProduct("irivmgr", TheProductProfile());
    test::InstallProductKey(TheProductProfile().productRegistryKey);
    EXPECT_TRUE(WriteSettingDword("Vad_InstallResult", 0x80040000u).ok());
    EXPECT_TRUE(WriteSettingDword("KW_Disable", 1).ok());
    EXPECT_TRUE(WriteSettingDword("Gen_Tx_AutoCloseDialog", 1).ok());
    sources_ = test::MakeTempDir("pc");
  }
  void TearDown() override {
    if (launcher_) {
      launcher_->Kill();
      launcher_->Wait(10000);
    }
    if (manager_) {
      manager_->Kill();
      manager_->Wait(10000);
    }
    if (mounted_) ::umount2(player_.c_str(), MNT_DETACH);
  }

  // The player: a folder, or a tmpfs of `tmpfsMb` mounted on it (false when
  // this machine does not let the test mount one).
  bool MakePlayer(int tmpfsMb = 0) {
    player_ = test::MakeTempDir("player");
    if (tmpfsMb > 0) {
      const std::string options = "size=" + std::to_string(tmpfsMb) + "m,mode=0700";
      if (::mount("tmpfs", player_.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
      mounted_ = true;
    }
    return true;
  }

  void StartManager() {
    players_.emplace("HUB_FOLDER_PLAYERS", player_ + "|H300|48300002");
    wait_.emplace("HUB_UI_WAIT_MS", std::string("0"));
    TerminalDriver terminal;
    manager_.emplace(std::vector<std::string>{std::string(HUBWARDEN_DIR) + "/irivmgr"});
    const uint64_t end = platform::TickCount64() + 15000;
    while (!platform::FindWindowByClass(TheProductProfile().windowClassName) && platform::TickCount64() < end)
      platform::SleepMs(10);
    ASSERT_NE(platform::FindWindowByClass(TheProductProfile().windowClassName), 0u);
  }

  std::string File(const std::string& name, size_t bytes) {
    const std::string path = sources_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    std::mt19937 random{static_cast<uint32_t>(bytes)};
    std::vector<char> block(1 << 16);
    for (size_t done = 0; done < bytes; done += block.size()) {
      for (auto& c : block) c = char(random());
      out.write(block.data(), std::streamsize(std::min(block.size(), bytes - done)));
    }
    return path;
  }

  // An MP3 with a complete tag and `bytes` of silent frames.
  std::string Mp3(const std::string& name, size_t bytes, const std::string& title = "Big") {
    auto frame = [](const std::string& id, const std::string& text) {
      std::string body = std::string(1, '\0') + text;
      std::string f = id;
      for (int shift : {24, 16, 8, 0}) f += char((body.size() >> shift) & 0xFF);
      return f + std::string(2, '\0') + body;
    };
    std::string frames = frame("TPE1", "Band") + frame("TALB", "Disc") + frame("TIT2", title);
    std::string tag = "ID3";
    tag += {3, 0, 0};
    for (int shift : {21, 14, 7, 0}) tag += char((frames.size() >> shift) & 0x7F);
    const std::string path = sources_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << tag << frames;
    std::string mpeg = {char(0xFF), char(0xFB), char(0x90), char(0x64)};
    mpeg.resize(417, '\0');
    for (size_t done = 0; done < bytes; done += mpeg.size()) out << mpeg;
    return path;
  }

  static test::CommandOutput Kdp(const std::string& request) {
    return test::RunShellCommand(std::string(KDPCALL_PATH) + " --product irivmgr " + request, 60);
  }
  // sbxdump's reading of the database saved on the player.
  std::string TracksSaved() const {
    return test::RunShellCommand(std::string(SBXDUMP_PATH) + " " + test::ShellQuote(player_ + "/Tarveld.sbx"), 60).text;
  }
  // The player's files whose name holds `title`.
  std::vector<std::string> FilesOf(const std::string& title) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(player_))
      if (entry.is_regular_file() && entry.path().filename().string().find(title) != std::string::npos)
        found.push_back(entry.path().string());
    return found;
  }
  // Whether the manager (started with HUB_TEST_HOLD_COPY_AT) came to hold
  // the copy whose name holds `name`.
  bool ManagerHolds(const std::string& name) {
    for (const uint64_t end = platform::TickCount64() + 60000; platform::TickCount64() < end;) {
      auto line = manager_->ReadLine(int(end - platform::TickCount64()));
      if (!line) return false;
      if (line->find("copy held at") != std::string::npos && line->find(name) != std::string::npos) return true;
    }
    return false;
  }
  // Kills the manager once it holds the copy of the track titled `title`,
  // then waits for the launcher, which ends once its manager is gone, and for
  // the manager's window to go.
  bool KillManagerWhenItHolds(const std::string& title) {
    if (!ManagerHolds(title)) return false;
    manager_->Kill();
    manager_.reset();
    Finish();
    const uint64_t gone = platform::TickCount64() + 30000;
    while (platform::FindWindowByClass(TheProductProfile().windowClassName) && platform::TickCount64() < gone)
      platform::SleepMs(10);
    return true;
  }

  void StartLauncher(const std::vector<std::string>& args) {
    TerminalDriver terminal;
    std::vector<std::string> argv = {kLauncher};
    argv.insert(argv.end(), args.begin(), args.end());
    launcher_.emplace(argv);
  }

  // Reads the launcher's lines until one holds `text`.
  bool ReadUntil(const std::string& text) {
    while (auto line = launcher_->ReadLine(60000)) {
      run_.lines.push_back(*line);
      if (line->find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Reads to the end and waits for the launcher.
  void Finish() {
    for (std::string& line : launcher_->ReadLines(60000, 300000)) run_.lines.push_back(std::move(line));
    auto status = launcher_->Wait(60000);
    if (status && WIFEXITED(*status)) run_.code = WEXITSTATUS(*status);
    launcher_.reset();
  }

  // The transfer log the launcher's summary names, as lines.
  std::vector<std::string> TransferLog() const {
    std::vector<std::string> lines;
    for (const auto& l : run_.lines)
      if (l.rfind("Transfer Log: ", 0) == 0) {
        std::ifstream in(l.substr(14));
        for (std::string line; std::getline(in, line);) {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          lines.push_back(line);
        }
      }
    return lines;
  }
  std::string LogLineOf(const std::string& path) const {
    for (const auto& l : TransferLog())
      if (l.rfind("File: " + path + ".", 0) == 0 && l.size() > path.size() + 7) return l;
    return {};
  }
  int Summary(const std::string& label) const {
    for (const auto& l : run_.lines)
      if (l.find(label) != std::string::npos) return std::atoi(l.c_str());
    return -1;
  }

  std::string player_, sources_;
  bool mounted_ = false;
  std::optional<test::ScopedEnv> players_, wait_;
  std::optional<test::ChildProcess> manager_, launcher_;
  LauncherRun run_;
};

TEST_F(LauncherWithManagerTest, APlayerThatFillsMidCopySaysWhyAndKeepsNothingOfTheCutFile) {
  if (!MakePlayer(64)) GTEST_SKIP() << "this machine does not let the test mount a tmpfs (needs CAP_SYS_ADMIN)";
  // The copy waits after its first MiB until the player is full.
  const std::string release = sources_ + "/release";
  {
    test::ScopedEnv hold("HUB_TEST_HOLD_COPY_AT", std::to_string(1u << 20));
    test::ScopedEnv go("HUB_TEST_RELEASE_COPY", release);
    StartManager();
  }
  const std::string big = Mp3("big.mp3", 40u << 20);
  StartLauncher({big});
  // Named on the player from its tags (title "Big").
  ASSERT_TRUE(ManagerHolds("Big")) << "the copy was never held";
  {
    // Someone else fills the player while the copy waits, leaving room for the database.
    const std::string filler = player_ + "/filler.bin";
    std::ofstream out(filler, std::ios::binary);
    std::vector<char> block(1 << 20, 'f');
    while (out.write(block.data(), std::streamsize(block.size())) && out.flush()) {
    }
    out.close();
    std::error_code ec;
    fs::resize_file(filler, fs::file_size(filler, ec) - (2u << 20), ec);
  }
  std::ofstream(release).close();
  Finish();
  EXPECT_EQ(run_.code, 1) << run_.Output();
  EXPECT_TRUE(run_.Mentions("Could not send file:")) << run_.Output();
  EXPECT_TRUE(run_.Mentions("Error code: 28")) << run_.Output();
  EXPECT_TRUE(run_.Mentions("No space left on device")) << run_.Output();
  EXPECT_NE(LogLineOf(big).find("error (0x0)(0x1c)."), std::string::npos) << LogLineOf(big);
  EXPECT_EQ(Summary("files transferred."), 0) << run_.Output();
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(player_))
    if (entry.path().filename().string().find("Big.mp3") != std::string::npos) left.push_back(entry.path().string());
  EXPECT_TRUE(left.empty()) << "the cut file stayed: " << ::testing::PrintToString(left);
  manager_->Kill();
  manager_->Wait(10000);
  manager_.reset();
  auto dump = test::ChildProcess({SBXDUMP_PATH, player_ + "/Tarveld.sbx"});
  std::string out;
  while (auto line = dump.ReadLine(30000)) out += *line + "\n";
  dump.Wait(30000);
  EXPECT_NE(out.find("tracks: 0 "), std::string::npos) << "the cut file's record stayed:\n" << out;
}

TEST_F(LauncherWithManagerTest, ASendThatFindsNothingToSendSaysSoAndEndsWithAFailure) {
  ASSERT_TRUE(MakePlayer());
  StartManager();
  const std::string empty = test::MakeTempDir("empty");
  StartLauncher({empty});
  Finish();
  EXPECT_EQ(run_.code, 1) << run_.Output();
  EXPECT_TRUE(run_.Mentions("No files found after path expansions.")) << run_.Output();
}

TEST_F(LauncherWithManagerTest, EachFileOfASendCostsAtMostTwoRequestsAndNoReadOfTheSettings) {
  ASSERT_TRUE(MakePlayer());
  StartManager();
  // What a send of 21 tracks and 21 data files costs beyond a send of one of
  // each, per file: the requests the launcher sends and its reads of the
  // settings store.
  struct Cost {
    uint64_t requests = 0, reads = 0;
  };
  auto send = [&](const std::string& prefix, int count) {
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
      const std::string name = prefix + std::to_string(i);
      files.push_back(File(name + ".bin", 2000));
      files.push_back(Mp3(name + ".mp3", 2000, name));
    }
    const std::string report = sources_ + "/cost-" + prefix + ".txt";
    {
      test::ScopedEnv cost("HUB_TEST_COST_FILE", report);
      StartLauncher(files);
    }
    run_ = {};
    Finish();
    EXPECT_EQ(run_.code, 0) << run_.Output();
    EXPECT_EQ(Summary("files transferred."), 2 * count) << run_.Output();
    Cost c;
    std::ifstream in(report);
    std::string word;
    in >> word >> c.requests >> word >> word >> c.reads;
    EXPECT_TRUE(in) << "no cost report from the launcher";
    return c;
  };
  const Cost one = send("one", 1), many = send("many", 21);
  // An add and its progress window; a save by time may fall within the send.
  EXPECT_LE(many.requests - one.requests, 2u * 40 + 1) << one.requests << " then " << many.requests;
  // Read once a send: what a save by time wrote makes the rest be read again.
  EXPECT_LE(many.reads - one.reads, 4u) << one.reads << " then " << many.reads;
  for (int i = 0; i < 21; ++i) {
    EXPECT_TRUE(fs::exists(player_ + "/!DATA/many" + std::to_string(i) + ".bin")) << i;
    EXPECT_TRUE(fs::exists(player_ + "/Band/00 many" + std::to_string(i) + ".mp3")) << i;
  }
}

TEST_F(LauncherWithManagerTest, CtrlCCountsAndLogsEveryFileThePlayerGot) {
  ASSERT_TRUE(MakePlayer());
  StartManager();
  std::vector<std::string> files;
  for (int i = 0; i < 16; ++i) files.push_back(File("part" + std::to_string(10 + i) + ".bin", 4u << 20));
  StartLauncher(files);
  // Each file's line shows once the next has begun: Ctrl-C while the fifth is sent.
  int begun = 0;
  while (begun < 4 && ReadUntil(" | file ")) ++begun;
  ASSERT_EQ(begun, 4) << run_.Output();
  ::kill(launcher_->pid(), SIGINT);
  Finish();
  EXPECT_EQ(run_.code, 0) << run_.Output();
  int onPlayer = 0;
  for (const auto& f : files) {
    const std::string copy = player_ + "/!DATA/" + fs::path(f).filename().string();
    if (!fs::exists(copy)) continue;
    ++onPlayer;
    EXPECT_EQ(fs::file_size(copy), fs::file_size(f)) << copy;
    EXPECT_NE(LogLineOf(f).find("starting transfer...complete."), std::string::npos) << LogLineOf(f);
  }
  int complete = 0;
  for (const auto& l : TransferLog()) complete += l.ends_with("complete.");
  EXPECT_LT(onPlayer, 16) << "the run was not canceled";
  EXPECT_EQ(Summary("files transferred."), onPlayer) << run_.Output();
  EXPECT_EQ(complete, onPlayer);
  const auto log = TransferLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "Transfer canceled."), log.end());
}

// What a crash (or an older version) left cut on the player is replaced by
// sending the file again: a track whose file a connect found shorter than its
// record, and a file under the track's name that no record names. Neither is
// skipped as already there nor doubled as "(2)"; the file ends whole, once.
TEST_F(LauncherWithManagerTest, ASendReplacesACutFileOfTheSameTrackInsteadOfSkippingOrDoublingIt) {
  auto bytesOf = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  auto send = [&](const std::string& song) {
    run_ = {};
    StartLauncher({song});
    Finish();
    EXPECT_EQ(run_.code, 0) << run_.Output();
    return LogLineOf(song);
  };
  struct Case {
    const char* what;
    const char* title;
    // Leaves the player's file at `path` cut, with or without its record.
    std::function<void(const std::string& path)> cut;
  } cases[] = {
      {"a track the connect found shorter than recorded", "Shortened",
       [&](const std::string& path) {
         ASSERT_EQ(Kdp("Disconnect").status, 0);
         fs::resize_file(path, 100000);
         bool told = false;
         ASSERT_EQ(Kdp("Connect 0").status, 0);
         for (const uint64_t end = platform::TickCount64() + 30000; !told && platform::TickCount64() < end;) {
           auto line = manager_->ReadLine(int(end - platform::TickCount64()));
           if (!line) break;
           told = line->find("shorter than recorded") != std::string::npos;
         }
         EXPECT_TRUE(told) << "the connect did not find the cut file";
       }},
      {"a cut file under the track's name with no record", "Unrecorded",
       [&](const std::string& path) {
         std::string whole = bytesOf(path);
         test::CommandOutput first = Kdp("GetFirstTrack");
         size_t at = first.text.find("id ");
         ASSERT_NE(at, std::string::npos) << first.text;
         ASSERT_EQ(Kdp("DeleteTrack " + first.text.substr(at + 3, first.text.find(',', at) - at - 3)).status, 0);
         ASSERT_TRUE(FilesOf("Unrecorded").empty());
         fs::create_directories(fs::path(path).parent_path());  // the delete took the emptied folder
         std::ofstream(path, std::ios::binary) << whole.substr(0, 100000);
       }},
  };
  ASSERT_TRUE(MakePlayer());
  StartManager();
  ASSERT_EQ(Kdp("Connect 0").status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string song = Mp3(std::string(c.title) + ".mp3", 300000, c.title);
    EXPECT_TRUE(send(song).ends_with("complete.")) << LogLineOf(song);
    std::vector<std::string> files = FilesOf(c.title);
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    const std::string path = files[0];
    c.cut(path);
    ASSERT_LT(fs::file_size(path), fs::file_size(song));

    EXPECT_TRUE(send(song).ends_with("complete.")) << LogLineOf(song);
    EXPECT_EQ(FilesOf(c.title), std::vector<std::string>{path});
    EXPECT_TRUE(bytesOf(path) == bytesOf(song));
    ASSERT_EQ(Kdp("Disconnect").status, 0);
    std::string saved =
        test::RunShellCommand(std::string(SBXDUMP_PATH) + " " + test::ShellQuote(player_ + "/Tarveld.sbx"), 60).text;
    EXPECT_NE(saved.find("tracks: 1 "), std::string::npos) << saved;
    EXPECT_NE(saved.find(" size " + std::to_string(fs::file_size(song))), std::string::npos) << saved;
    // The next case starts from an empty player.
    ASSERT_EQ(Kdp("Connect 0").status, 0);
    test::CommandOutput first = Kdp("GetFirstTrack");
    size_t at = first.text.find("id ");
    ASSERT_NE(at, std::string::npos) << first.text;
    ASSERT_EQ(Kdp("DeleteTrack " + first.text.substr(at + 3, first.text.find(',', at) - at - 3)).status, 0);
  }
}

// The manager killed while the launcher sends the third of three tracks: the
// two copied whole, which no save holds yet, are recorded by the next
// connect, the cut one leaves nothing, and the same send again copies only
// the third, adding nothing twice.
TEST_F(LauncherWithManagerTest, AManagerKilledMidTransferKeepsTheWholeTracksAndASecondSendAddsNothingTwice) {
  ASSERT_TRUE(MakePlayer());
  const std::vector<std::string> songs = {Mp3("a.mp3", 200000, "One"), Mp3("b.mp3", 300000, "Two"),
                                          Mp3("c.mp3", 8u << 20, "Three")};
  {
    // Copies stop after 1 MiB, which only the third reaches.
    test::ScopedEnv hold("HUB_TEST_HOLD_COPY_AT", std::to_string(1u << 20));
    StartManager();
  }
  StartLauncher(songs);
  ASSERT_TRUE(KillManagerWhenItHolds("Three")) << "the third copy was never held";
  StartManager();
  ASSERT_EQ(Kdp("Connect 0").status, 0);
  EXPECT_NE(TracksSaved().find("tracks: 2 "), std::string::npos) << TracksSaved();
  for (size_t i = 0; i < 2; ++i) {
    const auto files = FilesOf(i == 0 ? "One" : "Two");
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    EXPECT_EQ(fs::file_size(files[0]), fs::file_size(songs[i]));
  }
  EXPECT_EQ(FilesOf("Three"), std::vector<std::string>{}) << "the cut copy stayed";

  run_ = {};
  StartLauncher(songs);
  Finish();
  EXPECT_EQ(run_.code, 0) << run_.Output();
  EXPECT_NE(LogLineOf(songs[0]).find("already exists...skipped."), std::string::npos) << LogLineOf(songs[0]);
  EXPECT_NE(LogLineOf(songs[1]).find("already exists...skipped."), std::string::npos) << LogLineOf(songs[1]);
  EXPECT_TRUE(LogLineOf(songs[2]).ends_with("complete.")) << LogLineOf(songs[2]);
  for (const char* title : {"One", "Two", "Three"}) EXPECT_EQ(FilesOf(title).size(), 1u) << title;
  ASSERT_EQ(Kdp("Disconnect").status, 0);
  EXPECT_NE(TracksSaved().find("tracks: 3 "), std::string::npos) << TracksSaved();
}

// The launcher keeps several copies started and the manager copies those
// waiting together as one batch, syncing each folder once before it reports
// any: the manager killed while a batch's big copy is held. At the next
// connect each small track before it is whole and recorded (reported or
// not), the held one and those after it leave no file and no temporary, and
// the same send again copies only those, adding nothing twice.
TEST_F(LauncherWithManagerTest, AManagerKilledMidBatchLeavesEachCopyWholeAndRecordedOrGoneAndNothingTwice) {
  ASSERT_TRUE(MakePlayer());
  // Sent in name order.
  std::vector<std::string> songs;
  for (int i = 0; i < 6; ++i) songs.push_back(Mp3("1-before" + std::to_string(i) + ".mp3", 20000, "Before" + std::to_string(i)));
  songs.push_back(Mp3("2-held.mp3", 8u << 20, "Held"));
  for (int i = 0; i < 6; ++i) songs.push_back(Mp3("3-after" + std::to_string(i) + ".mp3", 20000, "After" + std::to_string(i)));
  {
    test::ScopedEnv hold("HUB_TEST_HOLD_COPY_AT", std::to_string(1u << 20));
    StartManager();
  }
  StartLauncher(songs);
  ASSERT_TRUE(KillManagerWhenItHolds("Held")) << "the big copy was never held";
  StartManager();
  ASSERT_EQ(Kdp("Connect 0").status, 0);
  ASSERT_EQ(Kdp("SaveDatabase").status, 0);
  EXPECT_NE(TracksSaved().find("tracks: 6 "), std::string::npos) << TracksSaved();
  for (int i = 0; i < 6; ++i) {
    const auto files = FilesOf("Before" + std::to_string(i));
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    EXPECT_EQ(fs::file_size(files[0]), fs::file_size(songs[size_t(i)]));
    EXPECT_EQ(FilesOf("After" + std::to_string(i)), std::vector<std::string>{}) << "a cut copy stayed";
  }
  EXPECT_EQ(FilesOf("Held"), std::vector<std::string>{}) << "the cut copy stayed";
  EXPECT_EQ(FilesOf(".hubpart"), std::vector<std::string>{});

  run_ = {};
  StartLauncher(songs);
  Finish();
  EXPECT_EQ(run_.code, 0) << run_.Output();
  for (size_t i = 0; i < songs.size(); ++i) {
    if (i < 6) EXPECT_NE(LogLineOf(songs[i]).find("already exists...skipped."), std::string::npos) << LogLineOf(songs[i]);
    else EXPECT_TRUE(LogLineOf(songs[i]).ends_with("complete.")) << LogLineOf(songs[i]);
  }
  EXPECT_EQ(Summary("files transferred."), 7) << run_.Output();
  EXPECT_EQ(FilesOf("(2)"), std::vector<std::string>{});
  EXPECT_EQ(FilesOf(".hubpart"), std::vector<std::string>{});
  ASSERT_EQ(Kdp("Disconnect").status, 0);
  EXPECT_NE(TracksSaved().find("tracks: 13 "), std::string::npos) << TracksSaved();
}

TEST_F(LauncherWithManagerTest, AFileWhosePlayerFolderWasRemovedMidCopyIsLoggedAsFailed) {
  ASSERT_TRUE(MakePlayer());
  // The copy waits after its first MiB until the player's folder is gone.
  const std::string release = sources_ + "/release";
  {
    test::ScopedEnv hold("HUB_TEST_HOLD_COPY_AT", std::to_string(1u << 20));
    test::ScopedEnv go("HUB_TEST_RELEASE_COPY", release);
    StartManager();
  }
  const uint64_t size = 40u << 20;
  const std::string big = File("big.bin", size);
  StartLauncher({big});
  ASSERT_TRUE(ManagerHolds("big")) << "the copy was never held";
  fs::remove_all(player_);
  std::ofstream(release).close();
  Finish();
  EXPECT_EQ(run_.code, 1) << run_.Output();
  const std::string line = LogLineOf(big);
  EXPECT_FALSE(line.ends_with("complete.")) << line;
  EXPECT_NE(line.find("error ("), std::string::npos) << line;
  EXPECT_TRUE(run_.Mentions("Could not send file:")) << run_.Output();
  EXPECT_EQ(Summary("files transferred."), 0) << run_.Output();
}

// A folder whose files' names hold CR, LF, ESC, a bidi override and a byte
// that is not UTF-8: every report keeps one line per file, none of them raw.
TEST_F(LauncherWithManagerTest, NamesWithLineBreaksAndControlsLeaveEveryReportOneLinePerFile) {
  ASSERT_TRUE(MakePlayer());
  StartManager();
  const std::vector<std::string> names = {"a\nINJECTED-LINE\rb.bin", "esc\x1b[2J.bin", "pl \xE2\x80\xAEgnp.exe.bin",
                                          "bad\xFF.bin", "plain.bin"};
  for (size_t i = 0; i < names.size(); ++i) File(names[i], 1000 + i);
  StartLauncher({sources_});
  Finish();
  EXPECT_EQ(run_.code, 0) << run_.Output();
  std::string reports;
  for (const auto& l : run_.lines)
    if (l.rfind("Transfer Log: ", 0) == 0) reports = fs::path(l.substr(14)).parent_path().string();
  ASSERT_FALSE(reports.empty()) << run_.Output();
  for (const char* report : {"_txlog.txt", "_exlog.txt", "_explist.txt"}) {
    SCOPED_TRACE(report);
    std::ifstream in(reports + "/" + report, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(bytes.ends_with("\r\n")) << bytes;
    std::vector<std::string> lines;
    for (size_t at = 0; at < bytes.size();) {
      const size_t end = bytes.find("\r\n", at);
      lines.push_back(bytes.substr(at, end - at));
      at = end + 2;
    }
    size_t named = 0;
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find_first_of(std::string("\r\n\x1b")), std::string::npos) << line;
      EXPECT_EQ(line.find("\xE2\x80\xAE"), std::string::npos) << line;
      EXPECT_EQ(line.find('\xFF'), std::string::npos) << line;
      EXPECT_NE(line.rfind("INJECTED-LINE", 0), 0u) << "a line of its own";
      if (line.find(sources_ + "/") != std::string::npos && line.find(".bin") != std::string::npos) ++named;
    }
    if (std::string(report) == "_explist.txt") {
      EXPECT_EQ(lines.size(), names.size() + 1) << bytes;
    }
    EXPECT_GE(named, names.size()) << bytes;
  }
}

TEST_F(LauncherWithManagerTest, FlacTheH300CannotPlayGoesToTheDataFolderWithItsReasonAndMakesNoPlaylist) {
  ASSERT_TRUE(MakePlayer());
  StartManager();
  fs::create_directories(sources_ + "/FLAC Album");
  fs::create_directories(sources_ + "/MP3 Album");
  const std::string flac = File("FLAC Album/one.flac", 5000);
  File("FLAC Album/two.flac", 6000);
  Mp3("MP3 Album/song.mp3", 20000);
  StartLauncher({sources_ + "/FLAC Album", sources_ + "/MP3 Album"});
  Finish();
  EXPECT_EQ(run_.code, 0) << run_.Output();
  // The list is built under a status that says so.
  EXPECT_TRUE(run_.Mentions("Looking for files to send...")) << run_.Output();
  EXPECT_FALSE(run_.Mentions("Preparing to delete...")) << run_.Output();
  EXPECT_TRUE(fs::exists(player_ + "/!DATA/one.flac"));
  EXPECT_NE(LogLineOf(flac).find("File is data...the player does not play FLAC files and no conversion is set for "
                                 "them...starting transfer...complete."),
            std::string::npos)
      << LogLineOf(flac);
  const auto log = TransferLog();
  auto has = [&](const std::string& text) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("FLAC Album/' was not created: none of its files is a track on the player.")) << run_.Output();
  EXPECT_FALSE(has("FLAC Album/' created with")) << run_.Output();
  EXPECT_TRUE(has("MP3 Album/' created with 1 items.")) << run_.Output();
  EXPECT_EQ(Summary("playlists created."), 1) << run_.Output();
}

TEST_F(LauncherWithManagerTest, OnATerminalARemoteAnswerEndsTheQuestionAndTheSummaryAsksForEnter) {
  ASSERT_TRUE(MakePlayer());
  StartManager();
  ASSERT_TRUE(WriteSettingDword("Gen_Tx_AutoCloseDialog", 0).ok());
  fs::create_directories(sources_ + "/Disc");
  Mp3("Disc/song.mp3", 20000);
  TerminalDriver terminal;
  test::TerminalChild launcher({kLauncher, sources_ + "/Disc"});
  ASSERT_TRUE(launcher.Started());
  ASSERT_TRUE(launcher.ReadUntil("Answer [yes]/no: ", 60000)) << launcher.Screen();
  test::ChildProcess answer({HUBPLAT_PATH, "answer", "--pid", std::to_string(launcher.pid()), "yes"});
  std::string said;
  while (auto line = answer.ReadLine(30000)) said += *line + "\n";
  answer.Wait(30000);
  EXPECT_NE(said.find("sent: answer message box with yes"), std::string::npos) << said;
  // The answer from afar ends the question as Enter would; the summary then says what it waits for.
  EXPECT_TRUE(launcher.ReadUntil("Press Enter to close.", 60000)) << launcher.Screen();
  EXPECT_NE(launcher.Screen().find("-> yes"), std::string::npos) << launcher.Screen();
  EXPECT_NE(launcher.Screen().find("1 playlists created."), std::string::npos) << launcher.Screen();
  ASSERT_TRUE(launcher.Type("\n"));
  const std::optional<int> status = launcher.Wait(60000);
  ASSERT_TRUE(status.has_value()) << "the launcher did not end:\n" << launcher.Screen();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << launcher.Screen();
}

}  // namespace
}  // namespace hub
