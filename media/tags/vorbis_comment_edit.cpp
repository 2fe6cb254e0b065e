// Vorbis comment edits shared by the Ogg and FLAC writers.
#include "media/tags/vorbis_comment_edit.h"

#include <string_view>

#include "common/text.h"
#include "media/metadata/byte_source.h"
#include "media/metadata/metadata_text.h"

namespace hub::tags {
namespace {

// Caps the entry count read from the file before the entries vector is sized, so a corrupt count
// cannot force a huge allocation; a list that claims more entries than this is refused as
// unparseable.
constexpr size_t kMaxVorbisCommentEntries = 100000;

// Appends v's four bytes least significant first, so 0x00000102 is written as 02 01 00 00.
void PutLittleEndian32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The name of an entry, upper-cased, as the readers match it.
std::string EntryName(std::string_view entry) {
  // An entry with no '=' gets an empty name, which matches none of the field names, so SetName and
  // HasName leave it untouched.
  const size_t eq = entry.find('=');
  return eq == std::string_view::npos ? std::string() : AsciiUpper(entry.substr(0, eq));
}

bool HasName(const VorbisCommentList& list, std::string_view name) {
  for (const auto& entry : list.entries)
    if (EntryName(entry) == name) return true;
  return false;
}

// `name` set to `value` alone: the first entry keeps its place and spelling.
void SetName(VorbisCommentList& list, std::string_view name, const std::string& value) {
  bool placed = false;
  // Every matching entry after the first is erased, and so is every matching entry when the value
  // is empty; erase returns the next iterator, so no entry is skipped.
  for (auto it = list.entries.begin(); it != list.entries.end();) {
    if (EntryName(*it) != name) {
      ++it;
    } else if (!placed && !value.empty()) {
      *it = it->substr(0, it->find('=') + 1) + value;
      placed = true;
      ++it;
    } else {
      it = list.entries.erase(it);
    }
  }
  // A new entry is added at the end, spelled as the upper-case name, only when the list held no
  // entry of that name.
  if (!placed && !value.empty()) list.entries.push_back(std::string(name) + "=" + value);
}

}  // namespace

std::optional<VorbisCommentList> ParseVorbisCommentList(const uint8_t* data, size_t size) {
  VorbisCommentList list;
  size_t at = 0;
  auto text = [&](std::string& out) {
    // Each string is a 32-bit little-endian length followed by that many bytes; both checks
    // compare against the bytes left, so `at` never passes `size` and the additions cannot
    // overflow.
    if (size - at < 4) return false;
    const uint32_t n = metadata::LittleEndian32(data + at);
    at += 4;
    if (n > size - at) return false;
    out.assign(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return true;
  };
  if (!text(list.vendor) || size - at < 4) return std::nullopt;
  const uint32_t count = metadata::LittleEndian32(data + at);
  at += 4;
  if (count > kMaxVorbisCommentEntries) return std::nullopt;
  list.entries.resize(count);
  for (auto& entry : list.entries)
    if (!text(entry)) return std::nullopt;
  // Bytes after the last entry are kept as they are, so serialising writes them back.
  list.trailing.assign(data + at, data + size);
  return list;
}

// Uses the same layout the parser reads, so a parsed list that was not edited serialises back to
// the bytes it came from.
std::vector<uint8_t> SerializeVorbisCommentList(const VorbisCommentList& list) {
  std::vector<uint8_t> out;
  PutLittleEndian32(out, uint32_t(list.vendor.size()));
  out.insert(out.end(), list.vendor.begin(), list.vendor.end());
  PutLittleEndian32(out, uint32_t(list.entries.size()));
  for (const auto& entry : list.entries) {
    PutLittleEndian32(out, uint32_t(entry.size()));
    out.insert(out.end(), entry.begin(), entry.end());
  }
  out.insert(out.end(), list.trailing.begin(), list.trailing.end());
  return out;
}

void EditVorbisComments(VorbisCommentList& list, const _AUDIODATA& wanted, const _AUDIODATA& current) {
  auto text = [](const KernelTextField& field) { return metadata::ValidUtf8(field.Get()); };
  // A zero number becomes an empty string, so SetName removes the name instead of writing "0".
  auto number = [](uint32_t n) { return n ? std::to_string(n) : std::string(); };
  struct Field {
    const char* name;
    const char* overriding;  // read in its place when present
    bool changed;
    std::string value;
  };
  const Field fields[] = {
      {"TITLE", nullptr, wanted.title.Get() != current.title.Get(), text(wanted.title)},
      {"ALBUM", nullptr, wanted.album.Get() != current.album.Get(), text(wanted.album)},
      {"ARTIST", "PERFORMER", wanted.artist.Get() != current.artist.Get(), text(wanted.artist)},
      {"COMMENT", "DESCRIPTION", wanted.comment.Get() != current.comment.Get(), text(wanted.comment)},
      {"GENRE", nullptr, wanted.genre.Get() != current.genre.Get(), text(wanted.genre)},
      {"TRACKNUMBER", nullptr, wanted.trackNumber != current.trackNumber, number(wanted.trackNumber)},
      {"DATE", nullptr, wanted.year != current.year, number(wanted.year)},
  };
  for (const Field& field : fields) {
    // Only fields where wanted differs from current are touched, so an entry the user did not edit
    // keeps the file's own spelling and its duplicates.
    if (!field.changed) continue;
    SetName(list, field.name, field.value);
    // With ARTIST=A and PERFORMER=B, changing the artist to C gives ARTIST=C and PERFORMER=C, so
    // the reader sees C; a file without PERFORMER does not get one.
    if (field.overriding && HasName(list, field.overriding)) SetName(list, field.overriding, field.value);
  }
}

}  // namespace hub::tags
