// JobGate: the busy state of a mass-storage device. One job (connect,
// disconnect, save, eject, unplug check) works on the player at a time, in
// place of the device lock, which it takes only around what it reads or
// changes in memory; the thread running a job may start another inside it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace hub {

// Threading: safe from any thread. A turn is never waited for by a thread
// that holds the device lock (the running job may need that lock to end):
// such a start throws std::logic_error instead of waiting for ever.
class JobGate {
 public:
  // `holdsDeviceLock` answers whether the calling thread holds the device lock.
  explicit JobGate(std::function<bool()> holdsDeviceLock) : holdsDeviceLock_(std::move(holdsDeviceLock)) {}
  JobGate(const JobGate&) = delete;
  JobGate& operator=(const JobGate&) = delete;

  // One job's turn, held for its scope.
  class Turn {
   public:
    explicit Turn(JobGate& gate);             // waits for another thread's job to end
    Turn(JobGate& gate, std::try_to_lock_t);  // owns nothing while another thread's job runs
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    bool Owns() const { return owns_; }

   private:
    JobGate& gate_;
    bool owns_ = false;
  };

 private:
  void RefuseUnderLock() const;

  std::function<bool()> holdsDeviceLock_;
  std::mutex mutex_;
  std::condition_variable free_;
  std::thread::id owner_;  // under mutex_
  int depth_ = 0;          // under mutex_
};

}  // namespace hub
