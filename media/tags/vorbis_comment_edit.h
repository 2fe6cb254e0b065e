// The Vorbis comment list of Ogg Vorbis and FLAC: parsed, edited by the
// readers' own name rules, and written back with everything else kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/records.h"

namespace hub::tags {

struct VorbisCommentList {
  std::string vendor;
  std::vector<std::string> entries;  // "NAME=value" as stored
  std::vector<uint8_t> trailing;     // whatever follows the entries (Ogg's framing bit), kept
};

// The list at the start of `data` (after Ogg's packet type and "vorbis");
// nothing when a length runs past the end.
std::optional<VorbisCommentList> ParseVorbisCommentList(const uint8_t* data, size_t size);
std::vector<uint8_t> SerializeVorbisCommentList(const VorbisCommentList& list);

// Applies the fields of `wanted` that differ from `current` (what the reader
// reads now): the first entry of a name is replaced where it stands and later
// ones of that name dropped; an empty text or a zero number removes the name.
// A name that overrides another on reading (PERFORMER over ARTIST,
// DESCRIPTION over COMMENT) is changed along with it where the file has it.
void EditVorbisComments(VorbisCommentList& list, const _AUDIODATA& wanted, const _AUDIODATA& current);

}  // namespace hub::tags
