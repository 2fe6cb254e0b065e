// The text listing of a database and the sbxdump command that prints it.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

#include "manager/shoebox/shoebox_dump.h"
#include "shoebox_fixtures.h"
#include "support/hermetic_env.h"

namespace hub {
namespace {

TEST(ShoeboxDumpTest, ListingShowsFieldsTextsAndDanglingIds) {
  Shoebox db;
  auto bytes = test::ChunkAssembler::Build(test::kFullFixture).bytes;
  ASSERT_EQ(db.LoadFromMemory(bytes, nullptr, nullptr, u"E:\\"), 1);
  std::string dump = DumpShoebox(db);
  for (const char* line : {
           "status: clean\n",
           "header: 0102030405060708090a0b0c0d0e0f101112131415161718\n",
           "owner: \"Owner \xC3\x96\"\n",
           "tracks: 3  total size: 3221228472\n",
           "track 2001\n",
           "  text 100: \"E:\\\\Music\\\\Artist\\\\Album\\\\07 Song.mp3\"\n",
           "  text 106: \"Song \xF0\x9F\x8E\xB5\"\n",
           "  text 106: \"lone \\uD800 surrogate\"\n",
           "playlist 2001  items 5: 2002 2001 2002 2999? 2004\n",
           "playlist 2002  items 0:\n",
           "  name: \"After the unnamed\"\n",
       }) {
    // On a miss, the whole dump is printed, so the absent line can be compared against it.
    EXPECT_NE(dump.find(line), std::string::npos) << line << "\nin:\n" << dump;
  }
  EXPECT_NE(dump.find(" size 3221225472"), std::string::npos);
  EXPECT_NE(dump.find(" length ms 245999"), std::string::npos);
}

struct CommandRun {
  int status;
  std::string out;
};

// Runs the tool through popen with stderr merged into the captured output. The status stays -1 if
// popen fails or the process does not exit normally.
CommandRun RunSbxdump(const std::string& args) {
  CommandRun run{-1, ""};
  FILE* p = popen((std::string(SBXDUMP_PATH) + " " + args + " 2>&1").c_str(), "r");
  if (!p) return run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  int status = pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ShoeboxDumpTest, CommandPrintsAndExitsByTheLoadOutcome) {
  std::string dir = test::MakeTempDir();
  auto bytes = test::ChunkAssembler::Build(test::kFullFixture).bytes;
  test::WriteFileBytes(dir + "/good.sbx", bytes);
  // Dropping the last 30 bytes makes the file damaged, which must give exit status 1.
  bytes.resize(bytes.size() - 30);
  test::WriteFileBytes(dir + "/cut.sbx", bytes);

  // --base sets the root that stored track paths are joined to, so they print under F: instead of
  // E:.
  CommandRun good = RunSbxdump("--base 'F:\\' " + dir + "/good.sbx");
  EXPECT_EQ(good.status, 0);
  EXPECT_NE(good.out.find("text 100: \"F:\\\\Music\\\\c.m4a\""), std::string::npos) << good.out;
  CommandRun cut = RunSbxdump(dir + "/cut.sbx");
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.out.find("status: damaged at byte"), std::string::npos) << cut.out;
  // A playlist name with controls a terminal would obey prints them visibly, C1 controls included.
  std::string hostile = test::kFullFixture;
  // The 14 replaced characters are exactly `text 200 "Mix"`, swapped for a name holding ESC, BEL
  // and a C1 control.
  hostile.replace(hostile.find("text 200 \"Mix\""), 14, "text 200 \"Mix\\u001B]0;x\\u0007\\u009B31m\"");
  test::WriteFileBytes(dir + "/hostile.sbx", test::ChunkAssembler::Build(hostile).bytes);
  CommandRun shown = RunSbxdump(dir + "/hostile.sbx");
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find("  name: \"Mix\\u001B]0;x\\u0007\\u009B31m\"\n"), std::string::npos) << shown.out;
  // None of these raw control bytes may reach the output, including the two-byte UTF-8 form of the
  // C1 control.
  for (const char* raw : {"\x1b", "\x07", "\xC2\x9B"}) EXPECT_EQ(shown.out.find(raw), std::string::npos) << shown.out;
  // A missing file and a call with no arguments both exit with 2.
  EXPECT_EQ(RunSbxdump(dir + "/missing.sbx").status, 2);
  EXPECT_EQ(RunSbxdump("").status, 2);
}

}  // namespace
}  // namespace hub
