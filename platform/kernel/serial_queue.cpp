// SerialQueue: one worker at a time takes the jobs in order.
#include "platform/kernel/serial_queue.h"

#include <exception>
#include <utility>

#include "platform/log.h"

namespace hub::platform {

bool SerialQueue::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    jobs_.push_back(std::move(job));
    if (draining_) return true;
    draining_ = true;
  }
  if (workers_.Start([this] { Drain(); })) return true;
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  draining_ = false;
  dropped.swap(jobs_);
  return false;
}

void SerialQueue::Drain() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty() || stopped_) {
        draining_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      LogError(name_, std::string("a job failed: ") + e.what());
    } catch (...) {
      LogError(name_, "a job failed with an unknown exception");
    }
  }
}

void SerialQueue::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(jobs_);
  }
  dropped.clear();  // outside the lock: a job's captures may take locks of their own
  workers_.JoinAll();
}

}  // namespace hub::platform
