/*
 * Implements a reentrant busy state: each turn raises a depth counted under the mutex and records
 * the owning thread, so a nested turn on that thread only adds depth; the last turn to end clears
 * the owner and wakes every waiter.
 */
#include "manager/msc/job_gate.h"

#include <stdexcept>

namespace hub {

void JobGate::RefuseUnderLock() const {
  // Waiting for the busy state under the lock would wait for a job that needs the lock.
  if (holdsDeviceLock_ && holdsDeviceLock_())
    throw std::logic_error("A device job cannot start while its caller holds the device lock.");
}

JobGate::Turn::Turn(JobGate& gate) : gate_(gate) {
  gate_.RefuseUnderLock();
  std::unique_lock lock(gate_.mutex_);
  const auto self = std::this_thread::get_id();
  // A nested start on the owning thread passes at once; other threads sleep until the depth is
  // zero.
  gate_.free_.wait(lock, [&] { return gate_.depth_ == 0 || gate_.owner_ == self; });
  gate_.owner_ = self;
  ++gate_.depth_;
  owns_ = true;
}

JobGate::Turn::Turn(JobGate& gate, std::try_to_lock_t) : gate_(gate) {
  gate_.RefuseUnderLock();
  std::lock_guard lock(gate_.mutex_);
  const auto self = std::this_thread::get_id();
  // Another thread's job runs: returns without owning, so the destructor leaves the depth alone.
  if (gate_.depth_ != 0 && gate_.owner_ != self) return;
  gate_.owner_ = self;
  ++gate_.depth_;
  owns_ = true;
}

JobGate::Turn::~Turn() {
  if (!owns_) return;
  {
    std::lock_guard lock(gate_.mutex_);
    if (--gate_.depth_ == 0) gate_.owner_ = std::thread::id();
  }
  gate_.free_.notify_all();
}

}  // namespace hub
