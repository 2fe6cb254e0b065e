// Delivery of datagrams to other processes' endpoints. A post never blocks:
// when the receiver's socket queue is full, records wait here in order and a
// background thread delivers them as the queue drains.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/status.h"
#include "platform/unique_fd.h"
#include "platform/window/wire_message.h"

namespace hub::platform::windows {

// Owns its delivery thread: started with the first backlog, stopped and joined
// by the destructor (records still waiting then are dropped).
class Outbox {
 public:
  Outbox() = default;
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // As many records as a thread's queue holds on the system this stands for.
  static constexpr size_t kMaxBacklog = 10000;

  // Sends (or queues) one record for the endpoint of `key`. Fails ("deliver")
  // with the errno when the endpoint is gone, EAGAIN when its backlog is full.
  Status Send(const std::string& key, const WireMessage& m);
  // Delivers what still waits, for at most `timeoutMs`: a process that posts
  // and exits must not lose its posts, which its receiver counts on having
  // once the post returned.
  void FlushBeforeExit(int timeoutMs);

 private:
  struct Peer {
    UniqueFd fd;
    std::deque<WireMessage> backlog;
  };
  // Nothing (and *error set) when the endpoint cannot be reached.
  std::shared_ptr<Peer> Connect(const std::string& key, int* error);
  void StartFlusher();
  void Flush();

  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Peer>> peers_;
  UniqueFd wakeFd_;
  bool flusherStarted_ = false;
  bool stopping_ = false;
  std::thread flusher_;
};

}  // namespace hub::platform::windows
