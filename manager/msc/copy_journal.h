// CopyJournal: the tracks whose copy onto the player runs or ended since the
// last save, in memory and in a file beside the database ("<database>.copies"),
// so a connect after a crash records the whole files and removes the cut ones.
//
// The file is a log: an 8-byte mark, then records appended one write and one
// sync at a time, each `u32 length, u32 check (FNV-1a of kind and payload),
// u8 kind, payload` (little-endian). Kind 1 enters tracks (the payload is a
// database file holding them), kind 2 takes ids out (u32 each). A reader stops
// at the first record cut short or failing its check: a kill mid-append leaves
// the records before it, and the batch being appended had not begun to copy.
// The file is written whole again (and so made small) at the first write of a
// connection, after a failed write, and once it has grown past a bound with
// mostly entries taken out; it is removed once the journal holds nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manager/shoebox/shoebox.h"
#include "platform/fs/volumes.h"
#include "platform/kernel/mutex.h"
#include "platform/thread_annotations.h"

namespace hub {

// A log larger than this is written whole again once most of what it holds was taken out.
inline constexpr uint64_t kCopyJournalCompactBytes = 1 << 20;

// What ReadCopyJournal found in a journal's file.
struct CopyJournalRead {
  bool found = false;  // a regular file was there and could be read
  bool cut = false;    // it ended in a record cut short or damaged (what came before it is kept)
};

// Reads the journal file `native` into `into` (an unloaded database, given
// `root`, the player's root in stored form): the tracks entered and not taken
// out, in the order entered. A file an older version wrote whole (a database
// file of its own) is read as it is.
CopyJournalRead ReadCopyJournal(const std::string& native, std::u16string_view root, Shoebox& into);
// The same over the file's bytes.
CopyJournalRead ParseCopyJournal(std::span<const uint8_t> bytes, std::u16string_view root, Shoebox& into);

// Threading: safe from any thread. Its entries are guarded by a lock of its
// own that is held only over memory; the file is written under another, which
// the device lock must not be held around (Add, Flush, Remove and Rewrite write it).
// A connection starts a new journal; what an older connection asks to enter is refused.
class CopyJournal {
 public:
  // A connection's journal: empty, its file `playerPath` ("E:\Quorral.sbx.copies")
  // reached through `playerRoot`; the file is left as it is until written.
  void Start(const std::string& root, std::shared_ptr<platform::PlayerRoot> playerRoot, std::string playerPath)
      EXCLUDES(mutex_);
  // The connection ended: the entries stay, the file is no longer written (nor entered into).
  void Stop() EXCLUDES(mutex_);
  // Enters the track and writes it to the file: 0, or the errno of the failed
  // write (the track is then not entered). A `connection` that is not the
  // journal's own (a connect since) is refused with ENODEV.
  int Add(const SBTrackV100& track, const std::shared_ptr<platform::PlayerRoot>& connection)
      EXCLUDES(mutex_, fileMutex_);
  // Enters the track without writing it (Flush does): 0, or ENODEV for a
  // `connection` that is not the journal's own. The copier enters a batch of
  // copies and writes them once, before the first byte of any of them.
  int Enter(const SBTrackV100& track, const std::shared_ptr<platform::PlayerRoot>& connection) EXCLUDES(mutex_);
  // Appends the tracks entered since the last write, synced: 0 or an errno.
  int Flush() EXCLUDES(mutex_, fileMutex_);
  // Enters the track without writing (a copy a connect found running, whose entry the file already has).
  void Keep(const SBTrackV100& track) EXCLUDES(mutex_);
  // Takes the tracks out and notes it in the file (removed once nothing is
  // left) when any was in; false when the file could not be written.
  bool Remove(const std::vector<uint32_t>& ids) EXCLUDES(mutex_, fileMutex_);
  // Writes what it holds whole, or removes the file once it holds nothing: 0 or an errno.
  int Rewrite() EXCLUDES(mutex_, fileMutex_);
  std::vector<uint32_t> Ids() const EXCLUDES(mutex_);
  size_t Count() const EXCLUDES(mutex_);

 private:
  // Where the file is, while the connection is the journal's own and still there.
  std::optional<std::string> FilePath() EXCLUDES(mutex_);
  int WriteWhole() EXCLUDES(mutex_) REQUIRES(fileMutex_);
  // The entries up to the `through`th made are in the file.
  void SettlePending(uint64_t through) REQUIRES(mutex_);
  int Append(uint8_t kind, const std::vector<uint8_t>& payload, size_t tracks) EXCLUDES(mutex_) REQUIRES(fileMutex_);

  // Held while the file is written: writes reach it in the order they were made.
  platform::Mutex fileMutex_;
  mutable platform::Mutex mutex_;
  std::unique_ptr<Shoebox> tracks_ GUARDED_BY(mutex_);
  // Entered and not yet in the file: the last of the `entered_` entries made.
  std::vector<SBTrackV100> pending_ GUARDED_BY(mutex_);
  uint64_t entered_ GUARDED_BY(mutex_) = 0;
  std::string root_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::PlayerRoot> playerRoot_ GUARDED_BY(mutex_);
  std::string playerPath_ GUARDED_BY(mutex_);
  // Bumped by Start: a write begun for an older connection does not count for this one.
  uint64_t generation_ GUARDED_BY(mutex_) = 0;
  // The file as the last write of this connection left it: whole and ending
  // in a record, so the next record may be appended; its size, and the tracks
  // its records entered (those taken out since included).
  bool appendable_ GUARDED_BY(fileMutex_) = false;
  uint64_t fileGeneration_ GUARDED_BY(fileMutex_) = 0;
  uint64_t fileBytes_ GUARDED_BY(fileMutex_) = 0;
  size_t fileTracks_ GUARDED_BY(fileMutex_) = 0;
};

}  // namespace hub
