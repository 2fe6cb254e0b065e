// WAV, MP4, Ogg, FLAC and WMA readers on files made by code or by Debian's tools.
#include <sys/wait.h>

#include "media/metadata/track_info.h"
#include "support/child_process.h"
#include "support/metadata_fixture.h"

namespace hub::test {
namespace {

// Runs argv as a child and reads its output to the end, each read waiting up to 30000, before
// waiting the same for its exit. It returns true only when the child started, exited normally and
// returned 0, so a missing tool, a signal or a timeout all fail.
bool RunTool(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  if (!child.started()) return false;
  while (child.ReadLine(30000)) {
  }
  auto status = child.Wait(30000);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// --- WAV ---

std::vector<uint8_t> Chunk(std::string_view id, const std::vector<uint8_t>& body, bool pad = true) {
  // Chunk lays out a RIFF chunk as id, little-endian body size and body. The size never counts the
  // pad byte. Example: body {1,2,3} gives 8 + 3 + 1 = 12 bytes with size 3, or 11 bytes when pad
  // is false.
  std::vector<uint8_t> c;
  Append(c, id);
  PutLe32(c, uint32_t(body.size()));
  Append(c, body);
  if (pad && (body.size() & 1)) c.push_back(0);
  return c;
}

// Fmt derives byte rate as rate*channels*bits/8 and block align as channels*bits/8. Example: 44100
// Hz, 2 channels, 16 bits give 176400 and 4. resize then cuts the body or stretches it to size
// with 0x77 filler.
std::vector<uint8_t> Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t size = 16) {
  std::vector<uint8_t> f;
  PutLe16(f, tag);
  PutLe16(f, channels);
  PutLe32(f, rate);
  PutLe32(f, rate * channels * bits / 8);
  PutLe16(f, uint16_t(channels * bits / 8));
  PutLe16(f, bits);
  f.resize(size, 0x77);
  return f;
}

// The RIFF size counts "WAVE" and every chunk, but not the 8-byte RIFF head itself.
std::vector<uint8_t> Riff(const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint8_t> body;
  Append(body, "WAVE");
  for (const auto& c : chunks) Append(body, c);
  std::vector<uint8_t> r;
  Append(r, "RIFF");
  PutLe32(r, uint32_t(body.size()));
  Append(r, body);
  return r;
}

class FormatsTest : public MetadataTest {};

TEST_F(FormatsTest, WavChunksAreWalkedWithinTheirBounds) {
  // One second of 44100 Hz stereo 16-bit audio (44100*2*2 = 176400), which is what gives length 1
  // below.
  const std::vector<uint8_t> pcm(176400, 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    uint16_t channels;
    uint32_t rate;
    uint64_t dataSize;
  } cases[] = {
      {"plain", Riff({Chunk("fmt ", Fmt(1, 2, 44100, 16)), Chunk("data", pcm)}), 2, 44100, pcm.size()},
      {"extensible 40-byte fmt, LIST behind data",
       Riff({Chunk("fmt ", Fmt(0xFFFE, 2, 48000, 24, 40)), Chunk("data", pcm), Chunk("LIST", {'I', 'N', 'F', 'O'})}), 2,
       48000, pcm.size()},
      {"odd chunk padded", Riff({Chunk("junk", {1, 2, 3}), Chunk("fmt ", Fmt(1, 1, 22050, 16)), Chunk("data", pcm)}), 1,
       22050, pcm.size()},
      {"odd chunk unpadded", Riff({Chunk("junk", {1, 2, 3}, false), Chunk("fmt ", Fmt(1, 1, 22050, 8)), Chunk("data", pcm)}),
       1, 22050, pcm.size()},
  };
  // Every case writes the same file name, so each read sees only that case's bytes.
  for (const auto& c : cases) {
    std::string path = Write("w.wav", c.file);
    WaveLayout layout;
    ASSERT_TRUE(ReadWavFormat(path, layout)) << c.what;
    EXPECT_EQ(layout.format.channels, c.channels) << c.what;
    EXPECT_EQ(layout.format.samplesPerSec, c.rate) << c.what;
    // Zero even for the 40-byte fmt, whose bytes past 16 are 0x77 filler, so that tail is not
    // taken as an extra size.
    EXPECT_EQ(layout.format.extraSize, 0u) << c.what;
    EXPECT_TRUE(layout.hasData) << c.what;
    EXPECT_EQ(layout.dataSize, c.dataSize) << c.what;
    // dataOffset must point just past the data chunk's 8-byte head. For "plain" that is 12 + 24 +
    // 8 = 44, with "data" at 36. In "odd chunk unpadded" the fmt and data chunks must still be
    // found after an 11-byte junk chunk.
    EXPECT_EQ(c.file.size() > layout.dataOffset && std::memcmp(c.file.data() + layout.dataOffset - 8, "data", 4) == 0,
              true)
        << c.what;
  }
  _AUDIODATA record;
  // 176400 bytes a second * 8 / 1000 = 1411.2, kept as 1411 kbit/s. 176400 / 176400 = 1 s of
  // length.
  ASSERT_TRUE(ReadTrackInfoFromFile(Write("x.wav", Riff({Chunk("fmt ", Fmt(1, 2, 44100, 16)), Chunk("data", pcm)})), record));
  EXPECT_EQ(record.bitrate, 1411u);
  EXPECT_EQ(record.length, 1u);
  EXPECT_EQ(record.sampleRate, 44100u);
  // No format: zeros, and the length divides by 1.
  WaveLayout none;
  // Without a fmt chunk ReadWavFormat fails and leaves the format zeroed. The track read on the
  // same file must still succeed, with bitrate 0.
  EXPECT_FALSE(ReadWavFormat(Write("n.wav", Riff({Chunk("data", pcm)})), none));
  EXPECT_EQ(none.format.samplesPerSec, 0u);
  _AUDIODATA empty;
  EXPECT_TRUE(ReadTrackInfoFromFile(Path("n.wav"), empty));
  EXPECT_EQ(empty.bitrate, 0u);
}

// --- MP4 ---

std::vector<uint8_t> Atom(std::string_view name, const std::vector<uint8_t>& body) {
  // The big-endian size counts the 8-byte head as well as the body.
  std::vector<uint8_t> a;
  PutBe32(a, uint32_t(8 + body.size()));
  Append(a, name);
  Append(a, body);
  return a;
}
std::vector<uint8_t> DataItem(std::string_view name, const std::vector<uint8_t>& value) {
  // An eight-byte head precedes the value inside the "data" atom, and the item atom wraps that
  // "data" atom.
  std::vector<uint8_t> data = {0, 0, 0, 1, 0, 0, 0, 0};
  Append(data, value);
  return Atom(name, Atom("data", data));
}
// Version 1 puts 16 bytes of times before the timescale and a 64-bit duration after it. Version 0
// puts 8 bytes of times first and a 32-bit duration, so both versions carry the same clock and
// length. 80 zero bytes follow.
std::vector<uint8_t> Mvhd(int version, uint32_t timescale, uint64_t duration) {
  std::vector<uint8_t> b = {uint8_t(version), 0, 0, 0};
  b.resize(version == 1 ? 20 : 12, 0);
  PutBe32(b, timescale);
  if (version == 1) PutBe32(b, uint32_t(duration >> 32));
  PutBe32(b, uint32_t(duration));
  b.resize(b.size() + 80, 0);
  return Atom("mvhd", b);
}
// The movie header always has timescale 1000 and duration 2000500. udta/meta/ilst holds the items,
// and meta gets four leading zero bytes before its hdlr and ilst children.
std::vector<uint8_t> Moov(int version, const std::vector<std::vector<uint8_t>>& items) {
  std::vector<uint8_t> list;
  for (const auto& i : items) Append(list, i);
  std::vector<uint8_t> meta = {0, 0, 0, 0};
  Append(meta, Atom("hdlr", std::vector<uint8_t>(25, 0)));
  Append(meta, Atom("ilst", list));
  std::vector<uint8_t> moov = Mvhd(version, 1000, 2000500);
  Append(moov, Atom("udta", Atom("meta", meta)));
  return Atom("moov", moov);
}
std::vector<uint8_t> Text(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST_F(FormatsTest, Mp4ItemsAndLengthWithTheMovieHeaderFirstOrLast) {
  // Example: trkn holds track 3 in bytes 2..3 and count 12 in bytes 4..5. disk holds 1 of 2. gnre
  // 1 must map to "Blues", tmpo to 120 and cpil to 1.
  std::vector<std::vector<uint8_t>> items = {
      DataItem("\xA9nam", Text("Title")),     DataItem("\xA9" "ART", Text("Ärtist")),
      DataItem("\xA9" "alb", Text("Album")), DataItem("\xA9" "day", Text("2004-05-06")),
      DataItem("trkn", {0, 0, 0, 3, 0, 12, 0, 0}), DataItem("disk", {0, 0, 0, 1, 0, 2}),
      DataItem("gnre", {0, 1}), DataItem("tmpo", {0, 120}), DataItem("cpil", {1}),
      DataItem("\xA9grp", Text("Group")),
  };
  std::vector<uint8_t> mdat = Atom("mdat", std::vector<uint8_t>(100000, 0));
  // All four layouts (moov before or after a 100000-byte mdat, mvhd version 0 or 1) must read
  // alike.
  for (bool moovFirst : {true, false}) {
    for (int version : {0, 1}) {
      std::vector<uint8_t> file = Atom("ftyp", Text("M4A \0\0\0\0"));
      if (moovFirst) Append(file, Moov(version, items));
      Append(file, mdat);
      if (!moovFirst) Append(file, Moov(version, items));
      _AUDIODATA record;
      ASSERT_TRUE(ReadTrackInfoFromFile(Write("a.m4a", file), record)) << moovFirst << version;
      // 2000500 / 1000 = 2000.5, truncated to 2000.
      EXPECT_EQ(record.length, 2000u);
      EXPECT_EQ(record.title.str(), "Title");
      EXPECT_EQ(record.artist.str(), "Ärtist");
      EXPECT_EQ(record.album.str(), "Album");
      // Only the leading year of "2004-05-06" is kept.
      EXPECT_EQ(record.year, 2004u);
      EXPECT_EQ(record.trackNumber, 3u);
      EXPECT_EQ(record.trackCount, 12u);
      EXPECT_EQ(record.discCount, 2u);
      EXPECT_EQ(record.genre.str(), "Blues");
      EXPECT_EQ(record.bpm, 120u);
      EXPECT_EQ(record.compilation, 1u);
      EXPECT_EQ(record.text7.str(), "Group");
      EXPECT_EQ(record.bitrate, 0u);  // the size less 300 bytes a second is below 0: floored
    }
  }
}

TEST_F(FormatsTest, Mp4GenreNumbersAndShortOrBrokenAtoms) {
  // gnre numbers 1 and 148 replace the ©gen text, while 0 and 149 leave it as "kept". The items
  // are listed with ©gen first.
  for (auto [n, genre] : {std::pair{1, "Blues"}, {0, "kept"}, {149, "kept"}, {148, "Synthpop"}}) {
    std::vector<uint8_t> file = Moov(0, {DataItem("\xA9gen", Text("kept")), DataItem("gnre", {0, uint8_t(n)})});
    _AUDIODATA record;
    // The result is not checked here; only the genre text matters.
    ReadTrackInfoFromFile(Write("g.m4a", file), record);
    EXPECT_EQ(record.genre.str(), genre) << n;
  }
  // Items too short for their values, an item of size 0, and a body cut by the file's end.
  std::vector<uint8_t> zero = {0, 0, 0, 0, 'x', 'x', 'x', 'x'};
  // The three item sets are: trkn and gnre values too short to hold a number; an item of size 0 in
  // front of a ©nam that must never be reached; and a ©nam with a two-byte body and no data atom.
  for (const auto& items : {std::vector<std::vector<uint8_t>>{DataItem("trkn", {0, 0, 0, 3}), DataItem("gnre", {1})},
                            std::vector<std::vector<uint8_t>>{zero, DataItem("\xA9nam", Text("never"))},
                            std::vector<std::vector<uint8_t>>{Atom("\xA9nam", {1, 2})}}) {
    std::vector<uint8_t> file = Moov(0, items);
    _AUDIODATA record;
    EXPECT_TRUE(ReadTrackInfoFromFile(Write("s.m4a", file), record));
    EXPECT_EQ(record.trackNumber, 0u);
    EXPECT_EQ(record.title.str(), "");
    // moov is the file's last atom, so cutting 3 bytes leaves its sizes running past the end. The
    // read must still succeed. The record is reused from the read above.
    file.resize(file.size() - 3);
    EXPECT_TRUE(ReadTrackInfoFromFile(Write("t.m4a", file), record));
  }
  _AUDIODATA none;
  // A file of one mdat atom and no moov is a failure.
  EXPECT_FALSE(ReadTrackInfoFromFile(Write("n.m4a", Atom("mdat", {1, 2, 3})), none));
}

// A 10 s ALAC file of ffmpeg's: over 496 KB with its small "moov" behind the media data.
std::string MakeAlacMoovLast(const std::string& path) {
  // Returns an empty string when ffmpeg fails, which the test asserts against.
  bool made = RunTool({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "sine=frequency=440:duration=10", "-af", "volume=0.9", "-ac", "2", "-c:a", "alac", "-metadata",
                       "title=Title", "-metadata", "artist=Artist", path});
  return made ? path : std::string();
}

// Finds the first or, with last, the final occurrence of what, and returns npos when it is absent.
size_t FindBytes(const std::vector<uint8_t>& bytes, std::string_view what, bool last = false) {
  auto it = last ? std::find_end(bytes.begin(), bytes.end(), what.begin(), what.end())
                 : std::search(bytes.begin(), bytes.end(), what.begin(), what.end());
  return it == bytes.end() ? std::string::npos : size_t(it - bytes.begin());
}

TEST_F(FormatsTest, Mp4MovieHeaderLastOfAnOutsideEncoderAndImpossibleDurations) {
  std::string path = MakeAlacMoovLast(Path("alac.m4a"));
  ASSERT_FALSE(path.empty());
  auto bytes = ReadBytes(path);
  ASSERT_GT(bytes.size(), 500000u);
  // The first "mvhd" must lie in the last 5000 bytes, which proves the movie header comes after
  // the media data.
  const size_t mvhd = FindBytes(bytes, "mvhd");
  ASSERT_GT(mvhd, bytes.size() - 5000);
  _AUDIODATA record;
  ASSERT_TRUE(ReadTrackInfoFromFile(path, record));
  EXPECT_EQ(record.length, 10u);
  EXPECT_EQ(record.title.str(), "Title");
  EXPECT_GT(record.bitrate, 0u);
  // No clock, or a duration marked unknown: the length is unknown, the tags are kept.
  ASSERT_EQ(bytes[mvhd + 4], 0);  // version 0: timescale at +16, duration at +20
  // The cases are timescale 0, or duration 0xFFFFFFFF. Offsets count from the "mvhd" name: 4 for
  // the name, 4 for version and flags, and 8 for the two times, giving 16 for the timescale.
  for (auto [offset, value] : {std::pair{16, 0u}, {20, 0xFFFFFFFFu}}) {
    auto patched = bytes;
    // Big-endian write: k = 0 stores the top byte.
    for (int k = 0; k < 4; ++k) patched[mvhd + offset + k] = uint8_t(value >> (24 - 8 * k));
    _AUDIODATA odd;
    // stderr is captured so the test can check the reader logs why the length was dropped.
    testing::internal::CaptureStderr();
    const bool read = ReadTrackInfoFromFile(Write("odd.m4a", patched), odd);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(read) << offset;
    EXPECT_EQ(odd.length, 0u) << offset;
    EXPECT_EQ(odd.bitrate, 0u) << offset;  // no bitrate without the length it comes from
    EXPECT_EQ(odd.title.str(), "Title") << offset;
    EXPECT_NE(log.find("MP4 length not read"), std::string::npos) << offset << ": " << log;
  }
}

// Computes a CRC-32 most significant bit first, with polynomial 0x04C11DB7, start 0 and no final
// xor. This is the checksum an Ogg page header carries; the caller must zero the checksum field
// first.
uint32_t OggPageCrc(const uint8_t* page, size_t n) {
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t(page[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

TEST_F(FormatsTest, OggLastGranuleBeyondAnyLengthGivesAnUnknownLength) {
  // 20 s of tone: the last page is not the first audio page, whose granule libvorbisfile checks.
  std::string wav = Path("g.wav"), ogg = Path("g.ogg");
  ASSERT_TRUE(RunTool({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "sine=frequency=440:duration=20", "-ac", "2", wav}));
  ASSERT_TRUE(RunTool({"/usr/bin/oggenc", "-Q", "-t", "Title", "-o", ogg, wav}));
  auto bytes = ReadBytes(ogg);
  // The last "OggS" marks the final page, which runs to the end of the file.
  const size_t last = FindBytes(bytes, "OggS", true);
  ASSERT_NE(last, std::string::npos);
  // The granule position is the 8 little-endian bytes at page offset 6.
  for (int k = 0; k < 8; ++k) bytes[last + 6 + k] = k == 7 ? 0x7F : 0xFF;  // granule 2^63-1
  // The checksum field at offset 22 is zeroed, the CRC is taken over the whole page to the file's
  // end, and the result is stored little-endian. Without this the page would fail its check
  // instead of testing the huge granule.
  for (int k = 0; k < 4; ++k) bytes[last + 22 + k] = 0;
  const uint32_t crc = OggPageCrc(bytes.data() + last, bytes.size() - last);
  for (int k = 0; k < 4; ++k) bytes[last + 22 + k] = uint8_t(crc >> (8 * k));
  _AUDIODATA record;
  testing::internal::CaptureStderr();
  const bool read = ReadTrackInfoFromFile(Write("huge.ogg", bytes), record);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(read);
  EXPECT_EQ(record.length, 0u);
  EXPECT_EQ(record.title.str(), "Title");
  EXPECT_NE(log.find("Ogg length not read"), std::string::npos) << log;
}

// --- Ogg and FLAC (Debian's encoders) ---

TEST_F(FormatsTest, OggAndFlacCommentsMapAlike) {
  std::string wav = Path("src.wav");
  MakeSilentWav(wav, 2500);
  std::string ogg = Path("a.ogg"), flac = Path("a.flac");
  // oggenc and flac are given the same tags so both readers can be checked against one list of
  // expectations.
  ASSERT_TRUE(RunTool({"/usr/bin/oggenc", "-Q", "-t", "Title", "-a", "Artist", "-l", "Album", "-N", "4", "-d", "2001-02-03",
                   "-G", "Genre", "-c", "PERFORMER=Performer", "-c", "DESCRIPTION=Described", "-o", ogg, wav}));
  ASSERT_TRUE(RunTool({"/usr/bin/flac", "-s", "-f", "-T", "TITLE=Title", "-T", "ARTIST=Artist", "-T", "ALBUM=Album", "-T",
                   "TRACKNUMBER=4", "-T", "DATE=2001-02-03", "-T", "GENRE=Genre", "-T", "PERFORMER=Performer", "-T",
                   "DESCRIPTION=Described", "-o", flac, wav}));
  // Both formats map ARTIST to composer and PERFORMER to artist, and DESCRIPTION to comment. The
  // year comes from the leading digits of DATE.
  for (const auto& path : {ogg, flac}) {
    _AUDIODATA record;
    ASSERT_TRUE(ReadTrackInfoFromFile(path, record)) << path;
    EXPECT_EQ(record.title.str(), "Title");
    EXPECT_EQ(record.album.str(), "Album");
    EXPECT_EQ(record.artist.str(), "Performer");
    EXPECT_EQ(record.composer.str(), "Artist");
    EXPECT_EQ(record.comment.str(), "Described");
    EXPECT_EQ(record.genre.str(), "Genre");
    EXPECT_EQ(record.trackNumber, 4u);
    EXPECT_EQ(record.year, 2001u);
    EXPECT_EQ(record.length, 2u);
  }
  _AUDIODATA flacRecord;
  ReadTrackInfoFromFile(flac, flacRecord);
  EXPECT_EQ(flacRecord.sampleRate, 44100u);
  // Without the library the shared value names, FLAC has no reader.
  SetShared("libFLAC.dll", Path("missing.so"));
  _AUDIODATA absent;
  EXPECT_FALSE(ReadTrackInfoFromFile(flac, absent));
  // Broken streams fail without leaving a descriptor open.
  for (const auto& path : {ogg, flac}) {
    auto bytes = ReadBytes(path);
    // Keeps the first 60 bytes, so each stream ends inside its headers.
    bytes.resize(60);
    std::string cut = Write(path.substr(path.rfind('/') + 1), bytes);
    // Puts back the working library name that was overridden earlier, so the failures below come
    // from the cut file, not from a missing library.
    SetShared("libFLAC.dll", "libFLAC.so.12");
    // Fifty failed reads in a row multiply anything a single failure leaves open.
    for (int i = 0; i < 50; ++i) {
      _AUDIODATA broken;
      EXPECT_FALSE(ReadTrackInfoFromFile(cut, broken));
    }
  }
}

TEST_F(FormatsTest, FlacStreamWithoutSampleRateHasNoLength) {
  std::vector<uint8_t> file;
  Append(file, "fLaC");
  std::vector<uint8_t> info(34, 0);
  info[17] = 0x10;  // sample rate 0, one channel, then 16 of total samples
  info[21] = 0x10;
  // 0x80 sets the last-block bit with block type 0, and the next three bytes give the 24-bit
  // big-endian length 34.
  file.push_back(0x80);  // last block, STREAMINFO
  file.push_back(0);
  file.push_back(0);
  file.push_back(34);
  Append(file, info);
  _AUDIODATA record;
  // The read succeeds; with no sample rate, length and bitrate both stay 0.
  EXPECT_TRUE(ReadTrackInfoFromFile(Write("z.flac", file), record));
  EXPECT_EQ(record.length, 0u);
  EXPECT_EQ(record.bitrate, 0u);
}

// --- WMA ---

std::vector<uint8_t> Guid(std::initializer_list<uint8_t> bytes) { return std::vector<uint8_t>(bytes); }
// Widens each char to one little-endian 16-bit unit, which is right only for ASCII, then adds a
// zero unit. Example: "  Album  " becomes 20 bytes.
std::vector<uint8_t> Utf16Le(std::string_view ascii) {
  std::vector<uint8_t> out;
  for (char c : ascii) PutLe16(out, uint16_t(c));
  PutLe16(out, 0);
  return out;
}
// The little-endian 64-bit size counts the 24-byte head of GUID and size along with the body.
std::vector<uint8_t> AsfObject(const std::vector<uint8_t>& guid, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> o = guid;
  uint64_t size = 24 + body.size();
  PutLe32(o, uint32_t(size));
  PutLe32(o, uint32_t(size >> 32));
  Append(o, body);
  return o;
}

// A header with an extended content description (WM/Track as a DWORD), file
// properties and an audio stream.
std::vector<uint8_t> AsfHeaderBytes(uint32_t trackDword) {
  // Starts with an entry count of 2, matching the two entry calls below. Each entry is a name
  // length in bytes (terminator included), the name, a type, a value length and the value.
  std::vector<uint8_t> ext;
  PutLe16(ext, 2);
  auto entry = [&](std::string_view name, uint16_t type, const std::vector<uint8_t>& value) {
    auto n = Utf16Le(name);
    PutLe16(ext, uint16_t(n.size()));
    Append(ext, n);
    PutLe16(ext, type);
    PutLe16(ext, uint16_t(value.size()));
    Append(ext, value);
  };
  std::vector<uint8_t> track;
  PutLe32(track, trackDword);
  // The DWORD 4 must come out as track number 5.
  entry("WM/Track", 3, track);
  // The padding spaces must be trimmed to "Album".
  entry("WM/AlbumTitle", 0, Utf16Le("  Album  "));
  std::vector<uint8_t> props(80, 0);
  // 1260000000 units of 100 ns is 126 s; less 3000 ms of preroll, that leaves the expected 123 s.
  uint64_t play = 1230000000ull + 30000000ull, preroll = 3000;  // 123 s after a 3 s preroll
  // The comma operator writes one byte of each little-endian 64-bit value per step, at offsets 40
  // and 56.
  for (int i = 0; i < 8; ++i) props[40 + i] = uint8_t(play >> (8 * i)), props[56 + i] = uint8_t(preroll >> (8 * i));
  std::vector<uint8_t> stream = Guid({0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B});
  stream.resize(40, 0);
  // A length of 18 at offset 40 matches the 18 bytes of format data that start at offset 54.
  PutLe32(stream, 18);
  stream.resize(54, 0);
  PutLe16(stream, 0x161);
  PutLe16(stream, 2);
  PutLe32(stream, 44100);
  // 16000 bytes a second * 8 / 1000 = 128 kbit/s.
  PutLe32(stream, 16000);  // 128 kbit/s
  stream.resize(54 + 18, 0);
  std::vector<uint8_t> objects;
  Append(objects, AsfObject(Guid({0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11, 0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50}), ext));
  Append(objects, AsfObject(Guid({0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}), props));
  Append(objects, AsfObject(Guid({0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}), stream));
  std::vector<uint8_t> body;
  // Object count 3, matching the three objects appended, followed by two header bytes.
  PutLe32(body, 3);
  body.push_back(1);
  body.push_back(2);
  Append(body, objects);
  return AsfObject(Guid({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}), body);
}

TEST_F(FormatsTest, WmaTypedAttributesDurationAndBitrate) {
  _AUDIODATA record;
  ASSERT_TRUE(ReadTrackInfoFromFile(Write("a.wma", AsfHeaderBytes(4)), record));
  EXPECT_EQ(record.trackNumber, 5u);
  EXPECT_EQ(record.album.str(), "Album");
  EXPECT_EQ(record.length, 123u);
  EXPECT_EQ(record.bitrate, 128u);

  std::string made = Path("b.wma");
  ASSERT_TRUE(MakeWma(made, {{"title", "Made"}, {"artist", "Maker"}, {"WM/TrackNumber", "9"}, {"WM/Year", "2010"}}));
  _AUDIODATA fromLibav;
  ASSERT_TRUE(ReadTrackInfoFromFile(made, fromLibav));
  EXPECT_EQ(fromLibav.title.str(), "Made");
  EXPECT_EQ(fromLibav.artist.str(), "Maker");
  EXPECT_EQ(fromLibav.trackNumber, 9u);
  EXPECT_EQ(fromLibav.year, 2010u);
  EXPECT_EQ(fromLibav.bitrate, 32u);

  // An unreadable header reports failure and leaves the texts alone.
  auto bytes = AsfHeaderBytes(4);
  // Cutting 10 bytes leaves the last object running past the end of the data.
  bytes.resize(bytes.size() - 10);
  _AUDIODATA damaged;
  damaged.title.Set("kept");
  EXPECT_FALSE(ReadTrackInfoFromFile(Write("c.wma", bytes), damaged));
  EXPECT_EQ(damaged.title.str(), "kept");
}

}  // namespace
}  // namespace hub::test
