// Fuzz target: the ogg reader over a file held in memory.
#include "fuzz_common.h"
#include "media/metadata/track_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hub::metadata::MemoryByteSource source(data, size);
  hub::_AUDIODATA record = hub::test::FuzzRecord(hub::kFileTypeOgg, size);
  hub::metadata::ReadOggTags(source, record);
  record.Terminate();
  return 0;
}
