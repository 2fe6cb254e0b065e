// The context menu as a person drives it: the real manager on a folder
// player, nshost's menu verbs from a script, and the player's database read
// back through the request block.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/folders.h"
#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/kernel/clock.h"
#include "platform/window/window.h"
#include "support/child_process.h"
#include "support/hermetic_env.h"
#include "manager_process_fixture.h"

namespace hub {
namespace {

namespace fs = std::filesystem;
constexpr int kWaitMs = 30000;
constexpr int kRunMs = 120000;

// Runs a program to its end (killed after kRunMs); its output lines.
std::vector<std::string> RunToEnd(const std::vector<std::string>& argv, int* code = nullptr) {
  test::ChildProcess child(argv);
  std::vector<std::string> lines = child.ReadLines(kWaitMs, kRunMs);
  auto status = child.Wait(kWaitMs);
  if (code) *code = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A program on a terminal of its own (a pseudo-terminal), typed at as a
// person would; Ctrl-D at the start of a line is end of input.
class TerminalSession {
 public:
  explicit TerminalSession(const std::vector<std::string>& argv) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const std::string slave = ::ptsname(master_);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      int fd = ::open(slave.c_str(), O_RDWR);
      if (fd < 0) ::_exit(126);
      ::ioctl(fd, TIOCSCTTY, 0);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (fd > 2) ::close(fd);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~TerminalSession() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  bool started() const { return pid_ > 0; }
  void Type(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size())); }
  // Reads the screen until `text` appears after what earlier waits found.
  bool WaitFor(const std::string& text, int timeoutMs = kWaitMs) {
    const uint64_t end = platform::TickCount64() + uint64_t(timeoutMs);
    for (;;) {
      if (size_t at = seen_.find(text, from_); at != std::string::npos) {
        from_ = at + text.size();
        return true;
      }
      const uint64_t now = platform::TickCount64();
      if (now >= end || !ReadSome(int(end - now))) return false;
    }
  }
  // The exit status once the program ended within the limit (its output read on the way).
  std::optional<int> Wait(int timeoutMs = kWaitMs) {
    const uint64_t end = platform::TickCount64() + uint64_t(timeoutMs);
    while (!status_ && platform::TickCount64() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
      else ReadSome(10);
    }
    return status_;
  }
  const std::string& Screen() const { return seen_; }

 private:
  bool ReadSome(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    seen_.append(buf, size_t(n));
    return true;
  }
  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string seen_;
  size_t from_ = 0;
};

bool HasRaw(const std::vector<std::string>& lines, char c) {
  return std::any_of(lines.begin(), lines.end(), [c](const std::string& l) { return l.find(c) != std::string::npos; });
}

bool HasPart(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

class NshostMenuTest : public test::ManagerProcessTest {
 protected:
  void SetUp() override {
    ManagerProcessTest::SetUp();
    for (const char* name : {"Band/01 One.mp3", "Band/02 Two.mp3", "Band/03 Three.mp3"}) {
      fs::create_directories(player_ + "/Band");
      std::ofstream(player_ + "/" + name, std::ios::binary) << std::string(4000, name[8]);
    }
    // Each with content of its own: the player takes files of equal content as one track.
    for (size_t i = 0; i < extraTracks_.size(); ++i)
      std::ofstream(player_ + "/" + extraTracks_[i], std::ios::binary) << std::string(4000, static_cast<char>('a' + i));
    std::ofstream(player_ + "/Tarveld.iDB") << "";
    port_ = test::FreePort();
    EXPECT_TRUE(WriteSettingDword("KW_PortT", port_).ok());
    EXPECT_TRUE(WriteSettingDword("Gen_DisableKestMgrCloseConfirm", 1).ok());
    // The manager installs its default skin here.
    EXPECT_TRUE(WriteSettingString("Gen_AppDataDir", test::MakeTempDir("appdata")).ok());
    manager_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{std::string(HUBWARDEN_DIR) + "/irivmgr"});
    const uint64_t end = platform::TickCount64() + kWaitMs;
    while (!platform::FindWindowByClass(TheProductProfile().windowClassName) && platform::TickCount64() < end)
      platform::SleepMs(10);
    // Connect answers nothing; the first track shows the player was read.
    Kdpcall("Connect 0");
    std::vector<std::string> first = Kdpcall("GetFirstTrack");
    ASSERT_FALSE(first.empty() || first[0] != "R " + std::to_string(3 + extraTracks_.size()))
        << ::testing::PrintToString(first);
    // The host answers from its script.
    ::setenv("HUB_UI_DRIVER", "scripted", 1);
    int code = -1;
    RunToEnd({NSHOST_PATH, "register", std::string(HUBSHELL_DIR) + "/tarveldih.so"}, &code);
    ASSERT_EQ(code, 0);
  }
  void TearDown() override {
    RunToEnd({NSHOST_PATH, "unregister", std::string(HUBSHELL_DIR) + "/tarveldih.so"});
    RunToEnd({HUBPLAT_PATH, "post", "KDPWNC_TV", "0x10"});
    manager_->Wait(kWaitMs);
  }
  // kdpcall's answer lines, its complaints included.
  static std::vector<std::string> Kdpcall(const std::string& args) {
    return RunToEnd({"/bin/sh", "-c", std::string(KDPCALL_PATH) + " --product irivmgr " + args + " 2>&1"});
  }
  std::vector<std::string> Script(const std::string& text, int* code) {
    std::string path = test::MakeTempDir("script") + "/script.txt";
    std::ofstream(path) << text;
    return RunToEnd({NSHOST_PATH, "--script", path}, code);
  }
  // A page's bytes through curl, its head written to `head` when asked.
  std::string Fetch(const std::string& path, std::string* head = nullptr) {
    const std::string dir = test::MakeTempDir("page");
    RunToEnd({"/usr/bin/curl", "-sS", "-g", "--path-as-is", "-m", "25", "-D", dir + "/head", "-o", dir + "/body",
              "http://127.0.0.1:" + std::to_string(port_) + path});
    auto read = [](const std::string& file) {
      std::ifstream in(file, std::ios::binary);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    if (head) *head = read(dir + "/head");
    return read(dir + "/body");
  }
  // The stream addresses all.m3u lists ("/stream/<id>/<name>").
  std::vector<std::string> StreamPaths() {
    std::vector<std::string> paths;
    const std::string m3u = Fetch("/all.m3u");
    for (size_t at = m3u.find("/stream/"); at != std::string::npos; at = m3u.find("/stream/", at + 1))
      paths.push_back(m3u.substr(at, m3u.find_first_of("\r\n", at) - at));
    return paths;
  }
  std::vector<std::string> extraTracks_;  // more files on the player, set before SetUp
  std::unique_ptr<test::ChildProcess> manager_;
  uint32_t port_ = 0;
};

// Ids as every tool reads them: a whole unsigned decimal of the id's width,
// else refused with a message naming the word; none ever reaches another
// track (2^32 + n, octal, hexadecimal, signs and blanks were read as ids).
TEST_F(NshostMenuTest, HostileIdsNameTheirItemOrAreRefusedByEveryTool) {
  std::vector<std::string> ids;
  for (const std::string& path : StreamPaths()) ids.push_back(path.substr(8, path.find('/', 8) - 8));
  ASSERT_EQ(ids.size(), 3u);
  std::vector<std::string> titles;
  for (const std::string& id : ids) titles.push_back(Kdpcall("GetTrackTitle " + id + ",0,0,0").at(0));
  const uint64_t id = std::stoull(ids[1]);
  char octal[32], hex[32];
  std::snprintf(octal, sizeof octal, "0%llo", static_cast<unsigned long long>(id));
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(id));
  const std::vector<std::string> words = {std::to_string(id + (uint64_t{1} << 32)), "18446744073709551616", "-1",
                                          "-" + std::to_string((uint64_t{1} << 32) - id), hex, octal,
                                          " " + ids[1], ids[1] + " ", "+" + ids[1], ""};
  for (const std::string& word : words) {
    SCOPED_TRACE("[" + word + "]");
    std::vector<std::string> set = Kdpcall("SetTrackInfo '" + word + ",0,0,0' 'title=aliased write'");
    ASSERT_EQ(set.size(), 1u) << ::testing::PrintToString(set);
    EXPECT_EQ(set[0].rfind("kdpcall: a key word is not a decimal number", 0), 0u) << set[0];
    EXPECT_NE(set[0].find(": " + word), std::string::npos) << set[0];
    std::vector<std::string> name = Kdpcall("GetPlaylistName '" + word + ",0,0,0'");
    EXPECT_EQ(name.size(), 1u) << ::testing::PrintToString(name);
    EXPECT_EQ(name.at(0).rfind("kdpcall: ", 0), 0u);
    std::vector<std::string> single = Kdpcall("GetTrackTitle '" + word + "'");
    // A record id is 64 bits: 2^32 + n is another id, which names nothing.
    if (single.at(0).rfind("kdpcall: ", 0) != 0) {
      EXPECT_EQ(single, std::vector<std::string>{"T "});
    }
  }
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(Kdpcall("GetTrackTitle " + ids[i] + ",0,0,0").at(0), titles[i]);
  EXPECT_EQ(Kdpcall("GetTrackTitle " + ids[1] + ",0,0,0").at(0), Kdpcall("GetTrackTitle " + ids[1]).at(0));

  // nshost: rows and the numbers of its answers.
  for (const std::string line : {"open 4294967296", "open 01", "open -1", "answer press 4294967297", "answer press -1",
                                  "answer press 0x10", "answer menu 010", "enum 010", "tree 1x"}) {
    SCOPED_TRACE(line);
    int code = -1;
    std::vector<std::string> out = Script("cd Audio Tracks\n" + std::string(line) + "\nquit\n", &code);
    const std::string word = std::string(line).substr(std::string(line).rfind(' ') + 1);
    EXPECT_TRUE(HasPart(out, "error: ")) << ::testing::PrintToString(out);
    EXPECT_TRUE(HasPart(out, " " + word)) << ::testing::PrintToString(out);
  }
  // hubplat: 020 was octal 16, the message that closes the manager.
  for (const std::string word : {"020", "0016", " 16", "-16", "+16", "4294967312", "18446744073709551632", "", "0x"}) {
    SCOPED_TRACE("[" + word + "]");
    int code = -1;
    std::vector<std::string> out =
        RunToEnd({"/bin/sh", "-c", std::string(HUBPLAT_PATH) + " post KDPWNC_TV '" + word + "' 2>&1"}, &code);
    EXPECT_EQ(code, 2) << ::testing::PrintToString(out);
    EXPECT_TRUE(HasPart(out, ": " + word)) << ::testing::PrintToString(out);
  }
  EXPECT_EQ(Kdpcall("GetTrackTitle " + ids[0] + ",0,0,0").at(0), titles[0]) << "the manager is still there";
}

TEST_F(NshostMenuTest, APlaylistMadeFromTheMenuIsFilledBackedUpAndATrackDeletedStaysGone) {
  std::string backups = test::MakeTempDir("backups");
  int code = -1;
  std::vector<std::string> out = Script(
      "cd Audio Tracks\n"
      "answer name \"Road Trip\"\n"
      "do \"Add to Playlist/Create New Playlist...\" 0,1\n"
      "playlist add \"Road Trip\" 2\n"
      "cd /Playlists\n"
      "backup all " + backups + "\n"
      "cd /Audio Tracks\n"
      "answer yes\n"
      "delete 2\n"
      "quit\n",
      &code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Has(out, "message: Playlist 'Road Trip' created with 2 tracks.")) << ::testing::PrintToString(out);
  EXPECT_TRUE(Has(out, "message: 1 track added to playlist Road Trip."));
  EXPECT_TRUE(Has(out, "message: Playlist backup complete."));
  EXPECT_TRUE(Has(out, "message: Are you sure you want to delete the selected items?"));
  EXPECT_EQ(fs::file_size(backups + "/Road Trip.rpb"), 60u);

  std::vector<std::string> first = Kdpcall("GetFirstPlaylist");
  ASSERT_EQ(first.size(), 2u);
  std::string id = first[1].substr(3, first[1].find(',') - 3);
  EXPECT_EQ(Kdpcall("GetPlaylistName " + id), std::vector<std::string>{"T Road Trip"});
  std::vector<std::string> tracks = Kdpcall("GetFirstTrack");
  ASSERT_FALSE(tracks.empty());
  EXPECT_EQ(tracks[0], "R 2") << "the deleted track is gone from the database";
}

// Ctrl-D at a question of the namespace host is the escape answer: the track
// asked about stays, the tag editor and the Options sheet save nothing.
TEST_F(NshostMenuTest, EndOfInputAtAQuestionNeverAnswersYes) {
  const std::string song = player_ + "/Band/01 One.mp3";
  std::ifstream in(song, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::setenv("HUB_UI_DRIVER", "terminal", 1);
  TerminalSession host({NSHOST_PATH});
  ASSERT_TRUE(host.started());
  host.Type("cd \"Audio Tracks\"\n");
  host.Type("ls\n");
  ASSERT_TRUE(host.WaitFor("01 One")) << host.Screen();
  host.Type("delete 0\n");
  ASSERT_TRUE(host.WaitFor("Answer [yes]/no: ")) << host.Screen();
  host.Type("\x04");
  EXPECT_TRUE(host.WaitFor("-> no (end of input)")) << host.Screen();
  host.Type("props 0\n");
  ASSERT_TRUE(host.WaitFor("Edit Track Information")) << host.Screen();
  ASSERT_TRUE(host.WaitFor("> ")) << host.Screen();
  host.Type("1013=Changed by nobody\n");
  ASSERT_TRUE(host.WaitFor("Changed by nobody")) << host.Screen();
  ASSERT_TRUE(host.WaitFor("> ")) << host.Screen();
  host.Type("\x04");
  EXPECT_TRUE(host.WaitFor("-> cancel (end of input)")) << host.Screen();
  host.Type("tb Options\n");
  ASSERT_TRUE(host.WaitFor("General")) << host.Screen();
  ASSERT_TRUE(host.WaitFor("> ")) << host.Screen();
  host.Type("press 1154\n");  // "Disable various 'operation complete' confirmation messages."
  ASSERT_TRUE(host.WaitFor("> ")) << host.Screen();
  host.Type("\x04");
  EXPECT_TRUE(host.WaitFor("-> cancel (end of input)")) << host.Screen();
  host.Type("quit\n");
  ASSERT_TRUE(host.Wait());
  ::setenv("HUB_UI_DRIVER", "scripted", 1);

  EXPECT_EQ(SettingDword("Gen_DisableCompletionConfirmations", 0), 0u) << "the Options sheet saved";
  std::vector<std::string> tracks = Kdpcall("GetFirstTrack");
  ASSERT_FALSE(tracks.empty());
  EXPECT_EQ(tracks[0], "R 3") << "no track was deleted";
  std::ifstream after(song, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), before)
      << "the file was rewritten";
}

// Contacts from a folder of cards reach a player that never held any (its
// "TEXT" folder is made by the first card) through the real manager.
TEST_F(NshostMenuTest, ContactsSyncedFromACardFolderLandOnThePlayer) {
  const std::string cards = test::MakeTempDir("cards");
  std::ofstream(cards + "/a.vcf", std::ios::binary)
      << "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Okafor;Mina\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Mina =C3=96kafor\r\n"
         "TEL;HOME;VOICE:555\r\nEND:VCARD\r\n";
  std::ofstream(cards + "/b.vcf", std::ios::binary) << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:B;A\r\nFN:A/B\r\nEND:VCARD\r\n";
  // A name longer than a file name takes with its ending, and a folded note.
  std::ofstream(cards + "/c.vcf", std::ios::binary) << "BEGIN:VCARD\nVERSION:3.0\nFN:" + std::string(250, 'N') +
                                                           "\nNOTE:Met at the fair.\n \\nCall back\nEND:VCARD\n";
  ASSERT_FALSE(fs::exists(player_ + "/TEXT"));
  ::setenv("HUB_CONTACTS_DIR", cards.c_str(), 1);
  int code = -1;
  std::vector<std::string> out = Script(
      "cd Contacts\n"
      "answer yes\n"
      "bar Sync with Outlook (Default Folder)\n"
      "ls\n"
      "quit\n",
      &code);
  ::unsetenv("HUB_CONTACTS_DIR");
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Has(out, "  0   A_B")) << ::testing::PrintToString(out);
  EXPECT_TRUE(Has(out, "  1   Mina Ökafor"));
  EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](const std::string& line) {
    // The long name is cut to the width of a terminal (80 without one), its start and end shown.
    return line.starts_with("  2   " + std::string(20, 'N')) && line.find('~') != std::string::npos && line.size() <= 80;
  })) << ::testing::PrintToString(out);
  EXPECT_TRUE(Has(out, "status: 3 items. |  | "));
  std::ifstream card(player_ + "/TEXT/Mina Ökafor.vcf.txt", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(card)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("n:Okafor;Mina\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("tel;home;voice:555\r\n"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(player_ + "/TEXT/A_B.vcf.txt"));
  std::ifstream longCard(player_ + "/TEXT/" + std::string(243, 'N') + ".vcf.txt", std::ios::binary);
  std::string longText((std::istreambuf_iterator<char>(longCard)), std::istreambuf_iterator<char>());
  EXPECT_NE(longText.find("note:Met at the fair. Call back\r\n"), std::string::npos) << longText;
}

// The long listing shows each file type's icon, which loads GIO in a host that
// had not loaded it: GLib's own calls must not land in the layer's forwarders.
TEST_F(NshostMenuTest, TheLongListingOfTracksShowsThemAndTheHostEndsCleanly) {
  int code = -1;
  std::vector<std::string> out =
      RunToEnd({"/bin/sh", "-c", "printf 'cd \"Audio Tracks\"\\nls -l\\n' | " + std::string(NSHOST_PATH) +
                                     " --script /dev/stdin 2>&1"},
               &code);
  EXPECT_EQ(code, 0) << ::testing::PrintToString(out);
  std::string all;
  for (const auto& line : out) all += line + "\n";
  for (const char* title : {"One", "Two", "Three"}) EXPECT_NE(all.find(title), std::string::npos) << all;
}

// A menu command out of the menu's range, a command that fails and a number
// that is none end the script with an error naming what was wrong.
TEST_F(NshostMenuTest, BadMenuNumbersEndTheScriptWithAnErrorNamingThem) {
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"do 99999 0", "error: do: a menu's command: not a number from 0 to 32767: 99999"},
      {"do 4294967296 0", "error: do: a menu's command: not a number from 0 to 32767: 4294967296"},
      {"do 0 0", "error: InvokeCommand(0): "},
      {"open 99999999999", "error: open: not a number from 0 to 2147483647: 99999999999"},
      {"tree deep", "error: tree: not a number from 0 to 2147483647: deep"},
      {"enum -1", "error: enum: not a number from 0 to 4294967295: -1"},
      {"menu 0,99999999999", "error: rows: not a number from 0 to 2147483647: 99999999999"},
  };
  for (const Case& c : cases) {
    int code = -1;
    std::vector<std::string> out = Script(std::string("cd Audio Tracks\n") + c.line + "\nquit\n", &code);
    EXPECT_EQ(code, 1) << c.line << ::testing::PrintToString(out);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [&](const std::string& l) { return l.rfind(c.error, 0) == 0; }))
        << c.line << ::testing::PrintToString(out);
  }
}

// Each answer word against a message box (the delete question, the box that
// says a playlist was made), a dialog and a property sheet, as a script gives
// them; a failing line stops the script and names itself.
TEST_F(NshostMenuTest, ScriptAnswersReachEveryKindOfWindowAndAFailingLineIsNamed) {
  struct Case {
    const char* script;
    int code;
    const char* line;  // a line the host prints
  };
  const Case cases[] = {
      {"cd Audio Tracks\nanswer no\ndelete 0\nquit\n", 0, "message: Are you sure you want to delete the selected items?"},
      {"cd Audio Tracks\nanswer set 1008 Never Made\nanswer cancel\n"
       "do \"Add to Playlist/Create New Playlist...\" 0\nquit\n", 0, "> quit"},
      {"cd Audio Tracks\nanswer set 1008 Not This\nanswer no\n"
       "do \"Add to Playlist/Create New Playlist...\" 0\nquit\n", 0, "> quit"},
      {"cd Audio Tracks\nanswer set 1008 Said Yes\nanswer yes\n"
       "do \"Add to Playlist/Create New Playlist...\" 0\nquit\n", 0, "message: Playlist 'Said Yes' created with 1 track."},
      {"answer press 1154\nanswer no\ntb Options\nquit\n", 0, "> quit"},
      {"answer press 1154\nanswer cancel\ntb Options\nquit\n", 0, "> quit"},
      {"answer press 1154\nanswer yes\ntb Options\nquit\n", 0, "> quit"},
      {"answer ok\ntb Options\nquit\n", 0, "> quit"},
      // ok by the name dialog's OK, then by the box that says the playlist was made
      {"cd Audio Tracks\nanswer set 1008 Said Ok\nanswer ok\nanswer ok\n"
       "do \"Add to Playlist/Create New Playlist...\" 1\nquit\n", 0, "message: Playlist 'Said Ok' created with 1 track."},
      {"cd Audio Tracks\nanswer yes\ndelete 0\nquit\n", 0, "message: Are you sure you want to delete the selected items?"},
      {"cd Nowhere\nls\nquit\n", 1, "script stopped at line 1: cd Nowhere"},
  };
  for (const Case& c : cases) {
    int code = -1;
    std::vector<std::string> out = Script(c.script, &code);
    EXPECT_EQ(code, c.code) << c.script << ::testing::PrintToString(out);
    EXPECT_TRUE(Has(out, c.line)) << c.script << ::testing::PrintToString(out);
  }
  std::vector<std::string> playlists;
  // Bounded: a walk that never ends must fail here, not hang.
  for (std::vector<std::string> p = Kdpcall("GetFirstPlaylist"); p.size() == 2 && p[0] != "R 0" && playlists.size() < 20;
       p = Kdpcall("GetNextPlaylist")) {
    playlists.push_back(Kdpcall("GetPlaylistName " + p[1].substr(3, p[1].find(',') - 3)).at(0));
  }
  std::sort(playlists.begin(), playlists.end());
  EXPECT_EQ(playlists, (std::vector<std::string>{"T Said Ok", "T Said Yes"}));
  EXPECT_EQ(Kdpcall("GetFirstTrack").at(0), "R 2") << "the one yes to a delete, and only it, deletes";
  EXPECT_EQ(SettingDword("Gen_DisableCompletionConfirmations", 0), 1u) << "only the sheet answered yes saves";
}

// The display cell at which `needle` starts in `line`: CJK characters take two.
size_t CellOffset(const std::string& line, const std::string& needle) {
  size_t at = line.find(needle), cells = 0;
  for (size_t i = 0; i < at && at != std::string::npos;) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    cells += len == 3 && c >= 0xE3 && c <= 0xE9 ? 2 : 1;
    i += len;
  }
  return at == std::string::npos ? std::string::npos : cells;
}

TEST_F(NshostMenuTest, WideCharacterNamesKeepTheColumnsInLine) {
  const std::string source = test::MakeTempDir("wide") + "/w.mp3";
  std::ofstream(source, std::ios::binary) << std::string(4000, 'w');
  ASSERT_EQ(Kdpcall("AddTrackFile " + source + " 'title=日本語の歌です;artist=東京;album=夜'").at(0), "R 0");
  ::setenv("COLUMNS", "200", 1);
  int code = -1;
  std::vector<std::string> out = Script("cd Audio Tracks\nls\nquit\n", &code);
  ::unsetenv("COLUMNS");
  EXPECT_EQ(code, 0);
  std::vector<size_t> sizeColumn;
  for (const std::string& line : out)
    if (line.find("3 KB") != std::string::npos) sizeColumn.push_back(CellOffset(line, "3 KB"));
  ASSERT_EQ(sizeColumn.size(), 4u) << ::testing::PrintToString(out);
  EXPECT_EQ(std::count(sizeColumn.begin(), sizeColumn.end(), sizeColumn[0]), 4) << ::testing::PrintToString(out);
}

// nshost on terminals of 80, 100 and 120 columns: no line of a table, of the
// bars under it or of the long listing is wider than the terminal (the
// terminal wrapped the toolbar, and every long listing row of a long name),
// and a long name keeps its head and its end.
TEST_F(NshostMenuTest, ListingsAndBarsFitTerminalsOfEightyToAHundredAndTwentyColumns) {
  const std::string source = test::MakeTempDir("long") + "/l.mp3";
  std::ofstream(source, std::ios::binary) << std::string(4000, 'l');
  ASSERT_EQ(Kdpcall("AddTrackFile " + source +
                    " 'title=A Much Longer Title That Goes On (feat. Somebody Else) [Extended Mix];"
                    "artist=The Extraordinarily Long Named Orchestra of Northern Sweden;album=Live at the Royal Albert Hall'")
                .at(0),
            "R 0");
  for (int width : {80, 100, 120}) {
    ::setenv("COLUMNS", std::to_string(width).c_str(), 1);
    int code = -1;
    const std::vector<std::string> out =
        Script("ls\ncd \"Audio Tracks\"\nls\nls -l\ncol compact\nls\ncd /Playlists\nls\nquit\n", &code);
    ::unsetenv("COLUMNS");
    const std::string all = ::testing::PrintToString(out);
    EXPECT_EQ(code, 0) << all;
    for (const std::string& line : out) EXPECT_LE(CellOffset(line + "\x01", "\x01"), size_t(width)) << width << ": " << line;
    EXPECT_GE(std::count_if(out.begin(), out.end(),
                            [](const std::string& line) {
                              return line.find("The Ext") != std::string::npos && line.find("Mix]") != std::string::npos;
                            }),
              3)
        << width << ": " << all;
    EXPECT_TRUE(HasPart(out, "toolbar: Large Icons")) << all;
  }
}

// At a prompt: cols shows the header menu and leaves the next typed line to
// be a command; once the manager stops, info says so and cd says it is not
// running rather than that the folder is missing.
TEST_F(NshostMenuTest, APromptTellsWhenTheManagerStoppedAndColsReadsNoAnswer) {
  ::setenv("HUB_UI_DRIVER", "terminal", 1);
  TerminalSession host({NSHOST_PATH});
  ASSERT_TRUE(host.started());
  host.Type("cd \"Audio Tracks\"\n");
  host.Type("cols\n");
  ASSERT_TRUE(host.WaitFor("20000 Name")) << host.Screen();
  host.Type("pwd\n");
  EXPECT_TRUE(host.WaitFor("Audio Tracks")) << host.Screen();
  RunToEnd({HUBPLAT_PATH, "post", "KDPWNC_TV", "0x10"});
  ASSERT_TRUE(manager_->Wait(kWaitMs).has_value());
  host.Type("info\n");
  EXPECT_TRUE(host.WaitFor("attached, but Tarveld Manager is not running now")) << host.Screen();
  host.Type("cd /\n");
  host.Type("cd \"Audio Tracks\"\n");
  EXPECT_TRUE(host.WaitFor("error: Tarveld Manager is not running: start it, then try again")) << host.Screen();
  host.Type("quit\n");
  EXPECT_TRUE(host.Wait());
  ::setenv("HUB_UI_DRIVER", "scripted", 1);
}

// Paths of the computer with blanks, quoted as at a shell: a drop sends the
// files (" on " inside quotes is part of a name), the clipboard takes them, a
// drag and a folder answer copy into a folder whose name has a blank.
TEST_F(NshostMenuTest, QuotedPathsWithBlanksReachTheVerbsWhole) {
  const std::string music = test::MakeTempDir("music") + "/My Music";
  const std::string dragged = music + "/dragged here", copies = music + "/copies here";
  for (const std::string& dir : {dragged, copies}) fs::create_directories(dir);
  std::ofstream(music + "/Low Tide.mp3", std::ios::binary) << std::string(4000, 'L');
  std::ofstream(music + "/Live on Air.mp3", std::ios::binary) << std::string(4000, 'A');
  // The install folder, where the drop finds the launcher; the transfer's dialog closes itself.
  ASSERT_TRUE(WriteSettingString("", HUBSHELL_DIR).ok());
  ASSERT_TRUE(WriteSettingDword("Gen_Tx_AutoCloseDialog", 1).ok());
  int code = -1;
  std::vector<std::string> out = Script(
      "drop \"" + music + "/Low Tide.mp3\" \"" + music + "/Live on Air.mp3\" on \"Audio Tracks\"\n"
      "wait refresh 60\n"
      "clip files \"" + music + "/Low Tide.mp3\"\n"
      "cd \"Audio Tracks\"\n"
      "sort \"Name\"\n"
      "drag 0 to dir:\"" + dragged + "\"\n"
      "sel 1\n"
      "answer folder \"" + copies + "\"\n"
      "key Ctrl+C\n"
      "quit\n",
      &code);
  const std::string all = ::testing::PrintToString(out);
  EXPECT_EQ(code, 0) << all;
  std::string sent;
  for (const auto& e : fs::recursive_directory_iterator(player_)) sent += e.path().filename().string() + "\n";
  for (const char* title : {"Low Tide", "Live on Air"}) EXPECT_NE(sent.find(title), std::string::npos) << sent << all;
  EXPECT_TRUE(Has(out, "1 file on the clipboard")) << all;
  EXPECT_EQ(Kdpcall("GetFirstTrack").at(0), "R 5") << all;
  for (const std::string& dir : {dragged, copies})
    EXPECT_FALSE(fs::is_empty(dir)) << dir << " " << all;
}

// Names on the player as a careless tagging program or an outsider leaves them.
class NshostHostileNamesTest : public NshostMenuTest {
 protected:
  NshostHostileNamesTest() {
    // 240 bytes: the path fits the player's 255, the name the template makes from it does not.
    for (int i = 0; i < 80; ++i) longTitle_ += i % 2 ? "\xE6\x9B\xB2" : "\xE6\x97\xA5";
    extraTracks_ = {"Band/04 Red\x1b[31m\x07.mp3", "Band/" + longTitle_ + ".mp3"};
  }
  std::string longTitle_;
};


// ESC and BEL in a track's name and a playlist's name reach the terminal as
// "^[" and "^G" in every listing, never as the bytes a terminal would obey.
TEST_F(NshostHostileNamesTest, ControlCharactersInNamesArePrintedVisibly) {
  int code = -1;
  std::vector<std::string> out = Script(
      "cd Audio Tracks\n"
      "ls\n"
      "ls -l\n"
      "answer name \"Mix\x1b]0;owned\x07\"\n"
      "do \"Add to Playlist/Create New Playlist...\" 3\n"
      "cd /Playlists\n"
      "ls\n"
      "ls -l\n"
      "tree\n"
      "quit\n",
      &code);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(HasRaw(out, '\x1b')) << ::testing::PrintToString(out);
  EXPECT_FALSE(HasRaw(out, '\x07'));
  EXPECT_TRUE(HasPart(out, "Red^[[31m^G")) << ::testing::PrintToString(out);
  EXPECT_TRUE(HasPart(out, "Mix^[]0;owned^G"));

  std::vector<std::string> first = Kdpcall("GetFirstPlaylist");
  ASSERT_EQ(first.size(), 2u) << ::testing::PrintToString(first);
  std::string id = first[1].substr(3, first[1].find(',') - 3);
  EXPECT_EQ(Kdpcall("GetPlaylistName " + id), std::vector<std::string>{"T Mix^[]0;owned^G"});
}

// A track whose name from the template is longer than a file name may be
// reaches the computer under a shortened name, by the copy command and by a drag.
TEST_F(NshostHostileNamesTest, ATrackWithAnOverlongNameIsCopiedUnderAShortenedName) {
  const std::string copies = test::MakeTempDir("copies"), dragged = test::MakeTempDir("dragged");
  int code = -1;
  std::vector<std::string> out = Script(
      "cd Audio Tracks\n"
      "ls\n"
      "copy 4 " + copies + "\n"
      "drag 4 to dir:" + dragged + "\n"
      "quit\n",
      &code);
  EXPECT_EQ(code, 0);
  std::string all = ::testing::PrintToString(out);
  for (const std::string& folder : {copies, dragged}) {
    SCOPED_TRACE(folder);
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << all;
    std::string name = files[0].filename().string();
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with(".mp3")) << name;
    EXPECT_NE(name.find(longTitle_.substr(0, 60)), std::string::npos) << name;
    EXPECT_EQ(fs::file_size(files[0]), 4000u);
  }
  EXPECT_FALSE(HasPart(out, "could not copy")) << all;
  EXPECT_TRUE(HasPart(out, "copied: " + dragged + "/")) << all;
}

// A track whose file left the player after it was listed: the other tracks
// are copied, and the transfer log says why the missing one was not.
TEST_F(NshostMenuTest, ACopyThatFailsSaysWhyInTheTransferLog) {
  const std::string copies = test::MakeTempDir("copies");
  int code = -1;
  std::vector<std::string> out = Script("cd Audio Tracks\nls\n", &code);
  ASSERT_EQ(code, 0) << ::testing::PrintToString(out);
  fs::remove(player_ + "/Band/02 Two.mp3");
  out = Script("cd Audio Tracks\nls\ncopy 0,1,2 " + copies + "\nquit\n", &code);
  const std::string all = ::testing::PrintToString(out);
  std::set<std::string> copied;
  for (const auto& e : fs::recursive_directory_iterator(copies))
    if (e.is_regular_file()) copied.insert(e.path().filename().string());
  EXPECT_EQ(copied.size(), 2u) << all;
  for (const std::string& name : copied) EXPECT_EQ(name.find("Two"), std::string::npos) << name;
  std::ifstream in(GetTempFolder("reports") + "_txlog.txt", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t failed = log.find("failed: ");
  ASSERT_NE(failed, std::string::npos) << log << all;
  const std::string line = log.substr(log.rfind('\n', failed) + 1, log.find("\r\n", failed) - log.rfind('\n', failed) - 1);
  EXPECT_NE(line.find("Two"), std::string::npos) << line;
  EXPECT_GT(line.size(), line.find("failed: ") + 9) << "a reason after \"failed: \": " << line;
  // A copy into a folder that is not there copies nothing: the script stops there, saying so.
  out = Script("cd Audio Tracks\nls\ncopy 0 " + copies + "/missing\npwd\nquit\n", &code);
  EXPECT_EQ(code, 1) << ::testing::PrintToString(out);
  EXPECT_TRUE(Has(out, "error: nothing was copied to " + copies + "/missing")) << ::testing::PrintToString(out);
  EXPECT_FALSE(Has(out, "> pwd")) << ::testing::PrintToString(out);
}

// Names whose characters the stream addresses and the player's paths treat
// specially: a backslash (the player's separator), quotes, '#', '%', '?', and
// a bidi override.
class NshostSpecialNamesTest : public NshostMenuTest {
 protected:
  NshostSpecialNamesTest() {
    extraTracks_ = {"Band/05 q\"<&#\\%.mp3", "Band/06 what?%41#x.mp3", "Band/07 back\\slash\\two.mp3",
                    "Band/08 pl \xE2\x80\xAEgnp.exe.mp3"};
  }
};

TEST_F(NshostSpecialNamesTest, EveryTrackStreamsAndCopiesByteForByte) {
  std::set<char> streamed;
  const std::vector<std::string> paths = StreamPaths();
  ASSERT_EQ(paths.size(), 3 + extraTracks_.size());
  for (const std::string& path : paths) {
    std::string head;
    const std::string body = Fetch(path, &head);
    EXPECT_EQ(body.size(), 4000u) << path << "\n" << head;
    if (body.size() == 4000 && body.find_first_not_of(body[0]) == std::string::npos) streamed.insert(body[0]);
    EXPECT_EQ(head.find("\xE2\x80\xAE"), std::string::npos) << head;
  }
  for (size_t i = 0; i < extraTracks_.size(); ++i) EXPECT_TRUE(streamed.count(static_cast<char>('a' + i))) << extraTracks_[i];

  const std::string copies = test::MakeTempDir("copies");
  int code = -1;
  std::vector<std::string> out = Script("cd Audio Tracks\nls\ncopy 0,1,2,3,4,5,6 " + copies + "\nquit\n", &code);
  const std::string all = ::testing::PrintToString(out);
  EXPECT_EQ(code, 0) << all;
  std::set<char> copied;
  for (const auto& e : fs::recursive_directory_iterator(copies)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.size(), 4000u) << e.path();
    if (!bytes.empty()) copied.insert(bytes[0]);
    EXPECT_EQ(e.path().filename().string().find("\xE2\x80\xAE"), std::string::npos) << e.path();
  }
  for (size_t i = 0; i < extraTracks_.size(); ++i) EXPECT_TRUE(copied.count(static_cast<char>('a' + i))) << extraTracks_[i] << all;
  // The terminal shows the override, never obeys it.
  EXPECT_FALSE(HasPart(out, "\xE2\x80\xAE")) << all;
  EXPECT_TRUE(HasPart(out, "\\u202E")) << all;
}

}  // namespace
}  // namespace hub
