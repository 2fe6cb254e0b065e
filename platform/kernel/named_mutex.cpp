// Named mutexes: a robust, process-shared, priority-inheriting pthread mutex
// in named shared memory. Priority inheritance is what makes it fair: the
// kernel's unlock of such a mutex (FUTEX_UNLOCK_PI) makes its first waiter the
// owner, where a plain mutex wakes a waiter that the unlocker may overtake.
#include "platform/kernel/named_mutex.h"

#include <linux/futex.h>
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/kernel/clock.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace hub::platform {

struct NamedMutex::Block {
  uint32_t magic;
  pthread_mutex_t mutex;
};

namespace {

constexpr uint32_t kMutexMagic = 0x4D54584E;  // "NXTM"

// 0 when the lock was had; a holder that died leaves what it guarded to the
// next, who carries on (the request block is cleared by every request).
int TakenEvenFromTheDead(pthread_mutex_t* m, int rc) {
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(m);
    return 0;
  }
  return rc;
}

}  // namespace

NamedMutex::Block* NamedMutex::block() const { return static_cast<Block*>(object_->data()); }

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name) {
  int initError = 0;
  auto init = [&](void* p) {
    auto* b = static_cast<Block*>(p);
    std::memset(b, 0, sizeof *b);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    initError = pthread_mutex_init(&b->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (initError == 0) b->magic = kMutexMagic;
  };
  auto object = SharedObject::Acquire(name, true, sizeof(Block), init);
  if (initError != 0) throw std::system_error(initError, std::generic_category(), "mutex init");
  if (object->size() < sizeof(Block) || static_cast<Block*>(object->data())->magic != kMutexMagic)
    throw std::system_error(EEXIST, std::generic_category(), "object is not a mutex");
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(object)));
}

void NamedMutex::Lock() {
  pthread_mutex_t* m = &block()->mutex;
  if (int rc = TakenEvenFromTheDead(m, pthread_mutex_lock(m))) throw std::system_error(rc, std::generic_category(), "mutex lock");
}

bool NamedMutex::TryLockFor(uint32_t timeoutMs) {
  pthread_mutex_t* m = &block()->mutex;
  int rc = 0;
  if (timeoutMs == 0) {
    rc = TakenEvenFromTheDead(m, pthread_mutex_trylock(m));
    if (rc == EBUSY) return false;
  } else {
    // The wait of a priority-inheriting lock is timed by the real-time clock
    // (FUTEX_LOCK_PI); a clock set meanwhile shortens or lengthens it.
    const timespec deadline = DeadlineAfterMs(CLOCK_REALTIME, timeoutMs);
    do {
      rc = pthread_mutex_timedlock(m, &deadline);
#if defined(__SANITIZE_THREAD__)
      // ThreadSanitizer counts a timed lock had from a dead holder as not had:
      // it is told of the lock as a try-lock that succeeded (a pre and post pair).
      if (rc == EOWNERDEAD) {
        __tsan_mutex_pre_lock(m, __tsan_mutex_try_lock);
        __tsan_mutex_post_lock(m, __tsan_mutex_try_lock, 0);
      }
#endif
      rc = TakenEvenFromTheDead(m, rc);
    } while (rc == EINTR);
    if (rc == ETIMEDOUT) return false;
  }
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "mutex lock");
  return true;
}

void NamedMutex::Unlock() { pthread_mutex_unlock(&block()->mutex); }

bool NamedMutex::HasWaiters() const {
  // A priority-inheriting mutex's lock word is the kernel's futex word: the
  // owner's thread id, with FUTEX_WAITERS set while someone sleeps on it.
  const int word = __atomic_load_n(&block()->mutex.__data.__lock, __ATOMIC_RELAXED);
  return (static_cast<uint32_t>(word) & FUTEX_WAITERS) != 0;
}

}  // namespace hub::platform
