// Threads that one owner keeps: each runs its body to the end and none is
// detached. A finished thread is joined by the next Start or Reap, the rest by
// JoinAll or the destructor, so no thread outlives the owner or its code.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace hub::platform {

// Any thread may call the members, but JoinAll (and the destructor) never
// from a worker of the same group: it would wait for itself.
class WorkerThreads {
 public:
  // What a body sees of its own thread.
  class Worker {
   public:
    // Set by RequestStop; a body that blocks hooks its wake-up on it
    // (std::stop_callback, condition_variable_any's waits).
    std::stop_token StopToken() const { return token_; }
    bool StopRequested() const { return token_.stop_requested(); }
    // From here the body ends without waiting on anything: it no longer counts
    // as running, and Reap may join it (waiting for that short rest).
    void Ending();

   private:
    friend class WorkerThreads;
    struct Entry;
    Worker(WorkerThreads& group, Entry& entry, std::stop_token token)
        : group_(group), entry_(entry), token_(std::move(token)) {}
    WorkerThreads& group_;
    Entry& entry_;
    std::stop_token token_;
  };

  // `name` heads the log lines of the group's failures.
  explicit WorkerThreads(std::string name);
  // Asks every worker to stop, then joins them all.
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Joins the finished workers, then runs `body` (callable as body() or
  // body(Worker&)) on a thread of its own. False, logged, when no thread
  // could be started; the body is then dropped unrun. A body that throws is
  // logged and ends as if it had returned. The body and what it holds are
  // destroyed on its thread before the worker counts as ended.
  template <typename Body>
  bool Start(Body body);
  // Joins the workers that ended; waits for no running one. How many it joined.
  size_t Reap();
  // Asks every worker kept now to stop; waits for none.
  void RequestStop();
  // Waits for every worker to end, those started meanwhile included, and joins it.
  void JoinAll();
  // Workers started and not yet ended.
  size_t Running() const;
  // Workers not yet joined (running or ended).
  size_t Kept() const;

 private:
  using Entry = Worker::Entry;
  std::list<Entry>::iterator AddLocked();
  void DropLocked(std::list<Entry>::iterator where);
  void MarkEnded(Entry& entry);
  void LogFailure(const std::string& what) const;
  // Gives the calling thread the group's name (its first 15 bytes), which
  // `top -H` and /proc/<pid>/task/<tid>/comm show.
  void NameCallingThread() const;
  void LogThrown(std::exception_ptr thrown) const;

  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable joined_;
  std::list<Entry> entries_;  // joined by whoever takes them out of the list
  size_t running_ = 0;
  size_t kept_ = 0;  // entries_ plus those being joined
};

struct WorkerThreads::Worker::Entry {
  std::thread thread;
  std::stop_source stop;
  bool ended = false;
};

template <typename Body>
bool WorkerThreads::Start(Body body) {
  static_assert(std::is_invocable_v<Body&> || std::is_invocable_v<Body&, Worker&>,
                "a worker body takes nothing or its Worker&");
  Reap();
  // Owned here until the thread runs, so a body that never ran is destroyed outside the lock.
  auto held = std::make_unique<Body>(std::move(body));
  std::unique_lock lock(mutex_);
  auto where = AddLocked();
  try {
    where->thread = std::thread([this, where, raw = held.get()] {
      std::unique_ptr<Body> own(raw);
      NameCallingThread();
      Worker self(*this, *where, where->stop.get_token());
      try {
        if constexpr (std::is_invocable_v<Body&, Worker&>) (*own)(self);
        else (*own)();
      } catch (...) {
        LogThrown(std::current_exception());
      }
      own.reset();
      MarkEnded(*where);
    });
    held.release();
  } catch (const std::system_error& e) {
    DropLocked(where);
    lock.unlock();
    held.reset();
    LogFailure(std::string("cannot start a thread: ") + e.what());
    return false;
  }
  return true;
}

}  // namespace hub::platform
