// Saving the database of mass-storage players: the save job around its bytes
// formed a slice at a time under the device lock (DatabaseSaver) and written
// without it (DatabaseFile: the copy kept of a file that did not load
// cleanly, the changes kept beside a database file that something else
// replaced), and what the device records of both.

#include <algorithm>

#include "common/product_profile.h"
#include "common/settings.h"
#include "manager/msc/database_file.h"
#include "manager/msc/database_saver.h"
#include "manager/msc/kernel_device_msc_base.h"

namespace hub {

void KernelDeviceMSCBase::KeepChangesBesideChangedDatabase(const std::optional<std::string>& native,
                                                           const std::vector<uint8_t>* bytes) {
  const std::string& manager = TheProductProfile().managerName;
  const std::string kept = KeepBesideReplacedDatabase(native, bytes);
  DeviceLock lock(Mutex());
  QueueMessage(manager + " did not save your changes over the database on your " + family_.deviceNoun +
               ", because that file was changed by something else since it was loaded.\n" +
               (kept.empty() ? std::string("Your changes could not be kept.")
                             : "Your changes were kept in \"" + kept + "\" beside it.") +
               "\nThe " + family_.deviceNoun + " was disconnected; connect again to use the database that is there now.");
  LosePlayer();
}

int KernelDeviceMSCBase::SaveNow(bool withProgress, uint64_t* changes) {
  Job job(*this);
  const std::string& manager = TheProductProfile().managerName;
  std::unique_ptr<ShoeboxProgressMonitor> progress;
  if (withProgress) progress = MakeProgress("", 100);
  std::optional<std::string> native;  // the database file as the connected root names it
  std::string target;                 // the file the database was loaded from, which the save replaces
  DatabaseFileIdentity expected;
  bool backupPending = false;
  std::vector<uint32_t> savedCopies;   // journal entries the file written holds
  // The bytes are formed a slice of tracks per hold of the lock. Only jobs
  // replace the database and this one is running; the connection's check
  // guards the saver's reference to the one it walks.
  DatabaseSaver saver;
  // Only jobs change the connection and this one is running: the one it
  // starts with is the one it writes to, looked at without the lock.
  Connection at;
  {
    DeviceLock lock(Mutex());
    if (!connection_.IsConnected()) return 0;
    at = connection_.Held();
  }
  auto gone = [&] {
    // The folder connected is gone or replaced: nothing is written where it was.
    DeviceLock lock(Mutex());
    QueueMessage(manager + " encountered a problem when trying to save changes to your " + family_.deviceNoun +
                 ".\nTo maintain integrity, none of your changes were saved.\n\nCode 0:0x13" +
                 "\n\nPlease report this error verbatim to Quorral Software, thanks!");
    QueueMessage(manager + " can no longer communicate with your " + family_.deviceNoun +
                 ".\n\nIt appears that it was unplugged without first disconnecting in " + manager +
                 ".\nSome of the changes you made in " + TheProductProfile().explorerName +
                 " may been lost.\nNext time, please remember to disconnect before unplugging.");
    LosePlayer();
    return 0;
  };
  if (!at.playerRoot || !at.playerRoot->StillConnected()) return gone();
  std::string databasePath;
  for (bool finished = false; !finished;) {
    DeviceLock lock(Mutex());
    if (!connection_.IsStill(at)) return 0;
    finished = saver.Step(*database_, copying_);
    if (!finished) continue;
    // What the bytes hold is the database as this hold finds it.
    databasePath = DatabasePath();
    target = database_->FilePath();
    expected = databaseIdentity_;
    backupPending = backupPending_;
    if (changes) *changes = ChangeCount();
    // The journal's tracks that these bytes hold (or that are gone): all but
    // those whose copy runs.
    const std::vector<uint32_t>& skipped = saver.Skipped();
    for (uint32_t id : journal_.Ids())
      if (std::find(skipped.begin(), skipped.end(), id) == skipped.end()) savedCopies.push_back(id);
  }
  const std::optional<std::string> failure = saver.Failure();
  std::vector<uint8_t> bytes = saver.Take();
  PlayerFileWork("save");
  if (!at.playerRoot->StillConnected()) return gone();
  native = PlayerConnection::Resolve(at.playerRoot, databasePath);
  if (progress) saver.ReplayProgressOn(*progress);
  DatabaseWrite written = WriteDatabaseFile(native, target, expected, backupPending, bytes, failure);
  if (written.outcome == DatabaseWrite::Outcome::Replaced) {
    KeepChangesBesideChangedDatabase(native, failure ? nullptr : &bytes);
    return 0;
  }
  const int saved = written.outcome == DatabaseWrite::Outcome::Saved ? 1 : 0;
  {
    DeviceLock lock(Mutex());
    if (written.backupSettled) {
      backupPending_ = false;
      if (!written.backupName.empty()) {
        QueueMessage("The database on your " + family_.deviceNoun +
                     " could not be read completely, so it was copied to \"" + written.backupName +
                     "\" before your changes were saved.");
      }
    }
    if (saved) {
      databaseIdentity_ = written.identity;
    } else {
      QueueMessage(manager + " encountered a problem when trying to save changes to your " + family_.deviceNoun +
                   ".\nTo maintain integrity, none of your changes were saved.\n\nCode " + written.failure +
                   "\n\nPlease report this error verbatim to Quorral Software, thanks!");
    }
  }
  if (saved) {
    // Still journaled, they would only be found recorded at the next connect.
    journal_.Remove(savedCopies);
    if (family_.exportPlaylists) ExportPlaylists();
    WriteNavigationDatabase(progress.get());
  }
  if (progress) progress->Hide();
  return saved;
}

int KernelDeviceMSCBase::SaveDatabase() {
  if (SettingDword("MS_AlwaysSave", 1) == 0) return 0;
  {
    std::lock_guard lock(workersMutex_);
    if (workers_) {
      workers_->RequestSave();
      return 0;
    }
  }
  // A device without workers saves at once rather than never.
  SaveNow(false);
  return 0;
}

bool KernelDeviceMSCBase::WaitForSaves(std::chrono::milliseconds timeout) {
  std::lock_guard lock(workersMutex_);
  return workers_ ? workers_->WaitForSaves(timeout) : true;
}

}  // namespace hub
