// A lock shared by the user's processes by name, served in the order its
// waiters came, that a holder's death frees.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/kernel/shared_object.h"

namespace hub::platform {

// A robust, process-shared, priority-inheriting mutex in a named shared
// object. A waiter sleeps in the kernel until the lock is handed to it: an
// unlock with waiters gives it to the first of them, so a holder that locks
// again at once queues behind those that waited (a plain mutex or flock lets
// it take the lock straight back and starve them). A holder that dies (its
// thread or process ends) frees it for the next, who carries on. Held by a
// thread: the thread that locks unlocks.
class NamedMutex {
 public:
  // Opens the lock of the name when a process holds it, else makes a fresh
  // one. Throws std::system_error when the system refuses or the object of
  // that name is not such a lock.
  static std::unique_ptr<NamedMutex> Create(std::string_view name);

  void Lock();
  // Waits at most `timeoutMs`; false when the holder kept it meanwhile.
  bool TryLockFor(uint32_t timeoutMs);
  void Unlock();
  // Whether a thread is waiting for the lock (for tests).
  bool HasWaiters() const;

  // Lockable, for std::lock_guard / std::unique_lock.
  void lock() { Lock(); }
  bool try_lock() { return TryLockFor(0); }
  void unlock() { Unlock(); }

 private:
  explicit NamedMutex(std::unique_ptr<SharedObject> object) : object_(std::move(object)) {}
  struct Block;
  Block* block() const;
  std::unique_ptr<SharedObject> object_;
};

}  // namespace hub::platform
