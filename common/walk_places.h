// WalkPlaces: each walker's own place in a device's walks (tracks, searches,
// names, playlists, the queue, record batches), so one client's walk neither
// moves nor is moved by another's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/device_mutex.h"
#include "common/records.h"
#include "common/request_context.h"
#include "platform/thread_annotations.h"

namespace hub {

// Walkers whose places a device keeps at once.
inline constexpr size_t kMaxWalkPlaces = 32;

// A walker is the calling thread's own walk (OwnWalk) while one lives, else
// the client of the request it serves (the caller id in the block), else the
// thread. Places are guarded by the device lock; the least recently used goes
// beyond kMaxWalkPlaces (a client that died mid-walk never comes back for it).
class WalkPlaces {
 public:
  // A family's walk state, kept in its walker's place.
  struct FamilyPlace {
    virtual ~FamilyPlace() = default;
  };
  struct Place {
    uint64_t lastUse = 0;
    int artistCursor = 0;
    int albumCursor = 0;
    int genreCursor = 0;
    bool albumsOfArtist = false;
    std::vector<std::string> artistAlbumNames;
    std::vector<KernelId> searchResults;
    size_t searchCursor = 0;
    size_t playlistCursor = 0;
    size_t queueCursor = 0;
    // The record walk under way (-1: none) and its next entry, taken from
    // the walk but not yet answered (pendingWalk -1: none).
    int recordWalk = -1;
    int pendingWalk = -1;
    KernelId pending;
    std::unique_ptr<FamilyPlace> family;
  };

  WalkPlaces(DeviceMutex& mutex, const RequestContext& requests) : mutex_(mutex), requests_(requests) {}

  // The calling walker: requests' walkers are their clients' caller ids,
  // other threads' their thread ids, own walks a number of their own.
  uint64_t CurrentWalker() const;
  // The calling walker's place, made on first use. Takes the device lock;
  // the place stays the caller's while it holds the lock.
  Place& Current();
  // Forgets every place (the device's walks went with a disconnect).
  void Clear();
  // Places kept (for tests).
  size_t Size() const;

  // The calling thread's own walker from now until LeaveOwnWalk; answers it
  // and keeps the one it replaces in `previous`.
  static uint64_t EnterOwnWalk(uint64_t& previous);
  static void LeaveOwnWalk(uint64_t previous);
  // Drops an own walk's place; never waits for the device lock: a place
  // that cannot go at once goes with the next lookup.
  void DropOwnWalk(uint64_t walker);

 private:
  void DropRetired() REQUIRES(mutex_);
  // Moves whenever a place is dropped, to a value no device had before, so a
  // thread's memo of its last place never passes for another's.
  static uint64_t NextEpoch();

  DeviceMutex& mutex_;
  const RequestContext& requests_;
  std::unordered_map<uint64_t, std::unique_ptr<Place>> places_ GUARDED_BY(mutex_);
  uint64_t clock_ GUARDED_BY(mutex_) = 0;
  uint64_t epoch_ GUARDED_BY(mutex_) = NextEpoch();
  std::mutex retiredMutex_;
  std::vector<uint64_t> retired_;  // under retiredMutex_
};

}  // namespace hub
