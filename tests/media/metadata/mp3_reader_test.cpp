/*
 * Builds MP3 files byte by byte with the MetadataTest helpers, writes them to disk and checks what
 * ReadTrackInfoFromFile and ReadTrackTags put into an _AUDIODATA record. Mp3ReaderTest adds two
 * builders: Sparse, which puts a short head in front of a long run of zeros so that multi-megabyte
 * files can be timed, and VbrHead, which lays out a frame that carries a Xing or VBRI header. The
 * tests cover length and bitrate, rejection of files with no usable frame, POPM ratings, text
 * encodings and cutting, and how v2 tags, v1 tags and path names combine. They also cover
 * compressed frames and tags as other tools leave them, and one test runs the trackinfo program as
 * a child process.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "media/metadata/metadata_text.h"
#include "media/metadata/track_info.h"
#include "support/child_process.h"
#include "support/metadata_fixture.h"

namespace hub::test {
namespace {

class Mp3ReaderTest : public MetadataTest {
 protected:
  // `head` at the start of a file of `size` bytes (the rest a hole of zeros).
  std::string Sparse(const std::string& name, const std::vector<uint8_t>& head, off_t size) {
    std::string path = Write(name, head);
    // Truncating to a larger size extends the file without writing the new bytes, so a 4 MB file
    // costs only its head on disk. `size` must be at least the head's length.
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
  }
  // A frame header, then a VBR header named `name` 36 bytes in (where MPEG-1 stereo puts it).
  static std::vector<uint8_t> VbrHead(int rateIndex, const char* name, uint32_t frames, size_t lead = 0) {
    // The `lead` zeros come first, so the frame header, and the VBR name 36 bytes after it, can be
    // moved to any offset.
    std::vector<uint8_t> b(lead, 0);
    Append(b, FrameHeader(rateIndex));
    // The 4 header bytes plus 32 zeros put the name 36 bytes into the frame.
    b.resize(b.size() + 32, 0);
    Append(b, name);
    // After the name, a Xing header has a 4-byte flags word, and a VBRI header has 10 bytes of
    // other fields. Either is followed by the 32-bit big-endian frame count that PutBe32 appends.
    std::vector<uint8_t> rest(std::string_view(name) == "Xing" ? 4 : 10, 0);
    // The flags word 0x0F includes the bit that says a frame count follows.
    if (std::string_view(name) == "Xing") rest[3] = 0x0F;
    Append(b, rest);
    PutBe32(b, frames);
    // The frame's length at 128 kbit/s, then the next frame.
    b.resize(lead + (rateIndex == 1 ? 384 : 417), 0);
    // The second header sits exactly where the first frame ends. At 48 kHz that is 144 × 128000 /
    // 48000 = 384 bytes, and at 44.1 kHz it is 144 × 128000 / 44100 ≈ 417.96, cut to 417.
    Append(b, FrameHeader(rateIndex));
    return b;
  }
};

// The expected values follow from the frame count and the file size. 10,000 frames × 1,152 samples
// / 44,100 Hz ≈ 261 s, and 4,180,000 bytes × 8 / 261.2 s ≈ 128 kbit/s. At 48 kHz the same count
// gives 240 s and about 139 kbit/s. The CBR file of 4,000,000 bytes at 128 kbit/s lasts 250 s.
TEST_F(Mp3ReaderTest, LengthAndBitrateFromFramesAndVbrHeaders) {
  struct Case {
    const char* what;
    std::vector<uint8_t> head;
    off_t size;
    uint32_t bitrate, length, sampleRate;
  } cases[] = {
      {"CBR 128", MpegFrames(), 4000000, 128, 250, 44100},
      {"Xing 44.1 kHz", VbrHead(0, "Xing", 10000), 4180000, 128, 261, 44100},
      {"Xing 48 kHz", VbrHead(1, "Xing", 10000), 4180000, 139, 240, 48000},
      {"VBRI", VbrHead(0, "VBRI", 10000), 4180000, 128, 261, 44100},
      // The VBR header's name at 4,990: its frame count crosses the first block's end.
      {"Xing across blocks", VbrHead(0, "Xing", 10000, 4990 - 36), 4180000, 128, 261, 44100},
  };
  // In the last case the head starts with 4,954 zeros, so the name lies at byte 4,990. Its frame
  // count, after the four flag bytes, lies at bytes 4,998 to 5,001.
  for (const auto& c : cases) {
    // Each case gets a fresh record, so no field carries over from the previous file.
    _AUDIODATA record;
    std::string path = Sparse("v.mp3", c.head, c.size);
    EXPECT_TRUE(ReadTrackInfoFromFile(path, record)) << c.what;
    EXPECT_EQ(record.bitrate, c.bitrate) << c.what;
    EXPECT_EQ(record.length, c.length) << c.what;
    EXPECT_EQ(record.sampleRate, c.sampleRate) << c.what;
  }
}

TEST_F(Mp3ReaderTest, FilesWithoutAnAcceptableFrameFail) {
  // The four inputs are an empty file, a lone two-byte sync word with no rest of a header, 40,000
  // bytes with no 0xFF sync byte at all, and a Xing name with no frame header in front of it.
  for (const auto& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{0xFF, 0xFB}, std::vector<uint8_t>(40000, 0x11),
                            std::vector<uint8_t>{'X', 'i', 'n', 'g', 0, 0, 0, 0}}) {
    _AUDIODATA record;
    // The input's size, printed on failure, tells which of the four was accepted.
    EXPECT_FALSE(ReadTrackInfoFromFile(Write("bad.mp3", bytes), record)) << bytes.size();
  }
}

TEST_F(Mp3ReaderTest, PopmRatingAndCounters) {
  // The expected ratings match the stored byte × 100 / 255, rounded down: 255 gives 100, 128 gives
  // 50.19 and so 50, and 1 gives 0.39 and so 0.
  for (auto [stored, rating] : {std::pair{255, 100}, {128, 50}, {1, 0}}) {
    std::vector<uint8_t> popm;
    // The four-byte view takes the terminating zero along, which ends the email field before the
    // rating byte.
    Append(popm, std::string_view("a@b", 4));
    popm.push_back(uint8_t(stored));
    // The play counter follows the rating as a 32-bit big-endian value.
    PutBe32(popm, 42);
    std::vector<uint8_t> frames = Id3Frame(3, "TIT2", Latin1Body("T"));
    Append(frames, Id3Frame(3, "POPM", popm));
    std::vector<uint8_t> file = Id3Tag(3, frames);
    Append(file, MpegFrames());
    file.resize(file.size() + 2000, 0);
    _AUDIODATA record;
    // The return value goes unchecked, since only the POPM fields are under test.
    ReadTrackInfoFromFile(Write("p.mp3", file), record);
    EXPECT_EQ(record.rating, rating) << stored;
    EXPECT_EQ(record.playCount, 42u);
  }
}

// v2.3 through id3lib, v2.4 through our walk; both give the same UTF-8.
TEST_F(Mp3ReaderTest, TextEncodingsOfBothVersions) {
  const std::string expected = "Ünï ☃";
  // Builds UTF-16 code units in the chosen byte order, with the matching byte order mark in front
  // when `bom` is set. Every character here fits in one unit, so no surrogate pairs arise.
  auto utf16 = [](bool bigEndian, bool bom) {
    std::vector<uint8_t> b;
    if (bom) Append(b, bigEndian ? std::vector<uint8_t>{0xFE, 0xFF} : std::vector<uint8_t>{0xFF, 0xFE});
    for (char16_t u : std::u16string(u"Ünï ☃")) {
      uint8_t hi = uint8_t(u >> 8), lo = uint8_t(u);
      Append(b, bigEndian ? std::vector<uint8_t>{hi, lo} : std::vector<uint8_t>{lo, hi});
    }
    return b;
  };
  // Each body's first byte is the ID3 encoding: 0 is Latin-1, 1 is UTF-16 with a mark, 2 is UTF-16
  // big-endian and 3 is UTF-8. The last two exist only in v2.4.
  struct Case {
    const char* what;
    int major;
    std::vector<uint8_t> body;
  } cases[] = {
      {"v2.3 UTF-16 LE BOM", 3, TextBody(1, utf16(false, true))},
      {"v2.3 UTF-16 BE BOM", 3, TextBody(1, utf16(true, true))},
      {"v2.3 Latin-1", 3, TextBody(0, {0xDC, 'n', 0xEF})},
      {"v2.4 UTF-8", 4, TextBody(3, std::vector<uint8_t>(expected.begin(), expected.end()))},
      {"v2.4 UTF-16BE", 4, TextBody(2, utf16(true, false))},
      {"v2.4 UTF-16 LE BOM", 4, TextBody(1, utf16(false, true))},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> frames = Id3Frame(c.major, "TIT2", c.body);
    Append(frames, Id3Frame(c.major, "TPE1", c.body));
    // TALB stays Latin-1 in every case, so the album checks that a plain frame after the encoded
    // ones still reads.
    Append(frames, Id3Frame(c.major, "TALB", Latin1Body("Album")));
    std::vector<uint8_t> file = Id3Tag(c.major, frames, 0, 16);
    Append(file, MpegFrames());
    file.resize(file.size() + 20000, 0);  // a second of audio
    _AUDIODATA record;
    EXPECT_TRUE(ReadTrackInfoFromFile(Write("e.mp3", file), record)) << c.what;
    // The Latin-1 bytes 0xDC, 'n', 0xEF spell only Ünï and cannot carry the snowman, so that case
    // expects the shorter text.
    std::string want = std::string_view(c.what) == "v2.3 Latin-1" ? "Ünï" : expected;
    EXPECT_EQ(record.title.str(), want) << c.what;
    EXPECT_EQ(record.artist.str(), want) << c.what;
    EXPECT_EQ(record.album.str(), "Album") << c.what;
  }
}

TEST_F(Mp3ReaderTest, LongTextIsCutOnACharacterBoundary) {
  // In both versions é reaches the record as two UTF-8 bytes. A cut inside it must drop the whole
  // character and leave only the 255 a's, never half of é.
  std::string text = std::string(255, 'a') + "é" + std::string(43, 'b');  // é spans bytes 256 and 257
  for (int major : {3, 4}) {
    std::vector<uint8_t> body = TextBody(3, std::vector<uint8_t>(text.begin(), text.end()));
    if (major == 3) {  // v2.3 has no UTF-8: Latin-1 é
      std::string latin = std::string(255, 'a') + "\xE9" + std::string(43, 'b');
      body = TextBody(0, std::vector<uint8_t>(latin.begin(), latin.end()));
    }
    std::vector<uint8_t> file = Id3Tag(major, Id3Frame(major, "TIT2", body));
    Append(file, MpegFrames());
    file.resize(file.size() + 1000, 0);
    _AUDIODATA record;
    ReadTrackInfoFromFile(Write("l.mp3", file), record);
    EXPECT_EQ(record.title.str(), std::string(255, 'a')) << major;
  }
}

TEST_F(Mp3ReaderTest, V2TextsStandAndTheRestComesFromV1OnlyWhenANameIsMissing) {
  auto file = [](bool withTitle) {
    std::vector<uint8_t> frames = Id3Frame(3, "TPE1", Latin1Body("Artist2"));
    Append(frames, Id3Frame(3, "TALB", Latin1Body("Album2")));
    if (withTitle) Append(frames, Id3Frame(3, "TIT2", Latin1Body("Title2")));
    Append(frames, Id3Frame(3, "TCOM", Latin1Body("Composer2")));
    Append(frames, Id3Frame(3, "TYER", Latin1Body("1999")));
    Append(frames, Id3Frame(3, "TCON", Latin1Body("(17)")));
    Append(frames, Id3Frame(3, "TRCK", Latin1Body("3/9")));
    std::vector<uint8_t> f = Id3Tag(3, frames);
    Append(f, MpegFrames());
    f.resize(f.size() + 1000, 0);
    // The v1 tag at the end carries different values, track 7 and genre 9, so each field shows
    // which tag it came from.
    Append(f, Id3v1("Title1", "Artist1", "Album1", "2001", 7, 9));
    return f;
  };
  _AUDIODATA full;
  ReadTrackInfoFromFile(Write("f.mp3", file(true)), full);
  // With TIT2 present, v2 supplies everything. TCON "(17)" becomes Rock through the ID3v1 genre
  // list, and TRCK "3/9" gives track 3.
  EXPECT_EQ(full.title.str(), "Title2");
  EXPECT_EQ(full.composer.str(), "Composer2");
  EXPECT_EQ(full.year, 1999u);
  EXPECT_EQ(full.genre.str(), "Rock");
  EXPECT_EQ(full.trackNumber, 3u);

  _AUDIODATA partial;
  ReadTrackInfoFromFile(Write("g.mp3", file(false)), partial);
  EXPECT_EQ(partial.artist.str(), "Artist2");
  // Without TIT2 the title comes from v1 while the artist stays the v2 one. Year, track and genre
  // (9, Metal) then come from v1, and the v2 composer is not kept.
  EXPECT_EQ(partial.title.str(), "Title1");
  EXPECT_EQ(partial.composer.str(), "");
  EXPECT_EQ(partial.year, 2001u);
  EXPECT_EQ(partial.genre.str(), "Metal");
  EXPECT_EQ(partial.trackNumber, 7u);
}

TEST_F(Mp3ReaderTest, BandFillsTheArtistOnlyWithoutALeadArtist) {
  for (bool lead : {false, true}) {
    // TPE2 comes before TPE1 in the tag, so the lead artist must win by priority, not by order of
    // appearance.
    std::vector<uint8_t> frames = Id3Frame(3, "TPE2", Latin1Body("Band"));
    if (lead) Append(frames, Id3Frame(3, "TPE1", Latin1Body("Lead")));
    std::vector<uint8_t> file = Id3Tag(3, frames);
    Append(file, MpegFrames());
    file.resize(file.size() + 1000, 0);
    _AUDIODATA record;
    ReadTrackInfoFromFile(Write("b.mp3", file), record);
    EXPECT_EQ(record.artist.str(), lead ? "Lead" : "Band");
  }
}

// id3lib frees memory it does not own on such a frame; it must never see it.
TEST_F(Mp3ReaderTest, CompressedFrameWithABogusSizeGivesV1AndThePath) {
  std::vector<uint8_t> body;
  // The four bytes in front of compressed data give its inflated size. Here they claim nearly 2 GB
  // over bytes that are not zlib.
  PutBe32(body, 0x7FFFFFF0);
  Append(body, std::string_view("garbage not zlib"));
  // 0x0080 is the v2.3 frame flag for compression.
  std::vector<uint8_t> file = Id3Tag(3, Id3Frame(3, "TIT2", body, 0x0080));
  Append(file, MpegFrames());
  file.resize(file.size() + 100, 0);
  Append(file, Id3v1("V1 Title", "", "", "2003", 0, 255));
  // The file sits in a folder named Band under the name "Record - compressed". The path therefore
  // supplies the artist Record and the album Single, while title and year come from v1.
  std::string dir = MakeTempDir("Band");
  std::string path = dir + "/Record - compressed.mp3";
  WriteBytes(path, file);
  _AUDIODATA record;
  ReadTrackTags(path, record);
  EXPECT_EQ(record.title.str(), "V1 Title");
  EXPECT_EQ(record.year, 2003u);
  EXPECT_EQ(record.artist.str(), "Record");
  EXPECT_EQ(record.album.str(), "Single");
}

// Debian's id3lib crashes on every compressed frame, sound ones too: the walk
// inflates them itself, in the reader and in the real trackinfo.
TEST_F(Mp3ReaderTest, ASoundCompressedFrameIsReadWithoutId3lib) {
  const std::string path = MakeTempDir("packed") + "/packed.mp3";
  // The same validly compressed file goes to ReadTrackTags in-process and to the trackinfo
  // program.
  ASSERT_TRUE(MakeMp3WithCompressedTitle(path, "Packed Title"));
  _AUDIODATA record;
  EXPECT_TRUE(ReadTrackTags(path, record));
  EXPECT_EQ(record.title.str(), "Packed Title");

  // trackinfo runs as a child, so its outcome is read from the exit status. Every ReadLine and the
  // Wait get 60000 as their limit.
  ChildProcess trackinfo({TRACKINFO_PATH, path});
  std::string out;
  while (auto line = trackinfo.ReadLine(60000)) out += *line + "\n";
  auto status = trackinfo.Wait(60000);
  ASSERT_TRUE(status);
  // On failure the collected output is printed with the status, showing what trackinfo wrote
  // before it ended.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n" << out;
  EXPECT_NE(out.find("\"title\":\"Packed Title\""), std::string::npos) << out;
}

// Tags as other tools leave them: a file tagged again keeps an older tag
// behind the new one, a genre written twice, UTF-16 without its byte order
// mark, and iTunes' data kept in comment frames.
TEST_F(Mp3ReaderTest, TagsAsOtherToolsLeaveThem) {
  auto utf16 = [](std::u16string_view s, bool bigEndian) {
    std::vector<uint8_t> b;
    for (char16_t u : s) Append(b, bigEndian ? std::vector<uint8_t>{uint8_t(u >> 8), uint8_t(u)} : std::vector<uint8_t>{uint8_t(u), uint8_t(u >> 8)});
    return b;
  };
  // A COMM body holds encoding 0 (Latin-1), the language "eng", the description ended by a zero,
  // and then the text.
  auto comment = [](std::string_view description, std::string_view text) {
    std::vector<uint8_t> b = {0, 'e', 'n', 'g'};
    Append(b, description);
    b.push_back(0);
    Append(b, text);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> tags;
    std::string title, genre, comment;
  };
  std::vector<uint8_t> twoTags = Id3Tag(4, Id3Frame(4, "TIT2", Latin1Body("Retagged")));
  // The second tag follows the first directly, where audio would start; only the first tag's title
  // must show.
  Append(twoTags, Id3Tag(3, Id3Frame(3, "TIT2", Latin1Body("Stale"))));
  std::vector<uint8_t> twoGenres = Id3Frame(3, "TIT2", Latin1Body("Song"));
  Append(twoGenres, Id3Frame(3, "TPE1", Latin1Body("Artist")));
  Append(twoGenres, Id3Frame(3, "TALB", Latin1Body("Album")));
  Append(twoGenres, Id3Frame(3, "TCON", Latin1Body("Jazz")));
  // Two TCON frames: the first, Jazz, is the genre expected.
  Append(twoGenres, Id3Frame(3, "TCON", Latin1Body("Rock")));
  std::vector<uint8_t> itunes = Id3Frame(3, "TIT2", Latin1Body("Song"));
  Append(itunes, Id3Frame(3, "TPE1", Latin1Body("Artist")));
  Append(itunes, Id3Frame(3, "TALB", Latin1Body("Album")));
  // The comments described iTunNORM and iTunSMPB hold player data; only the one with an empty
  // description is expected as the comment.
  Append(itunes, Id3Frame(3, "COMM", comment("iTunNORM", " 00000A2B 00000B3C")));
  Append(itunes, Id3Frame(3, "COMM", comment("iTunSMPB", " 00000000 00000210")));
  Append(itunes, Id3Frame(3, "COMM", comment("", "Live at the hall")));
  std::vector<uint8_t> described = Id3Frame(3, "TIT2", Latin1Body("Song"));
  Append(described, Id3Frame(3, "TPE1", Latin1Body("Artist")));
  Append(described, Id3Frame(3, "TALB", Latin1Body("Album")));
  Append(described, Id3Frame(3, "COMM", comment("Songs-DB_Custom1", "described first")));
  Append(described, Id3Frame(3, "COMM", comment("", "plain second")));
  // What iTunes wrote for years: v2.2, its data in a comment, two genres, and here a v2.3 tag after it.
  std::vector<uint8_t> v22Frames = Id3Frame(2, "TT2", Latin1Body("Title22"));
  Append(v22Frames, Id3Frame(2, "TP1", Latin1Body("Artist22")));
  Append(v22Frames, Id3Frame(2, "TAL", Latin1Body("Album22")));
  Append(v22Frames, Id3Frame(2, "TCO", Latin1Body("Rock")));
  Append(v22Frames, Id3Frame(2, "TCO", Latin1Body("Pop")));
  Append(v22Frames, Id3Frame(2, "COM", comment("iTunNORM", " 000001 0002")));
  Append(v22Frames, Id3Frame(2, "COM", comment("", "Real 22")));
  std::vector<uint8_t> v22 = Id3Tag(2, v22Frames);
  Append(v22, Id3Tag(3, Id3Frame(3, "TIT2", Latin1Body("Second23"))));
  // Genre and comment are expected empty where the tags carry none. The four 0xFF bytes give
  // U+FFFF in either byte order, and for them an empty title is expected.
  const Case cases[] = {
      {"a v2.4 tag before a v2.3 tag", twoTags, "Retagged", "", ""},
      {"two genres", Id3Tag(3, twoGenres), "Song", "Jazz", ""},
      {"UTF-16 little-endian without a mark", Id3Tag(3, Id3Frame(3, "TIT2", TextBody(1, utf16(u"Tïtle ☃", false)))), "Tïtle ☃", "", ""},
      {"UTF-16 big-endian without a mark", Id3Tag(3, Id3Frame(3, "TIT2", TextBody(1, utf16(u"Ünï", true)))), "Ünï", "", ""},
      {"ASCII in UTF-16 big-endian without a mark", Id3Tag(3, Id3Frame(3, "TIT2", TextBody(1, utf16(u"BE Title", true)))),
       "BE Title", "", ""},
      {"UTF-16 that is clean in neither order", Id3Tag(3, Id3Frame(3, "TIT2", TextBody(1, {0xFF, 0xFF, 0xFF, 0xFF}))), "", "", ""},
      {"iTunes data comments", Id3Tag(3, itunes), "Song", "", "Live at the hall"},
      {"a described comment before the plain one", Id3Tag(3, described), "Song", "", "plain second"},
      {"a v2.2 tag before a v2.3 tag", v22, "Title22", "Rock", "Real 22"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = c.tags;
    Append(file, MpegFrames());
    file.resize(file.size() + 40000, 0);
    _AUDIODATA record;
    EXPECT_TRUE(ReadTrackInfoFromFile(Write("t.mp3", file), record)) << c.what;
    EXPECT_EQ(record.title.str(), metadata::Utf8ToAnsi(c.title)) << c.what;
    EXPECT_EQ(record.genre.str(), c.genre) << c.what;
    EXPECT_EQ(record.comment.str(), c.comment) << c.what;
  }
}

}  // namespace
}  // namespace hub::test
