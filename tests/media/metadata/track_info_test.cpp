/*
 * Tests the steps around reading a track. TagsFromPath fills title, track, album and artist from a
 * file's path under the ATM_UseFolders, ATM_DelimiterList and ATM_DefaultAlbum settings, and
 * TrimTrackText strips five text fields. Further tests check what ReadTrackInfoFromFile records
 * even when it fails, and Audible files read through a library whose location comes from a shared
 * setting. Each setting is written before the call that reads it.
 */
#include "media/metadata/track_info.h"

#include "support/metadata_fixture.h"

namespace hub::test {
namespace {

class TrackInfoTest : public MetadataTest {};

// With folders on, the last two folders give album and artist. With them off, the album is Single
// and an artist comes only from a "Band - Song" file name. A leading number before a dash gives
// the track.
TEST_F(TrackInfoTest, TagsFromPathTakesNamesFromTheEnd) {
  struct Case {
    const char* path;
    uint32_t useFolders;
    const char* title;
    uint32_t track;
    const char* album;
    const char* artist;
  } cases[] = {
      {"C:\\Music\\Band\\Record\\07 - Song.mp3", 1, "Song", 7, "Record", "Band"},
      {"C:\\Music\\Band\\Record\\07 - Song.mp3", 0, "Song", 7, "Single", ""},
      {"/home/u/Band - Song.mp3", 0, "Song", 0, "Single", "Band"},
      // A FAT mount's folder looks like a number; only the first from the end counts.
      {"/media/u/1234-ABCD/Band/Record/07 - Song.mp3", 1, "Song", 7, "Record", "Band"},
      {"/media/u/1234-ABCD/Band/Record/Song.mp3", 1, "Song", 0, "Record", "Band"},
      {"/x/ - .mp3", 0, "", 0, "Single", ""},
  };
  for (const auto& c : cases) {
    // The setting is written before each case, so each path is parsed under its own value.
    SetDword("ATM_UseFolders", c.useFolders);
    _AUDIODATA record;
    TagsFromPath(c.path, record);
    EXPECT_EQ(record.title.str(), c.title) << c.path;
    EXPECT_EQ(record.trackNumber, c.track) << c.path;
    EXPECT_EQ(record.album.str(), c.album) << c.path;
    EXPECT_EQ(record.artist.str(), c.artist) << c.path;
  }
}

TEST_F(TrackInfoTest, TagsFromPathKeepsWhatTheFileGaveAndObeysTheSettings) {
  ASSERT_TRUE(platform::Registry::Instance().Write(platform::Hive::CurrentUser, TheProductProfile().productRegistryKey,
                                       "ATM_DelimiterList", platform::RegistryValue::String("_ +")).ok());
  ASSERT_TRUE(platform::Registry::Instance().Write(platform::Hive::CurrentUser, TheProductProfile().productRegistryKey,
                                       "ATM_DefaultAlbum", platform::RegistryValue::String("Loose")).ok());
  _AUDIODATA record;
  record.title.Set("Tagged");
  // The title set beforehand survives. The name is split at '_' and '+', and its first two parts
  // fill the empty artist and album.
  TagsFromPath("/m/Artist_Album+Name.ogg", record);
  EXPECT_EQ(record.title.str(), "Tagged");
  EXPECT_EQ(record.album.str(), "Album");
  EXPECT_EQ(record.artist.str(), "Artist");
  _AUDIODATA lone;
  // A name with no delimiter gives no album, so ATM_DefaultAlbum's Loose takes the place of
  // Single.
  TagsFromPath("/m/Name.ogg", lone);
  EXPECT_EQ(lone.album.str(), "Loose");
}

TEST_F(TrackInfoTest, TrimTouchesTheFiveTextsOnly) {
  _AUDIODATA record;
  record.title.Set("  t \t");
  record.album.Set("\na");
  record.artist.Set("b ");
  record.genre.Set(" g");
  record.comment.Set(" c ");
  record.composer.Set(" k ");
  // Leading and trailing spaces, tabs and newlines go from title, album, artist, genre and
  // comment; composer keeps them.
  TrimTrackText(record);
  EXPECT_EQ(record.title.str() + record.album.str() + record.artist.str() + record.genre.str() + record.comment.str(),
            "tabgc");
  EXPECT_EQ(record.composer.str(), " k ");
}

TEST_F(TrackInfoTest, EntryStoresPathSizeAndTypeAndFailsWithoutAReader) {
  _AUDIODATA record;
  record.title.Set("kept");
  // A missing file fails, yet its path is still stored in the record.
  EXPECT_FALSE(ReadTrackInfoFromFile(Path("missing.mp3"), record));
  EXPECT_EQ(record.path.str(), Path("missing.mp3"));
  std::string nvf = Write("a.nvf", std::vector<uint8_t>(1234, 1));
  // An .nvf file fails for want of a reader, but its size, its file type and a sample rate of
  // 44100 are set first.
  EXPECT_FALSE(ReadTrackInfoFromFile(nvf, record));
  EXPECT_EQ(record.size, 1234u);
  EXPECT_EQ(record.fileType, kFileTypeNvf);
  EXPECT_EQ(record.sampleRate, 44100u);
  EXPECT_FALSE(ReadTrackInfoFromFile(Write("a.txt", {1}), record));
  EXPECT_EQ(record.fileType, kFileTypeUnknown);
  // The title set before these failing calls is still in place.
  EXPECT_EQ(record.title.str(), "kept");
  // A folder is not a file.
  EXPECT_FALSE(ReadTrackInfoFromFile(MakeTempDir("d.mp3"), record));
}

TEST_F(TrackInfoTest, AudibleThroughTheLibraryTheSettingNames) {
  std::string good = Write("book-good.aa", {1, 2, 3});
  _AUDIODATA record;
  // Without the iPodAudible.dll setting there is no library to call, so even a good name fails.
  EXPECT_FALSE(ReadTrackInfoFromFile(good, record));  // no library set
  SetShared("iPodAudible.dll", AUDIBLE_STUB_PATH);
  ASSERT_TRUE(ReadTrackInfoFromFile(good, record));
  // The stub's 3,723,000 ms and 32,000 bit/s arrive as 3,723 s and 32 kbit/s. Album and genre are
  // fixed values, and the stub's unterminated description comes back as exactly 200 characters.
  EXPECT_EQ(record.length, 3723u);
  EXPECT_EQ(record.bitrate, 32u);
  EXPECT_EQ(record.sampleRate, 22050u);
  EXPECT_EQ(record.title.str(), "Book Title");
  EXPECT_EQ(record.artist.str(), "Book Author");
  EXPECT_EQ(record.album.str(), "Audio Book");
  EXPECT_EQ(record.genre.str(), "Spoken Word");
  EXPECT_EQ(record.comment.str(), std::string(200, 'd'));
  _AUDIODATA other;
  // The stub returns 1 for names that do not end in good.aa, so this read fails.
  EXPECT_FALSE(ReadTrackInfoFromFile(Write("book-bad.aa", {1}), other));
}

}  // namespace
}  // namespace hub::test
