// WorkerThreads: which workers are reaped, stop requests, joins at the end,
// workers that throw, and many workers started and reaped from many threads.
#include "platform/kernel/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace hub::platform {
namespace {

using namespace std::chrono_literals;

// True once `done` holds, false after ten seconds.
bool Within10s(const std::function<bool()>& done) {
  // Polls about once a millisecond until the ten-second deadline passes.
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts as met.
  return done();
}

TEST(WorkerThreadsTest, ReapJoinsOnlyTheWorkersThatEnded) {
  WorkerThreads group("test workers");
  std::latch release(1);
  std::atomic<int> ran{0};
  // This body blocks on the latch until near the end of the test, so it stays running and kept
  // while the quick workers are started and reaped around it.
  ASSERT_TRUE(group.Start([&] {
    release.wait();
    ++ran;
  }));
  ASSERT_TRUE(group.Start([&] { ++ran; }));
  // Running counts bodies that have not ended and Kept counts threads not yet joined, so Running
  // at 1 means the quick worker ended but is still kept.
  ASSERT_TRUE(Within10s([&] { return group.Running() == 1; }));
  EXPECT_EQ(group.Kept(), 2u);
  EXPECT_EQ(group.Reap(), 1u) << "the ended worker is joined, the blocked one is not waited for";
  EXPECT_EQ(group.Reap(), 0u);
  EXPECT_EQ(group.Kept(), 1u);

  // The next Start joins what ended before it.
  ASSERT_TRUE(group.Start([&] { ++ran; }));
  ASSERT_TRUE(Within10s([&] { return group.Running() == 1; }));
  // Start takes a body with no parameter or one that receives its own Worker.
  ASSERT_TRUE(group.Start([&](WorkerThreads::Worker&) { ++ran; }));
  EXPECT_EQ(group.Kept(), 2u) << "the one that ended before this Start was joined by it";

  release.count_down();
  group.JoinAll();
  // The blocked worker plus the three quick ones give 4.
  EXPECT_EQ(ran.load(), 4);
  EXPECT_EQ(group.Running(), 0u);
  EXPECT_EQ(group.Kept(), 0u);
}

TEST(WorkerThreadsTest, AWorkerThatSaysItIsEndingIsReapedOnceItsRestHasRun) {
  WorkerThreads group("test workers");
  std::latch ending(1), rest(1);
  std::atomic<bool> restDone{false};
  // After Ending the worker no longer counts as running, though its thread goes on; it stays kept
  // until something joins it.
  ASSERT_TRUE(group.Start([&](WorkerThreads::Worker& self) {
    self.Ending();  // what is left waits on nothing of the owner's (a last report)
    ending.count_down();
    rest.wait();
    restDone = true;
  }));
  ending.wait();
  EXPECT_EQ(group.Running(), 0u);
  EXPECT_EQ(group.Kept(), 1u);
  size_t reaped = 0;
  // Reap runs on its own thread because joining this worker blocks until the rest of its body
  // finishes, which only happens after the count_down below.
  std::thread reaper([&] { reaped = group.Reap(); });
  rest.count_down();
  reaper.join();
  EXPECT_EQ(reaped, 1u);
  EXPECT_TRUE(restDone) << "the join waited for the rest of the body";
  EXPECT_EQ(group.Running(), 0u) << "its end is not counted twice";
  EXPECT_EQ(group.Kept(), 0u);
}

TEST(WorkerThreadsTest, AStopRequestReachesTheBlockedWorkersAndTheDestructorStopsAndJoins) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::atomic<int> stopped{0};
  // Waits for nothing but its stop request, in either of the two ways a body hooks it.
  auto waitForStop = [&](WorkerThreads::Worker& self) {
    std::unique_lock lock(mutex);
    // With a stop token, the wait ends only on a stop request, because the predicate is always
    // false.
    wake.wait(lock, self.StopToken(), [] { return false; });
    if (self.StopRequested()) ++stopped;
  };
  auto callbackOnStop = [&](WorkerThreads::Worker& self) {
    std::latch cut(1);
    // The callback runs once stop is requested, or at once if it already was, and that releases
    // the latch.
    std::stop_callback onStop(self.StopToken(), [&] { cut.count_down(); });
    cut.wait();
    ++stopped;
  };
  {
    WorkerThreads group("test workers");
    ASSERT_TRUE(group.Start(waitForStop));
    ASSERT_TRUE(group.Start(callbackOnStop));
    EXPECT_EQ(group.Running(), 2u);
    group.RequestStop();
    group.JoinAll();
    EXPECT_EQ(stopped.load(), 2);

    // A request reaches the workers kept when it was made, not those started later.
    std::atomic<bool> laterStopped{true};
    ASSERT_TRUE(group.Start([&](WorkerThreads::Worker& self) { laterStopped = self.StopRequested(); }));
    group.JoinAll();
    EXPECT_FALSE(laterStopped);

    // These two end only through the stop request the destructor makes, which brings stopped to 4.
    ASSERT_TRUE(group.Start(waitForStop));
    ASSERT_TRUE(group.Start(callbackOnStop));
  }  // the destructor asks them to stop and joins them
  EXPECT_EQ(stopped.load(), 4);
}

TEST(WorkerThreadsTest, AWorkerThatThrowsIsLoggedAndEndsAsIfItHadReturned) {
  struct Case {
    std::function<void()> fail;
    const char* logged;
  } cases[] = {
      {[] { throw std::runtime_error("disk on fire"); }, "tag readers: a worker failed: disk on fire\n"},
      {[] { throw 7; }, "tag readers: a worker failed with an unknown exception\n"},
  };
  for (const Case& c : cases) {
    WorkerThreads group("tag readers");
    std::latch release(1);
    std::atomic<bool> otherRan{false};
    ASSERT_TRUE(group.Start([&] {
      release.wait();
      otherRan = true;
    }));
    // The shared_ptr moves into the throwing body; the weak_ptr shows whether the body's captures
    // were destroyed by the time it counts as ended.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    // Capture begins before Start because the failure is logged on the worker's thread, possibly
    // before Start returns.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(group.Start([held = std::move(held), &c] { c.fail(); }));
    ASSERT_TRUE(Within10s([&] { return group.Running() == 1; }));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.ends_with(c.logged)) << log;
    EXPECT_TRUE(watch.expired()) << "what the body held went with it, before it counted as ended";
    EXPECT_EQ(group.Reap(), 1u);
    release.count_down();
    group.JoinAll();
    EXPECT_TRUE(otherRan) << "the other worker went on";
    EXPECT_EQ(group.Kept(), 0u);
  }
}

TEST(WorkerThreadsTest, ManyWorkersStartedAndReapedFromManyThreadsAreAllJoined) {
  constexpr int kStarters = 4, kEach = 100;
  WorkerThreads group("test workers");
  std::atomic<int> ran{0};
  std::atomic<bool> starting{true};
  // Half the workers start a worker of their own; a reaper and a counter run alongside.
  std::thread reaper([&] {
    while (starting) {
      group.Reap();
      group.Running();
      group.Kept();
    }
  });
  std::vector<std::thread> starters;
  for (int s = 0; s < kStarters; ++s) {
    starters.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) {
        // nested is true for half of each starter's 100 iterations, so 400 workers plus 200 nested
        // ones make 600 runs, which is kStarters * kEach * 3 / 2.
        ASSERT_TRUE(group.Start([&, nested = (s + i) % 2 == 0] {
          ++ran;
          if (nested) {
            EXPECT_TRUE(group.Start([&] { ++ran; }));
          }
        }));
      }
    });
  }
  for (std::thread& t : starters) t.join();
  // JoinAll runs on another thread while the reaper is still active, so joining overlaps reaping.
  std::thread joiner([&] { group.JoinAll(); });
  joiner.join();
  starting = false;
  reaper.join();
  // A second JoinAll after the reaper stops, so the final counts are read with no other thread
  // touching the group.
  group.JoinAll();
  EXPECT_EQ(ran.load(), kStarters * kEach * 3 / 2);
  EXPECT_EQ(group.Running(), 0u);
  EXPECT_EQ(group.Kept(), 0u);
}

}  // namespace
}  // namespace hub::platform
