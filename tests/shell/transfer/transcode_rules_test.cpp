/*
 * Checks how a source format's transcode rules are listed, chosen and applied for a player, with a
 * fake codec registry in place of the system's. SetUp installs FakeCodecs, and the tests shrink
 * its decoder and encoder sets to watch rules disappear; TearDown removes it again. In the
 * expectations a rule's high word names the action (0 pass through, 1 convert, 2 reduce bitrate)
 * and its low word the target format, and kRuleSeparator splits the list into groups. The tests
 * also cover whether a file is transferable or needs a transcode, the settings that switch this,
 * each product's accepted formats, and the system codec lookup that shared values and installed
 * libraries steer.
 */
#include "shell/transfer/transcode_rules.h"

#include <sys/wait.h>

#include <map>
#include <set>

#include "media/metadata/library_handle.h"
#include "media/metadata/track_info.h"
#include "support/child_process.h"
#include "support/metadata_fixture.h"

namespace hub::test {
namespace {

// Codecs as a test installs them.
class FakeCodecs : public CodecRegistry {
 public:
  // Only set membership decides a lookup; the name is filled in even when the format is missing.
  std::set<int> decoders, encoders;
  bool FindDecoder(int format, std::string& name) override {
    name = "dec";
    return decoders.count(format) > 0;
  }
  bool FindEncoder(int format, std::string& name) override {
    name = "enc";
    return encoders.count(format) > 0;
  }
};

class TranscodeRulesTest : public MetadataTest {
 protected:
  void SetUp() override {
    MetadataTest::SetUp();  // a Tarveld player: 1, 2, 3, 10
    codecs_ = std::make_shared<FakeCodecs>();
    // Every codec the system can have: no Ogg Vorbis encoder exists.
    codecs_->decoders = {1, 2, 3, 10, 11};
    codecs_->encoders = {1, 2, 3};
    SetCodecRegistry(codecs_);
  }
  void TearDown() override { SetCodecRegistry(nullptr); }
  // Returns the rule list. When index is given, it receives the position ListTranscodeRules
  // reports for the stored rule, starting from -1.
  std::vector<uint32_t> List(int format, int* index = nullptr) {
    std::vector<uint32_t> list;
    int i = -1;
    ListTranscodeRules(format, list, i);
    if (index) *index = i;
    return list;
  }
  std::shared_ptr<FakeCodecs> codecs_;
};

constexpr uint32_t kSep = kRuleSeparator;

// Reads the tool's output lines until ReadLine gives up, then waits for the process. Returns true
// only if it started, exited normally and returned 0 within the 30000 timeouts.
bool RunCodecTool(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  if (!child.started()) return false;
  while (child.ReadLine(30000)) {
  }
  auto status = child.Wait(30000);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

TEST_F(TranscodeRulesTest, RuleListsOfATarveldPlayer) {
  // The player cannot play FLAC (11), so its list holds only conversions to the three encodable
  // formats, with no pass-through and no separator.
  EXPECT_EQ(List(11), (std::vector<uint32_t>{0x10001, 0x10002, 0x10003}));
  // MP3 (2) lists the pass-through, then a reduce entry, then conversions to the other encodable
  // formats, each group behind a separator.
  EXPECT_EQ(List(2), (std::vector<uint32_t>{2, kSep, 0x20002, kSep, 0x10001, 0x10003}));
  EXPECT_EQ(List(1), (std::vector<uint32_t>{1, kSep, 0x10002, 0x10003}));  // never a reduce entry
  // Ogg (10) is playable, so it gets a pass-through, but like WAV it gets no reduce entry. Its
  // conversions go to 1, 2 and 3.
  EXPECT_EQ(List(10), (std::vector<uint32_t>{10, kSep, 0x10001, 0x10002, 0x10003}));
  EXPECT_EQ(GetTranscodeRule(11), 0x10001u);  // no stored rule: FLAC becomes WAV
  EXPECT_EQ(GetTranscodeRule(2), 2u);
  // Without a decoder the source cannot be converted at all, so the list is empty and the rule is
  // 0.
  codecs_->decoders.erase(11);
  EXPECT_TRUE(List(11).empty());
  EXPECT_EQ(GetTranscodeRule(11), 0u);
}

TEST_F(TranscodeRulesTest, StoredRulesApplyOnlyWhileTheyAreInTheList) {
  int index = -1;
  ASSERT_TRUE(SaveTranscodeRule(11, 0x10003));
  List(11, &index);
  // 0x10003 is the third entry of {0x10001, 0x10002, 0x10003}.
  EXPECT_EQ(index, 2);
  EXPECT_EQ(GetTranscodeRule(11), 0x10003u);
  codecs_->encoders.erase(3);  // the WMA encoder went away: the first entry rules
  EXPECT_EQ(GetTranscodeRule(11), 0x10001u);
  // A stored separator is no rule: an unplayable format stays untransferable.
  codecs_->decoders = {1};
  codecs_->encoders = {1};
  SaveTranscodeRule(11, kSep);
  SetDword("Xc2_On", 1);
  EXPECT_EQ(GetTranscodeRule(11), 0u);
  EXPECT_FALSE(IsTransferable("/x/a.flac"));
  // For MP3 the stored separator is not matched, so the index points to the list's first entry.
  SaveTranscodeRule(2, kSep);
  List(2, &index);
  EXPECT_EQ(index, 0);
}

TEST_F(TranscodeRulesTest, TransferableAndNeedsTranscode) {
  // The extension is matched without regard to case.
  EXPECT_TRUE(IsTransferable("/x/a.MP3"));
  EXPECT_FALSE(IsTransferable("/x/a.flac"));  // Xc2_On is 0, whatever is stored
  // A stored conversion alone does not make FLAC transferable; Xc2_On must be 1 as well.
  SaveTranscodeRule(11, 0x10002);
  EXPECT_FALSE(IsTransferable("/x/a.flac"));
  EXPECT_FALSE(NeedsTranscode("/x/a.flac"));
  SetDword("Xc2_On", 1);
  EXPECT_TRUE(IsTransferable("/x/a.flac"));
  EXPECT_TRUE(NeedsTranscode("/x/a.flac"));
  EXPECT_FALSE(IsTransferable("/x/a.txt"));

  // Reduce the bitrate only above the threshold.
  SaveTranscodeRule(2, 0x20002);
  for (auto [index, expected] : {std::pair{9, false}, {10, true}}) {  // 128 and 160 kbit/s
    // Frames at the given bitrate index, padded with zeros to 400000 bytes. With the default
    // threshold, only the 160 kbit/s file needs reducing.
    std::vector<uint8_t> file = MpegFrames(2, 0, index);
    file.resize(400000, 0);
    EXPECT_EQ(NeedsTranscode(Write("r.mp3", file)), expected) << index;
  }
  // Raising the threshold to 192 leaves the 160 kbit/s file as it is.
  SetDword("Xc2_RThr", 192);
  std::vector<uint8_t> file = MpegFrames(2, 0, 10);
  file.resize(400000, 0);
  EXPECT_FALSE(NeedsTranscode(Write("r.mp3", file)));
}

TEST_F(TranscodeRulesTest, DescriptionsAndClearing) {
  EXPECT_EQ(DescribeTranscodeRule(2), "Transfer without Sonverting");
  EXPECT_EQ(DescribeTranscodeRule(0x10002), "Convert to MP3, then Transfer");
  EXPECT_EQ(DescribeTranscodeRule(0x1000B), "Convert to FLAC, then Transfer");
  EXPECT_EQ(DescribeTranscodeRule(0x20003), "Reduce Bitrate, then Transfer");
  // A high word of 3 is no known action.
  EXPECT_EQ(DescribeTranscodeRule(0x30003), "Invalid Rule");
  auto& registry = platform::Registry::Instance();
  const auto& key = TheProductProfile().productRegistryKey;
  // Stores a rule for every format from 0 through 12 and turns transcoding on before clearing.
  for (int f = 0; f <= 12; ++f) SaveTranscodeRule(f, 0x10001);
  SetDword("Xc2_On", 1);
  ClearTranscodeRules();
  std::set<std::string> left;
  for (const auto& [name, value] : registry.ListValues(platform::Hive::CurrentUser, key)) left.insert(name);
  // Of the thirteen saved rules, only the values named Xc2_S00 and Xc2_S12 remain, and the Xc2_On
  // switch is kept.
  EXPECT_EQ(left, (std::set<std::string>{"Xc2_S00", "Xc2_S12", "Xc2_On"}));
}

TEST_F(TranscodeRulesTest, PlayersAcceptTheirFormats) {
  struct Case {
    const char* manager;
    std::vector<int> accepted;
  } cases[] = {{"ovelmgr", {1, 2, 5, 6, 7, 8, 9}},  {"irivmgr", {1, 2, 3, 10}},
               {"brammgr", {1, 2, 3, 10}},          {"pellmgr", {1, 2, 3, 5, 6, 7, 8, 9, 10, 11}},
               {"riomgr", {1, 2, 3, 10, 11}},       {"kestmgr", {1, 2, 3}}};
  for (const auto& c : cases) {
    SelectProduct(c.manager, TheProductProfile());
    std::vector<int> accepted;
    // Probing from -1 to 13 also checks that values outside the accepted formats are refused.
    for (int f = -1; f <= 13; ++f)
      if (DeviceSupportsFormat(f)) accepted.push_back(f);
    EXPECT_EQ(accepted, c.accepted) << c.manager;
  }
}

// The system's codecs, as installed by the test support's shared values.
TEST_F(TranscodeRulesTest, SystemCodecsFollowTheSharedValues) {
  // Drops the fake so the lookups below go to the system codecs and the shared values.
  SetCodecRegistry(nullptr);
  std::string name;
  EXPECT_TRUE(FindDecoder(1, name));
  EXPECT_EQ(name, "Internal WAV Support");
  EXPECT_TRUE(FindDecoder(2, name));
  EXPECT_EQ(name, "Windows Media Format");
  EXPECT_TRUE(FindEncoder(3, name));
  EXPECT_TRUE(FindDecoder(11, name));
  EXPECT_EQ(name, "FLAC Dynamic Library");
  EXPECT_TRUE(FindDecoder(10, name));  // "ogg.dll" and "vorbis.dll" not set: the libraries built against
  // Pointing a shared library value at a missing file makes the lookup fail rather than fall back.
  SetShared("vorbis.dll", dir_ + "/missing.so");
  EXPECT_FALSE(FindDecoder(10, name));
  SetShared("ogg.dll", "libogg.so.0");
  SetShared("vorbis.dll", "libvorbis.so.0");
  EXPECT_TRUE(FindDecoder(10, name));
  EXPECT_EQ(name, "Ogg Vorbis Dynamic Library");
  // Even with both libraries found, there is no Ogg Vorbis encoder.
  EXPECT_FALSE(FindEncoder(10, name));
  SetShared("libFLAC.dll", dir_ + "/missing.so");
  EXPECT_FALSE(FindDecoder(11, name));
  // The environment variable moves the program files root, so the shared folder lies under the
  // test's directory.
  setenv("HUB_PROGRAM_FILES", dir_.c_str(), 1);
  EXPECT_EQ(GetSharedProgramFolder(), dir_ + "/Quorral Software/Shared/");
  // No be_encoder.so there: the compression manager's MP3 stream is the second choice.
  EXPECT_TRUE(FindEncoder(2, name));
  // rfind at position 0 checks that the name starts with this prefix.
  EXPECT_EQ(name.rfind("LAME MP3 Encoder (libmp3lame ", 0), 0u) << name;
  // Unset so the override does not reach later tests.
  unsetenv("HUB_PROGRAM_FILES");
}

// Without the installer's values the reader and the decoder load the libraries built against.
TEST_F(TranscodeRulesTest, FlacAndOggWithoutInstallerValuesUseTheBuiltWithLibraries) {
  std::string wav = Path("src.wav"), ogg = Path("n.ogg"), flac = Path("n.flac");
  // A silent source from which both test files are encoded, each tagged with the title "Title".
  MakeSilentWav(wav, 2500);
  ASSERT_TRUE(RunCodecTool({"/usr/bin/oggenc", "-Q", "-t", "Title", "-o", ogg, wav}));
  ASSERT_TRUE(RunCodecTool({"/usr/bin/flac", "-s", "-f", "-T", "TITLE=Title", "-o", flac, wav}));
  auto& registry = platform::Registry::Instance();
  // Deleting the shared key removes every installer value, so the reader and the decoder must use
  // the libraries built against.
  ASSERT_TRUE(registry.DeleteKey(platform::Hive::CurrentUser, TheProductProfile().sharedRegistryKey).ok());
  SystemCodecRegistry codecs;
  for (auto [path, type] : {std::pair{ogg, kFileTypeOgg}, {flac, kFileTypeFlac}}) {
    _AUDIODATA record;
    // A zero result means the file could not be read.
    ASSERT_NE(ReadTrackInfoFromFile(path, record), 0) << path;
    EXPECT_EQ(record.title.str(), "Title") << path;
    std::string name;
    EXPECT_TRUE(codecs.FindDecoder(type, name)) << path;
  }
}

}  // namespace
}  // namespace hub::test
