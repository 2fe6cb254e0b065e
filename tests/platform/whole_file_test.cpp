// Whole-file reads refuse what is not a plain file, and rewrites replace the
// target whole, keep its permission bits and clean up after a failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <vector>

#include "platform/fs/whole_file.h"
#include "support/hermetic_env.h"

namespace hub::platform {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The output vector starts with three bytes so the check after the FIFO read shows that a refused
// read empties it rather than leaving old contents in place.
TEST(WholeFileTest, ReadRefusesFifosFoldersAndOversizedFilesWithoutBlocking) {
  std::string dir = test::MakeTempDir();
  // The FIFO has no writer, so the test returns at all only if the reader turns it down without
  // waiting on it.
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  std::vector<uint8_t> bytes{1, 2, 3};
  EXPECT_EQ(ReadWholeFile(dir + "/fifo", 100, bytes).code(), EINVAL);  // would block forever if opened plainly
  EXPECT_TRUE(bytes.empty());
  // A directory gives EISDIR, not the FIFO's EINVAL, so a caller can tell the two refusals apart
  // by code.
  EXPECT_EQ(ReadWholeFile(dir, 100, bytes).code(), EISDIR);
  // Besides ENOENT, the message has to name the missing path itself.
  Status missing = ReadWholeFile(dir + "/none", 100, bytes);
  EXPECT_EQ(missing.code(), ENOENT);
  EXPECT_NE(missing.message().find(dir + "/none"), std::string::npos) << missing.message();

  std::ofstream(dir + "/f", std::ios::binary) << "0123456789";
  // The file holds exactly ten bytes: a limit of 9 gives EFBIG and a limit of 10 succeeds, so a
  // file as large as the limit is still accepted.
  EXPECT_EQ(ReadWholeFile(dir + "/f", 9, bytes).code(), EFBIG);
  ASSERT_TRUE(ReadWholeFile(dir + "/f", 10, bytes).ok());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
  // The second reader fills a buffer plus a size instead of a vector; the same ten bytes and the
  // same size limit apply to it.
  WholeFileUnits units;
  ASSERT_TRUE(ReadWholeFileUnits(dir + "/f", 10, units).ok());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(units.units.get()), units.size), "0123456789");
  EXPECT_EQ(ReadWholeFileUnits(dir + "/f", 9, units).code(), EFBIG);
  // After a ten-byte read, reading an empty file succeeds and leaves the vector empty, so each
  // read replaces what the vector held.
  std::ofstream(dir + "/empty", std::ios::binary).close();
  EXPECT_TRUE(ReadWholeFile(dir + "/empty", 10, bytes).ok());
  EXPECT_TRUE(bytes.empty());
}

TEST(WholeFileTest, RewriteReplacesWholeAndKeepsPermissionBits) {
  std::string dir = test::MakeTempDir();
  std::string path = dir + "/db";
  // The old contents are longer than "new", so a rewrite that only overwrote in place would leave
  // a tail and fail the comparison below.
  std::ofstream(path, std::ios::binary) << "old contents that are longer";
  // The mode is set explicitly so the check at the end shows the rewrite carried these bits over
  // to the new file.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  std::string text = "new";
  ASSERT_TRUE(WriteFileAtomically(path, text.data(), text.size()).ok());
  EXPECT_EQ(Slurp(path), "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(WholeFileTest, FailedRewriteLeavesTargetAndNoTemporary) {
  std::string dir = test::MakeTempDir();
  std::string path = dir + "/db";
  std::ofstream(path, std::ios::binary) << "old";
  // A stale temporary from a crashed writer is replaced, not appended to.
  std::ofstream(path + ".tmp", std::ios::binary) << "stale stale stale";
  Status result;
  {
    // Only the rename step fails; every other step gets 0, meaning no fault. The hook lives only
    // inside this block, so the retry further down runs without it.
    ScopedFileFaultHook hook([](FileStep step) { return step == FileStep::kRename ? EROFS : 0; });
    result = WriteFileAtomically(path, "new", 3);
  }
  // A rename failure counts as the commit stage, and the injected errno comes back unchanged.
  EXPECT_EQ(WriteStageOf(result), kWriteStageCommit);
  EXPECT_EQ(result.code(), EROFS);
  EXPECT_NE(result.message().find(path), std::string::npos) << result.message();
  EXPECT_EQ(Slurp(path), "old");
  struct stat st {};
  // The stat has to fail: neither the seeded stale temporary nor the writer's own is left after
  // the failure.
  EXPECT_NE(::stat((path + ".tmp").c_str(), &st), 0);
  // A plain retry then succeeds, so the failure left nothing that blocks the next rewrite.
  ASSERT_TRUE(WriteFileAtomically(path, "new", 3).ok());
  EXPECT_EQ(Slurp(path), "new");
}

// Error texts carry the stage's number: each system call's failure names its stage.
TEST(WholeFileTest, EachFailedStepNamesItsStage) {
  // Each hooked step maps to the stage its failure must report: the sync still belongs to the
  // write stage, and close, rename and folder sync all belong to commit.
  const struct {
    FileStep step;
    AtomicWriteStage stage;
  } cases[] = {{FileStep::kOpen, kWriteStageCreate},   {FileStep::kWrite, kWriteStageWrite},
               {FileStep::kSync, kWriteStageWrite},    {FileStep::kClose, kWriteStageCommit},
               {FileStep::kRename, kWriteStageCommit}, {FileStep::kSyncFolder, kWriteStageCommit}};
  std::string dir = test::MakeTempDir();
  // Every case targets the same path, so each failure has to leave it usable for the next case.
  for (const auto& c : cases) {
    Status result;
    {
      ScopedFileFaultHook hook([&](FileStep step) { return step == c.step ? ENOSPC : 0; });
      result = WriteFileAtomically(dir + "/db", "new", 3);
    }
    // The step is printed as a number so a failing case can be identified.
    EXPECT_EQ(result.code(), ENOSPC) << static_cast<int>(c.step);
    EXPECT_EQ(WriteStageOf(result), c.stage) << result.what();
  }
  // what() gives the stage as text; a directory target is turned down as "prepare", a stage that
  // none of the hooked steps above report.
  EXPECT_EQ(WriteFileAtomically(dir, "x", 1).what(), "prepare");  // a folder is never replaced
}

TEST(WholeFileTest, StreamedRewriteCopiesTheRestOfAFileAndSaysWhichSideFailed) {
  std::string dir = test::MakeTempDir();
  std::string big(3 * 1024 * 1024 + 17, '\0');  // more than one copy chunk
  // The i/7 term shifts the byte pattern along the file, so a chunk written twice or to the wrong
  // place would not compare equal. operator<< writes all of the string's bytes, including the
  // zeros.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 7);
  std::ofstream(dir + "/source", std::ios::binary) << big;
  std::ofstream(dir + "/target", std::ios::binary) << "old";
  ::chmod((dir + "/target").c_str(), 0640);
  int source = ::open((dir + "/source").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(source, 0);
  {
    // The calls run in order Open, Write, CopyFrom, Commit. CopyFrom(source, 1000) copies from
    // byte 1000 of the source to its end, after the five header bytes.
    AtomicFileWriter out(dir + "/target");
    ASSERT_TRUE(out.Open().ok());
    ASSERT_TRUE(out.Write("head:", 5).ok());
    ASSERT_TRUE(out.CopyFrom(source, 1000).ok());
    ASSERT_TRUE(out.Commit().ok());
  }
  EXPECT_EQ(Slurp(dir + "/target"), "head:" + big.substr(1000));
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/target").c_str(), &st), 0);
  // The 0640 set on the old target survives a streamed rewrite as well.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ::close(source);

  // A source that cannot be read from an offset (a pipe) fails as a read; the target stays.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    AtomicFileWriter out(dir + "/target");
    ASSERT_TRUE(out.Open().ok());
    // A pipe cannot be read at an offset, so the copy fails as "read". Commit then returns the
    // same failure and does not replace the target.
    Status copied = out.CopyFrom(fds[0], 0);
    EXPECT_EQ(copied.what(), "read") << copied.message();
    EXPECT_EQ(out.Commit().what(), "read") << "the first failure stays the answer";
  }
  ::close(fds[0]);
  ::close(fds[1]);
  // The target still holds the result of the first streamed rewrite.
  EXPECT_EQ(Slurp(dir + "/target"), "head:" + big.substr(1000));

  // A failing write part way is the writer's own failure.
  source = ::open((dir + "/source").c_str(), O_RDONLY | O_CLOEXEC);
  {
    // The hook counts write steps and fails the second one, so at least one write has already
    // succeeded when the copy fails.
    int calls = 0;
    ScopedFileFaultHook hook([&](FileStep step) { return step == FileStep::kWrite && ++calls == 2 ? ENOSPC : 0; });
    AtomicFileWriter out(dir + "/target");
    ASSERT_TRUE(out.Open().ok());
    Status copied = out.CopyFrom(source, 0);
    EXPECT_EQ(copied.what(), "write");
    EXPECT_EQ(copied.code(), ENOSPC);
  }
  ::close(source);
  // A failure partway through leaves the earlier target untouched.
  EXPECT_EQ(Slurp(dir + "/target"), "head:" + big.substr(1000));
  int entries = 0;
  // rfind with position 0 is a prefix test. Each name starting with "target" adds 1, so a count of
  // exactly one means the writer's temporary is gone; "source" does not match.
  for (const auto& e : std::filesystem::directory_iterator(dir)) entries += e.path().filename().string().rfind("target", 0) == 0;
  EXPECT_EQ(entries, 1) << "no temporary left";
}

}  // namespace
}  // namespace hub::platform
