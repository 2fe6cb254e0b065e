// Item records kept small: a list of tens of thousands of tracks would be as
// many blocks of 3.3 KB, nearly all of it empty text fields. A packed record
// is the record's fixed bytes, then the length of each text field, then the
// texts one after another, in one arena for the whole list. Text fields are
// stored up to their last byte that is not zero, so unpacking gives back the
// record byte for byte and every reader sees what the listing built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/records.h"
#include "platform/kernel/bulk_memory.h"
#include "shell/namespace/pidl_access.h"
#include "shell/namespace/pidl_routines.h"

namespace hub {

// One packed record, read as PidlItem reads a whole one (same readers, same
// answers). Valid while its list is neither changed nor gone.
class PackedItem {
 public:
  explicit PackedItem(const uint8_t* packed) : p_(packed) {}

  uint32_t Kind() const { return Fixed32(pidl_offset::kKind); }
  uint32_t SubKind() const { return Key(0); }
  uint32_t Key(int word) const { return Fixed32(pidl_offset::kId + 4 * static_cast<size_t>(word & 3)); }
  KernelId Id() const;
  uint32_t Position() const { return Fixed32(pidl_offset::kPosition); }
  uint32_t Class() const { return Fixed32(pidl_offset::kClass); }
  std::string_view Name() const { return TextAt(pidl_offset::kName); }
  std::string_view Text() const { return TextAt(pidl_offset::kText); }
  uint32_t TrackU32(size_t offset) const { return Fixed32(pidl_offset::kTrack + offset); }
  uint16_t TrackU16(size_t offset) const;
  uint8_t TrackByte(size_t offset) const;
  std::string_view TrackText(size_t offset) const { return TextAt(pidl_offset::kTrack + offset); }
  std::string_view TrackPath() const { return TextAt(pidl_offset::kTrack); }
  uint32_t UsedKB() const { return Fixed32(pidl_offset::kUsedKB); }
  uint32_t FreeKB() const { return Fixed32(pidl_offset::kFreeKB); }
  uint32_t Size() const { return Fixed32(pidl_offset::kSize); }
  uint32_t Count() const { return Fixed32(pidl_offset::kCount); }

 private:
  uint32_t Fixed32(size_t offset) const;
  // The text of the field starting at `offset` of the record, up to its NUL.
  std::string_view TextAt(size_t offset) const;
  const uint8_t* p_;
};

class PackedItems {
 public:
  // Packs a checked record; answers its index.
  size_t Add(const PidlItem& item);
  // Packs the record made of three parts as Add packs it whole, without
  // making it: `head` its bytes before the track record, `track` that record,
  // `tail` its bytes after it (kPidlRecordSize - pidl_offset::kUsedKB).
  size_t Add(const uint8_t* head, const _AUDIODATA& track, const uint8_t* tail);
  size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  PackedItem operator[](size_t i) const { return PackedItem(starts_[i]); }
  // The record again, byte for byte, as a one-item list of the shell
  // allocator; null when the allocator has no memory.
  OwnedIdList Unpack(size_t i) const;
  void Clear();
  // The bytes the list holds (for tests and measurement).
  size_t Bytes() const;

 private:
  struct Parts;  // a record in three parts
  size_t AddParts(const Parts& record);
  // The arena grows by chunks, never moved (a list of 50,000 rows would
  // otherwise be copied whole at each doubling); a chunk twice the last, up
  // to a bound, from memory mapped with its pages present.
  uint8_t* Room(size_t bytes);

  std::vector<platform::BulkMemory> chunks_;
  size_t chunkUsed_ = 0;
  std::vector<const uint8_t*> starts_;
};

}  // namespace hub
