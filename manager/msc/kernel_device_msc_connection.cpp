// Connecting mass-storage players: finding the drive, connecting (loading or
// rebuilding the database and mending what a crash cut off), disconnecting,
// ejecting, the unplug watcher's check and losing the player. What the device
// is connected to is its PlayerConnection (player_connection.h).
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "common/product_profile.h"
#include "common/settings.h"
#include "common/utf16.h"
#include "manager/msc/kernel_device_msc_base.h"

namespace hub {
namespace {

bool ConnectedPathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

int KernelDeviceMSCBase::EjectVolume(const std::string& root) {
  return QuickEjectVolume(root, [this](UserMessage m) { QueueMessage(std::move(m.text), m.topmost); });
}

void KernelDeviceMSCBase::RemoveStaleTemporaries(const std::string& root,
                                                 const std::shared_ptr<platform::PlayerRoot>& playerRoot) {
  // Left by a rewrite that a crash or an unplug broke off; the files they stand for are whole.
  std::vector<std::string> names{family_.databaseSubfolder + family_.databaseFileName,
                                 family_.databaseSubfolder + family_.databaseFileName + ".copies"};
  for (const std::string& own : family_.ownFiles) names.push_back(own);
  for (const std::string& name : names) {
    auto native = PlayerConnection::Resolve(playerRoot, root + name + ".tmp");
    struct stat st {};
    if (native && ::lstat(native->c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(native->c_str());
  }
}

std::string KernelDeviceMSCBase::DatabasePath() const {
  return connection_.Root() + family_.databaseSubfolder + family_.databaseFileName;
}

int KernelDeviceMSCBase::ScanDrives(std::string& root) {
  std::string systemDrive(platform::kSystemDriveRoot);
  uint32_t mask = platform::LogicalDriveMask();
  std::vector<std::string> candidates;
  for (int bit = 0; bit < 26; ++bit) {
    if (!(mask & (1u << bit))) continue;
    std::string drive = std::string(1, static_cast<char>('A' + bit)) + ":\\";
    if (drive == systemDrive) continue;
    platform::DriveType type = platform::DriveTypeOf(drive);
    if (type == platform::DriveType::Fixed || type == platform::DriveType::Removable) candidates.push_back(drive);
  }
  for (const std::string& drive : candidates) {
    if (DetectModel(drive)) {
      root = drive;
      return 1;
    }
  }
  return 0;
}

// Every caller passes 0 (the request carries no argument) and no family gives the flags a meaning.
void KernelDeviceMSCBase::Connect(int /*flags*/) {
  {
    Job job(*this);
    ConnectJob();
  }
  ShowQueuedMessagesOutsideRequests();
}

void KernelDeviceMSCBase::ConnectJob() {
  if (connection_.IsConnected()) return;
  // The progress window pumps messages: it is driven without the lock.
  auto progress = MakeProgress("Detecting...", 100);
  {
    DeviceLock lock(Mutex());
    ClearDatabase();
    // A walk before the connect built the playlist list from no database.
    InvalidateCaches();
    MarkModified();
    connection_.Drop();
    backupPending_ = false;
  }
  progress->Step();
  std::string root;
  int found = ScanDrives(root);
  progress->Step();
  std::optional<PlayerConnection::Found> player;
  if (found) player = PlayerConnection::Open(root);
  if (!player) {
    DeviceLock lock(Mutex());
    connection_.Forget();
    if (!notDetectedShown_) {
      QueueMessage(TheProductProfile().explorerName + " could not automatically detect any " + family_.deviceNoun +
                   " devices.\n\n" + family_.connectHint);
      notDetectedShown_ = 1;
    }
  } else {
    const std::shared_ptr<platform::PlayerRoot> playerRoot = player->playerRoot;
    RemoveStaleTemporaries(root, playerRoot);
    // A database that cannot be reached (a symbolic link) is left alone: never rebuilt, never written over.
    auto native = PlayerConnection::Resolve(playerRoot, root + family_.databaseSubfolder + family_.databaseFileName);
    struct stat st {};
    bool existed = !native || ::lstat(native->c_str(), &st) == 0;
    // Loaded beside the database in use, which readers keep using meanwhile.
    auto loaded = std::make_unique<Shoebox>();
    bool stopped = false;
    try {
      if (native) loaded->Load(progress.get(), nullptr, *native, Utf8ToUtf16(root));
    } catch (const std::exception&) {
      stopped = true;  // what was read stays; the file counts as not read cleanly
    }
    DatabaseFileIdentity identity = DatabaseFileIdentity::Of(native);
    // What a crash cut off is mended before anyone sees the tracks.
    CopyRecovery recovery;
    if (native) recovery = RecoverCopies(*loaded, root, playerRoot);
    LookAtRunningCopies(recovery);
    // Made now, without the lock, so the first browse finds it made.
    BrowseIndex browse = BrowseIndexOf(*loaded);
    {
      DeviceLock lock(Mutex());
      loaded->AdoptRetiredIds(*database_);
      database_ = std::move(loaded);
      copying_.clear();
      InvalidateCaches();
      MarkModified();
      connection_.Attach(root, std::move(*player));
      databaseIdentity_ = identity;
      journal_.Start(root, playerRoot, JournalPath());
      // Copies still running add their tracks to the database: the index is then made at its first use.
      if (recovery.running.empty()) AdoptBrowseIndex(std::move(browse));
      KeepRunningCopies(recovery);
      // Whatever could not be read stays in the old file until a copy of it is kept.
      backupPending_ = native && existed && (stopped || !database_->LoadedCleanly());
      if (!native) {
        QueueMessage("The database on your " + family_.deviceNoun + " (\"" + family_.databaseFileName +
                     "\") cannot be read: it is not a plain file (a symbolic link is not followed). It is left "
                     "as it is, and changes cannot be saved until it is replaced by the file itself.");
      } else if (backupPending_) {
        QueueMessage("The database on your " + family_.deviceNoun + " (\"" + family_.databaseFileName +
                     "\") could not be read completely, so some tracks or playlists may be missing. The file "
                     "is left as it is, and a copy of it is kept before any change is saved over it.");
      }
    }
    SettleEndedCopies(recovery);
    progress->Step();
    bool markerPresent = family_.rebuildMarker.empty() ||
                         [&] {
                           auto marker = PlayerConnection::Resolve(playerRoot, root + family_.rebuildMarker);
                           return marker && ConnectedPathExists(*marker);
                         }();
    if (markerPresent && !existed) {
      ClearDatabase();
      ImportExistingFiles();
      {
        DeviceLock lock(Mutex());
        InvalidateCaches();
      }
      SaveNow(false);
      // The plain family's marker is the root itself, which must stay.
      if (!family_.rebuildMarker.empty()) {
        if (auto marker = PlayerConnection::Resolve(playerRoot, root + family_.rebuildMarker)) ::unlink(marker->c_str());
      }
    }
    FinishRecovery(recovery);
    progress->Step();
  }
  progress->Hide();
}

void KernelDeviceMSCBase::Disconnect() {
  {
    Job job(*this);
    // Read before the lock: settings live in a database file.
    const bool leaveMounted = SettingDword("MS_LeaveMounted", 1) != 0;
    auto progress = MakeProgress("Disconnecting...", 5);
    bool wasConnected;
    CloseTextSearches();
    {
      DeviceLock lock(Mutex());
      KernelDevice::Disconnect();
      InvalidateCaches();
      MarkModified();
      wasConnected = connection_.IsConnected();
    }
    progress->Step();
    std::string ejectRoot;
    std::unique_ptr<Shoebox> dropped;  // freed after the lock is released
    // A change made while the save wrote (a failed copy drops its track) is saved too.
    constexpr int kSaveRounds = 3;
    for (int round = 1; wasConnected; ++round) {
      uint64_t saved = 0;
      // A failed save keeps the player connected with its database, so nothing is lost.
      if (!SaveNow(true, &saved)) {
        progress->Hide();
        break;
      }
      DeviceLock lock(Mutex());
      if (ChangeCount() != saved && round < kSaveRounds) continue;
      if (!leaveMounted) ejectRoot = connection_.Root();
      connection_.Drop();
      journal_.Stop();
      dropped = TakeDatabase();
      lock.unlock();
      progress->Step();
      break;
    }
    progress->Hide();
    // The eject may wait seconds for a busy volume; nobody needs the lock for that.
    if (!ejectRoot.empty()) EjectVolume(ejectRoot);
  }
  ShowQueuedMessagesOutsideRequests();
}

int KernelDeviceMSCBase::IsConnected() { return connection_.IsConnected() ? 1 : 0; }

void KernelDeviceMSCBase::LosePlayer() {
  connection_.Drop();
  journal_.Stop();
  backupPending_ = false;
  ClearDatabase();
  InvalidateCaches();
  MarkModified();
}

std::unique_ptr<Shoebox> KernelDeviceMSCBase::TakeDatabase() {
  auto empty = std::make_unique<Shoebox>();
  empty->AdoptRetiredIds(*database_);
  database_.swap(empty);
  InvalidateCaches();
  MarkModified();
  return empty;
}

void KernelDeviceMSCBase::CheckPlayerPresent() {
  {
    // A job under way (a connect, a save) is not interrupted: the next round looks again.
    Job job(*this, std::try_to_lock);
    if (!job.Owns() || !connection_.LooksGone()) return;
    DeviceLock lock(Mutex());
    const std::string& manager = TheProductProfile().managerName;
    QueueMessage(manager + " can no longer communicate with your " + family_.deviceNoun +
                 ".\n\nIt appears that it was unplugged without first disconnecting in " + manager +
                 ".\nSome of the changes you made in " + TheProductProfile().explorerName +
                 " may been lost.\nNext time, please remember to disconnect before unplugging.");
    LosePlayer();
  }
}

int KernelDeviceMSCBase::Eject() {
  int result;
  {
    Job job(*this);
    // The eject may wait seconds for a busy volume: without the lock.
    result = EjectVolume(connection_.Root());
  }
  ShowQueuedMessagesOutsideRequests();
  return result;
}

}  // namespace hub
