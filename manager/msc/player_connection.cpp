// PlayerConnection: the connection's state under the device lock, and the
// looks at the player's folder and volume made without it.
#include "manager/msc/player_connection.h"

#include <stdexcept>

namespace hub {

// The volume is found first, then the fresh root folder is checked through Resolve on the root
// itself, so a folder that opened but no longer matches its volume gives nothing.
std::optional<PlayerConnection::Found> PlayerConnection::Open(const std::string& root) {
  std::optional<platform::Volume> volume = platform::FindVolume(root);
  if (!volume) return std::nullopt;
  std::shared_ptr<platform::PlayerRoot> playerRoot = platform::PlayerRoot::Open(root);
  if (!Resolve(playerRoot, root)) return std::nullopt;
  return Found{std::move(*volume), std::move(playerRoot)};
}

std::optional<std::string> PlayerConnection::Resolve(const std::shared_ptr<platform::PlayerRoot>& playerRoot,
                                                     std::string_view playerPath) {
  // A null root folder, from Held while disconnected, refuses every path in the same way as one
  // that is no longer connected.
  if (!playerRoot || !playerRoot->StillConnected()) return std::nullopt;
  return playerRoot->Resolve(playerPath);
}

void PlayerConnection::Attach(const std::string& root, Found found) {
  DeviceLock lock(mutex_);
  root_ = root;
  volume_ = std::move(found.volume);
  playerRoot_ = std::move(found.playerRoot);
  connected_ = true;
}

void PlayerConnection::Drop() {
  DeviceLock lock(mutex_);
  connected_ = false;
  volume_.reset();
  playerRoot_.reset();
}

void PlayerConnection::Forget() {
  DeviceLock lock(mutex_);
  connected_ = false;
  volume_.reset();
  playerRoot_.reset();
  root_ = std::string(kNoPlayerRoot);
}

bool PlayerConnection::IsConnected() const {
  DeviceLock lock(mutex_);
  return connected_;
}

std::string PlayerConnection::Root() const {
  DeviceLock lock(mutex_);
  return root_;
}

PlayerConnection::At PlayerConnection::Current() const {
  DeviceLock lock(mutex_);
  if (!connected_ || !playerRoot_) ThrowNotConnected();
  return At{root_, playerRoot_};
}

PlayerConnection::At PlayerConnection::Held() const {
  DeviceLock lock(mutex_);
  return At{root_, connected_ ? playerRoot_ : nullptr};
}

bool PlayerConnection::IsStill(const At& at) const {
  DeviceLock lock(mutex_);
  // The root folder is compared by pointer, not by root string. An At taken before a later Attach
  // fails here even when the root is the same letter.
  return connected_ && playerRoot_ && playerRoot_ == at.playerRoot;
}

void PlayerConnection::Require(const At& at) const {
  // A disconnect or another connect came while the caller worked without the lock.
  if (!IsStill(at)) ThrowNotConnected();
}

PlayerConnection::At PlayerConnection::Live() const {
  At at = Current();
  // Current has released the lock by here, so the folder check runs without the device lock.
  if (!at.playerRoot->StillConnected()) ThrowNotConnected();
  return at;
}

bool PlayerConnection::LooksGone() const {
  std::optional<platform::Volume> volume;
  std::shared_ptr<platform::PlayerRoot> playerRoot;
  {
    DeviceLock lock(mutex_);
    // The state is copied under the lock and checked outside it; the shared_ptr copy keeps the
    // root folder alive even if Drop runs meanwhile, and a disconnected connection never looks
    // gone.
    if (!connected_ || !volume_) return false;
    volume = volume_;
    playerRoot = playerRoot_;
  }
  // The volume table is read from the system's files.
  return !playerRoot || !playerRoot->StillConnected() || !platform::VolumeTable::Instance().StillPresent(*volume);
}

void PlayerConnection::ThrowNotConnected() const { throw std::runtime_error("No " + noun_ + " is connected."); }

}  // namespace hub
