// Counts the requests that use a temporary copy, so that the last one to
// finish deletes it (abandoning a copy still running into it) and no request
// deletes a file another still sends. A whole copy of a track's file is kept
// instead, for the next request of the same unchanged file, within a bound
// that drops the least recently streamed first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "webserver/stream_source.h"

namespace hub {

class TempFileUse {
 public:
  // `alsoDelete`: further paths removed together with the file.
  explicit TempFileUse(std::string path, std::vector<std::string> alsoDelete = {});
  // A copy of the file in `source`, kept after its last user while whole; the
  // kept copies then hold at most `keepLimitBytes`. The first user finds a
  // kept copy of another state of the file (or a file nobody vouches for)
  // removed, and makes a new one.
  TempFileUse(std::string path, SourceFileState source, uint64_t keepLimitBytes);
  ~TempFileUse();
  TempFileUse(const TempFileUse&) = delete;
  TempFileUse& operator=(const TempFileUse&) = delete;

  // True for the first of the users that overlap in time.
  bool First() const { return first_; }
  // The first user found a whole copy of the same file kept: nothing to copy.
  bool Reused() const { return reused_; }
  static int UsersOf(const std::string& path);
  // Whether a copy nobody uses is kept under this path.
  static bool IsKept(const std::string& path);

  // Deletes the oldest files of `folder` that no request uses and no copy
  // writes, until the folder holds at most `capBytes` (files in use count but
  // stay): files nobody vouches for first (oldest change first), then kept
  // copies (least recently streamed first). `keep`: names never deleted.
  static void TrimFolder(const std::string& folder, uint64_t capBytes, const std::vector<std::string>& keep);
  // Deletes every kept copy under `folder` (the server stops).
  static void DropKept(const std::string& folder);

 private:
  std::string path_;
  std::vector<std::string> alsoDelete_;
  std::optional<SourceFileState> source_;
  uint64_t keepLimitBytes_ = 0;
  bool first_ = false;
  bool reused_ = false;
};

}  // namespace hub
