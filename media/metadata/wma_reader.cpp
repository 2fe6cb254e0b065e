// WMA: the ASF header's attributes with their stored types, its duration and
// the audio stream's bitrate (platform/media). A header that cannot be read
// leaves the record untouched.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/text.h"
#include "media/metadata/metadata_text.h"
#include "media/metadata/track_info.h"
#include "platform/media/asf_tags.h"

namespace hub::metadata {
namespace {

using platform::media::AsfAttribute;
using platform::media::AsfAttributeType;

// Caps how much of the file is read into memory as the ASF header: 64 MiB.
constexpr uint64_t kMaxHeaderBytes = 64u << 20;

const AsfAttribute* Find(const std::vector<AsfAttribute>& attributes, std::string_view name) {
  for (const auto& a : attributes)
    if (a.name == name) return &a;
  return nullptr;
}

// String attributes are parsed with atoi, with non-numbers and negatives giving 0. Other types use
// the stored number, cut to 32 bits.
uint32_t Number(const AsfAttribute& a) {
  if (a.type == AsfAttributeType::kString) return uint32_t(std::max(0, std::atoi(a.value.c_str())));
  return uint32_t(a.number);
}

}  // namespace

bool ReadWmaTags(const ByteSource& source, _AUDIODATA& record) {
  uint8_t prefix[24];
  if (!source.ReadExact(0, prefix, sizeof prefix)) return false;
  uint64_t headerSize = 0;
  // Bytes 16 to 23 of the file, read as a little-endian 64-bit value, give the header's size.
  for (int i = 7; i >= 0; --i) headerSize = headerSize << 8 | prefix[16 + i];
  // Under 30 bytes, over the cap, or longer than the file: no header to read, and the record is
  // left untouched.
  if (headerSize < 30 || headerSize > kMaxHeaderBytes || headerSize > source.Size()) return false;
  std::vector<uint8_t> bytes(headerSize);
  if (!source.ReadExact(0, bytes.data(), bytes.size())) return false;
  auto header = platform::media::ReadAsfHeader(bytes.data(), bytes.size());
  if (!header) return false;

  const auto& attributes = header->attributes;
  static constexpr struct {
    const char* name;
    KernelTextField _AUDIODATA::*field;
  } kTexts[] = {{"Author", &_AUDIODATA::artist},      {"WM/AlbumTitle", &_AUDIODATA::album},
                {"Title", &_AUDIODATA::title},        {"WM/Genre", &_AUDIODATA::genre},
                {"Description", &_AUDIODATA::comment}, {"WM/Composer", &_AUDIODATA::composer},
                {"WM/ContentGroupDescription", &_AUDIODATA::text7}};
  // Each field is set even when its attribute is missing, so a readable header clears text an
  // earlier read left there.
  for (const auto& row : kTexts) {
    const AsfAttribute* a = Find(attributes, row.name);
    (record.*row.field).Set(a ? TrimWhitespace(Utf8ToAnsi(a->value)) : std::string());
  }
  uint32_t track = 0;
  if (const AsfAttribute* a = Find(attributes, "WM/TrackNumber")) track = Number(*a);
  // WM/TrackNumber wins; WM/Track is consulted only when that is absent or 0.
  if (track == 0) {
    // "WM/Track" counts from 0 when stored as a number.
    if (const AsfAttribute* a = Find(attributes, "WM/Track"))
      track = a->type == AsfAttributeType::kString ? Number(*a) : uint32_t(a->number + 1);
  }
  record.trackNumber = track;
  if (const AsfAttribute* a = Find(attributes, "WM/Year")) record.year = Number(*a);
  // Stored in bits per second, kept in kilobits: 128000 becomes 128.
  record.bitrate = header->bitrate / 1000;
  // Duration counts units of 100 ns, 10,000,000 per second: 2,350,000,000 becomes 235 s, clamped
  // to the 32-bit field.
  record.length = uint32_t(std::min<uint64_t>(header->duration / 10000000, UINT32_MAX));
  return true;
}

}  // namespace hub::metadata
