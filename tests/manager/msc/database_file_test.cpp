// The disk side of a mass-storage player's save: the bytes written whole over
// the file loaded, nothing over a file that took its place (the changes kept
// beside it), and the copy of a damaged file before it is first written over.
#include "manager/msc/database_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/hermetic_env.h"

namespace fs = std::filesystem;

namespace hub {
namespace {

class DatabaseFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::MakeTempDir("dbfile");
    file_ = folder_ + "/Quorral.sbx";
    test::WriteBytes(file_, loaded_);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string folder_, file_;
  const std::vector<uint8_t> loaded_{1, 2, 3};
  const std::vector<uint8_t> changed_{4, 5, 6, 7};
};

TEST_F(DatabaseFileTest, BytesReplaceTheFileLoadedWholeAndItsIdentityFollows) {
  const auto loadedIdentity = DatabaseFileIdentity::Of(file_);
  ASSERT_TRUE(loadedIdentity.exists);
  DatabaseWrite written = WriteDatabaseFile(file_, file_, loadedIdentity, false, changed_, std::nullopt);
  ASSERT_EQ(written.outcome, DatabaseWrite::Outcome::Saved) << written.failure;
  EXPECT_EQ(test::ReadBytes(file_), changed_);
  EXPECT_EQ(written.identity, DatabaseFileIdentity::Of(file_));
  EXPECT_NE(written.identity, loadedIdentity);
  EXPECT_EQ(Names(), std::vector<std::string>{"Quorral.sbx"}) << "a temporary or backup stayed";
  // The next save goes over the file this one wrote, not the one loaded.
  EXPECT_EQ(WriteDatabaseFile(file_, file_, loadedIdentity, false, loaded_, std::nullopt).outcome,
            DatabaseWrite::Outcome::Replaced);
  EXPECT_EQ(WriteDatabaseFile(file_, file_, written.identity, false, loaded_, std::nullopt).outcome,
            DatabaseWrite::Outcome::Saved);
}

// Another program wrote the file, or removed it: nothing is written over it,
// and the changes are kept in a free backup name beside it.
TEST_F(DatabaseFileTest, AFileThatTookItsPlaceIsNotWrittenOverAndTheChangesGoBeside) {
  const auto loadedIdentity = DatabaseFileIdentity::Of(file_);
  const std::vector<uint8_t> theirs{9, 9};
  test::WriteBytes(file_ + ".new", theirs);
  fs::rename(file_ + ".new", file_);
  DatabaseWrite written = WriteDatabaseFile(file_, file_, loadedIdentity, true, changed_, std::nullopt);
  EXPECT_EQ(written.outcome, DatabaseWrite::Outcome::Replaced);
  EXPECT_EQ(test::ReadBytes(file_), theirs);
  EXPECT_EQ(KeepBesideReplacedDatabase(file_, &changed_), "Quorral.sbx.bak");
  EXPECT_EQ(test::ReadBytes(file_ + ".bak"), changed_);
  const std::string second = KeepBesideReplacedDatabase(file_, &changed_);
  EXPECT_TRUE(second.starts_with("Quorral.sbx.") && second.ends_with(".bak") && second != "Quorral.sbx.bak") << second;
  EXPECT_EQ(test::ReadBytes(folder_ + "/" + second), changed_);
  EXPECT_EQ(test::ReadBytes(file_ + ".bak"), changed_) << "a backup was written over";
  EXPECT_EQ(KeepBesideReplacedDatabase(file_, nullptr), "") << "no bytes were formed";

  fs::remove(file_);
  EXPECT_EQ(WriteDatabaseFile(file_, file_, loadedIdentity, false, changed_, std::nullopt).outcome,
            DatabaseWrite::Outcome::Replaced);
  EXPECT_FALSE(fs::exists(file_));
}

// A file that did not load cleanly is copied before the first save writes
// over it, once; a save that fails to form or to write leaves the file as it was.
TEST_F(DatabaseFileTest, ADamagedFileIsCopiedBeforeItIsFirstWrittenOverAndFailuresWriteNothing) {
  auto identity = DatabaseFileIdentity::Of(file_);
  DatabaseWrite formFailed = WriteDatabaseFile(file_, file_, identity, true, {}, std::string("2:0xC"));
  EXPECT_EQ(formFailed.outcome, DatabaseWrite::Outcome::Failed);
  EXPECT_EQ(formFailed.failure, "2:0xC");
  EXPECT_FALSE(formFailed.backupSettled);
  EXPECT_EQ(Names(), std::vector<std::string>{"Quorral.sbx"});

  DatabaseWrite noTarget = WriteDatabaseFile(file_, "", identity, false, changed_, std::nullopt);
  EXPECT_EQ(noTarget.outcome, DatabaseWrite::Outcome::Failed);
  EXPECT_EQ(noTarget.failure, "1:0x2");
  EXPECT_EQ(test::ReadBytes(file_), loaded_);

  DatabaseWrite first = WriteDatabaseFile(file_, file_, identity, true, changed_, std::nullopt);
  ASSERT_EQ(first.outcome, DatabaseWrite::Outcome::Saved) << first.failure;
  EXPECT_TRUE(first.backupSettled);
  EXPECT_EQ(first.backupName, "Quorral.sbx.bak");
  EXPECT_EQ(test::ReadBytes(file_ + ".bak"), loaded_);
  EXPECT_EQ(test::ReadBytes(file_), changed_);

  // No file to copy (it was never there): settled without a copy.
  const std::string absent = folder_ + "/Other.sbx";
  DatabaseWrite fresh = WriteDatabaseFile(absent, absent, DatabaseFileIdentity::Of(absent), true, changed_, std::nullopt);
  EXPECT_EQ(fresh.outcome, DatabaseWrite::Outcome::Saved);
  EXPECT_TRUE(fresh.backupSettled);
  EXPECT_EQ(fresh.backupName, "");
  EXPECT_EQ(test::ReadBytes(absent), changed_);
}

}  // namespace
}  // namespace hub
