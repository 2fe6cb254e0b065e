// The ID3 writer: frames are taken from our own walk (unsynchronisation
// undone, compressed frames inflated) and written back plain, so nothing the
// walk read is lost and nothing it could not read is written.
#include "media/tags/id3_writer.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "common/text.h"
#include "media/metadata/id3v2_walker.h"
#include "media/metadata/metadata_text.h"

namespace hub::tags {
namespace {

using metadata::Id3v2Frame;
using metadata::Id3v2Tag;

constexpr size_t kId3v1Bytes = 128;
constexpr size_t kId3v2HeaderBytes = 10;
// Room left for later edits when a tag outgrows the one it replaces.
constexpr size_t kId3v2Padding = 1024;
// The description id3lib gave the copy of a v1 comment it kept in v2: a stale
// copy of the comment, replaced with it.
constexpr std::string_view kV1CommentDescription = "ID3v1 Comment";

// Latin-1 when every character has one there.
std::optional<std::string> Utf8ToLatin1(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += char(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() && (uint8_t(text[i + 1]) & 0xC0) == 0x80) {
      out += char(((c & 0x03) << 6) | (uint8_t(text[i + 1]) & 0x3F));
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// UTF-16 little-endian after its byte order mark.
std::vector<uint8_t> Utf8ToUtf16WithMark(std::string_view text) {
  std::vector<uint8_t> out = {0xFF, 0xFE};
  auto unit = [&](uint32_t u) {
    out.push_back(uint8_t(u & 0xFF));
    out.push_back(uint8_t(u >> 8));
  };
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + len > text.size()) break;
    uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < len; ++k) cp = cp << 6 | (uint8_t(text[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// Encoding byte, then the text: Latin-1 where it fits, else UTF-16 (both
// readable in every version).
std::vector<uint8_t> TextFrameBody(std::string_view text) {
  if (auto latin1 = Utf8ToLatin1(text)) {
    std::vector<uint8_t> body = {0};
    body.insert(body.end(), latin1->begin(), latin1->end());
    return body;
  }
  std::vector<uint8_t> body = {1};
  auto units = Utf8ToUtf16WithMark(text);
  body.insert(body.end(), units.begin(), units.end());
  return body;
}

// Encoding, language, an empty description, then the text.
std::vector<uint8_t> CommentFrameBody(std::string_view text) {
  std::vector<uint8_t> body = TextFrameBody(text);
  const bool wide = body[0] == 1;
  std::vector<uint8_t> head = {body[0], 'e', 'n', 'g', 0};
  if (wide) head.push_back(0);
  body.erase(body.begin());
  body.insert(body.begin(), head.begin(), head.end());
  return body;
}

std::string CommentDescription(const Id3v2Frame& frame) {
  if (frame.body.size() < 4) return {};
  return metadata::DecodeId3Text(frame.body[0], frame.body.data() + 4, frame.body.size() - 4);
}

// The frames an edit sets, under each version's names.
struct FieldFrame {
  const char* names[3];  // v2.2, v2.3, v2.4
  const char* alsoRemoved[3];  // a frame of another version readers take first or instead
};
enum FieldIndex { kArtist, kAlbum, kTrack, kTitle, kYear, kGenre, kComment, kFieldCount };
constexpr FieldFrame kFieldFrames[kFieldCount] = {
    {{"TP1", "TPE1", "TPE1"}, {"", "", ""}},     {{"TAL", "TALB", "TALB"}, {"", "", ""}},
    {{"TRK", "TRCK", "TRCK"}, {"", "", ""}},     {{"TT2", "TIT2", "TIT2"}, {"", "", ""}},
    {{"TYE", "TYER", "TDRC"}, {"", "TDRC", "TYER"}}, {{"TCO", "TCON", "TCON"}, {"", "", ""}},
    {{"COM", "COMM", "COMM"}, {"", "", ""}},
};

std::optional<int> FieldOf(const Id3v2Frame& frame, int version) {
  for (int i = 0; i < kFieldCount; ++i) {
    if (frame.id == kFieldFrames[i].names[version] || frame.id == kFieldFrames[i].alsoRemoved[version]) return i;
  }
  return std::nullopt;
}

void AppendFrame(std::vector<uint8_t>& out, int major, std::string_view id, uint8_t status,
                 const std::vector<uint8_t>& body) {
  const auto n = uint32_t(body.size());
  out.insert(out.end(), id.begin(), id.end());
  if (major == 2) {
    out.insert(out.end(), {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  } else {
    if (major == 4) out.insert(out.end(), {uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)});
    else out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    out.insert(out.end(), {status, 0});  // no compression, encryption, grouping or unsynchronisation
  }
  out.insert(out.end(), body.begin(), body.end());
}

// The largest frame body each version's size field holds.
uint64_t MaxFrameBody(int major) { return major == 2 ? 0xFFFFFF : major == 3 ? 0xFFFFFFFF : 0x0FFFFFFF; }

// The first tag rebuilt: each field's frame where the first of its kind stood
// (new ones at the end), every other frame as it was. A comment with a
// description stays after the edited one, which readers then show.
std::vector<uint8_t> RebuildTag(const Id3v2Tag* old, const Id3Fields& fields, std::string& refusal) {
  const int major = old ? old->major : 3;
  const int version = major - 2;
  std::string texts[kFieldCount] = {fields.artist, fields.album, fields.track ? std::to_string(fields.track) : "",
                                    fields.title,  fields.year ? std::to_string(fields.year) : "", fields.genre,
                                    fields.comment};
  bool keepsComments = false;
  if (old) {
    for (const Id3v2Frame& f : old->frames) {
      if (f.id != kFieldFrames[kComment].names[version]) continue;
      const std::string description = CommentDescription(f);
      if (!description.empty() && description != kV1CommentDescription) keepsComments = true;
    }
  }
  bool written[kFieldCount] = {};
  std::vector<uint8_t> frames;
  auto writeField = [&](int field) {
    if (written[field]) return;
    written[field] = true;
    // An empty comment ahead of described ones keeps readers from showing those instead.
    if (texts[field].empty() && !(field == kComment && keepsComments)) return;
    AppendFrame(frames, major, kFieldFrames[field].names[version], 0,
                field == kComment ? CommentFrameBody(texts[field]) : TextFrameBody(texts[field]));
  };
  if (old) {
    for (const Id3v2Frame& f : old->frames) {
      std::optional<int> field = FieldOf(f, version);
      if (field == kComment) {
        writeField(kComment);
        const std::string description = CommentDescription(f);
        if (description.empty() || description == kV1CommentDescription) continue;
      } else if (field) {
        writeField(*field);
        continue;
      }
      if (f.body.size() > MaxFrameBody(major)) {
        refusal = "its ID3v2 frame " + f.id + " is too large to be written again";
        return {};
      }
      AppendFrame(frames, major, f.id, f.status, f.body);
    }
  }
  for (int field = 0; field < kFieldCount; ++field) writeField(field);

  size_t padding = kId3v2Padding;
  if (old && old->bytes >= kId3v2HeaderBytes + frames.size()) padding = size_t(old->bytes - kId3v2HeaderBytes - frames.size());
  const uint64_t size = frames.size() + padding;
  if (size > metadata::kMaxId3v2TagBytes) {
    refusal = "its ID3v2 tag would grow past " + std::to_string(metadata::kMaxId3v2TagBytes >> 20) + " MB";
    return {};
  }
  std::vector<uint8_t> tag = {'I', 'D', '3', uint8_t(major), 0, 0,
                              uint8_t(size >> 21 & 0x7F), uint8_t(size >> 14 & 0x7F), uint8_t(size >> 7 & 0x7F), uint8_t(size & 0x7F)};
  tag.reserve(kId3v2HeaderBytes + size);
  tag.insert(tag.end(), frames.begin(), frames.end());
  tag.resize(kId3v2HeaderBytes + size, 0);
  return tag;
}

// Version 1 holds single bytes only: Latin-1, "?" for every other character
// (one per code point), cut to the field's width.
std::string Utf8ToLatin1Lossy(std::string_view text, size_t width) {
  std::string out;
  for (size_t i = 0; i < text.size() && out.size() < width;) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t want = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    size_t len = 1;
    while (len < want && i + len < text.size() && (uint8_t(text[i + len]) & 0xC0) == 0x80) ++len;
    if (c < 0x80)
      out += char(c);
    else if (len == 2 && (c == 0xC2 || c == 0xC3))
      out += char(((c & 0x03) << 6) | (uint8_t(text[i + 1]) & 0x3F));
    else
      out += '?';
    i += len;
  }
  return out;
}

}  // namespace

std::vector<uint8_t> MakeId3v1Tag(const Id3Fields& fields) {
  std::vector<uint8_t> tag(kId3v1Bytes, 0);
  std::memcpy(tag.data(), "TAG", 3);
  auto put = [&](size_t offset, size_t width, std::string_view text) {
    const std::string bytes = Utf8ToLatin1Lossy(text, width);
    std::memcpy(tag.data() + offset, bytes.data(), bytes.size());
  };
  put(3, 30, fields.title);
  put(33, 30, fields.artist);
  put(63, 30, fields.album);
  if (fields.year) put(93, 4, std::to_string(fields.year));
  // v1.1: a track number takes the comment's last two bytes.
  const bool numbered = fields.track > 0 && fields.track < 256;
  put(97, numbered ? 28 : 30, fields.comment);
  if (numbered) tag[126] = uint8_t(fields.track);
  tag[127] = 255;  // no genre of the list
  for (size_t n = 0; n < metadata::kId3v1GenreCount; ++n)
    if (EqualsNoCase(fields.genre, metadata::Id3v1GenreName(n))) tag[127] = uint8_t(n);
  return tag;
}

Id3Rewrite PlanId3Rewrite(const metadata::ByteSource& file, const Id3Fields& fields, bool writeV2, bool writeV1) {
  Id3Rewrite plan;
  const metadata::Id3v2Scan scan = metadata::ScanId3v2Tags(file);
  if (!scan.sound) {
    plan.refusal = "its ID3v2 tag cannot be read whole (" + scan.fault + ")";
    return plan;
  }
  const Id3v2Tag* first = scan.tags.empty() ? nullptr : &scan.tags.front();
  if (first || writeV2) {
    plan.v2 = RebuildTag(first, fields, plan.refusal);
    if (!plan.refusal.empty()) return plan;
    plan.replacedV2Bytes = first ? first->bytes : 0;
  }
  uint8_t tail[3];
  const bool hasV1 = file.Size() >= scan.tagBytes + kId3v1Bytes &&
                     file.ReadExact(file.Size() - kId3v1Bytes, tail, sizeof tail) && std::memcmp(tail, "TAG", 3) == 0;
  if (hasV1 || writeV1) {
    plan.v1 = MakeId3v1Tag(fields);
    plan.replacedV1Bytes = hasV1 ? kId3v1Bytes : 0;
  }
  return plan;
}

}  // namespace hub::tags
