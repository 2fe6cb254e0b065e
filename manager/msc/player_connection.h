// PlayerConnection: the player a mass-storage device is connected to: its
// root ("E:\"), the volume seen at connect (to tell a player unplugged from a
// leftover mount point) and its root folder held open, through which every
// path on the player is resolved, so nothing lands where the player used to be.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/device_mutex.h"
#include "platform/fs/volumes.h"
#include "platform/thread_annotations.h"

namespace hub {

// The root answered while no player is found. It is never bound to a volume,
// so every file operation refuses while disconnected.
inline constexpr std::string_view kNoPlayerRoot = "Z:\\";

// Threading: the state is guarded by the device lock, which each method takes
// itself (it is recursive: a caller holding it calls them as they are, and
// what it reads in one hold agrees). The player's folder and volume are looked
// at without it: Open, Resolve, Live and LooksGone are called without the lock.
class PlayerConnection {
 public:
  // A connection as the lock found it, for work on the player done without the lock.
  struct At {
    std::string root;
    std::shared_ptr<platform::PlayerRoot> playerRoot;
  };
  // A player found at a root: its volume and its root folder held open.
  struct Found {
    platform::Volume volume;
    std::shared_ptr<platform::PlayerRoot> playerRoot;
  };

  // `noun` names the player in the not-connected failure ("No player is
  // connected."); it outlives this.
  PlayerConnection(DeviceMutex& mutex, const std::string& noun) : mutex_(mutex), noun_(noun) {}
  PlayerConnection(const PlayerConnection&) = delete;
  PlayerConnection& operator=(const PlayerConnection&) = delete;

  // The volume bound to `root` and its root folder, held open; nothing when
  // either cannot be had or the folder cannot be reached through it.
  static std::optional<Found> Open(const std::string& root);
  // A path on the player through a held root; refused once that root is no
  // longer the one its volume's path names.
  static std::optional<std::string> Resolve(const std::shared_ptr<platform::PlayerRoot>& playerRoot,
                                            std::string_view playerPath);

  // Connected to the player `found` at `root`.
  void Attach(const std::string& root, Found found);
  // Not connected: the volume and the root folder are let go; the root is
  // still answered (GetRootPath) until the next connect.
  void Drop();
  // No player was found: not connected, and the root is kNoPlayerRoot.
  void Forget();

  bool IsConnected() const;
  std::string Root() const;
  // The connection of the moment; throws the not-connected failure when there is none.
  At Current() const;
  // The connection of the moment, with no root folder while disconnected
  // (every path through it is then refused).
  At Held() const;
  // Whether `at` is still the connection (its root folder the one held).
  bool IsStill(const At& at) const;
  // Throws the not-connected failure unless `at` is still the connection.
  void Require(const At& at) const;
  // Without the lock: the connection of the moment, its folder looked at to
  // be still the player's; throws the not-connected failure otherwise (one
  // unplugged a moment ago counts as gone before the watcher sees it).
  At Live() const EXCLUDES(mutex_);
  // Without the lock: connected with a volume seen at connect, and that
  // volume or the root folder is gone or replaced (the watcher's look).
  bool LooksGone() const EXCLUDES(mutex_);
  // The failure every refused operation throws: "No <noun> is connected."
  [[noreturn]] void ThrowNotConnected() const;

 private:
  DeviceMutex& mutex_;
  const std::string& noun_;
  bool connected_ GUARDED_BY(mutex_) = false;
  std::string root_ GUARDED_BY(mutex_){kNoPlayerRoot};
  std::optional<platform::Volume> volume_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::PlayerRoot> playerRoot_ GUARDED_BY(mutex_);
};

}  // namespace hub
