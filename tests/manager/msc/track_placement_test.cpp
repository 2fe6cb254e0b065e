// Where a sent track goes: the rule's place inside the root, the first name
// that no file, copy temporary or waiting copy holds, and the files already
// at a place that hold a source's bytes whole or cut.
#include "manager/msc/track_placement.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/hermetic_env.h"
#include "support/shoebox_records.h"

namespace fs = std::filesystem;

namespace hub {
namespace {

class TrackPlacementTest : public ::testing::Test {
 protected:
  std::optional<platform::ScopedVolumeTable> volumes_;
  std::string player, pc;
  std::string noun = "player";
  TrackTargetPath rulePlace{"Rock\\", "Song", "mp3"};
  std::string audioRoot = "Music";
  std::set<std::string> pending;  // native paths a copy waits for
  TrackPlacement placement{[this](const SBTrackV100&) { return rulePlace; }, [this] { return audioRoot; },
                           [this](const std::string& native) { return pending.contains(native); }, noun};
  PlayerConnection::At at;

  void SetUp() override {
    player = test::MakeTempDir("player");
    pc = test::MakeTempDir("pc");
    ::setenv(platform::kFolderPlayersEnv, ("E=" + player + "|PLACES|1234ABCD").c_str(), 1);
    platform::SystemView view;
    view.mountInfoPath = "/nonexistent";
    view.readSettings = false;
    volumes_.emplace(view);
    at = {"E:\\", platform::PlayerRoot::Open("E:\\")};
    ASSERT_NE(at.playerRoot, nullptr);
  }
  static std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
  }
  void OnPlayer(const std::string& relative, const std::vector<uint8_t>& bytes) {
    fs::create_directories(fs::path(player + "/" + relative).parent_path());
    test::WriteBytes(player + "/" + relative, bytes);
  }
};

TEST_F(TrackPlacementTest, ThePlaceIsTheRulesBelowTheAudioRootAndNeverOutsideTheRoot) {
  const SBTrackV100 track = test::ShoeboxTrack({.path = "C:\\a.mp3", .title = "Song"});
  struct Case {
    TrackTargetPath rule;
    std::string audioRoot;
    std::optional<std::string> place;
  };
  const Case cases[] = {
      {{"Rock\\", "Song", "mp3"}, "Music", "E:\\Music\\Rock\\Song.mp3"},
      {{"Rock\\", "Song", "mp3"}, "", "E:\\Rock\\Song.mp3"},
      {{"Rock\\\\", "Song", "mp3"}, "\\Music\\", "E:\\Music\\Rock\\Song.mp3"},  // doubled separators fold
      {{"Rock\\", "Song", "mp3"}, "M\xC5\xABsic", "E:\\M_sic\\Rock\\Song.mp3"},  // not in the player's code page
      {{"..\\..\\", "Song", "mp3"}, "", std::nullopt},
  };
  for (const Case& c : cases) {
    rulePlace = c.rule;
    audioRoot = c.audioRoot;
    EXPECT_EQ(placement.PlaceUnder(track, "E:\\"), c.place) << c.rule.folder << " under " << c.audioRoot;
  }
}

// The place itself, else its first numbered form that nothing holds: a file,
// a copy's temporary, or a copy waiting to write either.
TEST_F(TrackPlacementTest, AClaimTakesTheFirstNameThatNoFileTemporaryOrWaitingCopyHolds) {
  const std::string place = "E:\\Rock\\Song.mp3";
  // Native paths go through the held root folder.
  const std::string native = *PlayerConnection::Resolve(at.playerRoot, place);
  const std::string second = *PlayerConnection::Resolve(at.playerRoot, "E:\\Rock\\Song (2).mp3");
  struct Case {
    const char* what;
    std::function<void()> take;
  };
  const Case cases[] = {
      {"nothing", [] {}},
      {"a file", [&] { OnPlayer("Rock/Song.mp3", {1}); }},
      {"a copy's temporary", [&] { OnPlayer("Rock/Song.mp3.hubpart", {1}); }},
      {"a copy waiting for the place", [&] { pending.insert(native); }},
      {"a copy waiting for its temporary", [&] { pending.insert(TrackPlacement::PartOf(native)); }},
  };
  for (const Case& c : cases) {
    fs::remove_all(player + "/Rock");
    pending.clear();
    c.take();
    std::string claimedNative;
    const std::string claimed = placement.Claim(place, claimedNative, at);
    const bool free = std::string(c.what) == "nothing";
    EXPECT_EQ(claimed, free ? place : "E:\\Rock\\Song (2).mp3") << c.what;
    EXPECT_EQ(claimedNative, free ? native : second) << c.what;
    EXPECT_TRUE(fs::is_directory(player + "/Rock")) << "the place's folder is made";
  }
}

TEST_F(TrackPlacementTest, NothingIsClaimedOnAFolderThatReplacedThePlayer) {
  fs::rename(player, player + ".gone");
  fs::create_directories(player);
  std::string native;
  EXPECT_THROW(placement.Claim("E:\\Rock\\Song.mp3", native, at), std::runtime_error);
  EXPECT_FALSE(fs::exists(player + "/Rock"));
}

// A copy whose record a crash lost is found by its bytes, at the place or a
// numbered form up to the first free one; a whole one before a cut one.
TEST_F(TrackPlacementTest, FilesAtAPlaceHoldingTheSourceAreFoundWholeBeforeCut) {
  const std::vector<uint8_t> bytes = Bytes(3000, 1);
  const std::string source = pc + "/song.mp3";
  test::WriteBytes(source, bytes);
  OnPlayer("Rock/Song.mp3", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1000));  // cut
  OnPlayer("Rock/Song (2).mp3", bytes);                                                  // whole
  OnPlayer("Rock/Song (3).mp3", Bytes(4000, 1));                                         // larger: another file
  OnPlayer("Rock/Song (5).mp3", bytes);                                                  // past the first free form
  const std::string place = "E:\\Rock\\Song.mp3";
  const std::vector<std::string> files = placement.FilesAt(place, bytes.size(), at);
  EXPECT_EQ(files, (std::vector<std::string>{place, "E:\\Rock\\Song (2).mp3"}));
  bool cut = true;
  EXPECT_EQ(placement.CopyOf(files, source, bytes.size(), at, cut), "E:\\Rock\\Song (2).mp3");
  EXPECT_FALSE(cut);
  EXPECT_EQ(placement.CopyOf({place}, source, bytes.size(), at, cut), place);
  EXPECT_TRUE(cut);
  test::WriteBytes(source, Bytes(3000, 2));
  EXPECT_EQ(placement.CopyOf(files, source, bytes.size(), at, cut), std::nullopt) << "other bytes";
}

TEST_F(TrackPlacementTest, ACutDuplicateIsTheOneWhoseFileHoldsTheSourcesStart) {
  const std::vector<uint8_t> bytes = Bytes(3000, 3);
  const std::string source = pc + "/song.mp3";
  test::WriteBytes(source, bytes);
  OnPlayer("A/whole.mp3", bytes);
  OnPlayer("A/other.mp3", Bytes(1000, 9));
  OnPlayer("A/cut.mp3", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2000));
  uint32_t id = 0;
  EXPECT_EQ(placement.CutCopyOf({{1, "E:\\A\\whole.mp3"}, {2, "E:\\A\\other.mp3"}, {3, "E:\\..\\A\\cut.mp3"},
                                 {4, "E:\\A\\cut.mp3"}},
                                source, bytes.size(), at, id),
            "E:\\A\\cut.mp3");
  EXPECT_EQ(id, 4u);
  EXPECT_EQ(placement.CutCopyOf({{1, "E:\\A\\whole.mp3"}}, source, bytes.size(), at, id), std::nullopt);
}

}  // namespace
}  // namespace hub
