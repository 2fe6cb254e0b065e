// Album art: pictures found in MP4 and MP3 files and beside them, loaded and
// stretched, and embedded into MP3 files with nothing lost on failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "art_fixtures.h"
#include "common/folders.h"
#include "common/product_profile.h"
#include "common/settings.h"
#include "media/metadata/byte_source.h"
#include "media/metadata/id3v2_walker.h"
#include "platform/fs/whole_file.h"
#include "platform/media/image.h"
#include "platform/registry/registry.h"
#include "shell/options/album_art.h"
#include "support/hermetic_env.h"

namespace hub {
namespace {

using test::Bytes;

// Each test runs under the "irivmgr" product with its registry key installed and a fresh temp path
// setting, so settings reads and GetTempFolder land in locations of that test; TearDown deletes
// the key again, which also drops settings a test wrote, such as JB_AlbumArtFilename.
class AlbumArt : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectProduct("irivmgr", TheProductProfile());
    test::InstallProductKey(TheProductProfile().productRegistryKey);
    EXPECT_TRUE(WriteSettingString("Gen_TempPath", test::MakeTempDir("tmp")).ok());
  }
  void TearDown() override {
    EXPECT_TRUE(platform::Registry::Instance().DeleteKey(platform::Hive::CurrentUser, TheProductProfile().productRegistryKey).ok());
  }
  // Scratch folder for the test's own input files, made when the fixture is constructed and so
  // once per test.
  std::string dir = test::MakeTempDir("art");
};

// Wraps bytes built in the test in an in-memory source, so FindMp4Cover runs on them without
// touching disk.
std::optional<ArtPicture> Mp4Cover(const Bytes& file) {
  metadata::MemoryByteSource source(file.data(), file.size());
  return FindMp4Cover(source);
}

TEST_F(AlbumArt, Mp4CoverWalkChecksEveryAtom) {
  Bytes png = test::MakePng(4, 4);
  // A title item ahead of the cover: its data atom holds eight zero bytes for the two header words
  // a data atom carries, then one text byte, so the walk must step over a well-formed item that is
  // not a cover before it reaches "covr".
  Bytes name = test::Atom("\xA9nam", test::Atom("data", test::Concat({Bytes(8, 0), {'x'}})));
  Bytes good = test::MakeMp4({name, test::CoverItem(png)});
  auto cover = Mp4Cover(good);
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->bytes, png);
  EXPECT_EQ(cover->extension, "png");

  // A "free" atom before the cover ends the search with no art; the FindArt test below builds the
  // same layout to fall back to the folder picture.
  EXPECT_FALSE(Mp4Cover(test::MakeMp4({test::Atom("free", Bytes(8, 0)), test::CoverItem(png)})));

  // Damaged files: each must end the walk without art, and without reading wild lengths.
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"truncated cover", Bytes(good.begin(), good.end() - 2100)},
      {"size under its header", [&] {
         Bytes f = test::MakeMp4({test::CoverItem(png)});
         // The size word is the four bytes before the "covr" type; std::end("covr") - 1 drops the
         // literal's terminating NUL so only the four type characters are matched.
         size_t at = std::search(f.begin(), f.end(), std::begin("covr"), std::end("covr") - 1) - f.begin() - 4;
         f[at] = f[at + 1] = f[at + 2] = 0;
         // A size of 4 cannot even cover the atom's own 8-byte size and type header.
         f[at + 3] = 4;
         return f;
       }()},
      {"oversized data atom", [&] {
         Bytes f = test::MakeMp4({test::CoverItem(png)});
         size_t at = std::search(f.begin(), f.end(), std::begin("data"), std::end("data") - 1) - f.begin() - 4;
         // Setting the most significant size byte to 0x7F claims a length above 0x7F000000, about
         // 2.1 billion bytes, far past the end of the buffer.
         f[at] = 0x7F;
         return f;
       }()},
      {"data shorter than its words", test::MakeMp4({test::Atom("covr", test::Atom("data", Bytes(3, 0)))})},
      {"empty", Bytes{}},
      {"no moov", test::Atom("ftyp", Bytes(8, 0))},
  };
  // The case name is streamed so a failure says which damaged file still produced a cover; the
  // truncated case cuts 2100 bytes so that lengths declared earlier run past the end.
  for (const Case& c : cases) EXPECT_FALSE(Mp4Cover(c.file)) << c.name;

  // A cover beyond the cap is refused.
  Bytes big(kMaxArtBytes + 1, 0);
  // One byte over kMaxArtBytes is refused, and the bytes need not be a valid image for that.
  EXPECT_FALSE(Mp4Cover(test::MakeMp4({test::CoverItem(big)})));
}

// A MIME type in the frame decides the extension, without regard to case ("image/PNG" gives "png")
// and even when it disagrees with the bytes; with no MIME type the extension comes from the data's
// signature, and unknown bytes or a type that is not an image give no art.
TEST_F(AlbumArt, Id3PictureExtensionFromMimeOrData) {
  Bytes png = test::MakePng(2, 2);
  struct Case {
    std::string mime;
    Bytes data;
    std::string extension;  // "" : no art
  } cases[] = {
      {"", png, "png"},
      {"", test::MakeGif(), "gif"},
      {"", test::MakeExifJpeg(8, 8), "jpg"},
      {"", test::MakeJfifJpeg(8, 8), "jpg"},
      {"image/jpeg", png, "jpg"},
      {"image/PNG", png, "png"},
      {"image/bmp", png, "bmp"},
      {"", Bytes{1, 2, 3, 4}, ""},
      {"text/plain", png, ""},
  };
  for (const Case& c : cases) {
    // A text frame comes before the picture frame, so the search must skip a frame that is not a
    // picture; 1000 audio bytes follow the tag.
    Bytes mp3 = test::MakeMp3({{"TIT2", test::TextFrame("Glass")}, {"APIC", test::PictureFrame(c.mime, c.data)}},
                              test::AudioBytes(1000));
    metadata::MemoryByteSource source(mp3.data(), mp3.size());
    auto art = FindId3Picture(source);
    if (c.extension.empty()) {
      EXPECT_FALSE(art) << c.mime;
      continue;
    }
    ASSERT_TRUE(art) << c.mime;
    EXPECT_EQ(art->extension, c.extension) << c.mime;
    // The payload comes back unchanged whatever extension was chosen.
    EXPECT_EQ(art->bytes, c.data);
  }
}

// A BMP header claiming a long thin picture, with no pixels behind it (the
// decoder reads them as black): past the decoded-pixel bound is refused before
// decoding (the shape that timed the fuzz target out among them), one at the
// bound is reduced before the resize and comes out 150 x 150. A JPEG over the
// bound is decoded scaled down, its shape kept.
TEST_F(AlbumArt, LongThinPicturesAreBoundedAndScaled) {
  // 2-byte signature, 12 more file-header bytes and a 40-byte info header make 54 bytes with no
  // pixel data, so only the declared size drives the bounds checks.
  auto bmp = [](uint32_t width, uint32_t height) {
    Bytes b = {'B', 'M'};
    auto le32 = [&](uint32_t v) {
      // Appends v least significant byte first, the little-endian order BMP fields use.
      for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s));
    };
    le32(0), le32(0), le32(54);                 // file size (unchecked), reserved, pixel offset
    le32(40), le32(width), le32(height);        // BITMAPINFOHEADER
    b.insert(b.end(), {1, 0, 24, 0});           // one plane, 24 bits
    for (int i = 0; i < 6; ++i) le32(0);        // no compression, sizes and palette unset
    return b;
  };
  test::WriteFile(dir + "/tall.bmp", bmp(4, 16777216));
  EXPECT_FALSE(LoadScaledImage(dir + "/tall.bmp", 150, 150));
  test::WriteFile(dir + "/thin.bmp", bmp(3, 2162688));
  EXPECT_FALSE(LoadScaledImage(dir + "/thin.bmp", 150, 150));
  // 2 × (kMaxDecodedPixels / 2) pixels: at most the bound, and exactly at it when the bound is
  // even.
  test::WriteFile(dir + "/bound.bmp", bmp(2, uint32_t(platform::media::kMaxDecodedPixels / 2)));
  auto bitmap = LoadScaledImage(dir + "/bound.bmp", 150, 150);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->width, 150);
  EXPECT_EQ(bitmap->height, 150);
  // The checks below ask only that the decoded JPEG is narrower than 2400, fits under
  // kMaxDecodedPixels and keeps its shape.
  const Bytes photo = test::MakeJfifJpeg(2400, 2000);
  auto decoded = platform::media::DecodePicture(photo.data(), photo.size());
  ASSERT_TRUE(decoded);
  EXPECT_LT(decoded->width, 2400);
  EXPECT_LE(int64_t(decoded->width) * decoded->height, platform::media::kMaxDecodedPixels);
  // The ratio is cross-multiplied to avoid division: a half-size decode of 1200 × 1000 gives 1200
  // × 2000 = 1000 × 2400.
  EXPECT_EQ(int64_t(decoded->width) * 2000, int64_t(decoded->height) * 2400);
}

// Every format comes out exactly 150 × 150 with 4 bytes per pixel, whatever its source size or
// shape (300 × 200 and 40 × 30 included), so pictures are stretched to the box rather than fitted
// inside it.
TEST_F(AlbumArt, PicturesLoadAndStretchTo150) {
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {{"png", test::MakePng(300, 200)},
               {"jfif", test::MakeJfifJpeg(64, 64)},
               {"exif", test::MakeExifJpeg(40, 30)},
               {"gif", test::MakeGif()}};
  for (const Case& c : cases) {
    std::string path = dir + "/" + c.name + ".img";
    test::WriteFile(path, c.bytes);
    auto bitmap = LoadScaledImage(path, 150, 150);
    ASSERT_TRUE(bitmap) << c.name;
    EXPECT_EQ(bitmap->width, 150);
    EXPECT_EQ(bitmap->height, 150);
    EXPECT_EQ(bitmap->rgba.size(), 150u * 150 * 4);
  }
  test::WriteFile(dir + "/junk.png", Bytes{1, 2, 3});
  EXPECT_FALSE(LoadScaledImage(dir + "/junk.png", 150, 150));
  // Unreadable bytes and a path that does not exist both give no bitmap.
  EXPECT_FALSE(LoadScaledImage(dir + "/missing.png", 150, 150));
  // Huffman code counts past 256 codes: a decoder that trusts them reads and
  // writes past its tables.
  Bytes overrun = {0xFF, 0xD8, 0xFF, 0xC4, 0x01, 0x14, 0x00, 2, 255};
  overrun.resize(overrun.size() + 14 + 257, 0);
  // An end-of-image marker after the zero padding, so the file is framed like a complete JPEG and
  // only the table counts are wrong.
  overrun.insert(overrun.end(), {0xFF, 0xD9});
  test::WriteFile(dir + "/overrun.jpg", overrun);
  EXPECT_FALSE(LoadScaledImage(dir + "/overrun.jpg", 150, 150));
  // A header claiming 60000 x 60000 pixels is refused before decoding.
  Bytes huge = test::MakePng(1, 1);
  // Width sits at bytes 16 to 19 and height at 20 to 23 of a PNG, both big-endian as the PNG
  // format stores them.
  huge[16] = 0, huge[17] = 0, huge[18] = 0xEA, huge[19] = 0x60;
  huge[20] = 0, huge[21] = 0, huge[22] = 0xEA, huge[23] = 0x60;
  std::string error;
  // Calls the decoder directly, with an error string, so the refusal is checked at the decode
  // layer and not only through LoadScaledImage.
  EXPECT_FALSE(platform::media::DecodePicture(huge.data(), huge.size(), &error));
}

// FindArt copies the picture it finds into the "art" temp folder, named by the given base name
// plus the picture's extension, and returns that path.
TEST_F(AlbumArt, FindArtInFileThenFolderIntoTheTempArtFolder) {
  Bytes png = test::MakePng(3, 3);
  std::string mp3 = dir + "/01 Glass.mp3";
  test::WriteFile(mp3, test::MakeMp3({{"APIC", test::PictureFrame("", png)}}, test::AudioBytes(500)));
  auto found = FindArt(mp3, "bitmap");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, GetTempFolder("art") + "bitmap.png");
  EXPECT_EQ(test::ReadFile(*found), png);

  // No picture inside: the folder picture the setting names.
  std::string plain = dir + "/02 Tide.mp3";
  test::WriteFile(plain, test::MakeMp3({{"TIT2", test::TextFrame("Tide")}}, test::AudioBytes(500)));
  // The plain MP3 has only a title frame, so with no folder picture FindArt gives nothing.
  EXPECT_FALSE(FindArt(plain, "bitmap")) << "no cover.jpg";
  ASSERT_TRUE(WriteSettingString("JB_AlbumArtFilename", "folder.png").ok());
  test::WriteFile(dir + "/folder.png", png);
  found = FindArt(plain, "bitmap");
  ASSERT_TRUE(found);
  // The folder picture gets the same working name, so the path matches the one for embedded art.
  EXPECT_EQ(*found, GetTempFolder("art") + "bitmap.png");
  // An MP4 whose list reaches "free" first uses the folder picture too.
  std::string m4a = dir + "/03 Drift.m4a";
  test::WriteFile(m4a, test::MakeMp4({test::Atom("free", Bytes(8, 0)), test::CoverItem(test::MakeGif())}));
  found = FindArt(m4a, "bitmap");
  ASSERT_TRUE(found);
  // The GIF after "free" is never reached, so the file read back is the folder PNG.
  EXPECT_EQ(test::ReadFile(*found), png);
  // A setting that leaves the folder names nothing.
  ASSERT_TRUE(WriteSettingString("JB_AlbumArtFilename", "../folder.png").ok());
  // A name that climbs out of the track's folder is not followed, so nothing is found.
  EXPECT_FALSE(FindArt(plain, "bitmap"));
  EXPECT_TRUE(GetArtBitmap(mp3, 150, 150));
  // GetArtBitmap goes through the same working copy and removes it once the picture is loaded.
  EXPECT_FALSE(std::filesystem::exists(GetTempFolder("art") + "bitmap.png")) << "the working file goes again";
}

TEST_F(AlbumArt, EmbedKeepsOtherFramesAndTheAudio) {
  // The audio must end up as the file's final bytes, so the embed may rewrite the tag but must
  // leave the audio untouched.
  Bytes audio = test::AudioBytes(20000, 7);
  std::string mp3 = dir + "/track.mp3";
  test::WriteFile(mp3, test::MakeMp3({{"TIT2", test::TextFrame("Glass")},
                                      {"COMM", Bytes{0, 'e', 'n', 'g', 0, 'k', 'e', 'e', 'p'}},
                                      {"APIC", test::PictureFrame("image/gif", test::MakeGif())}},
                                     audio));
  ::chmod(mp3.c_str(), 0640);
  Bytes png = test::MakePng(5, 5);
  // The upper-case extension must still be accepted as PNG.
  std::string image = dir + "/cover.PNG";
  test::WriteFile(image, png);
  std::string error;
  ASSERT_TRUE(EmbedAlbumArt(mp3, image, &error)) << error;

  Bytes after = test::ReadFile(mp3);
  ASSERT_GE(after.size(), audio.size());
  // Compares the last audio.size() bytes of the rewritten file with the original audio.
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), after.end() - static_cast<ptrdiff_t>(audio.size())));
  metadata::MemoryByteSource source(after.data(), after.size());
  auto art = FindId3Picture(source);
  ASSERT_TRUE(art);
  EXPECT_EQ(art->bytes, png);
  EXPECT_EQ(art->extension, "png");
  auto scan = metadata::ScanId3v2Tags(source);
  // A single ID3v2 tag results, holding the new picture, and the kept text and comment frames are
  // still in it.
  ASSERT_EQ(scan.tags.size(), 1u);
  EXPECT_TRUE(scan.tags[0].Find("TIT2"));
  EXPECT_TRUE(scan.tags[0].Find("COMM"));
  // The 0640 mode set before the embed must survive the rewrite and not be replaced by the mode of
  // a newly created file.
  struct stat st;
  ASSERT_EQ(::stat(mp3.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No working file is left beside it.
  int entries = 0;
  // rfind(..., 0) == 0 is a prefix test, so any working file named after the track also counts,
  // beside the track itself.
  for (const auto& e : std::filesystem::directory_iterator(dir)) entries += e.path().filename().string().rfind("track.mp3", 0) == 0;
  EXPECT_EQ(entries, 1);

  // cover.bmp was never written, yet the format message comes back, so the extension is refused
  // before the image is read.
  EXPECT_FALSE(EmbedAlbumArt(mp3, dir + "/cover.bmp", &error));
  EXPECT_EQ(error, "Only GIF, PNG, and JPEG images are supported.");
}

TEST_F(AlbumArt, AFailedWriteLeavesTheFileByteForByte) {
  std::string mp3 = dir + "/full.mp3";
  Bytes before = test::MakeMp3({{"TIT2", test::TextFrame("Full")}}, test::AudioBytes(300000));
  test::WriteFile(mp3, before);
  std::string image = dir + "/c.jpg";
  test::WriteFile(image, test::MakeExifJpeg(16, 16));
  // For each file step, an injected ENOSPC must leave the MP3 byte for byte as it was, with no
  // temporary beside it and an error saying the file is unchanged.
  for (platform::FileStep failing :
       {platform::FileStep::kOpen, platform::FileStep::kWrite, platform::FileStep::kSync, platform::FileStep::kRename}) {
    // Reset for each failing step, so every run lets its first two writes through.
    int writes = 0;
    platform::ScopedFileFaultHook hook([&](platform::FileStep step) {
      // Writes one and two always succeed; from the third on, only the step under test fails. With
      // kWrite the copy is partly written before the failure, and with the other steps every write
      // succeeds.
      if (step == platform::FileStep::kWrite && ++writes < 3) return 0;  // fail part way through
      return step == failing ? ENOSPC : 0;
    });
    std::string error;
    EXPECT_FALSE(EmbedAlbumArt(mp3, image, &error)) << static_cast<int>(failing);
    EXPECT_NE(error.find("The file is unchanged."), std::string::npos) << error;
    EXPECT_EQ(test::ReadFile(mp3), before);
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) entries += e.path().filename().string().rfind("full.mp3", 0) == 0;
    EXPECT_EQ(entries, 1u) << "no temporary left";
  }
}

}  // namespace
}  // namespace hub
