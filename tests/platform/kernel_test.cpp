#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/critical_section.h"
#include "platform/kernel/file_lock.h"
#include "platform/kernel/named_mutex.h"
#include "platform/kernel/named_semaphore.h"
#include "platform/kernel/shared_mapping.h"
#include "platform/kernel/thread_info.h"
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/hermetic_env.h"
#include "support/thread_nice.h"

namespace hub::platform {
namespace {

TEST(KernelObjectNameTest, PerUserAndRefusesBadNames) {
  std::string n = KernelObjectName("KDPMAP_TV");
  EXPECT_EQ(n.rfind("/KDPMAP_TV" + UserSuffix(), 0), 0u) << n;
  for (const char* bad : {"", "a/b", "/x"}) EXPECT_THROW(KernelObjectName(bad), std::invalid_argument) << bad;
  EXPECT_THROW(KernelObjectName(std::string(300, 'x')), std::invalid_argument);
}

TEST(SharedMappingTest, OpenSeesTheCreatorsBytesUntilTheLastHolderLetsGo) {
  EXPECT_EQ(SharedMapping::Open("map_a"), nullptr);
  auto created = SharedMapping::Create("map_a", 17352);
  ASSERT_TRUE(created->created());
  EXPECT_EQ(created->size(), 17352u);
  std::memcpy(created->data(), "hello", 6);
  {
    auto opened = SharedMapping::Open("map_a");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->size(), 17352u);
    EXPECT_STREQ(static_cast<char*>(opened->data()), "hello");
    // A second creator while the object is held opens it instead of making a new one.
    auto again = SharedMapping::Create("map_a", 100);
    EXPECT_FALSE(again->created());
    EXPECT_EQ(again->size(), 17352u);
  }
  created.reset();
  EXPECT_EQ(SharedMapping::Open("map_a"), nullptr);
  auto fresh = SharedMapping::Create("map_a", 64);
  EXPECT_TRUE(fresh->created());
  EXPECT_EQ(static_cast<char*>(fresh->data())[0], 0);
}

TEST(NamedSemaphoreTest, ReleaseNeverPassesTheMaximum) {
  struct Case {
    uint32_t initial, maximum, release;
    int code;
    uint32_t countAfter;
  } cases[] = {
      {0, 1, 1, 0, 1},         {1, 1, 1, EOVERFLOW, 1}, {0, 3, 2, 0, 2}, {2, 3, 2, EOVERFLOW, 2},
      {0, 2, 3, EOVERFLOW, 0}, {0, 1, 0, EINVAL, 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    auto sem = NamedSemaphore::Create("sem_max" + std::to_string(i++), c.initial, c.maximum);
    uint32_t previous = 99;
    EXPECT_EQ(sem->Release(c.release, &previous).code(), c.code) << i;
    EXPECT_EQ(previous, c.initial) << i;
    EXPECT_EQ(sem->Count(), c.countAfter) << i;
  }
}

TEST(NamedSemaphoreTest, WaitsSaySignalledOrTimedOut) {
  auto sem = NamedSemaphore::Create("sem_wait", 1, 1);
  EXPECT_EQ(sem->Wait(0), WaitResult::Signalled);
  EXPECT_EQ(sem->Wait(0), WaitResult::TimedOut);
  uint64_t start = TickCount64();
  EXPECT_EQ(sem->Wait(60), WaitResult::TimedOut);
  EXPECT_GE(TickCount64() - start, 59u);
  // Another holder of the same name releases; the waiter wakes.
  std::thread releaser([] {
    auto other = NamedSemaphore::Open("sem_wait");
    SleepMs(20);
    EXPECT_TRUE(other->Release().ok());
  });
  EXPECT_EQ(sem->Wait(10000), WaitResult::Signalled);
  releaser.join();
}

TEST(NamedSemaphoreTest, RefusesBadCountsAndForeignObjects) {
  EXPECT_THROW(NamedSemaphore::Create("sem_bad", 2, 1), std::invalid_argument);
  EXPECT_THROW(NamedSemaphore::Create("sem_bad", 0, 0), std::invalid_argument);
  EXPECT_EQ(NamedSemaphore::Open("sem_missing"), nullptr);
  auto mapping = SharedMapping::Create("not_a_sem", 8);
  EXPECT_EQ(NamedSemaphore::Open("not_a_sem"), nullptr);
  EXPECT_THROW(NamedSemaphore::Create("not_a_sem", 0, 1), std::system_error);
}

TEST(KernelObjectsTest, ADeadHolderLeavesNothingBehind) {
  std::string lockPath = test::MakeTempDir("lock") + "/held.lock";
  test::ChildProcess child({WINDOW_PEER_PATH, "hold", lockPath, "held_map"});
  ASSERT_EQ(child.ReadLine(10000), "ready 0");
  FileLock lock(lockPath);
  EXPECT_FALSE(lock.TryLock());
  ASSERT_NE(SharedMapping::Open("held_map"), nullptr);
  child.Kill();
  EXPECT_TRUE(lock.TryLock());
  // The dead holder's objects are stale: the next creator starts afresh.
  EXPECT_EQ(SharedMapping::Open("held_map"), nullptr);
  auto mapping = SharedMapping::Create("held_map", 4096);
  EXPECT_TRUE(mapping->created());
  EXPECT_EQ(static_cast<unsigned char*>(mapping->data())[0], 0);
  auto sem = NamedSemaphore::Create("held_map.sem", 0, 1);
  EXPECT_TRUE(sem->created());
}

TEST(FileLockTest, ExcludesOtherHoldersUntilUnlocked) {
  std::string path = test::MakeTempDir("lock") + "/x.lock";
  FileLock a(path), b(path);
  EXPECT_TRUE(a.TryLock());
  EXPECT_FALSE(b.TryLock());
  a.Unlock();
  EXPECT_TRUE(b.TryLock());
  FileLock named = FileLock::Named("kdp");
  EXPECT_TRUE(named.TryLock());
  EXPECT_THROW(FileLock::Named("../x"), std::invalid_argument);
}

// True once a thread sleeps waiting for `mutex`, within 10 s.
bool WaitUntilSomeoneWaits(const NamedMutex& mutex) {
  for (uint64_t end = TickCount64() + 10000; TickCount64() < end; SleepMs(1))
    if (mutex.HasWaiters()) return true;
  return false;
}

// A pipe a forked child waits on (at most 10 s) until the test writes a byte.
struct Go {
  int fds[2] = {-1, -1};
  Go() { EXPECT_EQ(::pipe(fds), 0); }
  ~Go() {
    for (int fd : fds) ::close(fd);
  }
  void Give() { EXPECT_EQ(::write(fds[1], "g", 1), 1); }
  bool Await() const {
    pollfd p{fds[0], POLLIN, 0};
    char c;
    return ::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1;
  }
};

// An unlock hands the lock to the process that waited for it: the holder,
// asking again at once as a client sending back to back does, queues behind
// it instead of taking it straight back.
TEST(NamedMutexTest, AnUnlockHandsTheLockToTheWaiter) {
  auto mutex = NamedMutex::Create("fair_lock");
  Go release;
  mutex->Lock();
  test::ChildProcess waiter([&] {
    mutex->Lock();
    std::printf("got\n");
    std::fflush(stdout);
    if (!release.Await()) return 1;
    mutex->Unlock();
    return 0;
  });
  ASSERT_TRUE(WaitUntilSomeoneWaits(*mutex));
  mutex->Unlock();
  EXPECT_FALSE(mutex->TryLockFor(0)) << "the holder took the lock back from its waiter";
  EXPECT_EQ(waiter.ReadLine(10000), "got");
  EXPECT_FALSE(mutex->TryLockFor(20));
  release.Give();
  EXPECT_TRUE(mutex->TryLockFor(10000));
  EXPECT_EQ(waiter.Wait(10000), std::optional<int>(0));
  mutex->Unlock();
}

// A process that dies holding the lock, or waiting for it, leaves it usable:
// the next one carries on, and nobody waits for the dead.
TEST(NamedMutexTest, ADeadHolderOrWaiterNeverWedgesTheLock) {
  enum class Death { KilledWhileAnotherWaits, EndedHoldingIt, KilledWhileWaiting };
  for (Death death : {Death::KilledWhileAnotherWaits, Death::EndedHoldingIt, Death::KilledWhileWaiting}) {
    SCOPED_TRACE(static_cast<int>(death));
    auto mutex = NamedMutex::Create("robust_lock");
    Go end;  // given only to the child that ends by itself
    if (death == Death::KilledWhileWaiting) mutex->Lock();
    test::ChildProcess child([&] {
      mutex->Lock();
      std::printf("held\n");
      std::fflush(stdout);
      return end.Await() ? 0 : 1;  // without unlocking
    });
    if (death == Death::KilledWhileWaiting) {
      ASSERT_TRUE(WaitUntilSomeoneWaits(*mutex));
      child.Kill();
      mutex->Unlock();
      EXPECT_FALSE(mutex->HasWaiters());
    } else {
      ASSERT_EQ(child.ReadLine(10000), "held");
      EXPECT_FALSE(mutex->TryLockFor(20));
      if (death == Death::EndedHoldingIt) {
        end.Give();
        ASSERT_EQ(child.Wait(10000), std::optional<int>(0));
      } else {
        auto waited = std::async(std::launch::async, [&] {
          const bool got = mutex->TryLockFor(10000);
          if (got) mutex->Unlock();  // by the thread that holds it
          return got;
        });
        ASSERT_TRUE(WaitUntilSomeoneWaits(*mutex));
        child.Kill();
        EXPECT_TRUE(waited.get());
      }
    }
    ASSERT_TRUE(mutex->TryLockFor(0));
    mutex->Unlock();
    test::ChildProcess next([&] {
      if (!mutex->TryLockFor(0)) return 1;
      mutex->Unlock();
      return 0;
    });
    EXPECT_EQ(next.Wait(10000), std::optional<int>(0));
  }
}

TEST(CriticalSectionTest, OwnerReentersOthersWait) {
  CriticalSection cs;
  cs.Enter();
  cs.Enter();
  cs.Leave();
  bool otherGot = true;
  std::thread([&] { otherGot = cs.TryEnter(); }).join();
  EXPECT_FALSE(otherGot);
  cs.Leave();
  std::thread([&] {
    otherGot = cs.TryEnter();
    if (otherGot) cs.Leave();
  }).join();
  EXPECT_TRUE(otherGot);
}

TEST(ClockTest, TickCountAdvancesWithSleep) {
  uint64_t t0 = TickCount64();
  SleepMs(25);
  EXPECT_GE(TickCount64() - t0, 25u);
  EXPECT_NE(CurrentThreadId(), 0u);
  uint32_t other = 0;
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(other, CurrentThreadId());
}

// A thread kept below the process stays that many levels below it, however
// often it asks, and so does a thread it starts (which inherits its level);
// the process's own level is left alone.
TEST(ThreadPriorityTest, AThreadKeptBelowTheProcessIsLoweredOnce) {
  const int process = hub::test::NiceOfThread(::getpid());
  if (process + 3 > 19) GTEST_SKIP() << "the process runs at nice " << process;
  std::vector<int> seen;
  std::thread([&] {
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(KeepCallingThreadBelowProcess(3).ok());
      seen.push_back(hub::test::NiceOfThread(::gettid()));
    }
    std::thread([&] {
      EXPECT_TRUE(KeepCallingThreadBelowProcess(3).ok());
      seen.push_back(hub::test::NiceOfThread(::gettid()));
    }).join();
  }).join();
  EXPECT_EQ(seen, (std::vector<int>{process + 3, process + 3, process + 3}));
  EXPECT_EQ(hub::test::NiceOfThread(::getpid()), process);
}

TEST(ThreadPriorityTest, ANoSuchThreadCannotBeLoweredAndSaysSo) {
  const uint32_t none = 0x7FFFFFF0;  // above any id the system hands out (at most 2^22)
  Status lowered = LowerThreadPriority(none, 1);
  EXPECT_EQ(lowered.code(), ESRCH);
  EXPECT_NE(lowered.message().find("thread " + std::to_string(none) + ": " + std::strerror(ESRCH)), std::string::npos)
      << lowered.message();
}

}  // namespace
}  // namespace hub::platform
