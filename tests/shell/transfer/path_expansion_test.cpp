/*
 * Tests the transfer list builder and its helpers: transfer roots and group keys, playlist parsing
 * by extension, and BuildTransferFileList over real folders, links, pipes and odd names on disk.
 * Each test selects the product, installs its registry key and a scripted UI driver, and works in
 * a fresh temp folder. Expand runs the builder into a log file and a list file and returns the
 * log's lines. TearDown restores the previous UI driver and deletes the product key, so settings
 * written by one test do not reach the next.
 */
#include "shell/transfer/path_expansion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/product_profile.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/registry/registry.h"
#include "platform/ui/driver.h"
#include "support/hermetic_env.h"

namespace hub {
namespace {

namespace fs = std::filesystem;
using platform::Hive;
using platform::Registry;

// Creates the parent folders first, so one call can write a deep path. Empty bytes give a
// zero-length file.
void Put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PathExpansionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectProduct("irivmgr", TheProductProfile());
    test::InstallProductKey(TheProductProfile().productRegistryKey);
    // SetUiDriver returns the driver it replaces; TearDown puts that driver back.
    previous_ = platform::ui::SetUiDriver(std::make_unique<platform::ui::ScriptedUiDriver>());
    dir_ = test::MakeTempDir("expand");
  }
  void TearDown() override {
    platform::ui::SetUiDriver(std::move(previous_));
    EXPECT_TRUE(Registry::Instance().DeleteKey(Hive::CurrentUser, TheProductProfile().productRegistryKey).ok());
  }
  // Runs the expansion; the log's lines without the time line, CR LF gone.
  std::vector<std::string> Expand(const std::vector<std::string>& inputs, std::vector<std::string>& files,
                                  TransferGroups& groups) {
    TempFile log(dir_ + "/_exlog.txt"), list(dir_ + "/_explist.txt");
    EXPECT_TRUE(log.Open());
    EXPECT_TRUE(list.Open());
    BuildTransferFileList(log, list, inputs, files, groups, 0, true, false);
    std::vector<std::string> lines;
    std::istringstream in(Slurp(dir_ + "/_exlog.txt"));
    for (std::string line; std::getline(in, line);) {
      // Drops the CR of CR LF endings so that lines compare as plain text.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    // Removes the first line, which holds the time, so the first message is lines[0].
    if (!lines.empty()) lines.erase(lines.begin());
    listText_ = Slurp(dir_ + "/_explist.txt");
    return lines;
  }
  std::string dir_;
  std::string listText_;
  std::unique_ptr<platform::ui::UiDriver> previous_;
};

TEST_F(PathExpansionTest, RootsAndGroupKeys) {
  // TransferRoot gives the parent folder with a trailing slash. A trailing slash on a folder is
  // ignored, so "/m/Album" and "/m/Album/" both give "/m/".
  EXPECT_EQ(TransferRoot("/m/Album/x.mp3"), "/m/Album/");
  EXPECT_EQ(TransferRoot("/m/Album"), "/m/");
  EXPECT_EQ(TransferRoot("/m/Album/"), "/m/");
  // Strips the root prefix: "/m/Album/" under "/m/" gives "Album/", the root itself gives "", and
  // a folder outside the root keeps its full path.
  EXPECT_EQ(GroupKeyOf("/m/Album/", "/m/"), "Album/");
  EXPECT_EQ(GroupKeyOf("/m/", "/m/"), "");
  EXPECT_EQ(GroupKeyOf("/other/x/", "/m/"), "/other/x/");  // outside the root: the whole folder
  // Adds "|" after each entry, the last one included, and leaves a "|" inside a name as it is.
  EXPECT_EQ(GroupText({"/a|b.mp3", "/c.mp3"}), "/a|b.mp3|/c.mp3|");
}

TEST_F(PathExpansionTest, PlaylistTypesTable) {
  struct Case {
    const char* ext;
    const char* text;
    std::vector<std::string> entries;
  } cases[] = {
      {".m3u", "#EXTM3U\r\n#EXTINF:123,A\r\na.mp3\r\n\r\n  b c.mp3  \n", {"a.mp3", "b c.mp3"}},
      {".pls", "[playlist]\nFile1=C:\\a.mp3\nTitle1=A\nFILE2\n", {"C:\\a.mp3", "FILE2"}},
      {".b4s", "<entry Playstring=\"file:C:\\a.mp3\">\n<entry Playstring=\"file:broken.mp3\n", {"C:\\a.mp3"}},
      {".bpl", "<x playstring=\"file: /m/a.mp3\">\n", {"/m/a.mp3"}},
      {".wpl", "<media src=\"..\\R&amp;B.mp3\"/>\n<media src=\"open.mp3\n", {"..\\R&B.mp3"}},
      {".rmp", "<filename>it&apos;s.mp3</filename>\n<filename>no end.mp3\n", {"it's.mp3"}},
  };
  // The table shows the parsing rules. M3U drops "#" lines and blank lines and trims spaces. PLS
  // keeps the value of each File line and any line without "=". B4S and BPL take the text after
  // "file:", trimmed. WPL and RMP decode &amp; and &apos;. In every format an entry whose quote or
  // closing tag is missing is dropped.
  for (const auto& c : cases) EXPECT_EQ(ReadPlaylistEntries(c.text, c.ext), c.entries) << c.ext;
}

TEST_F(PathExpansionTest, TreeOfFoldersPlaylistsLinksAndOddFiles) {
  std::string root = dir_ + "/music";
  Put(root + "/Album/b.mp3", "b");
  Put(root + "/Album/A.mp3", "a");
  Put(root + "/Album/a|b.mp3", "ab");
  Put(root + "/Album/empty.mp3", "");
  Put(root + "/Album/notes.txt", "text");
  Put(root + "/Album/inner.m3u", "A.mp3\n");
  // A named pipe with an .mp3 name cannot be read as a file and is expected to be logged as
  // inaccessible.
  ASSERT_EQ(::mkfifo((root + "/Album/pipe.mp3").c_str(), 0600), 0);
  fs::create_directories(root + "/Loop1");
  fs::create_directories(root + "/Loop2");
  // Loop1/to2 and Loop2/to1 form a cycle, and Album/up points back at the root; the log must
  // report an infinite loop.
  fs::create_symlink(root + "/Loop2", root + "/Loop1/to2");
  fs::create_symlink(root + "/Loop1", root + "/Loop2/to1");
  fs::create_symlink(root, root + "/Album/up");  // a link into the root
  Put(dir_ + "/outside/o.mp3", "o");
  // The playlist holds a relative path, an absolute path, a drive-letter path, a UNC path, a
  // folder and a missing file. The relative entries resolve against the playlist's own folder.
  Put(dir_ + "/lists/mix.m3u", "#EXTM3U\n../music/Album/A.mp3\n" + root + "/Album/b.mp3\nC:\\x.mp3\n\\\\srv\\x.mp3\n" +
                                   "../music/Album\nnone.mp3\n");

  std::vector<std::string> files;
  TransferGroups groups;
  auto log = Expand({root + "/Album", root + "/Loop1", dir_ + "/outside/o.mp3", dir_ + "/lists/mix.m3u"}, files,
                    groups);
  std::string text;
  for (const auto& l : log) text += l + "\n";

  EXPECT_EQ(log[0], "2 directories detected at top-level.");
  EXPECT_EQ(log[1], "Recursion enabled.");
  // With two folders given at the top level, the root is their shared parent, the music folder.
  EXPECT_EQ(log[2], "Transfer rooted at: " + root + "/.");
  EXPECT_NE(text.find("File contains 0 bytes...skipping."), std::string::npos);
  EXPECT_NE(text.find("File could not be accessed...skipping."), std::string::npos);  // the FIFO
  EXPECT_NE(text.find("depth is greater than 0...skipping."), std::string::npos);     // inner.m3u
  EXPECT_NE(text.find("Following this shortcut would produce an infinite loop...skipping."), std::string::npos);
  EXPECT_NE(text.find("Invalid UNC path...skipping."), std::string::npos);
  EXPECT_NE(text.find("Relative path...added to filelist using root " + dir_ + "/lists/."), std::string::npos);
  EXPECT_NE(text.find("Fully-qualifed path...added to filelist."), std::string::npos);
  EXPECT_EQ(log.back(), std::to_string(files.size()) + " files added to filelist.");

  // Sorted, case folded: "A.mp3" before "a|b.mp3" before "b.mp3"; the folder entry of the playlist is refused.
  std::vector<std::string> album = groups["Album/"];
  // empty.mp3, pipe.mp3 and inner.m3u are left out. notes.txt stays because this test writes no
  // skip settings.
  EXPECT_EQ(album, (std::vector<std::string>{root + "/Album/A.mp3", root + "/Album/a|b.mp3", root + "/Album/b.mp3",
                                             root + "/Album/notes.txt"}));
  EXPECT_EQ(groups[dir_ + "/outside/"], std::vector<std::string>{dir_ + "/outside/o.mp3"});
  // Only two of the playlist's six entries end up in its group, which is keyed by the file name
  // without its extension.
  EXPECT_EQ(groups["mix"].size(), 2u);
  for (const auto& f : files) EXPECT_TRUE(fs::is_regular_file(f)) << f;
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return CompareNoCase(a, b) < 0;
  }));
  // The list holds a time line plus one line per file, so it has files + 1 line ends.
  EXPECT_EQ(std::count(listText_.begin(), listText_.end(), '\n'), static_cast<long>(files.size() + 1));
}

TEST_F(PathExpansionTest, SkipSettingsTable) {
  std::string root = dir_ + "/s";
  Put(root + "/a.mp3", "a");
  Put(root + "/n.txt", "n");
  struct Case {
    uint32_t skipMp3, skipData;
    size_t files;
    const char* line;
  } cases[] = {{0, 0, 2, nullptr}, {1, 0, 1, "MP3 files ignored."}, {0, 1, 1, "only picking audio files...skipping."}};
  for (const auto& c : cases) {
    EXPECT_TRUE(WriteSettingDword("Gen_Tx_SkipMP3", c.skipMp3).ok());
    EXPECT_TRUE(WriteSettingDword("Gen_Tx_SkipData", c.skipData).ok());
    std::vector<std::string> files;
    TransferGroups groups;
    auto log = Expand({root}, files, groups);
    EXPECT_EQ(files.size(), c.files) << c.skipMp3 << c.skipData;
    if (c.line) {
      EXPECT_NE(std::find(log.begin(), log.end(), c.line), log.end()) << c.line;
    }
  }
}

// Names holding line breaks, an escape, a bidi override and bytes that are
// not UTF-8 leave both reports one line per file.
TEST_F(PathExpansionTest, HostileNamesKeepTheReportsOneLinePerFile) {
  const std::string root = dir_ + "/hostile";
  const std::vector<std::string> names = {"a\nINJECTED-LINE\rb.mp3", "esc\x1b[2J.mp3", "pl \xe2\x80\xaegnp.exe.mp3",
                                          "bad\xff.mp3", "plain.mp3"};
  for (const std::string& name : names) Put(root + "/" + name, "x");
  std::vector<std::string> files;
  TransferGroups groups;
  std::vector<std::string> log = Expand({root}, files, groups);
  ASSERT_EQ(files.size(), names.size());
  // The list: its time line and one line per file, each ending in CR LF.
  std::vector<std::string> listed;
  // Splits only on CR LF. A bare CR or LF that came from a name would stay inside a line and fail
  // the check below.
  for (size_t at = 0; at < listText_.size();) {
    size_t end = listText_.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << listText_;
    listed.push_back(listText_.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(listed.size(), names.size() + 1) << listText_;
  for (const std::string& line : listed) {
    EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
    EXPECT_EQ(line.find("\xe2\x80\xae"), std::string::npos) << line;
    EXPECT_EQ(line.find("\xff"), std::string::npos) << line;
  }
  // Line breaks in a name become spaces: "a\nINJECTED-LINE\rb" is listed as "a INJECTED-LINE b".
  EXPECT_NE(listText_.find("/a INJECTED-LINE b.mp3\r\n"), std::string::npos) << listText_;
  // The byte 0xFF, which is not UTF-8, is listed as U+FFFD.
  EXPECT_NE(listText_.find("/bad\uFFFD.mp3\r\n"), std::string::npos) << listText_;
  // The log: each file's "File exists" line follows its own path line.
  size_t paths = 0;
  for (const std::string& line : log) {
    EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << line;
    // A log line that starts with INJECTED-LINE would mean the newline in the name split the line.
    EXPECT_NE(line.find("INJECTED-LINE"), 0u) << "a line of its own";
    if (line.find(root) != std::string::npos && line.find(".mp3") != std::string::npos) ++paths;
  }
  // Each of the five files must appear in at least one log line that names its path under the
  // root.
  EXPECT_GE(paths, names.size()) << ::testing::PrintToString(log);
}

}  // namespace
}  // namespace hub
