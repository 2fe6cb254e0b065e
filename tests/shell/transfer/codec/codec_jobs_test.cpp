// The decode and encode jobs: the callback protocol, the ".tmp" step of
// non-standard WAV sources, the rate tables and the encoder fallbacks.
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "codec_fixture.h"
#include "media/metadata/track_info.h"

namespace hub::test {
namespace {

// A file exists when access with F_OK succeeds.
bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// First call: range 0 to 100. Middle calls: percent, strictly rising, multiples of 5, out of 100.
// Last call: done with 100, or failed with the same negative code in a and b.
void ExpectProtocol(const std::vector<JobRecorder::Call>& calls, bool success) {
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front().code, kCodecRange);
  EXPECT_EQ(calls.front().a, 0);
  EXPECT_EQ(calls.front().b, 100);
  int last = 0;
  // Skips the first and last calls, which are checked separately.
  for (size_t i = 1; i + 1 < calls.size(); ++i) {
    EXPECT_EQ(calls[i].code, kCodecPercent) << "call " << i;
    EXPECT_GT(calls[i].a, last);
    EXPECT_EQ(calls[i].a % 5, 0);
    EXPECT_EQ(calls[i].b, 100);
    last = calls[i].a;
  }
  if (success) {
    EXPECT_EQ(calls.back().code, kCodecDone);
    EXPECT_EQ(calls.back().a, 100);
  } else {
    EXPECT_EQ(calls.back().code, kCodecFailed);
    EXPECT_LT(calls.back().a, 0);
    EXPECT_EQ(calls.back().a, calls.back().b);
  }
}

TEST_F(CodecTest, CallbacksFollowTheProtocol) {
  const std::string flac = Path("a.flac");
  ASSERT_TRUE(Sh("flac -s -f -o '" + flac + "' '" + Sine("a.wav", 44100, 2, 16, 5) + "'"));
  JobRecorder recorder;
  ASSERT_EQ(Decode(flac, Path("out.wav"), recorder), 0);
  ExpectProtocol(recorder.calls(), true);
  EXPECT_GE(recorder.calls().size(), 5u) << "a five-second file reports its progress";
  // The decoded WAV is encoded with format 2 at CBR 192, and the job must follow the same
  // protocol.
  ASSERT_EQ(Encode(Path("out.wav"), Path("out.mp3"), 2, false, 192, recorder), 0);
  ExpectProtocol(recorder.calls(), true);
  // Wait joins the job threads, so none are left afterwards.
  EXPECT_EQ(CodecThreadCount(), 0u);

  // Failures: exactly one code 3, negative, after code 0.
  SetShared("libFLAC.dll", Path("missing.so"));
  // With libFLAC pointing at a missing file, the decode fails with -50 and no output is written.
  EXPECT_EQ(Decode(flac, Path("x.wav"), recorder), -50);
  ExpectProtocol(recorder.calls(), false);
  EXPECT_FALSE(Exists(Path("x.wav")));
  // A text source gives an unknown format, and so does format 10 as a target; a missing source
  // fails at the copy step.
  EXPECT_EQ(Decode(Path("a.txt"), Path("x.wav"), recorder), kCodecUnknownFormat);
  ExpectProtocol(recorder.calls(), false);
  EXPECT_EQ(Encode(Path("out.wav"), Path("x.ogg"), 10, false, 128, recorder), kCodecUnknownFormat);
  ExpectProtocol(recorder.calls(), false);
  EXPECT_EQ(Decode(Path("none.wav"), Path("x.wav"), recorder), kCodecCopyFailed);
  ExpectProtocol(recorder.calls(), false);
}

// A failure that escapes a job's codec (here thrown from its progress report)
// ends it with its own code and leaves no file, instead of taking the process
// down or never reporting its end.
TEST_F(CodecTest, AJobThatThrowsFailsWithItsOwnCodeAndLeavesNoFile) {
  const std::string flac = Path("a.flac");
  ASSERT_TRUE(Sh("flac -s -f -o '" + flac + "' '" + Sine("a.wav", 44100, 2, 16, 2) + "'"));
  JobRecorder recorder;
  // onCall runs before Callback records the call, so the throwing percent call is never stored;
  // the protocol then sees only the range call and the failure.
  recorder.onCall = [](int32_t code, int32_t, int32_t) {
    if (code == kCodecPercent) throw std::runtime_error("out of memory");
  };
  // Stderr is captured so the logged reason can be checked.
  testing::internal::CaptureStderr();
  const int decoded = Decode(flac, Path("x.wav"), recorder);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(decoded, kCodecJobBroken);
  ExpectProtocol(recorder.calls(), false);
  EXPECT_NE(log.find("conversion: out of memory"), std::string::npos) << log;
  EXPECT_FALSE(Exists(Path("x.wav")));
  EXPECT_FALSE(Exists(Path("x.wav.part")));
  EXPECT_EQ(CodecThreadCount(), 0u);

  // A 22050 Hz source takes the ".tmp" path, and the still-throwing onCall must leave neither
  // x.mp3 nor its ".tmp" behind.
  ASSERT_TRUE(Sh("sox '" + Path("a.wav") + "' -r 22050 '" + Path("b.wav") + "'"));
  recorder.Reset();
  EXPECT_EQ(Encode(Path("b.wav"), Path("x.mp3"), 2, false, 128, recorder), kCodecJobBroken);
  ExpectProtocol(recorder.calls(), false);
  EXPECT_FALSE(Exists(Path("x.mp3")));
  EXPECT_FALSE(Exists(Path("x.mp3.tmp")));
}

// A standard WAV is encoded as it is; any other first becomes a standard
// ".tmp" beside the destination, which is gone afterwards.
TEST_F(CodecTest, OnlyNonStandardWavGoesThroughTmp) {
  struct Case {
    int rate, channels, bits;
    bool tmp;
  };
  // Only 44100 Hz stereo 16-bit counts as standard; mono or 24-bit sources also go through ".tmp".
  for (const Case& c : {Case{44100, 2, 16, false}, Case{22050, 1, 16, true}, Case{44100, 1, 16, true},
                        Case{48000, 2, 24, true}}) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels) + "/" + std::to_string(c.bits));
    const std::string wav = Sine("in" + std::to_string(c.rate) + std::to_string(c.channels) + ".wav", c.rate,
                                 c.channels, c.bits);
    const std::string out = wav + ".mp3";
    std::atomic<bool> sawTmp{false};
    JobRecorder recorder;
    // This runs on the job thread at each percent, so it sees the ".tmp" while it exists. The flag
    // is atomic because it is read on the test thread after Wait.
    recorder.onCall = [&](int32_t code, int32_t, int32_t) {
      if (code == kCodecPercent && Exists(out + ".tmp")) sawTmp = true;
    };
    ASSERT_EQ(Encode(wav, out, 2, false, 128, recorder), 0);
    EXPECT_EQ(sawTmp.load(), c.tmp);
    EXPECT_FALSE(Exists(out + ".tmp"));
    EXPECT_TRUE(Exists(out));
    const AudioMeasure m = Measure(out);
    // Whatever the source, the output is 44100 Hz stereo.
    EXPECT_EQ(m.rate, 44100);
    EXPECT_EQ(m.channels, 2);
    EXPECT_NEAR(m.frequency, 440, 4.4);
  }
}

TEST_F(CodecTest, RateTables) {
  // The compression manager's bytes per second: (kbit/s shr 3) x 1000.
  struct Acm {
    bool vbr;
    int rate, kbps;
  };
  // VBR quality 4 gives 160 and 13 gives 32; an out-of-range 128 also gives 32, while 0 or -5
  // gives 320. CBR passes its rate through.
  for (const Acm& c : {Acm{true, 4, 160}, Acm{false, 128, 128}, Acm{false, 192, 192}, Acm{true, 0, 320},
                       Acm{true, 13, 32}, Acm{true, 128, 32}, Acm{true, -5, 320}}) {
    EXPECT_EQ(AcmMp3Kbps(c.vbr, c.rate), c.kbps) << c.vbr << " " << c.rate;
  }
  // 160 >> 3 = 20, times 1000 is 20000 bytes per second; 128 >> 3 = 16 gives 16000.
  EXPECT_EQ((AcmMp3Kbps(true, 4) >> 3) * 1000, 20000);
  EXPECT_EQ((AcmMp3Kbps(false, 128) >> 3) * 1000, 16000);
  struct Wma {
    bool vbr;
    int rate, index, kbps;
  };
  // CBR 112 has no entry of its own and lands on index 28, which is 128 kbps. VBR qualities map to
  // indexes 0 to 5.
  for (const Wma& c : {Wma{false, 320, 24, 320}, Wma{false, 256, 25, 256}, Wma{false, 192, 26, 192},
                       Wma{false, 160, 27, 160}, Wma{false, 128, 28, 128}, Wma{false, 112, 28, 128},
                       Wma{false, 96, 29, 96}, Wma{false, 80, 30, 80}, Wma{false, 64, 31, 64}, Wma{false, 48, 32, 48},
                       Wma{false, 32, 33, 32}, Wma{true, 98, 0, 192}, Wma{true, 90, 1, 160}, Wma{true, 75, 2, 128},
                       Wma{true, 50, 3, 128}, Wma{true, 25, 4, 96}, Wma{true, 10, 5, 64}}) {
    EXPECT_EQ(WmaFormatIndex(c.vbr, c.rate), c.index) << c.vbr << " " << c.rate;
    EXPECT_EQ(WmaIndexKbps(c.index), c.kbps) << c.index;
  }
}

// The header of WriteWavHeader, byte for byte.
TEST_F(CodecTest, WavHeaderBytes) {
  uint8_t header[44];
  // For 1000 data bytes: RIFF size 1036 (0x040C), rate 44100 (0xAC44), byte rate 176400
  // (0x02B110), block align 4, 16 bits, and data size 0x03E8.
  WriteWavHeader(header, StandardPcmFormat(), 1000);
  const uint8_t expected[44] = {'R', 'I', 'F', 'F', 0x0C, 0x04, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0,
                                4, 0, 16, 0, 'd', 'a', 't', 'a', 0xE8, 0x03, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(header, header + 44), std::vector<uint8_t>(expected, expected + 44));
}

// Without be_encoder.so, or with one that lacks an entry point, the
// compression manager makes the MP3: constant bitrate from the table.
TEST_F(CodecTest, Mp3FallsBackToTheCompressionManager) {
  const std::string wav = Sine("s.wav", 44100, 2, 16);
  struct Case {
    std::string library;
    bool vbr;
    int rate, kbps;
    bool xing;
  };
  // With the real library, VBR writes a Xing frame and the bitrate goes unchecked. With no library
  // or the stub, VBR 4 becomes CBR 160 and VBR 128 becomes 32, with no Xing.
  for (const Case& c : {Case{BE_ENCODER_PATH, true, 4, 0, true}, Case{"", true, 4, 160, false},
                        Case{BE_ENCODER_STUB_PATH, true, 4, 160, false}, Case{"", false, 128, 128, false},
                        Case{"", true, 128, 32, false}}) {
    SCOPED_TRACE(c.library + " " + std::to_string(c.rate));
    // Each case gets a fresh program folder holding its own library, or none.
    UseEncoderLibrary(c.library);
    const std::string out = Path("fallback.mp3");
    JobRecorder recorder;
    ASSERT_EQ(Encode(wav, out, 2, c.vbr, c.rate, recorder), 0);
    _AUDIODATA record;
    ASSERT_NE(ReadTrackInfoFromFile(out, record), 0);
    // A kbps of 0 skips the bitrate check.
    if (c.kbps) {
      EXPECT_EQ(record.bitrate, uint32_t(c.kbps));
    }
    const std::vector<uint8_t> bytes = ReadBytes(out);
    const std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 4096));
    EXPECT_EQ(head.find("Xing") != std::string::npos, c.xing);
    const AudioMeasure m = Measure(out);
    EXPECT_NEAR(m.frequency, 440, 4.4);
  }
}

}  // namespace
}  // namespace hub::test
