// The KernelDevice base: the request dispatcher, trivial defaults, the id
// batch and busy flag, and the operations that forward to its components
// (browse index and searches, playlist and content-hash indexes, queries).
// The play queue and the window messages are in kernel_device_queue.cpp and
// kernel_device_windows.cpp.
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

#include "common/kdp_request_table.h"
#include "common/kernel_driver.h"
#include "common/query_engine.h"
#include "common/track_records.h"
#include "platform/kernel/clock.h"
#include "common/text.h"
#include "common/version.h"

namespace hub {

KernelDevice::KernelDevice(KernelDriver* driver, const KernelId& idA, const KernelId& idB)
    : driver_(driver), idA_(idA), idB_(idB) {
  // A thread less than the machine has, so requests always find one free.
  const size_t cores = std::thread::hardware_concurrency();
  queries_ = std::make_unique<QueryRunner>([this](std::string_view sql, std::stop_token stop) { return RunStatement(sql, stop); },
                                           cores > 1 ? cores - 1 : 1);
}

KernelDevice::~KernelDevice() { StopQueries(); }

// --- Request dispatch ---

namespace {

// The device's tracks and playlists as the indexes read them.
class KernelDeviceTrackSource final : public TrackSource {
 public:
  explicit KernelDeviceTrackSource(KernelDevice& device) : device_(device) {}
  int FirstTrack(KernelId& id) override { return device_.GetFirstTrack(id); }
  int NextTrack(KernelId& id) override { return device_.GetNextTrack(id); }
  void ReadTrack(const KernelId& id, _AUDIODATA& record) override { device_.GetTrackInfo(id, record); }
  int FirstPlaylist(KernelId& playlist) override { return device_.FirstPlaylistEntry(playlist); }
  int NextPlaylist(KernelId& playlist) override { return device_.NextPlaylistEntry(playlist); }
  int FirstPlaylistItem(const KernelId& playlist, KernelId& item) override {
    return device_.FirstPlaylistItemEntry(playlist, item);
  }
  int NextPlaylistItem(const KernelId& playlist, KernelId& item) override {
    return device_.NextPlaylistItemEntry(playlist, item);
  }
  std::string PlaylistName(const KernelId& playlist) override { return device_.GetPlaylistName(playlist); }

 private:
  KernelDevice& device_;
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
// windows, its queries), which no listing or page shows.
bool IsReadRequest(std::string_view operation) {
  for (std::string_view prefix : {"Get", "Is", "Supports", "Find"}) {
    if (operation.starts_with(prefix)) return true;
  }
  for (std::string_view own : {"ProbeDevice", "TryLock", "Unlock", "ClearIdBatch", "AddToIdBatch", "SetProgressWindow",
                               "AddNotifyWindow", "StartQuery", "RunQuery"}) {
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
  RequestContext::Serving scope(requests_, block);
  block.noticeFlag = 0;
  block.errorCode = 0;
  if (block.opcode == kOpcodeRunQuery || block.opcode == kOpcodeStartQuery || block.opcode == kOpcodeGetQueryAnswer) {
    // A statement's failure is read from the driver error after the answer:
    // an earlier statement's must not pass for this one's.
    block.driverErrorCode = 0;
    block.driverErrorText.Set("");
  }
  requests_.DeliverPendingDriverError(block);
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
      // A failed change may have done part of its work; a failed read did none.
      if (!IsReadRequest(row->operation)) NoteDeviceChange();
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

KernelDevice::OwnWalk::OwnWalk(KernelDevice& device) : device_(device), walker_(0), previous_(0) {
  walker_ = WalkPlaces::EnterOwnWalk(previous_);
}

// Never waits for the device: a page refused for a busy device must not then
// queue behind it.
KernelDevice::OwnWalk::~OwnWalk() {
  WalkPlaces::LeaveOwnWalk(previous_);
  device_.queries_->DropResults(walker_);
  device_.walks_.DropOwnWalk(walker_);
}

// --- Caches ---

void KernelDevice::InvalidateCaches() {
  DeviceLock lock(mutex_);
  NoteDeviceChange();
  browseDirty_ = 1;
  hashes_.Clear();
  changes_.NoteChange();
}

int KernelDevice::MarkModified() {
  DeviceLock lock(mutex_);
  NoteDeviceChange();
  playlists_.MarkChanged();
  changes_.NoteChange();
  return 1;
}

void KernelDevice::NoteTrackAdded(const KernelId& id) { NoteOneTrack(id, &ChangeLog::NoteTrackAdded); }

void KernelDevice::MarkModifiedUnlisted() {
  DeviceLock lock(mutex_);
  NoteDeviceChange();
  changes_.NoteUnlistedChange();
}

void KernelDevice::InvalidateTrack(const KernelId& id) { NoteOneTrack(id, &ChangeLog::NoteTrackChange); }

void KernelDevice::NoteOneTrack(const KernelId& id, void (ChangeLog::*note)(const KernelId&)) {
  DeviceLock lock(mutex_);
  NoteDeviceChange();
  browseTracksChanged_ = 1;
  hashes_.Clear();
  (changes_.*note)(id);
}

std::shared_ptr<const QuerySnapshot> KernelDevice::TakeQuerySnapshot() {
  if (!KeepsQuerySnapshot()) return nullptr;
  DeviceLock lock(mutex_);
  uint64_t generation = changes_.ChangeCount();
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
  DeviceLock lock(mutex_);
  const uint64_t count = TracksChangeCount();
  if (nameIndexCount_ != count) {
    OwnWalk walk(*this);  // the index's walk moves no client's place
    std::vector<KernelId> changed;
    _AUDIODATA record;
    // A read that throws leaves the index part made: the next one walks anew.
    const std::optional<uint64_t> made = std::exchange(nameIndexCount_, std::nullopt);
    bool added = false;
    if (made && TracksChangedOrAddedSince(*made, changed, added)) {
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
  std::shared_ptr<const NameLists> lists = nameIndex_.Lists();
  sharedNames_.Publish(count, lists);
  return lists;
}

// --- Device ---

std::string KernelDevice::GetVersion() { return GetModuleVersionString(); }

int KernelDevice::CheckDriver() { return driver_ ? driver_->CheckDevice(idA_) : 0; }

int KernelDevice::ProbeDevice(const KernelId&, KernelTextField&, KernelTextField&) { return 1; }

void KernelDevice::Disconnect() {
  // The running statements read the device: they end before it is emptied.
  queries_->StopAll("The query was stopped: the player was disconnected.");
  DeviceLock lock(mutex_);
  // The emptied structures are rebuilt on first use after a reconnect, not
  // left empty until something else happens to invalidate them.
  ClearBrowseIndex();
  browseDirty_ = 1;
  changes_.NoteChange();
  NoteDeviceChange();
  playlists_.ForgetList();
  walks_.Clear();
  nameIndex_.Clear();
  nameIndexCount_.reset();
  sharedNames_.Clear();
}

int KernelDevice::IsConnectedLocal() { return IsConnected(); }

int KernelDevice::GetDeviceChangeCount() { return static_cast<int>(static_cast<uint32_t>(DeviceChangeCount())); }

int KernelDevice::TryLock(int) {
  DeviceLock lock(mutex_);
  if (busy_) return 0;
  busy_ = 1;
  return 1;
}

int KernelDevice::Unlock() {
  DeviceLock lock(mutex_);
  busy_ = 0;
  return 0;
}

int KernelDevice::ClearIdBatch() {
  DeviceLock lock(mutex_);
  idBatch_.clear();
  return 0;
}

int KernelDevice::AddToIdBatch(const KernelId& id) {
  DeviceLock lock(mutex_);
  idBatch_.push_back(id);
  return static_cast<int>(idBatch_.size());
}

std::vector<KernelId> KernelDevice::IdBatch() const {
  DeviceLock lock(mutex_);
  return idBatch_;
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

// --- Query ---

int KernelDevice::SupportsQuery() { return 1; }

QueryRunner::Outcome KernelDevice::RunStatement(std::string_view sql, std::stop_token stop) {
  QueryRunner::Outcome outcome;
  QueryEngine* engine = GetQueryEngine();
  if (!engine) return outcome;
  try {
    if (std::optional<std::vector<uint64_t>> ids = engine->RunSelectRecordIds(*this, sql, stop, outcome.leftovers))
      outcome.ids = std::move(*ids);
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

bool KernelDevice::TakeQueryResultIds(std::vector<uint64_t>&) { return false; }

int CollectQueryResults(KernelDevice& device, std::string_view sql, std::vector<KernelId>& ids) {
  KernelId first;
  const int count = device.RunQuery(sql, first);
  if (count <= 0) return count;
  // KernelIds are large and not trivially copied: made once, in place (room
  // for at most the default row limit's, whatever count another process says).
  const size_t total = ids.size() + static_cast<size_t>(count);
  ids.reserve(ids.size() + std::min<size_t>(static_cast<size_t>(count), 1000000));
  ids.push_back(first);
  if (std::vector<uint64_t> here; device.TakeQueryResultIds(here)) {
    // Not written out in decimal and read back: a search's thousands of ids.
    for (size_t i = 0; i < here.size() && ids.size() < total; ++i) ids.emplace_back().SetRecordId(here[i]);
    return count;
  }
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

int KernelDevice::FindTrackByHash(std::string_view hash, KernelId& id) {
  DeviceLock lock(mutex_);
  std::optional<OwnWalk> walk;  // the index's walk moves no one's place
  if (hashes_.Empty()) walk.emplace(*this);
  KernelDeviceTrackSource tracks(*this);
  std::optional<KernelId> found = hashes_.Find(hash, tracks);
  id = found.value_or(KernelId());
  return found ? 1 : 0;
}

int KernelDevice::SyncPhotos(int) { return 0; }

// --- Transfers ---

int KernelDevice::SupportsPlayOnComputer() { return 0; }
std::string KernelDevice::GetTrackFilePath(const KernelId&) { return {}; }
int KernelDevice::AddTrackRecord(const _AUDIODATA&) { return 0; }

// --- Playlists ---

void KernelDevice::BuildPlaylistList() {
  DeviceLock lock(mutex_);
  OwnWalk walk(*this);
  KernelDeviceTrackSource source(*this);
  playlists_.BuildList(source);
}

void KernelDevice::BuildTrackPlaylistIndex() {
  DeviceLock lock(mutex_);
  OwnWalk walk(*this);
  KernelDeviceTrackSource source(*this);
  playlists_.BuildTrackIndex(source);
}

int KernelDevice::GetFirstPlaylist(KernelId& playlist) {
  DeviceLock lock(mutex_);
  if (playlists_.ListStale()) BuildPlaylistList();
  WalkPlace& place = CurrentWalkPlace();
  place.playlistCursor = 0;
  std::optional<KernelId> first = playlists_.At(0);
  if (!first) return 0;
  playlist = *first;
  place.playlistCursor = 1;
  return static_cast<int>(playlists_.Count());
}

int KernelDevice::GetNextPlaylist(KernelId& playlist) {
  DeviceLock lock(mutex_);
  if (playlists_.ListStale()) BuildPlaylistList();
  WalkPlace& place = CurrentWalkPlace();
  std::optional<KernelId> next = playlists_.At(place.playlistCursor);
  if (!next) return 0;
  playlist = *next;
  ++place.playlistCursor;
  return 1;
}

int KernelDevice::GetFirstPlaylistItem(const KernelId& playlist, KernelId& item) {
  return FirstPlaylistItemEntry(playlist, item);
}

int KernelDevice::GetNextPlaylistItem(const KernelId& playlist, KernelId& item) {
  return NextPlaylistItemEntry(playlist, item);
}

int KernelDevice::GetTrackPlaylistCount(const KernelId& track) {
  DeviceLock lock(mutex_);
  if (playlists_.TrackIndexStale()) BuildTrackPlaylistIndex();
  return playlists_.CountOf(track);
}

std::string KernelDevice::GetTrackPlaylistNames(const KernelId& track) {
  DeviceLock lock(mutex_);
  if (playlists_.TrackIndexStale()) BuildTrackPlaylistIndex();
  KernelDeviceTrackSource source(*this);
  return playlists_.NamesOf(track, source);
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
