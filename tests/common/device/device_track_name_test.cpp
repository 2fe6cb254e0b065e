// Track names of a device's tracks from the user's pattern settings.
#include "common/device_track_name.h"

#include <gtest/gtest.h>

#include "common/product_profile.h"
#include "common/settings.h"
#include "common/track_name.h"
#include "support/hermetic_env.h"
#include "testdevice/memory_device.h"

namespace hub {
namespace {

// Holds one MP3 track with a year, a track number and a padded artist containing '/' and '.', but
// with no album.
class DeviceTrackNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _AUDIODATA r;
    // The expected names show the blanks, the '/' and the trailing '.' dropped, giving "ACDC".
    r.artist.Set("  AC/DC. ");
    r.title.Set("Thunder");
    r.trackNumber = 3;
    r.year = 1990;
    r.fileType = kFileTypeMp3;
    r.path.Set("E:\\Music\\thunder.mp3");
    id = device.AddTrack(r);
  }
  test::MemoryDevice device;
  KernelId id;
};

TEST_F(DeviceTrackNameTest, DefaultPatternsFillUnknownForEmptyTags) {
  // The default pattern writes "Unknown" for the empty album and pads the track number to two
  // digits. The file name adds the extension of the MP3 file type, and the URL form escapes each
  // space as %20.
  EXPECT_EQ(FormatTrackDisplayName(device, id), "ACDC - Unknown - 03 - Thunder");
  EXPECT_EQ(FormatTrackFileName(device, id), "ACDC - Unknown - 03 - Thunder.mp3");
  EXPECT_EQ(FormatTrackUrlName(device, id), "ACDC%20-%20Unknown%20-%2003%20-%20Thunder.mp3");
}

TEST_F(DeviceTrackNameTest, PatternComesFromTheSetting) {
  // The setting is written only after the product is selected and its registry key installed.
  SelectProduct("kestmgr.exe", TheProductProfile());
  test::InstallProductKey(TheProductProfile().productRegistryKey);
  ASSERT_TRUE(WriteSettingString(kTrackDisplayFormatSetting, "%Y %T").ok());
  EXPECT_EQ(FormatTrackDisplayName(device, id), "1990 Thunder");
  ASSERT_TRUE(WriteSettingString(kTrackDisplayFormatSetting, "").ok());  // empty: the default
  EXPECT_EQ(FormatTrackDisplayName(device, id), "ACDC - Unknown - 03 - Thunder");
  ASSERT_TRUE(WriteSettingString(kTrackDisplayFormatSetting, "no codes").ok());
  // A pattern without codes comes out as it stands.
  EXPECT_EQ(FormatTrackDisplayName(device, id), "no codes");
}

TEST_F(DeviceTrackNameTest, DeviceWithoutTagSupportGivesItsItemName) {
  // With tagSearch at zero, the name is the track's path rather than the output of a pattern.
  device.tagSearch = 0;
  EXPECT_EQ(FormatTrackDisplayName(device, id), "E:\\Music\\thunder.mp3");
}

}  // namespace
}  // namespace hub
