// A tag rewrite planned from the original file: the new file as pieces, each
// either new bytes or a range of the original, which the tag writer copies
// into a file beside it and renames over the original when whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/records.h"
#include "media/metadata/byte_source.h"

namespace hub::tags {

struct RewritePiece {
  std::vector<uint8_t> bytes;  // written first
  uint64_t from = 0, to = 0;   // then the original's bytes [from, to)
};

struct FileRewrite {
  std::string refusal;  // why the file cannot be written without loss; empty when it can
  std::vector<RewritePiece> pieces;
};

// The planners of the formats whose tags are text comments or items. `wanted`
// is the edited track, `current` what the format's reader reads from the file
// now: a field whose value did not change is left as the file stores it.
FileRewrite PlanOggRewrite(const metadata::ByteSource& file, const _AUDIODATA& wanted, const _AUDIODATA& current);
FileRewrite PlanFlacRewrite(const metadata::ByteSource& file, const _AUDIODATA& wanted, const _AUDIODATA& current);
FileRewrite PlanMp4Rewrite(const metadata::ByteSource& file, const _AUDIODATA& wanted, const _AUDIODATA& current);

}  // namespace hub::tags
