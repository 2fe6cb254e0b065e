// Adding to mass-storage players: a track file (its place from the naming
// rule, the copy on the device's copy thread, the record in the database) and
// a data file, and what a copy's end does to its record. The rest of the
// track operations are in kernel_device_msc_records.cpp (records),
// kernel_device_msc_places.cpp (relocation; TrackPlacement gives places) and
// kernel_device_msc_files.cpp (copy back, delete, data folder, rebuild).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/file_copy_signal.h"
#include "common/folders.h"
#include "common/text.h"
#include "common/utf16.h"
#include "manager/msc/kernel_device_msc_base.h"
#include "manager/msc/msc_track_files.h"
#include "manager/msc/track_paths.h"
#include "platform/unique_fd.h"

namespace hub {

using msc::ComputerPath;
using msc::kDataFolder;
using msc::StampTimes;

// The candidates' files are looked at without the lock; only the check that
// no record names them takes it.
std::optional<std::string> KernelDeviceMSCBase::UnrecordedCopyOf(const std::string& place, const std::string& source,
                                                                  uint64_t size, const Connection& at, bool& cut) {
  std::vector<std::string> candidates = placement_.FilesAt(place, size, at);
  if (candidates.empty()) return std::nullopt;
  {
    DeviceLock lock(Mutex());
    for (const SBTrackV100& track : database_->Tracks()) {
      std::string path = Utf16ToUtf8(track.Path());
      std::erase_if(candidates, [&](const std::string& c) { return EqualsNoCase(c, path); });
      if (candidates.empty()) return std::nullopt;
    }
  }
  return placement_.CopyOf(candidates, source, size, at, cut);
}

namespace {

// The source of an add: a regular file that can be opened, and its size and time.
bool OpenableRegularFile(const std::string& source, struct stat& st) {
  platform::UniqueFd fd(source.empty() ? -1 : ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  return fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

// Free space of the connection's volume in KB, as GetStorageFreeKB answers it.
uint32_t FreeKilobytesOf(const std::shared_ptr<platform::PlayerRoot>& playerRoot) {
  platform::DiskSpace space;
  if (!playerRoot || !playerRoot->Space(space).ok()) return 0;
  return StorageKilobytes(space.freeBytes);
}

}  // namespace

// --- Adding ---

// The add works on the player without the lock: what it needs of the device
// is copied under it first, and the record is taken under it again, while the
// connection it worked on is still the one.
int KernelDeviceMSCBase::AddTrackFile(std::string_view path, const _AUDIODATA& record, KernelId& newId) {
  std::string source = ComputerPath(path);
  SBTrackV100 track;
  TrackFromAudioData(track, record);
  if (track.Path().empty()) track.SetText(kTrackTextPath, Utf8ToUtf16(path));  // the naming rule's %F

  platform::MutexLock adding(addMutex_);
  // A player unplugged a moment ago counts as not connected before the watcher sees it.
  const Connection at = connection_.Live();
  WindowId progressWindow;
  // A duplicate whose file a crash cut (the connect corrected its size) is
  // replaced by the whole file sent again: its id and path, as the lock found them.
  std::vector<std::pair<uint32_t, std::string>> duplicates;
  bool duplicate = false;
  {
    DeviceLock lock(Mutex());
    if (int refused = DeviceClassOp238()) return refused;
    connection_.Require(at);
    duplicate = database_->IsDuplicate(track);
    if (duplicate) {
      for (uint32_t dup : database_->DuplicatesOf(track)) {
        std::string dupPath = Utf16ToUtf8(database_->FindTrack(dup)->Path());
        if (!IsSystemFileUnder(at.root, dupPath) && !copying_.contains(dup)) duplicates.emplace_back(dup, dupPath);
      }
    }
    progressWindow = ProgressWindow();
  }
  struct stat st {};
  uint32_t replacedId = 0;
  std::optional<std::string> cutAt;
  if (duplicate) {
    if (OpenableRegularFile(source, st))
      cutAt = placement_.CutCopyOf(duplicates, source, static_cast<uint64_t>(st.st_size), at, replacedId);
    if (!cutAt) return kAddResultDuplicate;
  }
  auto place = cutAt ? cutAt : placement_.PlaceUnder(track, at.root);
  if (!place) throw std::runtime_error("The track's place does not fit on the " + family_.deviceNoun + ".");
  if (!OpenableRegularFile(source, st)) return kAddResultCannotOpen;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size / 1024 > FreeKilobytesOf(at.playerRoot)) return kAddResultNoSpace;

  // The same bytes already there without a record (a crash took the record
  // of a whole copy): recorded as they are, not copied again as "(2)". A
  // cut copy there (an older version left it) is replaced by the whole one.
  bool unrecordedCut = false;
  std::optional<std::string> existing;
  if (!cutAt) existing = UnrecordedCopyOf(*place, source, size, at, unrecordedCut);
  if (existing && unrecordedCut) cutAt = existing;
  if (existing && !unrecordedCut) {
    track.SetText(kTrackTextPath, Utf8ToUtf16(*existing));
    track.SetSize(size);
    StampTimes(track, st.st_mtime);
    DeviceLock lock(Mutex());
    connection_.Require(at);
    uint32_t id = database_->AddTrack(std::move(track), true);
    if (id == 0) throw std::runtime_error("The database refused the path " + *existing + ".");
    lastAddedTrack_ = id;
    InvalidateCaches();
    MarkModified();
    newId = KernelId(id);
    return kAddResultNoCopy;
  }
  std::string native;
  std::string target;
  if (cutAt) {
    auto cutNative = PlayerConnection::Resolve(at.playerRoot, *cutAt);
    if (!cutNative) throw std::runtime_error("Cannot replace " + *cutAt + " on the " + family_.deviceNoun + ".");
    target = *cutAt;
    native = *cutNative;
  } else {
    target = placement_.Claim(*place, native, at);
  }
  track.SetText(kTrackTextPath, Utf8ToUtf16(target));
  track.SetSize(size);  // what is copied, whatever the record said
  StampTimes(track, st.st_mtime);
  uint32_t id;
  SBTrackV100 recorded;
  {
    DeviceLock lock(Mutex());
    connection_.Require(at);
    // A replaced track keeps its id (and its places in playlists), while its
    // record still names the cut file; like any copy, a failed one takes the
    // record with it, and the cut file stays for the next send to replace.
    if (replacedId == 0) {
      id = database_->AddTrack(std::move(track), true);
    } else {
      const SBTrackV100* cutTrack = database_->FindTrack(replacedId);
      if (!cutTrack || !EqualsNoCase(Utf16ToUtf8(cutTrack->Path()), target) || copying_.contains(replacedId))
        return kAddResultDuplicate;
      id = database_->ReplaceTrack(replacedId, std::move(track)) ? replacedId : 0;
    }
    if (id == 0) throw std::runtime_error("The database refused the path " + target + ".");
    // Saves leave it out until its copy has ended.
    copying_.insert(id);
    lastAddedTrack_ = id;
    copySource_ = source;
    copyTarget_ = target;
    recorded = *database_->FindTrack(id);
    NoteTrackAdded(KernelId(id));
  }
  newId = KernelId(id);

  // The copy runs under a temporary name and takes the place once whole. The
  // copier notes it in the journal before any byte of it is on the player,
  // so a connect after a crash finds the copy whole (and records it) or cut
  // (and removes it), and makes the temporary.
  const std::string part = TrackPlacement::PartOf(native);
  // Stream readers know the file by its place on the volume, not by the root descriptor.
  CopyJob job{source, part, progressWindow, KernelId(id), {}};
  job.finalName = native;
  job.replaceFinal = cutAt.has_value();
  job.announced = true;
  job.announcedAs = platform::ResolvePlayerPath(target).value_or(native);
  job.keepAlive = at.playerRoot;
  job.ticket = AnnounceFileCopy(job.announcedAs);
  job.note = [this, recorded = std::move(recorded), playerRoot = at.playerRoot] {
    return journal_.Enter(recorded, playerRoot);
  };
  job.journal = &journal_;
  job.finished = [this, id, target](int error) { OnTrackCopyFinished(id, target, error); };
  copier_.Enqueue(std::move(job));
  return 0;
}

// A failed copy takes its record with it: no save may keep a record of a file
// that is empty or cut short. The failure still reaches the client.
void KernelDeviceMSCBase::OnTrackCopyFinished(uint32_t id, const std::string& target, int error) {
  bool dropped = false;
  {
    DeviceLock lock(Mutex());
    copying_.erase(id);
    if (error == 0) {
      // The next save holds the record now; no listing shows the change.
      MarkModifiedUnlisted();
      return;
    }
    const SBTrackV100* track = database_->FindTrack(id);
    // The database may have been cleared and refilled meanwhile.
    if (track && EqualsNoCase(Utf16ToUtf8(track->Path()), target)) {
      database_->RemoveTrack(id);
      InvalidateCaches();
      MarkModified();
      dropped = true;
    }
  }
  if (dropped) journal_.Remove({id});
  ReportCopyFailure(error);
}

// A copy's failure as the client's next request sees it.
void KernelDeviceMSCBase::ReportCopyFailure(int error) {
  char text[160];
  std::snprintf(text, sizeof text, "Driver Error: 0x%X (%s)", static_cast<unsigned>(error), std::strerror(error));
  SetDriverError(static_cast<uint32_t>(error), text);
}

// --- Data files ---

// Every data file goes into the one data folder: this family keeps no data-item tree,
// so the folder id is not used and the new id is the empty one (its children are never listed).
// As AddTrackFile, the files are looked at and made without the lock.
int KernelDeviceMSCBase::AddDataFile(std::string_view path, const KernelId& /*folder*/, KernelId& newId) {
  newId = KernelId(0u);
  std::string source = ComputerPath(path);
  platform::MutexLock adding(addMutex_);
  const Connection at = connection_.Live();
  WindowId progressWindow;
  {
    DeviceLock lock(Mutex());
    connection_.Require(at);
    progressWindow = ProgressWindow();
  }
  struct stat st {};
  // A source that cannot be read is said so, not passed off as a full player.
  if (!OpenableRegularFile(source, st)) return kAddResultCannotOpen;
  if (static_cast<uint64_t>(st.st_size) / 1024 > FreeKilobytesOf(at.playerRoot)) return kAddResultNoSpace;

  auto slash = source.find_last_of('/');
  std::string name = CleanPathComponent(slash == std::string::npos ? source : source.substr(slash + 1));
  const std::string folder = at.root + std::string(kDataFolder);
  if (auto nativeFolder = PlayerConnection::Resolve(at.playerRoot, folder)) CreateFolderPath(*nativeFolder);
  std::string target = folder + "\\" + name;
  auto native = target.size() <= kMaxPlayerPathBytes && IsInsideRoot(target, at.root) ? PlayerConnection::Resolve(at.playerRoot, target)
                                                                                        : std::nullopt;
  if (!native) throw std::runtime_error("The file's name does not fit on the " + family_.deviceNoun + ": " + name);
  // Copied under a temporary name, which takes the final one once whole: a
  // crash never leaves a cut file where a resend would take it as sent. The
  // temporary is made before the place is looked at: a copy of the same name
  // that ends meanwhile has then already renamed its own.
  const std::string part = TrackPlacement::PartOf(*native);
  platform::UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) {
    if (errno == EEXIST) return kAddResultDuplicate;  // the same name is being copied
    throw std::runtime_error("Cannot create " + target + ": " + std::strerror(errno));
  }
  out.Reset();
  struct stat existing {};
  if (::lstat(native->c_str(), &existing) == 0) {
    ::unlink(part.c_str());
    return kAddResultDuplicate;
  }
  {
    DeviceLock lock(Mutex());
    copySource_ = source;
    copyTarget_ = target;
    InvalidateCaches();
  }
  // A data file is no track: its completion names none.
  CopyJob job{source, part, progressWindow, KernelId(0u), {}};
  job.finalName = *native;
  job.keepAlive = at.playerRoot;
  job.finished = [this](int error) {
    if (error != 0) ReportCopyFailure(error);
  };
  copier_.Enqueue(std::move(job));
  return 0;
}

bool KernelDeviceMSCBase::WaitForCopies(std::chrono::milliseconds timeout) {
  return copier_.WaitIdle(static_cast<int>(timeout.count()));
}

}  // namespace hub
