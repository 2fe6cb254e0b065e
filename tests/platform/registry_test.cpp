/*
 * Tests the Registry store, an SQLite file that several Registry objects (and the hubreg tool,
 * pointed at it through HUB_REGISTRY) can open at once. Keys sit under a hive, and paths are
 * matched without regard to case or to '/' versus '\\'. The tests cover when writes are allowed,
 * what two stores on one file see of each other, the change count, recursive key deletion, writes
 * that SQLite refuses, and refusing a store path that is a symbolic link. They also check that
 * hubreg reads and writes the same data as the library.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "support/child_process.h"
#include "support/hermetic_env.h"

namespace hub::platform {
namespace {

namespace fs = std::filesystem;

TEST(RegistryTest, WritesOnlyIntoExistingKeys) {
  Registry reg(test::MakeTempDir("reg") + "/r.db");
  ASSERT_TRUE(reg.ok());
  // Write never creates a key: it answers ENOENT, and the message names the key as the caller
  // spelled it.
  Status missing = reg.Write(Hive::CurrentUser, "Software\\A", "v", RegistryValue::Dword(1));
  EXPECT_EQ(missing.code(), ENOENT);
  EXPECT_EQ(missing.message(), "the key Software\\A does not exist");
  // CreateKey also makes the missing parent "Software\\A".
  EXPECT_TRUE(reg.CreateKey(Hive::CurrentUser, "Software\\A\\B").ok());
  EXPECT_TRUE(reg.KeyExists(Hive::CurrentUser, "software/a"));
  EXPECT_TRUE(reg.Write(Hive::CurrentUser, "Software\\A", "v", RegistryValue::Dword(0x01020304)).ok());
  uint32_t d = 0;
  // Value names ignore case as well ("V" finds "v"); Read answers something that tests false when
  // absent, so the ASSERT guards the dereference.
  ASSERT_TRUE(reg.Read(Hive::CurrentUser, "SOFTWARE\\a", "V")->GetDword(d));
  EXPECT_EQ(d, 0x01020304u);
  // Hives are separate: the same path under LocalMachine holds nothing.
  EXPECT_FALSE(reg.Read(Hive::LocalMachine, "Software\\A", "v"));
  // Only direct children are listed, in the case they were created with.
  EXPECT_EQ(reg.ListSubkeys(Hive::CurrentUser, "Software"), std::vector<std::string>{"A"});
}

// Statements are kept prepared between calls: none may keep a read open, so
// another store (another process) writes freely and each read sees the latest value.
TEST(RegistryTest, ReadsAndWritesOfTwoStoresOnOneFileSeeEachOther) {
  const std::string path = test::MakeTempDir("reg") + "/r.db";
  Registry a(path), b(path);
  ASSERT_TRUE(a.CreateKey(Hive::CurrentUser, "K").ok());
  for (uint32_t round = 0; round < 50; ++round) {
    // Roles swap each round (round 0 writes with b), so each store both writes and reads.
    Registry& writer = round % 2 ? a : b;
    Registry& reader = round % 2 ? b : a;
    // Listing first leaves a used prepared statement in the reader; the writer's write that
    // follows only succeeds if that statement keeps no read open.
    for (const auto& [name, value] : reader.ListValues(Hive::CurrentUser, "K")) EXPECT_FALSE(name.empty());
    ASSERT_TRUE(writer.Write(Hive::CurrentUser, "K", "n", RegistryValue::Dword(round)).ok()) << round;
    uint32_t d = ~0u;
    ASSERT_TRUE(reader.Read(Hive::CurrentUser, "K", "n")->GetDword(d));
    EXPECT_EQ(d, round);
    // The root path "" lists the top-level keys, here only K.
    EXPECT_EQ(reader.ListSubkeys(Hive::CurrentUser, "").size(), 1u);
  }
  EXPECT_TRUE(a.DeleteValue(Hive::CurrentUser, "K", "n").ok());
  EXPECT_FALSE(b.Read(Hive::CurrentUser, "K", "n"));
  // A second delete of the same value answers ENOENT rather than success.
  EXPECT_EQ(b.DeleteValue(Hive::CurrentUser, "K", "n").code(), ENOENT);
}

// Readers that keep values read them again only when the count moved: it
// must move for every write, this store's or another's, and stay otherwise.
TEST(RegistryTest, ChangeCountMovesWithEveryWriteHereOrInAnotherStore) {
  const std::string path = test::MakeTempDir("reg") + "/r.db";
  Registry reader(path), other(path);
  ASSERT_TRUE(reader.CreateKey(Hive::CurrentUser, "K").ok());
  uint64_t count = reader.ChangeCount();
  // Asking twice with nothing written in between must give the same number.
  EXPECT_EQ(reader.ChangeCount(), count);
  reader.Read(Hive::CurrentUser, "K", "n");
  EXPECT_EQ(reader.ChangeCount(), count) << "a read is no change";
  struct Step {
    const char* what;
    std::function<bool()> write;
  } steps[] = {
      {"write here", [&] { return reader.Write(Hive::CurrentUser, "K", "n", RegistryValue::Dword(1)).ok(); }},
      {"write in another store", [&] { return other.Write(Hive::CurrentUser, "K", "n", RegistryValue::Dword(2)).ok(); }},
      {"delete in another store", [&] { return other.DeleteValue(Hive::CurrentUser, "K", "n").ok(); }},
      {"key made in another store", [&] { return other.CreateKey(Hive::CurrentUser, "K\\Sub").ok(); }},
      {"key deleted here", [&] { return reader.DeleteKey(Hive::CurrentUser, "K\\Sub").ok(); }},
  };
  // Each step must move the count once; a second query right after must not move it again. The
  // last step deletes a key that only the other store created.
  for (const Step& step : steps) {
    ASSERT_TRUE(step.write()) << step.what;
    uint64_t now = reader.ChangeCount();
    EXPECT_NE(now, count) << step.what;
    EXPECT_EQ(reader.ChangeCount(), now) << step.what;
    count = now;
  }
}

// "K_other" starts with "K" but not with "K\\", so a prefix match without the separator would
// wrongly delete it.
TEST(RegistryTest, DeleteKeyTakesSubkeysButNotLookalikes) {
  Registry reg(test::MakeTempDir("reg") + "/r.db");
  ASSERT_TRUE(reg.CreateKey(Hive::CurrentUser, "K\\Sub").ok());
  ASSERT_TRUE(reg.CreateKey(Hive::CurrentUser, "K_other").ok());
  ASSERT_TRUE(reg.Write(Hive::CurrentUser, "K\\Sub", "x", RegistryValue::String("y")).ok());
  EXPECT_TRUE(reg.DeleteKey(Hive::CurrentUser, "K").ok());
  EXPECT_FALSE(reg.KeyExists(Hive::CurrentUser, "K\\Sub"));
  EXPECT_FALSE(reg.Read(Hive::CurrentUser, "K\\Sub", "x"));
  EXPECT_TRUE(reg.KeyExists(Hive::CurrentUser, "K_other"));
}

// A write the store refuses (a full or damaged disk) answers SQLite's reason
// and leaves what was stored before; the next write after it goes through.
TEST(RegistryTest, AWriteTheStoreRefusesSaysWhyAndKeepsTheStoredValue) {
  const std::string path = test::MakeTempDir("reg") + "/r.db";
  Registry reg(path);
  ASSERT_TRUE(reg.CreateKey(Hive::CurrentUser, "K").ok());
  ASSERT_TRUE(reg.Write(Hive::CurrentUser, "K", "n", RegistryValue::Dword(1)).ok());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // A second, raw SQLite connection installs triggers that abort every insert into the vals and
  // keys tables with a message, which stands in for a failing disk.
  const auto run = [&](const char* sql) { ASSERT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; };
  run("CREATE TRIGGER refuse BEFORE INSERT ON vals BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
  run("CREATE TRIGGER refuseKeys BEFORE INSERT ON keys BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
  Status refused = reg.Write(Hive::CurrentUser, "K", "n", RegistryValue::Dword(2));
  // A refused write maps to EIO, names the operation "write", and carries SQLite's text.
  EXPECT_EQ(refused.code(), EIO);
  EXPECT_EQ(refused.what(), "write");
  EXPECT_NE(refused.message().find("the disk is full"), std::string::npos) << refused.message();
  EXPECT_EQ(reg.CreateKey(Hive::CurrentUser, "K\\Sub").code(), EIO);
  // The refused CreateKey leaves no key behind.
  EXPECT_FALSE(reg.KeyExists(Hive::CurrentUser, "K\\Sub"));
  uint32_t d = 0;
  ASSERT_TRUE(reg.Read(Hive::CurrentUser, "K", "n")->GetDword(d));
  EXPECT_EQ(d, 1u);
  // Only the vals trigger goes, and refuseKeys stays in place; the final write into the existing
  // key K still succeeds.
  run("DROP TRIGGER refuse");
  sqlite3_close(other);
  EXPECT_TRUE(reg.Write(Hive::CurrentUser, "K", "n", RegistryValue::Dword(3)).ok()) << "no transaction was left open";
}

// A store that is a symbolic link is not followed: the link's target keeps
// its bytes, and hubreg says once why, naming the store.
TEST(RegistryTest, AStoreThatIsALinkIsRefusedAndItsTargetKept) {
  std::string dir = test::MakeTempDir("reg");
  std::string target = dir + "/target", db = dir + "/registry.db";
  { std::ofstream(target) << "keep"; }
  // The store path is a link to a file holding the four bytes "keep".
  ASSERT_EQ(::symlink(target.c_str(), db.c_str()), 0);
  {
    Registry reg(db);
    // Opening fails, and every later call then answers EIO instead of touching the target.
    EXPECT_FALSE(reg.ok());
    EXPECT_EQ(reg.CreateKey(Hive::CurrentUser, "K").code(), EIO);
  }
  // 2>&1 merges hubreg's stderr into the captured output.
  std::string cmd = "HUB_REGISTRY=" + db + " " + HUBREG_PATH + " create 'Software\\Quorral Software\\Kestro Explorer' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_NE(pclose(p), 0);
  EXPECT_NE(out.find("cannot open " + db + ": it is a symbolic link"), std::string::npos) << out;
  // With presence already checked, equal first and last positions mean the message appears exactly
  // once.
  EXPECT_EQ(out.find("cannot open"), out.rfind("cannot open")) << "said once: " << out;
  std::ifstream in(target, std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep");
  // Both content and size are checked, so nothing was appended or truncated.
  EXPECT_EQ(fs::file_size(target), 4u);
}

// Only the store's own name must not be a link: a home or ~/.config that is
// one (dotfile managers, /home on another disk) is an ordinary setup.
TEST(RegistryTest, AStoreInAFolderReachedThroughALinkOpens) {
  const std::string dir = test::MakeTempDir("reg");
  fs::create_directory(dir + "/real");
  ASSERT_EQ(::symlink((dir + "/real").c_str(), (dir + "/linked").c_str()), 0);
  {
    // Only the parent folder is reached through a link; the store's own name is a plain file.
    Registry reg(dir + "/linked/registry.db");
    ASSERT_TRUE(reg.ok());
    ASSERT_TRUE(reg.CreateKey(Hive::CurrentUser, "K").ok());
    ASSERT_TRUE(reg.Write(Hive::CurrentUser, "K", "n", RegistryValue::Dword(7)).ok());
  }
  // Reopening through the real path finds the value, so both paths reached one file.
  Registry again(dir + "/real/registry.db");
  uint32_t d = 0;
  ASSERT_TRUE(again.Read(Hive::CurrentUser, "K", "n") && again.Read(Hive::CurrentUser, "K", "n")->GetDword(d));
  EXPECT_EQ(d, 7u);
}

TEST(RegistryTest, HubregShowsWhatTheLibraryWrote) {
  std::string db = test::MakeTempDir("reg") + "/r.db";
  {
    // The block closes the library's store before hubreg opens the file.
    Registry reg(db);
    EXPECT_TRUE(reg.CreateKey(Hive::CurrentUser, "Software\\Quorral Software\\Kestro Explorer").ok());
    EXPECT_TRUE(reg.Write(Hive::CurrentUser, "Software\\Quorral Software\\Kestro Explorer", "KW_PortT", RegistryValue::Dword(8051)).ok());
  }
  std::string cmd = "HUB_REGISTRY=" + db + " " + HUBREG_PATH +
                    " get 'Software\\Quorral Software\\Kestro Explorer' KW_PortT";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[64] = {};
  ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
  EXPECT_EQ(pclose(p), 0);
  // get prints a dword in decimal, followed by a newline.
  EXPECT_STREQ(buf, "8051\n");
}

// A newcomer's first setting, before anything made its key: set makes the
// key and its parents as the installer would.
TEST(RegistryTest, HubregSetMakesAMissingKey) {
  const std::string db = test::MakeTempDir("reg") + "/r.db";
  // The path and the key are shell-quoted because the key holds spaces and backslashes.
  const std::string hubreg = "env HUB_REGISTRY=" + test::ShellQuote(db) + " " + test::ShellQuote(HUBREG_PATH);
  const std::string key = test::ShellQuote("Software\\Quorral Software\\Tarveld Explorer");
  test::CommandOutput set = test::RunShellCommand(hubreg + " set " + key + " KW_PortT dword 8050");
  EXPECT_EQ(set.status, 0) << set.text;
  test::CommandOutput got = test::RunShellCommand(hubreg + " get " + key + " KW_PortT");
  EXPECT_EQ(got.status, 0) << got.text;
  EXPECT_EQ(got.text, "8050\n");
  // set created the parent key as well as the key it wrote into.
  EXPECT_TRUE(Registry(db).KeyExists(Hive::CurrentUser, "Software\\Quorral Software"));
}

}  // namespace
}  // namespace hub::platform
