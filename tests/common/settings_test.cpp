/*
 * Tests the settings store kept under the selected product's registry key, as read and written
 * through the setting helpers, and the choice of temporary folder made from the stored path. A
 * read never creates the key, and a write to a missing key fails. Values must be under 1024
 * characters. Two processes writing at once lose nothing. A read scope keeps values until it
 * checks the store again. A stored temporary folder is used only if it is a private folder of the
 * user's, otherwise a private default is made and stored in its place.
 */
#include "common/settings.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "common/folders.h"
#include "common/product_profile.h"
#include "platform/paths.h"
#include "platform/registry/registry.h"
#include "support/hermetic_env.h"

namespace hub {
namespace {

using platform::Hive;
using platform::Registry;

class SettingsTest : public ::testing::Test {
 protected:
  // Deleting the current user's key first makes every test start with no key at all; tests that
  // need the key install it themselves.
  void SetUp() override {
    SelectProduct("kestmgr.exe", TheProductProfile());
    EXPECT_TRUE(Registry::Instance().DeleteKey(Hive::CurrentUser, TheProductProfile().productRegistryKey).ok());
  }
};

TEST_F(SettingsTest, MissingKeyKeepsDefaultAndCreatesNothing) {
  std::string v = "default";
  // A missing key reads as 0 while a missing value in an existing key reads as 1 (below); in both
  // cases the out value is left as given.
  EXPECT_EQ(ReadSettingString("Gen_X", v), 0);
  EXPECT_EQ(v, "default");
  EXPECT_FALSE(WriteSettingString("Gen_X", "y").ok());
  // The failed write must not create the key as a side effect.
  EXPECT_FALSE(Registry::Instance().KeyExists(Hive::CurrentUser, TheProductProfile().productRegistryKey));
}

TEST_F(SettingsTest, ReadsAfterInstallAndMissingValueKeepsDefault) {
  test::InstallProductKey(TheProductProfile().productRegistryKey);
  uint32_t d = 42;
  EXPECT_EQ(ReadSettingDword("MS_AlwaysSave", d), 1);
  EXPECT_EQ(d, 42u);
  // Installing makes an empty key, so the read above found no value to copy.
  EXPECT_TRUE(Registry::Instance().ListValues(Hive::CurrentUser, TheProductProfile().productRegistryKey).empty());
  EXPECT_TRUE(WriteSettingDword("MS_AlwaysSave", 0).ok());
  EXPECT_EQ(SettingDword("MS_AlwaysSave", 1), 0u);
  EXPECT_TRUE(WriteSettingString("JB_TrackDisplayFormat", "%T").ok());
  EXPECT_EQ(SettingString("JB_TrackDisplayFormat", "x"), "%T");
  // A string read as a DWORD is not a DWORD: the default stays.
  uint32_t wrong = 7;
  // Only the untouched out value matters here, so the return is not checked.
  ReadSettingDword("JB_TrackDisplayFormat", wrong);
  EXPECT_EQ(wrong, 7u);
}

TEST_F(SettingsTest, OverlongValueIsNotRead) {
  test::InstallProductKey(TheProductProfile().productRegistryKey);
  // 1024 characters is read back as the default while 1023 comes back whole, which marks the
  // boundary.
  ASSERT_TRUE(WriteSettingString("Long", std::string(1024, 'x')).ok());
  EXPECT_EQ(SettingString("Long", "d"), "d");
  ASSERT_TRUE(WriteSettingString("Long", std::string(1023, 'x')).ok());
  EXPECT_EQ(SettingString("Long", "d").size(), 1023u);
}

TEST_F(SettingsTest, TwoProcessesWriteAtOnceWithoutLoss) {
  test::InstallProductKey(TheProductProfile().productRegistryKey);
  constexpr int kWrites = 200;
  // The child and parent each write 200 names of their own to the same store at the same time, and
  // all 400 must be present afterwards.
  pid_t child = fork();
  if (child == 0) {
    bool ok = true;
    for (int i = 0; i < kWrites; ++i) ok &= WriteSettingDword("Child_" + std::to_string(i), i).ok();
    // _exit skips atexit handlers and stdio flushing, so the forked child does not run the
    // parent's test teardown.
    _exit(ok ? 0 : 1);
  }
  bool ok = true;
  for (int i = 0; i < kWrites; ++i) ok &= WriteSettingDword("Parent_" + std::to_string(i), i).ok();
  int status = 0;
  // The child is reaped before any assertion can return early.
  waitpid(child, &status, 0);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_EQ(SettingDword("Child_" + std::to_string(i), 9999), static_cast<uint32_t>(i));
    EXPECT_EQ(SettingDword("Parent_" + std::to_string(i), 9999), static_cast<uint32_t>(i));
  }
}

TEST_F(SettingsTest, AReadScopeKeepsWhatItReadUntilTheStoreChanges) {
  test::InstallProductKey(TheProductProfile().productRegistryKey);
  const std::string& key = TheProductProfile().productRegistryKey;
  ASSERT_TRUE(WriteSettingDword("Xc2_On", 1).ok());
  // Another process's connection to the same store.
  Registry other(Registry::DefaultPath());
  ASSERT_TRUE(other.ok());
  SettingsReadScope scope;
  EXPECT_EQ(SettingDword("Xc2_On", 0), 1u);
  // The count is taken after the first read has filled the scope. The twenty reads that follow
  // must not raise it.
  const uint64_t reads = SettingsStoreReads();
  for (int i = 0; i < 10; ++i) {
    scope.Check();
    EXPECT_EQ(SettingDword("Xc2_On", 0), 1u);
    EXPECT_EQ(SettingDword("XC2_ON", 0), 1u) << "names are kept without regard to case";
  }
  EXPECT_EQ(SettingsStoreReads(), reads) << "an unchanged store is not read again";
  // Another process's write is seen once the scope looks at the store again.
  ASSERT_TRUE(other.Write(Hive::CurrentUser, key, "Xc2_On", platform::RegistryValue::Dword(0)).ok());
  scope.Check();
  EXPECT_EQ(SettingDword("Xc2_On", 7), 0u);
  // This thread's own write is seen at once; another thread reads the store.
  ASSERT_TRUE(WriteSettingString("JB_TrackDisplayFormat", "%T").ok());
  EXPECT_EQ(SettingString("JB_TrackDisplayFormat", "x"), "%T");
  ASSERT_TRUE(other.Write(Hive::CurrentUser, key, "JB_TrackDisplayFormat", platform::RegistryValue::String("%A")).ok());
  // This thread's scope still answers from what it kept. The other connection's "%A" shows only
  // after the next Check.
  EXPECT_EQ(SettingString("JB_TrackDisplayFormat", "x"), "%T") << "kept until the next look";
  std::string elsewhere;
  // The new thread has no read scope, so it reads the store directly.
  std::thread([&] { elsewhere = SettingString("JB_TrackDisplayFormat", "x"); }).join();
  EXPECT_EQ(elsewhere, "%A");
  {
    // Checking in the inner scope refreshes what the outer one keeps, which is why the outer read
    // afterwards also gives "%A".
    SettingsReadScope nested;  // an inner scope shares what the outer one keeps
    nested.Check();
    EXPECT_EQ(SettingString("JB_TrackDisplayFormat", "x"), "%A");
  }
  EXPECT_EQ(SettingString("JB_TrackDisplayFormat", "x"), "%A");
}

TEST_F(SettingsTest, TempFolderFallsBackAndIsStored) {
  test::InstallProductKey(TheProductProfile().productRegistryKey);
  // The named folder does not exist, so GetTempFolder falls back to the private default. It also
  // stores that base, without the sub-folder, as the new setting.
  ASSERT_TRUE(WriteSettingString("Gen_TempPath", test::ScratchDir() + "/missing-folder").ok());
  // The fallback lies under the user's private temporary folder, never straight in the shared one.
  std::string path = GetTempFolder("tx2pc");
  EXPECT_EQ(path, platform::PrivateTempDir() + "/$Kestro Explorer$/tx2pc/");
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(SettingString("Gen_TempPath", ""), platform::PrivateTempDir() + "/$Kestro Explorer$/");
  // A setting that names a file, not a folder, is not used.
  std::string file = test::ScratchDir() + "/a-file";
  FILE* f = fopen(file.c_str(), "w");
  fclose(f);
  ASSERT_TRUE(WriteSettingString("Gen_TempPath", file).ok());
  EXPECT_EQ(GetTempFolder(), platform::PrivateTempDir() + "/$Kestro Explorer$/");
}

// What the code under test writes to the standard error while `body` runs.
std::string StderrOf(const std::function<void()>& body) {
  // stderr is flushed before fd 2 is redirected and again before it is restored, so only text
  // written while `body` runs lands in the file.
  std::string file = test::MakeTempDir("stderr") + "/err.txt";
  std::fflush(stderr);
  int saved = ::dup(2);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  body();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A remembered temporary folder is used only while it is still the user's
// alone; one that is not is refused with the reason and the default takes its
// place, and a default somebody else took gives way to a fresh private folder.
TEST_F(SettingsTest, TempFoldersThatAreNotTheUsersAloneAreRefused) {
  test::InstallProductKey(TheProductProfile().productRegistryKey);
  const std::string usual = platform::PrivateTempDir() + "/$Kestro Explorer$/";
  std::string mine = test::MakeTempDir("mine");
  ::chmod(mine.c_str(), 0755);
  ASSERT_TRUE(WriteSettingString("Gen_TempPath", mine).ok());
  // Mode 0755 lets others read the folder but only the owner write to it, and that is accepted.
  EXPECT_EQ(GetTempFolder("tx2pc"), mine + "/tx2pc/") << "a folder of the user's that others may read is fine";

  struct Case {
    const char* what;
    std::function<std::string()> plant;  // the folder to store; empty: cannot be made here
    const char* reason;
  };
  const Case cases[] = {
      {"open to everybody",
       [] {
         std::string d = test::MakeTempDir("open");
         ::chmod(d.c_str(), 0777);
         return d;
       },
       "other users may use it (mode 0777)"},
      {"writable by the group",
       [] {
         std::string d = test::MakeTempDir("group");
         ::chmod(d.c_str(), 0775);
         return d;
       },
       "(mode 0775)"},
      {"a link to a private folder",
       [] {
         std::string d = test::MakeTempDir("linked");
         std::string link = d + "-link";
         return ::symlink(d.c_str(), link.c_str()) == 0 ? link + "/" : std::string();
       },
       "it is a symbolic link"},
      {"owned by another user",
       []() -> std::string {
         if (::geteuid() != 0) return {};  // only root can give a folder away
         std::string d = test::MakeTempDir("theirs");
         return ::chown(d.c_str(), 4321, 4321) == 0 ? d : std::string();
       },
       "belongs to user 4321"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string planted = c.plant();
    // Cases that cannot be set up here are reported as skipped rather than failed.
    if (planted.empty()) {
      std::printf("[ SKIPPED  ] %s: needs root\n", c.what);
      continue;
    }
    EXPECT_TRUE(WriteSettingString("Gen_TempPath", planted).ok());
    std::string got;
    std::string err = StderrOf([&] { got = GetTempFolder("reports"); });
    EXPECT_EQ(got, usual + "reports/");
    EXPECT_EQ(SettingString("Gen_TempPath", ""), usual);
    // The message names the folder without a trailing slash, and the link case was planted with
    // one.
    std::string named = planted.back() == '/' ? planted.substr(0, planted.size() - 1) : planted;
    EXPECT_NE(err.find("The folder " + named + " cannot be used: "), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }

  // After a reboot somebody else made the remembered default, open to all: a fresh private folder replaces it.
  std::string shared = test::MakeTempDir("shared");
  ::chmod(shared.c_str(), 01777);
  test::ScopedEnv tmp("TMPDIR", shared);
  std::string uid = std::to_string(::getuid());
  std::string taken = shared + "/hub-temp-" + uid + "/$Kestro Explorer$/";
  std::filesystem::create_directories(taken);
  // Opening both levels to everyone makes the remembered default look as if another user had made
  // it.
  for (const std::string& d : {shared + "/hub-temp-" + uid, taken}) ::chmod(d.c_str(), 0777);
  ASSERT_TRUE(WriteSettingString("Gen_TempPath", taken).ok());
  std::string fresh;
  std::string err = StderrOf([&] { fresh = GetTempFolder("tx2pc"); });
  // The fresh folder is a sibling of the taken one, named hub-temp-<uid> followed by a dash and a
  // suffix.
  EXPECT_EQ(fresh.rfind(shared + "/hub-temp-" + uid + "-", 0), 0u) << fresh;
  EXPECT_TRUE(fresh.ends_with("/$Kestro Explorer$/tx2pc/")) << fresh;
  EXPECT_NE(err.find("(mode 0777)"), std::string::npos) << err;
  std::string base = fresh.substr(0, fresh.size() - std::string("tx2pc/").size());
  EXPECT_EQ(SettingString("Gen_TempPath", ""), base);
  // Walks from the base up through each parent below `shared`, cutting the last path component
  // each time. Each level is checked with lstat, so a symbolic link would be checked as the link
  // itself. Every level must have mode 0700 and belong to this user.
  for (std::string d = base; d.size() > shared.size() + 1; d = d.substr(0, d.rfind('/', d.size() - 2) + 1)) {
    struct stat st {};
    ASSERT_EQ(::lstat(d.substr(0, d.size() - 1).c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
    EXPECT_EQ(st.st_uid, ::geteuid()) << d;
  }
  // A call with no sub-folder returns the stored fresh base unchanged.
  EXPECT_EQ(GetTempFolder(), base) << "the fresh folder is kept while it is private";
}

}  // namespace
}  // namespace hub
