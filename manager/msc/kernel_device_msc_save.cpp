// Saving the database of mass-storage players: its bytes formed a slice at a
// time under the device lock and written without it, the copy kept of a file
// that did not load cleanly, and the changes kept beside a database file that
// something else replaced.

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/product_profile.h"
#include "common/settings.h"
#include "manager/msc/database_file.h"
#include "manager/msc/kernel_device_msc_base.h"
#include "platform/fs/whole_file.h"

namespace hub {
namespace {

}  // namespace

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

namespace {

// Keeps what the database's save reports while the lock is held; the progress
// window, which pumps messages, is given it after the lock is released.
class DeferredProgress : public ShoeboxProgressMonitor {
 public:
  void SetStatus(const std::string& text, int range) override {
    status_ = text;
    range_ = range;
    hasStatus_ = true;
  }
  void SetPosition(int position) override { position_ = position; }
  void Step() override { ++position_; }
  void Hide() override {}
  void ReplayOn(ShoeboxProgressMonitor& target) const {
    if (hasStatus_) target.SetStatus(status_, range_);
    if (position_) target.SetPosition(position_);
  }

 private:
  std::string status_;
  int range_ = 0;
  int position_ = 0;
  bool hasStatus_ = false;
};

std::string StageErrorText(int stage, int error) {
  char text[32];
  std::snprintf(text, sizeof text, "%d:0x%X", stage, static_cast<unsigned>(error));
  return text;
}

}  // namespace

int KernelDeviceMSCBase::SaveNow(bool withProgress, uint64_t* changes) {
  Job job(*this);
  const std::string& manager = TheProductProfile().managerName;
  std::unique_ptr<ShoeboxProgressMonitor> progress;
  if (withProgress) progress = MakeProgress("", 100);
  DeferredProgress formed;
  std::optional<std::string> native;  // the database file as the connected root names it
  std::string target;                 // the file the database was loaded from, which the save replaces
  DatabaseFileIdentity expected;
  bool backupPending = false;
  std::vector<uint8_t> bytes;
  std::optional<std::string> failure;  // the code the failure message gives
  std::vector<uint32_t> savedCopies;   // journal entries the file written holds
  // The bytes are formed a slice of tracks per hold of the lock, so a request
  // waits for one slice rather than the whole database. Only jobs replace the
  // database and this one is running; the check guards the serializer's reference.
  std::optional<ShoeboxSerializer> serializer;
  const Shoebox* walked = nullptr;
  // Only jobs change the connection and this one is running: the one it
  // starts with is the one it writes to, looked at without the lock.
  Connection at;
  {
    DeviceLock lock(Mutex());
    if (!connected_) return 0;
    at = HeldConnection();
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
    if (!connected_ || playerRoot_ != at.playerRoot) return 0;
    if (database_.get() != walked) {
      walked = database_.get();
      serializer.emplace(*walked, &formed);
      // A record enters the file only once its file is whole.
      serializer->SkipTracks(&copying_);
    }
    try {
      // Tracks that keep changing under the walk are formed in one hold rather than chased.
      const bool chased = serializer->Restarts() >= kSaveRestartsBeforeOneHold;
      finished = serializer->Step(chased ? SIZE_MAX : kSaveTracksPerHold);
    } catch (const ShoeboxSaveError& e) {
      failure = StageErrorText(platform::kWriteStageWrite, e.error);
      finished = true;
    } catch (const std::bad_alloc&) {
      failure = StageErrorText(platform::kWriteStageWrite, ENOMEM);
      finished = true;
    }
    if (!finished) continue;
    // What the bytes hold is the database as this hold finds it.
    databasePath = DatabasePath();
    target = database_->FilePath();
    expected = databaseIdentity_;
    backupPending = backupPending_;
    if (changes) *changes = ChangeCount();
    // The journal's tracks that these bytes hold (or that are gone): all but
    // those whose copy runs.
    const std::vector<uint32_t>& skipped = serializer->Skipped();
    for (uint32_t id : journal_.Ids())
      if (std::find(skipped.begin(), skipped.end(), id) == skipped.end()) savedCopies.push_back(id);
  }
  if (!failure) bytes = serializer->Take();
  PlayerFileWork("save");
  if (!at.playerRoot->StillConnected()) return gone();
  native = ResolveOn(at.playerRoot, databasePath);
  if (progress) formed.ReplayOn(*progress);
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
