// Shared pieces of the reader tests: a selected product with its keys
// installed, files in a temporary folder, and ID3v2 tags built byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/product_profile.h"
#include "common/records.h"
#include "platform/registry/registry.h"
#include "support/audio_fixtures.h"
#include "support/hermetic_env.h"

namespace hub::test {

// Fixture for the reader tests. Each test selects the "irivmgr" profile, resets its product and
// shared registry keys under the current user, and gets its own temporary folder in dir_.
class MetadataTest : public ::testing::Test {
 protected:
  // The profile is selected first because every key name below comes from TheProductProfile().
  // Both keys are deleted before they are recreated, so values left by an earlier test never reach
  // this one. The shared key has to exist before SetShared writes into it.
  void SetUp() override {
    SelectProduct("irivmgr", TheProductProfile());
    auto& registry = platform::Registry::Instance();
    // Each test starts from a fresh install.
    EXPECT_TRUE(registry.DeleteKey(platform::Hive::CurrentUser, TheProductProfile().productRegistryKey).ok());
    EXPECT_TRUE(registry.DeleteKey(platform::Hive::CurrentUser, TheProductProfile().sharedRegistryKey).ok());
    InstallProductKey(TheProductProfile().productRegistryKey);
    EXPECT_TRUE(registry.CreateKey(platform::Hive::CurrentUser, TheProductProfile().sharedRegistryKey).ok());
    // Every test starts with this name and value in the shared key. A test can overwrite it with
    // SetShared.
    SetShared("libFLAC.dll", "libFLAC.so.12");
    dir_ = MakeTempDir("md");
  }
  void SetShared(const std::string& name, const std::string& value) {
    EXPECT_TRUE(platform::Registry::Instance()
                    .Write(platform::Hive::CurrentUser, TheProductProfile().sharedRegistryKey, name,
                           platform::RegistryValue::String(value))
                    .ok());
  }
  // Writes to the product key, unlike SetShared, which writes to the shared key.
  void SetDword(const std::string& name, uint32_t value) {
    EXPECT_TRUE(platform::Registry::Instance()
                    .Write(platform::Hive::CurrentUser, TheProductProfile().productRegistryKey, name,
                           platform::RegistryValue::Dword(value))
                    .ok());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Returns the full path of the written file, so a test can hand it straight to a reader.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    WriteBytes(Path(name), bytes);
    return Path(name);
  }

  std::string dir_;
};

// --- Byte builders ---

inline void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) { out.insert(out.end(), more.begin(), more.end()); }
inline void Append(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
// Most significant byte first: 0x01020304 gives 01 02 03 04.
inline void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}
inline void PutBe16(std::vector<uint8_t>& out, uint16_t v) { out.push_back(uint8_t(v >> 8)); out.push_back(uint8_t(v)); }
// Least significant byte first: 0x01020304 gives 04 03 02 01.
inline void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(uint8_t(v >> s));
}
inline void PutLe16(std::vector<uint8_t>& out, uint16_t v) { out.push_back(uint8_t(v)); out.push_back(uint8_t(v >> 8)); }
// Four bytes of seven bits each, with the top bit always clear. Only the low 28 bits of v survive.
// For example, 300 = 2*128 + 44 gives 00 00 02 2C.
inline void PutSynchsafe(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 21; s >= 0; s -= 7) out.push_back(uint8_t((v >> s) & 0x7F));
}

// A frame: v2.3 sizes are plain, v2.4 synchsafe; v2.2 has three-letter ids, 24-bit sizes and no flags.
inline std::vector<uint8_t> Id3Frame(int major, std::string_view id, const std::vector<uint8_t>& body, uint16_t flags = 0) {
  std::vector<uint8_t> f;
  Append(f, id);
  // A v2.2 header is six bytes: the three-letter id, then a 24-bit big-endian size. Any flags
  // passed in are dropped. The id's length is not checked, so the caller must give three letters
  // here and four for other versions.
  if (major == 2) {
    const auto n = uint32_t(body.size());
    f.insert(f.end(), {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    Append(f, body);
    return f;
  }
  // A v2.3 or v2.4 header is ten bytes: id, size, then two flag bytes. For a 200-byte body, v2.4
  // writes 00 00 01 48 and v2.3 writes 00 00 00 C8.
  if (major == 4) PutSynchsafe(f, uint32_t(body.size()));
  else PutBe32(f, uint32_t(body.size()));
  PutBe16(f, flags);
  Append(f, body);
  return f;
}
// A text frame body: the encoding byte, then the bytes as given.
inline std::vector<uint8_t> TextBody(uint8_t encoding, const std::vector<uint8_t>& text) {
  std::vector<uint8_t> b{encoding};
  Append(b, text);
  return b;
}
inline std::vector<uint8_t> Latin1Body(std::string_view text) {
  // Encoding byte 0 (ISO-8859-1) followed by the text, with no terminator.
  std::vector<uint8_t> b{0};
  Append(b, text);
  return b;
}
inline std::vector<uint8_t> Id3Tag(int major, const std::vector<uint8_t>& frames, uint8_t flags = 0, size_t padding = 0) {
  // The ten-byte tag header holds "ID3", the major version, revision 0, the flags and a synchsafe
  // size. That size counts the frames and the padding but not the header itself.
  std::vector<uint8_t> t = {'I', 'D', '3', uint8_t(major), 0, flags};
  PutSynchsafe(t, uint32_t(frames.size() + padding));
  Append(t, frames);
  t.resize(t.size() + padding, 0);
  return t;
}
inline std::vector<uint8_t> Id3v1(std::string_view title, std::string_view artist, std::string_view album,
                                  std::string_view year, uint8_t track, uint8_t genre) {
  // 128-byte ID3v1 layout. Title is at 3..32, artist at 33..62, album at 63..92 and year at
  // 93..96. Longer text is cut off and shorter text is zero-filled. Byte 125 stays zero and byte
  // 126 holds the track, which is the ID3v1.1 form.
  std::vector<uint8_t> t(128, 0);
  std::memcpy(t.data(), "TAG", 3);
  std::memcpy(t.data() + 3, title.data(), std::min<size_t>(title.size(), 30));
  std::memcpy(t.data() + 33, artist.data(), std::min<size_t>(artist.size(), 30));
  std::memcpy(t.data() + 63, album.data(), std::min<size_t>(album.size(), 30));
  std::memcpy(t.data() + 93, year.data(), std::min<size_t>(year.size(), 4));
  t[126] = track;
  t[127] = genre;
  return t;
}
// MPEG-1 Layer III frame header at 128 kbit/s: rate index 0 (44.1 kHz), 1 (48) or 2 (32).
inline std::vector<uint8_t> FrameHeader(int rateIndex = 0, int bitrateIndex = 9) {
  // 0xFF 0xFB is frame sync, MPEG-1, Layer III, no CRC. The third byte holds the bitrate index in
  // its high nibble and the rate index in bits 2–3, with the padding bit clear. The defaults give
  // 0x90.
  return {0xFF, 0xFB, uint8_t(bitrateIndex << 4 | rateIndex << 2), 0x00};
}

// `count` whole MPEG-1 Layer III frames of silence (a header, then zeros to
// the frame's length): a reader takes a frame only where the next one follows.
inline std::vector<uint8_t> MpegFrames(int count = 2, int rateIndex = 0, int bitrateIndex = 9) {
  static constexpr int kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static constexpr int kRates[3] = {44100, 48000, 32000};
  // Frame length is 144 * bitrate / sample rate, rounded down. At 128 kbit/s this gives 417 bytes
  // at 44.1 kHz, 384 at 48 kHz and 576 at 32 kHz.
  const size_t bytes = size_t(144 * kKbps[bitrateIndex] * 1000 / kRates[rateIndex]);
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> frame = FrameHeader(rateIndex, bitrateIndex);
    frame.resize(bytes, 0);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

}  // namespace hub::test
