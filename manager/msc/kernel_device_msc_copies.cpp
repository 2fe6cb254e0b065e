// Copies onto the player that a crash may cut off: the journal of the tracks
// copied since the last save, and what a connect mends with it (records of
// whole files that were not saved, cut files, records that promise more than
// their file holds).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "common/text.h"
#include "common/utf16.h"
#include "manager/msc/kernel_device_msc_base.h"
#include "platform/fs/attributes.h"
#include "platform/fs/whole_file.h"

namespace hub {
namespace {

constexpr std::string_view kJournalSuffix = ".copies";
// A message names at most this many files; the rest are counted.
constexpr size_t kNamedInMessage = 10;

std::string NamedFiles(const std::vector<std::string>& paths) {
  std::string text;
  for (size_t i = 0; i < paths.size() && i < kNamedInMessage; ++i) text += "\n" + paths[i];
  if (paths.size() > kNamedInMessage) text += "\n(and " + std::to_string(paths.size() - kNamedInMessage) + " more)";
  return text;
}

bool IsRegular(const std::string& native, struct stat& st) {
  return ::lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

using FileKey = std::pair<dev_t, ino_t>;

// The files that copies waiting or running write. Found by identity: a job
// names its file through the root it was given, which a connect since may
// have replaced with another naming the same folder.
std::set<FileKey> FilesBeingCopied(const TrackCopier& copier) {
  std::set<FileKey> files;
  for (const std::string& target : copier.PendingTargets()) {
    struct stat st {};
    if (IsRegular(target, st)) files.emplace(st.st_dev, st.st_ino);
  }
  return files;
}

bool IsBeingCopied(const std::set<FileKey>& files, const std::string& native) {
  struct stat st {};
  return !files.empty() && IsRegular(native, st) && files.contains({st.st_dev, st.st_ino});
}

}  // namespace

std::string KernelDeviceMSCBase::JournalPath() const {
  return connection_.Root() + family_.databaseSubfolder + family_.databaseFileName + std::string(kJournalSuffix);
}

KernelDeviceMSCBase::CopyRecovery KernelDeviceMSCBase::RecoverCopies(
    Shoebox& loaded, const std::string& root, const std::shared_ptr<platform::PlayerRoot>& playerRoot) {
  CopyRecovery recovery;
  const std::set<FileKey> copying = FilesBeingCopied(copier_);
  // Records whose file is gone or shorter: a crash cut the copy, or the file
  // was removed behind the database's back. Only a file known to be absent
  // from a folder that is there takes its record away; one that cannot be
  // looked at, or whose whole folder is missing (another layout, not a lost
  // file), keeps it.
  std::vector<uint32_t> dropped;
  std::vector<std::pair<uint32_t, uint64_t>> shortened;
  for (const SBTrackV100& track : loaded.Tracks()) {
    std::string path = Utf16ToUtf8(track.Path());
    if (path.empty() || IsSystemFileUnder(root, path)) continue;
    auto native = PlayerConnection::Resolve(playerRoot, path);
    if (!native) continue;
    struct stat st {};
    if (::lstat(native->c_str(), &st) != 0) {
      struct stat folder {};
      auto slash = native->find_last_of('/');
      if (errno == ENOENT && slash != std::string::npos && ::stat(native->substr(0, slash).c_str(), &folder) == 0 &&
          S_ISDIR(folder.st_mode)) {
        dropped.push_back(track.Id());
        recovery.missing.push_back(path);
      }
      continue;
    }
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < track.Size()) {
      shortened.emplace_back(track.Id(), static_cast<uint64_t>(st.st_size));
      recovery.shortened.push_back(path);
    }
  }
  for (uint32_t id : dropped) loaded.RemoveTrack(id);
  for (const auto& [id, size] : shortened) {
    SBTrackV100 track = *loaded.FindTrack(id);
    track.SetSize(size);
    loaded.ReplaceTrack(id, std::move(track));
  }

  // The journal: whole files are recorded (unless a save already holds
  // them), cut ones removed.
  if (auto native = PlayerConnection::Resolve(playerRoot, root + family_.databaseSubfolder + family_.databaseFileName +
                                             std::string(kJournalSuffix))) {
    Shoebox journal;
    recovery.journalFound = ReadCopyJournal(*native, Utf8ToUtf16(root), journal).found;
    if (recovery.journalFound) {
      std::unordered_set<std::string> recordedPaths;
      bool pathsKnown = false;
      for (const SBTrackV100& track : journal.Tracks()) {
        std::string path = Utf16ToUtf8(track.Path());
        auto file = path.empty() || IsSystemFileUnder(root, path) ? std::nullopt : PlayerConnection::Resolve(playerRoot, path);
        if (!file) continue;
        // Not cut: a copy that a disconnect left running still writes it.
        if (IsBeingCopied(copying, *file + std::string(kCopyPartSuffix))) {
          recovery.running.push_back({track, *file, true, std::nullopt});
          continue;
        }
        struct stat part {};
        if (IsRegular(*file + std::string(kCopyPartSuffix), part)) {
          ::unlink((*file + std::string(kCopyPartSuffix)).c_str());
          recovery.cut.push_back(path);
          continue;
        }
        // The name is given only to a whole copy (its size may have changed
        // since: tags written into it).
        struct stat whole {};
        if (!IsRegular(*file, whole)) continue;
        if (!pathsKnown) {
          for (const SBTrackV100& t : loaded.Tracks()) recordedPaths.insert(FoldCase(Utf16ToUtf8(t.Path())));
          pathsKnown = true;
        }
        std::string key = FoldCase(path);
        if (recordedPaths.contains(key)) continue;
        // The id the client was given, unless another track has it now.
        const bool keepId = !loaded.FindTrack(track.Id());
        SBTrackV100 found(track);
        found.SetSize(static_cast<uint64_t>(whole.st_size));
        if (loaded.AddTrack(std::move(found), !keepId) != 0) {
          recordedPaths.insert(key);
          ++recovery.recorded;
        }
      }
    }
  }

  // Data files are copied under a temporary name too; the cut ones go.
  if (auto data = PlayerConnection::Resolve(playerRoot, root + "!DATA")) {
    if (DIR* dir = ::opendir(data->c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() <= kCopyPartSuffix.size() || !name.ends_with(kCopyPartSuffix)) continue;
        struct stat st {};
        std::string native = *data + "/" + name;
        if (!IsRegular(native, st) || IsBeingCopied(copying, native)) continue;
        ::unlink(native.c_str());
        recovery.cut.push_back(root + "!DATA\\" + name.substr(0, name.size() - kCopyPartSuffix.size()));
      }
      ::closedir(dir);
    }
  }
  return recovery;
}

void KernelDeviceMSCBase::LookAtRunningCopies(CopyRecovery& recovery) {
  if (recovery.running.empty()) return;
  const std::set<FileKey> copying = FilesBeingCopied(copier_);
  for (CopyRecovery::Running& copy : recovery.running) {
    copy.copying = IsBeingCopied(copying, copy.native + std::string(kCopyPartSuffix));
    struct stat whole {};
    if (!copy.copying && IsRegular(copy.native, whole)) copy.wholeSize = static_cast<uint64_t>(whole.st_size);
  }
}

void KernelDeviceMSCBase::KeepRunningCopies(CopyRecovery& recovery) {
  for (CopyRecovery::Running& copy : recovery.running) {
    const uint32_t id = copy.track.Id();
    // Its id went to another track: the journal entry alone stays, and the
    // connect after the copy ends records the whole file from it.
    if (database_->FindTrack(id)) {
      journal_.Keep(copy.track);
      continue;
    }
    if (copy.copying) {
      journal_.Keep(copy.track);
      copying_.insert(id);
    } else if (copy.wholeSize) {
      // It ended whole since the journal was read.
      copy.track.SetSize(*copy.wholeSize);
      ++recovery.recorded;
    } else {
      continue;  // it failed, and its failure was reported
    }
    database_->AddTrack(SBTrackV100(copy.track), false);
  }
}

void KernelDeviceMSCBase::SettleEndedCopies(const CopyRecovery& recovery) {
  std::vector<const CopyRecovery::Running*> watched;
  for (const CopyRecovery::Running& copy : recovery.running)
    if (copy.copying) watched.push_back(&copy);
  if (watched.empty()) return;
  const std::set<FileKey> copying = FilesBeingCopied(copier_);
  std::vector<uint32_t> failed;
  for (const CopyRecovery::Running* copy : watched) {
    if (IsBeingCopied(copying, copy->native + std::string(kCopyPartSuffix))) continue;  // its own end will report
    struct stat whole {};
    const bool isWhole = IsRegular(copy->native, whole);
    const uint32_t id = copy->track.Id();
    DeviceLock lock(Mutex());
    // Erased already: the copy's end reported to this database itself.
    if (!copying_.erase(id)) continue;
    const SBTrackV100* track = database_->FindTrack(id);
    if (track && EqualsNoCase(Utf16ToUtf8(track->Path()), Utf16ToUtf8(copy->track.Path()))) {
      if (isWhole) {
        SBTrackV100 recorded = *track;
        recorded.SetSize(static_cast<uint64_t>(whole.st_size));
        database_->ReplaceTrack(id, std::move(recorded));
      } else {
        database_->RemoveTrack(id);
        failed.push_back(id);
      }
    }
    InvalidateCaches();
    MarkModified();
  }
  if (!failed.empty()) journal_.Remove(failed);
}

void KernelDeviceMSCBase::FinishRecovery(const CopyRecovery& recovery) {
  if (recovery.recorded > 0)
    std::fprintf(stderr, "%zu track(s) copied before the last stop were recorded from the copy journal\n",
                 recovery.recorded);
  if (!recovery.cut.empty() || !recovery.missing.empty() || !recovery.shortened.empty()) {
    std::string text = "Files on your " + family_.deviceNoun + " were left incomplete by a transfer that was cut off.";
    if (!recovery.cut.empty())
      text += "\n\nThese copies were not finished and were removed; send them again:" + NamedFiles(recovery.cut);
    if (!recovery.missing.empty())
      text += "\n\nThese tracks' files are missing, so their tracks were removed:" + NamedFiles(recovery.missing);
    if (!recovery.shortened.empty())
      text += "\n\nThese tracks' files are shorter than recorded (their sizes were corrected; send them again to "
              "replace them):" +
              NamedFiles(recovery.shortened);
    std::fprintf(stderr, "%s\n", text.c_str());
    DeviceLock lock(Mutex());
    QueueMessage(std::move(text));
  }
  if (!recovery.journalFound) return;
  // The journal goes only once what it gave is saved.
  if (recovery.recorded > 0 && !SaveNow(false)) return;
  // What stays is the running copies' entries (written whole, or the file
  // removed: the entries it held beyond them are all settled).
  journal_.Rewrite();
}

}  // namespace hub
