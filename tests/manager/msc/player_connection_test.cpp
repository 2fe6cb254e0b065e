// The connection of a mass-storage device: what it answers connected and
// not, that a connection replaced since it was copied is no longer the one,
// and that paths resolve only through a root folder that is still the player's.
#include "manager/msc/player_connection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/hermetic_env.h"

namespace fs = std::filesystem;

namespace hub {
namespace {

class PlayerConnectionTest : public ::testing::Test {
 protected:
  std::optional<platform::ScopedVolumeTable> volumes_;
  std::string player;
  DeviceMutex mutex;
  std::string noun = "iRiver";
  PlayerConnection connection{mutex, noun};

  void SetUp() override {
    player = test::MakeTempDir("player");
    ::setenv(platform::kFolderPlayersEnv, ("E=" + player + "|CONNECT|1234ABCD").c_str(), 1);
    platform::SystemView view;
    view.mountInfoPath = "/nonexistent";
    view.readSettings = false;
    volumes_.emplace(view);
  }
  void Attach() {
    auto found = PlayerConnection::Open("E:\\");
    ASSERT_TRUE(found);
    connection.Attach("E:\\", std::move(*found));
  }
  // The player's folder goes and another takes its name, as a stick unplugged
  // and a folder made at its mount point.
  void ReplaceFolder() {
    fs::rename(player, player + ".gone");
    fs::create_directories(player);
  }
  static std::string NotConnectedText(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "(no failure)";
  }
};

TEST_F(PlayerConnectionTest, AnswersTheConnectionUntilDroppedAndTheNoPlayerRootOnceForgotten) {
  EXPECT_FALSE(connection.IsConnected());
  EXPECT_EQ(connection.Root(), kNoPlayerRoot);
  EXPECT_EQ(connection.Held().playerRoot, nullptr);
  Attach();
  EXPECT_TRUE(connection.IsConnected());
  EXPECT_EQ(connection.Root(), "E:\\");
  const PlayerConnection::At at = connection.Current();
  EXPECT_EQ(at.root, "E:\\");
  ASSERT_NE(at.playerRoot, nullptr);
  EXPECT_EQ(connection.Held().playerRoot, at.playerRoot);
  EXPECT_EQ(connection.Live().playerRoot, at.playerRoot);
  connection.Drop();
  EXPECT_FALSE(connection.IsConnected());
  EXPECT_EQ(connection.Root(), "E:\\") << "the root is answered until the next connect";
  EXPECT_EQ(connection.Held().playerRoot, nullptr);
  EXPECT_EQ(NotConnectedText([&] { connection.Current(); }), "No iRiver is connected.");
  EXPECT_EQ(NotConnectedText([&] { connection.Live(); }), "No iRiver is connected.");
  connection.Forget();
  EXPECT_EQ(connection.Root(), kNoPlayerRoot);
}

// Work done without the lock records only while its connection is the one:
// after a disconnect, or a disconnect and a connect to the same folder.
TEST_F(PlayerConnectionTest, AConnectionCopiedBeforeADropOrAnotherConnectIsNoLongerTheOne) {
  Attach();
  const PlayerConnection::At at = connection.Current();
  EXPECT_TRUE(connection.IsStill(at));
  EXPECT_NO_THROW(connection.Require(at));
  connection.Drop();
  EXPECT_FALSE(connection.IsStill(at));
  EXPECT_FALSE(connection.IsStill(connection.Held())) << "no root held while disconnected";
  Attach();
  EXPECT_FALSE(connection.IsStill(at));
  EXPECT_EQ(NotConnectedText([&] { connection.Require(at); }), "No iRiver is connected.");
  EXPECT_TRUE(connection.IsStill(connection.Current()));
}

TEST_F(PlayerConnectionTest, PathsResolveThroughTheHeldFolderOnlyWhileItIsThePlayers) {
  EXPECT_FALSE(PlayerConnection::Open("Q:\\")) << "an unbound letter";
  Attach();
  const PlayerConnection::At at = connection.Current();
  fs::create_directories(player + "/Music");
  std::ofstream(player + "/Music/a.mp3") << "a";
  const auto native = PlayerConnection::Resolve(at.playerRoot, "E:\\Music\\a.mp3");
  ASSERT_TRUE(native);
  EXPECT_TRUE(fs::equivalent(*native, player + "/Music/a.mp3")) << *native;
  EXPECT_EQ(PlayerConnection::Resolve(at.playerRoot, "F:\\Music\\a.mp3"), std::nullopt) << "another drive";
  EXPECT_EQ(PlayerConnection::Resolve(nullptr, "E:\\Music\\a.mp3"), std::nullopt);
  EXPECT_FALSE(connection.LooksGone());
  ReplaceFolder();
  EXPECT_EQ(PlayerConnection::Resolve(at.playerRoot, "E:\\Music\\a.mp3"), std::nullopt);
  EXPECT_TRUE(connection.LooksGone());
  EXPECT_TRUE(connection.IsConnected()) << "the watcher, not the look, lets the player go";
  EXPECT_EQ(NotConnectedText([&] { connection.Live(); }), "No iRiver is connected.");
  connection.Drop();
  EXPECT_FALSE(connection.LooksGone()) << "nothing connected, nothing gone";
}

}  // namespace
}  // namespace hub
