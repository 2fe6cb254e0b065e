// Hostile texts through the real manager: tags with quotes, question marks,
// backslashes, percent signs, line breaks and non-ASCII letters on a folder
// player, searched through the web page and nshost's Simple Search and
// checked against the player's database as sbxdump prints it; ids beyond 32
// bits; playlists a tag could add lines to; skins asked in another case.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/kernel/clock.h"
#include "platform/window/window.h"
#include "support/audio_fixtures.h"
#include "support/child_process.h"
#include "support/hermetic_env.h"
#include "manager_process_fixture.h"

namespace hub {
namespace {

namespace fs = std::filesystem;
constexpr int kHostileWaitMs = 30000;

// Runs a program to its end; its output lines (bounded by the wait).
std::vector<std::string> RunLines(const std::vector<std::string>& argv) {
  test::ChildProcess child(argv);
  std::vector<std::string> lines = child.ReadLines(kHostileWaitMs, 120000);
  child.Wait(kHostileWaitMs);
  return lines;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Tags {
  std::string artist, album, title, genre;
};

// The tracks of the player. Their tags hold what the search terms look for.
const Tags kTracks[] = {
    {"Band A", "First", "Don't Stop", "Pop"},
    {"Band A", "First", "Rock 'n' Roll", "Rock"},
    {"Band B", "Second", "x' OR 1=1 OR title?'", "Rock"},
    {"Band B", "Second", "What?", "Jazz"},
    {"Band B", "Second", "Back\\slash", "Jazz"},
    {"Band C", "Third", "100% Pure", "Folk"},
    {"Café Sonore", "Été Indien", "Première", "Chanson"},
    {"Band C", "Third", "A&B", "Folk"},
    {"Band C", "Third", "C++ Primer", "Folk"},
    {"Quote \"Double\"", "Fourth", "Plain Song", "Blues"},
    {"Band D", "Fourth", "under_score", "Blues"},
    {"Band D", "Fourth", "two\r\nhttp://evil.example/injected.mp3", "Blues"},
};

// What sbxdump prints of one track: its id and the texts the search looks in.
struct DumpedTrack {
  std::string id;
  std::map<int, std::string> texts;
};

// sbxdump's quoted text back to its bytes ("\\", "\"" and "\uXXXX" below 0x80).
std::string Unquote(const std::string& quoted) {
  std::string out;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 2 < quoted.size() && quoted[i + 1] == 'u') {
      out += static_cast<char>(std::stoi(quoted.substr(i + 2, 4), nullptr, 16));
      i += 5;
    } else if (quoted[i] == '\\') {
      out += quoted[++i];
    } else {
      out += quoted[i];
    }
  }
  return out;
}

std::vector<DumpedTrack> ParseDump(const std::vector<std::string>& lines) {
  std::vector<DumpedTrack> tracks;
  for (const std::string& line : lines) {
    if (line.rfind("track ", 0) == 0) {
      tracks.push_back({line.substr(6), {}});
    } else if (!tracks.empty() && line.rfind("  text ", 0) == 0) {
      size_t colon = line.find(": ");
      tracks.back().texts[std::stoi(line.substr(7, colon - 7))] = Unquote(line.substr(colon + 2));
    } else if (line.rfind("playlists:", 0) == 0) {
      break;
    }
  }
  return tracks;
}

// Containment as the search means it, written here on its own: ASCII letters
// without case, every other byte as it is.
bool ContainsText(const std::string& text, const std::string& term) {
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
  };
  return lower(text).find(lower(term)) != std::string::npos;
}

class HostileTextTest : public test::ManagerProcessTest {
 protected:
  void SetUp() override {
    ManagerProcessTest::SetUp();
    for (size_t i = 0; i < std::size(kTracks); ++i) {
      const Tags& t = kTracks[i];
      fs::create_directories(player_ + "/Music");
      ASSERT_TRUE(test::MakeMp3(player_ + "/Music/" + std::to_string(i) + ".mp3",
                                {"--id3v2-only", "--id3v2-utf16", "--ta", t.artist, "--tl", t.album, "--tt", t.title,
                                 "--tg", t.genre}));
    }
    std::ofstream(player_ + "/Tarveld.iDB") << "";
    port_ = test::FreePort();
    EXPECT_TRUE(WriteSettingDword("KW_PortT", port_).ok());
    EXPECT_TRUE(WriteSettingDword("Gen_DisableKestMgrCloseConfirm", 1).ok());
    // The manager installs its default skin here.
    EXPECT_TRUE(WriteSettingString("Gen_AppDataDir", test::MakeTempDir("appdata")).ok());
    manager_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{std::string(HUBWARDEN_DIR) + "/irivmgr"});
    const std::string listening = "web server listening on http://127.0.0.1:" + std::to_string(port_) + "/";
    bool up = false;
    while (!up) {
      auto line = manager_->ReadLine(kHostileWaitMs);
      if (!line) break;
      up = line->find(listening) != std::string::npos;
    }
    ASSERT_TRUE(up);
    const uint64_t end = platform::TickCount64() + kHostileWaitMs;
    while (!platform::FindWindowByClass(TheProductProfile().windowClassName) && platform::TickCount64() < end)
      platform::SleepMs(10);
    Kdpcall("Connect 0");
    ASSERT_EQ(Kdpcall("SaveDatabase").size(), 1u);
    tracks_ = ParseDump(RunLines({SBXDUMP_PATH, player_ + "/Tarveld.sbx"}));
    ASSERT_EQ(tracks_.size(), std::size(kTracks));
  }
  void TearDown() override {
    RunLines({HUBPLAT_PATH, "post", "KDPWNC_TV", "0x10"});
    if (manager_) manager_->Wait(kHostileWaitMs);
  }

  static std::vector<std::string> Kdpcall(const std::string& args) {
    return RunLines({"/bin/sh", "-c", std::string(KDPCALL_PATH) + " --product irivmgr " + args + " 2>&1"});
  }
  // A page's body through curl; `query` pairs are sent encoded as a form would.
  std::string Get(const std::string& path, const std::vector<std::pair<std::string, std::string>>& query = {}) {
    std::string out = test::MakeTempDir("page") + "/body";
    std::vector<std::string> argv{"/usr/bin/curl", "-sS", "-g", "-m", "25", "-o", out};
    if (!query.empty()) argv.push_back("-G");
    for (const auto& [name, value] : query) {
      argv.push_back("--data-urlencode");
      argv.push_back(name + "=" + value);
    }
    argv.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
    RunLines(argv);
    return ReadWhole(out);
  }
  // The status and body of a path sent as written.
  std::pair<int, std::string> Fetch(const std::string& path) {
    std::string out = test::MakeTempDir("page") + "/body";
    std::vector<std::string> lines = RunLines({"/usr/bin/curl", "-sS", "-g", "--path-as-is", "-m", "25", "-o", out, "-w",
                                               "%{http_code}\n", "http://127.0.0.1:" + std::to_string(port_) + path});
    return {lines.empty() ? -1 : std::atoi(lines.back().c_str()), ReadWhole(out)};
  }
  // The file name ("3.mp3") of a track by its id.
  std::string FileOf(const std::string& id) const {
    for (const DumpedTrack& t : tracks_) {
      if (t.id != id || !t.texts.count(100)) continue;
      const std::string& path = t.texts.at(100);
      return path.substr(path.find_last_of("\\/") + 1);
    }
    ADD_FAILURE() << "no track " << id;
    return {};
  }
  std::string IdOfTitle(const std::string& title) const {
    for (const DumpedTrack& t : tracks_)
      if (t.texts.count(106) && t.texts.at(106) == title) return t.id;
    ADD_FAILURE() << "no track " << title;
    return {};
  }

  uint32_t port_ = 0;
  std::unique_ptr<test::ChildProcess> manager_;
  std::vector<DumpedTrack> tracks_;
};

TEST_F(HostileTextTest, SearchTermsFindWhatTheDatabaseHoldsThroughThePageAndTheShell) {
  const std::vector<std::string> terms = {
      "Don't", "'", "''", "Rock 'n' Roll", "x' OR 1=1 OR title?'", "' OR '1'='1", "?", "What?", "\\", "Back\\slash",
      "%", "100%", "Été", "Café", "&", "A&B", "+", "C++", "\"", "Double\"", "_", "1=1", ";", "--", "zzz nothing",
      "o", "http://evil", "|plus|"};
  // The search looks in artist, album, genre and title (texts 102, 105, 107, 106).
  auto expected = [&](const std::string& term) {
    std::set<std::string> ids;
    std::string plain = term == "|plus|" ? "+" : term;  // the page's own escape for "+"
    for (const DumpedTrack& t : tracks_) {
      for (int field : {102, 105, 106, 107}) {
        auto it = t.texts.find(field);
        if (it != t.texts.end() && ContainsText(it->second, plain)) ids.insert(t.id);
      }
    }
    return ids;
  };
  std::string script;
  for (const std::string& term : terms) {
    std::string page = Get("/search.html", {{"larg1", "quick"}, {"larg2", term}});
    std::set<std::string> found;
    for (size_t at = page.find("/track.html?larg1="); at != std::string::npos;
         at = page.find("/track.html?larg1=", at + 1)) {
      size_t start = at + 18;
      found.insert(page.substr(start, page.find('"', start) - start));
    }
    EXPECT_EQ(found, expected(term)) << "web search for " << term;
    EXPECT_EQ(page.find("SQL Error"), std::string::npos) << term;
    if (term != "|plus|") script += "cd /Search\nanswer set 1100 " + term + "\nanswer press 1\nopen Simple Search\nls\n";
  }
  // The shell's Simple Search, through the manager's query; a terminal wide
  // enough for the whole file column.
  env_.emplace_back("HUB_UI_DRIVER", "scripted");
  env_.emplace_back("COLUMNS", "400");
  RunLines({NSHOST_PATH, "register", std::string(HUBSHELL_DIR) + "/tarveldih.so"});
  std::string path = test::MakeTempDir("script") + "/script.txt";
  std::ofstream(path) << script << "quit\n";
  std::vector<std::string> out = RunLines({NSHOST_PATH, "--script", path});
  RunLines({NSHOST_PATH, "unregister", std::string(HUBSHELL_DIR) + "/tarveldih.so"});
  // Each search's listing: the files of its rows (the last column).
  std::vector<std::set<std::string>> listed;
  for (const std::string& line : out) {
    if (line == "> cd /Search") listed.emplace_back();
    size_t music = line.rfind("\\Music\\");
    if (!listed.empty() && music != std::string::npos && line.ends_with(".mp3")) listed.back().insert(line.substr(music + 7));
  }
  ASSERT_EQ(listed.size(), terms.size() - 1) << ::testing::PrintToString(out);
  for (size_t i = 0; i + 1 < terms.size(); ++i) {
    std::set<std::string> files;
    for (const std::string& id : expected(terms[i])) files.insert(FileOf(id));
    EXPECT_EQ(listed[i], files) << "Simple Search for " << terms[i];
  }
}

// The lines of a playlist page, each checked to be a line of the format.
std::vector<std::string> PlaylistLines(const std::string& m3u) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < m3u.size();) {
    size_t end = m3u.find("\r\n", at);
    if (end == std::string::npos) end = m3u.size();
    lines.push_back(m3u.substr(at, end - at));
    at = end + 2;
  }
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_TRUE(line == "#EXTM3U" || line.rfind("#EXTINF:", 0) == 0 || line.rfind("http://127.0.0.1:", 0) == 0) << line;
    EXPECT_EQ(line.find("&amp;"), std::string::npos) << line;
    EXPECT_EQ(line.find("&#39;"), std::string::npos) << line;
  }
  return lines;
}

// A title with a line break stays on its #EXTINF line, and titles are plain text.
TEST_F(HostileTextTest, PlaylistsKeepOneLinePerTrackWithPlainTitles) {
  std::vector<std::string> all = PlaylistLines(Get("/all.m3u"));
  auto count = [](const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(count(all, "#EXTINF:"), static_cast<long>(std::size(kTracks)));
  EXPECT_EQ(count(all, "http://"), static_cast<long>(std::size(kTracks)));
  auto has = [](const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has(all, "two  http:evil.exampleinjected.mp3"));
  EXPECT_TRUE(has(all, "Don't Stop"));
  EXPECT_TRUE(has(all, "A&B"));

  std::string evil = IdOfTitle("two\r\nhttp://evil.example/injected.mp3");
  std::string amp = IdOfTitle("A&B");
  std::vector<std::string> made = Kdpcall("CreatePlaylist Mix");
  ASSERT_EQ(made.size(), 2u);
  std::string playlist = made[1].substr(3, made[1].find(',') - 3);
  Kdpcall("ClearIdBatch");
  Kdpcall("AddToIdBatch " + evil);
  Kdpcall("AddToIdBatch " + amp);
  Kdpcall("AddBatchToPlaylist " + playlist);
  std::vector<std::string> list = PlaylistLines(Get("/playlist.m3u", {{"larg1", playlist}}));
  EXPECT_EQ(list.size(), 5u);  // the head and two tracks of two lines
  EXPECT_TRUE(has(list, "two  http:evil.exampleinjected.mp3"));
  // The same playlist's id beyond 32 bits names none.
  std::string alias = std::to_string(std::stoull(playlist) + (uint64_t{1} << 32));
  EXPECT_EQ(PlaylistLines(Get("/playlist.m3u", {{"larg1", alias}})), std::vector<std::string>{"#EXTM3U"});
}

// An id beyond 32 bits is not the track it equals modulo 2^32, and ids the
// player does not hold are neither shown nor queued.
TEST_F(HostileTextTest, IdsBeyond32BitsAndUnknownIdsNameNoTrack) {
  std::string id = IdOfTitle("Don't Stop");
  std::string alias = std::to_string(std::stoull(id) + (uint64_t{1} << 32));
  EXPECT_NE(Get("/track.html", {{"larg1", id}}).find("<h1>Don&#39;t Stop</h1>"), std::string::npos);
  for (const std::string& none : {alias, std::string("999999"), std::string("18446744073709551615")}) {
    EXPECT_EQ(Get("/track.html", {{"larg1", none}}).find("<h1>"), std::string::npos) << none;
    std::string queued = Get("/queue.html", {{"qcmd", "enqueue"}, {"qarg1", "AUDIOSINGLE"}, {"qarg2", none}});
    EXPECT_NE(queued.find("0 track(s) enqueued."), std::string::npos) << none;
  }
  EXPECT_NE(Get("/queue.html", {{"qcmd", "enqueue"}, {"qarg1", "AUDIOSINGLE"}, {"qarg2", id}}).find("1 track(s) enqueued."),
            std::string::npos);
  EXPECT_NE(Get("/queue.html", {{"qcmd", "skipto"}, {"qarg1", alias}}).find("No such track in the Active Queue."),
            std::string::npos);
  EXPECT_NE(Get("/queue.html", {{"qcmd", "skipto"}, {"qarg1", id}}).find("Skipped to: "), std::string::npos);
  // The device itself: the title of the id, nothing for its alias, and the alias is not queued.
  EXPECT_EQ(Kdpcall("GetTrackTitle " + id + ",0,0,0"), std::vector<std::string>{"T Don't Stop"});
  EXPECT_EQ(Kdpcall("GetTrackTitle " + id + ",1,0,0"), std::vector<std::string>{"T "});
  EXPECT_EQ(Kdpcall("EnqueueTrack " + id + ",1,0,0"), std::vector<std::string>{"R 1"});
  std::vector<std::string> queue = Kdpcall("GetFirstQueueItem");
  ASSERT_FALSE(queue.empty());
  EXPECT_EQ(queue[0], "R 1") << "only the track queued through the page";
}

void WriteSkinZip(const std::string& path, const std::map<std::string, std::string>& files) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  for (const auto& [name, content] : files) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, content.data(), static_cast<unsigned>(content.size())), ZIP_OK);
    zipCloseFileInZip(zf);
  }
  zipClose(zf, nullptr);
}

// A folder skin and the same files zipped answer every request alike.
TEST_F(HostileTextTest, FolderAndZippedSkinsAnswerAlike) {
  const std::string skins = test::MakeTempDir("skins");
  const std::map<std::string, std::string> files = {
      {"index.html", "<?set(x,index)?>[<?print(x)?>]"},
      {"Page.HTML", "<?set(x,page)?>[<?print(x)?>]"},
      {"noindex/a.css", "a{}"},
  };
  for (const auto& [name, content] : files) {
    fs::create_directories(fs::path(skins + "/Plain/" + name).parent_path());
    std::ofstream(skins + "/Plain/" + name, std::ios::binary) << content;
  }
  WriteSkinZip(skins + "/Zipped.ksk", files);
  ASSERT_TRUE(WriteSettingString("KW_TestSkinsDir", skins).ok());
  const std::vector<std::pair<std::string, std::pair<int, std::string>>> cases = {
      {"/", {200, "[index]\r\n"}},          {"/INDEX.HTML", {200, "[index]\r\n"}},
      {"/page.html", {200, "[page]\r\n"}},  {"/PAGE.html", {200, "[page]\r\n"}},
      {"/NoIndex/A.CSS", {200, "a{}"}},      {"/noindex", {404, ""}},
      {"/noindex/", {404, ""}},              {"/nothing.html", {404, ""}},
      {"/nothing/", {404, ""}},
  };
  std::map<std::string, std::string> plain;  // the folder skin's bodies, errors too
  for (const std::string skin : {"Plain", "Zipped.ksk"}) {
    ASSERT_EQ(Fetch("/?newskin=" + skin).first, 200);
    for (const auto& [path, want] : cases) {
      auto [status, body] = Fetch(path);
      EXPECT_EQ(status, want.first) << skin << path;
      if (want.first == 200) {
        EXPECT_EQ(body, want.second) << skin << path;
      }
      auto [it, first] = plain.emplace(path, body);
      if (!first) {
        EXPECT_EQ(body, it->second) << skin << path;
      }
    }
  }
}

}  // namespace
}  // namespace hub
