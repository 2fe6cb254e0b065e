// Packing and reading item records.
#include "shell/namespace/packed_items.h"

#include <array>
#include <cstring>
#include <new>

#include <algorithm>

#include "platform/com/shell_allocator.h"
#include "platform/shell/item_id_list.h"

namespace hub {
namespace {

// One text field of the fixed-size record: where it starts, how many text bytes it holds, and how
// many bytes after them belong to it. Packing drops every field from the fixed bytes and stores
// only its used text and, when needed, its tail.
struct TextRange {
  size_t offset;    // in the record
  size_t capacity;  // the text bytes of the field
  size_t tail;      // the bytes after them that belong to the field (terminator, padding, capacity)
};

constexpr size_t kT = pidl_offset::kTrack;
constexpr size_t kTextBytes = sizeof(KernelTextField::text);
// The bytes after a packed field's text; the static_assert makes the path field's tail the same
// size, so one zero table and one capacity check serve both.
constexpr size_t kPackedFieldTail = sizeof(KernelTextField) - kTextBytes;
static_assert(kPackedFieldTail == sizeof(KernelPathField) - sizeof(KernelPathField::text));
// Every text field of the record, in the order they lie.
constexpr std::array<TextRange, 12> kTexts = {{
    {pidl_offset::kId + offsetof(KernelId, name), kKernelIdNameSize, sizeof(KernelId::padding)},
    {pidl_offset::kName, kTextBytes, kPackedFieldTail},
    {pidl_offset::kText, kTextBytes, kPackedFieldTail},
    {kT + offsetof(_AUDIODATA, path), sizeof(KernelPathField::text), kPackedFieldTail},
    {kT + offsetof(_AUDIODATA, artist), kTextBytes, kPackedFieldTail},
    {kT + offsetof(_AUDIODATA, album), kTextBytes, kPackedFieldTail},
    {kT + offsetof(_AUDIODATA, title), kTextBytes, kPackedFieldTail},
    {kT + offsetof(_AUDIODATA, genre), kTextBytes, kPackedFieldTail},
    {kT + offsetof(_AUDIODATA, comment), kTextBytes, kPackedFieldTail},
    {kT + offsetof(_AUDIODATA, composer), kTextBytes, kPackedFieldTail},
    {kT + offsetof(_AUDIODATA, text7), kTextBytes, kPackedFieldTail},
    {kT + offsetof(_AUDIODATA, text8), kTextBytes, kPackedFieldTail},
}};

constexpr size_t TextTotal() {
  size_t n = 0;
  for (const TextRange& r : kTexts) n += r.capacity + r.tail;
  return n;
}
// A field's tail is nearly always zeros, or zeros and the field's capacity
// word (a record's texts): two bits a field say which, and only other tails
// are kept, after the texts.
enum PackedTailCode : uint32_t { kPackedTailZero = 0, kPackedTailCapacity = 1, kPackedTailKept = 2 };
// The record's bytes outside every field; each packed item starts with them, copied as they lie.
constexpr size_t kFixedBytes = kPidlRecordSize - TextTotal();
constexpr size_t kCodesBytes = 4;
// Twelve fields at two bits each must fit in the one codes word.
static_assert(2 * 12 <= 8 * kCodesBytes);
constexpr size_t kLengthsBytes = 2 * kTexts.size();
// A packed item is laid out as the fixed bytes, the codes word, then twelve 16-bit kept lengths;
// the texts follow in field order, then the kept tails.
constexpr size_t kHeadBytes = kFixedBytes + kCodesBytes + kLengthsBytes;

// Packing and unpacking walk the fields in order and copy the gaps between them, so fields must
// not overlap, must rise in offset and must end inside the record.
constexpr bool RangesInOrder() {
  for (size_t i = 1; i < kTexts.size(); ++i)
    if (kTexts[i].offset < kTexts[i - 1].offset + kTexts[i - 1].capacity + kTexts[i - 1].tail) return false;
  return kTexts.back().offset + kTexts.back().capacity + kTexts.back().tail <= kPidlRecordSize;
}
static_assert(RangesInOrder());

// Where the record's byte `offset` (outside every field) lies among the fixed bytes.
constexpr size_t FixedOffsetOf(size_t offset) {
  // Subtracts the full size of every field that starts before `offset`. For example, with one
  // 32-byte field plus an 8-byte tail at offset 16, record byte 60 is fixed byte 20.
  size_t skipped = 0;
  for (const TextRange& r : kTexts)
    if (r.offset < offset) skipped += r.capacity + r.tail;
  return offset - skipped;
}

// Zero when the whole tail is zeros; capacity only for a full-size tail whose first four bytes are
// zero and whose next word equals the field's capacity; anything else must be kept byte for byte.
PackedTailCode CodeOfTail(const uint8_t* tail, const TextRange& r) {
  static constexpr uint8_t kZeros[kPackedFieldTail] = {};
  if (std::memcmp(tail, kZeros, r.tail) == 0) return kPackedTailZero;
  if (r.tail == kPackedFieldTail && std::memcmp(tail, kZeros, 4) == 0 && platform::ReadLittleEndian32(tail + 4) == r.capacity)
    return kPackedTailCapacity;
  return kPackedTailKept;
}

// The field's bytes up to its last one that is not zero. The text ends at
// its first NUL, and the bytes after it are zero in every record a listing
// builds: found without a byte-by-byte walk back.
size_t KeptLength(const uint8_t* field, size_t capacity) {
  // The zero table covers the largest capacity. Say "ab\0\0x\0" has capacity 6: strnlen gives 2,
  // the rest is not all zeros, and the walk back stops at 5, so "ab\0\0x" is kept and no byte is
  // lost.
  static constexpr uint8_t kZeros[kKernelIdNameSize + 8] = {};
  static_assert(sizeof(KernelPathField::text) <= sizeof kZeros);
  size_t n = ::strnlen(reinterpret_cast<const char*>(field), capacity);
  if (std::memcmp(field + n, kZeros, capacity - n) == 0) return n;
  size_t end = capacity;
  while (end > n && field[end - 1] == 0) --end;
  return end;
}

// Reads field `field`'s kept length from the lengths table that follows the fixed bytes and the
// codes word.
uint16_t LengthOf(const uint8_t* p, size_t field) {
  return platform::ReadLittleEndian16(p + kFixedBytes + kCodesBytes + 2 * field);
}
// Takes the two bits at position 2 × field of the codes word.
PackedTailCode TailCodeOf(const uint8_t* p, size_t field) {
  return static_cast<PackedTailCode>(platform::ReadLittleEndian32(p + kFixedBytes) >> (2 * field) & 3);
}

// A record's bytes in three parts: before the track record, the track
// record, after it. No text field crosses from one part to the next.
constexpr size_t kPackedTrackEnd = pidl_offset::kTrack + sizeof(_AUDIODATA);
// The third part starts where the used-KB value lies.
static_assert(kPackedTrackEnd == pidl_offset::kUsedKB);
// Lets Parts::Copy and At treat every field as lying wholly in one part.
constexpr bool TextsStayInTheirParts() {
  for (const TextRange& r : kTexts)
    for (size_t cut : {pidl_offset::kTrack, kPackedTrackEnd})
      if (r.offset < cut && cut < r.offset + r.capacity + r.tail) return false;
  return true;
}
static_assert(TextsStayInTheirParts());


}  // namespace

// Lets a record be packed from three separate buffers (a head, a separate _AUDIODATA, a tail) as
// well as from one whole record.
struct PackedItems::Parts {
  const uint8_t* head;
  const uint8_t* track;
  const uint8_t* tail;
  const uint8_t* At(size_t offset) const {
    return offset < pidl_offset::kTrack ? head + offset
           : offset < kPackedTrackEnd         ? track + (offset - pidl_offset::kTrack)
                                        : tail + (offset - kPackedTrackEnd);
  }
  // Copies the record's bytes [from, to) to `out`; answers the end of what it wrote.
  uint8_t* Copy(uint8_t* out, size_t from, size_t to) const {
    // For each part boundary, copies the piece of [from, to) that lies before it, so no memcpy
    // crosses parts. With `from` in the head and `to` inside the track, the first pass copies up
    // to kTrack from the head and the second copies the rest from the track.
    for (size_t cut : {pidl_offset::kTrack, kPackedTrackEnd, size_t{kPidlRecordSize}}) {
      if (from >= to) break;
      if (from >= cut) continue;
      size_t end = std::min(cut, to);
      std::memcpy(out, At(from), end - from);
      out += end - from;
      from = end;
    }
    return out;
  }
};

// Record offsets are turned into fixed-byte offsets, so `offset` must lie outside every field.
uint32_t PackedItem::Fixed32(size_t offset) const { return platform::ReadLittleEndian32(p_ + FixedOffsetOf(offset)); }
uint16_t PackedItem::TrackU16(size_t offset) const {
  return platform::ReadLittleEndian16(p_ + FixedOffsetOf(pidl_offset::kTrack + offset));
}
uint8_t PackedItem::TrackByte(size_t offset) const { return p_[FixedOffsetOf(pidl_offset::kTrack + offset)]; }

// Adds up the kept lengths of the fields before the one starting at `offset`; an offset that
// starts no field gives an empty view.
std::string_view PackedItem::TextAt(size_t offset) const {
  size_t at = kHeadBytes;
  for (size_t f = 0; f < kTexts.size(); ++f) {
    size_t n = LengthOf(p_, f);
    if (kTexts[f].offset == offset) return ReadBoundedText(reinterpret_cast<const char*>(p_ + at), n);
    at += n;
  }
  return {};
}

KernelId PackedItem::Id() const {
  // The name is zeroed first so that bytes past its kept length read as zero.
  KernelId id;
  for (int w = 0; w < 4; ++w) id.key[w] = Key(w);
  std::memset(id.name, 0, kKernelIdNameSize);
  size_t n = LengthOf(p_, 0);
  std::memcpy(id.name, p_ + kHeadBytes, n);
  id.Terminate();
  return id;
}

size_t PackedItems::Add(const PidlItem& item) {
  const uint8_t* record = item.bytes();
  return AddParts(Parts{record, record + pidl_offset::kTrack, record + kPackedTrackEnd});
}

size_t PackedItems::Add(const uint8_t* head, const _AUDIODATA& track, const uint8_t* tail) {
  return AddParts(Parts{head, reinterpret_cast<const uint8_t*>(&track), tail});
}

// Two passes: the first measures each field's kept length and tail code to size the room exactly;
// the second writes the head, texts and kept tails in the order Unpack and TextAt read them.
size_t PackedItems::AddParts(const Parts& record) {
  std::array<uint16_t, kTexts.size()> lengths{};
  uint32_t codes = 0;
  size_t texts = 0;
  for (size_t f = 0; f < kTexts.size(); ++f) {
    const TextRange& r = kTexts[f];
    lengths[f] = static_cast<uint16_t>(KeptLength(record.At(r.offset), r.capacity));
    texts += lengths[f];
    const PackedTailCode code = CodeOfTail(record.At(r.offset + r.capacity), r);
    codes |= static_cast<uint32_t>(code) << (2 * f);
    // Only a kept tail takes space; zero and capacity tails are rebuilt from their code.
    if (code == kPackedTailKept) texts += r.tail;
  }
  uint8_t* out = Room(kHeadBytes + texts);
  const uint8_t* start = out;
  size_t from = 0;
  // Copies the fixed bytes between fields; `from` jumps over each whole field.
  for (const TextRange& r : kTexts) {
    out = record.Copy(out, from, r.offset);
    from = r.offset + r.capacity + r.tail;
  }
  // The fixed bytes after the last field.
  out = record.Copy(out, from, kPidlRecordSize);
  platform::WriteLittleEndian32(out, codes);
  out += kCodesBytes;
  for (uint16_t n : lengths) {
    platform::WriteLittleEndian16(out, n);
    out += 2;
  }
  for (size_t f = 0; f < kTexts.size(); ++f) {
    std::memcpy(out, record.At(kTexts[f].offset), lengths[f]);
    out += lengths[f];
  }
  for (size_t f = 0; f < kTexts.size(); ++f) {
    if ((codes >> (2 * f) & 3) != kPackedTailKept) continue;
    std::memcpy(out, record.At(kTexts[f].offset + kTexts[f].capacity), kTexts[f].tail);
    out += kTexts[f].tail;
  }
  starts_.push_back(start);
  return starts_.size() - 1;
}

OwnedIdList PackedItems::Unpack(size_t i) const {
  // Allocates a whole block from the shell allocator; on failure the null list is returned.
  OwnedIdList list(static_cast<platform::ITEMIDLIST*>(platform::ShellAllocator().Alloc(kPidlBlockSize)));
  if (!list) return list;
  auto* out = reinterpret_cast<uint8_t*>(list.get());
  // Zeroing first restores every zero tail, every byte after a kept text and the tail's first four
  // bytes in the capacity case.
  std::memset(out, 0, kPidlBlockSize);
  const uint8_t* p = starts_[i];
  size_t to = 0;
  const uint8_t* fixed = p;
  // Puts the fixed bytes back into the gaps between fields, mirroring AddParts.
  for (const TextRange& r : kTexts) {
    std::memcpy(out + to, fixed, r.offset - to);
    fixed += r.offset - to;
    to = r.offset + r.capacity + r.tail;
  }
  std::memcpy(out + to, fixed, kPidlRecordSize - to);
  const uint8_t* text = p + kHeadBytes;
  for (size_t f = 0; f < kTexts.size(); ++f) {
    size_t n = LengthOf(p, f);
    std::memcpy(out + kTexts[f].offset, text, n);
    text += n;
  }
  // Kept tails follow the texts in field order, as AddParts wrote them.
  for (size_t f = 0; f < kTexts.size(); ++f) {
    uint8_t* tail = out + kTexts[f].offset + kTexts[f].capacity;
    switch (TailCodeOf(p, f)) {
      case kPackedTailZero: break;
      case kPackedTailCapacity: platform::WriteLittleEndian32(tail + 4, static_cast<uint32_t>(kTexts[f].capacity)); break;
      case kPackedTailKept:
        std::memcpy(tail, text, kTexts[f].tail);
        text += kTexts[f].tail;
        break;
      default: break;
    }
  }
  return list;
}

uint8_t* PackedItems::Room(size_t bytes) {
  // Chunks start at 64 KiB and double up to 4 MiB; the static_assert means one record at its
  // largest fits in the first chunk, and chunks never shrink, so a fresh chunk always has room.
  constexpr size_t kFirstChunk = 64 * 1024, kLastChunk = 4 * 1024 * 1024;
  static_assert(kHeadBytes + TextTotal() <= kFirstChunk);
  // A new chunk is taken when the current one cannot hold `bytes`; the rest of the old chunk goes
  // unused.
  if (chunks_.empty() || chunks_.back().size() - chunkUsed_ < bytes) {
    platform::BulkMemory chunk(chunks_.empty() ? kFirstChunk : std::min(2 * chunks_.back().size(), kLastChunk));
    if (!chunk.data()) throw std::bad_alloc();
    chunks_.push_back(std::move(chunk));
    chunkUsed_ = 0;
  }
  uint8_t* at = chunks_.back().data() + chunkUsed_;
  chunkUsed_ += bytes;
  return at;
}

// Counts memory held, not used: the pointer vector's capacity plus the full size of every chunk.
size_t PackedItems::Bytes() const {
  size_t bytes = starts_.capacity() * sizeof(const uint8_t*);
  for (const platform::BulkMemory& chunk : chunks_) bytes += chunk.size();
  return bytes;
}

void PackedItems::Clear() {
  chunks_.clear();
  chunkUsed_ = 0;
  // Assigning an empty vector also gives back its capacity, which Bytes counts.
  starts_ = {};
}

}  // namespace hub
