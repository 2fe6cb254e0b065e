// RequestContext: the requests each thread serves, innermost last, and the
// private block of notices and driver errors from threads serving none.
#include "common/request_context.h"

#include <vector>

namespace hub {

namespace {

// Pairs a context with the block the thread serves for it; one thread may serve several contexts
// at once, nested inside each other.
struct ServedRequest {
  const RequestContext* context;
  KdpBlock* block;
};
// Serving pushes on construction and pops on destruction, so Serving objects on a thread must end
// in reverse order of their creation.
thread_local std::vector<ServedRequest> tlsServedRequests;

}  // namespace

RequestContext::Serving::Serving(const RequestContext& context, KdpBlock& block) {
  tlsServedRequests.push_back({&context, &block});
}

RequestContext::Serving::~Serving() { tlsServedRequests.pop_back(); }

KdpBlock* RequestContext::ServedBlock() const {
  // Searches from the newest entry, so when a thread serves the same context twice, the innermost
  // block answers.
  for (auto it = tlsServedRequests.rbegin(); it != tlsServedRequests.rend(); ++it)
    if (it->context == this) return it->block;
  return nullptr;
}

KdpBlock& RequestContext::CurrentBlock() {
  KdpBlock* served = ServedBlock();
  return served ? *served : privateBlock_;
}

template <class Write>
void RequestContext::WriteToBlock(Write write, bool keepForNextRequest) {
  // The served block belongs to this thread's own request, so it is written without the private
  // lock.
  if (KdpBlock* served = ServedBlock()) return write(*served);
  platform::MutexLock hold(privateMutex_);
  write(privateBlock_);
  if (keepForNextRequest) driverErrorPending_ = true;
}

void RequestContext::SetNotice(std::string_view text) {
  WriteToBlock(
      [text](KdpBlock& block) {
        block.noticeFlag = kKdpNoticeSet;
        block.noticeText.Set(text);
      },
      false);
}

void RequestContext::SetDriverError(uint32_t code, std::string_view text) {
  WriteToBlock(
      [code, text](KdpBlock& block) {
        block.driverErrorCode = code;
        block.driverErrorText.Set(text);
      },
      true);
}

void RequestContext::DeliverPendingDriverError(KdpBlock& block) {
  platform::MutexLock hold(privateMutex_);
  // Delivers a kept error only once: clearing the flag stops the next request from carrying it
  // again.
  if (!driverErrorPending_) return;
  block.driverErrorCode = privateBlock_.driverErrorCode;
  block.driverErrorText.Set(privateBlock_.driverErrorText.Get());
  driverErrorPending_ = false;
}

}  // namespace hub
