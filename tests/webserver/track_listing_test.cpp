// The listings kept for the pages of one change count: one page makes a
// listing while the others wait for it, a making that ends without one sends
// them to make their own, and a listing answers its own key and count only.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "webserver/track_listing.h"

namespace hub::test {
namespace {

using Key = ListingCache::Key;

Key KeyOf(uint64_t count, std::string walk = "AUDIOALL") {
  Key key;
  key.changeCount = count;
  key.walk = std::move(walk);
  key.tags = true;
  key.display = "%A - %T";
  key.url = "%A - %T.%E";
  return key;
}

// Whether `n` pages come to wait for the cache within 20 s.
bool WaitersReach(const ListingCache& cache, size_t n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (cache.Waiting() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(ListingCacheTest, OnePageMakesAListingWhileTheOthersWaitForIt) {
  for (bool kept : {true, false}) {
    ListingCache cache;
    bool maker = false;
    ASSERT_EQ(cache.Take(KeyOf(5), maker), nullptr);
    ASSERT_TRUE(maker);
    auto waiter = std::async(std::launch::async, [&] {
      bool waiterMakes = true;
      auto listing = cache.Take(KeyOf(5), waiterMakes);
      return std::make_pair(listing, waiterMakes);
    });
    EXPECT_TRUE(WaitersReach(cache, 1)) << kept;
    auto listing = std::make_shared<const TrackListing>();
    cache.Finish(KeyOf(5), kept ? listing : nullptr);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(20)), std::future_status::ready) << kept;
    auto [got, waiterMakes] = waiter.get();
    // Not kept: the waiting page makes its own rather than wait for another making.
    EXPECT_EQ(got, kept ? listing : nullptr) << kept;
    EXPECT_FALSE(waiterMakes) << kept;
    bool next = false;
    EXPECT_EQ(cache.Take(KeyOf(5), next), kept ? listing : nullptr) << kept;
    EXPECT_EQ(next, !kept) << kept;
  }
}

TEST(ListingCacheTest, AListingAnswersItsOwnKeyAndCountOnly) {
  ListingCache cache;
  auto keep = [&](const Key& key) {
    bool maker = false;
    EXPECT_EQ(cache.Take(key, maker), nullptr);
    EXPECT_TRUE(maker);
    auto listing = std::make_shared<const TrackListing>();
    cache.Finish(key, listing);
    return listing;
  };
  const Key base = KeyOf(5);
  auto kept = keep(base);
  struct Case {
    const char* name;
    std::function<void(Key&)> change;
  } cases[] = {
      {"walk", [](Key& k) { k.walk = std::string("AUDIOBYARTIST\0A", 15); }},
      {"count", [](Key& k) { k.changeCount = 4; }},
      {"tags", [](Key& k) { k.tags = false; }},
      {"display pattern", [](Key& k) { k.display = "%T"; }},
      {"address pattern", [](Key& k) { k.url = "%T.%E"; }},
  };
  for (const Case& c : cases) {
    Key key = base;
    c.change(key);
    bool maker = false;
    EXPECT_EQ(cache.Take(key, maker), nullptr) << c.name;
    EXPECT_TRUE(maker) << c.name;
    cache.Finish(key, nullptr);
  }
  bool maker = true;
  EXPECT_EQ(cache.Take(base, maker), kept);
  EXPECT_FALSE(maker);
  // A newer count: listings of the older one go.
  keep(KeyOf(6));
  EXPECT_EQ(cache.Take(base, maker), nullptr);
  EXPECT_TRUE(maker);
  cache.Finish(base, nullptr);
  for (size_t i = 0; i < ListingCache::kMaxListings + 3; ++i) keep(KeyOf(6, "walk " + std::to_string(i)));
  EXPECT_EQ(cache.Size(), ListingCache::kMaxListings);
}

// The page that makes a listing anew is handed the same listing of an older
// count, to read again only what changed since: never one of another walk,
// tag support or name pattern, and never one dropped for a newer count. It
// stays the base while the makings after it keep nothing (the player changed
// while each was made), so their pages do not read every record again.
TEST(ListingCacheTest, AMakerIsHandedTheSameListingOfAnOlderCount) {
  ListingCache cache;
  auto keep = [&](const Key& key) {
    bool maker = false;
    EXPECT_EQ(cache.Take(key, maker), nullptr);
    auto listing = std::make_shared<const TrackListing>();
    cache.Finish(key, listing);
    return listing;
  };
  const std::pair<const char*, std::function<void(Key&)>> others[] = {
      {"walk", [](Key& k) { k.walk = "AUDIOBYGENRE"; }},
      {"tags", [](Key& k) { k.tags = false; }},
      {"display pattern", [](Key& k) { k.display = "%T"; }},
      {"address pattern", [](Key& k) { k.url = "%T.%E"; }},
  };
  for (const auto& [name, change] : others) {
    keep(KeyOf(5));
    Key key = KeyOf(6);
    change(key);
    bool maker = false;
    std::shared_ptr<const TrackListing> base = std::make_shared<const TrackListing>();
    EXPECT_EQ(cache.Take(key, maker, &base), nullptr) << name;
    EXPECT_TRUE(maker) << name;
    EXPECT_EQ(base, nullptr) << name;
    cache.Finish(key, nullptr);
  }
  auto five = keep(KeyOf(5));
  bool maker = false;
  std::shared_ptr<const TrackListing> base;
  EXPECT_EQ(cache.Take(KeyOf(7), maker, &base), nullptr);
  EXPECT_TRUE(maker);
  EXPECT_EQ(base, five);
  cache.Finish(KeyOf(7), nullptr);
  // Count 7's making kept nothing: count 8's starts from count 5's too.
  EXPECT_EQ(cache.Take(KeyOf(8), maker, &base), nullptr);
  EXPECT_TRUE(maker);
  EXPECT_EQ(base, five);
  cache.Finish(KeyOf(8), std::make_shared<const TrackListing>());
  // Count 5's listing went once a newer one was kept, and another walk's
  // making drops it as any listing of an older count.
  EXPECT_EQ(cache.Take(KeyOf(9), maker, &base), nullptr);
  EXPECT_NE(base, five);
  EXPECT_NE(base, nullptr);
  cache.Finish(KeyOf(9), nullptr);
  EXPECT_EQ(cache.Take(KeyOf(10, "AUDIOBYGENRE"), maker, &base), nullptr);
  EXPECT_EQ(base, nullptr);
  cache.Finish(KeyOf(10, "AUDIOBYGENRE"), nullptr);
  EXPECT_EQ(cache.Take(KeyOf(11), maker, &base), nullptr);
  EXPECT_EQ(base, nullptr);
  cache.Finish(KeyOf(11), nullptr);
}

}  // namespace
}  // namespace hub::test
