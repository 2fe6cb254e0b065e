// MP3: ID3v2 tags through our own walk, ID3v1 through id3lib,
// then length and bitrate from a VBR header, a walk of frames that vary in
// bitrate, or the first acceptable frame.
#include <id3/misc_support.h>
#include <id3/tag.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "media/metadata/id3lib_reader.h"
#include "media/metadata/id3v2_walker.h"
#include "media/metadata/metadata_text.h"
#include "media/metadata/track_info.h"

namespace hub::metadata {
namespace {

// What the reader takes from one tag, whoever parsed it.
struct TagValues {
  bool present = false;
  std::string leadArtist, band, album, title, composer, comment, year, genre;
  uint32_t track = 0;
  std::optional<uint32_t> rating;  // the POPM byte
  std::optional<uint32_t> popmCounter, playCounter;

  std::string Artist() const { return leadArtist.empty() ? band : leadArtist; }
};

uint32_t CounterValue(const uint8_t* p, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) {
    value = value << 8 | p[i];
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  return uint32_t(value);
}

// --- Our walk (v2.2, v2.3, v2.4) ---

// Comments that iTunes and other players store as data, not words.
bool IsPlayerDataComment(const std::string& description) { return description.rfind("iTun", 0) == 0; }

// The comment a person reads: the first without a description, else the
// first that is not a player's data. The tag writer puts the edited one first.
std::string CommentOf(const Id3v2Tag& tag, const std::function<bool(const Id3v2Frame&, std::string_view)>& is) {
  std::optional<std::string> described;
  for (const Id3v2Frame& f : tag.frames) {
    if (!is(f, "COMM") || f.body.size() < 4) continue;
    // Encoding, language, description, then the text.
    size_t used = 0;
    const uint8_t* p = f.body.data() + 4;
    size_t n = f.body.size() - 4;
    const std::string description = DecodeId3Text(f.body[0], p, n, &used);
    if (description.empty()) return DecodeId3Text(f.body[0], p + used, n - used);
    if (!described && !IsPlayerDataComment(description)) described = DecodeId3Text(f.body[0], p + used, n - used);
  }
  return described.value_or(std::string());
}

// The first tag's values: a file with several tags was tagged again, and the
// later ones are what the earlier tagging left behind. Of repeated frames,
// the first is taken. v2.2 frames are read under their later names.
TagValues FromWalk(const Id3v2Scan& scan) {
  TagValues v;
  if (scan.tags.empty()) return v;
  const Id3v2Tag& tag = scan.tags.front();
  auto is = [&](const Id3v2Frame& f, std::string_view id) {
    return tag.major == 2 ? Id3v22FrameName(f.id) == id : f.id == id;
  };
  auto find = [&](std::string_view id) -> const Id3v2Frame* {
    for (const Id3v2Frame& f : tag.frames)
      if (is(f, id)) return &f;
    return nullptr;
  };
  auto text = [&](const char* id) -> std::string {
    const Id3v2Frame* f = find(id);
    return f ? Id3TextFrameValue(f->body) : std::string();
  };
  v.present = true;
  v.leadArtist = text("TPE1");
  v.band = text("TPE2");
  v.album = text("TALB");
  v.title = text("TIT2");
  v.composer = text("TCOM");
  v.year = text("TDRC");
  if (v.year.empty()) v.year = text("TYER");
  v.genre = GenreFromId3Text(text("TCON"));
  v.track = uint32_t(std::strtoul(text("TRCK").c_str(), nullptr, 10));
  v.comment = CommentOf(tag, is);
  if (const Id3v2Frame* f = find("POPM")) {
    const auto& b = f->body;
    size_t email = 0;
    while (email < b.size() && b[email]) ++email;
    if (email + 1 < b.size()) {
      v.rating = b[email + 1];
      if (email + 2 < b.size()) v.popmCounter = CounterValue(b.data() + email + 2, b.size() - email - 2);
    }
  }
  if (const Id3v2Frame* f = find("PCNT"); f && !f->body.empty()) v.playCounter = CounterValue(f->body.data(), f->body.size());
  return v;
}

// --- id3lib (v2.2, v2.3, v1) ---

std::string FieldText(const ID3_Field* field) {
  if (!field) return {};
  // Size() counts the stored text's bytes.
  const size_t bytes = field->Size();
  ID3_TextEnc encoding = field->GetEncoding();
  if (encoding == ID3TE_UTF16 || encoding == ID3TE_UTF16BE) {
    // id3lib keeps UTF-16 text high byte first whatever the file's byte order mark.
    const unicode_t* text = field->GetRawUnicodeText();
    if (!text) return {};
    size_t n = 0;
    while (n < bytes / 2 && text[n]) ++n;
    return Utf16BytesToUtf8(reinterpret_cast<const uint8_t*>(text), n * 2, true);
  }
  const char* text = field->GetRawText();
  if (!text) return {};
  std::string_view raw(text, strnlen(text, bytes));
  return encoding == ID3TE_UTF8 ? ValidUtf8(raw) : Latin1ToUtf8(raw);
}

std::string FrameText(const ID3_Tag& tag, ID3_FrameID id) {
  const ID3_Frame* frame = tag.Find(id);
  return frame ? FieldText(frame->GetField(ID3FN_TEXT)) : std::string();
}

TagValues FromId3lib(const ID3_Tag& tag) {
  TagValues v;
  v.present = true;
  v.leadArtist = FrameText(tag, ID3FID_LEADARTIST);
  v.band = FrameText(tag, ID3FID_BAND);
  v.album = FrameText(tag, ID3FID_ALBUM);
  v.title = FrameText(tag, ID3FID_TITLE);
  v.composer = FrameText(tag, ID3FID_COMPOSER);
  v.comment = FrameText(tag, ID3FID_COMMENT);
  v.track = uint32_t(ID3_GetTrackNum(&tag));
  if (char* year = ID3_GetYear(&tag)) {
    v.year = year;
    delete[] year;
  }
  size_t genreNumber = ID3_GetGenreNum(&tag);
  if (const char* name = genreNumber < kId3v1GenreCount ? Id3v1GenreName(genreNumber) : nullptr) {
    v.genre = name;
  } else {
    v.genre = FrameText(tag, ID3FID_CONTENTTYPE);
  }
  if (const ID3_Frame* f = tag.Find(ID3FID_POPULARIMETER)) {
    if (const ID3_Field* rating = f->GetField(ID3FN_RATING)) v.rating = rating->Get();
    if (const ID3_Field* counter = f->GetField(ID3FN_COUNTER)) v.popmCounter = counter->Get();
  }
  if (const ID3_Frame* f = tag.Find(ID3FID_PLAYCOUNTER))
    if (const ID3_Field* counter = f->GetField(ID3FN_COUNTER)) v.playCounter = counter->Get();
  return v;
}

// --- The audio ---

// The fixed fields of an MPEG audio frame header and what follows from them.
struct MpegFrame {
  uint32_t version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  uint32_t layer = 0;    // 1, 2 or 3
  uint32_t kbps = 0;     // 0: free format
  uint32_t rate = 0;
  uint32_t samples = 0;  // per frame
  uint32_t bytes = 0;    // the frame's length; 0 for free format
  bool mono = false;

  bool SameStream(const MpegFrame& o) const { return version == o.version && layer == o.layer && rate == o.rate; }
};

constexpr uint32_t kKbps[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
constexpr uint32_t kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

std::optional<MpegFrame> ParseFrameHeader(const uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
  MpegFrame f;
  f.version = (p[1] >> 3) & 3;
  const uint32_t layerBits = (p[1] >> 1) & 3, bitrateIndex = p[2] >> 4, rateIndex = (p[2] >> 2) & 3;
  if (f.version == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3 || (p[3] & 3) == 2) return std::nullopt;
  f.layer = 4 - layerBits;
  f.kbps = kKbps[f.version == 3 ? 0 : 1][f.layer - 1][bitrateIndex];
  f.rate = kRates[f.version][rateIndex];
  f.samples = f.layer == 1 ? 384 : f.layer == 2 || f.version == 3 ? 1152 : 576;
  f.mono = (p[3] >> 6) == 3;
  const uint32_t padding = (p[2] >> 1) & 1;
  if (f.kbps != 0)
    f.bytes = f.layer == 1 ? (12 * f.kbps * 1000 / f.rate + padding) * 4 : f.samples / 8 * f.kbps * 1000 / f.rate + padding;
  return f;
}

constexpr size_t kBlockBytes = 5000;
constexpr int kMaxBlocks = 100;

uint32_t Clamp32(double v) { return v <= 0 ? 0 : v >= 4294967295.0 ? UINT32_MAX : uint32_t(v); }

// The frame header at `pos`, read from the source when the buffer ends before it.
std::optional<MpegFrame> FrameAt(const ByteSource& source, uint64_t pos) {
  uint8_t h[4];
  if (source.ReadAt(pos, h, sizeof h) < sizeof h) return std::nullopt;
  return ParseFrameHeader(h);
}

// A frame at `pos` counts only where the frame after it (found by the first's
// length, or for free format by the next sync) starts a frame of the same
// stream: a lone FF Ex byte pair in other data is no frame. The length of a
// free-format frame is found that way and confirmed by a third frame.
bool ConfirmFrame(const ByteSource& source, uint64_t pos, uint64_t end, MpegFrame& f) {
  if (f.bytes != 0) {
    if (pos + f.bytes + 4 > end) return pos + f.bytes <= end;  // the last frame of the audio
    auto next = FrameAt(source, pos + f.bytes);
    return next && next->SameStream(f);
  }
  uint8_t window[4096];
  const size_t n = source.ReadAt(pos + 4, window, sizeof window);
  for (size_t i = 0; i + 4 <= n; ++i) {
    auto next = ParseFrameHeader(window + i);
    if (!next || !next->SameStream(f) || next->kbps != 0) continue;
    const uint32_t bytes = uint32_t(i + 4);
    // The third frame may differ by the padding byte.
    for (uint32_t third : {bytes, bytes + 1, bytes - 1}) {
      auto after = FrameAt(source, pos + bytes + third);
      if (!after || !after->SameStream(f) || after->kbps != 0) continue;
      f.bytes = bytes;
      f.kbps = uint32_t(uint64_t(bytes) * f.rate * 8 / f.samples / 1000);
      return true;
    }
  }
  return false;
}

// A Xing, Info or VBRI header inside the first frame.
struct VbrHeader {
  uint32_t frames = 0;    // 0 when none or not given
  bool constant = false;  // "Info": a constant-bitrate stream's
};

VbrHeader ReadVbrHeader(const ByteSource& source, uint64_t pos, const MpegFrame& f) {
  uint8_t frame[2048];
  const size_t n = source.ReadAt(pos, frame, std::min<size_t>(sizeof frame, std::max<uint32_t>(f.bytes, 200)));
  const size_t sideInfo = f.version == 3 ? (f.mono ? 21 : 36) : (f.mono ? 13 : 21);
  VbrHeader header;
  if (sideInfo + 16 <= n && (std::memcmp(frame + sideInfo, "Xing", 4) == 0 || std::memcmp(frame + sideInfo, "Info", 4) == 0)) {
    const uint32_t flags = BigEndian32(frame + sideInfo + 4);
    if (flags & 1) header.frames = BigEndian32(frame + sideInfo + 8);
    header.constant = std::memcmp(frame + sideInfo, "Info", 4) == 0;
  } else if (36 + 18 <= n && std::memcmp(frame + 36, "VBRI", 4) == 0) {
    header.frames = BigEndian32(frame + 36 + 14);
  }
  return header;
}

// How many frames after the first are compared to tell a stream without a VBR
// header that varies its bitrate from one that does not.
constexpr int kFramesCompared = 16;
// The frame walk of such a stream stops after this long and extrapolates.
constexpr auto kFrameWalkLimit = std::chrono::milliseconds(300);

// The frames from `pos` on, walked by their lengths (a lost sync is looked for
// again a little further on), until `end` or the time limit: the seconds they
// hold, extrapolated over the rest when the walk stopped early. Zero when the
// frames after the first keep its bitrate (the caller's estimate holds) or
// none follow.
double WalkVariableFrames(const ByteSource& source, uint64_t pos, uint64_t end, const MpegFrame& first) {
  std::vector<uint8_t> buffer(1 << 16);
  uint64_t bufferStart = 0;
  size_t bufferSize = 0;
  auto header = [&](uint64_t at) -> std::optional<MpegFrame> {
    if (at + 4 > end) return std::nullopt;
    if (at < bufferStart || at + 4 > bufferStart + bufferSize) {
      bufferStart = at;
      bufferSize = source.ReadAt(at, buffer.data(), size_t(std::min<uint64_t>(buffer.size(), end - at)));
      if (bufferSize < 4) return std::nullopt;
    }
    return ParseFrameHeader(buffer.data() + (at - bufferStart));
  };
  if (auto f = header(pos); !f || f->kbps == 0) return 0;  // free format has one bitrate
  const auto deadline = std::chrono::steady_clock::now() + kFrameWalkLimit;
  uint64_t frames = 0, at = pos;
  bool varies = false;
  while (at < end) {
    auto f = header(at);
    if (!f || !f->SameStream(first) || f->bytes == 0) {
      // Damage or other data between frames: the next frame within 4 KB, else the end of the walk.
      uint64_t next = at + 1;
      for (; next < at + 4096 && next < end; ++next) {
        auto candidate = header(next);
        if (candidate && candidate->SameStream(first) && candidate->bytes && ConfirmFrame(source, next, end, *candidate)) break;
      }
      if (next >= at + 4096 || next >= end) break;
      at = next;
      continue;
    }
    varies = varies || f->kbps != first.kbps;
    if (frames == kFramesCompared && !varies) return 0;
    ++frames;
    at += f->bytes;
    if ((frames & 255) == 0 && std::chrono::steady_clock::now() > deadline) break;
  }
  if (!varies || frames == 0) return 0;
  const double seconds = double(frames) * first.samples / first.rate;
  const uint64_t walked = std::min(at, end) - pos;
  return walked == 0 ? 0 : seconds * double(end - pos) / double(walked);
}

bool ScanAudio(const ByteSource& source, uint64_t start, int64_t audioBytes, _AUDIODATA& record) {
  const uint64_t audio = audioBytes > 0 ? uint64_t(audioBytes) : 0;
  const uint64_t end = start + audio;
  uint8_t buffer[kBlockBytes];
  uint64_t pos = start;
  for (int round = 0; round < kMaxBlocks && pos < end; ++round) {
    const size_t n = source.ReadAt(pos, buffer, size_t(std::min<uint64_t>(sizeof buffer, end - pos)));
    if (n < 4) return false;
    for (size_t i = 0; i + 4 <= n; ++i) {
      auto frame = ParseFrameHeader(buffer + i);
      if (!frame || !ConfirmFrame(source, pos + i, end, *frame)) continue;
      const uint64_t framePos = pos + i;
      const uint64_t bytes = end - framePos;
      double seconds = 0;
      const VbrHeader vbr = ReadVbrHeader(source, framePos, *frame);
      if (vbr.frames) seconds = double(vbr.frames) * frame->samples / frame->rate;
      else if (vbr.constant) seconds = double(bytes) * 8 / (double(frame->kbps) * 1000);
      else if (double walked = WalkVariableFrames(source, framePos, end, *frame); walked > 0) seconds = walked;
      else seconds = double(bytes) * 8 / (double(frame->kbps) * 1000);
      if (seconds <= 0) continue;
      // An Info frame's count leaves out the Info frame itself: bytes over
      // that count would overstate a constant rate, which the header gives.
      const uint32_t bitrate =
          vbr.constant && frame->kbps ? frame->kbps : Clamp32(double(bytes) * 8 / seconds / 1000 + 0.5);
      const uint32_t length = Clamp32(seconds);
      // Under a second is a length too (0 whole seconds): its bitrate and rate stand.
      if (bitrate == 0 || bitrate >= 1000 || length >= 86400) continue;
      record.sampleRate = frame->rate;
      record.bitrate = bitrate;
      record.length = length;
      return true;
    }
    if (n < sizeof buffer) return false;  // the end of the audio
    pos += n - 3;
  }
  return false;
}

}  // namespace

bool ReadMp3Info(const ByteSource& source, _AUDIODATA& record) {
  const Id3v2Scan scan = ScanId3v2Tags(source);
  if (!scan.sound) std::fprintf(stderr, "ID3v2 tag not read (%s): %s\n", scan.fault.c_str(), record.path.str().c_str());
  const bool id3libFits = source.Size() <= kMaxId3libFileBytes;

  // The v2 tag by our walk, whatever its version; nothing for a tag it refused.
  TagValues v2;
  const uint64_t prepended = scan.tagBytes;
  uint64_t appended = 0;
  if (scan.sound && !scan.tags.empty()) v2 = FromWalk(scan);
  record.artist.Set(Utf8ToAnsi(v2.Artist()));
  record.album.Set(Utf8ToAnsi(v2.album));
  record.title.Set(Utf8ToAnsi(v2.title));
  if (v2.rating) record.rating = uint8_t(double(*v2.rating) * 100 * (1.0 / 255));
  if (v2.popmCounter) record.playCount = *v2.popmCounter;
  if (v2.playCounter) record.playCount = *v2.playCounter;

  const TagValues* values = &v2;
  TagValues v1;
  if (!v2.present || record.artist.empty() || record.album.empty() || record.title.empty()) {
    // A v1-only link never parses the v2 tags, so a refused tag stays unread.
    if (id3libFits) {
      Id3libByteReader reader(source);
      ID3_Tag tag;
      tag.Link(reader, ID3TT_ID3V1);
      v1 = FromId3lib(tag);
      appended = tag.GetAppendedBytes();
    }
    values = &v1;
  }
  record.trackNumber = values->track;
  if (record.artist.empty()) record.artist.Set(Utf8ToAnsi(values->Artist()));
  if (record.album.empty()) record.album.Set(Utf8ToAnsi(values->album));
  if (record.title.empty()) record.title.Set(Utf8ToAnsi(values->title));
  record.composer.Set(Utf8ToAnsi(values->composer));
  record.comment.Set(Utf8ToAnsi(values->comment));
  if (!values->year.empty()) record.year = uint32_t(std::max(0, std::atoi(values->year.c_str())));
  record.genre.Set(Utf8ToAnsi(values->genre));

  const int64_t audioBytes = int64_t(source.Size()) - int64_t(prepended) - int64_t(appended);
  return ScanAudio(source, prepended, audioBytes, record);
}

}  // namespace hub::metadata
