// CopyJournal: the tracks whose copy onto the player runs or ended since the
// last save, in memory and in a file beside the database ("<database>.copies"),
// so a connect after a crash records the whole files and removes the cut ones.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manager/shoebox/shoebox.h"
#include "platform/fs/volumes.h"
#include "platform/kernel/mutex.h"
#include "platform/thread_annotations.h"

namespace hub {

// Threading: safe from any thread. Its entries are guarded by a lock of its
// own that is held only over memory; the file is written under another, which
// the device lock must not be held around (Add, Remove and Rewrite write it).
// A connection starts a new journal; what an older connection asks to enter is refused.
class CopyJournal {
 public:
  // A connection's journal: empty, its file `playerPath` ("E:\Quorral.sbx.copies")
  // reached through `playerRoot`; the file is left as it is until written.
  void Start(const std::string& root, std::shared_ptr<platform::PlayerRoot> playerRoot, std::string playerPath)
      EXCLUDES(mutex_);
  // The connection ended: the entries stay, the file is no longer written (nor entered into).
  void Stop() EXCLUDES(mutex_);
  // Enters the track and writes the file: 0, or the errno of the failed write
  // (the track is then not entered). A `connection` that is not the journal's
  // own (a connect since) is refused with ENODEV.
  int Add(const SBTrackV100& track, const std::shared_ptr<platform::PlayerRoot>& connection)
      EXCLUDES(mutex_, fileMutex_);
  // Enters the track without writing it (Flush does): 0, or ENODEV for a
  // `connection` that is not the journal's own. The copier enters a batch of
  // copies and writes them once, before the first byte of any of them.
  int Enter(const SBTrackV100& track, const std::shared_ptr<platform::PlayerRoot>& connection) EXCLUDES(mutex_);
  // Writes the file when a track was entered since it was last written: 0 or an errno.
  int Flush() EXCLUDES(mutex_, fileMutex_);
  // Enters the track without writing (a copy a connect found running, whose entry the file already has).
  void Keep(const SBTrackV100& track) EXCLUDES(mutex_);
  // Takes the tracks out and rewrites the file when any was in; false when it could not be rewritten.
  bool Remove(const std::vector<uint32_t>& ids) EXCLUDES(mutex_, fileMutex_);
  // Writes what it holds, or removes the file once it holds nothing: 0 or an errno.
  int Rewrite() EXCLUDES(mutex_, fileMutex_);
  std::vector<uint32_t> Ids() const EXCLUDES(mutex_);
  size_t Count() const EXCLUDES(mutex_);

 private:
  int WriteFile() EXCLUDES(mutex_) REQUIRES(fileMutex_);

  // Held while the file is written: each write takes the entries as they are then.
  platform::Mutex fileMutex_;
  mutable platform::Mutex mutex_;
  std::unique_ptr<Shoebox> tracks_ GUARDED_BY(mutex_);
  std::string root_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::PlayerRoot> playerRoot_ GUARDED_BY(mutex_);
  std::string playerPath_ GUARDED_BY(mutex_);
  // Counts the entries made, and what the file held when last written.
  uint64_t entered_ GUARDED_BY(mutex_) = 0;
  uint64_t written_ GUARDED_BY(mutex_) = 0;
};

}  // namespace hub
