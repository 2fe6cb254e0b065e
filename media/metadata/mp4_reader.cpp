// MP4 (m4a, m4p, m4b, mp4): the movie header's duration and the iTunes item
// list under "udta". Every read is bounded by its parent atom, walks end on an
// atom smaller than its own head, and sizes are signed 64-bit floored at 0.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "media/metadata/metadata_text.h"
#include "media/metadata/track_info.h"

namespace hub::metadata {
namespace {

constexpr size_t kFirstWindow = 5024;
constexpr size_t kBlockBytes = 5000;
constexpr size_t kOverlap = 36;  // a whole version-1 movie header's numbers
constexpr uint64_t kMaxItemBody = 1025;
// No clock, a duration marked unknown, or one the length field cannot hold.
constexpr uint64_t kImpossibleLength = UINT64_MAX;

// Duration and timescale of a "mvhd" whose name is at `i`, when the window holds them.
bool MovieHeaderAt(const uint8_t* b, size_t n, size_t i, uint64_t& seconds) {
  if (i + 8 > n) return false;
  const int version = b[i + 4];
  uint32_t timescale;
  uint64_t duration;
  if (version == 1) {
    if (i + 36 > n) return false;
    timescale = BigEndian32(b + i + 24);
    duration = BigEndian64(b + i + 28);
  } else {
    if (i + 24 > n) return false;
    timescale = BigEndian32(b + i + 16);
    duration = BigEndian32(b + i + 20);
  }
  const bool unknownDuration = version == 1 ? duration == UINT64_MAX : duration == UINT32_MAX;
  if (timescale == 0 || unknownDuration || duration / timescale >= UINT32_MAX) {
    seconds = kImpossibleLength;
  } else {
    seconds = duration / timescale;
  }
  return true;
}

// Finds the movie header in blocks from `start`; false when none.
bool FindMovieHeader(const ByteSource& source, uint64_t start, size_t firstBlock, int blocks, uint64_t& seconds) {
  std::vector<uint8_t> buffer(std::max(firstBlock, kBlockBytes));
  uint64_t pos = start;
  for (int round = 0; round < blocks; ++round) {
    size_t n = source.ReadAt(pos, buffer.data(), round == 0 ? firstBlock : kBlockBytes);
    if (n < 4) return false;
    for (size_t i = 0; i + 4 <= n; ++i)
      if (std::memcmp(buffer.data() + i, "mvhd", 4) == 0 && MovieHeaderAt(buffer.data(), n, i, seconds)) return true;
    if (n < (round == 0 ? firstBlock : kBlockBytes)) return false;
    pos += n - kOverlap;
  }
  return false;
}

// The offset of the "udta" atom (its size field), or -1.
int64_t FindUserData(const ByteSource& source, uint64_t start, int blocks, bool needMeta) {
  std::vector<uint8_t> buffer(kBlockBytes);
  uint64_t pos = start;
  for (int round = 0; round < blocks; ++round) {
    size_t n = source.ReadAt(pos, buffer.data(), kBlockBytes);
    if (n < 4) return -1;
    for (size_t i = 0; i + 4 <= n; ++i) {
      if (std::memcmp(buffer.data() + i, "udta", 4) != 0 || pos + i < 4) continue;
      if (needMeta && (i + 16 > n || (std::memcmp(buffer.data() + i + 8, "meta", 4) != 0 &&
                                      std::memcmp(buffer.data() + i + 8, "hnti", 4) != 0)))
        continue;
      return int64_t(pos + i - 4);
    }
    if (n < kBlockBytes) return -1;
    pos += n - 16;
  }
  return -1;
}

struct Atom {
  uint64_t start = 0, size = 0;
  char name[4] = {};
  uint64_t end() const { return start + size; }
};

// The atom at `pos` when its head and body lie inside [pos, limit).
bool ReadAtom(const ByteSource& source, uint64_t pos, uint64_t limit, Atom& atom) {
  uint8_t head[8];
  if (pos + 8 > limit || !source.ReadExact(pos, head, 8)) return false;
  atom.start = pos;
  atom.size = BigEndian32(head);
  std::memcpy(atom.name, head + 4, 4);
  return atom.size >= 8 && atom.size <= limit - pos;
}

bool Named(const Atom& atom, const char* name) { return std::memcmp(atom.name, name, 4) == 0; }

// The first child of `name` in [pos, end).
bool FindChild(const ByteSource& source, uint64_t pos, uint64_t end, const char* name, Atom& found) {
  Atom child;
  while (ReadAtom(source, pos, end, child)) {
    if (Named(child, name)) {
      found = child;
      return true;
    }
    pos = child.end();
  }
  return false;
}

// The movie header of the top-level "moov", found by walking the top-level
// atoms by their sizes (a 64-bit size when the size field is 1, to the end when 0).
bool FindMovieHeaderByAtoms(const ByteSource& source, uint64_t fileSize, uint64_t& seconds, Atom& movie) {
  uint64_t pos = 0;
  for (int count = 0; count < 100000 && pos + 8 <= fileSize; ++count) {
    uint8_t head[16];
    if (!source.ReadExact(pos, head, 8)) return false;
    uint64_t size = BigEndian32(head);
    uint64_t headBytes = 8;
    if (size == 1) {
      if (!source.ReadExact(pos + 8, head + 8, 8)) return false;
      size = BigEndian64(head + 8);
      headBytes = 16;
    } else if (size == 0) {
      size = fileSize - pos;
    }
    if (size < headBytes || size > fileSize - pos) return false;
    if (std::memcmp(head + 4, "moov", 4) == 0) {
      movie.start = pos;
      movie.size = size;
      Atom header;
      if (!FindChild(source, pos + headBytes, pos + size, "mvhd", header)) return false;
      uint8_t b[40];
      const size_t n = size_t(std::min<uint64_t>(header.size - 4, sizeof b));
      if (!source.ReadExact(header.start + 4, b, n)) return false;
      return MovieHeaderAt(b, n, 0, seconds);
    }
    pos += size;
  }
  return false;
}

// A full atom's body after its version and flags, bounded.
std::vector<uint8_t> FullAtomBody(const ByteSource& source, const Atom& atom, size_t most) {
  std::vector<uint8_t> body(size_t(std::min<uint64_t>(atom.size - 8, most)));
  if (!source.ReadExact(atom.start + 8, body.data(), body.size())) body.clear();
  return body;
}

// The atom on the path of names below [pos, end).
bool FindPath(const ByteSource& source, uint64_t pos, uint64_t end, std::initializer_list<const char*> names, Atom& found) {
  for (const char* name : names) {
    if (!FindChild(source, pos, end, name, found)) return false;
    pos = found.start + 8;
    end = found.end();
  }
  return true;
}

// Fragments are counted at most this many: a longer file's length stays unknown.
constexpr int kMaxFragments = 1 << 20;
constexpr size_t kMaxRunBytes = 16u << 20;

// The seconds of a fragmented movie, whose header says 0: the movie extends
// header's duration, else the sum of the first track's sample durations over
// every fragment ("moof"), in that track's timescale. 0 when neither is there.
double FragmentedSeconds(const ByteSource& source, uint64_t fileSize, const Atom& movie, uint32_t movieTimescale) {
  Atom extends, atom;
  if (!FindChild(source, movie.start + 8, movie.end(), "mvex", extends)) return 0;
  if (FindChild(source, extends.start + 8, extends.end(), "mehd", atom)) {
    const std::vector<uint8_t> b = FullAtomBody(source, atom, 16);
    const uint64_t duration = b.size() >= 12 && b[0] == 1 ? BigEndian64(b.data() + 4) : b.size() >= 8 ? BigEndian32(b.data() + 4) : 0;
    if (duration && movieTimescale) return double(duration) / movieTimescale;
  }
  // The track: its id and default duration ("trex"), its timescale ("mdhd").
  uint32_t trackId = 0, defaultDuration = 0, timescale = 0;
  if (FindChild(source, extends.start + 8, extends.end(), "trex", atom)) {
    const std::vector<uint8_t> b = FullAtomBody(source, atom, 24);
    if (b.size() >= 20) trackId = BigEndian32(b.data() + 4), defaultDuration = BigEndian32(b.data() + 12);
  }
  if (FindPath(source, movie.start + 8, movie.end(), {"trak", "mdia", "mdhd"}, atom)) {
    const std::vector<uint8_t> b = FullAtomBody(source, atom, 32);
    if (b.size() >= 24) timescale = b[0] == 1 ? BigEndian32(b.data() + 20) : BigEndian32(b.data() + 12);
  }
  if (timescale == 0) return 0;
  uint64_t units = 0;
  uint64_t pos = 0;
  int fragments = 0;
  Atom top;
  while (fragments < kMaxFragments && ReadAtom(source, pos, fileSize, top)) {
    pos = top.end();
    if (!Named(top, "moof")) continue;
    ++fragments;
    Atom traf;
    for (uint64_t t = top.start + 8; ReadAtom(source, t, top.end(), traf); t = traf.end()) {
      if (!Named(traf, "traf")) continue;
      uint32_t sampleDuration = defaultDuration;
      bool ours = trackId == 0;
      Atom child;
      for (uint64_t c = traf.start + 8; ReadAtom(source, c, traf.end(), child); c = child.end()) {
        if (Named(child, "tfhd")) {
          const std::vector<uint8_t> b = FullAtomBody(source, child, 40);
          if (b.size() < 8) break;
          const uint32_t flags = BigEndian32(b.data()) & 0xFFFFFF;
          ours = trackId == 0 || BigEndian32(b.data() + 4) == trackId;
          size_t at = 8 + (flags & 0x01 ? 8 : 0) + (flags & 0x02 ? 4 : 0);
          if ((flags & 0x08) && at + 4 <= b.size()) sampleDuration = BigEndian32(b.data() + at);
        } else if (Named(child, "trun") && ours) {
          const std::vector<uint8_t> b = FullAtomBody(source, child, kMaxRunBytes);
          if (b.size() < 8) break;
          const uint32_t flags = BigEndian32(b.data()) & 0xFFFFFF, count = BigEndian32(b.data() + 4);
          if (!(flags & 0x100)) {
            units += uint64_t(count) * sampleDuration;
            continue;
          }
          const size_t entry = 4 * (1 + !!(flags & 0x200) + !!(flags & 0x400) + !!(flags & 0x800));
          size_t at = 8 + (flags & 0x01 ? 4 : 0) + (flags & 0x04 ? 4 : 0);
          for (uint32_t i = 0; i < count && at + 4 <= b.size(); ++i, at += entry) units += BigEndian32(b.data() + at);
        }
      }
    }
  }
  return double(units) / timescale;
}

void ReadItem(const ByteSource& source, const Atom& item, _AUDIODATA& record) {
  std::vector<uint8_t> body(item.size - 8);
  if (!source.ReadExact(item.start + 8, body.data(), body.size()) || body.size() < 16) return;
  const uint8_t* value = body.data() + 16;  // behind the inner "data" head
  const size_t length = body.size() - 16;
  std::string text(reinterpret_cast<const char*>(value), length);
  auto textField = [&](KernelTextField& field) { field.Set(Utf8ToAnsi(ValidUtf8(text.c_str()))); };
  const auto* n = reinterpret_cast<const uint8_t*>(item.name);
  if (n[0] == 0xA9) {
    std::string_view rest(item.name + 1, 3);
    if (rest == "nam") textField(record.title);
    else if (rest == "ART") textField(record.artist);
    else if (rest == "alb") textField(record.album);
    else if (rest == "wrt") textField(record.composer);
    else if (rest == "grp") textField(record.text7);
    else if (rest == "cmt") textField(record.comment);
    else if (rest == "gen") textField(record.genre);
    else if (rest == "day") record.year = uint32_t(std::max(0, std::atoi(text.c_str())));
  } else if (Named(item, "gnre") && length >= 2) {
    uint32_t g = BigEndian16(value);
    if (g >= 1 && g <= kId3v1GenreCount) record.genre.Set(Id3v1GenreName(g - 1));
  } else if (Named(item, "trkn") && length >= 6) {
    record.trackNumber = BigEndian16(value + 2);
    record.trackCount = BigEndian16(value + 4);
  } else if (Named(item, "disk") && length >= 6) {
    record.discNumber = BigEndian16(value + 2);
    record.discCount = BigEndian16(value + 4);
  } else if (Named(item, "tmpo") && length >= 2) {
    record.bpm = BigEndian16(value);
  } else if (Named(item, "cpil") && length >= 1) {
    record.compilation = value[0];
  }
}

}  // namespace

bool ReadMp4Tags(const ByteSource& source, _AUDIODATA& record) {
  const uint64_t fileSize = source.Size();
  const int64_t signedSize = int64_t(std::min<uint64_t>(fileSize, INT64_MAX));
  uint64_t seconds = 0;
  // The movie header is at the start, or in a "moov" behind the media data; a
  // file whose atoms do not chain is searched near its end.
  Atom movie;
  uint64_t walked = 0;
  const bool chained = FindMovieHeaderByAtoms(source, fileSize, walked, movie);
  bool found = FindMovieHeader(source, 0, kFirstWindow, 1, seconds);
  if (!found && chained) {
    seconds = walked;
    found = true;
  }
  if (!found && !FindMovieHeader(source, fileSize > 500000 ? fileSize - 500000 : 0, kBlockBytes, 100, seconds))
    return false;
  if (seconds == kImpossibleLength) {
    std::fprintf(stderr, "MP4 length not read (impossible movie header duration): %s\n", record.path.str().c_str());
    seconds = 0;
  }
  if (seconds == 0 && chained) {
    // A fragmented movie's header holds none of its samples.
    Atom header;
    uint8_t b[32];
    if (FindChild(source, movie.start + 8, movie.end(), "mvhd", header) && header.size >= 8 + 24 &&
        source.ReadExact(header.start + 8, b, sizeof b)) {
      const uint32_t timescale = b[0] == 1 ? BigEndian32(b + 20) : BigEndian32(b + 12);
      const double fragmented = FragmentedSeconds(source, fileSize, movie, timescale);
      if (fragmented > 0 && fragmented < double(UINT32_MAX)) seconds = uint64_t(fragmented);
    }
  }
  record.length = uint32_t(seconds);
  // A bitrate comes from a length: none without one.
  const int64_t divisor = std::max<int64_t>(int64_t(record.length), 1);
  record.bitrate = record.length ? uint32_t(std::min<uint64_t>(fileSize * 8 / 1000 / uint64_t(divisor), UINT32_MAX)) : 0;

  // The user data of a chained "moov" is its child; else it is searched for.
  Atom childData;
  int64_t udta = -1;
  if (chained && FindChild(source, movie.start + 8, movie.end(), "udta", childData)) udta = int64_t(childData.start);
  if (udta < 0) udta = FindUserData(source, fileSize < 1000000 ? 0 : fileSize - 1000000, 201, true);
  if (udta < 0) udta = FindUserData(source, 0, 200, false);
  if (udta < 0) return false;
  Atom user;
  uint8_t head[8];
  if (!source.ReadExact(uint64_t(udta), head, 8)) return false;
  user.start = uint64_t(udta);
  user.size = BigEndian32(head);
  if (user.size > fileSize) return false;
  // A cut file keeps what lies before its end.
  user.size = std::min(user.size, fileSize - user.start);

  int64_t estimate = (signedSize - int64_t(record.length) * 300 - int64_t(user.size)) * 8 / 1000 / divisor;
  record.bitrate = record.length ? uint32_t(std::clamp<int64_t>(estimate, 0, UINT32_MAX)) : 0;
  if (record.fileType == kFileTypeM4p && record.length && record.bitrate < 135) record.bitrate = 128;

  Atom meta, list;
  if (!FindChild(source, user.start + 8, user.end(), "meta", meta)) return true;
  // "meta" is a full atom: four bytes of version and flags before its children.
  if (!FindChild(source, meta.start + 12, meta.end(), "ilst", list)) return true;
  Atom item;
  for (uint64_t pos = list.start + 8; ReadAtom(source, pos, list.end(), item); pos = item.end()) {
    if (Named(item, "free")) {
      if (record.fileType == kFileTypeM4b) record.genre.Set("Audiobook");
      break;
    }
    if (Named(item, "covr") || item.size - 8 >= kMaxItemBody) continue;
    ReadItem(source, item, record);
  }
  return true;
}

}  // namespace hub::metadata
