// Track record batches: the area's encoding and the walks that read them.
#include "common/track_records.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/kernel_device.h"
#include "common/text.h"

namespace hub {
namespace {

constexpr size_t kHeaderBytes = 16;  // count, flags, total, bytes used

// The fixed parts of _AUDIODATA between its texts, copied as they lie.
struct RawSpan {
  size_t offset;
  size_t size;
};
constexpr RawSpan kRawSpans[] = {
    {offsetof(_AUDIODATA, locked), offsetof(_AUDIODATA, artist) - offsetof(_AUDIODATA, locked)},
    {offsetof(_AUDIODATA, compilation), offsetof(_AUDIODATA, text8) - offsetof(_AUDIODATA, compilation)},
    {offsetof(_AUDIODATA, value2464), sizeof(_AUDIODATA) - offsetof(_AUDIODATA, value2464)},
};

template <class F>
void ForEachRecordText(_AUDIODATA& r, F&& f) {
  f(r.path);
  for (KernelTextField* t : {&r.artist, &r.album, &r.title, &r.genre, &r.comment, &r.composer, &r.text7, &r.text8}) f(*t);
}

void Put32(unsigned char* at, uint32_t v) { std::memcpy(at, &v, 4); }
uint32_t Get32(const unsigned char* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

// Appends into a bounded span; `ok` turns false at the first byte that does not fit.
class AreaOut {
 public:
  AreaOut(unsigned char* at, size_t room) : at_(at), room_(room) {}
  void Bytes(const void* data, size_t n) {
    if (!ok || n > room_ - used_) {
      ok = false;
      return;
    }
    if (n > 0) std::memcpy(at_ + used_, data, n);  // an empty text may have no data at all
    used_ += n;
  }
  void U8(uint8_t v) { Bytes(&v, 1); }
  void U16(uint16_t v) { Bytes(&v, 2); }
  void Text(std::string_view t, size_t lengthBytes) {
    if (lengthBytes == 1) U8(static_cast<uint8_t>(t.size()));
    else U16(static_cast<uint16_t>(t.size()));
    Bytes(t.data(), t.size());
  }
  void Id(const KernelId& id) {
    Bytes(id.key, sizeof id.key);
    Text(id.Name(), 1);
  }
  size_t Used() const { return used_; }
  bool ok = true;

 private:
  unsigned char* at_;
  size_t room_;
  size_t used_ = 0;
};

class AreaIn {
 public:
  AreaIn(const unsigned char* at, size_t size) : at_(at), size_(size) {}
  bool Bytes(void* out, size_t n) {
    if (n > size_ - used_) return false;
    std::memcpy(out, at_ + used_, n);
    used_ += n;
    return true;
  }
  bool Text(std::string_view& out, size_t lengthBytes, size_t cap) {
    size_t n = 0;
    if (lengthBytes == 1) {
      uint8_t v;
      if (!Bytes(&v, 1)) return false;
      n = v;
    } else {
      uint16_t v;
      if (!Bytes(&v, 2)) return false;
      n = v;
    }
    if (n > cap || n > size_ - used_) return false;
    out = std::string_view(reinterpret_cast<const char*>(at_ + used_), n);
    used_ += n;
    return true;
  }
  bool Id(KernelId& id) {
    std::string_view name;
    if (!Bytes(id.key, sizeof id.key) || !Text(name, 1, kKernelIdNameSize - 1)) return false;
    id.SetName(name);
    return true;
  }
  size_t Used() const { return used_; }

 private:
  const unsigned char* at_;
  size_t size_;
  size_t used_ = 0;
};

[[noreturn]] void ThrowUnreadable() {
  throw std::runtime_error("The device answered a batch of track records that cannot be read.");
}

}  // namespace

size_t WriteTrackRecordIds(KdpRecordArea& area, std::span<const KernelId> ids) {
  AreaOut out(area.bytes + 4, kTrackRecordIdsBytes - 4);
  uint32_t count = 0;
  for (const KernelId& id : ids) {
    if (count == kMaxTrackRecordIds) break;
    out.Id(id);
    if (!out.ok) break;
    ++count;
  }
  Put32(area.bytes, count);
  return count;
}

std::vector<KernelId> ReadTrackRecordIds(const KdpRecordArea& area) {
  uint32_t count = Get32(area.bytes);
  AreaIn in(area.bytes + 4, kTrackRecordIdsBytes - 4);
  std::vector<KernelId> ids;
  for (uint32_t i = 0; i < count && i < kMaxTrackRecordIds; ++i) {
    KernelId id;
    if (!in.Id(id)) break;
    ids.push_back(id);
  }
  return ids;
}

TrackRecordWriter::TrackRecordWriter(KdpRecordArea& area) : area_(area), used_(kHeaderBytes) {}

namespace {
// An entry at `at`: answers its bytes, 0 when it does not fit in `room`.
size_t WriteRecordEntry(unsigned char* at, size_t room, const KernelId& id, const _AUDIODATA* record,
                  std::span<const std::string_view> texts) {
  AreaOut out(at, room);
  out.U16(0);  // the entry's size, filled in below
  out.U8(record ? 1 : 0);
  out.Id(id);
  if (record) {
    for (const RawSpan& span : kRawSpans) out.Bytes(reinterpret_cast<const unsigned char*>(record) + span.offset, span.size);
    for (std::string_view text : texts) out.Text(text, 2);
  }
  if (!out.ok) return 0;
  uint16_t size = static_cast<uint16_t>(out.Used());
  std::memcpy(at, &size, 2);
  return out.Used();
}
}  // namespace

bool TrackRecordWriter::Add(const KernelId& id, const _AUDIODATA* record) {
  std::array<std::string_view, kTexts> texts;
  if (record) {
    size_t f = 0;
    ForEachRecordText(const_cast<_AUDIODATA&>(*record), [&](auto& field) { texts[f++] = field.Get(); });
  }
  size_t n = WriteRecordEntry(area_.bytes + used_, kKdpRecordAreaSize - used_, id, record, texts);
  if (n == 0) return false;
  used_ += n;
  ++count_;
  return true;
}

bool TrackRecordWriter::Add(const KernelId& id, const _AUDIODATA& fixed, std::span<const std::string_view, kTexts> texts) {
  std::array<std::string_view, kTexts> cut;
  for (size_t f = 0; f < kTexts; ++f) {
    std::string_view t = texts[f].substr(0, Utf8CutLength(texts[f], f == 0 ? sizeof fixed.path.text : sizeof fixed.artist.text));
    cut[f] = t.substr(0, std::min(t.find('\0'), t.size()));
  }
  size_t n = WriteRecordEntry(area_.bytes + used_, kKdpRecordAreaSize - used_, id, &fixed, cut);
  if (n == 0) return false;
  used_ += n;
  ++count_;
  return true;
}

void TrackRecordWriter::Finish(bool ended, uint32_t total) {
  Put32(area_.bytes, count_);
  Put32(area_.bytes + 4, ended ? kTrackRecordsEnded : 0);
  Put32(area_.bytes + 8, total);
  Put32(area_.bytes + 12, static_cast<uint32_t>(used_));
}

bool TrackRecordsEnded(const KdpRecordArea& area) { return (Get32(area.bytes + 4) & kTrackRecordsEnded) != 0; }

std::unique_ptr<KdpRecordArea> NewTrackRecordArea() {
  auto area = std::make_unique_for_overwrite<KdpRecordArea>();
  std::memset(area->bytes, 0, kTrackRecordRequestBytes);
  return area;
}

size_t TrackRecordAnswerBytes(const KdpRecordArea& area) {
  // An answer that does not say (or says too much) travels whole.
  uint32_t used = Get32(area.bytes + 12);
  return used < kHeaderBytes || used > kKdpRecordAreaSize ? kKdpRecordAreaSize : used;
}

namespace {

// How many bytes of each text field of an entry's record may be other than
// zero: a record read into the same entry again clears only those, not the
// whole field (a walk reads tens of thousands).
using TextExtents = std::array<uint16_t, 9>;

// Reads the entry at `at` into `entry`; answers the entry's size.
size_t ReadEntry(const KdpRecordArea& area, size_t at, TrackRecordEntry& entry, TextExtents& extents) {
  uint16_t size;
  if (kKdpRecordAreaSize - at < 2) ThrowUnreadable();
  std::memcpy(&size, area.bytes + at, 2);
  if (size < 2 || size > kKdpRecordAreaSize - at) ThrowUnreadable();
  AreaIn in(area.bytes + at + 2, size - 2u);
  uint8_t exists;
  if (!in.Bytes(&exists, 1) || !in.Id(entry.id)) ThrowUnreadable();
  entry.exists = exists != 0;
  _AUDIODATA& r = entry.record;
  if (entry.exists) {
    for (const RawSpan& span : kRawSpans)
      if (!in.Bytes(reinterpret_cast<unsigned char*>(&r) + span.offset, span.size)) ThrowUnreadable();
    bool ok = true;
    size_t f = 0;
    ForEachRecordText(r, [&](auto& field) {
      std::string_view text;
      if (ok && in.Text(text, 2, sizeof field.text)) {
        // As Set writes it (a text from the area fits its field whole).
        if (!text.empty()) std::memcpy(field.text, text.data(), text.size());
        if (extents[f] > text.size()) std::memset(field.text + text.size(), 0, extents[f] - text.size());
        extents[f] = static_cast<uint16_t>(text.size());
      } else {
        ok = false;
      }
      ++f;
    });
    if (!ok) ThrowUnreadable();
    // The copied spans hold no texts; restore what a record always has.
    r.Terminate();
  } else {
    r.Init();  // an entry read before into the same place leaves nothing
    extents = {};
  }
  if (in.Used() != size - 2u) ThrowUnreadable();
  return size;
}

TrackRecordBatch ReadHeader(const KdpRecordArea& area, uint32_t& count) {
  TrackRecordBatch batch;
  count = Get32(area.bytes);
  batch.ended = TrackRecordsEnded(area);
  batch.total = Get32(area.bytes + 8);
  // Each entry takes at least its size, flag and id's key words.
  if (count > (kKdpRecordAreaSize - kHeaderBytes) / 20) ThrowUnreadable();
  return batch;
}

}  // namespace

TrackRecordBatch ReadTrackRecords(const KdpRecordArea& area) {
  uint32_t count = 0;
  TrackRecordBatch batch = ReadHeader(area, count);
  batch.entries.resize(count);
  size_t at = kHeaderBytes;
  for (TrackRecordEntry& entry : batch.entries) {
    TextExtents extents{};  // a new entry is all zero
    at += ReadEntry(area, at, entry, extents);
  }
  return batch;
}

TrackRecordBatch VisitTrackRecords(const KdpRecordArea& area, const std::function<bool(const TrackRecordEntry&)>& visit) {
  uint32_t count = 0;
  TrackRecordBatch batch = ReadHeader(area, count);
  auto entry = std::make_unique<TrackRecordEntry>();
  TextExtents extents{};
  size_t at = kHeaderBytes;
  for (uint32_t i = 0; i < count; ++i) {
    at += ReadEntry(area, at, *entry, extents);
    if (!visit(*entry)) break;
  }
  return batch;
}

int WalkTrackRecords(KernelDevice& device, TrackRecordWalk walk, const KernelId& scope, const TrackRecordVisit& visit) {
  auto area = NewTrackRecordArea();
  int total = 0;
  for (int start = 1;; start = 0) {
    device.GetTrackRecordsOfWalk(walk, start, scope, *area);
    bool stopped = false;
    size_t seen = 0;
    TrackRecordBatch batch = VisitTrackRecords(*area, [&](const TrackRecordEntry& entry) {
      ++seen;
      stopped = !visit(entry);
      return !stopped;
    });
    if (start) total = static_cast<int>(batch.total);
    // A batch with nothing in it and no end would never move on.
    if (stopped || batch.ended || seen == 0) return total;
  }
}

void FetchTrackRecords(KernelDevice& device, std::span<const KernelId> ids, const TrackRecordVisit& visit) {
  auto area = NewTrackRecordArea();
  size_t done = 0;
  while (done < ids.size()) {
    size_t sent = WriteTrackRecordIds(*area, ids.subspan(done));
    if (sent == 0) ThrowUnreadable();
    device.GetTrackRecords(kTrackRecordsOfIds, 1, KernelId(), *area);
    bool stopped = false;
    uint32_t count = 0;
    ReadHeader(*area, count);
    if (count == 0 || count > sent) ThrowUnreadable();
    VisitTrackRecords(*area, [&](const TrackRecordEntry& entry) {
      // The answer names the ids asked, in order.
      if (entry.id.key[0] != ids[done].key[0] || entry.id.key[1] != ids[done].key[1]) ThrowUnreadable();
      ++done;
      stopped = !visit(entry);
      return !stopped;
    });
    if (stopped) return;
  }
}

}  // namespace hub
