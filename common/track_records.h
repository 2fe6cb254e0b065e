// Batches of whole track records in a request block's record area: one
// request answers as many records as fit, instead of one request per track.
//
// The area of a request for ids: a 32-bit count, then each id (its four key
// words, a name length byte and the name). The area of an answer: a header
// (count, flags, the walk's length when it starts), then per entry its size,
// whether the track exists, its id and, when it does, its record: the fixed
// fields as they lie in _AUDIODATA and each text as a length and its bytes.
// Integers are little-endian as the block's are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/kdp_block.h"
#include "common/records.h"

namespace hub {

class KernelDevice;

// The walks of KernelDevice::GetTrackRecords.
enum TrackRecordWalk : int {
  kTrackRecordsOfIds = 0,      // the ids in the area, in order
  kTrackRecordsAll = 1,        // every track, as GetFirstTrack/GetNextTrack walk them
  kTrackRecordsFound = 2,      // the results of the caller's last FindTracks
  kTrackRecordsPlaylist = 3,   // the entries of the playlist `scope`
};

// Answer flags: the walk has nothing more (for ids: every id was answered).
inline constexpr uint32_t kTrackRecordsEnded = 1;
// Ids one request can carry (their part of the area stays clear of the
// long text's last bytes, which the server bounds).
inline constexpr size_t kMaxTrackRecordIds = 128;
inline constexpr size_t kTrackRecordIdsBytes = 4096;

// Writes the ids of a request for records into the area; answers how many of
// `ids` it holds (up to kMaxTrackRecordIds and the bytes their names take).
size_t WriteTrackRecordIds(KdpRecordArea& area, std::span<const KernelId> ids);
// The ids of a request; a damaged list ends where it stops being readable.
std::vector<KernelId> ReadTrackRecordIds(const KdpRecordArea& area);

// Fills an answer: Add as long as it answers true, then Finish.
class TrackRecordWriter {
 public:
  explicit TrackRecordWriter(KdpRecordArea& area);
  // False (and nothing written) when the entry does not fit.
  bool Add(const KernelId& id, const _AUDIODATA* record);
  // The same for a record whose texts are given apart (a device that keeps
  // them in another form, without filling the record's fields): `fixed`
  // gives every other field; each text is cut as its field would cut it.
  // The texts in the record's order: path, artist, album, title, genre,
  // comment, composer, text7, text8.
  static constexpr size_t kTexts = 9;
  bool Add(const KernelId& id, const _AUDIODATA& fixed, std::span<const std::string_view, kTexts> texts);
  void Finish(bool ended, uint32_t total);
  uint32_t Count() const { return count_; }

 private:
  KdpRecordArea& area_;
  size_t used_;
  uint32_t count_ = 0;
};

struct TrackRecordEntry {
  KernelId id;
  bool exists = false;
  _AUDIODATA record;
};

struct TrackRecordBatch {
  std::vector<TrackRecordEntry> entries;
  bool ended = false;
  uint32_t total = 0;
};

// Reads an answer; throws std::runtime_error when it cannot be read whole
// (records read wrongly would show other tracks).
TrackRecordBatch ReadTrackRecords(const KdpRecordArea& area);
// The same, an entry at a time into one entry (a batch of a thousand whole
// records would take megabytes): `visit` answers false to stop. Answers the
// batch's header (its entries left empty); throws as ReadTrackRecords at the
// first entry that cannot be read.
TrackRecordBatch VisitTrackRecords(const KdpRecordArea& area, const std::function<bool(const TrackRecordEntry&)>& visit);

// The bytes of an area a request carries (the ids), and those of an answer
// (its header and entries, as its header counts them): what travels between
// a client's area and the block, instead of the whole area each way.
inline constexpr size_t kTrackRecordRequestBytes = kTrackRecordIdsBytes;
size_t TrackRecordAnswerBytes(const KdpRecordArea& area);
// Whether an answer says its walk has nothing more.
bool TrackRecordsEnded(const KdpRecordArea& area);
// An area for a request: the bytes a request carries are zero, the rest
// (an answer's room, a megabyte) is left unwritten until an answer comes.
std::unique_ptr<KdpRecordArea> NewTrackRecordArea();

// A walk of records through GetTrackRecords, batch after batch: `visit` is
// called for each entry and answers false to stop. Answers the walk's length
// as its start counts it (0 for an empty walk). `scope`: the playlist.
using TrackRecordVisit = std::function<bool(const TrackRecordEntry&)>;
int WalkTrackRecords(KernelDevice& device, TrackRecordWalk walk, const KernelId& scope, const TrackRecordVisit& visit);
// The records of `ids`, in order, a batch a request: entries of ids that name
// no track say so.
void FetchTrackRecords(KernelDevice& device, std::span<const KernelId> ids, const TrackRecordVisit& visit);

}  // namespace hub
