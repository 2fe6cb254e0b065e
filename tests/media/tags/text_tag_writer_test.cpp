// The Ogg Vorbis, FLAC and MP4 writers on files made by Debian's encoders:
// the edit reads back through our readers and ffprobe, every other comment or
// item stays, the decoded audio is the same, and each layout's own path is
// taken (padding used or not, header pages renumbered, chunk offsets moved).
// Files of kinds with no writer, or damaged, are refused and left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/product_profile.h"
#include "media/metadata/track_info.h"
#include "media/tags/tag_writer.h"
#include "support/audio_fixtures.h"
#include "support/child_process.h"
#include "support/hermetic_env.h"
#include "support/records.h"

namespace hub {
namespace {

using test::RunShellCommand;
using test::ShellQuote;

// Each test gets a fresh temporary folder and a three-second stereo sine WAV in it, made by
// ffmpeg. Every encoder case reads that WAV as its source. The product is selected and its key
// installed before anything is written.
class TextTagWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectProduct("kestmgr.exe", TheProductProfile());
    test::InstallProductKey(TheProductProfile().productRegistryKey);
    dir_ = test::MakeTempDir("texttags");
    wav_ = dir_ + "/source.wav";
    // A fatal failure in SetUp skips the test body, so no case tries to encode from a source that
    // was never made.
    ASSERT_EQ(Run("/usr/bin/ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=3 -ac 2 " +
                  ShellQuote(wav_)).status, 0);
  }
  static test::CommandOutput Run(const std::string& command) {
    // Every tool runs under a UTF-8 C locale with its error output folded into text, so a failed
    // assertion prints what the tool said. Callers take a status of 0 as success.
    return RunShellCommand("env LC_ALL=C.UTF-8 " + command + " 2>&1", 60);
  }
  // The decoded audio's checksum: the same before and after a tag edit.
  static std::string AudioDigest(const std::string& path) {
    // The md5 muxer hashes only the decoded samples of the audio streams, so this string survives
    // a tag edit even when container bytes move.
    return Run("/usr/bin/ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -map 0:a -f md5 -").text;
  }
  // This is applied to both ffprobe's output and the expected lines, so tag keys compare alike
  // whatever case each container stores them in.
  static std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
  }
  std::string dir_, wav_;
};

TEST_F(TextTagWriterTest, EditsLandAndEverythingElseStays) {
  const std::string longComment(66000, 'c');  // two header pages, one after the edit
  struct Case {
    const char* name;
    std::string make;  // writes $OUT from $WAV
    const char* kept;  // a tag ffprobe must still show, lower-cased
    bool sameSize;     // the change fits in room the file had
  };
  // The cases cover each writer's layouts. Ogg has its comment on one page or across two. FLAC has
  // padding to absorb the edit, no padding, or no comment block at all. MP4 has its movie box
  // after or, with faststart, before the audio data, with AAC and with ALAC.
  const Case cases[] = {
      {"plain.ogg", "oggenc -Q -t Old -a Old -c MOOD=Calm -c PERFORMER=Player -o \"$OUT\" \"$WAV\"", "tag:mood=calm", false},
      {"pages.ogg", "oggenc -Q -t Old -c MOOD=Calm -c COMMENT=" + longComment + " -o \"$OUT\" \"$WAV\"", "tag:mood=calm", false},
      {"padded.flac", "flac -s -f -T TITLE=Old -T MOOD=Calm -o \"$OUT\" \"$WAV\"", "tag:mood=calm", true},
      {"tight.flac", "flac -s -f --no-padding -T TITLE=Old -T MOOD=Calm -o \"$OUT\" \"$WAV\"", "tag:mood=calm", false},
      {"bare.flac", "flac -s -f --no-padding -o \"$OUT\" \"$WAV\" && metaflac --remove --block-type=VORBIS_COMMENT "
                    "--dont-use-padding \"$OUT\"", "", false},
      {"last.m4a", "ffmpeg -nostdin -loglevel error -y -i \"$WAV\" -c:a aac -b:a 64k -metadata title=Old "
                   "-metadata composer=Kept \"$OUT\"", "tag:composer=kept", false},
      {"first.m4a", "ffmpeg -nostdin -loglevel error -y -i \"$WAV\" -c:a aac -b:a 64k -metadata title=Old "
                    "-metadata composer=Kept -movflags +faststart \"$OUT\"", "tag:composer=kept", false},
      {"alac.m4a", "ffmpeg -nostdin -loglevel error -y -i \"$WAV\" -c:a alac -metadata title=Old -metadata "
                   "composer=Kept -movflags +faststart \"$OUT\"", "tag:composer=kept", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/" + c.name;
    // The case's shell line sees the output and source paths as $OUT and $WAV. They are quoted
    // here and again inside the line, so spaces in the temporary folder stay one argument.
    test::CommandOutput made = Run("env OUT=" + ShellQuote(path) + " WAV=" + ShellQuote(wav_) + " sh -c " + ShellQuote(c.make));
    ASSERT_EQ(made.status, 0) << made.text;
    const std::string audio = AudioDigest(path);
    // The md5 output is a line starting with MD5=. Without it the text holds an error, and later
    // digest comparisons would test two error messages instead of the audio.
    ASSERT_NE(audio.find("MD5="), std::string::npos) << audio;
    const auto sizeBefore = test::ReadBytes(path).size();
    _AUDIODATA before;
    // The length read here is compared after the edit, alongside the digest, to show that only the
    // tags changed.
    ASSERT_TRUE(ReadTrackInfoFromFile(path, before));

    // The accented letter makes every writer store non-ASCII text, and the file name in the title
    // tells the cases apart.
    const std::string title = std::string("Édité ") + c.name;
    _AUDIODATA edit = test::TrackRecord({.path = path, .artist = "New Artist", .album = "New Album", .title = title,
                                         .genre = "Jazz", .comment = "note", .trackNumber = 7, .year = 1999});
    std::string why;
    ASSERT_TRUE(WriteTagsToFile(edit, 0, &why)) << why;

    _AUDIODATA after;
    ASSERT_TRUE(ReadTrackInfoFromFile(path, after));
    EXPECT_EQ(after.title.str(), title);
    EXPECT_EQ(after.artist.str(), "New Artist");
    EXPECT_EQ(after.album.str(), "New Album");
    EXPECT_EQ(after.comment.str(), "note");
    EXPECT_EQ(after.genre.str(), "Jazz");
    EXPECT_EQ(after.trackNumber, 7u);
    EXPECT_EQ(after.year, 1999u);
    EXPECT_EQ(after.length, before.length);
    EXPECT_EQ(AudioDigest(path), audio);
    // Only padded.flac sets this: flac leaves a padding block by default, and the edit must fit
    // into it without growing the file. The other cases do not check the size.
    if (c.sameSize) {
      EXPECT_EQ(test::ReadBytes(path).size(), sizeBefore);
    }
    // With default=nw=1, ffprobe prints one key=value line per tag without section wrappers, so
    // the expected lines are searched as plain substrings.
    const std::string probe = Lower(Run("/usr/bin/ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 " +
                                        ShellQuote(path)).text);
    for (const std::string& line : {Lower("tag:title=" + title), std::string("tag:artist=new artist"),
                                    std::string("tag:album=new album"), std::string(c.kept)})
      EXPECT_NE(probe.find(line), std::string::npos) << line << "\n" << probe;
    // No value still reads old: the old title, and for plain.ogg the old artist, are replaced
    // rather than left beside the new ones.
    EXPECT_EQ(probe.find("=old\n"), std::string::npos) << probe;
    if (std::string(c.name).ends_with(".ogg")) {
      // ogginfo checks every page's sequence number and checksum.
      test::CommandOutput pages = Run("/usr/bin/ogginfo " + ShellQuote(path));
      EXPECT_EQ(pages.status, 0) << pages.text;
      EXPECT_EQ(pages.text.find("WARNING"), std::string::npos) << pages.text;
      // plain.ogg was made with PERFORMER=Player, and the writer must set that comment to the new
      // artist as well.
      if (std::string(c.name) == "plain.ogg") {
        EXPECT_NE(probe.find("tag:performer=new artist"), std::string::npos) << probe;
      }
    }
    if (std::string(c.name).ends_with(".flac")) {
      // flac -t decodes the whole file, so a metadata block chain left broken by the edit fails
      // here.
      test::CommandOutput check = Run("/usr/bin/flac -t -s " + ShellQuote(path));
      EXPECT_EQ(check.status, 0) << check.text;
    }
    // A second edit of one field leaves the others as the first wrote them.
    edit.title.Set("Again");
    ASSERT_TRUE(WriteTagsToFile(edit, 0, &why)) << why;
    _AUDIODATA again;
    ASSERT_TRUE(ReadTrackInfoFromFile(path, again));
    EXPECT_EQ(again.title.str(), "Again");
    EXPECT_EQ(again.artist.str(), "New Artist");
    // The second write starts from the layout the first one produced, so the audio is checked
    // again.
    EXPECT_EQ(AudioDigest(path), audio);
  }
}

TEST_F(TextTagWriterTest, FilesItCannotWriteAreRefusedWithTheReasonAndLeftAlone) {
  const std::string flac = dir_ + "/cut.flac";
  ASSERT_EQ(Run("/usr/bin/flac -s -f -o " + ShellQuote(flac) + " " + ShellQuote(wav_)).status, 0);
  std::vector<uint8_t> cut = test::ReadBytes(flac);
  // The second 4 is the metadata block header, so STREAMINFO is cut 10 bytes into its 34 and
  // cannot be parsed.
  cut.resize(4 + 4 + 10);  // the marker and part of STREAMINFO
  test::WriteBytes(flac, cut);
  const std::string ogg = dir_ + "/flac-in.ogg";
  // This is an Ogg container holding a FLAC stream instead of Vorbis, which the reader refuses.
  ASSERT_EQ(Run("/usr/bin/ffmpeg -nostdin -loglevel error -y -i " + ShellQuote(wav_) + " -c:a flac -f ogg " + ShellQuote(ogg)).status, 0);
  // Sixty-four bytes of 0xEE form no valid box.
  test::WriteBytes(dir_ + "/junk.m4a", std::vector<uint8_t>(64, 0xEE));
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {wav_, "tags cannot be written into .wav files"},
      {flac, "the file's tags cannot be read"},
      {ogg, "the file's tags cannot be read"},
      {dir_ + "/junk.m4a", "the file's tags cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::vector<uint8_t> bytes = test::ReadBytes(c.path);
    std::string why;
    EXPECT_FALSE(WriteTagsToFile(test::TrackRecord({.path = c.path, .title = "New"}), 0, &why));
    // The reason must match exactly. A WAV is refused for its kind, while the others are refused
    // because reading their tags fails.
    EXPECT_EQ(why, c.reason);
    EXPECT_EQ(test::ReadBytes(c.path), bytes);
    // The timed entry point also returns 0 for the same files, so a refused write is not reported
    // as done through either path.
    EXPECT_EQ(WriteTrackTags(test::TrackRecord({.path = c.path, .title = "New"}), 0, kTagWriteTimeoutMs, &why), 0);
  }
}

}  // namespace
}  // namespace hub
