// The per-user runtime and temporary folders: made private, and refused when
// somebody else could have planted them in the shared temporary folder.
#include "platform/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/child_process.h"
#include "support/hermetic_env.h"
#include "support/unprivileged_user.h"

namespace hub::platform {
namespace {

namespace fs = std::filesystem;

TEST(PrivateFolderTest, MissingFolderIsMadePrivate) {
  std::string dir = test::MakeTempDir("private") + "/a/b";
  ASSERT_TRUE(EnsurePrivateDir(dir).ok());
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(EnsurePrivateDir(dir).ok()) << "a folder that is already private is kept";
}

// Runs `body` in a child process whose environment points the default folders
// at `tmp`, so no thread of the test process reads an environment being changed.
int InChildWithTemp(const std::string& tmp, const std::function<int()>& body) {
  test::ChildProcess child([&] {
    ::unsetenv("HUB_RUNTIME_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", tmp.c_str(), 1);
    return body();
  });
  auto status = child.Wait(20000);
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// Each planted folder is refused with a message naming the folder and the reason,
// directly and through RuntimeDir and PrivateTempDir, which make theirs in the
// shared temporary folder.
TEST(PrivateFolderTest, PlantedFoldersAreRefused) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& path, const std::string& scratch)> plant;  // false: cannot here
    const char* reason;
  };
  const Case cases[] = {
      {"owned by another user",
       [](const std::string& path, const std::string&) {
         if (::geteuid() != 0) return false;  // only root can give a folder away
         return ::mkdir(path.c_str(), 0700) == 0 && ::chown(path.c_str(), 4321, 4321) == 0;
       },
       "belongs to user 4321"},
      {"open to everybody",
       [](const std::string& path, const std::string&) {
         return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), 0777) == 0;
       },
       "other users may use it (mode 0777)"},
      {"readable by the group",
       [](const std::string& path, const std::string&) {
         return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), 0740) == 0;
       },
       "(mode 0740)"},
      {"a symbolic link to a private folder",
       [](const std::string& path, const std::string& scratch) {
         std::string target = scratch + "/elsewhere";
         fs::create_directory(target);
         ::chmod(target.c_str(), 0700);
         return ::symlink(target.c_str(), path.c_str()) == 0;
       },
       "it is a symbolic link"},
      {"a file",
       [](const std::string& path, const std::string&) {
         int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
         return fd >= 0 && ::close(fd) == 0;
       },
       "it is not a folder"},
  };
  std::string uid = std::to_string(::getuid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tmp = test::MakeTempDir("shared");
    ::chmod(tmp.c_str(), 01777);
    for (const std::string& name : {"hub-" + uid, "hub-temp-" + uid}) {
      std::string path = tmp + "/" + name;
      if (!c.plant(path, tmp)) {
        std::printf("[ SKIPPED  ] %s: needs root\n", c.name);
        break;
      }
      Status status = EnsurePrivateDir(path);
      EXPECT_FALSE(status.ok());
      EXPECT_NE(status.message().find(path), std::string::npos) << status.message();
      EXPECT_NE(status.message().find(c.reason), std::string::npos) << status.message();
      bool temp = name.rfind("hub-temp-", 0) == 0;
      int refused = InChildWithTemp(tmp, [&] {
        try {
          temp ? PrivateTempDir() : RuntimeDir();
          return 1;
        } catch (const std::runtime_error& e) {
          return std::string(e.what()) == status.message() ? 0 : 2;
        }
      });
      EXPECT_EQ(refused, 0) << (temp ? "PrivateTempDir" : "RuntimeDir") << " did not refuse " << path;
    }
  }
}

TEST(PrivateFolderTest, DefaultFoldersAreMadePerUserInTheSharedTemporaryFolder) {
  std::string tmp = test::MakeTempDir("shared");
  std::string uid = std::to_string(::getuid());
  int made = InChildWithTemp(tmp, [&] {
    return RuntimeDir() == tmp + "/hub-" + uid && PrivateTempDir() == tmp + "/hub-temp-" + uid ? 0 : 1;
  });
  ASSERT_EQ(made, 0);
  for (const std::string& dir : {tmp + "/hub-" + uid, tmp + "/hub-temp-" + uid}) {
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
}

// Without HOME and the XDG variable the settings go to the home the user
// database names, never to a shared folder another user could make first.
TEST(SettingsFolderTest, WithoutHomeTheUserDatabaseNamesTheHome) {
  if (::geteuid() != 0) {
    // Run as ourselves it would make the settings folder in our real home.
    std::printf("[ SKIPPED  ] needs root to run as another user\n");
    return;
  }
  std::optional<test::UnprivilegedUser> user = test::FindUnprivilegedUser();
  if (!user) GTEST_SKIP() << "no unprivileged user";
  passwd* entry = ::getpwuid(user->uid);
  ASSERT_NE(entry, nullptr);
  const std::string expected = std::string(entry->pw_dir) + "/.config/hub";
  std::string why;
  std::optional<int> code = test::RunAsUnprivilegedUser(
      [&] {
        for (const char* name : {"HOME", "HUB_CONFIG_DIR", "XDG_CONFIG_HOME"}) ::unsetenv(name);
        try {
          return ConfigDir() == expected ? 0 : 1;
        } catch (const std::runtime_error& e) {
          // The home may not exist or be writable for this user: then its folder is what is refused.
          return std::string(e.what()).find("The folder " + expected + " cannot be used") == 0 ? 0 : 2;
        }
      },
      20000, &why);
  ASSERT_TRUE(code) << why;
  EXPECT_EQ(*code, 0) << "the settings folder is not " << expected;
}

// A settings folder that is not the user's alone is refused with the reason,
// and the settings store then reads defaults and writes nothing there.
TEST(SettingsFolderTest, AFolderOthersCanWriteOrOwnIsRefused) {
  struct Case {
    const char* name;
    const char* variable;
    std::function<std::string(const std::string& scratch)> plant;  // the folder the settings would use
    const char* reason;
  };
  const Case cases[] = {
      {"open to everybody", "HUB_CONFIG_DIR",
       [](const std::string& scratch) {
         std::string d = scratch + "/open";
         ::mkdir(d.c_str(), 0777);
         ::chmod(d.c_str(), 0777);
         return d;
       },
       "other users may use it (mode 0777)"},
      {"owned by another user", "XDG_CONFIG_HOME",
       [](const std::string& scratch) -> std::string {
         if (::geteuid() != 0) return {};  // only root can give a folder away
         std::string d = scratch + "/hub";
         ::mkdir(d.c_str(), 0700);
         return ::chown(d.c_str(), 4321, 4321) == 0 ? d : std::string();
       },
       "belongs to user 4321"},
      {"a symbolic link to a private folder", "HUB_CONFIG_DIR",
       [](const std::string& scratch) {
         std::string target = scratch + "/elsewhere", d = scratch + "/link";
         ::mkdir(target.c_str(), 0700);
         return ::symlink(target.c_str(), d.c_str()) == 0 ? d : std::string();
       },
       "it is a symbolic link"},
      {"in a folder everybody may change", "HUB_CONFIG_DIR",
       [](const std::string& scratch) {
         std::string parent = scratch + "/shared", d = parent + "/hub";
         ::mkdir(parent.c_str(), 0777);
         ::chmod(parent.c_str(), 0777);
         ::mkdir(d.c_str(), 0700);
         return d;
       },
       "others may replace it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string scratch = test::MakeTempDir("config");
    std::string dir = c.plant(scratch);
    if (dir.empty()) {
      std::printf("[ SKIPPED  ] %s: needs root\n", c.name);
      continue;
    }
    std::string value = std::string(c.variable) == "XDG_CONFIG_HOME" ? scratch : dir;
    test::ChildProcess child([&] {
      ::unsetenv("HUB_CONFIG_DIR");
      ::setenv(c.variable, value.c_str(), 1);
      try {
        ConfigDir();
        return 1;
      } catch (const std::runtime_error& e) {
        std::string what = e.what();
        return what.find("The folder " + dir + " cannot be used") != std::string::npos &&
                       what.find(c.reason) != std::string::npos
                   ? 0
                   : 2;
      }
    });
    auto status = child.Wait(20000);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    // The settings tool says why and leaves no store in the folder.
    std::string cmd = "env -u HUB_REGISTRY -u HUB_CONFIG_DIR " + std::string(c.variable) + "=" + value + " " +
                      HUBREG_PATH + " create 'Software\\Quorral Software\\Kestro Explorer' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    EXPECT_NE(out.find("The folder " + dir + " cannot be used"), std::string::npos) << out;
    EXPECT_EQ(out.find("cannot be used"), out.rfind("cannot be used")) << "said once: " << out;
    EXPECT_EQ(out.find("cannot open \n"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir + "/registry.db"));
    EXPECT_FALSE(fs::exists(scratch + "/elsewhere/registry.db"));
  }
}

}  // namespace
}  // namespace hub::platform
