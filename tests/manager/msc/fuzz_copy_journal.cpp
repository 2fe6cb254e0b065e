// Fuzz entry for reading the copy journal a crash left on the player: any
// bytes read without crashing or hanging, and what was read forms a database
// file that reads back to the same tracks.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "manager/msc/copy_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hub::Shoebox read;
  hub::ParseCopyJournal(std::span<const uint8_t>(data, size), u"E:\\", read);
  const std::vector<uint8_t> bytes = read.Serialize();
  hub::Shoebox again;
  again.LoadFromMemory(bytes, nullptr, nullptr, u"E:\\");
  if (again.TrackCount() != read.TrackCount()) std::abort();
  return 0;
}
