// The streamed-playback playlist: its lines, locked tracks, the port choice
// and texts that would break its lines.
#include "common/play_through_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/product_profile.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "platform/ui/driver.h"
#include "support/hermetic_env.h"
#include "testdevice/memory_device.h"

namespace hub {
namespace {

namespace fs = std::filesystem;
using platform::ui::ScriptedUiDriver;
using platform::ui::UiAction;

// Gives every track the family code "ih", whose port is read from the "KW_PortT" setting in the
// port test below.
class IriverMemoryDevice : public test::MemoryDevice {
 public:
  std::string GetFamilyCode(const KernelId&) override { return "ih"; }
};

class PlayThroughServerTest : public ::testing::Test {
 protected:
  // Each test runs under the same selected product profile, with that profile's registry key
  // installed.
  void SetUp() override {
    SelectProduct("irivmgr", TheProductProfile());
    test::InstallProductKey(TheProductProfile().productRegistryKey);
  }
  // Binary mode keeps CR LF pairs as written, which the line-ending checks rely on.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every track gets the same artist, album and a 61-second length, hence the "#EXTINF:61,"
  // expected on the first entry.
  KernelId Add(const std::string& title, bool locked = false) {
    _AUDIODATA r;
    r.artist.Set("Artist");
    r.album.Set("Album");
    r.title.Set(title);
    r.length = 61;
    r.locked = locked;
    return device_.AddTrack(r);
  }
  platform::ui::ScopedUiDriver<> ui_;
  // Answers pushed here are taken by the message boxes the code shows, and Messages() records each
  // one shown.
  ScriptedUiDriver* driver_ = ui_.get();
  IriverMemoryDevice device_;
};

TEST_F(PlayThroughServerTest, StreamLinesPointAtTheManagersDefaultPortWithCrLf) {
  KernelId a = Add("One");
  KernelId b = Add("Two", true);
  KernelId c = Add("Three");
  driver_->Push(UiAction::Answer(platform::ui::kIdOk));  // the one locked-track message
  // The locked track b gets no stream line, and the one message about it takes the pushed OK.
  std::string path = PlayThroughServer(device_, {a, b, c});
  ASSERT_FALSE(path.empty());
  const std::string text = Read(path);
  EXPECT_EQ(text.rfind("#EXTM3U\r\n#EXTINF:61,", 0), 0u) << text;
  // With no port stored, this family's line points at 8049 on the loopback address, right after a
  // CR LF.
  EXPECT_NE(text.find("\r\nhttp://127.0.0.1:8049/stream/" + std::to_string(a.RecordId()) + "/"), std::string::npos);
  EXPECT_NE(text.find("/stream/" + std::to_string(c.RecordId()) + "/"), std::string::npos);
  EXPECT_EQ(text.find("/stream/" + std::to_string(b.RecordId()) + "/"), std::string::npos);
  EXPECT_EQ(driver_->Messages().size(), 1u);
  // Every line ends in CR LF.
  for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) ASSERT_EQ(text[i - 1], '\r');
  // Started with the desktop's program for playlists.
  auto requests = ReadShellRequests();
  // The last shell request made names the playlist path, showing the playlist was handed to the
  // desktop to open.
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back().find(path), std::string::npos);
}

TEST_F(PlayThroughServerTest, LineBreaksInTitlesStayInTheirLine) {
  // The title carries CR LF, a fake entry line and a URL; three line breaks in all means the
  // header, one entry line and one stream line, so none of the title's breaks survive as lines.
  KernelId a = Add("Evil\r\n#EXTINF:1,Injected\nhttp://elsewhere/");
  const std::string text = Read(PlayThroughServer(device_, {a}));
  size_t lines = 0;
  for (char ch : text) lines += ch == '\n';
  EXPECT_EQ(lines, 3u) << text;
}

TEST_F(PlayThroughServerTest, OnlyTheNewestPlaylistRemainsAndAnEmptyListStillStarts) {
  std::string first = PlayThroughServer(device_, {Add("One")});
  std::string second = PlayThroughServer(device_, {});
  // The first playlist is gone afterwards unless the second reused its path.
  EXPECT_FALSE(fs::exists(first) && first != second);
  // An empty selection still writes the header and still succeeds.
  EXPECT_EQ(Read(second), "#EXTM3U\r\n");
}

TEST_F(PlayThroughServerTest, StoredPortsOutsideTcpGiveTheDefault) {
  struct Case {
    uint32_t stored;
    uint32_t expected;
  } cases[] = {{0, 8049}, {70000, 8049}, {99999, 8049}, {18049, 18049}, {65535, 65535}};
  for (const Case& c : cases) {
    EXPECT_TRUE(WriteSettingDword("KW_PortT", c.stored).ok());
    EXPECT_EQ(StreamPortForFamily("ih"), c.expected) << c.stored;
  }
  // Other families ignore KW_PortT: "zz" and "j1" get 8045, and "j1" gets 8044 once JB_UseCLDriver
  // is 0.
  EXPECT_EQ(StreamPortForFamily("zz"), 8045u);
  EXPECT_EQ(StreamPortForFamily("j1"), 8045u);
  ASSERT_TRUE(WriteSettingDword("JB_UseCLDriver", 0).ok());
  EXPECT_EQ(StreamPortForFamily("j1"), 8044u);
}

TEST_F(PlayThroughServerTest, RefusedWhenTheServerIsDisabledOrTheDeviceCannotStream) {
  // With the server disabled, the call shows a message, which takes the pushed OK, and returns an
  // empty path.
  ASSERT_TRUE(WriteSettingDword("KW_Disable", 1).ok());
  driver_->Push(UiAction::Answer(platform::ui::kIdOk));
  EXPECT_EQ(PlayThroughServer(device_, {Add("One")}), "");
  EXPECT_NE(driver_->Messages().back().text.find("must be enabled for Surgecast Mode."), std::string::npos);
  ASSERT_TRUE(WriteSettingDword("KW_Disable", 0).ok());
  // A device with tagSearch at 0 is refused the same way, even for an empty list.
  device_.tagSearch = 0;
  driver_->Push(UiAction::Answer(platform::ui::kIdOk));
  EXPECT_EQ(PlayThroughServer(device_, {}), "");
  EXPECT_NE(driver_->Messages().back().text.find("Surgecast mode is only supported"), std::string::npos);
}

}  // namespace
}  // namespace hub
