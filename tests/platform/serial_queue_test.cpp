// SerialQueue: jobs from many threads run one at a time in each poster's
// order; Stop drops what waits and waits for the job under way.
#include "platform/kernel/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace hub::platform {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueueTest, RunsJobsOneAtATimeInEachPostersOrder) {
  constexpr int kPosters = 4, kJobs = 200;
  std::atomic<int> inside{0}, overlaps{0}, ran{0};
  std::mutex seenMutex;
  std::vector<std::vector<int>> seen(kPosters);
  {
    SerialQueue queue("test queue");
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
      posters.emplace_back([&, p] {
        for (int i = 0; i < kJobs; ++i)
          ASSERT_TRUE(queue.Post([&, p, i] {
            // A nonzero previous count means another job was running at the same time.
            if (inside.fetch_add(1) != 0) ++overlaps;
            {
              std::lock_guard lock(seenMutex);
              // Each poster's list must end up exactly 0..kJobs-1, since jobs from one poster must
              // run in the order they were posted.
              seen[p].push_back(i);
            }
            inside.fetch_sub(1);
            ++ran;
          }));
      });
    for (auto& t : posters) t.join();
    std::promise<void> last;
    // This job is posted after every poster has joined, so its promise is only fulfilled once all
    // earlier jobs have run.
    ASSERT_TRUE(queue.Post([&] { last.set_value(); }));
    ASSERT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
  }
  EXPECT_EQ(ran.load(), kPosters * kJobs);
  EXPECT_EQ(overlaps.load(), 0);
  for (const auto& s : seen) {
    ASSERT_EQ(s.size(), size_t(kJobs));
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(s[i], i);
  }
}

TEST(SerialQueueTest, StopDropsTheWaitingJobsAndWaitsForTheOneUnderWay) {
  SerialQueue queue("test queue");
  std::latch started(1), release(1);
  std::atomic<bool> firstDone{false}, secondRan{false};
  // The first job signals that it has started, then blocks until the test counts down release.
  ASSERT_TRUE(queue.Post([&] {
    started.count_down();
    release.wait();
    firstDone = true;
  }));
  ASSERT_TRUE(queue.Post([&] { secondRan = true; }));
  started.wait();
  // Stop runs on another thread because it blocks until the first job returns.
  auto stopped = std::async(std::launch::async, [&] { queue.Stop(); });
  // Released only once Stop has begun (posts are refused): what was posted
  // meanwhile waits behind the second job and must be dropped with it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Posting stops once Post answers false, which means Stop has begun, or after ten seconds. Any
  // of these jobs that ran would set secondRan.
  while (queue.Post([&] { secondRan = true; }) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  // At this point release has not been counted down, so Stop must still be waiting.
  EXPECT_EQ(stopped.wait_for(0ms), std::future_status::timeout) << "Stop waits for the job under way";
  release.count_down();
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(firstDone);
  EXPECT_FALSE(secondRan);
  EXPECT_FALSE(queue.Post([&] { secondRan = true; })) << "a stopped queue refuses";
  EXPECT_FALSE(secondRan);
}

TEST(SerialQueueTest, AJobThatThrowsLetsTheNextRun) {
  SerialQueue queue("test queue");
  std::promise<void> next;
  // The worker must go on to the next job after a job throws.
  ASSERT_TRUE(queue.Post([] { throw std::runtime_error("expected by the test"); }));
  ASSERT_TRUE(queue.Post([&] { next.set_value(); }));
  EXPECT_EQ(next.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace hub::platform
