// Files of mass-storage players outside the add path: copying a track back
// to the computer, deleting a track's file, the data folder, and the rebuild
// of a lost database from the files on the player. Each works on the player
// without the device lock and takes it only to read or change the database.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/file_copy_signal.h"
#include "common/folders.h"
#include "common/text.h"
#include "common/utf16.h"
#include "manager/msc/kernel_device_msc_base.h"
#include "manager/msc/msc_track_files.h"
#include "manager/msc/track_info_reader.h"
#include "manager/msc/track_paths.h"
#include "platform/fs/attributes.h"

namespace fs = std::filesystem;

namespace hub {
namespace {

// The rebuild stops after this many files rather than run without end.
constexpr size_t kMaxImportedFiles = 200000;

// Whether a path on this computer lies on the player's own volume: inside the
// held root folder, however the path reaches it (drive form, "..", symbolic
// links), or anywhere on its file system when the root is a mount point.
bool LiesOnPlayer(const std::string& target, int rootFd) {
  struct stat root {};
  if (rootFd < 0 || ::fstat(rootFd, &root) != 0) return false;
  struct stat above {};
  const bool ownVolume =
      ::fstatat(rootFd, "..", &above, 0) == 0 && (above.st_dev != root.st_dev || above.st_ino == root.st_ino);
  std::error_code ec;
  fs::path place = fs::weakly_canonical(fs::absolute(target, ec), ec);
  if (ec) return true;  // a place that cannot be told apart is not written
  for (fs::path p = place;; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (st.st_dev == root.st_dev && (ownVolume || st.st_ino == root.st_ino)) return true;
    }
    if (!p.has_relative_path()) break;
  }
  return false;
}

// The web server's streaming files lie directly in the "surgecast" temporary folder.
bool IsStreamFile(const std::string& path) {
  std::string folder = GetTempFolder(kTempSurgecast);
  if (!folder.ends_with('/')) folder += '/';
  return path.size() > folder.size() && path.starts_with(folder) && path.find('/', folder.size()) == std::string::npos;
}

}  // namespace

// The option (the stream handler passes 1) chooses nothing here: a track's file is
// always copied in the background, so the call never asks to be repeated.
int KernelDeviceMSCBase::CopyTrackFromDevice(const KernelId& id, std::string_view targetPath, int /*option*/) {
  Connection at;
  std::string path;
  WindowId window;
  {
    DeviceLock lock(Mutex());
    const SBTrackV100* track = TrackOf(id);
    if (!track) return 1;
    path = Utf16ToUtf8(track->Path());
    at = connection_.Held();
    window = ProgressWindow();
  }
  PlayerFileWork("copy back");
  auto source = PlayerConnection::Resolve(at.playerRoot, path);
  std::string target = msc::ComputerPath(targetPath);
  if (!source || target.empty()) throw std::runtime_error("Cannot copy the track to " + std::string(targetPath) + ".");
  // A copy "to the computer" must never replace the player's own files (its
  // database, navigation file, a track).
  if (LiesOnPlayer(target, at.playerRoot ? at.playerRoot->Fd() : -1))
    throw std::runtime_error("Cannot copy the track to " + std::string(targetPath) + ": that place is on the player.");
  // The web server's streams follow their copy as it grows, beside the other
  // copies, and give it up when their peers leave; any other copy to the
  // computer appears whole or not at all.
  bool stream = IsStreamFile(target);
  CopyJob job{*source, target, stream ? WindowId(0) : window, KernelId(id.key[0]), {}};
  job.replaceWhole = !stream;
  job.growing = stream;
  job.keepAlive = at.playerRoot;
  job.announced = true;
  // Announced before it runs, so a stream reader waiting for the file follows it.
  job.ticket = AnnounceFileCopy(target);
  job.finished = [this](int error) {
    if (error != 0 && error != ECANCELED) ReportCopyFailure(error);
  };
  copier_.Enqueue(std::move(job));
  return 0;
}

int KernelDeviceMSCBase::TransferOp5070(const KernelId&, std::string_view) { return 6; }

// The file goes first, without the device lock, and the record after it,
// under the lock: a file that cannot be deleted keeps its track whole (its
// id, its places in playlists), which a record taken first and put back
// would not; and a crash between the two leaves a saved record whose file is
// gone, which the next connect drops. Under the file-work lock, so a tag
// write or relocation of the same file never runs between the two.
int KernelDeviceMSCBase::DeleteTrack(const KernelId& id) {
  platform::MutexLock working(fileWorkMutex_);
  Connection at;
  std::string path;
  {
    at = connection_.Live();
    DeviceLock lock(Mutex());
    connection_.Require(at);
    InvalidateCaches();
    const SBTrackV100* track = TrackOf(id);
    if (!track) return 0;
    path = Utf16ToUtf8(track->Path());
    if (IsSystemFile(path)) {
      // A record that names one of the player's own files goes; the file stays.
      database_->RemoveTrack(id.key[0]);
      MarkModified();
      return 0;
    }
    if (copying_.contains(id.key[0])) return kDeleteResultFileKept;
  }
  PlayerFileWork("delete");
  auto native = PlayerConnection::Resolve(at.playerRoot, path);
  if (!native) return kDeleteResultFileKept;  // the player is not there: the file is not known to be gone
  if (copier_.IsPending(*native)) return kDeleteResultFileKept;
  (void)platform::WriteFileAttributes(*native, platform::kAttributeNormal);  // a file it leaves read-only fails the unlink
  if (::unlink(native->c_str()) != 0 && errno != ENOENT) {
    struct stat st;
    if (::lstat(native->c_str(), &st) == 0) return kDeleteResultFileKept;
  }
  if (auto root = PlayerConnection::Resolve(at.playerRoot, at.root)) RemoveEmptyFolders(msc::NativeFolderOf(*native), *root);
  DeviceLock lock(Mutex());
  // Another database may have taken the place of the one the track was in.
  const SBTrackV100* track = connection_.IsStill(at) ? TrackOf(id) : nullptr;
  if (track && EqualsNoCase(Utf16ToUtf8(track->Path()), path)) database_->RemoveTrack(id.key[0]);
  InvalidateCaches();
  MarkModified();
  return 0;
}

// --- Data files ---

int KernelDeviceMSCBase::GetDataRoot(KernelId& root) {
  root = KernelId(0u);
  return 0;
}

std::string KernelDeviceMSCBase::GetDataFolderPath() {
  Connection at;
  {
    DeviceLock lock(Mutex());
    at = connection_.Held();
  }
  std::string path = at.root + std::string(msc::kDataFolder);
  PlayerFileWork("data folder");
  if (auto native = PlayerConnection::Resolve(at.playerRoot, path)) CreateFolderPath(*native);
  return path;
}

// --- The rebuild ---

// Walks and reads the files without the lock; the tracks found go in under it at the end.
void KernelDeviceMSCBase::ImportExistingFiles() {
  const Connection at = connection_.Held();
  if (!at.playerRoot) return;
  const std::string& root = at.root;
  const std::shared_ptr<platform::PlayerRoot>& playerRoot = at.playerRoot;
  std::string audioRoot = NormalizePath(root + GetAudioRoot() + "\\");
  auto nativeAudioRoot = PlayerConnection::Resolve(playerRoot, audioRoot);
  auto nativeRoot = PlayerConnection::Resolve(playerRoot, root);
  if (!nativeAudioRoot || !nativeRoot) return;
  std::shared_ptr<TrackInfoReader> reader = GetTrackInfoReader();
  if (!reader) reader = std::make_shared<PathTrackInfoReader>(audioRoot, msc::FilenameFormat());
  // Folders of the player that hold no tracks.
  const std::string skipped[] = {std::string(msc::kDataFolder), family_.playlistFolder, family_.notesFolder,
                                 family_.contactsFolder, ".apml"};

  std::error_code ec;
  fs::recursive_directory_iterator it(*nativeAudioRoot, fs::directory_options::skip_permission_denied, ec), end;
  std::vector<SBTrackV100> found;
  for (; !ec && it != end && found.size() < kMaxImportedFiles; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::string relative = fs::path(entry.path()).lexically_relative(*nativeRoot).string();
    if (it.depth() == 0 && entry.is_directory(ec) && *nativeAudioRoot == *nativeRoot) {
      bool skip = false;
      for (const auto& s : skipped) skip = skip || (!s.empty() && EqualsNoCase(entry.path().filename().string(), s));
      if (skip) {
        it.disable_recursion_pending();
        continue;
      }
    }
    if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
    uint8_t type = GetFileTypeFromPath(entry.path().filename().string());
    if (type == kFileTypeUnknown || type == kFileTypeNvf) continue;
    std::string playerPath = root + ReplaceAll(relative, "/", "\\");
    if (playerPath.size() > kMaxPlayerPathBytes || !IsInsideRoot(playerPath, root)) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    _AUDIODATA audio;
    audio.path.Set(playerPath);
    audio.fileType = type;
    audio.size = static_cast<uint32_t>(st.st_size);
    audio.modified = static_cast<int32_t>(st.st_mtime);
    if (!reader->Read(entry.path().string(), audio)) continue;
    audio.path.Set(playerPath);
    SBTrackV100 track;
    TrackFromAudioData(track, audio);
    track.SetSize(static_cast<uint64_t>(st.st_size));
    msc::StampTimes(track, st.st_mtime);
    found.push_back(std::move(track));
  }
  DeviceLock lock(Mutex());
  for (SBTrackV100& track : found) database_->AddTrack(std::move(track), true);
}

}  // namespace hub
