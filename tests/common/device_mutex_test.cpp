// The device lock: recursive, aware of its holder, served in the order asked
// (a client's request first, also ahead of a waiter handed it and not yet
// running), and a timed wait that gives up leaves no hole in the queue; its
// scoped hold lets go and takes it again, and a deferred one that fails holds
// nothing.
#include "common/device_mutex.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hub {
namespace {

using namespace std::chrono_literals;

// Waits (with a time-out) until `count` threads queue for the lock.
bool WaitForWaiting(const DeviceMutex& mutex, size_t count) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (mutex.Waiting() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool OtherThreadTakes(DeviceMutex& mutex) {
  return std::async(std::launch::async, [&] {
           if (!mutex.try_lock()) return false;
           mutex.unlock();
           return true;
         }).get();
}

// The order in which threads were served, noted from each.
class ServedOrder {
 public:
  void Note(const std::string& who) {
    std::lock_guard guard(mutex_);
    names_.push_back(who);
  }
  std::vector<std::string> Names() {
    std::lock_guard guard(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

TEST(DeviceMutexTest, RecursiveAndKnowsItsHolder) {
  DeviceMutex mutex;
  EXPECT_FALSE(mutex.HeldByThisThread());
  mutex.lock();
  ASSERT_TRUE(mutex.try_lock());
  ASSERT_TRUE(mutex.try_lock_for(0ms));
  EXPECT_TRUE(mutex.HeldByThisThread());
  EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.HeldByThisThread(); }).get());
  mutex.unlock();
  mutex.unlock();
  EXPECT_FALSE(OtherThreadTakes(mutex)) << "held once more";
  mutex.unlock();
  EXPECT_FALSE(mutex.HeldByThisThread());
  EXPECT_TRUE(OtherThreadTakes(mutex));
}

TEST(DeviceMutexTest, ServesThreadsInTheOrderTheyAsked) {
  DeviceMutex mutex;
  ServedOrder order;
  auto note = [&](const std::string& who) { order.Note(who); };
  mutex.lock();
  std::thread first([&] {
    std::lock_guard hold(mutex);
    note("first");
  });
  ASSERT_TRUE(WaitForWaiting(mutex, 1));
  std::thread second([&] {
    std::lock_guard hold(mutex);
    note("second");
  });
  ASSERT_TRUE(WaitForWaiting(mutex, 2));
  // A thread that lets go and asks again, as a long walk does between its
  // slices, queues behind those already waiting.
  mutex.unlock();
  mutex.lock();
  note("again");
  EXPECT_EQ(mutex.Waiting(), 0u);
  mutex.unlock();
  first.join();
  second.join();
  EXPECT_EQ(order.Names(), (std::vector<std::string>{"first", "second", "again"}));
}

TEST(DeviceMutexTest, AThreadFirstInLineIsServedBeforeThoseWaitingLongerAndThenTheOrderHolds) {
  DeviceMutex mutex;
  ServedOrder order;
  auto note = [&](const std::string& who) { order.Note(who); };
  mutex.lock();
  std::vector<std::thread> threads;
  auto start = [&](const std::string& who, bool first) {
    threads.emplace_back([&, who, first] {
      std::optional<DeviceMutex::FirstInLine> line;
      if (first) line.emplace();
      if (who == "timed") {
        if (mutex.try_lock_for(20s)) {
          note(who);
          mutex.unlock();
        }
        return;
      }
      std::lock_guard hold(mutex);
      note(who);
    });
  };
  start("page 1", false);
  ASSERT_TRUE(WaitForWaiting(mutex, 1));
  start("timed", false);
  ASSERT_TRUE(WaitForWaiting(mutex, 2));
  start("client 1", true);
  ASSERT_TRUE(WaitForWaiting(mutex, 3));
  start("page 2", false);
  ASSERT_TRUE(WaitForWaiting(mutex, 4));
  start("client 2", true);
  ASSERT_TRUE(WaitForWaiting(mutex, 5));
  mutex.unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order.Names(), (std::vector<std::string>{"client 1", "client 2", "page 1", "timed", "page 2"}));
  EXPECT_EQ(mutex.Waiting(), 0u);
}

// Holds a thread in a signal handler until released: a thread woken meanwhile
// cannot run, as a woken thread waiting for a processor on a busy machine.
class HeldInHandler {
 public:
  HeldInHandler() {
    EXPECT_EQ(::pipe(fds_), 0);
    struct sigaction action {};
    action.sa_handler = [](int) {
      held_.store(true);
      char byte;
      while (::read(fds_[0], &byte, 1) < 0) {
      }
    };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR2, &action, &previous_);
  }
  ~HeldInHandler() {
    Release();
    ::sigaction(SIGUSR2, &previous_, nullptr);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // Until the thread is in the handler (false after the time-out).
  bool Hold(std::thread& thread) {
    held_.store(false);
    if (::pthread_kill(thread.native_handle(), SIGUSR2) != 0) return false;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!held_.load()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  void Release() {
    if (released_) return;
    released_ = true;
    [[maybe_unused]] ssize_t w = ::write(fds_[1], "x", 1);
  }

 private:
  static inline std::atomic<bool> held_{false};
  static inline int fds_[2] = {-1, -1};
  struct sigaction previous_ {};
  bool released_ = false;
};

TEST(DeviceMutexTest, AThreadFirstInLineTakesTheLockHandedToAWaiterNotYetRunningWhichGetsItNext) {
  DeviceMutex mutex;
  ServedOrder order;
  HeldInHandler handler;
  mutex.lock();
  std::thread page([&] {
    std::lock_guard hold(mutex);
    order.Note("page");
  });
  ASSERT_TRUE(WaitForWaiting(mutex, 1));
  ASSERT_TRUE(handler.Hold(page));
  mutex.unlock();  // handed to the page, which cannot take it yet
  const bool taken = std::async(std::launch::async, [&] {
                       DeviceMutex::FirstInLine line;
                       if (!mutex.try_lock_for(20s)) return false;
                       order.Note("client");
                       mutex.unlock();
                       return true;
                     }).get();
  EXPECT_TRUE(taken) << "waited for the page";
  // Not first in line, this thread waits for the page's turn.
  EXPECT_FALSE(OtherThreadTakes(mutex));
  handler.Release();
  page.join();
  EXPECT_EQ(order.Names(), (std::vector<std::string>{"client", "page"}));
  EXPECT_EQ(mutex.Waiting(), 0u);
  EXPECT_TRUE(OtherThreadTakes(mutex));
}

TEST(DeviceMutexTest, TimedWaitThatGivesUpLeavesNoHoleInTheQueue) {
  DeviceMutex mutex;
  mutex.lock();
  auto timed = std::async(std::launch::async, [&] { return mutex.try_lock_for(1s); });
  ASSERT_TRUE(WaitForWaiting(mutex, 1));
  std::promise<void> taken;
  std::thread waiter([&] {
    std::lock_guard hold(mutex);
    taken.set_value();
  });
  EXPECT_FALSE(timed.get());
  ASSERT_TRUE(WaitForWaiting(mutex, 1));
  mutex.unlock();
  // The waiter behind the abandoned turn gets the lock; without the skip it would wait forever.
  EXPECT_EQ(taken.get_future().wait_for(20s), std::future_status::ready);
  waiter.join();
  EXPECT_TRUE(mutex.try_lock_until(std::chrono::system_clock::now() + 1s));
  mutex.unlock();
}

TEST(DeviceMutexTest, ScopedHoldLetsGoWhereItSaysAndAtItsEnd) {
  DeviceMutex mutex;
  {
    DeviceLock hold(mutex);
    EXPECT_TRUE(hold.owns_lock());
    EXPECT_FALSE(OtherThreadTakes(mutex));
    hold.unlock();
    EXPECT_FALSE(hold.owns_lock());
    EXPECT_TRUE(OtherThreadTakes(mutex));
    hold.lock();
    EXPECT_FALSE(OtherThreadTakes(mutex));
  }
  EXPECT_TRUE(OtherThreadTakes(mutex));
  {
    DeviceLock unlocked(mutex);
    unlocked.unlock();  // its end must not let go a second time
  }
  EXPECT_TRUE(OtherThreadTakes(mutex));
}

TEST(DeviceMutexTest, DeferredHoldThatTimesOutHoldsNothing) {
  DeviceMutex mutex;
  std::promise<void> holding;
  std::promise<void> release;
  std::thread holder([&] {
    std::lock_guard hold(mutex);
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  {
    DeviceLock deferred(mutex, std::defer_lock);
    EXPECT_FALSE(deferred.try_lock_for(1ms));
    EXPECT_FALSE(deferred.owns_lock());
  }
  release.set_value();
  holder.join();
  DeviceLock deferred(mutex, std::defer_lock);
  ASSERT_TRUE(deferred.try_lock_for(1s));
  EXPECT_TRUE(deferred.owns_lock());
  EXPECT_FALSE(OtherThreadTakes(mutex));
}

// Each unlock wakes only the thread whose turn comes: with timed waits giving
// up in between (their turns skipped), no waiter is left asleep with the lock
// free, and no two threads ever hold it at once.
TEST(DeviceMutexTest, ManyThreadsWithTimedWaitsEachGetTheirTurnOrGiveUp) {
  DeviceMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<long> entered{0};
  std::atomic<long> gaveUp{0};
  constexpr int kThreads = 12;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        bool held = true;
        if ((i + t) % 3 == 0) {
          held = mutex.try_lock_for(std::chrono::microseconds(50 + 10 * t));
        } else if ((i + t) % 7 == 0) {
          held = mutex.try_lock();
        } else {
          mutex.lock();
        }
        if (!held) {
          ++gaveUp;
          continue;
        }
        if (inside.fetch_add(1) != 0) ++overlaps;
        if (i % 5 == 0) {
          mutex.lock();  // again, as a nested call does
          mutex.unlock();
        }
        inside.fetch_sub(1);
        ++entered;
        mutex.unlock();
      }
    });
  }
  // A waiter never woken would hang the joins: the run stops with the reason instead.
  std::promise<void> joined;
  std::thread watchdog([future = joined.get_future()] {
    if (future.wait_for(120s) != std::future_status::ready) {
      std::fprintf(stderr, "DeviceMutexTest: a waiter was never given its turn\n");
      std::abort();
    }
  });
  for (auto& t : threads) t.join();
  joined.set_value();
  watchdog.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(entered + gaveUp, long{kThreads} * kRounds);
  EXPECT_EQ(mutex.Waiting(), 0u);
  EXPECT_TRUE(OtherThreadTakes(mutex));
}

}  // namespace
}  // namespace hub
