// MP3: tags through id3lib behind our ID3v2 guard (v2.4 and compressed frames through our own walk),
// then length and bitrate from a VBR header or the first acceptable frame.
#include <id3/misc_support.h>
#include <id3/tag.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "shell/transfer/metadata/id3lib_reader.h"
#include "shell/transfer/metadata/id3v2_walker.h"
#include "shell/transfer/metadata/metadata_text.h"
#include "shell/transfer/metadata/track_info.h"

namespace hub::metadata {
namespace {

// What the reader takes from one tag, whoever parsed it.
struct TagValues {
  // Set when a tag was found at all. ReadMp3Info falls back to the v1 tag when this is false.
  bool present = false;
  std::string leadArtist, band, album, title, composer, comment, year, genre;
  uint32_t track = 0;
  // Holds the raw byte, 0 to 255. ReadMp3Info scales it to 0 to 100 before storing it.
  std::optional<uint32_t> rating;  // the POPM byte
  std::optional<uint32_t> popmCounter, playCounter;

  // The lead artist wins; the band is used only when the lead artist is empty.
  std::string Artist() const { return leadArtist.empty() ? band : leadArtist; }
};

// Folds big-endian bytes into a number and saturates as soon as the value passes 32 bits. For
// example 00 00 01 2C gives 300, while five bytes 01 00 00 00 00 reach 2^32 and give UINT32_MAX.
uint32_t CounterValue(const uint8_t* p, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) {
    value = value << 8 | p[i];
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  return uint32_t(value);
}

// --- Our walk (v2.4) ---

TagValues FromWalk(const Id3v2Scan& scan) {
  // When several tags were scanned, the first tag in scan order that holds a frame supplies that
  // frame's value.
  TagValues v;
  auto text = [&](const char* id) -> std::string {
    for (const auto& tag : scan.tags)
      if (const Id3v2Frame* f = tag.Find(id)) return Id3TextFrameValue(f->body);
    return {};
  };
  auto find = [&](const char* id) -> const Id3v2Frame* {
    for (const auto& tag : scan.tags)
      if (const Id3v2Frame* f = tag.Find(id)) return f;
    return nullptr;
  };
  v.present = !scan.tags.empty();
  v.leadArtist = text("TPE1");
  v.band = text("TPE2");
  v.album = text("TALB");
  v.title = text("TIT2");
  v.composer = text("TCOM");
  // TDRC is the v2.4 recording time and is preferred; TYER is used only when TDRC is missing or
  // empty.
  v.year = text("TDRC");
  if (v.year.empty()) v.year = text("TYER");
  v.genre = GenreFromId3Text(text("TCON"));
  // strtoul stops at the first non-digit, so "3/12" gives track 3; an empty or non-numeric text
  // gives 0.
  v.track = uint32_t(std::strtoul(text("TRCK").c_str(), nullptr, 10));
  // The body must hold at least the encoding byte and the three language bytes before any text is
  // read.
  if (const Id3v2Frame* f = find("COMM"); f && f->body.size() >= 4) {
    // Encoding, language, description, then the text.
    size_t used = 0;
    const uint8_t* p = f->body.data() + 4;
    size_t n = f->body.size() - 4;
    // This first decode only measures the description, including its terminator, through used; its
    // text is discarded, and the comment text starts after it.
    DecodeId3Text(f->body[0], p, n, &used);
    v.comment = DecodeId3Text(f->body[0], p + used, n - used);
  }
  if (const Id3v2Frame* f = find("POPM")) {
    const auto& b = f->body;
    // POPM holds a zero-terminated email, one rating byte, then an optional counter. For example
    // "a@b", 00, C4, 00 00 00 05 gives email = 3, rating 196 and counter 5; with no zero byte,
    // email reaches the size and no rating is taken.
    size_t email = 0;
    while (email < b.size() && b[email]) ++email;
    if (email + 1 < b.size()) {
      v.rating = b[email + 1];
      if (email + 2 < b.size()) v.popmCounter = CounterValue(b.data() + email + 2, b.size() - email - 2);
    }
  }
  // The whole PCNT body is the counter, so a counter longer than four bytes is accepted and
  // saturates.
  if (const Id3v2Frame* f = find("PCNT"); f && !f->body.empty()) v.playCounter = CounterValue(f->body.data(), f->body.size());
  return v;
}

// --- id3lib (v2.2, v2.3, v1) ---

std::string FieldText(const ID3_Field* field) {
  // A missing field yields an empty string.
  if (!field) return {};
  // Size() counts the stored text's bytes.
  const size_t bytes = field->Size();
  ID3_TextEnc encoding = field->GetEncoding();
  if (encoding == ID3TE_UTF16 || encoding == ID3TE_UTF16BE) {
    // id3lib keeps UTF-16 text high byte first whatever the file's byte order mark.
    const unicode_t* text = field->GetRawUnicodeText();
    if (!text) return {};
    // The count stops at the first zero unit or at the field's size in units, whichever comes
    // first.
    size_t n = 0;
    while (n < bytes / 2 && text[n]) ++n;
    return Utf16BytesToUtf8(reinterpret_cast<const uint8_t*>(text), n * 2, true);
  }
  const char* text = field->GetRawText();
  if (!text) return {};
  // strnlen bounds the text by the field's size, so text without a terminator is not read past its
  // bytes.
  std::string_view raw(text, strnlen(text, bytes));
  // UTF-8 text is validated; every other single-byte encoding is treated as Latin-1 and converted.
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
  // ID3_GetYear returns a new[] array that the caller owns, which is why it is released with
  // delete[] once it has been copied.
  v.track = uint32_t(ID3_GetTrackNum(&tag));
  if (char* year = ID3_GetYear(&tag)) {
    v.year = year;
    delete[] year;
  }
  // A genre number inside the v1 table with a name is used as that name; any other number falls
  // back to the content-type frame's raw text.
  size_t genreNumber = ID3_GetGenreNum(&tag);
  if (const char* name = genreNumber < kId3v1GenreCount ? Id3v1GenreName(genreNumber) : nullptr) {
    v.genre = name;
  } else {
    v.genre = FrameText(tag, ID3FID_CONTENTTYPE);
  }
  if (const ID3_Frame* f = tag.Find(ID3FID_POPULARIMETER)) {
    // The rating and counter fields are read only when the frame has them; a frame without a
    // counter leaves popmCounter unset.
    if (const ID3_Field* rating = f->GetField(ID3FN_RATING)) v.rating = rating->Get();
    if (const ID3_Field* counter = f->GetField(ID3FN_COUNTER)) v.popmCounter = counter->Get();
  }
  if (const ID3_Frame* f = tag.Find(ID3FID_PLAYCOUNTER))
    if (const ID3_Field* counter = f->GetField(ID3FN_COUNTER)) v.playCounter = counter->Get();
  return v;
}

// --- The audio ---

constexpr uint32_t kMpeg1Kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
// Both tables are indexed by the 4-bit bitrate field in kbps. Index 0 and index 15 give 0, and a
// bitrate of 0 is never accepted as a result.
constexpr uint32_t kMpeg2Kbps[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
// At most 100 reads of 5000 bytes are made past the prepended tag, so little more than half a
// megabyte is searched.
constexpr size_t kBlockBytes = 5000;
constexpr int kMaxBlocks = 100;
// A VBR header needs 18 bytes from its name; blocks overlap so none is split.
constexpr size_t kOverlap = 18;

// Accepts a byte of 0xFF followed by a version that is not the reserved one, layer III, a bitrate
// index that is neither 0 nor 15, a sample rate index that is not 3, and an emphasis that is not
// the reserved value 2.
bool IsFrameHeader(const uint8_t* p) {
  return p[0] == 0xFF && ((p[1] >> 3) & 3) != 1 && ((p[1] >> 1) & 3) == 1 && (p[2] >> 4) != 0 && (p[2] >> 4) != 15 &&
         ((p[2] >> 2) & 3) != 3 && (p[3] & 3) != 2;
}

// Zero or negative values give 0, and values at or above 2^32 - 1 saturate.
uint32_t Clamp32(double v) { return v <= 0 ? 0 : v >= 4294967295.0 ? UINT32_MAX : uint32_t(v); }

int ScanAudio(const ByteSource& source, uint64_t start, int64_t audioBytes, _AUDIODATA& record) {
  // When the tags add up to more than the file, the negative byte count is treated as no audio at
  // all.
  const uint64_t audio = audioBytes > 0 ? uint64_t(audioBytes) : 0;
  // The length in seconds is kilobits over kbps. For example 4,000,000 audio bytes give 32,000
  // kbits, which is 250 s at 128 kbps.
  const uint64_t audioKbits = audio * 8 / 1000;
  uint8_t buffer[kBlockBytes];
  bool vbr = false;
  uint32_t frames = 0;
  uint64_t pos = start;
  for (int round = 0; round < kMaxBlocks; ++round) {
    const size_t n = source.ReadAt(pos, buffer, sizeof buffer);
    // A read that yields nothing ends the scan with no result.
    if (n == 0) return 0;
    // The search for a VBR header stops once a plausible one is found, and it needs 18 bytes after
    // the name.
    for (size_t i = 0; !vbr && i + kOverlap <= n; ++i) {
      const bool xing = std::memcmp(buffer + i, "Xing", 4) == 0;
      if (!xing && std::memcmp(buffer + i, "VBRI", 4) != 0) continue;
      // The frame count is a big-endian value 8 bytes after "Xing" and 14 bytes after "VBRI".
      frames = BigEndian32(buffer + i + (xing ? 8 : 14));
      // A layer III frame holds 144000 * kbps / rate bytes, so the average bitrate is bytes per
      // frame * rate / 144000, with 44100 assumed here. For example 4,000,000 bytes in 10,000
      // frames is 400 bytes per frame, which gives 122 kbps.
      uint32_t bitrate = frames ? Clamp32(double(audio) / frames * 44100 / 144000) : 0;
      record.bitrate = bitrate;
      if (bitrate > 0) record.length = uint32_t(std::min<uint64_t>(audioKbits / bitrate, UINT32_MAX));
      // A header counts only when it gives under 1000 kbps and a length from 1 s up to just under
      // a day. Otherwise the values written stay in place and the search goes on.
      vbr = bitrate > 0 && bitrate < 1000 && record.length > 0 && record.length < 86400;
    }
    for (size_t i = 0; i + 4 <= n; ++i) {
      const uint8_t* h = buffer + i;
      if (!IsFrameHeader(h)) continue;
      const uint32_t rateIndex = (h[2] >> 2) & 3;
      // After a VBR header, only the first frame header is used, to learn the sample rate. Index 1
      // gives 48000, index 2 gives 32000, and index 0 keeps the 44100 already assumed.
      if (vbr) {
        if (rateIndex != 0) {
          const uint32_t rate = rateIndex == 1 ? 48000 : 32000;
          record.sampleRate = rate;
          // The bitrate and the length are recomputed with the sample rate that was found.
          record.bitrate = Clamp32(double(audio) / frames * rate / 144000);
          if (record.bitrate > 0) record.length = uint32_t(std::min<uint64_t>(audioKbits / record.bitrate, UINT32_MAX));
        } else {
          record.sampleRate = 44100;
        }
        return 1;
      }
      // Version 3 is MPEG-1. Versions 0 and 2 use the lower table.
      const uint32_t version = (h[1] >> 3) & 3, index = h[2] >> 4;
      const uint32_t bitrate = version == 3 ? kMpeg1Kbps[index] : kMpeg2Kbps[index];
      record.bitrate = bitrate;
      if (bitrate > 0) record.length = uint32_t(std::min<uint64_t>(audioKbits / bitrate, UINT32_MAX));
      // The first frame whose constant bitrate gives a plausible length ends the scan with 1. A
      // chance 0xFF match that gives an implausible length is passed over.
      if (bitrate > 0 && bitrate < 1000 && record.length > 0 && record.length < 86400) return 1;
    }
    // A short read means the file ended inside this block.
    if (n < sizeof buffer) return 0;  // the end of the file
    // Each next block starts 18 bytes before the previous one ended, so a VBR header name or a
    // frame header that crosses the border is seen whole.
    pos += n - kOverlap;
  }
  return 0;
}

}  // namespace

int ReadMp3Info(const ByteSource& source, _AUDIODATA& record) {
  // When the guard rejects the tags (sound is false), the fault is logged and no v2 values are
  // used. The v1 tag can still be read below.
  const Id3v2Scan scan = ScanId3v2Tags(source);
  if (!scan.sound) std::fprintf(stderr, "ID3v2 tag not read (%s): %s\n", scan.fault.c_str(), record.path.str().c_str());
  // id3lib is used only for files up to kMaxId3libFileBytes; larger files rely on the walk alone.
  const bool id3libFits = source.Size() <= kMaxId3libFileBytes;

  // The v2 tag: id3lib's for v2.2/v2.3, ours for v2.4 and for tags with a
  // compressed frame (which id3lib crashes on); nothing for a tag the guard refused.
  TagValues v2;
  // The guard's tag size is the default skip, so the audio scan starts past the tag even when the
  // walk parsed it.
  uint64_t prepended = scan.tagBytes;
  uint64_t appended = 0;
  if (scan.sound && !scan.tags.empty()) {
    // id3lib reads the tag only when every condition holds: an older tag version, a file within
    // the size limit and no compressed frame.
    if (scan.hasOlder() && id3libFits && !scan.hasCompressed()) {
      Id3libByteReader reader(source);
      ID3_Tag tag;
      tag.Link(reader, ID3TT_ID3V2);
      v2 = FromId3lib(tag);
      // This replaces the present flag that FromId3lib always sets, with whether id3lib actually
      // found a v2 tag.
      v2.present = tag.HasTagType(ID3TT_ID3V2);
      // id3lib's counts of prepended and appended bytes replace the guard's size for the audio
      // scan.
      prepended = tag.GetPrependedBytes();
      appended = tag.GetAppendedBytes();
    } else {
      v2 = FromWalk(scan);
    }
  }
  record.artist.Set(Utf8ToAnsi(v2.Artist()));
  record.album.Set(Utf8ToAnsi(v2.album));
  record.title.Set(Utf8ToAnsi(v2.title));
  // Scales 0 to 255 into 0 to 100 and truncates. For example 255 gives 100, 196 gives 76 and 128
  // gives 50.
  if (v2.rating) record.rating = uint8_t(double(*v2.rating) * 100 * (1.0 / 255));
  if (v2.popmCounter) record.playCount = *v2.popmCounter;
  // When both counters are present, the PCNT frame wins over the POPM counter.
  if (v2.playCounter) record.playCount = *v2.playCounter;

  const TagValues* values = &v2;
  TagValues v1;
  // When there is no v2 tag, or any of artist, album or title is empty, every remaining field
  // below comes from v1. That includes track, composer, comment, year and genre, even when v2 held
  // them.
  if (!v2.present || record.artist.empty() || record.album.empty() || record.title.empty()) {
    // A v1-only link never parses the v2 tags, so a refused tag stays unread.
    if (id3libFits) {
      // When the file is too large for id3lib, v1 stays empty, so those fields are set to empty
      // text and track 0.
      Id3libByteReader reader(source);
      ID3_Tag tag;
      tag.Link(reader, ID3TT_ID3V1);
      v1 = FromId3lib(tag);
      // The appended count from the v1 link, which covers a tag at the end of the file, replaces
      // the count taken from the v2 link.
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
  // atoi reads the leading digits, so "2004-05-01" gives 2004; a negative value becomes 0, and an
  // empty year leaves the record's value unchanged.
  if (!values->year.empty()) record.year = uint32_t(std::max(0, std::atoi(values->year.c_str())));
  record.genre.Set(Utf8ToAnsi(values->genre));

  // The audio is taken as the bytes between the tags before it and the tags after it.
  const int64_t audioBytes = int64_t(source.Size()) - int64_t(prepended) - int64_t(appended);
  // The function's result is the scan's result: 1 when a plausible bitrate and length were found,
  // and 0 otherwise.
  return ScanAudio(source, prepended, audioBytes, record);
}

}  // namespace hub::metadata
