// WalkPlaces: a place per walker (own walk, request's client, thread), kept
// apart between devices, bounded by dropping the least recently used, and an
// own walk's place dropped later when the lock is busy.
#include "common/walk_places.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

namespace hub {
namespace {

struct DeviceWalkPlaces {
  DeviceMutex mutex;
  RequestContext requests;
  WalkPlaces places{mutex, requests};
};

TEST(WalkPlacesTest, RequestsOfOneClientShareAPlaceAndOwnWalksHaveTheirOwn) {
  DeviceWalkPlaces d;
  auto block = std::make_unique<KdpBlock>();
  auto other = std::make_unique<KdpBlock>();
  block->callerThread = 7;
  other->callerThread = 8;
  d.places.Current().searchCursor = 1;  // the thread's own
  {
    RequestContext::Serving serving(d.requests, *block);
    d.places.Current().searchCursor = 2;
  }
  {
    RequestContext::Serving serving(d.requests, *other);
    EXPECT_EQ(d.places.Current().searchCursor, 0u) << "another client";
  }
  auto again = std::make_unique<KdpBlock>();
  again->callerThread = 7;
  {
    RequestContext::Serving serving(d.requests, *again);
    EXPECT_EQ(d.places.Current().searchCursor, 2u) << "the same client in a later request";
    uint64_t previous = 0;
    const uint64_t own = WalkPlaces::EnterOwnWalk(previous);
    EXPECT_EQ(d.places.CurrentWalker(), own);
    EXPECT_EQ(d.places.Current().searchCursor, 0u) << "an own walk, even inside a request";
    WalkPlaces::LeaveOwnWalk(previous);
    d.places.DropOwnWalk(own);
    EXPECT_EQ(d.places.Current().searchCursor, 2u);
  }
  EXPECT_EQ(d.places.Current().searchCursor, 1u);
  EXPECT_EQ(std::async(std::launch::async, [&] { return d.places.Current().searchCursor; }).get(), 0u)
      << "another thread";
}

TEST(WalkPlacesTest, TwoDevicesKeepTheSameWalkersPlacesApart) {
  DeviceWalkPlaces a, b;
  a.places.Current().playlistCursor = 3;
  EXPECT_EQ(b.places.Current().playlistCursor, 0u);
  b.places.Current().playlistCursor = 4;
  EXPECT_EQ(a.places.Current().playlistCursor, 3u);
  a.places.Clear();
  EXPECT_EQ(a.places.Current().playlistCursor, 0u);
  EXPECT_EQ(b.places.Current().playlistCursor, 4u);
}

TEST(WalkPlacesTest, BeyondTheBoundTheLeastRecentlyUsedPlaceGoes) {
  DeviceWalkPlaces d;
  std::vector<std::unique_ptr<KdpBlock>> clients;
  auto use = [&](size_t client) -> WalkPlaces::Place& {
    RequestContext::Serving serving(d.requests, *clients[client]);
    return d.places.Current();
  };
  for (size_t i = 0; i < kMaxWalkPlaces; ++i) {
    clients.push_back(std::make_unique<KdpBlock>());
    clients.back()->callerThread = static_cast<uint32_t>(100 + i);
    use(i).queueCursor = i + 1;
  }
  use(0);  // client 1 is now the least recently used
  clients.push_back(std::make_unique<KdpBlock>());
  clients.back()->callerThread = 99;
  use(clients.size() - 1);
  EXPECT_EQ(use(0).queueCursor, 1u);
  EXPECT_EQ(use(2).queueCursor, 3u);
  EXPECT_EQ(use(1).queueCursor, 0u) << "dropped, made again";
}

TEST(WalkPlacesTest, AnOwnWalkEndedWhileTheLockIsBusyGoesAtTheNextLookUp) {
  DeviceWalkPlaces d;
  uint64_t previous = 0;
  const uint64_t own = WalkPlaces::EnterOwnWalk(previous);
  d.places.Current();
  WalkPlaces::LeaveOwnWalk(previous);
  std::promise<void> holding, release;
  std::thread holder([&] {
    DeviceLock lock(d.mutex);
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  d.places.DropOwnWalk(own);  // returns at once: the holder still holds the lock
  release.set_value();
  holder.join();
  EXPECT_EQ(d.places.Size(), 1u) << "kept until the next look-up";
  d.places.Current();  // the thread's own place, made after the own walk's went
  EXPECT_EQ(d.places.Size(), 1u);
  d.places.DropOwnWalk(d.places.CurrentWalker());  // not an own walk, but dropped the same way
  EXPECT_EQ(d.places.Size(), 0u) << "a free lock drops it at once";
}

}  // namespace
}  // namespace hub
