// The rows of a page's track listing, and the sorted listings kept for the
// pages made while the device's change count stands still: the pages a change
// sends every browser to fetch the tracks once between them, not once each.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/records.h"

namespace hub {

// One row of a track listing: what the brief variables show and the sort
// reads, made from a single fetch of the track's record. A fetch that failed
// is kept and thrown when its row is reached, so the page ends there as it
// would have.
struct TrackRow {
  size_t index = 0;  // into the listing's ids
  uint64_t recordId = 0;  // of that id
  // In the listing's texts, so a row costs no allocation of its own.
  uint32_t displayAt = 0, displaySize = 0;  // HTML-escaped
  uint32_t urlAt = 0, urlSize = 0;          // the stream address
  uint32_t idSize = 0;                      // of the id's text, in the address after "/stream/"
  uint32_t length = 0;
  bool locked = false;
  std::exception_ptr failure;
  // What the sort reads: the texts are in the listing's key texts, each at
  // most a field long, one after the other from keyAt.
  uint32_t keyAt = 0;
  uint16_t artistSize = 0, albumSize = 0, titleSize = 0, genreSize = 0, commentSize = 0;
  int32_t trackNumber = 0, bitrate = 0, year = 0;
  uint32_t size = 0;
  uint8_t keyLocked = 0, fileType = 0;
  // What the sort ranked the album (exactly and without regard to case) and
  // the artist (without regard to case) as, among the listing's texts.
  uint32_t albumRank = 0, albumNoCaseRank = 0, artistNoCaseRank = 0;
  bool baseTexts = false;  // while a listing is made: its texts are still in the listing it came from
};

// The ranks a listing's sort gave its distinct album and artist texts: a
// listing made from it ranks only the texts it does not hold.
struct SortTexts {
  std::map<std::string, std::pair<uint32_t, uint32_t>, std::less<>> albums;  // exactly, without regard to case
  std::map<std::string, uint32_t, std::less<>> artists;                      // without regard to case
};

// A track listing: its ids (shared with the listing made from it while they
// stay the same), a row for each track fetched, and the rows it shows in
// their order.
struct TrackListing {
  uint64_t changeCount = 0;  // the device's TracksChangeCount it shows, when kept
  std::shared_ptr<const std::vector<KernelId>> ids;
  std::vector<TrackRow> rows;
  std::string texts;          // the rows' texts, side by side
  std::string keys;           // the texts the rows sort by, side by side
  std::vector<size_t> order;  // into rows
  std::shared_ptr<const SortTexts> sortTexts;
};

// Sorted listings of the current change count. A listing is kept only when
// the device stood still at that count while it was made and every record
// was read, so a page that takes it shows what it would have fetched itself.
// The one of an older count is handed to the page that makes the same listing
// anew, which reads again only what changed since; it is kept for the next
// making until a newer one is kept.
class ListingCache {
 public:
  static constexpr size_t kMaxListings = 8;

  // What a sorted listing is made from besides the device at its count.
  struct Key {
    uint64_t changeCount = 0;
    std::string walk;  // the loop type and the arguments its walk reads
    bool tags = false;
    std::string display, url;  // the track name patterns
    bool operator==(const Key&) const = default;
  };

  // The kept listing of `key`. While another page makes it, waits for that
  // page. Null with `maker` true: the caller makes it and hands it to Finish,
  // and gets in `base` the same listing kept at the newest older count, if
  // one is; null with `maker` false: it could not be made to keep, the
  // caller makes its own.
  std::shared_ptr<const TrackListing> Take(const Key& key, bool& maker,
                                           std::shared_ptr<const TrackListing>* base = nullptr);
  // Ends the making `Take` gave the caller: keeps `listing`, or with null
  // lets the pages waiting for it make their own.
  void Finish(const Key& key, std::shared_ptr<const TrackListing> listing);
  size_t Size() const;
  // Pages waiting for a listing another page makes (for tests).
  size_t Waiting() const;

 private:
  struct Entry {
    Key key;
    std::shared_ptr<const TrackListing> listing;  // null while being made
    uint64_t making = 0;  // which making it came from
    uint64_t lastUse = 0;
  };
  Entry* Find(const Key& key);
  mutable std::mutex mutex_;
  std::condition_variable made_;
  std::vector<Entry> entries_;
  uint64_t uses_ = 0;
  uint64_t makings_ = 0;
  size_t waiting_ = 0;
};

}  // namespace hub
