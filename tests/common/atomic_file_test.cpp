/*
 * Tests WriteFileAtomically from both sides. A refused write must return a status naming the
 * failed step, the path and errno's text, and leave the files and folders already there untouched.
 * A write that succeeds must leave the whole content, the requested permission bits, and no
 * "<path>.tmp" file beside it.
 */
#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/hermetic_env.h"

namespace fs = std::filesystem;

namespace hub {
namespace {

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A refused rewrite says the step, the path and errno's text, and leaves what was there.
TEST(AtomicFileTest, ARefusedRewriteSaysWhyAndLeavesTheOldFile) {
  const std::string dir = test::MakeTempDir("atomic");
  std::ofstream(dir + "/kept.txt") << "old";
  fs::create_directory(dir + "/folder");
  // Three ways the path can be refused, each with the step expected to fail and its errno.
  const struct {
    const char* name;
    std::string path;
    const char* what;
    int code;
  } cases[] = {
      {"a missing folder", dir + "/missing/list.m3u", "create", ENOENT},
      {"a folder in the way", dir + "/folder", "prepare", EISDIR},
      {"a file where a folder should be", dir + "/kept.txt/list.m3u", "prepare", ENOTDIR},
  };
  for (const auto& c : cases) {
    platform::Status written = WriteFileAtomically(c.path, "new");
    EXPECT_EQ(written.what(), c.what) << c.name;
    EXPECT_EQ(written.code(), c.code) << c.name;
    EXPECT_NE(written.message().find(c.path), std::string::npos) << c.name << ": " << written.message();
    EXPECT_NE(written.message().find(std::strerror(c.code)), std::string::npos) << c.name << ": " << written.message();
  }
  // Checked after all three refusals: nothing was overwritten or removed, and no missing folder
  // was created.
  EXPECT_EQ(Contents(dir + "/kept.txt"), "old");
  EXPECT_TRUE(fs::is_directory(dir + "/folder"));
  EXPECT_FALSE(fs::exists(dir + "/missing"));
}

TEST(AtomicFileTest, AWrittenFileIsWholeWithTheModeAsked) {
  const std::string dir = test::MakeTempDir("atomic");
  const std::string path = dir + "/accounts.txt";
  ASSERT_TRUE(WriteFileAtomically(path, "user:secret\n", 0600).ok());
  EXPECT_EQ(Contents(path), "user:secret\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, so only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

}  // namespace
}  // namespace hub
