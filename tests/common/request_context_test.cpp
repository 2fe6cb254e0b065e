// RequestContext: a notice or driver error reaches the block the calling
// thread serves for that context; from elsewhere a driver error waits for
// the next request and is delivered once.
#include "common/request_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace hub {
namespace {

TEST(RequestContextTest, WritesIntoTheInnermostBlockServedForThisContextOnly) {
  RequestContext device, other;
  auto outer = std::make_unique<KdpBlock>();
  auto inner = std::make_unique<KdpBlock>();
  EXPECT_EQ(device.ServedBlock(), nullptr);
  RequestContext::Serving serveOuter(device, *outer);
  {
    RequestContext::Serving serveInner(other, *inner);  // another device's request, inside this one's
    EXPECT_EQ(device.ServedBlock(), outer.get());
    EXPECT_EQ(other.ServedBlock(), inner.get());
    device.SetNotice("to outer");
  }
  EXPECT_EQ(outer->noticeText.Get(), "to outer");
  EXPECT_EQ(outer->noticeFlag, kKdpNoticeSet);
  EXPECT_EQ(inner->noticeFlag, 0u);
  EXPECT_EQ(other.ServedBlock(), nullptr);
  std::thread([&] { EXPECT_EQ(device.ServedBlock(), nullptr) << "another thread serves nothing"; }).join();
}

TEST(RequestContextTest, ADriverErrorFromAnotherThreadGoesWithTheNextRequestOnce) {
  RequestContext device;
  std::thread([&] {
    device.SetDriverError(42, "copy failed");
    device.SetNotice("elsewhere");
  }).join();
  EXPECT_EQ(device.CurrentBlock().noticeText.Get(), "elsewhere") << "the private block";
  auto next = std::make_unique<KdpBlock>();
  device.DeliverPendingDriverError(*next);
  EXPECT_EQ(next->driverErrorCode, 42u);
  EXPECT_EQ(next->driverErrorText.Get(), "copy failed");
  auto later = std::make_unique<KdpBlock>();
  device.DeliverPendingDriverError(*later);
  EXPECT_EQ(later->driverErrorCode, 0u);
  {
    RequestContext::Serving serving(device, *later);
    device.SetDriverError(7, "here");
  }
  auto after = std::make_unique<KdpBlock>();
  device.DeliverPendingDriverError(*after);
  EXPECT_EQ(later->driverErrorCode, 7u);
  EXPECT_EQ(after->driverErrorCode, 0u) << "an error written into its request waits for no other";
}

}  // namespace
}  // namespace hub
