// Fuzz target: the Ogg, FLAC and MP4 tag rewrites planned over a file held in
// memory (each planner walks the hostile file's pages, blocks or atoms), the
// first byte choosing the planner.
#include "common/records.h"
#include "media/metadata/byte_source.h"
#include "media/tags/file_rewrite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  hub::metadata::MemoryByteSource source(data + 1, size - 1);
  hub::_AUDIODATA wanted, current;
  wanted.title.Set("Fuzzed title");
  wanted.artist.Set("Fuzzed artist");
  wanted.comment.Set("note");
  wanted.trackNumber = 7;
  current.year = 1999;
  switch (data[0] % 3) {
    case 0: (void)hub::tags::PlanOggRewrite(source, wanted, current); break;
    case 1: (void)hub::tags::PlanFlacRewrite(source, wanted, current); break;
    default: (void)hub::tags::PlanMp4Rewrite(source, wanted, current); break;
  }
  return 0;
}
