// The demo player script: a folder of tagged tracks that the volume table
// binds as a player labelled "H300", which the iRiver family takes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "manager/iriver/reaver_paths.h"
#include "platform/fs/volumes.h"
#include "support/child_process.h"
#include "support/hermetic_env.h"

namespace hub {
namespace {

TEST(DemoPlayerTest, ScriptMakesATaggedH300Player) {
  namespace fs = std::filesystem;
  std::string folder = test::MakeTempDir("demo") + "/player";
  // As under env -i or in a container: no locale set.
  test::ScopedEnv noLocale("LC_ALL", std::nullopt), noLang("LANG", std::nullopt), noCtype("LC_CTYPE", std::nullopt);
  test::ChildProcess script({"/bin/bash", HUB_DEMO_PLAYER_SCRIPT, folder, "--serial", "ABCD1234"});
  ASSERT_TRUE(script.started());
  auto line = script.ReadLine(120000);
  auto status = script.Wait(120000);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  ASSERT_TRUE(line.has_value());
  std::string entry = folder + "|H300|ABCD1234";
  EXPECT_EQ(*line, "HUB_FOLDER_PLAYERS='" + entry + "'");

  int tracks = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    ++tracks;
    EXPECT_GT(e.file_size(), 1000u) << e.path();
  }
  EXPECT_GE(tracks, 4);
  EXPECT_TRUE(fs::exists(folder + "/Mina Okafor/03 Blue Hour.flac"));
  // Accented tag texts are written whole (UTF-16 frames), not cut at the first accent.
  std::ifstream accented(folder + "/Caf\xC3\xA9 Sonore/01 Premi\xC3\xA8re.mp3", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(accented)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find(std::string("C\0a\0f\0\xE9\0 \0S\0", 12)), std::string::npos) << "artist cut";
  EXPECT_NE(bytes.find(std::string("P\0r\0e\0m\0i\0\xE8\0r\0e\0", 16)), std::string::npos) << "title cut";

  ASSERT_EQ(setenv(platform::kFolderPlayersEnv, entry.c_str(), 1), 0);
  platform::VolumeTable table(platform::SystemView{.mountInfoPath = "/dev/null", .probeBlockDevices = false,
                                                   .readSettings = false});
  bool found = false;
  for (const auto& v : table.List()) {
    if (v.kind != platform::VolumeKind::Folder) continue;
    found = true;
    EXPECT_EQ(v.label, "H300");
    EXPECT_EQ(v.serial, 0xABCD1234u);
    EXPECT_TRUE(IsReaverVolumeLabel(v.label));
  }
  EXPECT_TRUE(found);
  unsetenv(platform::kFolderPlayersEnv);

  // A second run refuses to mix with what is there.
  test::ChildProcess again({"/bin/bash", HUB_DEMO_PLAYER_SCRIPT, folder});
  auto second = again.Wait(60000);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(WEXITSTATUS(*second), 0);
}

}  // namespace
}  // namespace hub
