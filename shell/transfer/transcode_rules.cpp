// Format support and the Sonvert rules.
#include "shell/transfer/transcode_rules.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "common/product_profile.h"
#include "common/records.h"
#include "common/settings.h"
#include "common/text.h"
#include "media/metadata/library_handle.h"
#include "media/metadata/track_info.h"
#include "platform/media/acm.h"
#include "platform/media/codecs.h"
#include "platform/registry/registry.h"

namespace hub {
namespace {

// Decides which formats the player accepts and how files of the other formats are sent. Codec
// availability is asked of a replaceable CodecRegistry; a SystemCodecRegistry is created at first
// use under a mutex, and SetCodecRegistry can swap in another. ListTranscodeRules builds the list
// of rule codes for a source format, where a bare format means "send as is" and an upper 16-bit
// kind means convert or reduce bitrate. It then selects the choice stored under "Xc2_Sxx".
// GetTranscodeRule returns the selected entry, which IsTransferable and NeedsTranscode use when
// "Xc2_On" is set.
constexpr int kFirstFormat = 1, kLastFormat = 11;

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
std::shared_ptr<CodecRegistry>& InstalledRegistry() {
  static std::shared_ptr<CodecRegistry> registry;
  return registry;
}
// A shared copy is returned, so a caller keeps its registry alive even when SetCodecRegistry
// replaces it during the call.
std::shared_ptr<CodecRegistry> CurrentRegistry() {
  std::lock_guard lock(RegistryLock());
  if (!InstalledRegistry()) InstalledRegistry() = std::make_shared<SystemCodecRegistry>();
  return InstalledRegistry();
}

// A library is present when it loads; it is freed again at once.
bool Loads(const std::string& path) { return !path.empty() && LibraryHandle(path).loaded(); }

// Format 3 gives "Xc2_S03", and format 11 gives "Xc2_S11".
std::string RuleValueName(int format) {
  char name[16];
  std::snprintf(name, sizeof name, "Xc2_S%02d", format);
  return name;
}

}  // namespace

// WAV is always decodable. MP3 and WMA depend on the platform's decoders, Ogg needs both of its
// libraries to load, and FLAC needs its one library.
bool SystemCodecRegistry::FindDecoder(int format, std::string& name) {
  switch (format) {
    case kFileTypeWav: name = "Internal WAV Support"; return true;
    case kFileTypeMp3:
    case kFileTypeWma:
      if (!platform::media::HasMp3AndWmaDecoders()) return false;
      name = "Windows Media Format";
      return true;
    case kFileTypeOgg:
      if (!Loads(metadata::SharedLibraryPath("ogg.dll")) || !Loads(metadata::SharedLibraryPath("vorbis.dll"))) return false;
      name = "Ogg Vorbis Dynamic Library";
      return true;
    case kFileTypeFlac:
      if (!Loads(metadata::SharedLibraryPath("libFLAC.dll"))) return false;
      name = "FLAC Dynamic Library";
      return true;
    default: return false;
  }
}

bool SystemCodecRegistry::FindEncoder(int format, std::string& name) {
  switch (format) {
    case kFileTypeWav: name = "Internal WAV Support"; return true;
    case kFileTypeMp3: {
      // The first choice is an encoder library in the shared program folder.
      if (Loads(GetSharedProgramFolder() + "be_encoder.so")) {
        name = "BE Compatible Library";
        return true;
      }
      // Second choice: a compression-manager stream from standard PCM to MPEG Layer-3.
      using namespace platform::media;
      std::unique_ptr<AcmStream> stream;
      // The PCM side is 2 channels × 16 bits at 44100 Hz, which is 4-byte blocks and 44100 × 4 =
      // 176400 bytes/s. The MP3 side is 16000 bytes/s, which is 128 kbit/s. The stream only proves
      // that a driver can convert; the unique_ptr releases it at the end of the scope.
      const AcmFormat pcm{kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0}, mp3{kWaveFormatMpegLayer3, 2, 44100, 16000, 1, 0, 0};
      if (!AcmStream::Open(pcm, mp3, stream).ok()) return false;
      name = AcmMp3DriverName();
      return true;
    }
    case kFileTypeWma:
      if (!platform::media::HasWmaEncoder()) return false;
      name = "Windows Media Format";
      return true;
    default: return false;
  }
}

void SetCodecRegistry(std::shared_ptr<CodecRegistry> registry) {
  std::lock_guard lock(RegistryLock());
  InstalledRegistry() = std::move(registry);
}

void LoadAcmDrivers() {
  // No driver registrations exist on this system: the walk would find none.
  static std::once_flag once;
  std::call_once(once, [] {});
}

// Formats outside 1–11 are refused before any list is consulted. Otherwise the product number
// picks the list: for example, product 7 or 8 accepts {1, 2, 3, 10}, and any product not named
// accepts only 1–3.
bool DeviceSupportsFormat(int format) {
  if (format < kFirstFormat || format > kLastFormat) return false;
  static const std::vector<int> kOvelin = {1, 2, 5, 6, 7, 8, 9}, kTarveld = {1, 2, 3, 10},
                                kPellmar = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11}, kMentavo = {1, 2, 3, 10, 11},
                                kOther = {1, 2, 3};
  const std::vector<int>* accepted = &kOther;
  switch (TheProductProfile().productNumber) {
    case 4: accepted = &kOvelin; break;
    case 7:
    case 8: accepted = &kTarveld; break;
    case 9: accepted = &kPellmar; break;
    case 2: accepted = &kMentavo; break;
    default: break;
  }
  return std::find(accepted->begin(), accepted->end(), format) != accepted->end();
}

bool FindDecoder(int format, std::string& name) {
  LoadAcmDrivers();
  return CurrentRegistry()->FindDecoder(format, name);
}

bool FindEncoder(int format, std::string& name) {
  LoadAcmDrivers();
  return CurrentRegistry()->FindEncoder(format, name);
}

// When the format is accepted, the list is: the format itself; then, if it can be both decoded and
// encoded and is not WAV, a separator and the reduce rule; then, if it can be decoded, a separator
// and the convert targets. A format that is not accepted lists only the convert targets, and one
// that cannot be decoded lists nothing. If the stored rule is not found, the index stays 0, so the
// first entry is chosen.
void ListTranscodeRules(int format, std::vector<uint32_t>& list, int& index) {
  list.clear();
  index = 0;
  std::string name;
  const bool decoder = FindDecoder(format, name);
  auto encoder = [&](int f) { return FindEncoder(f, name); };
  auto addTargets = [&] {
    for (int t = kFirstFormat; t <= kLastFormat; ++t)
      if (t != format && DeviceSupportsFormat(t) && encoder(t)) list.push_back(uint32_t(t) | kRuleConvert << 16);
  };
  if (DeviceSupportsFormat(format)) {
    list.push_back(uint32_t(format));
    if (decoder && format != kFileTypeWav && encoder(format)) {
      list.push_back(kRuleSeparator);
      list.push_back(uint32_t(format) | kRuleReduceBitrate << 16);
    }
    if (decoder) {
      list.push_back(kRuleSeparator);
      addTargets();
    }
  } else if (decoder) {
    addTargets();
  }
  const uint32_t stored = SettingDword(RuleValueName(format), 0);
  // A separator is a line of the list, never a stored rule.
  if (stored == 0 || stored == kRuleSeparator) return;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == stored) {
      index = int(i);
      break;
    }
  }
}

uint32_t GetTranscodeRule(int format) {
  std::vector<uint32_t> list;
  int index = 0;
  ListTranscodeRules(format, list, index);
  // An empty list gives 0, which has no kind bits, so callers treat it as "no conversion".
  return list.empty() ? 0 : list[size_t(index)];
}

std::string DescribeTranscodeRule(uint32_t code) {
  // A code without kind bits is a bare format, so the file is sent unchanged.
  if (code <= 0xFFFF) return "Transfer without Sonverting";
  switch (RuleKind(code)) {
    case kRuleConvert: return "Convert to " + AsciiUpper(GetExtensionForFileType(int(RuleFormat(code)))) + ", then Transfer";
    case kRuleReduceBitrate: return "Reduce Bitrate, then Transfer";
    default: return "Invalid Rule";
  }
}

bool SaveTranscodeRule(int format, uint32_t code) { return WriteSettingDword(RuleValueName(format), code).ok(); }

void ClearTranscodeRules() {
  // Every rule value 1–11 under the product's key in the current-user hive is deleted, and a value
  // that is not there is ignored.
  const std::string& key = TheProductProfile().productRegistryKey;
  // A rule that stays still shows in the list the page fills next.
  for (int f = kFirstFormat; f <= kLastFormat; ++f)
    (void)platform::Registry::Instance().DeleteValue(platform::Hive::CurrentUser, key, RuleValueName(f));
}

bool IsTransferable(std::string_view path) {
  const int format = GetTrackFileType(path);
  if (DeviceSupportsFormat(format)) return true;
  // A format the player refuses is transferable only when conversion is switched on and its rule
  // carries a kind. Its list never holds a reduce rule, so that kind is a conversion.
  return SettingDword("Xc2_On", 0) != 0 && GetTranscodeRule(format) > 0xFFFF;
}

bool NeedsTranscode(const std::string& path) {
  if (SettingDword("Xc2_On", 0) == 0) return false;
  const uint32_t rule = GetTranscodeRule(GetTrackFileType(path));
  switch (RuleKind(rule)) {
    case kRuleConvert: return true;
    case kRuleReduceBitrate: {
      _AUDIODATA record;
      ReadTrackInfoFromFile(path, record);
      // With the default threshold of 128, a 320 kbit/s file is re-encoded, while a 128 kbit/s
      // file is sent as it is.
      return record.bitrate > SettingDword("Xc2_RThr", 128);
    }
    default: return false;
  }
}

}  // namespace hub
