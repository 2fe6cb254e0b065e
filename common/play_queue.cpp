// PlayQueue: the order of the queue and its position, bounded against
// indexes from another process.
#include "common/play_queue.h"

#include <algorithm>
#include <random>

namespace hub {

size_t PlayQueue::Size() const {
  // Each method holds the lock only for itself, so a Size followed by an At are separate holds
  // unless the caller already holds the device lock.
  DeviceLock lock(mutex_);
  return entries_.size();
}

std::optional<KernelId> PlayQueue::At(size_t index) const {
  DeviceLock lock(mutex_);
  if (index >= entries_.size()) return std::nullopt;
  return entries_[index];
}

std::vector<KernelId> PlayQueue::Entries() const {
  DeviceLock lock(mutex_);
  return entries_;
}

void PlayQueue::Add(const KernelId& track) {
  DeviceLock lock(mutex_);
  entries_.push_back(track);
}

void PlayQueue::Remove(const KernelId& track) {
  DeviceLock lock(mutex_);
  // Entries are compared by RecordId, not by key 0, and each match is removed.
  std::erase_if(entries_, [&](const KernelId& e) { return e.RecordId() == track.RecordId(); });
}

void PlayQueue::Clear() {
  DeviceLock lock(mutex_);
  entries_.clear();
}

void PlayQueue::Shuffle() {
  DeviceLock lock(mutex_);
  // This return also keeps the distribution below from being built with size() - 1 on an empty
  // queue.
  if (entries_.empty()) return;
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, entries_.size() - 1);
  for (size_t k = 0; k < entries_.size(); ++k) {
    size_t i = pick(random), j = pick(random);
    std::swap(entries_[i], entries_[j]);
  }
}

void PlayQueue::Move(int from, int to) {
  DeviceLock lock(mutex_);
  int n = static_cast<int>(entries_.size());
  // `to` may equal n, which means after the last entry. Moving from 1 to 2 erases and reinserts at
  // 1, so the order is unchanged.
  if (from < 0 || from >= n || to < 0 || to > n || from == to) return;
  KernelId moving = entries_[from];
  entries_.erase(entries_.begin() + from);
  // The index shifts down by one when the erased entry lay before `to`. For [a,b,c,d], Move(0,3)
  // gives [b,c,a,d] and Move(3,0) gives [d,a,b,c].
  int at = from < to ? to - 1 : to;
  entries_.insert(entries_.begin() + at, moving);
}

int PlayQueue::Position() const {
  DeviceLock lock(mutex_);
  return position_;
}

void PlayQueue::SetPosition(int position) {
  DeviceLock lock(mutex_);
  int n = static_cast<int>(entries_.size());
  // With 3 entries, 7 becomes 2 and -4 becomes 0.
  if (n == 0 || position < 0) position_ = 0;
  else if (position >= n) position_ = n - 1;
  else position_ = position;
}

void PlayQueue::SetPositionTo(const KernelId& track) {
  DeviceLock lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const KernelId& e) { return e.RecordId() == track.RecordId(); });
  // When the track is not in the queue, the position is left as it was.
  if (it != entries_.end()) position_ = static_cast<int>(it - entries_.begin());
}

std::optional<KernelId> PlayQueue::EntryAtPosition() const {
  // No lock is taken here; every caller already holds it.
  if (position_ < 0 || static_cast<size_t>(position_) >= entries_.size()) return std::nullopt;
  return entries_[position_];
}

std::optional<KernelId> PlayQueue::Current() const {
  DeviceLock lock(mutex_);
  return EntryAtPosition();
}

std::optional<KernelId> PlayQueue::Step(int step) {
  DeviceLock lock(mutex_);
  position_ += step;
  std::optional<KernelId> entry = EntryAtPosition();
  // Outside the queue the position is clamped to one step beyond the end. With 3 entries, 2 goes
  // to 3 and stays there, and 0 goes to -1. A further step back from -1 stays at -1.
  if (!entry) position_ = step > 0 ? std::min(position_, static_cast<int>(entries_.size())) : std::max(position_, -1);
  return entry;
}

std::optional<KernelId> PlayQueue::Advance() {
  DeviceLock lock(mutex_);
  // There is no clamp here, so calls past the end keep raising the position.
  ++position_;
  return EntryAtPosition();
}

}  // namespace hub
