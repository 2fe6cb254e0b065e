// The KernelDevice base: trivial defaults, the id batch and busy flag, the
// browse index and searches, playlist indexes, the query cursor, the content
// hash index and the request dispatcher. The play queue and the window
// messages are in kernel_device_queue.cpp.
#include "common/kernel_device.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <thread>

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include "common/kdp_request_table.h"
#include "common/kernel_driver.h"
#include "common/query_engine.h"
#include "common/track_records.h"
#include "platform/kernel/clock.h"
#include "common/text.h"
#include "common/version.h"

namespace hub {

KernelDevice::KernelDevice(KernelDriver* driver, const KernelId& idA, const KernelId& idB)
    : driver_(driver), idA_(idA), idB_(idB), playlists_(this) {
  // A thread less than the machine has, so requests always find one free.
  const size_t cores = std::thread::hardware_concurrency();
  queries_ = std::make_unique<QueryRunner>([this](std::string_view sql, std::stop_token stop) { return RunStatement(sql, stop); },
                                           cores > 1 ? cores - 1 : 1);
}

KernelDevice::~KernelDevice() { StopQueries(); }

// --- Request dispatch ---

namespace {

// The requests this thread is serving, innermost last: notices and driver
// errors go to the calling thread's own request, never to one another thread
// is answering.
struct ServedRequest {
  const KernelDevice* device;
  KdpBlock* block;
};
thread_local std::vector<ServedRequest> tlsServed;
// The calling thread's own walk place (OwnWalk), 0 for none.
thread_local uint64_t tlsOwnWalker = 0;
std::atomic<uint64_t> gOwnWalkers{0};

class ServingScope {
 public:
  ServingScope(const KernelDevice* device, KdpBlock& block) { tlsServed.push_back({device, &block}); }
  ~ServingScope() { tlsServed.pop_back(); }
  ServingScope(const ServingScope&) = delete;
  ServingScope& operator=(const ServingScope&) = delete;
};

// A text that fills its whole field may have been cut on the way.
void RefuseFilledTexts(const KdpRequestRow& row, const KdpBlock& block) {
  for (KdpField f : row.Args()) {
    const KernelTextField* field = f == KdpField::S1 ? &block.s1 : f == KdpField::S2 ? &block.s2 : f == KdpField::S3 ? &block.s3 : nullptr;
    if (field && field->Get().size() >= sizeof field->text)
      throw std::length_error("The text does not fit its " + std::to_string(sizeof field->text) + "-byte field and was not used.");
  }
}

// Requests that only read: they leave the change count alone. Any other
// may change something, so it counts as a change; so do those that only
// touch a client's own state (its probe, the busy flag, the id batch, its
// windows), which no listing or page shows.
bool IsReadRequest(std::string_view operation) {
  for (std::string_view prefix : {"Get", "Is", "Supports", "Find"}) {
    if (operation.starts_with(prefix)) return true;
  }
  for (std::string_view own : {"ProbeDevice", "TryLock", "Unlock", "ClearIdBatch", "AddToIdBatch", "SetProgressWindow",
                               "AddNotifyWindow"}) {
    if (operation == own) return true;
  }
  return false;
}

// The query runner keeps its statements and answers under a lock of its own.
bool IsQueryRunnerRequest(uint32_t opcode) {
  return opcode == kOpcodeStartQuery || opcode == kOpcodeGetQueryAnswer || opcode == kOpcodeGetNextQueryResult ||
         opcode == kOpcodeGetNextQueryResults;
}

}  // namespace

void KernelDevice::DispatchRequest(KdpBlock& block) {
  const KdpRequestRow* row = FindKdpRequest(block.opcode);
  std::unique_lock<DeviceMutex> lock;
  if (!row || (DispatchHoldsLock(row->opcode) && !IsQueryRunnerRequest(row->opcode))) lock = Lock();
  block.TerminateTexts();
  ServingScope scope(this, block);
  block.noticeFlag = 0;
  block.errorCode = 0;
  if (block.opcode == kOpcodeRunQuery || block.opcode == kOpcodeStartQuery || block.opcode == kOpcodeGetQueryAnswer) {
    // A statement's failure is read from the driver error after the answer:
    // an earlier statement's must not pass for this one's.
    block.driverErrorCode = 0;
    block.driverErrorText.Set("");
  }
  DeliverPendingDriverError(block);
  KdpCallResult out;
  if (row) {
    try {
      if (KdpTextsMustBeWhole(row->opcode)) RefuseFilledTexts(*row, block);
      // A connect of a device already connected, which every listing asks,
      // changes nothing a listing shows.
      const uint64_t generationBefore = ChangeCount();
      row->invoke(*this, block, out);
      const bool idleConnect = row->opcode == kOpcodeConnect && ChangeCount() == generationBefore;
      if (!IsReadRequest(row->operation) && !idleConnect) NoteDeviceChange();
    } catch (const std::exception& e) {
      NoteDeviceChange();  // a failed change may have done part of its work
      // A failure must reach the client as a failed request, never take the
      // manager's message loop down with it.
      out = KdpCallResult();
      block.errorCode = static_cast<int32_t>(kKdpErrorOperationFailed);
      block.errorTitle.Set(row->operation);
      block.errorText.Set(e.what());
    }
    if (row->result == KdpResult::LongText) {
      block.SetLongText(out.text);
      out.text.clear();
    }
  }
  block.text.Set(out.text);
  block.result = out.r;
}

// --- Walk places ---

// Requests' walkers are their clients' caller ids, other threads' their
// thread ids, own walks a number of their own: the three never meet.
uint64_t KernelDevice::CurrentWalker() {
  if (tlsOwnWalker != 0) return tlsOwnWalker;
  if (KdpBlock* served = ServedBlock()) return uint64_t{1} << 32 | served->callerThread;
  return uint64_t{2} << 32 | platform::CurrentThreadId();
}

uint64_t KernelDevice::NextWalkEpoch() {
  static std::atomic<uint64_t> epochs{0};
  return ++epochs;
}

KernelDevice::WalkPlace& KernelDevice::CurrentWalkPlace() {
  auto lock = Lock();
  const uint64_t walker = CurrentWalker();
  // A walk asks for its place at every step: the thread's last place serves
  // again while no place was dropped since.
  thread_local PlaceMemo memo;
  if (memo.device == this && memo.walker == walker && memo.epoch == walkEpoch_) {
    memo.place->lastUse = ++walkClock_;
    return *memo.place;
  }
  DropRetiredWalks();
  std::unique_ptr<WalkPlace>& place = walkPlaces_[walker];
  if (!place) {
    if (walkPlaces_.size() > kMaxWalkPlaces) {
      auto oldest = walkPlaces_.end();
      for (auto it = walkPlaces_.begin(); it != walkPlaces_.end(); ++it) {
        if (it->first == walker || !it->second) continue;
        if (oldest == walkPlaces_.end() || it->second->lastUse < oldest->second->lastUse) oldest = it;
      }
      if (oldest != walkPlaces_.end()) {
        walkPlaces_.erase(oldest);
        walkEpoch_ = NextWalkEpoch();
      }
    }
    place = std::make_unique<WalkPlace>();
  }
  place->lastUse = ++walkClock_;
  memo = PlaceMemo{this, walker, walkEpoch_, place.get()};
  return *place;
}

void KernelDevice::DropRetiredWalks() {
  std::vector<uint64_t> retired;
  {
    std::lock_guard guard(retiredWalksMutex_);
    retired.swap(retiredWalks_);
  }
  for (uint64_t walker : retired) walkPlaces_.erase(walker);
  if (!retired.empty()) walkEpoch_ = NextWalkEpoch();
}

KernelDevice::OwnWalk::OwnWalk(KernelDevice& device)
    : device_(device), walker_(uint64_t{3} << 32 | ++gOwnWalkers), previous_(tlsOwnWalker) {
  tlsOwnWalker = walker_;
}

// Never waits for the device: a page refused for a busy device must not then
// queue behind it. A place that cannot go at once goes with the next lookup.
KernelDevice::OwnWalk::~OwnWalk() {
  tlsOwnWalker = previous_;
  device_.queries_->DropResults(walker_);
  std::unique_lock lock(device_.Mutex(), std::try_to_lock);
  if (lock.owns_lock()) {
    if (device_.walkPlaces_.erase(walker_) != 0) device_.walkEpoch_ = NextWalkEpoch();
    return;
  }
  std::lock_guard guard(device_.retiredWalksMutex_);
  device_.retiredWalks_.push_back(walker_);
}

KdpBlock* KernelDevice::ServedBlock() {
  for (auto it = tlsServed.rbegin(); it != tlsServed.rend(); ++it)
    if (it->device == this) return it->block;
  return nullptr;
}

KdpBlock& KernelDevice::CurrentBlock() {
  KdpBlock* served = ServedBlock();
  return served ? *served : privateBlock_;
}

void KernelDevice::SetNotice(std::string_view text) {
  if (KdpBlock* served = ServedBlock()) {
    served->noticeFlag = kKdpNoticeSet;
    served->noticeText.Set(text);
    return;
  }
  std::lock_guard guard(privateBlockMutex_);
  privateBlock_.noticeFlag = kKdpNoticeSet;
  privateBlock_.noticeText.Set(text);
}

void KernelDevice::SetDriverError(uint32_t code, std::string_view text) {
  if (KdpBlock* served = ServedBlock()) {
    served->driverErrorCode = code;
    served->driverErrorText.Set(text);
    return;
  }
  std::lock_guard guard(privateBlockMutex_);
  privateBlock_.driverErrorCode = code;
  privateBlock_.driverErrorText.Set(text);
  driverErrorPending_ = true;
}

void KernelDevice::DeliverPendingDriverError(KdpBlock& block) {
  std::lock_guard guard(privateBlockMutex_);
  if (!driverErrorPending_) return;
  block.driverErrorCode = privateBlock_.driverErrorCode;
  block.driverErrorText.Set(privateBlock_.driverErrorText.Get());
  driverErrorPending_ = false;
}

// --- Caches ---

void KernelDevice::InvalidateCaches() {
  auto lock = Lock();
  NoteDeviceChange();
  browseDirty_ = 1;
  hashIndex_.clear();
  ++queryGeneration_;
}

int KernelDevice::MarkModified() {
  auto lock = Lock();
  NoteDeviceChange();
  playlistListDirty_ = 1;
  trackPlaylistIndexDirty_ = 1;
  ++queryGeneration_;
  return 1;
}

void KernelDevice::InvalidateTrack(const KernelId& id) {
  auto lock = Lock();
  NoteDeviceChange();
  browseDirty_ = 1;
  hashIndex_.clear();
  const uint64_t generation = ++queryGeneration_;
  // Another change since the last noted one: the notes start again here.
  if (changesNotedUpTo_ + 1 != generation) {
    changedTracks_.clear();
    changesNotedFrom_ = generation - 1;
  }
  changedTracks_.push_back(id);
  changesNotedUpTo_ = generation;
  if (changedTracks_.size() > kMaxNotedTrackChanges) {
    changedTracks_.pop_front();
    ++changesNotedFrom_;
  }
}

bool KernelDevice::TracksChangedSince(uint64_t since, std::vector<KernelId>& ids) {
  if (!KeepsQuerySnapshot()) return false;
  auto lock = Lock();
  const uint64_t now = queryGeneration_.load();
  if (since == now) {
    ids.clear();
    return true;
  }
  if (changesNotedUpTo_ != now || since < changesNotedFrom_ || since > now) return false;
  ids.assign(changedTracks_.end() - static_cast<std::ptrdiff_t>(now - since), changedTracks_.end());
  return true;
}

std::shared_ptr<const QuerySnapshot> KernelDevice::TakeQuerySnapshot() {
  if (!KeepsQuerySnapshot()) return nullptr;
  auto lock = Lock();
  uint64_t generation = queryGeneration_.load();
  if (!querySnapshot_ || querySnapshotGeneration_ != generation) {
    OwnWalk walk(*this);  // the snapshot's walk moves no client's place
    std::optional<QuerySnapshot> patched;
    std::vector<KernelId> changed;
    if (querySnapshot_ && TracksChangedSince(querySnapshotGeneration_, changed)) {
      patched = PatchQuerySnapshot(*querySnapshot_, *this, changed);
    }
    querySnapshot_.reset();  // the old one goes before a new one is built
    querySnapshot_ = std::make_shared<const QuerySnapshot>(patched ? std::move(*patched) : BuildQuerySnapshot(*this));
    querySnapshotGeneration_ = generation;
  }
  return querySnapshot_;
}

std::shared_ptr<const NameLists> KernelDevice::TakeNameLists() {
  auto lock = Lock();
  const uint64_t count = TracksChangeCount();
  if (nameIndexCount_ != count) {
    OwnWalk walk(*this);  // the index's walk moves no client's place
    std::vector<KernelId> changed;
    _AUDIODATA record;
    // A read that throws leaves the index part made: the next one walks anew.
    const std::optional<uint64_t> made = std::exchange(nameIndexCount_, std::nullopt);
    if (made && TracksChangedSince(*made, changed)) {
      for (const KernelId& id : changed) {
        if (HasTrack(id)) {
          GetTrackInfo(id, record);
          nameIndex_.Set(id, record.artist.Get(), record.album.Get(), record.genre.Get());
        } else {
          nameIndex_.Remove(id);
        }
      }
    } else {
      nameIndex_.Clear();
      KernelId id;
      for (int more = GetFirstTrack(id); more; more = GetNextTrack(id)) {
        GetTrackInfo(id, record);
        nameIndex_.Set(id, record.artist.Get(), record.album.Get(), record.genre.Get());
      }
    }
    nameIndexCount_ = count;
  }
  return nameIndex_.Lists();
}

// --- Device ---

std::string KernelDevice::GetVersion() { return GetModuleVersionString(); }

int KernelDevice::CheckDriver() { return driver_ ? driver_->CheckDevice(idA_) : 0; }

int KernelDevice::ProbeDevice(const KernelId&, KernelTextField&, KernelTextField&) { return 1; }

void KernelDevice::Disconnect() {
  // The running statements read the device: they end before it is emptied.
  queries_->StopAll("The query was stopped: the player was disconnected.");
  auto lock = Lock();
  // The emptied structures are rebuilt on first use after a reconnect, not
  // left empty until something else happens to invalidate them.
  ClearBrowseIndex();
  browseDirty_ = 1;
  playlistListDirty_ = 1;
  ++queryGeneration_;
  NoteDeviceChange();
  playlists_.clear();
  walkPlaces_.clear();
  nameIndex_.Clear();
  nameIndexCount_.reset();
  walkEpoch_ = NextWalkEpoch();
}

int KernelDevice::IsConnectedLocal() { return IsConnected(); }

int KernelDevice::GetDeviceChangeCount() { return static_cast<int>(static_cast<uint32_t>(DeviceChangeCount())); }

int KernelDevice::TryLock(int) {
  auto lock = Lock();
  if (busy_) return 0;
  busy_ = 1;
  return 1;
}

int KernelDevice::Unlock() {
  auto lock = Lock();
  busy_ = 0;
  return 0;
}

int KernelDevice::ClearIdBatch() {
  auto lock = Lock();
  idBatch_.clear();
  return 0;
}

int KernelDevice::AddToIdBatch(const KernelId& id) {
  auto lock = Lock();
  idBatch_.push_back(id);
  return static_cast<int>(idBatch_.size());
}

int KernelDevice::SaveDatabase() { return 0; }
int KernelDevice::DeviceOp2310() { return 0; }
int KernelDevice::DeviceOp2320() { return 0; }
int KernelDevice::Eject() { return 0; }
int KernelDevice::DeviceOp2400() { return 0; }
int KernelDevice::SupportsDatabaseTools() { return 0; }
int KernelDevice::SupportsReorganize() { return 0; }
std::string KernelDevice::GetRootPath() { return {}; }
int KernelDevice::ImportTrackFile(std::string_view, const _AUDIODATA&, KernelId&) { return 0; }
int KernelDevice::RelocateTrackFile(const KernelId&, int) { return 0; }
int KernelDevice::ClearDatabase() { return 0; }

// --- Storage ---

int KernelDevice::GetSegmentTotalKB(const KernelId& segment) {
  SelectSegment(segment);
  return GetStorageTotalKB();
}

int KernelDevice::GetSegmentFreeKB(const KernelId& segment) {
  SelectSegment(segment);
  return GetStorageFreeKB();
}

int KernelDevice::GetSegmentUsedKB(const KernelId& segment) {
  SelectSegment(segment);
  return GetDataTotalKB() + GetAudioTotalKB();
}

int KernelDevice::GetSegmentItemCount(const KernelId& segment) {
  SelectSegment(segment);
  OwnWalk walk(*this);
  KernelId root, child, track;
  GetDataRoot(root);
  return GetFirstDataChild(root, child) + GetFirstTrack(track);
}

// --- Browse index and search ---

int KernelDevice::SupportsTagSearch() { return 1; }

void KernelDevice::ClearBrowseIndex() {
  auto lock = Lock();
  browse_.Clear();
}

// One walk of the records, under the lock: the index is made from memory.
void KernelDevice::RebuildBrowseIndex() {
  auto lock = Lock();
  OwnWalk walk(*this);  // the index's walk moves no one's place
  browse_.Clear();
  KernelId id;
  for (int more = GetFirstTrack(id); more; more = GetNextTrack(id)) {
    _AUDIODATA record;
    GetTrackInfo(id, record);
    browse_.Add(id, record.artist.str(), record.album.str(), record.genre.str());
  }
  browse_.Finish();
  browseDirty_ = 0;
}

void KernelDevice::RebuildBrowseIndexIfDirty() {
  if (browseDirty_) RebuildBrowseIndex();
}

int KernelDevice::FindTracks(KernelId& first, std::string_view artist, std::string_view album, std::string_view genre) {
  auto lock = Lock();
  RebuildBrowseIndexIfDirty();
  if (artist.empty() && album.empty() && genre.empty()) return 0;
  WalkPlace& place = CurrentWalkPlace();
  std::vector<KernelId>& results = place.searchResults;
  const BrowseIndex::TrackSet* chosen = browse_.Candidates(artist, album, genre, kMaxSearchCandidateSet);
  if (!chosen) return 0;

  results.clear();
  place.searchCursor = 0;
  for (const KernelId& id : *chosen) {
    _AUDIODATA record;
    GetTrackInfo(id, record);
    if ((artist.empty() || record.artist.Get() == artist) && (album.empty() || record.album.Get() == album) &&
        (genre.empty() || record.genre.Get() == genre)) {
      results.push_back(id);
    }
  }
  if (!results.empty()) {
    first = results[0];
    place.searchCursor = 1;
  }
  return static_cast<int>(results.size());
}

int KernelDevice::FindNextTrack(KernelId& next) {
  auto lock = Lock();
  WalkPlace& place = CurrentWalkPlace();
  if (place.searchCursor >= place.searchResults.size()) {
    // The walk is over: its ids are not kept for a walker that may never come back.
    std::vector<KernelId>().swap(place.searchResults);
    place.searchCursor = 0;
    return 0;
  }
  next = place.searchResults[place.searchCursor++];
  return 1;
}

int KernelDevice::StartNameWalk(const std::vector<std::string>* names, int& cursor, KernelTextField& out) {
  cursor = 0;
  if (names->empty()) return 0;
  out.Set((*names)[0]);
  cursor = 1;
  return static_cast<int>(names->size());
}

int KernelDevice::NextName(const std::vector<std::string>* names, int& cursor, KernelTextField& out) {
  if (cursor < 0 || static_cast<size_t>(cursor) >= names->size()) return 0;
  out.Set((*names)[cursor++]);
  return 1;
}

int KernelDevice::GetFirstArtist(KernelTextField& artist) {
  auto lock = Lock();
  RebuildBrowseIndexIfDirty();
  return StartNameWalk(&browse_.Artists(), CurrentWalkPlace().artistCursor, artist);
}

int KernelDevice::GetNextArtist(KernelTextField& artist) {
  auto lock = Lock();
  return NextName(&browse_.Artists(), CurrentWalkPlace().artistCursor, artist);
}

int KernelDevice::GetFirstAlbum(KernelTextField& album, std::string_view artist) {
  auto lock = Lock();
  RebuildBrowseIndexIfDirty();
  WalkPlace& place = CurrentWalkPlace();
  place.albumCursor = 0;
  place.albumsOfArtist = !artist.empty();
  place.artistAlbumNames.clear();
  if (!artist.empty() && !browse_.AlbumsOf(artist, place.artistAlbumNames)) return 0;
  return StartNameWalk(place.albumsOfArtist ? &place.artistAlbumNames : &browse_.Albums(), place.albumCursor, album);
}

int KernelDevice::GetNextAlbum(KernelTextField& album) {
  auto lock = Lock();
  WalkPlace& place = CurrentWalkPlace();
  return NextName(place.albumsOfArtist ? &place.artistAlbumNames : &browse_.Albums(), place.albumCursor, album);
}

int KernelDevice::GetFirstGenre(KernelTextField& genre) {
  auto lock = Lock();
  RebuildBrowseIndexIfDirty();
  return StartNameWalk(&browse_.Genres(), CurrentWalkPlace().genreCursor, genre);
}

int KernelDevice::GetNextGenre(KernelTextField& genre) {
  auto lock = Lock();
  return NextName(&browse_.Genres(), CurrentWalkPlace().genreCursor, genre);
}

// --- Track records ---

int KernelDevice::GetTrackInfo(const KernelId& id, _AUDIODATA& record) {
  auto lock = Lock();
  record.path.Set(GetTrackItemName(id));
  record.size = static_cast<uint32_t>(GetTrackSizeKB(id));
  record.artist.Set(GetTrackArtist(id));
  record.album.Set(GetTrackAlbum(id));
  record.trackNumber = static_cast<uint32_t>(GetTrackNumber(id));
  record.title.Set(GetTrackTitle(id));
  record.fileType = static_cast<uint8_t>(GetTrackCodec(id) & 0xFF);
  record.length = static_cast<uint32_t>(GetTrackLength(id));
  record.bitrate = static_cast<uint32_t>(GetTrackBitrate(id));
  record.year = static_cast<uint32_t>(GetTrackValue4140(id));
  record.genre.Set(GetTrackText4150(id));
  record.comment.Set(GetTrackText4160(id));
  record.locked = static_cast<uint8_t>(GetTrackLocked(id) & 0xFF);
  return 0;
}

int KernelDevice::ReadFileTrackInfo(std::string_view, _AUDIODATA&) { return 0; }

std::string KernelDevice::BuildTrackFileName(const KernelId& id) {
  auto lock = Lock();
  std::string artist = GetTrackArtist(id), album = GetTrackAlbum(id);
  int number = GetTrackNumber(id);
  std::string title = GetTrackTitle(id);
  std::string_view ext = GetExtensionForFileType(GetTrackCodec(id));
  char num[16];
  std::snprintf(num, sizeof num, "%02d", number);
  std::string out;
  out.reserve(artist.size() + album.size() + title.size() + ext.size() + 16);
  out.append(artist).append(" - ").append(album).append(" - ").append(num).append(" - ").append(title);
  out.append(".").append(ext);
  return out;
}

int KernelDevice::GetFirstTrackInfo(KernelId& id, _AUDIODATA& record) {
  auto lock = Lock();
  int result = GetFirstTrack(id);
  GetTrackInfo(id, record);
  return result;
}

int KernelDevice::GetNextTrackInfo(KernelId& id, _AUDIODATA& record) {
  auto lock = Lock();
  int result = GetNextTrack(id);
  GetTrackInfo(id, record);
  return result;
}

int KernelDevice::GetTrackRecords(int walk, int start, const KernelId& scope, KdpRecordArea& area) {
  auto lock = Lock();
  std::vector<KernelId> ids;
  if (walk == kTrackRecordsOfIds) ids = ReadTrackRecordIds(area);
  TrackRecordWriter out(area);
  auto add = [&](const KernelId& id) {
    _AUDIODATA record;
    if (!HasTrack(id)) return out.Add(id, nullptr);
    GetTrackInfo(id, record);
    return out.Add(id, &record);
  };
  if (walk == kTrackRecordsOfIds) {
    size_t n = 0;
    while (n < ids.size() && add(ids[n])) ++n;
    out.Finish(n == ids.size(), static_cast<uint32_t>(ids.size()));
    return static_cast<int>(out.Count());
  }
  if (walk != kTrackRecordsAll && walk != kTrackRecordsFound && walk != kTrackRecordsPlaylist) {
    throw std::invalid_argument("No such walk of track records: " + std::to_string(walk));
  }
  WalkPlace& place = CurrentWalkPlace();
  KernelId id;
  uint32_t total = 0;
  int more = 0;
  if (start) {
    place.recordWalk = walk;
    place.pendingWalk = -1;
    if (walk == kTrackRecordsAll) more = GetFirstTrack(id);
    else if (walk == kTrackRecordsPlaylist) more = GetFirstPlaylistItem(scope, id);
    else if (!place.searchResults.empty()) {
      id = place.searchResults[0];
      place.searchCursor = 1;
      more = static_cast<int>(place.searchResults.size());
    }
    total = more > 0 ? static_cast<uint32_t>(more) : 0;
  } else if (place.recordWalk != walk) {
    // Its place went with a disconnect (or the caller never started it):
    // going on from nowhere would end the listing early without a word.
    throw std::runtime_error("The walk of the track records was ended by a change of the player; list again.");
  } else if (place.pendingWalk == walk) {
    id = place.pending;
    more = 1;
  } else {
    more = walk == kTrackRecordsAll ? GetNextTrack(id)
           : walk == kTrackRecordsPlaylist ? GetNextPlaylistItem(scope, id)
                                            : FindNextTrack(id);
  }
  place.pendingWalk = -1;
  while (more) {
    if (!add(id)) {
      // Taken from the walk but not answered: the next batch starts with it.
      place.pendingWalk = walk;
      place.pending = id;
      break;
    }
    more = walk == kTrackRecordsAll ? GetNextTrack(id)
           : walk == kTrackRecordsPlaylist ? GetNextPlaylistItem(scope, id)
                                            : FindNextTrack(id);
  }
  if (more == 0) place.recordWalk = -1;
  out.Finish(more == 0, total);
  return static_cast<int>(out.Count());
}

int KernelDevice::SetTrackArtworkState(const KernelId&, int) { return 0; }
int KernelDevice::ClearArtworkDatabase() { return 0; }
int KernelDevice::GetTrackArtworkState(const KernelId&) { return 0; }

// --- Query ---

int KernelDevice::SupportsQuery() { return 1; }

QueryRunner::Outcome KernelDevice::RunStatement(std::string_view sql, std::stop_token stop) {
  QueryRunner::Outcome outcome;
  QueryEngine* engine = GetQueryEngine();
  if (!engine) return outcome;
  try {
    if (std::optional<std::vector<uint64_t>> ids = engine->RunSelectRecordIds(*this, sql, stop)) outcome.ids = std::move(*ids);
  } catch (const std::exception& e) {
    outcome.ids.clear();
    outcome.failure = engine->DescribeFailure(e).value_or(e.what());
  }
  return outcome;
}

QueryOwner KernelDevice::CurrentQueryOwner() {
  const uint64_t walker = CurrentWalker();
  const auto id = static_cast<uint32_t>(walker);
  // A request's client and another thread are looked for; an own walk's go with it.
  switch (walker >> 32) {
    case 1: return QueryOwner{walker, id, id};
    case 2: return QueryOwner{walker, id, 0};
    default: return QueryOwner{walker, 0, 0};
  }
}

int KernelDevice::ReportQueryAnswer(const QueryRunner::Answer& answer, KernelId& first) {
  if (answer.failure) {
    // The answer stays 0 as for no rows; the driver error tells a failed statement apart.
    SetDriverError(kKdpErrorOperationFailed, *answer.failure);
    return 0;
  }
  if (answer.count > 0) first = KernelId::FromRecordId(answer.first);
  return answer.count;
}

// The statement runs without the device lock (the engine takes it only to
// read what it needs), so other requests are served while it works.
int KernelDevice::RunQuery(std::string_view sql, KernelId& first) {
  return ReportQueryAnswer(queries_->RunHere(CurrentQueryOwner(), sql), first);
}

int KernelDevice::StartQuery(std::string_view sql, int delivery, int ownerThread) {
  QueryOwner owner = CurrentQueryOwner();
  // A request's client may name the thread its statement lives with; the
  // results, once taken, stay the caller id's walk.
  if (ownerThread > 0 && owner.caller != 0) owner.thread = static_cast<uint32_t>(ownerThread);
  return queries_->Start(owner, sql, (delivery & kQueryAnswerInSegment) != 0);
}

int KernelDevice::GetQueryAnswer(int ticket, KernelId& first) {
  return ReportQueryAnswer(queries_->Take(CurrentQueryOwner(), ticket), first);
}

int KernelDevice::GetNextQueryResult(KernelId& next) {
  std::optional<uint64_t> id = queries_->Next(CurrentWalker());
  if (id) next = KernelId::FromRecordId(*id);
  return id ? 1 : 0;
}

std::string KernelDevice::GetNextQueryResults() { return queries_->NextBatch(CurrentWalker(), kKdpLongTextSize); }

int CollectQueryResults(KernelDevice& device, std::string_view sql, std::vector<KernelId>& ids) {
  KernelId first;
  const int count = device.RunQuery(sql, first);
  if (count <= 0) return count;
  // KernelIds are large and not trivially copied: made once, in place (room
  // for at most the default row limit's, whatever count another process says).
  const size_t total = ids.size() + static_cast<size_t>(count);
  ids.reserve(ids.size() + std::min<size_t>(static_cast<size_t>(count), 1000000));
  ids.push_back(first);
  while (ids.size() < total) {
    std::string text = device.GetNextQueryResults();
    if (text.empty()) break;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      const char* from = text.data() + start;
      const char* to = text.data() + (end == std::string::npos ? text.size() : end);
      uint64_t value = 0;
      auto [rest, error] = std::from_chars(from, to, value);
      // Ids read wrongly would name other tracks.
      if (end == std::string::npos || from == to || error != std::errc() || rest != to)
        throw std::runtime_error("The device answered a list of query results that cannot be read.");
      ids.emplace_back().SetRecordId(value);
      start = end + 1;
    }
  }
  // A device that gives no batches.
  KernelId next;
  while (ids.size() < total && device.GetNextQueryResult(next)) ids.push_back(next);
  return count;
}

// --- Content hash ---

std::string KernelDevice::ComputeTrackHash(std::string_view artist, std::string_view album, std::string_view title) {
  std::string text = FoldCase(TrimWhitespace(artist)) + FoldCase(TrimWhitespace(album)) + FoldCase(TrimWhitespace(title));
  CryptoPP::SHA1 sha;
  std::string hex;
  CryptoPP::StringSource source(text, true,
                                new CryptoPP::HashFilter(sha, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), true)));
  return hex;
}

int KernelDevice::FindTrackByHash(std::string_view hash, KernelId& id) {
  auto lock = Lock();
  if (hashIndex_.empty()) {
    OwnWalk walk(*this);
    KernelId track;
    for (int more = GetFirstTrack(track); more; more = GetNextTrack(track)) {
      _AUDIODATA record;
      GetTrackInfo(track, record);
      hashIndex_[ComputeTrackHash(record.artist.Get(), record.album.Get(), record.title.Get())] = track;
    }
  }
  auto it = hashIndex_.find(std::string(hash));
  id = it == hashIndex_.end() ? KernelId() : it->second;
  return it == hashIndex_.end() ? 0 : 1;
}

int KernelDevice::SyncPhotos(int) { return 0; }

// --- Transfers ---

int KernelDevice::SupportsPlayOnComputer() { return 0; }
std::string KernelDevice::GetTrackFilePath(const KernelId&) { return {}; }
int KernelDevice::AddTrackRecord(const _AUDIODATA&) { return 0; }

// --- Playlists ---

void KernelDevice::BuildPlaylistList() {
  auto lock = Lock();
  OwnWalk walk(*this);
  playlists_.clear();
  KernelId id;
  for (int more = FirstPlaylistEntry(id); more; more = NextPlaylistEntry(id)) playlists_.push_back(id);
  playlists_.SortByName();
  playlistListDirty_ = 0;
}

void KernelDevice::BuildTrackPlaylistIndex() {
  auto lock = Lock();
  OwnWalk walk(*this);
  trackPlaylists_.clear();
  KernelId playlist;
  for (int more = FirstPlaylistEntry(playlist); more; more = NextPlaylistEntry(playlist)) {
    KernelId item;
    for (int items = FirstPlaylistItemEntry(playlist, item); items; items = NextPlaylistItemEntry(playlist, item)) {
      KernelId key = item;
      key.key[3] = 0;
      auto& arr = trackPlaylists_[key];
      if (!arr) arr = std::make_unique<SortableKernelIdArray>(this);
      arr->push_back(playlist);
    }
  }
  trackPlaylistIndexDirty_ = 0;
}

int KernelDevice::GetFirstPlaylist(KernelId& playlist) {
  auto lock = Lock();
  if (playlistListDirty_) BuildPlaylistList();
  WalkPlace& place = CurrentWalkPlace();
  place.playlistCursor = 0;
  if (playlists_.empty()) return 0;
  playlist = playlists_[0];
  place.playlistCursor = 1;
  return static_cast<int>(playlists_.size());
}

int KernelDevice::GetNextPlaylist(KernelId& playlist) {
  auto lock = Lock();
  if (playlistListDirty_) BuildPlaylistList();
  WalkPlace& place = CurrentWalkPlace();
  if (place.playlistCursor >= playlists_.size()) return 0;
  playlist = playlists_[place.playlistCursor++];
  return 1;
}

int KernelDevice::GetFirstPlaylistItem(const KernelId& playlist, KernelId& item) {
  return FirstPlaylistItemEntry(playlist, item);
}

int KernelDevice::GetNextPlaylistItem(const KernelId& playlist, KernelId& item) {
  return NextPlaylistItemEntry(playlist, item);
}

int KernelDevice::GetTrackPlaylistCount(const KernelId& track) {
  auto lock = Lock();
  if (trackPlaylistIndexDirty_) BuildTrackPlaylistIndex();
  KernelId key = track;
  key.key[3] = 0;
  auto it = trackPlaylists_.find(key);
  return it == trackPlaylists_.end() ? 0 : static_cast<int>(it->second->size());
}

std::string KernelDevice::GetTrackPlaylistNames(const KernelId& track) {
  auto lock = Lock();
  if (trackPlaylistIndexDirty_) BuildTrackPlaylistIndex();
  KernelId key = track;
  key.key[3] = 0;
  auto it = trackPlaylists_.find(key);
  if (it == trackPlaylists_.end()) return {};
  std::string out;
  for (const KernelId& playlist : *it->second) {
    if (!out.empty()) out += ", ";
    out += GetPlaylistName(playlist);
  }
  return out;
}

std::string KernelDevice::GetDeviceAppDataPath() { return {}; }

// --- Notes and contacts: no family of the base holds any ---

int KernelDevice::GetNotesRoot(KernelId&) { return 0; }
int KernelDevice::GetFirstNoteChild(const KernelId&, KernelId&) { return 0; }
int KernelDevice::GetNextNoteChild(const KernelId&, KernelId&) { return 0; }
std::string KernelDevice::GetNoteItemName(const KernelId&) { return {}; }
int KernelDevice::NoteOp11140(const KernelId&) { return 0; }
int KernelDevice::CreateNote(std::string_view, const KernelId&, KernelId&) { return 0; }
int KernelDevice::DeleteNote(const KernelId&) { return 0; }
int KernelDevice::RenameNoteItem(const KernelId&, std::string_view) { return 0; }
int KernelDevice::GetNoteItemKind(const KernelId&) { return 0; }
int KernelDevice::CreateNoteFolder(std::string_view, const KernelId&, KernelId&) { return 0; }
int KernelDevice::DeleteNoteFolder(const KernelId&) { return 0; }
std::string KernelDevice::ReadNote(const KernelId&) { return {}; }
int KernelDevice::WriteNote(const KernelId&, std::string_view) { return 0; }

int KernelDevice::GetContactsRoot(KernelId&) { return 0; }
int KernelDevice::GetFirstContactChild(const KernelId&, KernelId&) { return 0; }
int KernelDevice::GetNextContactChild(const KernelId&, KernelId&) { return 0; }
std::string KernelDevice::GetContactItemName(const KernelId&) { return {}; }
int KernelDevice::ContactOp12140(const KernelId&) { return 0; }
int KernelDevice::CreateContact(std::string_view, const KernelContact&, const KernelId&, KernelId&) { return 0; }
int KernelDevice::DeleteContact(const KernelId&) { return 0; }
int KernelDevice::RenameContactItem(const KernelId&, std::string_view) { return 0; }
int KernelDevice::GetContactItemKind(const KernelId&) { return 0; }
int KernelDevice::CreateContactFolder(std::string_view, const KernelId&, KernelId&) { return 0; }
int KernelDevice::DeleteContactFolder(const KernelId&) { return 0; }
int KernelDevice::ReadContact(const KernelId&, KernelContact&) { return 0; }
int KernelDevice::WriteContact(const KernelId&, const KernelContact&) { return 0; }

}  // namespace hub
