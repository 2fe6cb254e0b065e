// Connected datagram sockets per receiving endpoint: a full receiver queue
// makes the socket unwritable, which the flusher waits for with poll.
#include "platform/window/outbox.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/window/window_directory.h"

namespace hub::platform::windows {
namespace {
// Once this many endpoints are cached, Connect first drops those with nothing queued.
constexpr size_t kMaxPeers = 256;

Status UndeliveredTo(const std::string& key, int error) {
  return Status::Error("deliver", error, "cannot reach the endpoint of process " + key + ": " + std::strerror(error));
}
}  // namespace

// Runs under mu_ from Send; a cached socket is reused, and a new one is nonblocking so a full
// receiver shows as EAGAIN.
std::shared_ptr<Outbox::Peer> Outbox::Connect(const std::string& key, int* error) {
  auto it = peers_.find(key);
  if (it != peers_.end()) return it->second;
  std::string path = WindowDirectory::Instance().SocketPath(key);
  sockaddr_un addr{};
  // sun_path needs room for the terminating NUL too.
  if (path.size() >= sizeof addr.sun_path) {
    *error = ENAMETOOLONG;
    return nullptr;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  auto peer = std::make_shared<Peer>();
  peer->fd.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!peer->fd || ::connect(peer->fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *error = errno;
    return nullptr;
  }
  // Peers with a backlog stay, since erasing one would drop its records.
  if (peers_.size() >= kMaxPeers) {
    for (auto p = peers_.begin(); p != peers_.end();)
      p = p->second->backlog.empty() ? peers_.erase(p) : std::next(p);
  }
  peers_[key] = peer;
  return peer;
}

Status Outbox::Send(const std::string& key, const WireMessage& m) {
  std::lock_guard<std::mutex> lock(mu_);
  int error = 0;
  std::shared_ptr<Peer> peer = Connect(key, &error);
  if (!peer) return UndeliveredTo(key, error);
  // Queueing behind waiting records keeps the delivery order that a direct send would overtake.
  if (!peer->backlog.empty()) {
    if (peer->backlog.size() >= kMaxBacklog)
      return Status::Error("deliver", EAGAIN,
                           std::to_string(kMaxBacklog) + " messages already wait for process " + key + " to take them");
    peer->backlog.push_back(m);
    return {};
  }
  for (;;) {
    if (::send(peer->fd.get(), &m, sizeof m, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof m)) return {};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      peer->backlog.push_back(m);
      // The first backlog starts the thread; the eventfd write wakes its poll so it adds this
      // peer's socket.
      StartFlusher();
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wakeFd_.get(), &one, sizeof one);
      return {};
    }
    // The receiver is gone (its socket closed or removed).
    error = errno;
    peers_.erase(key);
    return UndeliveredTo(key, error);
  }
}

void Outbox::FlushBeforeExit(int timeoutMs) {
  // Taken before the lock, so waiting for mu_ counts against the timeout.
  const uint64_t deadline = TickCount64() + static_cast<uint64_t>(timeoutMs);
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [key, peer] : peers_) {
    while (!peer->backlog.empty()) {
      ssize_t n = ::send(peer->fd.get(), &peer->backlog.front(), sizeof(WireMessage), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n == static_cast<ssize_t>(sizeof(WireMessage))) {
        peer->backlog.pop_front();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      uint64_t now = TickCount64();
      // A partial send, another error or a passed deadline moves on to the next peer; after the
      // deadline, later peers still get their nonblocking sends but no wait.
      if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || now >= deadline) break;
      pollfd p{peer->fd.get(), POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(deadline - now));
    }
  }
}

void Outbox::StartFlusher() {
  if (flusherStarted_) return;
  // A failure throws before the flag is set, so the next backlog tries again.
  wakeFd_.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wakeFd_) throw std::system_error(errno, std::generic_category(), "eventfd for the outbox");
  flusherStarted_ = true;
  flusher_ = std::thread([this] { Flush(); });
}

Outbox::~Outbox() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_, where Flush checks it after each poll.
    stopping_ = true;
  }
  // wakeFd_ is valid only once the flusher started; without it there is no thread to wake.
  if (wakeFd_) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_.get(), &one, sizeof one);
  }
  if (flusher_.joinable()) flusher_.join();
}

void Outbox::Flush() {
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Peer>> waiting;
  for (;;) {
    fds.assign(1, pollfd{wakeFd_.get(), POLLIN, 0});
    waiting.clear();
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& [key, peer] : peers_)
        if (!peer->backlog.empty()) {
          fds.push_back(pollfd{peer->fd.get(), POLLOUT, 0});
          // The shared_ptr keeps each polled socket open while poll runs unlocked, even if the
          // peer is erased meanwhile.
          waiting.push_back(peer);
        }
    }
    ::poll(fds.data(), fds.size(), -1);
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      // Reading clears the eventfd counter, so the next poll blocks again.
      [[maybe_unused]] ssize_t n = ::read(wakeFd_.get(), &v, sizeof v);
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    // Every peer with a backlog is tried, whichever socket poll reported; a still-full one just
    // answers EAGAIN.
    for (auto it = peers_.begin(); it != peers_.end();) {
      Peer& peer = *it->second;
      bool dead = false;
      while (!peer.backlog.empty()) {
        ssize_t n = ::send(peer.fd.get(), &peer.backlog.front(), sizeof(WireMessage), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(sizeof(WireMessage))) {
          peer.backlog.pop_front();
          continue;
        }
        if (n < 0 && (errno == EINTR)) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // A partial send or any other error drops the peer with its backlog; a later Send
        // reconnects.
        dead = true;
        break;
      }
      it = dead ? peers_.erase(it) : std::next(it);
    }
  }
}

}  // namespace hub::platform::windows
