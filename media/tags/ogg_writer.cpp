// The Ogg Vorbis writer: the comment packet is rebuilt with the edit (vendor,
// other comments and framing kept) and paged again with the setup packet.
// When the header takes as many pages as before only those pages change;
// else every later page of the stream gets its new sequence number and checksum.
#include <algorithm>
#include <cstring>
#include <string>

#include "media/metadata/byte_source.h"
#include "media/tags/file_rewrite.h"
#include "media/tags/vorbis_comment_edit.h"

namespace hub::tags {
namespace {

constexpr size_t kOggHeadBytes = 27;
constexpr uint64_t kOggFirstPageSearch = 64 << 10;
constexpr size_t kOggMaxHeaderPackets = 64u << 20;
// The pages are read whole when renumbered: a larger file is refused.
constexpr uint64_t kOggMaxRenumberedBytes = 2ull << 30;

void PutOggLittleEndian(uint8_t* at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = uint8_t(v >> (8 * i));
}

void SealOggPage(std::vector<uint8_t>& page) {
  std::memset(page.data() + 22, 0, 4);
  PutOggLittleEndian(page.data() + 22, metadata::OggPageCrc(page.data(), page.size()), 4);
}

// A whole page whose checksum holds, its bytes in `page`.
bool ReadWholeOggPage(const metadata::ByteSource& file, uint64_t offset, std::vector<uint8_t>& page) {
  uint8_t head[kOggHeadBytes + 255];
  if (!file.ReadExact(offset, head, kOggHeadBytes) || std::memcmp(head, "OggS", 4) != 0 || head[4] != 0) return false;
  const size_t segments = head[26];
  if (!file.ReadExact(offset + kOggHeadBytes, head + kOggHeadBytes, segments)) return false;
  size_t body = 0;
  for (size_t i = 0; i < segments; ++i) body += head[kOggHeadBytes + i];
  page.assign(head, head + kOggHeadBytes + segments);
  page.resize(kOggHeadBytes + segments + body);
  if (!file.ReadExact(offset + kOggHeadBytes + segments, page.data() + kOggHeadBytes + segments, body)) return false;
  const uint32_t stored = metadata::LittleEndian32(page.data() + 22);
  std::vector<uint8_t> check = page;
  std::memset(check.data() + 22, 0, 4);
  return metadata::OggPageCrc(check.data(), check.size()) == stored;
}

uint32_t PageSerial(const std::vector<uint8_t>& page) { return metadata::LittleEndian32(page.data() + 14); }
uint32_t PageSequence(const std::vector<uint8_t>& page) { return metadata::LittleEndian32(page.data() + 18); }

// Packets laced into pages of up to 255 segments, the last page ending with the last packet.
std::vector<std::vector<uint8_t>> PageOggPackets(const std::vector<std::vector<uint8_t>>& packets, uint32_t serial,
                                                 uint32_t sequence) {
  struct Segment {
    const uint8_t* data;
    uint8_t size;
    bool ends;  // the packet's last segment
  };
  std::vector<Segment> segments;
  for (const auto& packet : packets) {
    size_t at = 0;
    for (;;) {
      const size_t n = std::min<size_t>(255, packet.size() - at);
      segments.push_back({packet.data() + at, uint8_t(n), n < 255});
      at += n;
      if (n < 255) break;
    }
  }
  std::vector<std::vector<uint8_t>> pages;
  bool continued = false;
  for (size_t first = 0; first < segments.size();) {
    const size_t count = std::min<size_t>(255, segments.size() - first);
    bool anyEnds = false;
    std::vector<uint8_t> page(kOggHeadBytes + count);
    std::memcpy(page.data(), "OggS", 4);
    page[5] = continued ? 0x01 : 0x00;
    PutOggLittleEndian(page.data() + 14, serial, 4);
    PutOggLittleEndian(page.data() + 18, sequence++, 4);
    page[26] = uint8_t(count);
    for (size_t i = 0; i < count; ++i) {
      const Segment& s = segments[first + i];
      page[kOggHeadBytes + i] = s.size;
      page.insert(page.end(), s.data, s.data + s.size);
      anyEnds = anyEnds || s.ends;
    }
    // Header pages hold granule 0; a page on which no packet ends holds -1.
    PutOggLittleEndian(page.data() + 6, anyEnds ? 0 : UINT64_MAX, 8);
    continued = !segments[first + count - 1].ends;
    SealOggPage(page);
    pages.push_back(std::move(page));
    first += count;
  }
  return pages;
}

FileRewrite RefuseOgg(std::string why) { return FileRewrite{.refusal = std::move(why), .pieces = {}}; }

}  // namespace

FileRewrite PlanOggRewrite(const metadata::ByteSource& file, const _AUDIODATA& wanted, const _AUDIODATA& current) {
  const uint64_t size = file.Size();
  // The first page, at the start unless something was put before it (kept).
  uint64_t first = UINT64_MAX;
  {
    std::vector<uint8_t> start(size_t(std::min(size, kOggFirstPageSearch)));
    const size_t got = file.ReadAt(0, start.data(), start.size());
    for (size_t i = 0; i + 4 <= got && first == UINT64_MAX; ++i)
      if (std::memcmp(start.data() + i, "OggS", 4) == 0) first = i;
  }
  std::vector<uint8_t> page;
  if (first == UINT64_MAX || !ReadWholeOggPage(file, first, page) || !(page[5] & 0x02))
    return RefuseOgg("the file has no Ogg stream");
  const uint32_t serial = PageSerial(page);
  // The identification packet fills the first page alone.
  if (page[26] != 1 || page.size() < kOggHeadBytes + 1 + 7 || page[kOggHeadBytes] >= 255 ||
      page[kOggHeadBytes + 1] != 1 || std::memcmp(page.data() + kOggHeadBytes + 2, "vorbis", 6) != 0)
    return RefuseOgg("the file is no Ogg Vorbis stream");
  const uint32_t firstSequence = PageSequence(page);
  const uint64_t headerStart = first + page.size();

  // The comment and setup packets, which must end a page of their own stream.
  std::vector<std::vector<uint8_t>> packets(1);
  uint64_t pos = headerStart;
  size_t oldPages = 0;
  size_t collected = 0;
  while (collected < 2) {
    if (!ReadWholeOggPage(file, pos, page)) return RefuseOgg("the file's header pages are damaged");
    if (PageSerial(page) != serial) return RefuseOgg("the file holds more than one stream in its header");
    ++oldPages;
    pos += page.size();
    const size_t segments = page[26];
    size_t at = kOggHeadBytes + segments;
    for (size_t i = 0; i < segments; ++i) {
      const uint8_t lace = page[kOggHeadBytes + i];
      if (collected == 2) return RefuseOgg("the setup packet shares its page with audio");
      packets.back().insert(packets.back().end(), page.begin() + long(at), page.begin() + long(at + lace));
      at += lace;
      if (packets.back().size() > kOggMaxHeaderPackets) return RefuseOgg("the file's header packets are too large");
      if (lace < 255) {
        ++collected;
        if (collected < 2) packets.emplace_back();
      }
    }
  }
  std::vector<uint8_t>& comment = packets[0];
  if (comment.size() < 7 || comment[0] != 3 || std::memcmp(comment.data() + 1, "vorbis", 6) != 0)
    return RefuseOgg("the file's second packet is no Vorbis comment packet");
  auto list = ParseVorbisCommentList(comment.data() + 7, comment.size() - 7);
  if (!list) return RefuseOgg("the file's comment packet is damaged");
  EditVorbisComments(*list, wanted, current);
  std::vector<uint8_t> edited = {3, 'v', 'o', 'r', 'b', 'i', 's'};
  const std::vector<uint8_t> body = SerializeVorbisCommentList(*list);
  edited.insert(edited.end(), body.begin(), body.end());
  comment = std::move(edited);

  const std::vector<std::vector<uint8_t>> pages = PageOggPackets(packets, serial, firstSequence + 1);
  FileRewrite plan;
  std::vector<uint8_t> head;
  for (const auto& p : pages) head.insert(head.end(), p.begin(), p.end());
  if (pages.size() == oldPages) {
    plan.pieces.push_back({.bytes = {}, .from = 0, .to = headerStart});
    plan.pieces.push_back({.bytes = std::move(head), .from = pos, .to = size});
    return plan;
  }
  // Every later page of the stream moves by the difference, up to its last page.
  if (size > kOggMaxRenumberedBytes) return RefuseOgg("the file is too large to page again");
  const int64_t shift = int64_t(pages.size()) - int64_t(oldPages);
  bool ended = false;
  while (pos < size && !ended) {
    if (!ReadWholeOggPage(file, pos, page)) return RefuseOgg("the file's pages are damaged");
    pos += page.size();
    if (PageSerial(page) == serial) {
      PutOggLittleEndian(page.data() + 18, uint32_t(int64_t(PageSequence(page)) + shift), 4);
      SealOggPage(page);
      ended = page[5] & 0x04;
    }
    head.insert(head.end(), page.begin(), page.end());
  }
  plan.pieces.push_back({.bytes = {}, .from = 0, .to = headerStart});
  plan.pieces.push_back({.bytes = std::move(head), .from = pos, .to = size});
  return plan;
}

}  // namespace hub::tags
