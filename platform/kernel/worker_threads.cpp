// The bookkeeping of WorkerThreads: which workers run, which are to be joined.
#include "platform/kernel/worker_threads.h"

#include <pthread.h>

#include <stdexcept>
#include <vector>

#include "platform/log.h"

namespace hub::platform {

void WorkerThreads::Worker::Ending() { group_.MarkEnded(entry_); }

WorkerThreads::WorkerThreads(std::string name) : name_(std::move(name)) {}

WorkerThreads::~WorkerThreads() {
  RequestStop();
  JoinAll();
}

std::list<WorkerThreads::Entry>::iterator WorkerThreads::AddLocked() {
  ++running_;
  ++kept_;
  return entries_.emplace(entries_.end());
}

void WorkerThreads::DropLocked(std::list<Entry>::iterator where) {
  entries_.erase(where);
  --running_;
  --kept_;
}

void WorkerThreads::MarkEnded(Entry& entry) {
  std::lock_guard lock(mutex_);
  if (entry.ended) return;  // said so already (Worker::Ending)
  entry.ended = true;
  --running_;
}

size_t WorkerThreads::Reap() {
  std::list<Entry> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      auto next = std::next(it);
      if (it->ended) ended.splice(ended.end(), entries_, it);
      it = next;
    }
  }
  if (ended.empty()) return 0;
  // Outside the lock: a worker that said it was ending still marks its end under it.
  for (Entry& e : ended) e.thread.join();
  std::lock_guard lock(mutex_);
  kept_ -= ended.size();
  joined_.notify_all();
  return ended.size();
}

void WorkerThreads::RequestStop() {
  std::vector<std::stop_source> sources;
  {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_)
      if (!e.ended) sources.push_back(e.stop);
  }
  // Stop callbacks run here: not under the lock, as they may take the body's own.
  for (std::stop_source& s : sources) s.request_stop();
}

void WorkerThreads::JoinAll() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (entries_.empty()) {
      if (kept_ == 0) return;
      joined_.wait(lock);  // a Reap elsewhere is joining the rest
      continue;
    }
    std::list<Entry> all;
    all.swap(entries_);
    lock.unlock();
    for (Entry& e : all) e.thread.join();
    lock.lock();
    kept_ -= all.size();
    joined_.notify_all();
  }
}

size_t WorkerThreads::Running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

size_t WorkerThreads::Kept() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

void WorkerThreads::NameCallingThread() const {
  if (!name_.empty()) (void)::pthread_setname_np(::pthread_self(), name_.substr(0, 15).c_str());
}

void WorkerThreads::LogFailure(const std::string& what) const { LogError(name_, what); }

void WorkerThreads::LogThrown(std::exception_ptr thrown) const {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    LogFailure(std::string("a worker failed: ") + e.what());
  } catch (...) {
    LogFailure("a worker failed with an unknown exception");
  }
}

}  // namespace hub::platform
