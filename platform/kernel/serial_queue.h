// Jobs run one at a time in the order they were posted, on a worker of a
// WorkerThreads that lives only while jobs wait, so an idle queue keeps no
// thread. The destructor (or Stop) drops the jobs still waiting and joins the
// one under way.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/kernel/worker_threads.h"

namespace hub::platform {

// Any thread may post; Stop and the destructor never from a job of the same queue.
class SerialQueue {
 public:
  // `name` heads the log lines of the queue's failures.
  explicit SerialQueue(std::string name) : name_(name), workers_(std::move(name)) {}
  ~SerialQueue() { Stop(); }
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues `job` behind those posted before it; a job that throws is logged
  // and the next one runs. False when the queue was
  // stopped or no thread could be started (logged): the job is then dropped
  // unrun, with the others that waited for that thread.
  bool Post(std::function<void()> job);
  // Drops the jobs that wait, waits for the one under way; later posts are refused.
  void Stop();

 private:
  void Drain();

  const std::string name_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool draining_ = false;  // a worker takes jobs_ until it is empty
  bool stopped_ = false;
  WorkerThreads workers_;  // last: joined before the queue it drains goes
};

}  // namespace hub::platform
