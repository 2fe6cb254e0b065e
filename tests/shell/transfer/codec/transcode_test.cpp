// The conversion step: its texts, its work folder, the tags it carries over,
// and the failures it reports without leaving anything behind.
#include "shell/transfer/transcode.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "codec_fixture.h"
#include "common/folders.h"
#include "media/metadata/track_info.h"
#include "shell/transfer/transcode_rules.h"

namespace hub::test {
namespace {

// Records what the conversion shows the user: every status text, the progress range, each progress
// position, and whether either progress call ran on another thread than the one that built the
// dialog. offThread is set with |=, so a single call from another thread marks the whole run.
class TestDialog : public ConversionDialog {
 public:
  void SetStatusText(std::string_view text) override { statuses.emplace_back(text); }
  void SetFileProgressRange(int high) override {
    range = high;
    offThread |= std::this_thread::get_id() != owner;
  }
  void SetFileProgressPos(int position) override {
    positions.push_back(position);
    offThread |= std::this_thread::get_id() != owner;
  }
  std::vector<std::string> statuses;
  std::vector<int> positions;
  int range = -1;
  bool offThread = false;
  // Taken when the dialog is constructed, so each test must build its dialog on the thread that
  // then calls the conversion.
  std::thread::id owner = std::this_thread::get_id();
};

class TranscodeTest : public CodecTest {
 protected:
  // Saves rule 0x10002 for formats 1, 3, 10 and 11 and rule 0x20002 for format 2, and sets the MP3
  // constant rate to 192. It then empties the kTempXcode folder so that WorkFiles sees only what
  // this test's conversion leaves there.
  void SetUp() override {
    CodecTest::SetUp();
    SetDword("Xc2_On", 1);
    for (int format : {1, 3, 10, 11}) SaveTranscodeRule(format, 0x10002);
    SaveTranscodeRule(2, 0x20002);
    SetDword("Xc_MP3_CBRBitrate", 192);
    SetDword("ATM_TWB_UseV2", 1);
    work_ = MakeCleanTempFolder(kTempXcode);
  }
  std::vector<std::string> WorkFiles() const {
    std::vector<std::string> names;
    // The directory order is unspecified; the tests compare against zero or one name, so the order
    // never matters.
    for (const auto& e : std::filesystem::directory_iterator(work_)) names.push_back(e.path().filename().string());
    return names;
  }
  // Reads the source's tags first because TranscodeForDevice takes the record. It also checks that
  // the returned path equals the out parameter, so callers only need the return value.
  std::string Convert(const std::string& source, std::string& message, TestDialog& dialog) {
    _AUDIODATA record;
    ReadTrackTags(source, record);
    std::string result;
    const std::string returned = TranscodeForDevice(dialog, result, message, source, record);
    EXPECT_EQ(returned, result);
    return returned;
  }
  std::string work_;
};

TEST_F(TranscodeTest, FlacBecomesTaggedMp3InTheWorkFolder) {
  const std::string flac = Path("Song.flac");
  ASSERT_TRUE(Sh("flac -s -f -T ARTIST=Band -T ALBUM=Record -T TITLE=Tune -T GENRE=Rock -T TRACKNUMBER=7 -o '" + flac +
                 "' '" + Sine("s.wav", 44100, 2, 16, 3) + "'"));
  TestDialog dialog;
  std::string message = "Adding Song.flac...";
  _AUDIODATA source;
  ReadTrackTags(flac, source);
  const std::string mp3 = Convert(flac, message, dialog);
  EXPECT_EQ(mp3, work_ + "Song.mp3");
  // The conversion appends its text to the message it is given instead of replacing it.
  EXPECT_EQ(message, "Adding Song.flac...Sonverting to MP3 CBR 192...");
  EXPECT_EQ(dialog.statuses,
            (std::vector<std::string>{"Sonvert Decoding... Song", "Sonvert Encoding... Song", "Song.mp3"}));
  EXPECT_EQ(dialog.range, 100);
  ASSERT_FALSE(dialog.positions.empty());
  EXPECT_EQ(dialog.positions.back(), 100);
  EXPECT_FALSE(dialog.offThread) << "the bar moves only on the dialog's thread";
  // Only the MP3 remains, so any intermediate decoded file has been removed from the work folder.
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{"Song.mp3"});
  // Zero means every codec worker has ended before TranscodeForDevice returned.
  EXPECT_EQ(CodecThreadCount(), 0u);

  _AUDIODATA back;
  ASSERT_NE(ReadTrackInfoFromFile(mp3, back), 0);
  // Artist and album are compared with what ReadTrackTags read from the FLAC; title and track
  // number are compared with their literal values.
  EXPECT_EQ(back.artist.Get(), source.artist.Get());
  EXPECT_EQ(back.album.Get(), source.album.Get());
  EXPECT_EQ(back.title.Get(), "Tune");
  EXPECT_EQ(back.trackNumber, 7u);
  EXPECT_EQ(back.bitrate, 192u);
  EXPECT_EQ(back.fileType, kFileTypeMp3);
}

TEST_F(TranscodeTest, RateSettingsAndTexts) {
  const std::string flac = Path("a.flac");
  ASSERT_TRUE(Sh("flac -s -f -o '" + flac + "' '" + Sine("s.wav", 44100, 2, 16, 1) + "'"));
  struct Case {
    uint32_t rule;
    int vbr;  // -1: not stored
    std::string text;
  };
  // The cases run in order and share settings. The VBR flag written by the second case stays set
  // for the WMA and WAV cases, whose texts do not show it.
  for (const Case& c : {Case{0x10002, 1, "Sonverting to MP3 VBR 128..."}, Case{0x10002, 0, "Sonverting to MP3 CBR 192..."},
                        Case{0x10003, -1, "Sonverting to WMA CBR 128..."}, Case{0x10001, -1, "Sonverting to WAV..."}}) {
    // Rule 0x10002 with VBR 1 gives "MP3 VBR 128"; with VBR 0 it gives "MP3 CBR 192", taken from
    // Xc_MP3_CBRBitrate.
    SaveTranscodeRule(11, c.rule);
    if (c.vbr >= 0) SetDword("Xc_MP3_RateMode_VBR", uint32_t(c.vbr));
    TestDialog dialog;
    std::string message;
    EXPECT_FALSE(Convert(flac, message, dialog).empty()) << message;
    EXPECT_EQ(message, c.text);
  }
}

TEST_F(TranscodeTest, DamagedOggPageIsSkippedAndSaidInTheMessage) {
  const std::string ogg = Path("Tone.ogg");
  ASSERT_TRUE(Sh("oggenc -Q -o '" + ogg + "' '" + Sine("s.wav", 44100, 2, 16, 20) + "'"));
  std::vector<uint8_t> bytes = ReadBytes(ogg);
  std::vector<size_t> pages;
  for (size_t i = 0; i + 4 <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, "OggS", 4) == 0) pages.push_back(i);
  // More than eight page starts are required so that the middle page is well away from the headers
  // at the start and the last page at the end.
  ASSERT_GT(pages.size(), 8u);
  const std::string damaged = Path("Damaged.ogg");
  for (const auto& [path, damage] : {std::pair{ogg, false}, {damaged, true}}) {
    if (damage) {
      auto copy = bytes;
      const size_t middle = pages[pages.size() / 2] + 100;  // inside the body: the page's checksum fails
      // XOR with 0x5A changes 64 bytes without changing the length. The later pages keep their
      // positions and the decoder can resynchronise after the bad one.
      for (size_t k = 0; k < 64; ++k) copy[middle + k] ^= 0x5A;
      WriteBytes(damaged, copy);
    }
    TestDialog dialog;
    std::string message;
    EXPECT_NE(Convert(path, message, dialog), "") << message;
    // Both copies must convert. Only the damaged copy may mention a skip.
    EXPECT_EQ(message.find("Sonvert skipped") != std::string::npos, damage) << message;
  }
}

TEST_F(TranscodeTest, MissingDecoderLibraries) {
  const std::string wav = Sine("s.wav", 44100, 2, 16, 1);
  const std::string flac = Path("a.flac"), ogg = Path("a.ogg");
  ASSERT_TRUE(Sh("flac -s -f -o '" + flac + "' '" + wav + "'"));
  ASSERT_TRUE(Sh("oggenc -Q -o '" + ogg + "' '" + wav + "'"));
  for (const auto& [value, source] : {std::pair{"ogg.dll", ogg}, {"vorbis.dll", ogg}, {"libFLAC.dll", flac}}) {
    // All three names are restored on each pass, so exactly one library is missing per case.
    SetShared("ogg.dll", "libogg.so.0");
    SetShared("vorbis.dll", "libvorbis.so.0");
    SetShared("libFLAC.dll", "libFLAC.so.12");
    std::string path = "x";
    _AUDIODATA record;
    TestDialog dialog;
    std::string message;
    ReadTrackTags(source, record);  // the rule is read while the library is there
    // The library name is pointed at a file that does not exist only after the tags are read, so
    // only the decode step meets the missing library.
    SetShared(value, Path("gone.so"));
    EXPECT_EQ(TranscodeForDevice(dialog, path, message, source, record), "");
    EXPECT_EQ(path, "");
    EXPECT_EQ(message, "Sonvert decoding error -50...") << value;
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
  }
}

// Damaged and cut sources fail with a negative code and leave nothing behind.
TEST_F(TranscodeTest, BadInputFailsCleanly) {
  const std::string wav = Sine("s.wav", 44100, 2, 16, 4);
  // Truncates the file to the given fraction of its size; 0.5 of a 4-second FLAC keeps about the
  // first two seconds.
  auto cut = [&](const std::string& path, double keep) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    bytes.resize(size_t(bytes.size() * keep));
    WriteBytes(path, bytes);
  };
  struct Case {
    std::string name, make;
    std::function<void(const std::string&)> damage;
    std::string error;
  };
  const std::string in = "'" + wav + "'";
  // "OUT" marks where the quoted target path goes. The empty cases run "true" and make nothing,
  // and their damage step then writes a zero-length file.
  std::vector<Case> cases = {
      {"cut.flac", "flac -s -f -o OUT " + in, [&](const std::string& p) { cut(p, 0.5); }, "decoding"},
      {"flipped.flac", "flac -s -f -o OUT " + in,
       [&](const std::string& p) {
         std::vector<uint8_t> bytes = ReadBytes(p);
         bytes[bytes.size() / 2] ^= 0x10;
         WriteBytes(p, bytes);
       },
       "decoding"},
      {"cut.ogg", "oggenc -Q -o OUT " + in, [&](const std::string& p) { cut(p, 0.6); }, "decoding"},
      {"cut.mp3", "lame --quiet -V 4 " + in + " OUT", [&](const std::string& p) { cut(p, 0.5); }, "decoding"},
      {"half.wma", "ffmpeg -nostdin -v error -y -i " + in + " -c:a wmav2 -b:a 128k OUT",
       [&](const std::string& p) { cut(p, 0.5); }, "decoding"},
      {"empty.flac", "true", [&](const std::string& p) { WriteBytes(p, {}); }, "decoding"},
      {"empty.mp3", "true", [&](const std::string& p) { WriteBytes(p, {}); }, "decoding"},
      {"long.wav", "cp " + in + " OUT",
       [&](const std::string& p) {
         // Shortening the WAV leaves a header that claims more data than the file holds. The
         // failure is expected from the encoding step, not from decoding.
         std::vector<uint8_t> bytes = ReadBytes(p);
         bytes.resize(bytes.size() - 1000);  // the data chunk claims 1,000 bytes more
         WriteBytes(p, bytes);
       },
       "encoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    std::string command = c.make;
    // Only the first "OUT" is replaced; each command holds exactly one.
    if (const size_t at = command.find("OUT"); at != std::string::npos) command.replace(at, 3, "'" + path + "'");
    ASSERT_TRUE(Sh(command));
    c.damage(path);
    TestDialog dialog;
    // The result starts as "x", so the check below proves the failing call clears it.
    std::string message, result = "x";
    _AUDIODATA record;
    ReadTrackTags(path, record);
    EXPECT_EQ(TranscodeForDevice(dialog, result, message, path, record), "");
    EXPECT_EQ(result, "");
    EXPECT_EQ(message.rfind("Sonvert " + c.error + " error -", 0) == 0 ||
                  message.find("Sonvert " + c.error + " error -") != std::string::npos,
              true)
        << message;
    EXPECT_TRUE(message.ends_with("..."));
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
    EXPECT_EQ(CodecThreadCount(), 0u);
  }
}

}  // namespace
}  // namespace hub::test
