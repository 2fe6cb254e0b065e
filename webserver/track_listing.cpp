// Sorted listings kept for the pages of one change count.
#include "webserver/track_listing.h"

#include <algorithm>

namespace hub {

ListingCache::Entry* ListingCache::Find(const Key& key) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  return it == entries_.end() ? nullptr : &*it;
}

std::shared_ptr<const TrackListing> ListingCache::Take(const Key& key, bool& maker,
                                                       std::shared_ptr<const TrackListing>* base) {
  std::unique_lock lock(mutex_);
  maker = false;
  Entry* entry = Find(key);
  if (!entry) {
    if (base) {
      const Entry* newest = nullptr;
      for (const Entry& e : entries_) {
        Key same = e.key;
        same.changeCount = key.changeCount;
        if (e.listing && same == key && e.key.changeCount < key.changeCount &&
            (!newest || e.key.changeCount > newest->key.changeCount)) {
          newest = &e;
        }
      }
      *base = newest ? newest->listing : nullptr;
    }
    // Listings of an older count can never be taken again; the base handed
    // stays the base of this listing's next making until a newer one is kept:
    // a making the player changed under keeps nothing, and without it every
    // page after one would read every record again.
    const std::shared_ptr<const TrackListing> kept = base ? *base : nullptr;
    std::erase_if(entries_, [&](const Entry& e) {
      return e.listing && e.key.changeCount < key.changeCount && (!kept || e.listing != kept);
    });
    while (entries_.size() >= kMaxListings) {
      auto oldest = entries_.end();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->listing && (oldest == entries_.end() || it->lastUse < oldest->lastUse)) oldest = it;
      }
      if (oldest == entries_.end()) break;  // all being made: one more for a while
      entries_.erase(oldest);
    }
    entries_.push_back({key, nullptr, ++makings_, ++uses_});
    maker = true;
    return nullptr;
  }
  if (!entry->listing) {
    // Made by another page: its page fetches the records while this one waits,
    // rather than both queueing for the device's lock to fetch them twice.
    const uint64_t making = entry->making;
    ++waiting_;
    made_.wait(lock, [&] {
      Entry* e = Find(key);
      return !e || e->making != making || e->listing;
    });
    --waiting_;
    entry = Find(key);
    if (!entry || !entry->listing) return nullptr;
  }
  entry->lastUse = ++uses_;
  return entry->listing;
}

void ListingCache::Finish(const Key& key, std::shared_ptr<const TrackListing> listing) {
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key && !e.listing; });
    if (it != entries_.end()) {
      if (listing) {
        it->listing = std::move(listing);
        it->lastUse = ++uses_;
      } else {
        entries_.erase(it);
      }
    }
  }
  made_.notify_all();
}

size_t ListingCache::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

size_t ListingCache::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace hub
