// The name after "Play in ": the fixed players of the copy modes, the user's
// chosen application, the desktop's default player, or "Playback Software".
#include "shell/namespace/installed_players.h"

#include <gtest/gtest.h>

#include "common/product_profile.h"
#include "platform/shell/installed_programs.h"
#include "shell/namespace/the_client.h"
#include "support/hermetic_env.h"
#include "support/player_fixture.h"
#include "testdevice/memory_device.h"

namespace hub {
namespace {

using namespace hub::platform;

// Each test starts from the "irivmgr" profile with its product key installed and the memory device
// bound as the client; TearDown unbinds it so no later test reads this device.
class InstalledPlayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectProduct("irivmgr", TheProductProfile());
    test::InstallProductKey(TheProductProfile().productRegistryKey);
    BindClient(&device_);
  }
  void TearDown() override { BindClient(nullptr); }
  // Stores the user's chosen application for ".m3u" as the "Application" string under the
  // file-extension key in the current user's hive, creating the key first; the ASSERTs stop the
  // test if either step fails.
  void ChooseApplication(const std::string& app) {
    Registry& r = Registry::Instance();
    std::string key = std::string(kFileExtsKey) + ".m3u";
    ASSERT_TRUE(r.CreateKey(Hive::CurrentUser, key).ok());
    ASSERT_TRUE(r.Write(Hive::CurrentUser, key, "Application", RegistryValue::String(app)).ok());
  }
  test::MemoryDevice device_;
  test::PlayerFixture desktop_;
};

// With no program, desktop entry or user choice set up, the lookup falls through every source to
// the fixed fallback name.
TEST_F(InstalledPlayersTest, NothingFoundIsPlaybackSoftware) {
  RegisterInstalledPlayers();
  EXPECT_EQ(FindInstalledPlayers(), "Playback Software");
}

// The player is named by the Name= line of its desktop entry, not by its program or entry file
// name.
TEST_F(InstalledPlayersTest, TheDesktopsDefaultPlayerIsNamedByItsEntry) {
  desktop_.Program("mpv");
  desktop_.Entry("mpv.desktop", "Name=mpv Media Player\nExec=mpv --player-operation-mode=pseudo-gui -- %U\n"
                                "MimeType=audio/x-mpegurl;audio/mpeg;\n");
  desktop_.DefaultForPlaylists("mpv.desktop");
  RegisterInstalledPlayers();
  EXPECT_EQ(FindInstalledPlayers(), "mpv Media Player");
}

// The user's choice beats the desktop default even though mpv is installed and registered for
// playlists.
TEST_F(InstalledPlayersTest, TheUsersChosenApplicationWins) {
  desktop_.Program("mpv");
  std::string vlc = desktop_.Program("vlc");
  desktop_.Entry("mpv.desktop", "Name=mpv Media Player\nExec=mpv %U\nMimeType=audio/x-mpegurl;\n");
  desktop_.DefaultForPlaylists("mpv.desktop");
  RegisterInstalledPlayers();
  ChooseApplication("vlc");
  EXPECT_EQ(FindInstalledPlayers(), "vlc") << "found on PATH: named by its file name";
  // A friendly name the user's classes hold comes first.
  Registry& r = Registry::Instance();
  // The friendly name is written under the application's shell key in the user's classes and comes
  // back trimmed, so "  VLC media player " gives "VLC media player".
  ASSERT_TRUE(r.Write(Hive::CurrentUser, "Software\\Classes\\Applications\\vlc\\shell", "FriendlyCache",
                      RegistryValue::String("  VLC media player ")).ok());
  EXPECT_EQ(FindInstalledPlayers(), "VLC media player");
  // A chosen application without a command names nothing.
  ChooseApplication("gone");
  EXPECT_EQ(FindInstalledPlayers(), "Playback Software");
}

// No RegisterInstalledPlayers call here: with tagSearch set to 0 the device alone decides, and the
// fixed name is returned.
TEST_F(InstalledPlayersTest, DevicesWithoutTagsOrPlayOnComputerNameWinamp) {
  device_.tagSearch = 0;
  EXPECT_EQ(FindInstalledPlayers(), "Winamp 5");
}

}  // namespace
}  // namespace hub
