// Our own ID3 writer: the first ID3v2 tag of an MP3 is rebuilt in its own
// version (2.2, 2.3 or 2.4) with the track's frames replaced and every other
// frame kept, and the ID3v1 tag at its end is rewritten in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/metadata/byte_source.h"

namespace hub::tags {

// What an edit sets; an empty text or a zero number removes its frame.
struct Id3Fields {
  std::string artist, album, title, genre, comment;  // UTF-8
  uint32_t track = 0, year = 0;
};

// A tag's bytes and where they go in the file.
struct Id3Rewrite {
  std::string refusal;            // why the file cannot be written without loss; empty when it can
  std::vector<uint8_t> v2;        // the new first v2 tag, or empty to write none
  uint64_t replacedV2Bytes = 0;   // the bytes of the first v2 tag it replaces at offset 0
  std::vector<uint8_t> v1;        // the new 128-byte v1 tag, or empty to write none
  uint64_t replacedV1Bytes = 0;   // 128 when the file ends in a v1 tag it replaces, else 0
};

// The tags for `fields`. `writeV2`/`writeV1` ask for a version the file may
// not hold yet; a version the file holds is always brought up to date, since
// readers prefer v2 and a stale one would undo the edit.
Id3Rewrite PlanId3Rewrite(const metadata::ByteSource& file, const Id3Fields& fields, bool writeV2, bool writeV1);

// The 128-byte v1 tag: Latin-1 with "?" for other characters, cut to each field's width.
std::vector<uint8_t> MakeId3v1Tag(const Id3Fields& fields);

}  // namespace hub::tags
