// ChangeLog: a run of single-track changes is kept while nothing else
// changes; any other change starts the notes again.
#include "common/change_log.h"

namespace hub {

void ChangeLog::NoteTrackChange(const KernelId& id) {
  DeviceLock lock(mutex_);
  const uint64_t count = ++changes_;
  if (notedUpTo_ + 1 != count) {
    changedTracks_.clear();
    notedFrom_ = count - 1;
  }
  changedTracks_.push_back(id);
  notedUpTo_ = count;
  if (changedTracks_.size() > kMaxNotedTrackChanges) {
    changedTracks_.pop_front();
    ++notedFrom_;
  }
}

bool ChangeLog::TracksChangedSince(uint64_t since, std::vector<KernelId>& ids) {
  DeviceLock lock(mutex_);
  const uint64_t now = changes_.load();
  if (since == now) {
    ids.clear();
    return true;
  }
  if (notedUpTo_ != now || since < notedFrom_ || since > now) return false;
  ids.assign(changedTracks_.end() - static_cast<std::ptrdiff_t>(now - since), changedTracks_.end());
  return true;
}

}  // namespace hub
