// The device manager as a real process: start-up decisions, the request
// block, the tray, closing and the immediate exit, driven from outside as a
// person (hubplat) and a client (kdpcall) would.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/product_profile.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/named_mutex.h"
#include "platform/kernel/shared_object.h"
#include "platform/paths.h"
#include "platform/window/window.h"
#include "support/audio_fixtures.h"
#include "support/child_process.h"
#include "support/hermetic_env.h"
#include "support/metadata_fixture.h"
#include "manager_process_fixture.h"
#include "terminal_child.h"

namespace hub {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;

constexpr int kWaitMs = 15000;

using Output = test::CommandOutput;
using test::ShellQuote;

Output RunTool(const std::string& command) { return test::RunShellCommand(command, 30); }

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The command line of a kdpcall request to this product's manager.
std::string KdpcallLine(const std::string& args) { return std::string(KDPCALL_PATH) + " --product irivmgr " + args; }
Output Kdpcall(const std::string& args) { return RunTool(KdpcallLine(args)); }
Output Hubplat(const std::string& args) { return RunTool(std::string(HUBPLAT_PATH) + " " + args); }

class ManagerTest : public test::ManagerProcessTest {
 protected:
  void SetUp() override {
    ManagerProcessTest::SetUp();
    port_ = test::FreePort();
    EXPECT_TRUE(WriteSettingDword("KW_PortT", port_).ok());
  }

  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{std::string(HUBWARDEN_DIR) + "/irivmgr"};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv);
  }

  // Reads lines until one holds `text`; everything read is kept in `seen_`.
  bool WaitForLine(ChildProcess& child, const std::string& text, int timeoutMs = kWaitMs) {
    const uint64_t end = platform::TickCount64() + timeoutMs;
    for (;;) {
      const uint64_t now = platform::TickCount64();
      if (now >= end) return false;
      auto line = child.ReadLine(static_cast<int>(end - now));
      if (!line) return false;
      seen_ += *line + "\n";
      if (line->find(text) != std::string::npos) return true;
    }
  }

  // What the manager printed so far, for a failure's message: a lost player
  // or a box it showed explains an answer that went wrong.
  std::string Printed(ChildProcess& manager) {
    while (auto line = manager.ReadLine(300)) seen_ += *line + "\n";
    return "\nthe manager printed:\n" + seen_;
  }

  // The manager's window exists (its start-up is done).
  bool WaitForWindow() {
    const uint64_t end = platform::TickCount64() + kWaitMs;
    while (platform::TickCount64() < end) {
      if (platform::FindWindowByClass(TheProductProfile().windowClassName)) return true;
      platform::SleepMs(10);
    }
    return false;
  }

  static int ExitCode(std::optional<int> status) { return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1; }

  uint32_t port_ = 0;
  std::string seen_;
};

TEST_F(ManagerTest, WithoutDeviceSupportShowsError629AndEnds) {
  ASSERT_TRUE(WriteSettingDword("Vad_InstallResult", 0).ok());
  // The check comes before the skin registration.
  for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{"-s", "x.tsk"}}) {
    auto manager = Start(args);
    EXPECT_TRUE(WaitForLine(*manager, "error code 629")) << seen_;
    EXPECT_EQ(ExitCode(manager->Wait(kWaitMs)), 0);
    EXPECT_EQ(platform::FindWindowByClass(TheProductProfile().windowClassName), 0u);
  }
  EXPECT_NE(seen_.find("Tarveld Manager could not start.  No device support options were detected."),
            std::string::npos);
}

TEST_F(ManagerTest, SkinRegistrationCopiesTheFileOrSaysWhy) {
  const std::string appData = test::MakeTempDir("appdata");
  const std::string source = test::MakeTempDir("skins") + "/my skin.TSK";
  std::ofstream(source) << "skin bytes";
  const std::string wrong = fs::path(source).replace_extension(".zip").string();
  std::ofstream(wrong) << "zip";
  struct Case {
    std::string appData, commandLine, expected;
  } cases[] = {
      {appData, "-s  \"" + source + "\" ", "Glimmet Skin \"my skin.tsk\" has been registered."},
      {appData, "-s" + wrong, "does not appear to be a valid " + TheProductProfile().webServerName + " Skin file."},
      {"", "-s " + source, "could not be registered"},
      {appData, "-s /nowhere/gone.tsk", "could not be registered"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(WriteSettingString("Gen_AppDataDir", c.appData).ok());
    auto manager = Start({c.commandLine});
    EXPECT_TRUE(WaitForLine(*manager, c.expected)) << c.commandLine << "\n" << seen_;
    EXPECT_EQ(ExitCode(manager->Wait(kWaitMs)), 0);
  }
  std::ifstream copied(appData + "/skins/my skin.tsk");
  std::string content;
  std::getline(copied, content);
  EXPECT_EQ(content, "skin bytes");
}

TEST_F(ManagerTest, SecondCopyBringsTheFirstForwardAndEnds) {
  ASSERT_TRUE(WriteSettingDword("Vad_InstallResult", 0x80000000u).ok());
  auto first = Start();
  ASSERT_TRUE(WaitForWindow());
  auto second = Start();
  EXPECT_EQ(ExitCode(second->Wait(kWaitMs)), 0);
  EXPECT_TRUE(WaitForLine(*first, "Tarveld Manager is already running.")) << seen_;
  // Still the one manager.
  EXPECT_NE(Kdpcall("IsConnected").text.find("R 0"), std::string::npos);
}

TEST_F(ManagerTest, WithoutDriverBitRequestsAreAcknowledgedWithoutEffect) {
  ASSERT_TRUE(WriteSettingDword("Vad_InstallResult", 1u << 18).ok());
  auto manager = Start();
  ASSERT_TRUE(WaitForWindow());
  Output connect = Kdpcall("Connect 0");
  EXPECT_EQ(connect.status, 0) << connect.text;
  Output connected = Kdpcall("IsConnected");
  EXPECT_NE(connected.text.find("R 0"), std::string::npos) << connected.text;
  Output tray = Hubplat("tray --pid " + std::to_string(manager->pid()));
  EXPECT_EQ(tray.text.find("icon 0x80040000"), std::string::npos) << tray.text;
  // No web server: nothing listens on the port.
  EXPECT_NE(RunTool("curl -sS -o /dev/null http://127.0.0.1:" + std::to_string(port_) + "/").status, 0);
  manager->Kill();
  EXPECT_EQ(seen_.find("web server"), std::string::npos);
}

TEST_F(ManagerTest, TrayDisconnectSkipsExactlyOneClientConnect) {
  auto manager = Start();
  ASSERT_TRUE(WaitForLine(*manager, "web server listening on http://127.0.0.1:" + std::to_string(port_) + "/"));
  ASSERT_EQ(Kdpcall("Connect 0").status, 0);
  ASSERT_NE(Kdpcall("IsConnected").text.find("R 1"), std::string::npos);
  const std::string pid = std::to_string(manager->pid());
  Output tray = Hubplat("tray --pid " + pid);
  EXPECT_NE(tray.text.find("tip \"Tarveld Manager - iRiver\""), std::string::npos) << tray.text;
  ASSERT_EQ(Hubplat("tray --pid " + pid + " right 502").status, 0);
  // The menu command is posted; a request after it sees it done.
  const uint64_t end = platform::TickCount64() + kWaitMs;
  while (Kdpcall("IsConnected").text.find("R 0") == std::string::npos && platform::TickCount64() < end)
    platform::SleepMs(20);
  ASSERT_NE(Kdpcall("IsConnected").text.find("R 0"), std::string::npos);
  Kdpcall("Connect 0");  // answered without running
  EXPECT_NE(Kdpcall("IsConnected").text.find("R 0"), std::string::npos);
  Kdpcall("Connect 0");
  EXPECT_NE(Kdpcall("IsConnected").text.find("R 1"), std::string::npos);
}

TEST_F(ManagerTest, ImmediateExitWaitsForTheRunningSaveAndEndsWithCode1) {
  auto manager = Start();
  ASSERT_TRUE(WaitForWindow());
  Kdpcall("Connect 0");
  Kdpcall("SetOwnerName \"Road Warrior\"");
  Kdpcall("SaveDatabase");  // queued for the background saver
  ASSERT_EQ(Hubplat("post KDPWNC_TV 0x4C8").status, 0);
  EXPECT_EQ(ExitCode(manager->Wait(kWaitMs)), 1);
  // The database on the player is whole and holds the change.
  Output dump = RunTool(std::string(SBXDUMP_PATH) + " " + ShellQuote(player_ + "/Tarveld.sbx"));
  EXPECT_EQ(dump.status, 0) << dump.text;
  EXPECT_NE(dump.text.find("Road Warrior"), std::string::npos) << dump.text;
}

// A question or the tray menu waiting in the terminal for its person does
// not stop the window's other work: clients' requests are answered meanwhile,
// and the manager still acts on the answer.
TEST_F(ManagerTest, RequestsAreAnsweredWhileAQuestionOrTheTrayMenuWaits) {
  test::ScopedEnv wait("HUB_UI_WAIT_MS", std::string("-1"));  // questions wait for hubplat
  auto manager = Start();
  ASSERT_TRUE(WaitForWindow());
  const std::string pid = std::to_string(manager->pid());
  struct Case {
    std::string opens, shows, answer;
  };
  for (const Case& c : {Case{"post KDPWNC_TV 0x10", "Do you still want to close Tarveld Manager?", "no"},
                        Case{"tray --pid " + pid + " right", "Exit Tarveld Manager", "menu 0"}}) {
    SCOPED_TRACE(c.opens);
    ASSERT_EQ(Hubplat(c.opens).status, 0);
    ASSERT_TRUE(WaitForLine(*manager, c.shows)) << Printed(*manager);
    const Output asked = Kdpcall("IsConnected");
    EXPECT_NE(asked.text.find("R 0"), std::string::npos) << asked.text;
    const Output answered = Hubplat("answer --pid " + pid + " " + c.answer);
    ASSERT_EQ(answered.status, 0) << answered.text;
  }
  // Both were answered "no": the manager runs on and still serves.
  EXPECT_NE(Kdpcall("IsConnected").text.find("R 0"), std::string::npos);
  EXPECT_FALSE(manager->Wait(0).has_value());
}

TEST_F(ManagerTest, CloseAsksUnlessDisabledAndLeavesNoNamesBehind) {
  ::setenv("HUB_UI_WAIT_MS", "-1", 1);  // questions wait for hubplat
  auto manager = Start();
  ASSERT_TRUE(WaitForWindow());
  ASSERT_EQ(Hubplat("post KDPWNC_TV 0x10").status, 0);
  ASSERT_TRUE(WaitForLine(*manager, "We recommend that you do not close Tarveld Manager."));
  const std::string pid = std::to_string(manager->pid());
  ASSERT_EQ(Hubplat("answer --pid " + pid + " no").status, 0);
  EXPECT_NE(Kdpcall("IsConnected").text.find("R 0"), std::string::npos);  // still serving

  ASSERT_EQ(Hubplat("post KDPWNC_TV 0x10").status, 0);
  ASSERT_TRUE(WaitForLine(*manager, "Do you still want to close Tarveld Manager?"));
  ASSERT_EQ(Hubplat("answer --pid " + pid + " yes").status, 0);
  EXPECT_EQ(ExitCode(manager->Wait(kWaitMs)), 0);

  // Without the question when disabled.
  ASSERT_TRUE(WriteSettingDword("Gen_DisableKestMgrCloseConfirm", 1).ok());
  seen_.clear();
  manager = Start();
  ASSERT_TRUE(WaitForWindow());
  ASSERT_EQ(Hubplat("post KDPWNC_TV 0x10").status, 0);
  EXPECT_EQ(ExitCode(manager->Wait(kWaitMs)), 0);
  while (manager->ReadLine(100)) {
  }
  const ProductProfile& p = TheProductProfile();
  for (const std::string& name :
       {p.mappingName, p.preSemaphoreName, p.completionSemaphoreName, p.extensionSemaphoreName})
    EXPECT_FALSE(fs::exists("/dev/shm" + platform::KernelObjectName(name))) << name;
}

TEST_F(ManagerTest, InterruptClosesWithoutTheQuestionWhenNotOnATerminal) {
  auto manager = Start();
  ASSERT_TRUE(WaitForWindow());
  Kdpcall("IsConnected");  // answered: start-up is over and the loop runs
  ::kill(manager->pid(), SIGINT);
  EXPECT_EQ(ExitCode(manager->Wait(kWaitMs)), 0);
}

// Stopped by the system (kill's SIGTERM, as at a shutdown) or by its terminal
// closing (SIGHUP), the manager on a terminal closes as the close command
// does but without the question, which nobody there asked for, and saves the
// player's database: a question then would hold the close until the process
// is killed, and a hangup would end it unsaved.
TEST_F(ManagerTest, OnATerminalAStopFromTheSystemOrAHangupClosesWithoutTheQuestionAndSaves) {
  std::ofstream(player_ + "/Tarveld.iDB") << "";
  const std::string program = std::string(HUBWARDEN_DIR) + "/irivmgr";
  for (const bool hangup : {false, true}) {
    SCOPED_TRACE(hangup ? "terminal closed" : "SIGTERM");
    test::TerminalChild manager({program});
    ASSERT_TRUE(manager.Started());
    ASSERT_TRUE(WaitForWindow());
    ASSERT_EQ(Kdpcall("Connect 0").status, 0);
    ASSERT_NE(Kdpcall("SetOwnerName \"Night Shift\"").text.find("R "), std::string::npos);
    if (hangup) {
      manager.CloseTerminal();
    } else {
      ::kill(manager.pid(), SIGTERM);
    }
    const std::optional<int> status = manager.Wait(kWaitMs);
    ASSERT_TRUE(status.has_value()) << "the manager did not end:\n" << manager.Screen();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n" << manager.Screen();
    EXPECT_EQ(manager.Screen().find("Do you still want to close"), std::string::npos) << manager.Screen();
    Output dump = RunTool(std::string(SBXDUMP_PATH) + " " + ShellQuote(player_ + "/Tarveld.sbx"));
    EXPECT_NE(dump.text.find("Night Shift"), std::string::npos) << dump.text;
    ASSERT_TRUE(WriteSettingDword("KW_PortT", port_ = test::FreePort()).ok());
  }
}

TEST_F(ManagerTest, PlayAllTracksWritesTheStreamPlaylistAndStartsIt) {
  fs::create_directories(player_ + "/Band");
  std::ofstream(player_ + "/Band/01 Song.mp3", std::ios::binary) << std::string(3000, 's');
  std::ofstream(player_ + "/Tarveld.iDB") << "";
  ASSERT_TRUE(WriteSettingDword("KW_PortT", 0).ok());  // the playlist names the default port; the server may find it taken
  // Programs other tests of this process started are in the log already.
  const size_t before = ReadShellRequests().size();
  auto manager = Start();
  ASSERT_TRUE(WaitForWindow());
  Kdpcall("Connect 0");
  const std::string pid = std::to_string(manager->pid());
  // The command has no menu entry: the icon is clicked (the menu dismissed),
  // then the command is posted as another program would.
  ASSERT_EQ(Hubplat("tray --pid " + pid + " right 0").status, 0);
  ASSERT_EQ(Hubplat("post KDPWNC_TV 0x111 523 0").status, 0);
  const uint64_t end = platform::TickCount64() + kWaitMs;
  std::vector<std::string> requests;
  while ((requests = ReadShellRequests()).size() <= before && platform::TickCount64() < end) platform::SleepMs(20);
  ASSERT_GT(requests.size(), before) << "no program started";
  const std::string line = requests[before];
  ASSERT_NE(line.find("/pipecast/"), std::string::npos) << line;
  const std::string file = line.substr(line.find('\t') + 1, line.rfind('\t') - line.find('\t') - 1);
  std::ifstream m3u(file, std::ios::binary);
  std::stringstream content;
  content << m3u.rdbuf();
  const std::string text = content.str();
  EXPECT_EQ(text.rfind("#EXTM3U\r\n#EXTINF:", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nhttp://127.0.0.1:8049/stream/"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

// A file already on the player is found by the first connect (the family's
// rebuild marker) and streams byte for byte from the manager's web server.
TEST_F(ManagerTest, TrackOnThePlayerStreamsFromTheWebServer) {
  fs::create_directories(player_ + "/Band");
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  std::ofstream(player_ + "/Band/01 Song.mp3", std::ios::binary) << bytes;
  std::ofstream(player_ + "/Tarveld.iDB") << "";
  auto manager = Start();
  // The window can be up before the web server listens.
  ASSERT_TRUE(WaitForLine(*manager, "web server listening on http://127.0.0.1:" + std::to_string(port_) + "/"))
      << seen_;
  ASSERT_TRUE(WaitForWindow());
  ASSERT_EQ(Kdpcall("Connect 0").status, 0);
  Output first = Kdpcall("GetFirstTrack");
  const size_t at = first.text.find("id ");
  ASSERT_NE(at, std::string::npos) << first.text;
  const std::string id = first.text.substr(at + 3, first.text.find(',', at) - at - 3);
  const std::string out = test::MakeTempDir("download") + "/track.mp3";
  Output curl = RunTool("curl -sS -f -o " + ShellQuote(out) + " http://127.0.0.1:" + std::to_string(port_) + "/stream/" + id +
                        "/01%20Song.mp3");
  ASSERT_EQ(curl.status, 0) << curl.text;
  std::ifstream in(out, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_TRUE(got.str() == bytes) << got.str().size();
}

// A track whose tag holds a compressed frame (Debian's id3lib crashes on any)
// is read by the first connect's rebuild, and the database is written.
TEST_F(ManagerTest, ARebuildReadsATrackWhoseTagHoldsACompressedFrame) {
  fs::create_directories(player_ + "/Band");
  ASSERT_TRUE(test::MakeMp3WithCompressedTitle(player_ + "/Band/01 Packed.mp3", "Packed Title"));
  std::ofstream(player_ + "/Tarveld.iDB") << "";
  ASSERT_TRUE(WriteSettingDword("Gen_DisableKestMgrCloseConfirm", 1).ok());
  auto manager = Start();
  ASSERT_TRUE(WaitForWindow());
  ASSERT_EQ(Kdpcall("Connect 0").status, 0);
  Output first = Kdpcall("GetFirstTrack");
  const size_t at = first.text.find("id ");
  ASSERT_NE(at, std::string::npos) << first.text;
  const std::string id = first.text.substr(at + 3, first.text.find(',', at) - at - 3);
  EXPECT_NE(Kdpcall("GetTrackInfo " + id).text.find("track title=Packed Title"), std::string::npos);
  EXPECT_EQ(Kdpcall("SaveDatabase").status, 0);
  ASSERT_EQ(Hubplat("post KDPWNC_TV 0x10").status, 0);
  EXPECT_EQ(ExitCode(manager->Wait(kWaitMs)), 0);
  Output dump = RunTool(std::string(SBXDUMP_PATH) + " " + ShellQuote(player_ + "/Tarveld.sbx"));
  EXPECT_NE(dump.text.find("tracks: 1"), std::string::npos) << dump.text;
}

// The shell's whole path through the real manager: attach, connect, list the
// tracks, add a track file, make a playlist of it, save, and read it back both
// through the client and from the player's database file.
TEST_F(ManagerTest, ClientAddsATrackAndAPlaylistThatAreSavedOnThePlayer) {
  fs::create_directories(player_ + "/Band");
  std::ofstream(player_ + "/Band/01 Old.mp3", std::ios::binary) << std::string(4000, 'o');
  std::ofstream(player_ + "/Tarveld.iDB") << "";
  const std::string source = test::MakeTempDir("pc") + "/new.mp3";
  std::ofstream(source, std::ios::binary) << std::string(5000, 'n');
  ASSERT_TRUE(WriteSettingDword("Gen_DisableKestMgrCloseConfirm", 1).ok());
  auto manager = Start();
  ASSERT_TRUE(WaitForWindow());
  ASSERT_EQ(Kdpcall("Connect 0").status, 0);
  EXPECT_NE(Kdpcall("GetFirstTrack").text.find("id "), std::string::npos);

  auto idOf = [](const Output& o) {
    size_t at = o.text.find("id ");
    return at == std::string::npos ? std::string() : o.text.substr(at + 3, o.text.find(',', at) - at - 3);
  };
  Output added = Kdpcall("AddTrackFile " + ShellQuote(source) + " 'artist=New Band;album=Fresh;title=Hello;track=2'");
  const std::string track = idOf(added);
  ASSERT_FALSE(track.empty()) << added.text;
  const std::string playlist = idOf(Kdpcall("CreatePlaylist 'Road Trip'"));
  ASSERT_FALSE(playlist.empty());
  Kdpcall("ClearIdBatch");
  Kdpcall("AddToIdBatch " + track);
  Kdpcall("AddBatchToPlaylist " + playlist);
  EXPECT_EQ(Kdpcall("SaveDatabase").status, 0);

  EXPECT_NE(Kdpcall("GetPlaylistName " + playlist).text.find("T Road Trip"), std::string::npos);
  EXPECT_EQ(idOf(Kdpcall("GetFirstPlaylistItem " + playlist)), track);
  Output path = Kdpcall("GetTrackFilePath " + track);
  EXPECT_NE(path.text.find(".mp3"), std::string::npos) << path.text;
  // Without a type given, the kind is the source's: an Ogg file is no MP3 on the player.
  const std::string ogg = test::MakeTempDir("pc") + "/new.ogg";
  std::ofstream(ogg, std::ios::binary) << std::string(5000, 'g');
  const std::string oggTrack = idOf(Kdpcall("AddTrackFile " + ShellQuote(ogg) + " 'artist=New Band;title=Vorbis'"));
  ASSERT_FALSE(oggTrack.empty());
  Output oggPath = Kdpcall("GetTrackFilePath " + oggTrack);
  EXPECT_NE(oggPath.text.find(".ogg"), std::string::npos) << oggPath.text;

  ASSERT_EQ(Hubplat("post KDPWNC_TV 0x10").status, 0);
  EXPECT_EQ(ExitCode(manager->Wait(kWaitMs)), 0);
  Output dump = RunTool(std::string(SBXDUMP_PATH) + " " + ShellQuote(player_ + "/Tarveld.sbx"));
  EXPECT_NE(dump.text.find("playlist " + playlist + "  items 1: " + track), std::string::npos) << dump.text;
  EXPECT_NE(dump.text.find("name: \"Road Trip\""), std::string::npos);
  EXPECT_NE(dump.text.find("tracks: 3"), std::string::npos);
}

// A copy "to the computer" whose target lies on the player itself, however it
// is spelled, is refused and leaves the player's files as they were; a copy to
// a folder of the computer still arrives.
TEST_F(ManagerTest, CopyToTheComputerNeverWritesOntoThePlayer) {
  fs::create_directories(player_ + "/Band");
  std::ofstream(player_ + "/Band/01 Old.mp3", std::ios::binary) << std::string(4000, 'o');
  std::ofstream(player_ + "/Tarveld.iDB") << "";
  ASSERT_TRUE(WriteSettingDword("Gen_DisableKestMgrCloseConfirm", 1).ok());
  auto manager = Start();
  ASSERT_TRUE(WaitForWindow());
  ASSERT_EQ(Kdpcall("Connect 0").status, 0);
  Output first = Kdpcall("GetFirstTrack");
  size_t at = first.text.find("id ");
  ASSERT_NE(at, std::string::npos) << first.text;
  const std::string track = first.text.substr(at + 3, first.text.find(',', at) - at - 3);
  ASSERT_EQ(Kdpcall("SaveDatabase").status, 0);
  Output trackPath = Kdpcall("GetTrackFilePath " + track);
  size_t colon = trackPath.text.find(":\\");
  ASSERT_NE(colon, std::string::npos) << trackPath.text;
  const std::string drive = trackPath.text.substr(colon - 1, 2);  // "E:"
  fs::create_directories(player_ + "/Playlists");
  std::ofstream(player_ + "/Tarveld.nav") << "navigation";
  auto bytesOf = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::vector<std::string> kept = {player_ + "/Tarveld.sbx", player_ + "/Tarveld.nav",
                                         player_ + "/Band/01 Old.mp3"};
  std::vector<std::string> before;
  for (const auto& f : kept) before.push_back(bytesOf(f));
  ASSERT_FALSE(before[0].empty());

  const std::string pc = test::MakeTempDir("pc");
  fs::create_directory_symlink(player_, pc + "/player-link");
  const std::string targets[] = {
      drive + "\\Tarveld.sbx",
      drive + "\\Tarveld.nav",
      drive + "\\Playlists",
      drive + "\\Band\\01 Old.mp3",
      drive + "\\New\\copy.mp3",
      player_ + "/Tarveld.sbx",
      player_ + "/Band/../Tarveld.nav",
      pc + "/player-link/Tarveld.sbx",
      pc + "/player-link/Band/new.mp3",
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    Output copy = Kdpcall("CopyTrackFromDevice " + track + " " + ShellQuote(target) + " 0");
    EXPECT_NE(copy.status, 0) << copy.text;
    EXPECT_NE(copy.text.find("on the player"), std::string::npos) << copy.text;
  }
  // A copy to the computer arrives whole.
  ASSERT_EQ(Kdpcall("CopyTrackFromDevice " + track + " " + ShellQuote(pc + "/copy.mp3") + " 0").status, 0);
  const uint64_t end = platform::TickCount64() + kWaitMs;
  while (bytesOf(pc + "/copy.mp3") != before[2] && platform::TickCount64() < end) platform::SleepMs(10);
  EXPECT_EQ(bytesOf(pc + "/copy.mp3"), before[2]);

  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(bytesOf(kept[i]), before[i]) << kept[i];
  EXPECT_TRUE(fs::is_directory(player_ + "/Playlists"));
  EXPECT_FALSE(fs::exists(player_ + "/New"));
  EXPECT_FALSE(fs::exists(player_ + "/Band/new.mp3"));
  ASSERT_EQ(Hubplat("post KDPWNC_TV 0x10").status, 0);
  EXPECT_EQ(ExitCode(manager->Wait(kWaitMs)), 0);
}

// A long query through the manager holds neither the device, nor its web
// server, nor the request block the clients share: while it runs a track is
// streamed and another client reads and changes a track, each answered
// before the query ends, and the query stops at its bound with the full
// error. The join below could look at 150^4 = 506 million combinations, past
// the 8 a row its row limit allows (WHERE names a column no joined row has, so
// every combination is tested whole, and its first term rejects each one
// before that column is read). Without the sanitizers the join runs many
// times faster, so the limit is larger there: the query must outlast two
// rounds of the other clients, each of which starts four programs, on a
// machine busy with other suites too (a quarter of this limit ran out after
// one round there).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kLongQueryMaxRows = 6400000;
#else
constexpr uint32_t kLongQueryMaxRows = 25600000;
#endif
TEST_F(ManagerTest, AQueryRunsBesideThePageServerAndStopsAtItsBound) {
  fs::create_directories(player_ + "/Band");
  for (int i = 0; i < 150; ++i) std::ofstream(player_ + "/Band/" + std::to_string(i) + ".mp3", std::ios::binary) << "x";
  std::ofstream(player_ + "/Tarveld.iDB") << "";
  ASSERT_TRUE(WriteSettingDword("SQL_MaxRows", kLongQueryMaxRows).ok());
  auto manager = Start();
  ASSERT_TRUE(WaitForLine(*manager, "web server listening on http://127.0.0.1:" + std::to_string(port_) + "/")) << seen_;
  ASSERT_TRUE(WaitForWindow());
  ASSERT_EQ(Kdpcall("Connect 0").status, 0);
  Output all = Kdpcall("RunQuery 'SELECT id FROM audio'");
  ASSERT_NE(all.text.find("R 150"), std::string::npos) << all.text;
  const size_t at = all.text.find("id ");
  const std::string id = all.text.substr(at + 3, all.text.find(',', at) - at - 3);

  ChildProcess query({KDPCALL_PATH, "--product", "irivmgr", "RunQuery",
                      "SELECT audio.id FROM audio, audio, audio, audio WHERE audio.year = -1 AND audio.nosuch = 1"});
  // The query's client holds the request block while it starts the query
  // (and briefly each time it asks for the answer): once seen held, the
  // manager has the query.
  auto block = platform::NamedMutex::Create("KDPREQ" + TheProductProfile().objectNameCode);
  const uint64_t end = platform::TickCount64() + kWaitMs;
  while (block->TryLockFor(0) && platform::TickCount64() < end) {
    block->Unlock();
    platform::SleepMs(1);
  }
  // A stream reads the track's record under the device lock; the requests go
  // through the block. Each round is counted when all of it was answered
  // before the query ended.
  bool ended = false;
  auto running = [&] { return !(ended = ended || query.Wait(0).has_value()); };
  int roundsWhileRunning = 0;
  std::string failures;
  for (int round = 0; roundsWhileRunning < 2 && running(); ++round) {
    Output stream =
        RunTool("curl -sS -f -m 25 -o /dev/null http://127.0.0.1:" + std::to_string(port_) + "/stream/" + id + "/t.mp3");
    Output connected = Kdpcall("IsConnected");
    Output info = Kdpcall("GetTrackInfo " + id);
    Output changed = Kdpcall("SetTrackInfo " + id + " 'comment=round " + std::to_string(round) + "'");
    bool good = stream.status == 0 && connected.text.find("R 1") != std::string::npos &&
                info.text.find("track path=") != std::string::npos && changed.text.find("R 0") != std::string::npos;
    if (!good) failures += stream.text + connected.text + info.text + changed.text;
    else if (running()) ++roundsWhileRunning;
  }
  EXPECT_EQ(roundsWhileRunning, 2) << "the other clients waited for the query " << failures;

  std::string answer;
  while (auto line = query.ReadLine(60000)) answer += *line + "\n";
  EXPECT_EQ(answer,
            "R 0\nid 0,0,0,0 \ndriver error 0x80004005: Too many row combinations: the join looked at 8 for each row the "
            "limit allows.\n\nSQL_MaxRows\n" + std::to_string(kLongQueryMaxRows) + "\n");
  EXPECT_NE(Kdpcall("RunQuery 'SELECT id FROM audio WHERE year = 0'").text.find("R 150"), std::string::npos);
}

// A join that runs for hours unless stopped: 150^5 combinations, each
// tested whole, under a row limit that allows them all.
constexpr const char* kEndlessJoin =
    "SELECT audio.id FROM audio, audio, audio, audio, audio WHERE audio.year = -1 AND audio.nosuch = 1";

// The threads of the process `pid` named `name` (the group of workers they
// belong to) running or ready to run now: a statement's thread busy with the
// endless join (an idle query thread, kept for the next statement, sleeps).
// Only the statements' own threads count: the window's thread is busy for a
// moment with each request, which on a loaded machine may look like a statement.
size_t ManagerBusyThreads(pid_t pid, const std::string& name) {
  std::error_code error;
  size_t busy = 0;
  for (fs::directory_iterator task("/proc/" + std::to_string(pid) + "/task", error), end; !error && task != end;
       task.increment(error)) {
    std::ifstream in(task->path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t open = stat.find('('), close = stat.rfind(')');  // the name may hold anything
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) continue;
    if (stat.substr(open + 1, close - open - 1) == name && stat[close + 2] == 'R') ++busy;
  }
  return busy;
}

class QueryManagerTest : public ManagerTest {
 protected:
  // A manager serving 150 tracks, a query answered once.
  void StartWithTracks() {
    fs::create_directories(player_ + "/Band");
    for (int i = 0; i < 150; ++i) std::ofstream(player_ + "/Band/" + std::to_string(i) + ".mp3", std::ios::binary) << "x";
    std::ofstream(player_ + "/Tarveld.iDB") << "";
    EXPECT_TRUE(WriteSettingDword("SQL_MaxRows", 2000000000u).ok());
    manager = Start();
    ASSERT_TRUE(WaitForWindow());
    ASSERT_EQ(Kdpcall("Connect 0").status, 0);
    ASSERT_NE(Kdpcall("RunQuery 'SELECT id FROM audio WHERE year = 0'").text.find("R 150"), std::string::npos);
  }
  // Client processes, each running the endless join, once the manager runs
  // as many of them as its query threads take.
  void StartEndlessQueries(size_t count) {
    for (size_t i = 0; i < count; ++i)
      clients.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{KDP_PEER_PATH, "query", "irivmgr", kEndlessJoin}));
    const size_t pool = std::max(1u, std::thread::hardware_concurrency() - 1);
    ASSERT_TRUE(WaitForBusy([&](size_t n) { return n >= std::min(pool, count); }))
        << ManagerBusyThreads(manager->pid(), "query") << " threads busy";
  }
  // Waits until `enough` holds for the manager's busy threads on several
  // looks in a row (a thread serving a request is busy for a moment only).
  bool WaitForBusy(const std::function<bool(size_t)>& enough, const std::string& threads = "query") {
    const uint64_t end = platform::TickCount64() + kWaitMs;
    for (int inARow = 0; inARow < 5;) {
      inARow = enough(ManagerBusyThreads(manager->pid(), threads)) ? inARow + 1 : 0;
      if (platform::TickCount64() >= end) return false;
      platform::SleepMs(10);
    }
    return true;
  }

  std::unique_ptr<ChildProcess> manager;
  std::vector<std::unique_ptr<ChildProcess>> clients;
};

// Clients killed while their queries run are forgotten: their statements
// stop (the manager's query threads end), and a live client's query and
// requests are answered as usual.
TEST_F(QueryManagerTest, ClientsKilledMidQueryAreForgottenAndTheirStatementsStop) {
  StartWithTracks();
  StartEndlessQueries(17);
  for (auto& client : clients) client->Kill();
  EXPECT_TRUE(WaitForBusy([](size_t n) { return n == 0; }))
      << "the statements of killed clients still run: " << ManagerBusyThreads(manager->pid(), "query") << " threads busy";
  EXPECT_NE(Kdpcall("RunQuery 'SELECT id FROM audio WHERE year = 0'").text.find("R 150"), std::string::npos);
  EXPECT_NE(Kdpcall("IsConnected").text.find("R 1"), std::string::npos);
}

// A query from kdpcall lives with the kdpcall process, not with the terminal
// session whose walk its results join: killed, its statement stops though
// the session (this test's) goes on.
TEST_F(QueryManagerTest, AKilledKdpcallsQueryStopsThoughItsSessionGoesOn) {
  StartWithTracks();
  ChildProcess query({KDPCALL_PATH, "--product", "irivmgr", "RunQuery", kEndlessJoin});
  ASSERT_TRUE(WaitForBusy([](size_t n) { return n > 0; })) << "the statement never ran";
  query.Kill();
  EXPECT_TRUE(WaitForBusy([](size_t n) { return n == 0; }))
      << "the killed kdpcall's statement still runs: " << ManagerBusyThreads(manager->pid(), "query") << " threads busy";
  EXPECT_NE(Kdpcall("RunQuery 'SELECT id FROM audio WHERE year = 0'").text.find("R 150"), std::string::npos);
}

// Ctrl-C with queries running stops them and ends the manager as without
// them, the player's database saved; their clients are told.
TEST_F(QueryManagerTest, InterruptWithQueriesRunningEndsTheManagerAndSaves) {
  StartWithTracks();
  ASSERT_NE(Kdpcall("SetOwnerName \"Road Warrior\"").text.find("R "), std::string::npos);
  StartEndlessQueries(4);
  ::kill(manager->pid(), SIGINT);
  EXPECT_EQ(ExitCode(manager->Wait(kWaitMs)), 0);
  Output dump = RunTool(std::string(SBXDUMP_PATH) + " " + ShellQuote(player_ + "/Tarveld.sbx"));
  EXPECT_NE(dump.text.find("Road Warrior"), std::string::npos) << dump.text;
  for (auto& client : clients) {
    std::string said;
    while (auto line = client->ReadLine(kWaitMs)) said += *line + "\n";
    EXPECT_TRUE(said.find("stopped") != std::string::npos || said.find("not running") != std::string::npos) << said;
  }
}

// A client without StartQuery sends its statement as one RunQuery request:
// the manager's window thread serves its other messages while it runs, and
// Ctrl-C stops it and ends the manager as without it, its client told.
TEST_F(QueryManagerTest, AOneRequestQueryLeavesTheWindowFreeAndCtrlCStopsIt) {
  StartWithTracks();
  ChildProcess query({KDP_PEER_PATH, "runquery", "irivmgr", kEndlessJoin});
  // The one request runs on the window's helper thread, not the query threads.
  ASSERT_TRUE(WaitForBusy([](size_t n) { return n > 0; }, "kdp-apart")) << "the statement never ran";
  Output answered = Hubplat("send KDPWNC_TV 0 --timeout 5000");
  EXPECT_EQ(answered.status, 0) << answered.text;
  EXPECT_FALSE(query.Wait(0).has_value()) << "the statement ended early";
  ::kill(manager->pid(), SIGINT);
  EXPECT_EQ(ExitCode(manager->Wait(kWaitMs)), 0);
  std::string said;
  while (auto line = query.ReadLine(kWaitMs)) said += *line + "\n";
  EXPECT_TRUE(said.find("stopped") != std::string::npos || said.find("not running") != std::string::npos) << said;
}

// Sixteen browsers asking for the tracks page at once are all answered with
// the whole page: pages are made side by side, each taking the device only
// for short copies.
TEST_F(ManagerTest, SixteenBrowsersAtOnceAllGetTheWholeTracksPage) {
  fs::create_directories(player_ + "/Band");
  constexpr int kTracks = 300;
  for (int i = 0; i < kTracks; ++i) {
    std::ofstream(player_ + "/Band/" + std::to_string(1000 + i) + ".mp3", std::ios::binary) << "x";
  }
  std::ofstream(player_ + "/Tarveld.iDB") << "";
  // The manager installs its default skin there.
  ASSERT_TRUE(WriteSettingString("Gen_AppDataDir", test::MakeTempDir("appdata")).ok());
  auto manager = Start();
  ASSERT_TRUE(WaitForLine(*manager, "web server listening on http://127.0.0.1:" + std::to_string(port_) + "/")) << seen_;
  ASSERT_TRUE(WaitForWindow());
  ASSERT_EQ(Kdpcall("Connect 0").status, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/tracks.html";
  Output alone = RunTool("curl -sS -f -m 25 " + ShellQuote(url + "?alone=1"));
  ASSERT_EQ(alone.status, 0) << alone.text;
  ASSERT_EQ(CountOf(alone.text, "/stream/"), kTracks) << alone.text.substr(0, 400);
  std::vector<std::future<Output>> pages;
  // Each address its own, so every page is made rather than sent again.
  for (int i = 0; i < 16; ++i) {
    pages.push_back(std::async(std::launch::async, [&, i] {
      return RunTool("curl -sS -f -m 25 " + ShellQuote(url + "?n=" + std::to_string(i)));
    }));
  }
  for (auto& page : pages) {
    Output reply = page.get();
    EXPECT_EQ(reply.status, 0) << reply.text.substr(0, 400);
    EXPECT_TRUE(reply.text == alone.text);
  }
}

// One batched walk of every track record through kdpcall: the records'
// ids in walk order and each one's title. `between` runs after the first batch.
struct RecordWalk {
  std::vector<std::string> ids;
  std::map<std::string, std::string> titles;
  std::string failure;  // the output of a batch that failed
  int batches = 0;
};

RecordWalk WalkRecords(const std::function<void()>& between = {}) {
  RecordWalk walk;
  for (int start = 1;; start = 0) {
    Output batch = Kdpcall("GetTrackRecords 1 " + std::to_string(start) + " 0 -");
    if (batch.status != 0) {
      walk.failure = batch.text;
      return walk;
    }
    ++walk.batches;
    std::istringstream lines(batch.text);
    std::string line, current;
    bool ended = false;
    while (std::getline(lines, line)) {
      if (line.starts_with("records ")) ended = line.find(" ended") != std::string::npos;
      if (line.starts_with("id ")) {
        current = line.substr(3, line.find(',') - 3);
        walk.ids.push_back(current);
      }
      if (line.starts_with("track title=")) walk.titles[current] = line.substr(12);
    }
    if (ended || walk.batches > 200) return walk;
    if (start == 1 && between) between();
  }
}

std::string IdIn(const Output& o) {
  size_t at = o.text.find("id ");
  return at == std::string::npos ? std::string() : o.text.substr(at + 3, o.text.find(',', at) - at - 3);
}

// Tags edited through the request block show on the next tracks page, which
// the manager makes from the listing it kept before the edits: the page is
// the one it makes after a restart, from the saved player and nothing kept.
TEST_F(ManagerTest, TheTracksPageAfterTagEditsIsThePageOfARestartedManager) {
  fs::create_directories(player_ + "/Band");
  for (int i = 0; i < 40; ++i) {
    std::ofstream(player_ + "/Band/" + std::to_string(1000 + i) + ".mp3", std::ios::binary) << "x";
  }
  std::ofstream(player_ + "/Tarveld.iDB") << "";
  ASSERT_TRUE(WriteSettingString("Gen_AppDataDir", test::MakeTempDir("appdata")).ok());
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/tracks.html";
  auto tracks = [&](const std::string& query) {
    Output page = RunTool("curl -sS -f -m 25 " + ShellQuote(url + query));
    EXPECT_EQ(page.status, 0) << page.text;
    size_t from = page.text.find("<table"), to = page.text.find("</table>");
    return from == std::string::npos || to == std::string::npos ? page.text : page.text.substr(from, to - from);
  };
  std::string edited;
  {
    auto manager = Start();
    ASSERT_TRUE(WaitForLine(*manager, "web server listening on http://127.0.0.1:" + std::to_string(port_) + "/"))
        << seen_;
    ASSERT_TRUE(WaitForWindow());
    ASSERT_EQ(Kdpcall("Connect 0").status, 0);
    const std::string before = tracks("?n=1");
    ASSERT_EQ(CountOf(before, "/stream/"), 40) << before.substr(0, 400);
    RecordWalk walk = WalkRecords();
    ASSERT_EQ(walk.ids.size(), 40u) << walk.failure;
    EXPECT_NE(Kdpcall("EnqueueTrack " + walk.ids[5]).text.find("R 0"), std::string::npos);
    EXPECT_EQ(tracks("?n=2"), before);
    for (const auto& [id, fields] : {std::pair{walk.ids[20], "artist=A Guest;title=First"},
                                     std::pair{walk.ids[3], "title=Later"}, std::pair{walk.ids[20], "track=2"}}) {
      Output changed = Kdpcall("SetTrackInfo " + id + " '" + fields + "'");
      EXPECT_NE(changed.text.find("R 0"), std::string::npos) << changed.text;
    }
    edited = tracks("?n=3");
    EXPECT_LT(edited.find("A Guest - "), edited.find("/stream/" + walk.ids[0] + "/")) << edited.substr(0, 600);
    EXPECT_NE(edited.find("Later"), std::string::npos);
    ::kill(manager->pid(), SIGINT);
    EXPECT_EQ(ExitCode(manager->Wait(kWaitMs)), 0);
  }
  auto manager = Start();
  ASSERT_TRUE(WaitForLine(*manager, "web server listening on http://127.0.0.1:" + std::to_string(port_) + "/")) << seen_;
  ASSERT_TRUE(WaitForWindow());
  ASSERT_EQ(Kdpcall("Connect 0").status, 0);
  EXPECT_EQ(tracks("?n=4"), edited);
}

// Tag edits sent by kdpcall land in the files whatever tag other programs
// wrote there (ffmpeg's v2.4 with a v1 tag, v2.3 with a described comment,
// iTunes' v2.2, v1 alone): the database rebuilt from the files holds them,
// and ffprobe reads them from the files.
TEST_F(ManagerTest, TagEditsSurviveARebuildWhateverTagTheFileHad) {
  const std::string band = player_ + "/Band";
  fs::create_directories(band);
  const std::string sine = "-f lavfi -i sine=frequency=440:duration=2 -c:a libmp3lame -b:a 64k";
  ASSERT_EQ(RunTool("env LC_ALL=C.UTF-8 /usr/bin/ffmpeg -nostdin -loglevel error -y " + sine + " -id3v2_version 4 -write_id3v1 1 "
                    "-metadata title='Min v24' -metadata artist=Old -metadata album=Old -metadata composer=Kept " +
                    ShellQuote(band + "/v24.mp3")).status, 0);
  ASSERT_EQ(RunTool("env LC_ALL=C.UTF-8 /usr/bin/ffmpeg -nostdin -loglevel error -y " + sine + " -write_xing 0 -id3v2_version 0 " +
                    ShellQuote(band + "/audio.mp3")).status, 0);
  ASSERT_TRUE(test::MakeMp3(band + "/v1.mp3", {"--id3v1-only", "--tt", "Only v1", "--ta", "Old", "--tl", "Old"}));
  const std::vector<uint8_t> audio = test::ReadBytes(band + "/audio.mp3");
  fs::remove(band + "/audio.mp3");
  auto comm = [](int major, const std::string& description, const std::string& text) {
    std::vector<uint8_t> body = {0, 'e', 'n', 'g'};
    test::Append(body, description);
    body.push_back(0);
    test::Append(body, text);
    return test::Id3Frame(major, major == 2 ? "COM" : "COMM", body);
  };
  for (int major : {2, 3}) {
    std::vector<uint8_t> frames = test::Id3Frame(major, major == 2 ? "TT2" : "TIT2", test::Latin1Body(major == 2 ? "Min v22" : "Min v23"));
    test::Append(frames, test::Id3Frame(major, major == 2 ? "TP1" : "TPE1", test::Latin1Body("Old")));
    test::Append(frames, test::Id3Frame(major, major == 2 ? "TAL" : "TALB", test::Latin1Body("Old")));
    test::Append(frames, comm(major, "", "plain first"));
    test::Append(frames, comm(major, "Songs-DB_Custom1", "described second"));
    std::vector<uint8_t> file = test::Id3Tag(major, frames);
    test::Append(file, audio);
    test::WriteBytes(band + "/v2" + std::to_string(major) + ".mp3", file);
  }
  std::ofstream(player_ + "/Tarveld.iDB") << "";
  ASSERT_TRUE(WriteSettingDword("Gen_DisableKestMgrCloseConfirm", 1).ok());
  const std::map<std::string, std::string> edits = {
      {"Min v24", "v24"}, {"Min v23", "v23"}, {"Min v22", "v22"}, {"Only v1", "v1"}};
  auto stop = [&](ChildProcess& manager) {
    EXPECT_EQ(Kdpcall("SaveDatabase").status, 0);
    ASSERT_EQ(Hubplat("post KDPWNC_TV 0x10").status, 0);
    EXPECT_EQ(ExitCode(manager.Wait(kWaitMs)), 0);
  };
  {
    auto manager = Start();
    ASSERT_TRUE(WaitForWindow());
    ASSERT_EQ(Kdpcall("Connect 0").status, 0);
    RecordWalk walk = WalkRecords();
    ASSERT_EQ(walk.ids.size(), edits.size()) << walk.failure;
    for (const auto& [id, title] : walk.titles) {
      ASSERT_TRUE(edits.count(title)) << title;
      const std::string name = edits.at(title);
      Output changed = Kdpcall("SetTrackInfo " + id + " 'title=Edited " + name + ";artist=New Artist;comment=note " + name + "'");
      EXPECT_NE(changed.text.find("R 0"), std::string::npos) << changed.text << Printed(*manager);
    }
    stop(*manager);
  }
  // The database is made again from the files.
  fs::remove(player_ + "/Tarveld.sbx");
  std::ofstream(player_ + "/Tarveld.iDB") << "";
  {
    auto manager = Start();
    ASSERT_TRUE(WaitForWindow());
    ASSERT_EQ(Kdpcall("Connect 0").status, 0);
    RecordWalk walk = WalkRecords();
    std::set<std::string> titles;
    for (const auto& [id, title] : walk.titles) {
      titles.insert(title);
      const std::string info = Kdpcall("GetTrackInfo " + id).text;
      EXPECT_NE(info.find("artist=New Artist"), std::string::npos) << info;
      EXPECT_NE(info.find("comment=note "), std::string::npos) << info;
    }
    EXPECT_EQ(titles, (std::set<std::string>{"Edited v1", "Edited v22", "Edited v23", "Edited v24"}));
    stop(*manager);
  }
  Output dump = RunTool(std::string(SBXDUMP_PATH) + " " + ShellQuote(player_ + "/Tarveld.sbx"));
  for (const char* name : {"v24", "v23", "v22", "v1"}) {
    EXPECT_NE(dump.text.find(std::string("Edited ") + name), std::string::npos) << dump.text;
    Output probe = RunTool("env LC_ALL=C.UTF-8 /usr/bin/ffprobe -v error -show_entries format_tags=title,artist,comment -of default=nw=1 " +
                           ShellQuote(band + "/" + name + ".mp3"));
    EXPECT_NE(probe.text.find(std::string("TAG:title=Edited ") + name), std::string::npos) << probe.text;
    EXPECT_NE(probe.text.find("TAG:artist=New Artist"), std::string::npos) << probe.text;
    EXPECT_NE(probe.text.find(std::string("TAG:comment=note ") + name), std::string::npos) << probe.text;
  }
}

// Ogg Vorbis, FLAC and M4A files made by Debian's encoders take their edits
// too: after a rebuild from the files the database (sbxdump) and ffprobe show
// them. A WAV, whose tags no writer here can hold, is refused with the reason
// and keeps its record.
TEST_F(ManagerTest, TagEditsOnOggFlacAndM4aSurviveARebuild) {
  const std::string band = player_ + "/Band";
  fs::create_directories(band);
  const std::string wav = band + "/plain.wav";
  ASSERT_EQ(RunTool("env LC_ALL=C.UTF-8 /usr/bin/ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=2 -ac 2 " +
                    ShellQuote(wav)).status, 0);
  const std::string source = test::MakeTempDir("src") + "/s.wav";
  fs::copy_file(wav, source);
  const std::map<std::string, std::string> makers = {
      {"vorbis.ogg", "/usr/bin/oggenc -Q -t 'Old ogg' -a Old -c MOOD=Kept -o OUT SRC"},
      {"lossless.flac", "/usr/bin/flac -s -f -T 'TITLE=Old flac' -T ARTIST=Old -T MOOD=Kept -o OUT SRC"},
      {"aac.m4a", "/usr/bin/ffmpeg -nostdin -loglevel error -y -i SRC -c:a aac -b:a 64k -metadata 'title=Old m4a' "
                  "-metadata artist=Old -metadata composer=Kept -movflags +faststart OUT"},
  };
  for (const auto& [name, line] : makers) {
    std::string command = line;
    command.replace(command.find("OUT"), 3, ShellQuote(band + "/" + name));
    command.replace(command.find("SRC"), 3, ShellQuote(source));
    ASSERT_EQ(RunTool("env LC_ALL=C.UTF-8 " + command).status, 0) << command;
  }
  std::ofstream(player_ + "/Tarveld.iDB") << "";
  ASSERT_TRUE(WriteSettingDword("Gen_DisableKestMgrCloseConfirm", 1).ok());
  auto stop = [&](ChildProcess& manager) {
    EXPECT_EQ(Kdpcall("SaveDatabase").status, 0);
    ASSERT_EQ(Hubplat("post KDPWNC_TV 0x10").status, 0);
    EXPECT_EQ(ExitCode(manager.Wait(kWaitMs)), 0);
  };
  std::string wavTitle;
  {
    auto manager = Start();
    ASSERT_TRUE(WaitForWindow());
    ASSERT_EQ(Kdpcall("Connect 0").status, 0);
    RecordWalk walk = WalkRecords();
    ASSERT_EQ(walk.ids.size(), 4u) << walk.failure;
    for (const auto& [id, title] : walk.titles) {
      const std::string info = Kdpcall("GetTrackInfo " + id).text;
      if (info.find(".wav") != std::string::npos) {
        wavTitle = title;
        Output refused = Kdpcall("SetTrackInfo " + id + " 'title=Edited wav'");
        EXPECT_EQ(refused.text.find("R 0"), std::string::npos) << refused.text;
        EXPECT_NE(refused.text.find("tags cannot be written into .wav files"), std::string::npos) << refused.text;
        continue;
      }
      const std::string kind = title.substr(title.rfind(' ') + 1);
      Output changed = Kdpcall("SetTrackInfo " + id + " 'title=Edited " + kind + ";artist=New Artist;comment=note " + kind + "'");
      EXPECT_NE(changed.text.find("R 0"), std::string::npos) << changed.text << Printed(*manager);
    }
    stop(*manager);
  }
  fs::remove(player_ + "/Tarveld.sbx");
  std::ofstream(player_ + "/Tarveld.iDB") << "";
  {
    auto manager = Start();
    ASSERT_TRUE(WaitForWindow());
    ASSERT_EQ(Kdpcall("Connect 0").status, 0);
    RecordWalk walk = WalkRecords();
    std::set<std::string> titles;
    for (const auto& [id, title] : walk.titles) titles.insert(title);
    EXPECT_EQ(titles, (std::set<std::string>{"Edited ogg", "Edited flac", "Edited m4a", wavTitle}));
    stop(*manager);
  }
  Output dump = RunTool(std::string(SBXDUMP_PATH) + " " + ShellQuote(player_ + "/Tarveld.sbx"));
  for (const char* kind : {"ogg", "flac", "m4a"}) {
    EXPECT_NE(dump.text.find(std::string("Edited ") + kind), std::string::npos) << dump.text;
    EXPECT_NE(dump.text.find(std::string("note ") + kind), std::string::npos) << dump.text;
  }
  for (const auto& [name, line] : makers) {
    Output probe = RunTool("env LC_ALL=C.UTF-8 /usr/bin/ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 " +
                           ShellQuote(band + "/" + name));
    std::string lower = probe.text;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::string kind = name.substr(name.find('.') + 1);
    for (const std::string& want : {"tag:title=edited " + kind, std::string("tag:artist=new artist"), "tag:comment=note " + kind})
      EXPECT_NE(lower.find(want), std::string::npos) << want << "\n" << probe.text;
    EXPECT_TRUE(lower.find("tag:mood=kept") != std::string::npos || lower.find("tag:composer=kept") != std::string::npos)
        << probe.text;
  }
}

// A terminal session's walk keeps its place while a page renders the tracks
// and another session walks; batched records cross the block many times,
// show the changes made between two batches, and a disconnect fails the next
// batch instead of ending the listing early without a word.
TEST_F(ManagerTest, WalksKeepTheirPlacesAndRecordBatchesCrossTheBlock) {
  // Long names, so a few hundred records fill the area.
  constexpr int kTracks = 2000;
  fs::create_directories(player_ + "/Band");
  for (int i = 0; i < kTracks; ++i)
    std::ofstream(player_ + "/Band/" + std::string(200, 'n') + std::to_string(1000 + i) + ".mp3", std::ios::binary) << "x";
  std::ofstream(player_ + "/Tarveld.iDB") << "";
  // The manager installs its default skin there.
  ASSERT_TRUE(WriteSettingString("Gen_AppDataDir", test::MakeTempDir("appdata")).ok());
  auto manager = Start();
  ASSERT_TRUE(WaitForLine(*manager, "web server listening on http://127.0.0.1:" + std::to_string(port_) + "/")) << seen_;
  ASSERT_TRUE(WaitForWindow());
  ASSERT_EQ(Kdpcall("Connect 0").status, 0);

  Output first = Kdpcall("GetFirstTrack");
  ASSERT_NE(first.text.find("R " + std::to_string(kTracks)), std::string::npos) << first.text;
  const std::string one = IdIn(first), two = IdIn(Kdpcall("GetNextTrack"));
  Output page = RunTool("curl -sS -f -m 25 -o /dev/null http://127.0.0.1:" + std::to_string(port_) + "/tracks.html");
  EXPECT_EQ(page.status, 0) << page.text;
  Output otherSession = RunTool("setsid " + KdpcallLine("GetNextTrack"));
  EXPECT_NE(otherSession.text.find("R 0"), std::string::npos) << otherSession.text;
  Output third = Kdpcall("GetNextTrack");
  EXPECT_NE(third.text.find("R 1"), std::string::npos) << third.text << Printed(*manager);
  const std::string three = IdIn(third);
  EXPECT_FALSE(three.empty());
  EXPECT_NE(three, one);
  EXPECT_NE(three, two);

  // A shell in a container whose session began outside it reads its session
  // id as 0; its calls still continue one walk.
  if (RunTool("unshare --pid --fork true").status == 0) {
    // The leak check reads /proc, which shows the outer namespace's processes here.
    Output contained = RunTool("env ASAN_OPTIONS=detect_leaks=0 unshare --pid --fork sh -c '" +
                               KdpcallLine("GetFirstTrack") + " && " + KdpcallLine("GetNextTrack") + "'");
    EXPECT_NE(contained.text.find("id " + one + ","), std::string::npos) << contained.text;
    EXPECT_NE(contained.text.find("id " + two + ","), std::string::npos) << contained.text;
  } else {
    std::printf("no PID namespace here: the walk of a contained shell is not checked\n");
  }

  RecordWalk plain = WalkRecords();
  ASSERT_EQ(plain.failure, "") << Printed(*manager);
  ASSERT_EQ(plain.ids.size(), static_cast<size_t>(kTracks));
  EXPECT_EQ(std::set<std::string>(plain.ids.begin(), plain.ids.end()).size(), plain.ids.size());
  EXPECT_GE(plain.batches, 2);  // the records of 2,000 long names do not fit one 1 MB batch
  EXPECT_EQ(plain.ids[0], one);
  EXPECT_EQ(plain.ids[2], three);

  const std::string source = test::MakeTempDir("pc") + "/new.mp3";
  std::ofstream(source, std::ios::binary) << std::string(5000, 'n');
  const std::string beforeLast = plain.ids[plain.ids.size() - 2];
  std::string added;
  RecordWalk changed = WalkRecords([&] {
    EXPECT_EQ(Kdpcall("DeleteTrack " + beforeLast).status, 0);
    added = IdIn(Kdpcall("AddTrackFile " + ShellQuote(source) + " 'artist=New Band;album=Fresh;title=Added Late'"));
  });
  ASSERT_EQ(changed.failure, "");
  ASSERT_FALSE(added.empty());
  std::vector<std::string> expected = plain.ids;
  std::erase(expected, beforeLast);
  expected.push_back(added);
  EXPECT_EQ(changed.ids, expected);
  EXPECT_EQ(changed.titles[added], "Added Late");

  RecordWalk cut = WalkRecords([&] { EXPECT_EQ(Kdpcall("Disconnect").status, 0); });
  EXPECT_NE(cut.failure.find("GetTrackRecords: The walk of the track records was ended by a change of the player"),
            std::string::npos)
      << cut.failure;
}

TEST_F(ManagerTest, DefaultPortWhenNoneIsStored) {
  ASSERT_TRUE(WriteSettingDword("KW_PortT", 0).ok());
  auto manager = Start();
  // 8049 may be taken on this machine; either way the manager chose it.
  ASSERT_TRUE(WaitForLine(*manager, "8049")) << seen_;
}

// A refused private folder ends each program with its reason in one line and
// status 1: no abort, no core file, nothing started.
TEST(ProgramStartTest, ARefusedRuntimeFolderEndsWithItsReason) {
  const std::string open = test::MakeTempDir("open-runtime");
  fs::permissions(open, fs::perms::all);
  for (const std::string& program : {std::string(HUBWARDEN_DIR) + "/irivmgr", std::string(KDPCALL_PATH) + " IsConnected",
                                     std::string(HUBPLAT_PATH) + " list"}) {
    Output out = RunTool("env HUB_RUNTIME_DIR=" + ShellQuote(open) + " " + program);
    EXPECT_EQ(out.status, 1) << program << ": " << out.text;
    EXPECT_NE(out.text.find(": The folder " + open + " cannot be used: other users may use it (mode 0777).\n"),
              std::string::npos)
        << out.text;
    EXPECT_EQ(out.text.find("terminate"), std::string::npos) << out.text;
  }
}

}  // namespace
}  // namespace hub
