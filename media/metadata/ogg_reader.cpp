// Ogg Vorbis read by our own page walk: the identification and comment
// packets at the start and the granule position of the stream's last page.
// No decoder is opened (unpacking the codebooks was most of the old read's
// cost), and no page is used whose checksum fails.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "media/metadata/byte_source.h"
#include "media/metadata/track_info.h"
#include "media/metadata/vorbis_comments.h"

namespace hub::metadata {
namespace {

constexpr size_t kOggPageHeaderBytes = 27;
constexpr size_t kOggMaxPageBytes = kOggPageHeaderBytes + 255 + 255 * 255;
// How far the first page may lie from the file's start, and the last page from its end.
constexpr uint64_t kOggSearchBytes = 64 << 10;
constexpr uint64_t kOggLastPageSearchBytes = 1 << 20;
// The comment packet may hold pictures; more than this is no tag to read.
constexpr size_t kMaxOggCommentPacketBytes = 16u << 20;
constexpr size_t kMaxOggComments = 100000;

struct OggPage {
  uint64_t offset = 0, end = 0;
  uint8_t type = 0;
  uint64_t granule = 0;
  uint32_t serial = 0;
  std::vector<uint8_t> lacing;
  std::vector<uint8_t> body;
};

// The page at `offset` when it is whole and its checksum holds.
bool ReadOggPage(const ByteSource& source, uint64_t offset, OggPage& page) {
  uint8_t head[kOggPageHeaderBytes + 255];
  if (!source.ReadExact(offset, head, kOggPageHeaderBytes) || std::memcmp(head, "OggS", 4) != 0 || head[4] != 0) return false;
  const size_t segments = head[26];
  if (!source.ReadExact(offset + kOggPageHeaderBytes, head + kOggPageHeaderBytes, segments)) return false;
  size_t bodySize = 0;
  for (size_t i = 0; i < segments; ++i) bodySize += head[kOggPageHeaderBytes + i];
  std::vector<uint8_t> whole(kOggPageHeaderBytes + segments + bodySize);
  std::memcpy(whole.data(), head, kOggPageHeaderBytes + segments);
  if (!source.ReadExact(offset + kOggPageHeaderBytes + segments, whole.data() + kOggPageHeaderBytes + segments, bodySize))
    return false;
  const uint32_t stored = LittleEndian32(whole.data() + 22);
  std::memset(whole.data() + 22, 0, 4);
  if (OggPageCrc(whole.data(), whole.size()) != stored) return false;
  page.offset = offset;
  page.end = offset + whole.size();
  page.type = head[5];
  page.granule = uint64_t(LittleEndian32(head + 6)) | uint64_t(LittleEndian32(head + 10)) << 32;
  page.serial = LittleEndian32(head + 14);
  page.lacing.assign(head + kOggPageHeaderBytes, head + kOggPageHeaderBytes + segments);
  page.body.assign(whole.begin() + long(kOggPageHeaderBytes + segments), whole.end());
  return true;
}

// The first `want` packets of the stream whose first page is at `offset`,
// and where the page that ends the last of them ends.
bool ReadOggHeaderPackets(const ByteSource& source, uint64_t offset, size_t want, std::vector<std::vector<uint8_t>>& packets,
                          uint64_t& headerEnd) {
  OggPage page;
  if (!ReadOggPage(source, offset, page) || !(page.type & 0x02)) return false;
  const uint32_t serial = page.serial;
  std::vector<uint8_t> partial;
  for (;;) {
    if (page.serial == serial) {
      size_t at = 0;
      for (uint8_t lace : page.lacing) {
        partial.insert(partial.end(), page.body.begin() + long(at), page.body.begin() + long(at + lace));
        at += lace;
        if (partial.size() > kMaxOggCommentPacketBytes) return false;
        if (lace < 255) {
          packets.push_back(std::move(partial));
          partial.clear();
          if (packets.size() == want) {
            headerEnd = page.end;
            return true;
          }
        }
      }
    }
    const uint64_t next = page.end;
    if (!ReadOggPage(source, next, page)) return false;
  }
}

// The granule position of the stream's last page, searched back from the end.
std::optional<uint64_t> LastGranule(const ByteSource& source, uint32_t serial) {
  const uint64_t size = source.Size();
  std::vector<uint8_t> window;
  for (uint64_t span = kOggMaxPageBytes; ; span *= 4) {
    span = std::min({span, size, kOggLastPageSearchBytes});
    const uint64_t start = size - span;
    window.resize(size_t(span));
    if (!source.ReadExact(start, window.data(), window.size())) return std::nullopt;
    for (size_t i = window.size() >= 4 ? window.size() - 4 : 0; ; --i) {
      if (std::memcmp(window.data() + i, "OggS", 4) == 0) {
        OggPage page;
        if (ReadOggPage(source, start + i, page) && page.serial == serial && page.granule != UINT64_MAX) return page.granule;
      }
      if (i == 0) break;
    }
    if (span >= size || span >= kOggLastPageSearchBytes) return std::nullopt;
  }
}

// The comments as NAME=value pairs, names upper-cased.
bool ParseVorbisComments(const std::vector<uint8_t>& packet, std::vector<std::pair<std::string, std::string>>& comments) {
  if (packet.size() < 7 + 4 || packet[0] != 3 || std::memcmp(packet.data() + 1, "vorbis", 6) != 0) return false;
  size_t at = 7;
  auto length = [&](uint32_t& n) {
    if (packet.size() - at < 4) return false;
    n = LittleEndian32(packet.data() + at);
    at += 4;
    return n <= packet.size() - at;
  };
  uint32_t vendor = 0, count = 0;
  if (!length(vendor)) return false;
  at += vendor;
  if (packet.size() - at < 4) return false;
  count = LittleEndian32(packet.data() + at);
  at += 4;
  for (uint32_t i = 0; i < count && i < kMaxOggComments; ++i) {
    uint32_t n = 0;
    if (!length(n)) break;
    std::string_view entry(reinterpret_cast<const char*>(packet.data() + at), n);
    at += n;
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    comments.emplace_back(AsciiUpper(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return true;
}

}  // namespace

uint32_t OggPageCrc(const uint8_t* data, size_t size) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

bool ReadOggTags(const ByteSource& source, _AUDIODATA& record) {
  // The first page, at the start unless something was put before it.
  uint64_t first = UINT64_MAX;
  uint8_t magic[4];
  if (source.ReadExact(0, magic, sizeof magic) && std::memcmp(magic, "OggS", 4) == 0) {
    first = 0;
  } else {
    std::vector<uint8_t> start(kOggSearchBytes);
    const size_t got = source.ReadAt(0, start.data(), start.size());
    for (size_t i = 0; i + 4 <= got && first == UINT64_MAX; ++i)
      if (std::memcmp(start.data() + i, "OggS", 4) == 0) first = i;
  }
  std::vector<std::vector<uint8_t>> packets;
  uint64_t headerEnd = 0;
  if (first == UINT64_MAX || !ReadOggHeaderPackets(source, first, 3, packets, headerEnd)) return false;
  const std::vector<uint8_t>& id = packets[0];
  if (id.size() < 30 || id[0] != 1 || std::memcmp(id.data() + 1, "vorbis", 6) != 0) return false;
  const uint32_t channels = id[11], rate = LittleEndian32(id.data() + 12);
  if (channels == 0 || rate == 0) return false;
  std::vector<std::pair<std::string, std::string>> comments;
  if (!ParseVorbisComments(packets[1], comments)) return false;

  uint32_t serial = 0;
  {
    OggPage page;
    ReadOggPage(source, first, page);
    serial = page.serial;
  }
  double seconds = 0;
  if (auto granule = LastGranule(source, serial)) seconds = double(*granule) / rate;
  // A length the field cannot hold comes from a broken granule position: unknown.
  if (seconds >= 4294967295.0) {
    std::fprintf(stderr, "Ogg length not read (last granule position %.0f s): %s\n", seconds, record.path.str().c_str());
    seconds = 0;
  }
  record.sampleRate = rate;
  record.length = seconds > 0 ? uint32_t(seconds) : 0;
  // The audio's bits over its length (the header pages left out); none without a length.
  const uint64_t audioBytes = source.Size() > headerEnd ? source.Size() - headerEnd : 0;
  record.bitrate = seconds > 0 ? uint32_t(double(audioBytes) * 8 / seconds / 1000) : 0;
  ApplyVorbisComments(
      [&](const char* name, std::string& value) {
        const std::string upper = AsciiUpper(name);
        for (const auto& [key, text] : comments)
          if (key == upper) {
            value = text;
            return true;
          }
        return false;
      },
      record);
  return true;
}

}  // namespace hub::metadata
