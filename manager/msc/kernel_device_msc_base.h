// KernelDeviceMSCBase: the device of players that attach as a USB mass-storage
// drive. The player is a drive letter, its tracks are files on it and its track
// and playlist list is the `Shoebox` file in its root. This class finds the
// drive, connects and disconnects, saves the database and watches for unplugs;
// a family supplies the model test and the navigation file.
//
// Threading: the device's lock guards its data in memory and is held only
// while that is read or changed; the dispatcher takes none for the family.
// No file of the player is opened, read, written, synced or stat'ed under it:
// an operation copies what it needs under the lock (the Connection), works on
// the player without it, and takes it again to record, refusing when the
// connection is no longer the one it worked on. Connecting, disconnecting,
// saving, ejecting and the unplug check are jobs: one runs at a time (the
// JobGate), and each runs its progress window and waits for child processes
// without the lock. A save forms the database's bytes under the lock and
// writes them without it; saves are jobs, so two never interleave and each
// writes the state its last hold of the lock found. The operations that
// change a recorded track's file (tag writes, relocation, delete) hold the
// file-work lock, adds their own, the notes and contacts the text lock; none
// of these is taken under the device lock. Message boxes are queued and shown
// once no lock is held: after the request, or, for the saver and the watcher,
// on the thread that made the device. Those two threads belong to
// MscDeviceWorkers: a device is made as WithWorkers<Family>, which starts
// them once the whole device is built and stops them before any part of it goes.
#pragma once

#include <atomic>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/device_ui.h"
#include "common/kernel_device.h"
#include "common/kernel_driver.h"
#include "manager/msc/copy_journal.h"
#include "manager/msc/database_file.h"
#include "manager/msc/database_saver.h"
#include "manager/msc/job_gate.h"
#include "manager/msc/msc_device_workers.h"
#include "manager/msc/player_connection.h"
#include "manager/msc/quick_eject.h"
#include "manager/msc/text_items.h"
#include "manager/msc/track_copier.h"
#include "manager/msc/track_placement.h"
#include "manager/shoebox/shoebox.h"
#include "platform/fs/volumes.h"
#include "platform/thread_annotations.h"

namespace hub {

inline constexpr std::chrono::milliseconds kMscWatchPeriod{5000};

// Answers of the add operations besides 0 (done; the copy runs) and of DeleteTrack.
inline constexpr int kAddResultDuplicate = 7;   // same tags already on the player, or the data file exists
inline constexpr int kAddResultNoSpace = 8;     // larger than the free space
inline constexpr int kAddResultCannotOpen = 11; // the source file cannot be opened
inline constexpr int kAddResultNoCopy = 9;      // recorded without a copy: no progress messages follow
inline constexpr int kDeleteResultFileKept = 2; // the file could not be deleted: the track stays

// A storage size as the 32-bit KB count requests carry; larger volumes answer
// the largest count instead of wrapping.
uint32_t StorageKilobytes(uint64_t bytes);

// The family's driver: driver text "Base Driver"; the family creates devices.
// It owns the UI its devices show while they work; the program injects it
// (without one, progress is not shown and messages are logged).
class KernelDriverMSCBase : public KernelDriver {
 public:
  KernelDriverMSCBase();
  ~KernelDriverMSCBase() override;
  std::string GetName() override { return {}; }
  int Initialize() override { return 1; }
  int IsAvailable() override { return 1; }
  int CheckDevice(const KernelId&) override { return IsAvailable(); }

  // Before any device is created.
  void SetUi(std::unique_ptr<DeviceUi> ui) { ui_ = std::move(ui); }
  DeviceUi& Ui() const { return *ui_; }

 private:
  std::unique_ptr<DeviceUi> ui_;
};

class KernelDeviceMSCBase : public KernelDevice {
 public:
  KernelDeviceMSCBase(KernelDriver* driver, const KernelId& idA, const KernelId& idB);
  ~KernelDeviceMSCBase() override;

  // What requests had to say is shown after them, without the lock.
  void DispatchRequest(KdpBlock& block) override;

  // --- Device-wide operations of the interface. ---
  void GetDriverName() override;
  void Connect(int flags) override;
  void Disconnect() override;
  int IsConnected() override;
  std::string GetModelName() override { return "Removable Storage Device"; }
  std::string GetHardwareVersion() override { return "1.0"; }
  std::string GetFirmwareVersion() override { return "1.0"; }
  std::string GetDriverVersion() override { return "1.0"; }
  std::string GetDeviceId() override;
  std::string GetOwnerName() override;
  int SetOwnerName(std::string_view name) override;
  int SaveDatabase() override;
  int Eject() override;
  int SupportsDatabaseTools() override { return 1; }
  int SupportsReorganize() override { return 1; }
  std::string GetRootPath() override;
  int ClearDatabase() override;
  std::string GetSegmentName(const KernelId&) override { return "Unknown Memory Segment"; }
  int GetStorageTotalKB() override;
  int GetStorageFreeKB() override;
  std::string GetFamilyCode(const KernelId&) override;
  int SupportsCopyToComputer() override { return 1; }
  int SupportsDataFolder() override { return 1; }
  int SupportsNotes() override { return 1; }
  int SupportsContacts() override { return 1; }
  int Capability13010() override { return 1; }
  std::string GetDeviceAppDataPath() override;
  int PlayTrack(const KernelId& track) override;
  int StopPlayback() override;
  // A track the database does not hold is not queued: 1, and nothing changes.
  int EnqueueTrack(const KernelId& track) override;

  // --- Every other slot of the interface answers 0, the empty text or does
  // nothing; the track, data-file, playlist, note and contact operations of the
  // family replace these as they are built. ---
  void DeviceOp2040() override;
  int DeviceOp2120() override;
  int GetDeviceTime() override;
  int SetDeviceTime(int time) override;
  int SupportsDeviceTime() override;
  int HasMemorySegments() override;
  int GetFirstSegment(KernelId& segment) override;
  int GetNextSegment(KernelId& segment) override;
  int SelectSegment(const KernelId& segment) override;
  int SegmentCapability3060() override;
  int SegmentOp3070() override;
  int SegmentOp3080() override;
  int SupportsTrackOrder() override;
  int SegmentOp3120(int value1, int value2) override;
  int SegmentOp3170() override;
  int SetTrackInfo(const KernelId& id, const _AUDIODATA& record) override;
  int GetTrackInfo(const KernelId& id, _AUDIODATA& record) override;
  void RebuildBrowseIndex() override;
  int ImportTrackFile(std::string_view path, const _AUDIODATA& record, KernelId& newId) override;
  int RelocateTrackFile(const KernelId& id, int flag) override;
  std::string GetTrackFilePath(const KernelId& id) override;
  int AddTrackRecord(const _AUDIODATA& record) override;
  int GetTrackSizeKB(const KernelId& id) override;
  std::string GetTrackArtist(const KernelId& id) override;
  std::string GetTrackAlbum(const KernelId& id) override;
  int GetTrackNumber(const KernelId& id) override;
  std::string GetTrackTitle(const KernelId& id) override;
  int GetTrackCodec(const KernelId& id) override;
  int GetTrackLength(const KernelId& id) override;
  int GetTrackBitrate(const KernelId& id) override;
  int GetTrackValue4140(const KernelId& id) override;
  std::string GetTrackText4150(const KernelId& id) override;
  std::string GetTrackText4160(const KernelId& id) override;
  int GetTrackLocked(const KernelId& id) override;
  int SetTrackArtist(const KernelId& id, std::string_view artist) override;
  int SetTrackAlbum(const KernelId& id, std::string_view album) override;
  int SetTrackNumber(const KernelId& id, int number) override;
  int SetTrackTitle(const KernelId& id, std::string_view title) override;
  int SetTrackValue4230(const KernelId& id, int year) override;
  int SetTrackText4240(const KernelId& id, std::string_view genre) override;
  int SetTrackText4250(const KernelId& id, std::string_view comment) override;
  int SupportsFileTransfer() override;
  int AddTrackFile(std::string_view path, const _AUDIODATA& record, KernelId& newId) override;
  int AddDataFile(std::string_view path, const KernelId& folder, KernelId& newId) override;
  int CopyTrackFromDevice(const KernelId& id, std::string_view targetPath, int option) override;
  int TransferOp5070(const KernelId& id, std::string_view text) override;
  int TransferCapability5080() override;
  int TransferCapability5090() override;
  void TransferOp5100() override;
  int TransferCapability5120() override;
  int SupportsAudio() override;
  int GetFirstTrack(KernelId& id) override;
  int GetNextTrack(KernelId& id) override;
  std::vector<KernelId> TrackIds() override;
  int GetAudioTotalKB() override;
  int DeleteTrack(const KernelId& id) override;
  std::string GetTrackItemName(const KernelId& id) override;
  int TrackOp6070(const KernelId& id) override;
  int SupportsDataFiles() override;
  int DataCapability7011() override;
  int GetDataRoot(KernelId& root) override;
  int GetFirstDataChild(const KernelId& folder, KernelId& child) override;
  int GetNextDataChild(const KernelId& folder, KernelId& child) override;
  int GetDataTotalKB() override;
  int DeleteDataItem(const KernelId& id) override;
  int GetDataValue7170() override;
  std::string GetDataItemName(const KernelId& id) override;
  int GetDataItemSizeKB(const KernelId& id) override;
  int IsDataFolder(const KernelId& id) override;
  int CreateDataFolder(std::string_view name, const KernelId& parent, KernelId& newId) override;
  int GetDataItemValue7100(const KernelId& id) override;
  int GetDataItemValue7110(const KernelId& id) override;
  int DataItemOp7120(const KernelId& id) override;
  int DataItemOp7130(const KernelId& id, std::string_view text) override;
  int DataItemOp7140(const KernelId& id, std::string_view text) override;
  int DataItemOp7150(const KernelId& id, const KernelId& other) override;
  int DataItemOp7160(const KernelId& id, KernelId& other) override;
  std::string GetDataFolderPath() override;
  int SupportsPlaylists() override;
  int CreatePlaylist(std::string_view name, KernelId& newId) override;
  int DeletePlaylist(const KernelId& playlist) override;
  std::string GetPlaylistName(const KernelId& playlist) override;
  int RenamePlaylist(const KernelId& playlist, std::string_view name) override;
  int AddBatchToPlaylist(const KernelId& playlist) override;
  int RemoveBatchFromPlaylist(const KernelId& playlist) override;
  int MovePlaylistItems(const KernelId& playlist, int value1, int value2, int value3) override;
  int ShufflePlaylist(const KernelId& playlist) override;
  int SortPlaylist(const KernelId& playlist, int key) override;
  int FirstPlaylistEntry(KernelId& playlist) override;
  int NextPlaylistEntry(KernelId& playlist) override;
  int FirstPlaylistItemEntry(const KernelId& playlist, KernelId& item) override;
  int NextPlaylistItemEntry(const KernelId& playlist, KernelId& item) override;
  int SupportsDevicePlayback() override;
  int GetVolume() override;
  int SetVolume(int volume) override;
  int SetMute(int mute) override;
  int IsMuted() override;
  void SaveVolumeSetting() override;
  int IsPaused() override;
  int SetPaused(int paused) override;
  int SupportsFmPresets() override;
  int FmPresetOp10020(const KernelId& preset) override;
  int FmPresetOp10030(int value) override;
  int FmPresetOp10040(const KernelId& preset) override;
  int GetFirstFmPreset(KernelId& preset) override;
  int GetNextFmPreset(KernelId& preset) override;
  int GetFmPresetFrequency(const KernelId& preset) override;
  int SetFmPresetFrequency(const KernelId& preset, int frequency) override;

  // --- Notes and contacts: files under the top text folder. ---
  int GetNotesRoot(KernelId& root) override;
  int GetFirstNoteChild(const KernelId& folder, KernelId& child) override;
  int GetNextNoteChild(const KernelId& folder, KernelId& child) override;
  std::string GetNoteItemName(const KernelId& id) override;
  int CreateNote(std::string_view name, const KernelId& folder, KernelId& newId) override;
  int DeleteNote(const KernelId& id) override;
  int RenameNoteItem(const KernelId& id, std::string_view name) override;
  int GetNoteItemKind(const KernelId& id) override;
  int CreateNoteFolder(std::string_view name, const KernelId& parent, KernelId& newId) override;
  int DeleteNoteFolder(const KernelId& id) override;
  std::string ReadNote(const KernelId& id) override;
  int WriteNote(const KernelId& id, std::string_view text) override;
  int GetContactsRoot(KernelId& root) override;
  int GetFirstContactChild(const KernelId& folder, KernelId& child) override;
  int GetNextContactChild(const KernelId& folder, KernelId& child) override;
  std::string GetContactItemName(const KernelId& id) override;
  int CreateContact(std::string_view name, const KernelContact& contact, const KernelId& folder,
                    KernelId& newId) override;
  int DeleteContact(const KernelId& id) override;
  int RenameContactItem(const KernelId& id, std::string_view name) override;
  int GetContactItemKind(const KernelId& id) override;
  int CreateContactFolder(std::string_view name, const KernelId& parent, KernelId& newId) override;
  int DeleteContactFolder(const KernelId& id) override;
  int ReadContact(const KernelId& id, KernelContact& contact) override;
  int WriteContact(const KernelId& id, const KernelContact& contact) override;

  // --- The family's operations, in slot order. ---
  // Finds the player's drive among the fixed and removable ones; 1 with its root.
  virtual int ScanDrives(std::string& root);
  // The model test: 1 when the drive at `root` ("E:\") is one of the family's players.
  virtual int DetectModel(const std::string& root) = 0;
  // The family's own navigation file, written after every successful save.
  virtual void WriteNavigationDatabase(ShoeboxProgressMonitor* progress) = 0;
  // Consulted before a track is added; non-zero refuses the add with that code.
  virtual int DeviceClassOp238() = 0;
  // Folder (ending in "\"), name and extension (no dot) of a track's place on the player.
  virtual void BuildTargetPath(const SBTrackV100* track, std::string& folder, std::string& name,
                               std::string& extension);
  // `MS_AudioRoot`: the folder below the root where new tracks go.
  virtual std::string GetAudioRoot();

  // --- For the manager and tests. ---
  // How often the watcher looks for the player (5 s unless changed).
  void SetWatchPeriod(std::chrono::milliseconds period);
  // Waits until no background save is pending or running; false on time-out.
  bool WaitForSaves(std::chrono::milliseconds timeout);
  // Shows what was queued for the user; call without holding the lock.
  void ShowQueuedMessages();
  // As ShowQueuedMessages, unless this thread is serving a request, which shows them at its end.
  void ShowQueuedMessagesOutsideRequests();
  // Waits until no file copy is waiting or running; false on time-out. Call
  // without holding the lock (a failed copy takes it to drop its track).
  bool WaitForCopies(std::chrono::milliseconds timeout);
  // Test seams: run on a copy's thread before each copy, and after each block
  // it wrote with the bytes written so far.
  void SetBeforeCopyHook(std::function<void(const CopyJob&)> hook) { copier_.SetBeforeCopyHook(std::move(hook)); }
  void SetAfterBlockHook(std::function<void(const CopyJob&, uint64_t)> hook) {
    copier_.SetAfterBlockHook(std::move(hook));
  }

  // Family values (Part of construction; a family sets them in its constructor).
  struct FamilyValues {
    std::string deviceNoun = "player";
    std::string databaseSubfolder;
    std::string databaseFileName = "Quorral.sbx";
    std::string playlistFolder = "!PLAYLIST";
    std::string notesFolder = "TEXT";
    std::string contactsFolder = "TEXT";
    std::string familyCode = "xx";
    std::string connectHint;
    std::string deviceIdPrefix = "000101";
    std::string rebuildMarker;  // empty: the root itself, which is always there
    int exportPlaylists = 0;
    // Further files of the family in the root that only the device writes
    // (the navigation file); never taken as tracks, deleted or written over.
    std::vector<std::string> ownFiles;
  };
  const FamilyValues& Family() const { return family_; }
  // For tests, which hold the lock around what they read or change.
  Shoebox& Database() NO_THREAD_SAFETY_ANALYSIS { return *database_; }

 protected:
  // Every change of the database goes through InvalidateCaches or
  // MarkModified, or their narrower forms for one track (InvalidateTrack,
  // NoteTrackAdded, MarkModifiedUnlisted).
  bool KeepsQuerySnapshot() const override { return true; }
  // Every operation locks around what it touches only.
  bool DispatchHoldsLock(uint32_t opcode) const override;

  // The busy state (JobGate): one job (connect, disconnect, save, eject,
  // unplug check) at a time, held while it works on the player instead of the
  // lock. The thread running a job may start another inside it. Never waited
  // for while holding the lock, which the running job may need.
  class Job : public JobGate::Turn {
   public:
    explicit Job(KernelDeviceMSCBase& device) : Turn(device.jobs_) {}  // waits for the running job
    Job(KernelDeviceMSCBase& device, std::try_to_lock_t) : Turn(device.jobs_, std::try_to_lock) {}  // owns nothing when one runs
  };
  FamilyValues family_;

  // The monitor shown while connecting, loading and saving: the driver's UI gives it.
  virtual std::unique_ptr<ShoeboxProgressMonitor> MakeProgress(const std::string& text, int range);
  // The driver's UI (a quiet one when the driver is not of the family).
  DeviceUi& Ui() const;
  // Fills an empty database from the player's audio files when it is rebuilt,
  // their tags from the installed track-info reader.
  virtual void ImportExistingFiles();
  // Writes the playlists as M3U files after a save (families with export playlists).
  virtual void ExportPlaylists();
  // Shows one message box; runs on whichever thread shows the queue.
  virtual void ShowMessageBox(const UserMessage& message);
  // Ejects a volume; the quick-eject routine unless a test stands in.
  virtual int EjectVolume(const std::string& root);

  // The database file on the player, "E:\Quorral.sbx".
  std::string DatabasePath() const REQUIRES(Mutex());
  // A connection as the lock found it, for work on the player done without
  // the lock (connection_.Live); the record of that work is taken under the
  // lock while it is still the connection (connection_.Require): a change
  // made without a player would vanish at Connect.
  using Connection = PlayerConnection::At;
  // Called before each step that works on the player's files outside the add
  // path (a test seam: it runs where the work does, so a test can tell that
  // the device lock is not held there, or hold the work up).
  virtual void PlayerFileWork(std::string_view /*step*/) {}
  // Queues a message box (information icon) for after the lock is released.
  void QueueMessage(std::string text, bool topmost = false);
  // The system's own files on the player (the database with its temporary and
  // backup files, the family's own files, the rebuild marker, the playlist
  // export folder's files): no track or data operation takes, deletes or
  // writes over them.
  bool IsSystemFile(std::string_view playerPath) const REQUIRES(Mutex()) {
    return IsSystemFileUnder(connection_.Root(), playerPath);
  }
  // The same for a player connected at `root`.
  bool IsSystemFileUnder(std::string_view root, std::string_view playerPath) const;

  // Without the lock: the place or a numbered form of it that already holds
  // the source's bytes and that no track names (a copy whose record a crash
  // lost): its player path. Else one that holds their start (`cut`: a copy an
  // older version left cut).
  std::optional<std::string> UnrecordedCopyOf(const std::string& place, const std::string& source, uint64_t size,
                                              const Connection& at, bool& cut) EXCLUDES(Mutex());
  // Runs on the copy thread when a track's copy has ended.
  void OnTrackCopyFinished(uint32_t id, const std::string& target, int error);
  // The copy journal's file beside the database ("<database>.copies"). Under the lock.
  std::string JournalPath() const REQUIRES(Mutex());
  // Any copy's failure: the driver error "Driver Error: 0x<code>" for the client.
  void ReportCopyFailure(int error);

  // The save job: the bytes are formed under the lock and written without
  // it, then the family's own files. 1 when saved. `changes` receives the
  // device's change count that the bytes saved hold.
  int SaveNow(bool withProgress, uint64_t* changes = nullptr) EXCLUDES(Mutex());

  // The track or playlist an id names: its record's id in key 0, key 1 zero.
  // An id with other high words names nothing, instead of the record it
  // equals modulo 2^32. Call under the lock.
  const SBTrackV100* TrackOf(const KernelId& id) const REQUIRES(Mutex()) {
    return id.key[1] == 0 ? database_->FindTrack(id.key[0]) : nullptr;
  }
  // As TrackOf; a track gone makes the caches again without it (a client
  // that still names it is answered 0 and lists again).
  const SBTrackV100* TrackOrInvalidate(const KernelId& id) REQUIRES(Mutex());
  // The browse index of a database's tracks, read from it directly: three
  // texts a track, as GetTrackInfo gives them, not a record each.
  static BrowseIndex BrowseIndexOf(const Shoebox& database);
  SBPlaylistV100* PlaylistOf(const KernelId& id) REQUIRES(Mutex()) {
    return id.key[1] == 0 ? database_->FindPlaylist(id.key[0]) : nullptr;
  }

  // Members of the device, in the family's order.
  // What the device is connected to; its methods take the lock themselves.
  PlayerConnection connection_{Mutex(), family_.deviceNoun};
  // Where sent tracks go (the family's naming rule); files only, without the lock.
  TrackPlacement placement_;
  std::string copySource_ GUARDED_BY(Mutex());
  std::string copyTarget_ GUARDED_BY(Mutex());
  int notDetectedShown_ GUARDED_BY(Mutex()) = 0;
  uint32_t lastAddedTrack_ GUARDED_BY(Mutex()) = 0;
  // Replaced whole under the lock when a connect has loaded the player's file.
  std::unique_ptr<Shoebox> database_ GUARDED_BY(Mutex()) = std::make_unique<Shoebox>();
  // The record WriteTrackRecord fills the fields of that are not texts, made once.
  std::unique_ptr<_AUDIODATA> fixedFieldsScratch_ GUARDED_BY(Mutex());
  bool HasTrack(const KernelId& id) override { return TrackOp6070(id) != 0; }
  bool WriteTrackRecord(TrackRecordWriter& out, const KernelId& id) override;
  // Each walker's places in the database's walks.
  struct MscWalkPlace : FamilyWalkPlace {
    ShoeboxPosition track;
    ShoeboxPosition playlist;
    int playlistItem = 0;
  };
  // The text lock, the note and contact trees placed at the connection of the
  // moment (`connected`: throws the not-connected failure without a player).
  // Takes the device lock only to read the connection, never under it.
  std::unique_lock<std::mutex> LockText(bool connected);
  // Ends the walks of the note and contact trees.
  void CloseTextSearches();

 private:
  friend class MscDeviceWorkers;
  // For the workers: they attach once started and detach once stopped.
  void AttachWorkers(MscDeviceWorkers* workers);
  std::chrono::milliseconds WatchPeriod() const { return std::chrono::milliseconds(watchPeriodMs_.load()); }
  // The watcher's period ended: the not-detected message may come again.
  void RearmNotDetectedMessage();
  bool HasQueuedMessages();
  // Lets the copy in progress finish, drops the waiting ones and joins the copy threads.
  void StopCopies() { copier_.Shutdown(); }
  // The watcher's job: a player that is gone or changed is let go, and the user told.
  void CheckPlayerPresent();
  // Connect's job: finds the player and loads its database without the lock.
  void ConnectJob();
  // Removes the temporary files that broken-off rewrites of the system's own files left.
  void RemoveStaleTemporaries(const std::string& root, const std::shared_ptr<platform::PlayerRoot>& playerRoot);
  // What a connect found of copies and records that a crash cut off.
  struct CopyRecovery {
    bool journalFound = false;
    size_t recorded = 0;  // whole files of the journal, recorded again
    std::vector<std::string> cut;       // cut copies removed (player paths)
    std::vector<std::string> missing;   // records dropped: the file is gone
    std::vector<std::string> shortened; // records whose size was set to the file's
    // Copies still running (a disconnect and connect during them): left to
    // finish, their records and journal entries kept (`native`: the final name).
    struct Running {
      SBTrackV100 track;
      std::string native;
      // As LookAtRunningCopies found it: still copying, or else whole with this size.
      bool copying = false;
      std::optional<uint64_t> wholeSize;
    };
    std::vector<Running> running;
  };
  // Before a loaded database is put in place (without the lock): records
  // whose file is gone are dropped and those longer than their file get its
  // size; the journal's whole copies are recorded and its cut ones removed,
  // as are the data folder's temporaries.
  CopyRecovery RecoverCopies(Shoebox& loaded, const std::string& root,
                             const std::shared_ptr<platform::PlayerRoot>& playerRoot);
  // Without the lock, just before the loaded database takes its place: where
  // each copy still running when the journal was read stands now.
  void LookAtRunningCopies(CopyRecovery& recovery);
  // Under the lock, as the loaded database takes its place: the records and
  // journal entries of the copies still running, as LookAtRunningCopies found them.
  void KeepRunningCopies(CopyRecovery& recovery) REQUIRES(Mutex());
  // Without the lock, once the database is in place: a copy that ended
  // between the look and the swap reported to the database before it, so its
  // record is settled here (whole: kept; failed: dropped with its entry).
  void SettleEndedCopies(const CopyRecovery& recovery);
  // After the database is in place: says what was mended, saves it when the
  // journal gave records, and then lets the journal go.
  void FinishRecovery(const CopyRecovery& recovery);
  // Ends the connection to a player that is gone or changed; its database is dropped.
  void LosePlayer() REQUIRES(Mutex());
  // Under the lock: puts an empty database (with the retired ids) in place of
  // the loaded one and hands that back, to be freed without the lock.
  std::unique_ptr<Shoebox> TakeDatabase() REQUIRES(Mutex());
  // The database file is no longer the one loaded or saved: the changes (the
  // bytes formed for the save) go to a backup beside it, the user is told and
  // the player is disconnected.
  void KeepChangesBesideChangedDatabase(const std::optional<std::string>& native,
                                        const std::vector<uint8_t>* bytes);

  // The playback level, kept in memory as the play queue is (0..100).
  std::atomic<int> playbackVolume_{0};
  // What the database file on the player was at load or at the last save, to
  // tell it from a file that took its place.
  DatabaseFileIdentity databaseIdentity_ GUARDED_BY(Mutex());
  // The file on the player was there but did not load cleanly: keep a copy before it is first written over.
  bool backupPending_ GUARDED_BY(Mutex()) = false;

  // The note and contact trees are files on the player: the text lock guards
  // them, their walks and the root they resolve paths through.
  std::mutex textMutex_;
  std::shared_ptr<platform::PlayerRoot> textRoot_;
  MscTextItems notes_;
  MscTextItems contacts_;
  int noteSearch_ = -1;
  int contactSearch_ = -1;

  JobGate jobs_{[this] { return Mutex().HeldByThisThread(); }};

  std::mutex messagesMutex_;
  std::vector<UserMessage> messages_;

  std::mutex workersMutex_;
  MscDeviceWorkers* workers_ = nullptr;  // under workersMutex_
  std::atomic<int64_t> watchPeriodMs_{kMscWatchPeriod.count()};
  // Tracks whose copy onto the player runs: saves leave them out.
  std::unordered_set<uint32_t> copying_ GUARDED_BY(Mutex());
  // The tracks whose copy runs or ended since the last save; started by each connect.
  CopyJournal journal_;
  // Held by an add from the look for a free place to its record, so two adds
  // never take one name; never taken under the device lock.
  platform::Mutex addMutex_;
  // Held by the operations that change a recorded track's file (tag writes,
  // relocation, delete) from the look at its record to the record's change,
  // so two of them never work on one file at once; never taken under the device lock.
  platform::Mutex fileWorkMutex_;

  // Last, so that it stops (and its callbacks end) before anything they use goes.
  TrackCopier copier_;
};

}  // namespace hub
