// RequestContext: which request block the calling thread is serving for a
// device, and where that device's notices and driver errors go.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/kdp_block.h"
#include "platform/kernel/mutex.h"
#include "platform/thread_annotations.h"

namespace hub {

// A notice or driver error is written into the block of the request the
// calling thread serves. From any other thread (a copy's, a web server's) a
// notice goes to a private block no client reads, and a driver error waits
// there for the next request, whose block carries it to its client: never
// into a block whose answer may already have been read. Thread-safe.
class RequestContext {
 public:
  // Marks `block` as the calling thread's request for `context` while it lives.
  class Serving {
   public:
    Serving(const RequestContext& context, KdpBlock& block);
    ~Serving();
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;
  };

  // The block of the calling thread's request for this context, or null.
  KdpBlock* ServedBlock() const;
  // The served block, else the private block (handed out without its lock,
  // as family code has always had it; the writers here take the lock).
  KdpBlock& CurrentBlock() NO_THREAD_SAFETY_ANALYSIS;
  void SetNotice(std::string_view text);
  void SetDriverError(uint32_t code, std::string_view text);
  // Writes a driver error kept since the last request into `block`.
  void DeliverPendingDriverError(KdpBlock& block);

 private:
  // Runs `write` on the served block, else on the private block under its
  // lock, where `keepForNextRequest` leaves it for DeliverPendingDriverError.
  template <class Write>
  void WriteToBlock(Write write, bool keepForNextRequest);

  platform::Mutex privateMutex_;
  KdpBlock privateBlock_ GUARDED_BY(privateMutex_);
  bool driverErrorPending_ GUARDED_BY(privateMutex_) = false;
};

}  // namespace hub
