// DeviceMutex: the recursive lock of a device (KernelDevice::Lock), and
// DeviceLock, its scoped hold, both annotated so that Clang checks which
// members the lock guards (platform/thread_annotations.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread_annotations.h"

namespace hub {

// The device's recursive lock. It knows whether the calling thread holds it,
// so that work which must never run under it (a wait for a job, a message box)
// can tell.
//
// Threads take it in the order they asked for it: long work that lets go of it
// between steps (a walk of the whole database) cannot take it straight back
// while a web request waits. A thread serving a client's request
// (FirstInLine) is served before the others waiting: a person browsing the
// player's folders waits for the holder only, not for the turns of dozens of
// pages being made. An unlock hands the lock to the next waiter and wakes that
// one alone. On a busy machine a woken waiter may wait for a processor for
// tens of milliseconds: a thread first in line that finds the lock handed to
// another thread not yet running takes it meanwhile, and the other is handed
// it again when it is let go (it was waiting for a processor anyway).
//
// Built on a plain mutex and condition variables rather than a timed mutex:
// the timed mutex's waits (pthread_mutex_clocklock) are invisible to
// ThreadSanitizer, which then reports every timed lock's unlock as a fault.
class CAPABILITY("mutex") DeviceMutex {
 public:
  // While one lives, the calling thread's waits for any device lock come
  // before those of threads without one.
  class FirstInLine {
   public:
    FirstInLine() : was_(std::exchange(firstInLine_, true)) {}
    ~FirstInLine() { firstInLine_ = was_; }
    FirstInLine(const FirstInLine&) = delete;
    FirstInLine& operator=(const FirstInLine&) = delete;

   private:
    bool was_;
  };

  void lock() ACQUIRE() {
    std::unique_lock guard(state_);
    const auto self = std::this_thread::get_id();
    if (owner_ != self && !Free() && !MayPassGrant()) {
      Waiter waiter{firstInLine_};
      waiters_.push_back(&waiter);
      waiter.turn.wait(guard, [&] { return granted_ == &waiter; });
      Take(waiter);
    }
    Enter(self);
  }
  bool try_lock() TRY_ACQUIRE(true) {
    std::lock_guard guard(state_);
    const auto self = std::this_thread::get_id();
    if (owner_ != self && !Free()) return false;
    Enter(self);
    return true;
  }
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) TRY_ACQUIRE(true) {
    return try_lock_until(std::chrono::steady_clock::now() + wait);
  }
  template <class Clock, class Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& until) TRY_ACQUIRE(true) {
    std::unique_lock guard(state_);
    const auto self = std::this_thread::get_id();
    if (owner_ != self && !Free() && !MayPassGrant()) {
      Waiter waiter{firstInLine_};
      waiters_.push_back(&waiter);
      // Handed the lock as the time ran out: it is taken all the same.
      if (!waiter.turn.wait_until(guard, until, [&] { return granted_ == &waiter; })) {
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
        return false;
      }
      Take(waiter);
    }
    Enter(self);
    return true;
  }
  void unlock() RELEASE() {
    std::lock_guard guard(state_);
    if (--depth_ != 0) return;
    owner_ = std::thread::id();
    if (waiters_.empty()) return;
    auto next = std::find_if(waiters_.begin(), waiters_.end(), [](const Waiter* w) { return w->first; });
    granted_ = next == waiters_.end() ? waiters_.front() : *next;
    // Told under the state's lock, so the waiter cannot have left with its
    // condition meanwhile; the others sleep on.
    granted_->turn.notify_one();
  }
  bool HeldByThisThread() const {
    std::lock_guard guard(state_);
    return owner_ == std::this_thread::get_id();
  }
  // Threads waiting for the lock (for tests).
  size_t Waiting() const {
    std::lock_guard guard(state_);
    return waiters_.size();
  }

 private:
  // A thread waiting for its turn, on a condition of its own.
  struct Waiter {
    bool first;
    std::condition_variable turn{};
  };
  // Nobody holds it, nobody was handed it, nobody waits for it.
  bool Free() const { return depth_ == 0 && granted_ == nullptr && waiters_.empty(); }
  // A thread first in line may take the lock nobody holds ahead of a waiter
  // it was handed to (and that has not taken it yet), unless a thread first
  // in line already waits: the grant is taken back, and the waiter, still
  // first in the queue, is handed it again at the unlock.
  bool MayPassGrant() {
    if (!firstInLine_ || depth_ != 0) return false;
    if (std::any_of(waiters_.begin(), waiters_.end(), [](const Waiter* w) { return w->first; })) return false;
    granted_ = nullptr;
    return true;
  }
  void Take(Waiter& waiter) {
    granted_ = nullptr;
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
  }
  void Enter(std::thread::id self) {
    owner_ = self;
    ++depth_;
  }
  static inline thread_local bool firstInLine_ = false;
  mutable std::mutex state_;
  std::thread::id owner_{};
  int depth_ = 0;
  std::vector<Waiter*> waiters_;  // in the order they asked
  Waiter* granted_ = nullptr;     // handed the lock, not yet awake to take it
};

// A scoped hold of the device lock that Clang follows, so code using it may
// touch members GUARDED_BY the lock (std::unique_lock is not annotated, and
// Clang 14 cannot follow a hold returned by a function such as Lock()).
// unlock() and lock() let go and take it again within the scope, as a
// condition_variable_any wait does; a deferred hold is taken by try_lock_for.
class SCOPED_CAPABILITY DeviceLock {
 public:
  explicit DeviceLock(DeviceMutex& mutex) ACQUIRE(mutex) : mutex_(mutex), held_(true) { mutex_.lock(); }
  DeviceLock(DeviceMutex& mutex, std::defer_lock_t) EXCLUDES(mutex) : mutex_(mutex) {}
  ~DeviceLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  void lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    mutex_.unlock();
  }
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) TRY_ACQUIRE(true) {
    held_ = mutex_.try_lock_for(wait);
    return held_;
  }
  bool owns_lock() const { return held_; }

 private:
  DeviceMutex& mutex_;
  bool held_ = false;
};

}  // namespace hub
