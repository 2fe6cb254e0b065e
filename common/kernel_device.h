// KernelDevice: the one interface through which everything acts on a player,
// its request dispatcher, and the base behaviour every device family shares,
// kept in owned components the operations forward to: RequestContext (the
// served block, notices, driver errors), ChangeLog, WalkPlaces, BrowseIndex,
// PlaylistIndex, ContentHashIndex, PlayQueue, DeviceWindows and QueryRunner;
// the busy flag and id batch are the base's own (docs/architecture.md).
//
// Threading: one recursive lock per device (Lock()) guards its data. Each
// operation of the base takes it around the memory it reads or changes; the
// dispatcher holds it around a request only for a family that asks so
// (DispatchHoldsLock: the in-memory devices of tests do; the mass-storage
// family does not, its operations copy what they need under the lock, work on
// the player without it and take it again to record). Every other caller
// (web-server threads, workers) holds it while using the device. Never show a
// message box, pump messages or wait for a thread that takes it while holding it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/browse_index.h"
#include "common/change_log.h"
#include "common/content_hash_index.h"
#include "common/device_mutex.h"
#include "common/device_windows.h"
#include "common/kdp_block.h"
#include "common/name_index.h"
#include "common/play_queue.h"
#include "common/playlist_index.h"
#include "common/query_runner.h"
#include "common/query_snapshot.h"
#include "common/records.h"
#include "common/request_context.h"
#include "common/sortable_id_array.h"
#include "common/walk_places.h"
#include "platform/kernel/worker_threads.h"
#include "platform/thread_annotations.h"

namespace hub {

class KernelDriver;
class TrackRecordWriter;

// Progress messages (sent, with a time-out) and playback messages (posted).
inline constexpr uint32_t kMsgProgress = 0x7E8;
inline constexpr uint32_t kMsgProgressDone = 0x7E9;
inline constexpr uint32_t kMsgProgress2 = 0x7EA;
inline constexpr uint32_t kMsgProgressDone2 = 0x7EB;
inline constexpr uint32_t kMsgTrackStarted = 0x7ED;
inline constexpr uint32_t kMsgTrackFinished = 0x7EE;

// A set larger than this is never chosen as the candidate set of a search.
inline constexpr size_t kMaxSearchCandidateSet = 999999;

class KernelDevice {
 public:
  KernelDevice(KernelDriver* driver, const KernelId& idA, const KernelId& idB);
  KernelDevice(const KernelDevice&) = delete;
  KernelDevice& operator=(const KernelDevice&) = delete;

  // --- Operations, in interface order. "local": no request reaches it. ---
  virtual ~KernelDevice();
  virtual void DispatchRequest(KdpBlock& block);  // local
  virtual void InvalidateCaches();                // local
  virtual int MarkModified();                     // local
  virtual std::string GetVersion();
  virtual void GetDriverName() = 0;
  virtual int CheckDriver();  // local
  virtual int ProbeDevice(const KernelId& folder, KernelTextField& text1, KernelTextField& text2);
  virtual void Connect(int flags) = 0;
  virtual void Disconnect();
  virtual int IsConnectedLocal();  // local
  virtual int IsConnected() = 0;
  virtual void DeviceOp2040() = 0;
  virtual std::string GetModelName() = 0;
  virtual std::string GetHardwareVersion() = 0;
  virtual std::string GetFirmwareVersion() = 0;
  virtual std::string GetDriverVersion() = 0;
  virtual std::string GetDeviceId() = 0;
  virtual std::string GetOwnerName() = 0;
  virtual int SetOwnerName(std::string_view name) = 0;
  virtual int DeviceOp2120() = 0;
  virtual int TryLock(int flags);
  virtual int Unlock();
  virtual int ClearIdBatch();
  virtual int AddToIdBatch(const KernelId& id);
  virtual int GetDeviceTime() = 0;
  virtual int SetDeviceTime(int time) = 0;
  virtual int SupportsDeviceTime() = 0;
  virtual int SaveDatabase();
  virtual int DeviceOp2310();
  virtual int DeviceOp2320();
  virtual int Eject();
  virtual int DeviceOp2400();
  virtual int SupportsDatabaseTools();
  virtual int SupportsReorganize();
  virtual std::string GetRootPath();
  virtual int ImportTrackFile(std::string_view path, const _AUDIODATA& record, KernelId& newId);
  virtual int RelocateTrackFile(const KernelId& id, int flag);
  virtual int ClearDatabase();
  // DeviceChangeCount's low 32 bits: a client keeps what it listed while this stands still.
  virtual int GetDeviceChangeCount();

  virtual int HasMemorySegments() = 0;
  virtual int GetFirstSegment(KernelId& segment) = 0;
  virtual int GetNextSegment(KernelId& segment) = 0;
  virtual std::string GetSegmentName(const KernelId& segment) = 0;
  virtual int SelectSegment(const KernelId& segment) = 0;
  virtual int SegmentCapability3060() = 0;
  virtual int SegmentOp3070() = 0;
  virtual int SegmentOp3080() = 0;
  virtual int GetStorageTotalKB() = 0;
  virtual int GetStorageFreeKB() = 0;
  virtual int SupportsTrackOrder() = 0;
  virtual int SegmentOp3120(int value1, int value2) = 0;
  virtual int GetSegmentTotalKB(const KernelId& segment);
  virtual int GetSegmentFreeKB(const KernelId& segment);
  virtual int GetSegmentUsedKB(const KernelId& segment);
  virtual int GetSegmentItemCount(const KernelId& segment);
  virtual int SegmentOp3170() = 0;

  virtual int SupportsTagSearch();
  virtual void RebuildBrowseIndex();  // local
  virtual void ClearBrowseIndex();    // local
  virtual int FindTracks(KernelId& first, std::string_view artist, std::string_view album, std::string_view genre);
  virtual int FindNextTrack(KernelId& next);
  virtual int GetTrackInfo(const KernelId& id, _AUDIODATA& record);
  virtual int SetTrackInfo(const KernelId& id, const _AUDIODATA& record) = 0;
  virtual int ReadFileTrackInfo(std::string_view path, _AUDIODATA& record);
  virtual int GetTrackSizeKB(const KernelId& id) = 0;
  virtual std::string GetTrackArtist(const KernelId& id) = 0;
  virtual std::string GetTrackAlbum(const KernelId& id) = 0;
  virtual int GetTrackNumber(const KernelId& id) = 0;
  virtual std::string GetTrackTitle(const KernelId& id) = 0;
  virtual int GetTrackCodec(const KernelId& id) = 0;
  virtual int GetTrackLength(const KernelId& id) = 0;
  virtual int GetTrackBitrate(const KernelId& id) = 0;
  virtual int GetTrackValue4140(const KernelId& id) = 0;          // year
  virtual std::string GetTrackText4150(const KernelId& id) = 0;   // genre
  virtual std::string GetTrackText4160(const KernelId& id) = 0;   // comment
  virtual int GetTrackLocked(const KernelId& id) = 0;
  virtual std::string BuildTrackFileName(const KernelId& id);
  virtual int SetTrackArtist(const KernelId& id, std::string_view artist) = 0;
  virtual int SetTrackAlbum(const KernelId& id, std::string_view album) = 0;
  virtual int SetTrackNumber(const KernelId& id, int number) = 0;
  virtual int SetTrackTitle(const KernelId& id, std::string_view title) = 0;
  virtual int SetTrackValue4230(const KernelId& id, int year) = 0;
  virtual int SetTrackText4240(const KernelId& id, std::string_view genre) = 0;
  virtual int SetTrackText4250(const KernelId& id, std::string_view comment) = 0;
  virtual int GetFirstArtist(KernelTextField& artist);
  virtual int GetNextArtist(KernelTextField& artist);
  virtual int GetFirstAlbum(KernelTextField& album, std::string_view artist);
  virtual int GetNextAlbum(KernelTextField& album);
  virtual int GetFirstGenre(KernelTextField& genre);
  virtual int GetNextGenre(KernelTextField& genre);
  virtual int SupportsQuery();
  virtual int RunQuery(std::string_view sql, KernelId& first);
  // RunQuery in two steps, so that a client need not hold the one request
  // block while its statement runs: StartQuery queues the statement for the
  // device's query threads (QueryRunner) and answers its ticket (0 when it
  // runs none apart: send RunQuery then; kQueryBusy when it keeps as many as
  // it may: start again when told); GetQueryAnswer, asked by the same
  // client, answers kQueryRunning until the statement is done, then what
  // RunQuery would have answered, once. The client's answer semaphore
  // (QueryAnswerSemaphoreName) is released when it is done. `delivery`
  // kQueryAnswerInSegment: a successful answer is in the client's answer
  // segment by then and its ids are the client's to walk. `ownerThread`: the
  // thread (or process) whose end lets the statement and its answer go, when
  // not the caller id's (a caller id shared by processes outlives each).
  virtual int StartQuery(std::string_view sql, int delivery, int ownerThread);
  virtual int GetQueryAnswer(int ticket, KernelId& first);
  virtual int GetNextQueryResult(KernelId& next);
  // The next results of the query as record ids, each in decimal followed by
  // "\n", as many whole ones as the long-text field holds; empty when none
  // is left. A client takes a search's results in a few requests, not one each.
  virtual std::string GetNextQueryResults();
  // The rest of the query's results, all at once, when they are held in this
  // process (a client walks its delivered answer itself): false, and none
  // taken, when they are walked by GetNextQueryResults.
  virtual bool TakeQueryResultIds(std::vector<uint64_t>& ids);
  virtual int FindTrackByHash(std::string_view hash, KernelId& id);
  virtual int SyncPhotos(int option);

  virtual int SupportsFileTransfer() = 0;
  virtual int SetProgressWindow(WindowId window);
  virtual int AddNotifyWindow(WindowId window);
  virtual int AddTrackFile(std::string_view path, const _AUDIODATA& record, KernelId& newId) = 0;
  virtual int AddDataFile(std::string_view path, const KernelId& folder, KernelId& newId) = 0;
  virtual int CopyTrackFromDevice(const KernelId& id, std::string_view targetPath, int option) = 0;
  virtual int TransferOp5070(const KernelId& id, std::string_view text) = 0;
  virtual int TransferCapability5080() = 0;
  virtual int TransferCapability5090() = 0;
  virtual void TransferOp5100() = 0;
  virtual int SupportsPlayOnComputer();
  virtual std::string GetTrackFilePath(const KernelId& id);
  virtual int AddTrackRecord(const _AUDIODATA& record);
  virtual int SendProgress(uint64_t wParam);                      // local
  virtual void SendProgressDone(const KernelId& id, int64_t lParam);   // local
  virtual int SendProgress2(uint64_t wParam);                     // local
  virtual void SendProgressDone2(const KernelId& id, int64_t lParam);  // local
  virtual std::string GetFamilyCode(const KernelId& id) = 0;
  virtual int TransferCapability5120() = 0;
  virtual int SupportsCopyToComputer() = 0;

  virtual int SupportsAudio() = 0;
  virtual int GetFirstTrack(KernelId& id) = 0;
  virtual int GetNextTrack(KernelId& id) = 0;
  virtual int GetAudioTotalKB() = 0;
  virtual int DeleteTrack(const KernelId& id) = 0;
  virtual std::string GetTrackItemName(const KernelId& id) = 0;
  virtual int TrackOp6070(const KernelId& id) = 0;
  // Every track's id in the order GetFirstTrack and GetNextTrack give them,
  // read in one hold of the lock, without moving the caller's walk: a page's
  // listing takes them at each change, a whole walk of requests each time
  // otherwise. A family whose records are in memory copies them straight.
  virtual std::vector<KernelId> TrackIds();
  virtual int GetFirstTrackInfo(KernelId& id, _AUDIODATA& record);
  virtual int GetNextTrackInfo(KernelId& id, _AUDIODATA& record);
  // Whole track records, as many as fit the area (common/track_records.h),
  // under one hold of the lock: those of the ids the area holds
  // (kTrackRecordsOfIds), or the next steps of the caller's own walk over all
  // tracks, its search results or a playlist's entries (`scope`); `start` 1
  // begins the walk again. Answers how many records the area now holds.
  virtual int GetTrackRecords(int walk, int start, const KernelId& scope, KdpRecordArea& area);
  // The same, for a caller that reads the walk to its end or leaves it, never
  // going on with it by GetTrackRecords (WalkTrackRecords): a device behind
  // requests may then ask for the next batch before it is wanted.
  virtual int GetTrackRecordsOfWalk(int walk, int start, const KernelId& scope, KdpRecordArea& area) {
    return GetTrackRecords(walk, start, scope, area);
  }
  virtual int SetTrackArtworkState(const KernelId& id, int state);
  virtual int ClearArtworkDatabase();
  virtual int GetTrackArtworkState(const KernelId& id);

  virtual int SupportsDataFiles() = 0;
  virtual int DataCapability7011() = 0;
  virtual int GetDataRoot(KernelId& root) = 0;
  virtual int GetFirstDataChild(const KernelId& folder, KernelId& child) = 0;
  virtual int GetNextDataChild(const KernelId& folder, KernelId& child) = 0;
  virtual int GetDataTotalKB() = 0;
  virtual int DeleteDataItem(const KernelId& id) = 0;
  virtual int GetDataValue7170() = 0;
  virtual std::string GetDataItemName(const KernelId& id) = 0;
  virtual int GetDataItemSizeKB(const KernelId& id) = 0;
  virtual int IsDataFolder(const KernelId& id) = 0;
  virtual int CreateDataFolder(std::string_view name, const KernelId& parent, KernelId& newId) = 0;
  virtual int GetDataItemValue7100(const KernelId& id) = 0;
  virtual int GetDataItemValue7110(const KernelId& id) = 0;
  virtual int DataItemOp7120(const KernelId& id) = 0;
  virtual int DataItemOp7130(const KernelId& id, std::string_view text) = 0;
  virtual int DataItemOp7140(const KernelId& id, std::string_view text) = 0;
  virtual int DataItemOp7150(const KernelId& id, const KernelId& other) = 0;
  virtual int DataItemOp7160(const KernelId& id, KernelId& other) = 0;
  virtual int SupportsDataFolder() = 0;
  virtual std::string GetDataFolderPath() = 0;

  virtual int SupportsPlaylists() = 0;
  virtual void BuildPlaylistList();        // local
  virtual void BuildTrackPlaylistIndex();  // local
  virtual int GetFirstPlaylist(KernelId& playlist);
  virtual int GetNextPlaylist(KernelId& playlist);
  virtual int CreatePlaylist(std::string_view name, KernelId& newId) = 0;
  virtual int DeletePlaylist(const KernelId& playlist) = 0;
  virtual int GetFirstPlaylistItem(const KernelId& playlist, KernelId& item);
  virtual int GetNextPlaylistItem(const KernelId& playlist, KernelId& item);
  virtual std::string GetPlaylistName(const KernelId& playlist) = 0;
  virtual int RenamePlaylist(const KernelId& playlist, std::string_view name) = 0;
  virtual int AddBatchToPlaylist(const KernelId& playlist) = 0;
  virtual int RemoveBatchFromPlaylist(const KernelId& playlist) = 0;
  virtual int MovePlaylistItems(const KernelId& playlist, int value1, int value2, int value3) = 0;
  virtual int ShufflePlaylist(const KernelId& playlist) = 0;
  virtual int SortPlaylist(const KernelId& playlist, int key) = 0;
  virtual int FirstPlaylistEntry(KernelId& playlist) = 0;                               // local
  virtual int NextPlaylistEntry(KernelId& playlist) = 0;                                // local
  virtual int FirstPlaylistItemEntry(const KernelId& playlist, KernelId& item) = 0;     // local
  virtual int NextPlaylistItemEntry(const KernelId& playlist, KernelId& item) = 0;      // local
  virtual int GetTrackPlaylistCount(const KernelId& track);
  virtual std::string GetTrackPlaylistNames(const KernelId& track);
  virtual std::string GetDeviceAppDataPath();

  virtual int SupportsDevicePlayback() = 0;
  virtual int GetVolume() = 0;
  virtual int SetVolume(int volume) = 0;
  virtual int SetMute(int mute) = 0;
  virtual int IsMuted() = 0;
  virtual void SaveVolumeSetting() = 0;
  virtual int PlayTrack(const KernelId& track) = 0;
  virtual int StopPlayback() = 0;
  virtual int IsPaused() = 0;
  virtual int SetPaused(int paused) = 0;
  virtual int GetFirstQueueItem(KernelId& item);
  virtual int GetNextQueueItem(KernelId& item);
  virtual int EnqueueTrack(const KernelId& track);
  virtual int RemoveFromQueue(const KernelId& track);
  virtual int ClearQueue();
  virtual int ShuffleQueue();
  virtual int MoveQueueItem(int from, int to);
  virtual int GetQueuePosition();
  virtual int SetQueuePositionToTrack(const KernelId& track);
  virtual int SetQueuePosition(int position);
  virtual int PlayCurrentQueueItem();
  virtual int PlayNextQueueItem();
  virtual int PlayPreviousQueueItem();
  virtual void NotifyTrackStarted(int64_t lParam);  // local
  virtual void OnTrackFinished(int advance);        // local

  virtual int SupportsFmPresets() = 0;
  virtual int FmPresetOp10020(const KernelId& preset) = 0;
  virtual int FmPresetOp10030(int value) = 0;
  virtual int FmPresetOp10040(const KernelId& preset) = 0;
  virtual int GetFirstFmPreset(KernelId& preset) = 0;
  virtual int GetNextFmPreset(KernelId& preset) = 0;
  virtual int GetFmPresetFrequency(const KernelId& preset) = 0;
  virtual int SetFmPresetFrequency(const KernelId& preset, int frequency) = 0;

  virtual int SupportsNotes() = 0;
  virtual int GetNotesRoot(KernelId& root);
  virtual int GetFirstNoteChild(const KernelId& folder, KernelId& child);
  virtual int GetNextNoteChild(const KernelId& folder, KernelId& child);
  virtual std::string GetNoteItemName(const KernelId& id);
  virtual int NoteOp11140(const KernelId& id);
  virtual int CreateNote(std::string_view name, const KernelId& folder, KernelId& newId);
  virtual int DeleteNote(const KernelId& id);
  virtual int RenameNoteItem(const KernelId& id, std::string_view name);
  virtual int GetNoteItemKind(const KernelId& id);
  virtual int CreateNoteFolder(std::string_view name, const KernelId& parent, KernelId& newId);
  virtual int DeleteNoteFolder(const KernelId& id);
  virtual std::string ReadNote(const KernelId& id);
  virtual int WriteNote(const KernelId& id, std::string_view text);

  virtual int SupportsContacts() = 0;
  virtual int GetContactsRoot(KernelId& root);
  virtual int GetFirstContactChild(const KernelId& folder, KernelId& child);
  virtual int GetNextContactChild(const KernelId& folder, KernelId& child);
  virtual std::string GetContactItemName(const KernelId& id);
  virtual int ContactOp12140(const KernelId& id);
  virtual int CreateContact(std::string_view name, const KernelContact& contact, const KernelId& folder,
                            KernelId& newId);
  virtual int DeleteContact(const KernelId& id);
  virtual int RenameContactItem(const KernelId& id, std::string_view name);
  virtual int GetContactItemKind(const KernelId& id);
  virtual int CreateContactFolder(std::string_view name, const KernelId& parent, KernelId& newId);
  virtual int DeleteContactFolder(const KernelId& id);
  virtual int ReadContact(const KernelId& id, KernelContact& contact);
  virtual int WriteContact(const KernelId& id, const KernelContact& contact);
  virtual int Capability13010() = 0;

  // --- Routines of the base used by the families and the server. ---

  // Write into the block of the request the calling thread is serving. From
  // any other thread (a copy's, a web server's) a notice goes to the private
  // block, which no client reads, and a driver error is kept for the next
  // request, whose block carries it to its client: never into a block whose
  // answer may already have been read.
  void SetNotice(std::string_view text) { requests_.SetNotice(text); }
  void SetDriverError(uint32_t code, std::string_view text) { requests_.SetDriverError(code, text); }

  // The device's one recursive lock. Lock() waits as long as it takes;
  // TryLockFor gives up after `wait` and then owns nothing (web pages answer
  // "Thread timed out." rather than queue behind a long request). Clang does
  // not follow those two holds: code touching members GUARDED_BY(Mutex())
  // holds a DeviceLock on Mutex() instead.
  using DeviceMutex = hub::DeviceMutex;
  DeviceMutex& Mutex() const RETURN_CAPABILITY(mutex_) { return mutex_; }
  [[nodiscard]] std::unique_lock<DeviceMutex> Lock() const { return std::unique_lock(mutex_); }
  [[nodiscard]] std::unique_lock<DeviceMutex> TryLockFor(std::chrono::milliseconds wait) const {
    return std::unique_lock(mutex_, wait);
  }

  // Counts changes of what the device holds or does: tracks, tags,
  // playlists, the queue, volume and playback (ChangeCount: only tracks and
  // playlists). Every request that is not a read bumps it, after it has run,
  // and so do the cache invalidations and the queue and playback routines;
  // something made from the device (a web page) is current while the count
  // stands still. Atomic: read without the lock.
  uint64_t DeviceChangeCount() const { return changes_.DeviceChangeCount(); }
  void NoteDeviceChange() { changes_.NoteDeviceChange(); }
  // What a listing of tracks made from the device is current for: it moves
  // with every change of the tracks and playlists where the device counts
  // each of them (see KeepsQuerySnapshot), else with DeviceChangeCount. The
  // queue, volume and playback leave it alone.
  uint64_t TracksChangeCount() const { return KeepsQuerySnapshot() ? ChangeCount() : DeviceChangeCount(); }
  // The tracks whose records alone changed (each kept its place) between
  // TracksChangeCount `since` and now, in the order they changed: false when
  // anything else changed meanwhile or the changes are too old to be told.
  bool TracksChangedSince(uint64_t since, std::vector<KernelId>& ids) {
    return KeepsQuerySnapshot() && changes_.TracksChangedSince(since, ids);
  }
  // As TracksChangedSince, with the tracks added meanwhile among `ids`
  // (`added` tells whether any was): the tracks are walked again for them.
  bool TracksChangedOrAddedSince(uint64_t since, std::vector<KernelId>& ids, bool& added) {
    return KeepsQuerySnapshot() && changes_.TracksChangedOrAddedSince(since, ids, added);
  }

  // A walk place of the calling thread's own while it lives: the walks it
  // makes on the device (tracks, searches, names, playlists, queries) neither
  // move nor are moved by anyone else's, and the place goes with it. A page
  // render, a worker or an internal rebuild holds one around its walks.
  // Without one, a request's walks are its client's (the caller id the
  // client writes into the block) and any other thread's are that thread's.
  class OwnWalk {
   public:
    explicit OwnWalk(KernelDevice& device);
    ~OwnWalk();
    OwnWalk(const OwnWalk&) = delete;
    OwnWalk& operator=(const OwnWalk&) = delete;

   private:
    KernelDevice& device_;
    uint64_t walker_;
    uint64_t previous_;
  };

  const KernelId& IdA() const { return idA_; }
  const KernelId& IdB() const { return idB_; }
  KernelDriver* Driver() const { return driver_; }
  std::vector<KernelId> IdBatch() const;
  std::vector<KernelId> Queue() const;
  WindowId ProgressWindow() const;
  std::vector<WindowId> NotifyWindows() const;
  // The block SetNotice and SetDriverError of the calling thread write into:
  // its request's block, else the private block.
  KdpBlock& CurrentBlock() { return requests_.CurrentBlock(); }

  // The device's tracks, playlists and entries as queries read them, shared
  // and immutable; rebuilt on first use after InvalidateCaches, MarkModified or
  // Disconnect, and patched after InvalidateTrack. Null for a device that keeps none (see KeepsQuerySnapshot):
  // queries then walk the device under its lock.
  std::shared_ptr<const QuerySnapshot> TakeQuerySnapshot();
  // The artists, albums and genres with their counts of tracks, shared and
  // immutable, current for TracksChangeCount: after a change of some tracks'
  // records alone it reads those tracks again, else it walks every track.
  std::shared_ptr<const NameLists> TakeNameLists();
  // The lists TakeNameLists last made while they are still current, without
  // the device lock (pages of names are made side by side); null when they
  // must be made again.
  std::shared_ptr<const NameLists> CurrentNameLists() const { return sharedNames_.For(TracksChangeCount()); }

  // Content hash of a track: the trimmed, lower-cased artist, album and title,
  // concatenated; SHA-1 as 40 upper-case hex digits.
  static std::string ComputeTrackHash(std::string_view artist, std::string_view album, std::string_view title) {
    return ContentHashIndex::ComputeTrackHash(artist, album, title);
  }

 protected:
  // Stops the statements the device runs and waits for their threads, which
  // read the device: the most derived device calls it first in its destructor.
  void StopQueries() { queries_->Shutdown(); }
  // A client rebinds to another device's identity when it attaches.
  void SetIdentity(const KernelId& idA, const KernelId& idB) {
    idA_ = idA;
    idB_ = idB;
  }
  // What InvalidateCaches does, for a change of one track's record only (the
  // track stays, in its place): the query snapshot then reads that track
  // again instead of the whole device. Called under the lock.
  void InvalidateTrack(const KernelId& id);
  // What InvalidateCaches does, for a track added (or a record put in place
  // of one's): the browse index and the name index read that track instead
  // of every one. Called under the lock.
  void NoteTrackAdded(const KernelId& id);
  // What MarkModified does, for a change of the database no listing shows (a
  // copy ended, so the next save holds its record): the counts move, so a
  // save under way is made again, and what was made from the tracks stays
  // current. Called under the lock.
  void MarkModifiedUnlisted();
  // Takes an index of every track made from the same records the device now
  // holds (a family's connect makes it from the database it loaded), so the
  // first browse does not walk them again.
  void AdoptBrowseIndex(BrowseIndex&& index);
  // Whether every change of the device's tracks and playlists goes through
  // InvalidateCaches, MarkModified or their narrower forms (InvalidateTrack,
  // NoteTrackAdded, MarkModifiedUnlisted), so a kept snapshot stays true.
  virtual bool KeepsQuerySnapshot() const { return false; }
  // Whether an id names a track, for the entries of a record batch; a
  // family that cannot tell answers true and the record says what it can.
  virtual bool HasTrack(const KernelId& /*id*/) { return true; }
  // Writes the record of `id` into a batch of GetTrackRecords (an entry
  // saying it names no track when it does not); false when it does not fit.
  // Called under the lock. A family that keeps its records in another form
  // writes them from there instead of filling a whole record first.
  virtual bool WriteTrackRecord(TrackRecordWriter& out, const KernelId& id);
  // Whether the dispatcher holds the lock around the operation of `opcode`.
  // A family whose operations take it themselves around what they touch, and
  // do their long work (disk, child processes, progress windows) without it,
  // answers false.
  virtual bool DispatchHoldsLock(uint32_t /*opcode*/) const { return true; }
  // Counts every change of the tracks and playlists (InvalidateCaches,
  // MarkModified, Disconnect): a family tells from it whether what it wrote
  // without the lock is still the whole of its data.
  uint64_t ChangeCount() const { return changes_.ChangeCount(); }
  // A family's walk state, one per walker (see OwnWalk); FamilyWalk<T>()
  // answers the calling walker's, made on first use. Under the lock.
  using FamilyWalkPlace = WalkPlaces::FamilyPlace;
  template <class T>
  T& FamilyWalk() {
    std::unique_ptr<FamilyWalkPlace>& place = walks_.Current().family;
    if (!place) place = std::make_unique<T>();
    return static_cast<T&>(*place);
  }
  // The current track and stopped flag belong to the family's playback.
  KernelId currentTrack_;
  int stopped_ = 1;

 private:
  void RebuildBrowseIndexIfDirty() REQUIRES(mutex_);
  // InvalidateTrack and NoteTrackAdded: what was made from the tracks reads
  // `id` again; `note` says in the change log how it changed.
  void NoteOneTrack(const KernelId& id, void (ChangeLog::*note)(const KernelId&));
  using WalkPlace = WalkPlaces::Place;
  WalkPlace& CurrentWalkPlace() { return walks_.Current(); }
  uint64_t CurrentWalker() { return walks_.CurrentWalker(); }
  int StartNameWalk(const std::vector<std::string>* names, int& cursor, KernelTextField& out);
  int NextName(const std::vector<std::string>* names, int& cursor, KernelTextField& out);

  mutable DeviceMutex mutex_;
  RequestContext requests_;
  ChangeLog changes_{mutex_};
  WalkPlaces walks_{mutex_, requests_};
  PlaylistIndex playlists_{mutex_};
  ContentHashIndex hashes_{mutex_};
  PlayQueue queue_{mutex_};
  DeviceWindows windows_{mutex_};
  std::shared_ptr<const QuerySnapshot> querySnapshot_ GUARDED_BY(mutex_);
  uint64_t querySnapshotGeneration_ GUARDED_BY(mutex_) = 0;
  NameIndex nameIndex_ GUARDED_BY(mutex_);
  std::optional<uint64_t> nameIndexCount_ GUARDED_BY(mutex_);  // the TracksChangeCount it is current for
  SharedNameLists sharedNames_;  // nameIndex_'s lists, published for readers without the lock
  int busy_ GUARDED_BY(mutex_) = 0;
  std::vector<KernelId> idBatch_ GUARDED_BY(mutex_);
  KernelDriver* driver_;
  KernelId idA_;
  KernelId idB_;
  // The browse index is walked anew after InvalidateCaches and Disconnect;
  // after InvalidateTrack alone it reads again the tracks the change log
  // names since browseCount_ (the ChangeCount it was current for).
  int browseDirty_ GUARDED_BY(mutex_) = 1;
  int browseTracksChanged_ GUARDED_BY(mutex_) = 0;
  uint64_t browseCount_ GUARDED_BY(mutex_) = 0;
  BrowseIndex browse_ GUARDED_BY(mutex_);
  // Runs a statement through the installed engine, without the device lock.
  QueryRunner::Outcome RunStatement(std::string_view sql, std::stop_token stop);
  // The calling walker as the query runner keeps its statements and results.
  QueryOwner CurrentQueryOwner();
  // Writes a query's answer as RunQuery gives it: a failure into the driver error.
  int ReportQueryAnswer(const QueryRunner::Answer& answer, KernelId& first);
  // The statements, answers and results of queries; its own lock, never the device's.
  std::unique_ptr<QueryRunner> queries_;
};

// Every id a walk gives (`first` then `next` until it answers 0), each
// written by the device straight into its place in the list; the first
// step's count (most devices answer it) makes room for all, so a long list
// is not copied as it grows.
template <class First, class Next>
std::vector<KernelId> CollectWalk(First first, Next next) {
  std::vector<KernelId> ids(1);
  const int count = first(ids.back());
  // One more than the count: the walk's last step is given a place too.
  if (count > 1) ids.reserve(std::min<size_t>(static_cast<size_t>(count) + 1, size_t{1} << 20));
  for (int more = count; more != 0; more = next(ids.back())) ids.emplace_back();
  ids.pop_back();
  return ids;
}

// Every result of a query into `ids`: the first from RunQuery, the rest in
// batches (one at a time from a device that gives none). Returns RunQuery's
// answer; a failing request throws with the results so far in `ids`.
int CollectQueryResults(KernelDevice& device, std::string_view sql, std::vector<KernelId>& ids);

}  // namespace hub
