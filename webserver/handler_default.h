// The handler of every path that no other handler takes: the files of the
// selected skin. Pages (".html", ".htm", ".m3u") run as templates, taking the
// device lock only to copy what they show, and are sent whole or, when long,
// as they are made; other files are sent as they are. A page that may be kept is sent again while what it was
// made from is unchanged.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "webserver/handler.h"
#include "webserver/page_cache.h"
#include "webserver/request_variables.h"
#include "webserver/template_file.h"
#include "webserver/track_listing.h"

namespace hub {

class HandlerDefault : public Handler {
 public:
  explicit HandlerDefault(HttpServer* server, std::chrono::milliseconds lockWait = kPageLockWait)
      : Handler(server), lockWait_(lockWait) {}
  void HandleRequest(HttpRequest& request, HttpConnection& connection) override;

 private:
  // What a page shows of the device (and the device change count read
  // before it), kept for the pages of one count: the first of them reads it
  // in the same hold of the device lock as the connection, the others take
  // it without the lock (its being kept tells the player is connected). A
  // request that is no page (`forPage` false) reads nothing and gets null
  // unless something current is kept. Throws 503 when the player is away or
  // the lock is not had in time.
  std::shared_ptr<const DeviceFacts> ReadFacts(KernelDevice& device, bool forPage, uint64_t& changeCount);
  // Fewer than kPagesMadeAtProcessPriority pages are made now, and no page
  // was begun beside as many others for kLoweredThreadsOutlastCrowd.
  bool CrowdGone() const;

  std::chrono::milliseconds lockWait_;
  KeptDeviceFacts keptFacts_;
  PageCache pages_;
  ListingCache listings_;
  // The size of the last page made: the next is written into that much room
  // rather than copied at every doubling.
  std::atomic<size_t> lastPageBytes_{0};
  // Bytes the pages being made copy aside to keep: at most kMaxKeptStreamedPageBytes.
  std::atomic<size_t> keepingBytes_{0};
  // Page files whose last page made was too long to keep: the next is not
  // copied aside at all (a 16 MB listing copied 4 MB aside at every request).
  std::mutex tooLongMutex_;
  std::set<std::string> tooLong_;
  // Pages being made now, by all threads.
  std::atomic<int> pagesMaking_{0};
  // When a page was last begun beside kPagesMadeAtProcessPriority others
  // (steady clock ticks).
  std::atomic<std::chrono::steady_clock::rep> crowdSeenAt_{0};
};

// The nice levels a thread making pages is kept below the process's, so the
// manager's own requests get the processor first (see HandleRequest).
inline constexpr int kPageNiceSteps = 5;
// Pages made at once at the process's priority: one more made beside them is
// made lowered by kPageNiceSteps. A lowered thread cannot be raised again, so
// a page alone is never lowered (it would wait for the processor behind every
// busy program) and a lowered thread ends once the crowd is gone.
inline constexpr int kPagesMadeAtProcessPriority = 4;
// The crowd is gone when fewer pages are made and none was begun beside
// kPagesMadeAtProcessPriority others for this long: a lowered thread kept
// while pages come in crowds is not started anew for every few of them.
inline constexpr std::chrono::milliseconds kLoweredThreadsOutlastCrowd{1000};
// A page longer than this is sent as it is made, in pieces of about this size.
inline constexpr size_t kPagePieceBytes = 256 * 1024;
// A page sent as it is made is kept only up to this size, and the copies
// the pages being made keep aside come to no more: a longer page made again
// costs less than a copy of it beside every page being made.
inline constexpr size_t kMaxKeptStreamedPageBytes = 4 * 1024 * 1024;

}  // namespace hub
