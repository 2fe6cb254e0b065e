// The copy journal: entries in memory under one lock, the file rewritten whole
// (or removed once empty) under another, so a write never holds up a reader.
#include "manager/msc/copy_journal.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/utf16.h"
#include "platform/fs/attributes.h"
#include "platform/fs/whole_file.h"

namespace hub {
namespace {

std::unique_ptr<Shoebox> EmptyCopyJournal(const std::string& root) {
  auto journal = std::make_unique<Shoebox>();
  journal->LoadFromMemory({}, nullptr, nullptr, Utf8ToUtf16(root));
  return journal;
}

}  // namespace

void CopyJournal::Start(const std::string& root, std::shared_ptr<platform::PlayerRoot> playerRoot,
                        std::string playerPath) {
  platform::MutexLock lock(mutex_);
  tracks_ = EmptyCopyJournal(root);
  root_ = root;
  playerRoot_ = std::move(playerRoot);
  playerPath_ = std::move(playerPath);
  written_ = entered_;
}

void CopyJournal::Stop() {
  platform::MutexLock lock(mutex_);
  playerRoot_.reset();
}

int CopyJournal::Add(const SBTrackV100& track, const std::shared_ptr<platform::PlayerRoot>& connection) {
  platform::MutexLock file(fileMutex_);
  {
    platform::MutexLock lock(mutex_);
    if (!tracks_ || !connection || connection != playerRoot_) return ENODEV;
    tracks_->AddTrack(SBTrackV100(track), false);
    ++entered_;
  }
  if (int error = WriteFile()) {
    platform::MutexLock lock(mutex_);
    if (tracks_ && tracks_->FindTrack(track.Id())) tracks_->RemoveTrack(track.Id());
    return error;
  }
  return 0;
}

int CopyJournal::Enter(const SBTrackV100& track, const std::shared_ptr<platform::PlayerRoot>& connection) {
  platform::MutexLock lock(mutex_);
  if (!tracks_ || !connection || connection != playerRoot_) return ENODEV;
  tracks_->AddTrack(SBTrackV100(track), false);
  ++entered_;
  return 0;
}

int CopyJournal::Flush() {
  platform::MutexLock file(fileMutex_);
  {
    platform::MutexLock lock(mutex_);
    if (written_ == entered_) return 0;
  }
  return WriteFile();
}

void CopyJournal::Keep(const SBTrackV100& track) {
  platform::MutexLock lock(mutex_);
  if (!tracks_) tracks_ = EmptyCopyJournal(root_);
  tracks_->AddTrack(SBTrackV100(track), false);
}

bool CopyJournal::Remove(const std::vector<uint32_t>& ids) {
  platform::MutexLock file(fileMutex_);
  bool changed = false;
  {
    platform::MutexLock lock(mutex_);
    if (!tracks_) return true;
    for (uint32_t id : ids) {
      if (!tracks_->FindTrack(id)) continue;
      tracks_->RemoveTrack(id);
      changed = true;
    }
  }
  return !changed || WriteFile() == 0;
}

int CopyJournal::Rewrite() {
  platform::MutexLock file(fileMutex_);
  return WriteFile();
}

int CopyJournal::WriteFile() {
  std::vector<uint8_t> bytes;
  bool empty;
  std::shared_ptr<platform::PlayerRoot> playerRoot;
  std::string playerPath;
  uint64_t entered;
  {
    platform::MutexLock lock(mutex_);
    entered = entered_;
    empty = !tracks_ || tracks_->TrackCount() == 0;
    try {
      if (!empty) bytes = tracks_->Serialize();
    } catch (const ShoeboxSaveError& e) {
      return e.error;
    }
    playerRoot = playerRoot_;
    playerPath = playerPath_;
  }
  // A root that is no longer the one connected refuses the path: nothing lands where the player was.
  std::optional<std::string> native;
  if (playerRoot && playerRoot->StillConnected()) native = playerRoot->Resolve(playerPath);
  if (!native) return ENOENT;
  if (empty) {
    if (::unlink(native->c_str()) != 0 && errno != ENOENT) return errno;
  } else {
    platform::Status written = platform::WriteFileAtomically(*native, bytes.data(), bytes.size());
    if (!written.ok()) return written.code();
    (void)platform::WriteFileAttributes(*native, platform::kAttributeHidden);  // only keeps it out of listings
  }
  platform::MutexLock lock(mutex_);
  written_ = std::max(written_, entered);
  return 0;
}

std::vector<uint32_t> CopyJournal::Ids() const {
  platform::MutexLock lock(mutex_);
  std::vector<uint32_t> ids;
  if (tracks_)
    for (const SBTrackV100& track : tracks_->Tracks()) ids.push_back(track.Id());
  return ids;
}

size_t CopyJournal::Count() const {
  platform::MutexLock lock(mutex_);
  return tracks_ ? tracks_->TrackCount() : 0;
}

}  // namespace hub
