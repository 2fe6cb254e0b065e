// ChangeLog: a run of single-track changes is kept while nothing else
// changes; any other change starts the notes again.
#include "common/change_log.h"

namespace hub {

void ChangeLog::NoteTrackChange(const KernelId& id) { Note(id, Noted::kRecord); }

void ChangeLog::NoteTrackAdded(const KernelId& id) { Note(id, Noted::kAdded); }

void ChangeLog::NoteUnlistedChange() { Note(KernelId(), Noted::kNone); }

// The deque holds one entry per count from notedFrom_+1 to notedUpTo_. A NoteChange bumps the
// count without a note and breaks the run. Example: notes at 5 and 6, NoteChange makes 7, the next
// Note makes 8; notedUpTo_ 6 is not 7, so the run restarts with notedFrom_ 7. Past 4096 entries
// the oldest goes and notedFrom_ moves up.
void ChangeLog::Note(const KernelId& id, Noted kind) {
  DeviceLock lock(mutex_);
  const uint64_t count = ++changes_;
  if (notedUpTo_ + 1 != count) {
    changedTracks_.clear();
    notedFrom_ = count - 1;
  }
  changedTracks_.emplace_back(id, kind);
  notedUpTo_ = count;
  if (changedTracks_.size() > kMaxNotedTrackChanges) {
    changedTracks_.pop_front();
    ++notedFrom_;
  }
}

bool ChangeLog::TracksChangedSince(uint64_t since, std::vector<KernelId>& ids) { return Since(since, ids, nullptr); }

bool ChangeLog::TracksChangedOrAddedSince(uint64_t since, std::vector<KernelId>& ids, bool& added) {
  return Since(since, ids, &added);
}

// The last now-since entries are counts since+1 to now. Example: notedFrom_ 7, now 10, since 8
// reads counts 9 and 10. kAdded fails the plain form.
bool ChangeLog::Since(uint64_t since, std::vector<KernelId>& ids, bool* added) {
  DeviceLock lock(mutex_);
  ids.clear();
  if (added) *added = false;
  const uint64_t now = changes_.load();
  if (since == now) return true;
  if (notedUpTo_ != now || since < notedFrom_ || since > now) return false;
  for (auto it = changedTracks_.end() - static_cast<std::ptrdiff_t>(now - since); it != changedTracks_.end(); ++it) {
    if (it->second == Noted::kNone) continue;
    if (it->second == Noted::kAdded) {
      if (!added) {
        ids.clear();
        return false;
      }
      *added = true;
    }
    ids.push_back(it->first);
  }
  return true;
}

}  // namespace hub
