// WalkPlaces: a thread's last place is remembered while no place was dropped,
// since a walk asks for its place at every step.
#include "common/walk_places.h"

#include <atomic>

#include "platform/kernel/clock.h"

namespace hub {

namespace {

// The calling thread's own walker (an OwnWalk), 0 for none.
thread_local uint64_t tlsOwnWalker = 0;
// Counts own walks across all threads. Because it is pre-incremented, no own walker ever gets the
// number 0, which stands for "none" in tlsOwnWalker.
std::atomic<uint64_t> gOwnWalkers{0};

// A thread's record of its last lookup. It is used only while its WalkPlaces, walker and epoch all
// still match.
struct PlaceMemo {
  const WalkPlaces* places = nullptr;
  uint64_t walker = 0;
  uint64_t epoch = 0;
  WalkPlaces::Place* place = nullptr;
};

}  // namespace

// The top 32 bits tag the kind of walker, so equal numbers of different kinds never share a place.
// For example, thread 7 gives 2<<32|7, while caller thread 7 gives 1<<32|7.
uint64_t WalkPlaces::CurrentWalker() const {
  if (tlsOwnWalker != 0) return tlsOwnWalker;
  if (KdpBlock* served = requests_.ServedBlock()) return uint64_t{1} << 32 | served->callerThread;
  return uint64_t{2} << 32 | platform::CurrentThreadId();
}

uint64_t WalkPlaces::NextEpoch() {
  static std::atomic<uint64_t> epochs{0};
  return ++epochs;
}

WalkPlaces::Place& WalkPlaces::Current() {
  DeviceLock lock(mutex_);
  const uint64_t walker = CurrentWalker();
  thread_local PlaceMemo memo;
  // The fast path skips the map and DropRetired. Queued retirements therefore wait for some
  // thread's lookup that misses its memo.
  if (memo.places == this && memo.walker == walker && memo.epoch == epoch_) {
    memo.place->lastUse = ++clock_;
    return *memo.place;
  }
  DropRetired();
  std::unique_ptr<Place>& place = places_[walker];
  if (!place) {
    // operator[] has already inserted the new walker. So with 32 places, the size is now 33 and
    // one is evicted, bringing it back to 32. The new walker itself and empty entries are never
    // chosen.
    if (places_.size() > kMaxWalkPlaces) {
      auto oldest = places_.end();
      for (auto it = places_.begin(); it != places_.end(); ++it) {
        if (it->first == walker || !it->second) continue;
        if (oldest == places_.end() || it->second->lastUse < oldest->second->lastUse) oldest = it;
      }
      if (oldest != places_.end()) {
        places_.erase(oldest);
        // The evicted place may be another thread's memo, so the epoch must move to invalidate
        // that memo.
        epoch_ = NextEpoch();
      }
    }
    place = std::make_unique<Place>();
  }
  place->lastUse = ++clock_;
  memo = PlaceMemo{this, walker, epoch_, place.get()};
  return *place;
}

void WalkPlaces::Clear() {
  DeviceLock lock(mutex_);
  places_.clear();
  epoch_ = NextEpoch();
}

size_t WalkPlaces::Size() const {
  DeviceLock lock(mutex_);
  return places_.size();
}

void WalkPlaces::DropRetired() {
  std::vector<uint64_t> retired;
  {
    std::lock_guard guard(retiredMutex_);
    // The queue is swapped out under its own mutex, so DropOwnWalk callers never wait on the
    // device lock.
    retired.swap(retired_);
  }
  for (uint64_t walker : retired) places_.erase(walker);
  if (!retired.empty()) epoch_ = NextEpoch();
}

uint64_t WalkPlaces::EnterOwnWalk(uint64_t& previous) {
  previous = tlsOwnWalker;
  tlsOwnWalker = uint64_t{3} << 32 | ++gOwnWalkers;
  return tlsOwnWalker;
}

void WalkPlaces::LeaveOwnWalk(uint64_t previous) { tlsOwnWalker = previous; }

void WalkPlaces::DropOwnWalk(uint64_t walker) {
  // If the device lock is free, the place goes now. Otherwise the walker is queued, and Current
  // erases it later under the lock.
  if (mutex_.try_lock()) {
    if (places_.erase(walker) != 0) epoch_ = NextEpoch();
    mutex_.unlock();
    return;
  }
  std::lock_guard guard(retiredMutex_);
  retired_.push_back(walker);
}

}  // namespace hub
