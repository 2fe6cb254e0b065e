// The MP4 writer: the "ilst" items an edit touches are replaced, every other
// atom kept byte for byte, and the atoms around the list grow or shrink with
// it. A change in the movie atom's size is taken up by a "free" atom behind
// it where one is there (or left as one when it shrinks); else the chunk
// offsets ("stco", "co64") that point past it move with the data.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "media/metadata/byte_source.h"
#include "media/metadata/metadata_text.h"
#include "media/tags/file_rewrite.h"

namespace hub::tags {
namespace {

constexpr size_t kMp4MaxTopAtoms = 100000;
// The movie atom is edited in memory: a larger one is refused.
constexpr uint64_t kMp4MaxMovieBytes = 64u << 20;

struct Mp4Atom {
  uint64_t start = 0, size = 0;
  uint32_t head = 8;  // 16 with a 64-bit size
  char name[4] = {};
  uint64_t end() const { return start + size; }
  uint64_t body() const { return start + head; }
  bool is(std::string_view n) const { return std::memcmp(name, n.data(), 4) == 0; }
};

// The atom at `pos` in `data` when it lies inside [pos, limit).
bool Mp4AtomAt(const std::vector<uint8_t>& data, uint64_t pos, uint64_t limit, Mp4Atom& atom) {
  if (limit > data.size() || pos + 8 > limit) return false;
  atom.start = pos;
  atom.size = metadata::BigEndian32(data.data() + pos);
  atom.head = 8;
  std::memcpy(atom.name, data.data() + pos + 4, 4);
  if (atom.size == 1) {
    if (pos + 16 > limit) return false;
    atom.size = metadata::BigEndian64(data.data() + pos + 8);
    atom.head = 16;
  } else if (atom.size == 0) {
    atom.size = limit - pos;
  }
  return atom.size >= atom.head && atom.size <= limit - pos;
}

// The first child named `name` of [from, to).
std::optional<Mp4Atom> Mp4Child(const std::vector<uint8_t>& data, uint64_t from, uint64_t to, std::string_view name) {
  Mp4Atom child;
  for (uint64_t pos = from; Mp4AtomAt(data, pos, to, child); pos = child.end())
    if (child.is(name)) return child;
  return std::nullopt;
}

void PutBigEndian(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}
void SetBigEndian(uint8_t* at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

std::vector<uint8_t> Mp4Box(std::string_view name, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out;
  PutBigEndian(out, 8 + body.size(), 4);
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// An item holding one "data" atom of `type` (1: UTF-8 text, 0: binary).
std::vector<uint8_t> Mp4Item(const char* name, uint32_t type, std::string_view payload) {
  std::vector<uint8_t> data;
  PutBigEndian(data, type, 4);
  PutBigEndian(data, 0, 4);
  data.insert(data.end(), payload.begin(), payload.end());
  return Mp4Box(std::string_view(name, 4), Mp4Box("data", data));
}

FileRewrite RefuseMp4(std::string why) { return FileRewrite{.refusal = std::move(why), .pieces = {}}; }

// The fields an item carries, as the reader maps them.
enum class Mp4Field { kNone, kTitle, kArtist, kAlbum, kComment, kGenre, kTrack, kYear };

Mp4Field FieldOf(const Mp4Atom& item) {
  static const struct {
    const char* name;
    Mp4Field field;
  } kItems[] = {{"\xA9nam", Mp4Field::kTitle},   {"\xA9" "ART", Mp4Field::kArtist}, {"\xA9" "alb", Mp4Field::kAlbum},
                {"\xA9" "cmt", Mp4Field::kComment}, {"\xA9gen", Mp4Field::kGenre}, {"gnre", Mp4Field::kGenre},
                {"trkn", Mp4Field::kTrack},   {"\xA9" "day", Mp4Field::kYear}};
  for (const auto& k : kItems)
    if (std::memcmp(item.name, k.name, 4) == 0) return k.field;
  return Mp4Field::kNone;
}

// Moves every chunk offset at or past `from` by `shift`; false when one no longer fits.
bool ShiftChunkOffsets(std::vector<uint8_t>& movie, const Mp4Atom& moov, uint64_t from, int64_t shift) {
  Mp4Atom trak;
  for (uint64_t t = moov.body(); Mp4AtomAt(movie, t, moov.end(), trak); t = trak.end()) {
    if (!trak.is("trak")) continue;
    auto mdia = Mp4Child(movie, trak.body(), trak.end(), "mdia");
    auto minf = mdia ? Mp4Child(movie, mdia->body(), mdia->end(), "minf") : std::nullopt;
    auto stbl = minf ? Mp4Child(movie, minf->body(), minf->end(), "stbl") : std::nullopt;
    if (!stbl) continue;
    Mp4Atom table;
    for (uint64_t s = stbl->body(); Mp4AtomAt(movie, s, stbl->end(), table); s = table.end()) {
      const int width = table.is("stco") ? 4 : table.is("co64") ? 8 : 0;
      if (!width || table.size < table.head + 8) continue;
      const uint64_t count = metadata::BigEndian32(movie.data() + table.body() + 4);
      const uint64_t first = table.body() + 8;
      if (count > (table.end() - first) / uint64_t(width)) return false;
      for (uint64_t i = 0; i < count; ++i) {
        uint8_t* at = movie.data() + first + i * uint64_t(width);
        const uint64_t offset = width == 4 ? metadata::BigEndian32(at) : metadata::BigEndian64(at);
        if (offset < from) continue;
        const uint64_t moved = uint64_t(int64_t(offset) + shift);
        if (width == 4 && moved > UINT32_MAX) return false;
        SetBigEndian(at, moved, width);
      }
    }
  }
  return true;
}

}  // namespace

FileRewrite PlanMp4Rewrite(const metadata::ByteSource& file, const _AUDIODATA& wanted, const _AUDIODATA& current) {
  const uint64_t size = file.Size();
  // The top-level atoms must chain to the end: the movie and what follows it.
  std::vector<Mp4Atom> top;
  bool fragmented = false;
  for (uint64_t pos = 0; pos + 8 <= size;) {
    uint8_t head[16];
    if (top.size() >= kMp4MaxTopAtoms || !file.ReadExact(pos, head, 8)) return RefuseMp4("the file's atoms cannot be read");
    Mp4Atom atom{.start = pos, .size = metadata::BigEndian32(head), .head = 8, .name = {}};
    std::memcpy(atom.name, head + 4, 4);
    if (atom.size == 1) {
      if (!file.ReadExact(pos + 8, head + 8, 8)) return RefuseMp4("the file's atoms cannot be read");
      atom.size = metadata::BigEndian64(head + 8);
      atom.head = 16;
    } else if (atom.size == 0) {
      atom.size = size - pos;
    }
    if (atom.size < atom.head || atom.size > size - pos) return RefuseMp4("the file's atoms do not chain");
    fragmented = fragmented || atom.is("moof");
    top.push_back(atom);
    pos = atom.end();
  }
  size_t movieIndex = top.size();
  for (size_t i = 0; i < top.size(); ++i) {
    if (!top[i].is("moov")) continue;
    if (movieIndex != top.size()) return RefuseMp4("the file holds two movie atoms");
    movieIndex = i;
  }
  if (movieIndex == top.size()) return RefuseMp4("the file has no movie atom");
  const Mp4Atom stored = top[movieIndex];
  if (stored.size > kMp4MaxMovieBytes) return RefuseMp4("the file's movie atom is too large");
  std::vector<uint8_t> movie(stored.size);
  if (!file.ReadExact(stored.start, movie.data(), movie.size())) return RefuseMp4("the file cannot be read");
  Mp4Atom moov = stored;
  moov.start = 0;

  // The containers down to the item list, as the reader finds them; the first missing one is made.
  std::vector<Mp4Atom> containers = {moov};
  auto udta = Mp4Child(movie, moov.body(), moov.end(), "udta");
  auto meta = udta ? Mp4Child(movie, udta->body(), udta->end(), "meta") : std::nullopt;
  // "meta" is a full atom: four bytes of version and flags before its children.
  std::optional<Mp4Atom> ilst;
  if (meta && meta->size >= meta->head + 4) ilst = Mp4Child(movie, meta->body() + 4, meta->end(), "ilst");
  if (udta) containers.push_back(*udta);
  if (meta) containers.push_back(*meta);

  // The new item list: touched items replaced where the first stood, their repeats dropped.
  std::vector<uint8_t> items;
  auto text = [](const KernelTextField& field) { return metadata::ValidUtf8(field.Get()); };
  struct Edit {
    Mp4Field field;
    bool changed;
    std::vector<uint8_t> item;  // empty: removed
    bool placed = false;
  };
  uint16_t trackCount = 0;
  std::vector<Edit> edits = {
      {Mp4Field::kTitle, wanted.title.Get() != current.title.Get(), {}},
      {Mp4Field::kArtist, wanted.artist.Get() != current.artist.Get(), {}},
      {Mp4Field::kAlbum, wanted.album.Get() != current.album.Get(), {}},
      {Mp4Field::kComment, wanted.comment.Get() != current.comment.Get(), {}},
      {Mp4Field::kGenre, wanted.genre.Get() != current.genre.Get(), {}},
      {Mp4Field::kTrack, wanted.trackNumber != current.trackNumber, {}},
      {Mp4Field::kYear, wanted.year != current.year, {}},
  };
  uint64_t listEnd = 0, tailFrom = 0;
  if (ilst) {
    // The reader stops at a "free" atom inside the list: what follows it is kept as it is.
    Mp4Atom item;
    uint64_t pos = ilst->body();
    for (; Mp4AtomAt(movie, pos, ilst->end(), item) && !item.is("free"); pos = item.end())
      if (item.is("trkn") && item.size >= item.head + 16 + 6) trackCount = metadata::BigEndian16(movie.data() + item.body() + 16 + 4);
    if (pos != ilst->end() && !item.is("free")) return RefuseMp4("the file's item list is damaged");
    listEnd = pos;
    tailFrom = pos;
  }
  for (Edit& e : edits) {
    auto put = [&](const char* name, uint32_t type, const std::string& payload) {
      if (!payload.empty()) e.item = Mp4Item(name, type, payload);
    };
    switch (e.field) {
      case Mp4Field::kTitle: put("\xA9nam", 1, text(wanted.title)); break;
      case Mp4Field::kArtist: put("\xA9" "ART", 1, text(wanted.artist)); break;
      case Mp4Field::kAlbum: put("\xA9" "alb", 1, text(wanted.album)); break;
      case Mp4Field::kComment: put("\xA9" "cmt", 1, text(wanted.comment)); break;
      case Mp4Field::kGenre: put("\xA9gen", 1, text(wanted.genre)); break;
      case Mp4Field::kYear: put("\xA9" "day", 1, wanted.year ? std::to_string(wanted.year) : std::string()); break;
      case Mp4Field::kTrack:
        if (wanted.trackNumber) {
          const uint16_t n = uint16_t(std::min<uint32_t>(wanted.trackNumber, 0xFFFF));
          const char payload[8] = {0, 0, char(n >> 8), char(n & 0xFF), char(trackCount >> 8), char(trackCount & 0xFF), 0, 0};
          e.item = Mp4Item("trkn", 0, std::string_view(payload, 8));
        }
        break;
      case Mp4Field::kNone: break;
    }
  }
  if (ilst) {
    Mp4Atom item;
    for (uint64_t pos = ilst->body(); pos < listEnd && Mp4AtomAt(movie, pos, listEnd, item); pos = item.end()) {
      const Mp4Field field = FieldOf(item);
      Edit* edit = nullptr;
      for (Edit& e : edits)
        if (e.field == field && e.changed) edit = &e;
      if (!edit) {
        items.insert(items.end(), movie.begin() + long(item.start), movie.begin() + long(item.end()));
      } else if (!edit->placed) {
        items.insert(items.end(), edit->item.begin(), edit->item.end());
        edit->placed = true;
      }
    }
  }
  for (Edit& e : edits)
    if (e.changed && !e.placed) items.insert(items.end(), e.item.begin(), e.item.end());
  if (ilst) items.insert(items.end(), movie.begin() + long(tailFrom), movie.begin() + long(ilst->end()));

  // What goes in place of the list, or is added to the deepest container there is.
  std::vector<uint8_t> inserted = Mp4Box("ilst", items);
  uint64_t from = 0, to = 0;
  if (ilst) {
    from = ilst->start, to = ilst->end();
  } else {
    if (!meta) {
      static const uint8_t kHandler[] = {0, 0, 0, 0x21, 'h', 'd', 'l', 'r', 0, 0, 0, 0, 0, 0, 0, 0, 'm', 'd', 'i',
                                         'r', 'a', 'p', 'p', 'l', 0, 0, 0, 0, 0, 0, 0, 0, 0};
      std::vector<uint8_t> body = {0, 0, 0, 0};
      body.insert(body.end(), std::begin(kHandler), std::end(kHandler));
      body.insert(body.end(), inserted.begin(), inserted.end());
      inserted = Mp4Box("meta", body);
      if (!udta) inserted = Mp4Box("udta", inserted);
    }
    from = to = containers.back().end();
  }
  const int64_t delta = int64_t(inserted.size()) - int64_t(to - from);
  std::vector<uint8_t> edited(movie.begin(), movie.begin() + long(from));
  edited.insert(edited.end(), inserted.begin(), inserted.end());
  edited.insert(edited.end(), movie.begin() + long(to), movie.end());
  for (const Mp4Atom& c : containers) {
    const uint64_t grown = uint64_t(int64_t(c.size) + delta);
    if (c.head == 16) {
      SetBigEndian(edited.data() + c.start + 8, grown, 8);
    } else {
      if (grown > UINT32_MAX) return RefuseMp4("the movie atom would outgrow its size field");
      SetBigEndian(edited.data() + c.start, grown, 4);
    }
  }
  moov.size = edited.size();

  FileRewrite plan;
  plan.pieces.push_back({.bytes = {}, .from = 0, .to = stored.start});
  uint64_t rest = stored.end();
  if (delta == 0) {
  } else if (const Mp4Atom* free = movieIndex + 1 < top.size() ? &top[movieIndex + 1] : nullptr;
             free && (free->is("free") || free->is("skip")) && free->head == 8 && int64_t(free->size) - delta >= 8 &&
             int64_t(free->size) - delta <= int64_t(UINT32_MAX)) {
    // The free atom behind the movie takes up the difference.
    const uint64_t left = uint64_t(int64_t(free->size) - delta);
    PutBigEndian(edited, left, 4);
    edited.insert(edited.end(), {'f', 'r', 'e', 'e'});
    edited.resize(edited.size() + (left - 8), 0);
    rest = free->end();
  } else if (delta <= -8) {
    PutBigEndian(edited, uint64_t(-delta), 4);
    edited.insert(edited.end(), {'f', 'r', 'e', 'e'});
    edited.resize(edited.size() + size_t(-delta - 8), 0);
  } else {
    if (fragmented) return RefuseMp4("a fragmented file's movie atom cannot change size without a free atom behind it");
    if (!ShiftChunkOffsets(edited, moov, stored.end(), delta)) return RefuseMp4("the file's chunk offsets cannot move");
  }
  plan.pieces.push_back({.bytes = std::move(edited), .from = rest, .to = size});
  return plan;
}

}  // namespace hub::tags
