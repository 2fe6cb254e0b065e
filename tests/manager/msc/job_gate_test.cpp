// The busy state of mass-storage devices: one job at a time across threads,
// nested on the thread that runs it, and never waited for under the device lock.
#include "manager/msc/job_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>

namespace hub {
namespace {

constexpr auto kJobGateWait = std::chrono::seconds(20);

TEST(JobGateTest, AnotherThreadsJobWaitsForTheRunningOneWhichMayNest) {
  JobGate gate([] { return false; });
  std::optional<JobGate::Turn> running(std::in_place, gate);
  {
    JobGate::Turn nested(gate);  // the running job starts another inside it
    EXPECT_TRUE(nested.Owns());
    JobGate::Turn tried(gate, std::try_to_lock);
    EXPECT_TRUE(tried.Owns());
  }
  auto tried = std::async(std::launch::async, [&] { return JobGate::Turn(gate, std::try_to_lock).Owns(); });
  ASSERT_EQ(tried.wait_for(kJobGateWait), std::future_status::ready);
  EXPECT_FALSE(tried.get()) << "a job ran beside the running one";

  std::atomic<bool> entered{false};
  std::promise<void> asked;
  auto waiting = std::async(std::launch::async, [&] {
    asked.set_value();
    JobGate::Turn turn(gate);
    entered = true;
  });
  asked.get_future().wait();
  // Still running: the other job cannot have entered, however long it tried.
  EXPECT_FALSE(entered);
  running.reset();
  ASSERT_EQ(waiting.wait_for(kJobGateWait), std::future_status::ready);
  EXPECT_TRUE(entered);
  auto after = std::async(std::launch::async, [&] { return JobGate::Turn(gate, std::try_to_lock).Owns(); });
  ASSERT_EQ(after.wait_for(kJobGateWait), std::future_status::ready);
  EXPECT_TRUE(after.get()) << "the gate stayed busy after every job ended";
}

TEST(JobGateTest, AJobNeverStartsOnAThreadThatHoldsTheDeviceLock) {
  bool held = true;
  JobGate gate([&] { return held; });
  EXPECT_THROW(JobGate::Turn turn(gate), std::logic_error);
  EXPECT_THROW(JobGate::Turn turn(gate, std::try_to_lock), std::logic_error);
  held = false;
  JobGate::Turn turn(gate);
  EXPECT_TRUE(turn.Owns());
}

}  // namespace
}  // namespace hub
