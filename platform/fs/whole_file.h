// Whole-file reads and all-or-nothing rewrites. A rewrite goes to a temporary
// file beside the target, is flushed and renamed over it, so a failure or a
// crash at any point leaves either the old file or the new one, whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace hub::platform {

// Reads a regular file whole into `bytes`: what was read, even when the read
// failed part way. Files longer than maxBytes, and anything that is not a
// regular file (a FIFO would block, a device never ends), fail with code()
// EFBIG or EINVAL (EISDIR for a folder) before anything is read.
Status ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes);

// A whole file in 16-bit units, not zero-filled first, so little-endian UTF-16
// texts inside it can be used in place. Units past `size` bytes are unspecified.
struct WholeFileUnits {
  std::unique_ptr<char16_t[]> units;
  size_t size = 0;  // bytes read, even when the read failed part way
};

// ReadWholeFile into unit storage, with the same checks and errors.
Status ReadWholeFileUnits(const std::string& path, size_t maxBytes, WholeFileUnits& out);

// The stages of a rewrite, in order; their numbers appear in error texts.
enum AtomicWriteStage : int {
  kWriteStagePrepare = 0,  // the target must be a regular file or absent; a stale temporary is removed
  kWriteStageCreate = 1,   // the temporary file is created
  kWriteStageWrite = 2,    // the bytes are written and flushed to the medium
  kWriteStageCommit = 3,   // the temporary replaces the target; the folder is flushed
};

// Writes `size` bytes as the new content of `path` (temporary "<path>.tmp").
// The new file keeps the permission bits of the file it replaces (0644 for a
// new file) unless `forcedMode` gives them (0600 for files holding passwords).
// A failure names its stage ("prepare", "create", "write", "commit") and errno.
Status WriteFileAtomically(const std::string& path, const void* data, size_t size, int forcedMode = -1);
// The stage a failed rewrite stopped at, for texts that carry its number.
AtomicWriteStage WriteStageOf(const Status& failed);

// A rewrite whose bytes arrive in pieces (a file too large to hold in memory):
// a private temporary beside the target ("<path>.XXXXXX", so no name of the
// user's is touched), written, flushed and renamed over the target with the
// target's permission bits. Nothing reaches the target unless Commit succeeds;
// the destructor removes an uncommitted temporary.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::string path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Each answers the writer's first failure, once there was one: its step
  // ("check" the target, "create", "write", "read" CopyFrom's file, "commit")
  // and errno.
  Status Open();
  Status Write(const void* data, size_t size);
  // Appends the bytes of the open file `fd` from `offset` to its end, copied
  // inside the kernel where the two files allow it (no pass through our
  // memory), else through a buffer.
  Status CopyFrom(int fd, uint64_t offset);
  Status Commit();

 private:
  Status Fail(const char* step, int error);
  std::string path_;
  std::string temp_;
  UniqueFd fd_;
  bool committed_ = false;
  Status failed_;
};

// The system calls of a rewrite, as seen by the fault hook.
enum class FileStep { kOpen, kWrite, kSync, kClose, kRename, kSyncFolder };

// Test hook: while in scope, `hook` is called before every system call of a
// rewrite (on any thread); a non-zero answer makes that call fail with that
// errno. The hook it replaced is back afterwards. A rewrite under way when the
// scope ends may still see the hook; make and end it around the work it faults.
class ScopedFileFaultHook {
 public:
  explicit ScopedFileFaultHook(std::function<int(FileStep)> hook);
  ~ScopedFileFaultHook();
  ScopedFileFaultHook(const ScopedFileFaultHook&) = delete;
  ScopedFileFaultHook& operator=(const ScopedFileFaultHook&) = delete;

 private:
  std::shared_ptr<const std::function<int(FileStep)>> previous_;
};

// Bytes handed to one write() call by a rewrite.
constexpr size_t kAtomicWriteChunk = 1 << 20;

}  // namespace hub::platform
