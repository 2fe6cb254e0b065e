// Writing a track's tags into its audio file when they change on the player:
// ID3 for MP3 (media/tags/id3_writer.h), ASF attributes for WMA
// (platform/media), Vorbis comments for Ogg Vorbis and FLAC, items for MP4
// (media/tags/file_rewrite.h); files of other kinds are refused. Used by the
// device's SetTrackInfo.
#pragma once

#include <functional>
#include <string>

#include "common/records.h"

namespace hub {

// A damaged or locked file must not hang the caller longer than this.
inline constexpr int kTagWriteTimeoutMs = 5000;

// The write itself. The record's path is a player path ("E:\...", resolved
// inside the player) or a path on this computer. MP3: artist, album, track
// number, title, year, genre and comment replace their frames and every other
// frame stays, in the file's own ID3v2 version; v1 and/or v2 as
// `ATM_TWB_UseV1`/`ATM_TWB_UseV2` say (v1 alone when neither is set, both
// when `force` is non-zero), and every version the file already holds. Ogg
// Vorbis, FLAC and MP4 (.m4a, .m4b, .m4p, .mp4): the fields that changed
// replace their comments or items, and the copy must read back as the edit.
// A file whose tag cannot be rewritten whole (a damaged or encrypted frame),
// or of a kind with no writer here, is left alone and the write fails. The
// file is replaced whole or not at all. True on success; on failure `why`
// (when given) gets the reason.
bool WriteTagsToFile(const _AUDIODATA& record, int force, std::string* why = nullptr);

// Runs WriteTagsToFile on a worker thread with its own copy of the record and
// waits at most `timeoutMs`: 1 when the write succeeded, 0 when it failed or
// has not finished in time, with the reason in `why`. Writes run one at a time
// in the process. A write whose caller stopped waiting is given up before it
// replaces the file, so a 0 leaves the file as it was.
int WriteTrackTags(const _AUDIODATA& record, int force, int timeoutMs = kTagWriteTimeoutMs, std::string* why = nullptr);

// The shared helpers' name for it: the write with the 5 s limit.
inline int WriteTagsWithTimeout(const _AUDIODATA& record, int force) { return WriteTrackTags(record, force); }

// Test seam: called on the worker, before the write, with the worker's copy.
void SetTagWriteHook(std::function<void(const _AUDIODATA&)> hook);

// Test seam: `hook` is the tag-write hook while in scope; the one it replaced
// is back afterwards (waiting for a write under way to finish).
class ScopedTagWriteHook {
 public:
  explicit ScopedTagWriteHook(std::function<void(const _AUDIODATA&)> hook);
  ~ScopedTagWriteHook();
  ScopedTagWriteHook(const ScopedTagWriteHook&) = delete;
  ScopedTagWriteHook& operator=(const ScopedTagWriteHook&) = delete;

 private:
  std::function<void(const _AUDIODATA&)> previous_;
};

}  // namespace hub
