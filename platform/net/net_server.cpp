// The pool threads of NetServer (each waits on the listening socket, accepts
// and answers) and its listener thread (poll over every unfinished head).
#include "platform/net/net_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "platform/log.h"

namespace hub::platform {
namespace {

using Clock = std::chrono::steady_clock;

NetAddress AddressOf(const sockaddr_in& sa) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  return {text, ntohs(sa.sin_port)};
}

NetAddress LocalOf(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
  return AddressOf(sa);
}

// sendfile has no MSG_NOSIGNAL: connection threads block SIGPIPE and drop a
// pending one after a failed send, so a vanished peer never kills the process.
void BlockSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void DropPendingSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  timespec zero{};
  while (::sigtimedwait(&set, nullptr, &zero) > 0) {
  }
}

// Sends wait in slices of this (the socket's SO_SNDTIMEO), so that "no
// progress for the time-out" is measured from the last byte taken, not from
// the start of a call that took a few.
timeval SendSlice(std::chrono::milliseconds sendTimeout) {
  auto slice = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(1000), sendTimeout / 4);
  slice = std::max<std::chrono::milliseconds>(slice, std::chrono::milliseconds(1));
  timeval tv{};
  tv.tv_sec = slice.count() / 1000;
  tv.tv_usec = (slice.count() % 1000) * 1000;
  return tv;
}

enum : uint32_t { kEventListen, kEventHanded, kEventStop };

}  // namespace

NetConnection::NetConnection(UniqueFd fd, NetAddress peer, NetAddress local, std::chrono::milliseconds sendTimeout)
    : fd_(std::move(fd)), sendTimeout_(sendTimeout), lastProgress_(Clock::now()), peer_(std::move(peer)), local_(std::move(local)) {}

bool NetConnection::MayWait(int err) {
  return (err == EAGAIN || err == EWOULDBLOCK) && Clock::now() - lastProgress_ < sendTimeout_;
}

NetConnection::~NetConnection() = default;

Status NetConnection::Failed(int err) {
  if (err == EPIPE) DropPendingSigpipe();
  const std::string peer = peer_.text + ":" + std::to_string(peer_.port);
  if (err == EAGAIN || err == EWOULDBLOCK)
    return Status::Error("send", ETIMEDOUT,
                         peer + " took nothing for " + std::to_string(sendTimeout_.count()) + " ms");
  return Status::Error("send", err, "cannot send to " + peer + ": " + std::strerror(err));
}

Status NetConnection::SendAll(std::string_view bytes) {
  lastProgress_ = Clock::now();  // time spent between sends is not the peer's
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || MayWait(errno)) continue;
      return Failed(errno);
    }
    lastProgress_ = Clock::now();
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status NetConnection::SendFile(int fd, off_t offset, size_t count) {
  lastProgress_ = Clock::now();
  while (count > 0) {
    ssize_t n = ::sendfile(fd_.get(), fd, &offset, count);
    if (n < 0) {
      if (errno == EINTR || MayWait(errno)) continue;
      return Failed(errno);
    }
    if (n == 0) return Status::Error("send", EIO, "the file ended " + std::to_string(count) + " bytes before its end");
    lastProgress_ = Clock::now();
    count -= static_cast<size_t>(n);
  }
  return {};
}

bool NetConnection::PeerClosed() const {
  pollfd p{fd_.get(), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void NetConnection::SetCorked(bool on) {
  int value = on ? 1 : 0;
  ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

void NetConnection::Shutdown() { ::shutdown(fd_.get(), SHUT_RDWR); }

void NetConnection::FinishSending() {
  // Also sends what a cork still holds.
  if (::shutdown(fd_.get(), SHUT_WR) != 0) return;
  auto deadline = Clock::now() + std::chrono::seconds(1);
  char buf[16384];
  size_t total = 0;
  while (total < (1u << 20)) {
    ssize_t n = ::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      total += static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    // Nothing yet: wait a little for the rest or the peer's close.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd_.get(), POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 100))) <= 0) break;
  }
}

bool IsLocalPeerAddress(std::string_view peer, std::string_view local) {
  return peer == "127.0.0.1" || (!peer.empty() && peer == local);
}

size_t FindHeadEnd(std::string_view bytes, size_t from) {
  for (size_t lf = bytes.find('\n', from); lf != std::string_view::npos; lf = bytes.find('\n', lf + 1)) {
    size_t next = lf + 1;
    if (next < bytes.size() && bytes[next] == '\r') ++next;
    if (next < bytes.size() && bytes[next] == '\n') return next + 1;
  }
  return std::string_view::npos;
}

struct NetServer::Pending {
  UniqueFd fd;
  Clock::time_point deadline;
  std::string received;
  NetAddress peer;  // as accept gave it
};

NetServer::NetServer(Handler handler, NetServerLimits limits, BusyReply busyReply)
    : handler_(std::move(handler)), limits_(limits), busyReply_(std::move(busyReply)) {}

NetServer::~NetServer() { Stop(); }

Status NetServer::Start(uint16_t port) {
  auto failed = [port](const char* step) {
    const int error = errno;
    return Status::Error(step, error, "cannot listen on port " + std::to_string(port) + ": " + std::strerror(error));
  };
  Stop();
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return failed("socket");
  int one = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return failed("setsockopt");
  // Accepted connections inherit both: the send time-out (without it a stalled
  // peer would hold its thread) and the cork, so an answer's head leaves with
  // the first segment of its body instead of waiting for the peer's delayed
  // acknowledgement of the head. Closing the sending side sends what is held.
  timeval slice = SendSlice(limits_.sendTimeout);
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice) != 0) return failed("setsockopt");
  if (::setsockopt(fd.get(), IPPROTO_TCP, TCP_CORK, &one, sizeof one) != 0) return failed("setsockopt");
  // A connection is accepted once its first bytes came, so the thread that
  // accepts it finds the head there instead of handing it to the listener.
  // Best effort: without it, heads are gathered as they come.
  int deferSeconds = static_cast<int>(std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(limits_.headTimeout).count()));
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return failed("bind");
  if (::listen(fd.get(), 512) != 0) return failed("listen");
  UniqueFd stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  UniqueFd handed(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE));
  UniqueFd watch(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  UniqueFd worker(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stopFd || !handed || !watch || !worker) return failed("eventfd");
  port_ = LocalOf(fd.get()).port;
  listenFd_ = std::move(fd);
  stopFd_ = std::move(stopFd);
  handedFd_ = std::move(handed);
  watchFd_ = std::move(watch);
  workerFd_ = std::move(worker);
  stopping_ = false;
  listener_ = std::thread([this] { ListenLoop(); });
  if (!StartWorker()) {
    Stop();
    return Status::Error("thread", EAGAIN, "cannot listen on port " + std::to_string(port) + ": no thread could be started");
  }
  return {};
}

void NetServer::Stop() {
  if (!listenFd_) return;
  stopping_ = true;
  // Never read: it stays readable and wakes every waiter, now and later.
  uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(stopFd_.get(), &one, sizeof one);
  if (listener_.joinable()) listener_.join();
  connections_.RequestStop();  // their sends fail
  connections_.JoinAll();
  // Connections no thread took are closed unanswered.
  std::deque<Handed> left;
  std::vector<Pending> watched;
  {
    std::lock_guard lock(mutex_);
    left.swap(handed_);
    watched.swap(watch_);
    workers_ = 0;
  }
  listenFd_.Reset();
  stopFd_.Reset();
  handedFd_.Reset();
  watchFd_.Reset();
  workerFd_.Reset();
}

size_t NetServer::ActiveConnections() const { return open_.load(); }

bool NetServer::StartWorker() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || workers_ >= limits_.maxConnections + 1) return false;
    ++workers_;
  }
  if (connections_.Start([this](WorkerThreads::Worker& self) { Work(self.StopToken()); })) return true;
  std::lock_guard lock(mutex_);
  --workers_;
  return false;
}

void NetServer::AskForWorker() {
  if (stopping_) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(workerFd_.get(), &one, sizeof one);
}

void NetServer::Work(std::stop_token stop) {
  BlockSigpipe();
  // An idle thread ends after this long; a busy server keeps its threads.
  constexpr int kIdleEndMs = 30000;
  UniqueFd poller(::epoll_create1(EPOLL_CLOEXEC));
  auto watchFor = [&](int fd, uint32_t what, uint32_t events) {
    epoll_event e{};
    e.events = events;
    e.data.u32 = what;
    return ::epoll_ctl(poller.get(), EPOLL_CTL_ADD, fd, &e) == 0;
  };
  // Exclusive: a connection wakes one waiting thread, not the whole pool.
  bool ready = poller && watchFor(listenFd_.get(), kEventListen, EPOLLIN | EPOLLEXCLUSIVE) &&
               watchFor(handedFd_.get(), kEventHanded, EPOLLIN | EPOLLEXCLUSIVE) &&
               watchFor(stopFd_.get(), kEventStop, EPOLLIN);
  if (!ready) LogError("connection", std::string("cannot wait for connections: ") + std::strerror(errno));
  // Out of descriptors, accepting pauses briefly instead of spinning on a
  // listening socket that stays readable.
  Clock::time_point acceptPausedUntil;
  bool endThread = false;
  while (ready && !endThread && !stop.stop_requested()) {
    ++idle_;
    epoll_event events[3];
    int n = ::epoll_wait(poller.get(), events, 3, kIdleEndMs);
    --idle_;
    if (n < 0 && errno != EINTR) break;
    if (n == 0) {
      // Idle for long: this thread ends while another still waits.
      if (idle_.load() > 0) break;
      continue;
    }
    bool stopNow = false;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u32 == kEventStop) stopNow = true;
    }
    if (stopNow || stopping_) break;
    for (int i = 0; i < n && !endThread && !stop.stop_requested(); ++i) {
      if (events[i].data.u32 == kEventHanded) {
        uint64_t count = 0;
        if (::read(handedFd_.get(), &count, sizeof count) != sizeof count) continue;
        Handed h;
        {
          std::lock_guard lock(mutex_);
          if (handed_.empty()) continue;
          h = std::move(handed_.front());
          handed_.pop_front();
        }
        endThread = Serve(std::move(h.fd), std::move(h.peer), std::move(h.received), h.outcome, stop);
      } else if (events[i].data.u32 == kEventListen) {
        if (Clock::now() < acceptPausedUntil) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        UniqueFd fd(::accept4(listenFd_.get(), reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_CLOEXEC));
        if (!fd) {
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            acceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
          }
          continue;
        }
        endThread = Accepted(std::move(fd), AddressOf(from), stop);
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    --workers_;
  }
  if (endThread) AskForWorker();
}

bool NetServer::Accepted(UniqueFd fd, NetAddress peer, std::stop_token stop) {
  // A client sends its head right after it connects: what is there is read
  // at once, and a whole head is answered on this thread without a hand-over.
  std::string received;
  char chunk[16384];
  for (;;) {
    size_t room = limits_.maxHeadBytes - std::min(limits_.maxHeadBytes, received.size());
    ssize_t got = ::recv(fd.get(), chunk, std::min(sizeof chunk, room + 1), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) return false;  // closed or broken before its head was whole
    size_t from = received.size() >= 2 ? received.size() - 2 : 0;
    received.append(chunk, static_cast<size_t>(got));
    size_t end = FindHeadEnd(received, from);
    if (end != std::string::npos && end <= limits_.maxHeadBytes) {
      return Serve(std::move(fd), std::move(peer), std::move(received), HeadOutcome::Complete, stop);
    }
    if (received.size() >= limits_.maxHeadBytes) {
      return Serve(std::move(fd), std::move(peer), std::move(received), HeadOutcome::TooLarge, stop);
    }
    if (static_cast<size_t>(got) < sizeof chunk) break;
  }
  // The rest is gathered by the listener, so a slow peer holds no thread.
  {
    std::lock_guard lock(mutex_);
    watch_.push_back({std::move(fd), Clock::now() + limits_.headTimeout, std::move(received), std::move(peer)});
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(watchFd_.get(), &one, sizeof one);
  return false;
}

void NetServer::ListenLoop() {
  std::list<Pending> pending;
  std::vector<pollfd> fds;
  std::vector<std::list<Pending>::iterator> owners;
  char chunk[16384];
  for (;;) {
    fds.clear();
    owners.clear();
    auto now = Clock::now();
    fds.push_back({stopFd_.get(), POLLIN, 0});
    fds.push_back({watchFd_.get(), POLLIN, 0});
    fds.push_back({workerFd_.get(), POLLIN, 0});
    int timeoutMs = -1;
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->deadline <= now) {  // never finished its head: dropped silently
        it = pending.erase(it);
        continue;
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(it->deadline - now).count();
      timeoutMs = timeoutMs < 0 ? static_cast<int>(left) : std::min(timeoutMs, static_cast<int>(left));
      fds.push_back({it->fd.get(), POLLIN, 0});
      owners.push_back(it);
      ++it;
    }
    int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;  // Stop
    for (size_t i = 3; i < fds.size(); ++i) {
      if (fds[i].revents) ReadHead(pending, owners[i - 3], chunk, sizeof chunk);
    }
    if (fds[2].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t r = ::read(workerFd_.get(), &count, sizeof count);
      if (idle_.load() == 0) StartWorker();
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t r = ::read(watchFd_.get(), &count, sizeof count);
      std::vector<Pending> added;
      {
        std::lock_guard lock(mutex_);
        added.swap(watch_);
      }
      for (Pending& p : added) {
        if (pending.size() >= limits_.maxPendingHeads) pending.pop_front();
        pending.push_back(std::move(p));
      }
    }
  }
}

void NetServer::ReadHead(std::list<Pending>& pending, std::list<Pending>::iterator it, char* chunk, size_t chunkSize) {
  Pending& p = *it;
  size_t room = limits_.maxHeadBytes - std::min(limits_.maxHeadBytes, p.received.size());
  ssize_t got = ::recv(p.fd.get(), chunk, std::min(chunkSize, room + 1), MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (got <= 0) {
    pending.erase(it);
    return;
  }
  size_t from = p.received.size() >= 2 ? p.received.size() - 2 : 0;
  p.received.append(chunk, static_cast<size_t>(got));
  // A head is complete at the first blank line, wherever it falls.
  size_t end = FindHeadEnd(p.received, from);
  if (end != std::string::npos && end <= limits_.maxHeadBytes) {
    HandOver(p, HeadOutcome::Complete);
    pending.erase(it);
  } else if (p.received.size() >= limits_.maxHeadBytes) {
    HandOver(p, HeadOutcome::TooLarge);
    pending.erase(it);
  }
}

bool NetServer::TakeSlotLocked(const NetAddress& peer, bool local) {
  if (answering_ >= limits_.maxConnections) return false;
  if (!local) {
    // Remote peers leave some slots to local ones, and one remote address
    // cannot take them all (streams need no account).
    size_t remoteSlots = limits_.maxConnections - std::min(limits_.keptForLocal, limits_.maxConnections);
    size_t remoteAnswering = 0;
    for (const auto& [address, count] : answeringByAddress_) remoteAnswering += count;
    if (remoteAnswering >= remoteSlots) return false;
    auto it = answeringByAddress_.find(peer.text);
    if (it != answeringByAddress_.end() && it->second >= limits_.maxPerRemoteAddress) return false;
    ++answeringByAddress_[peer.text];
  }
  ++answering_;
  return true;
}

void NetServer::ReleaseSlot(const NetAddress& peer, bool local) {
  std::lock_guard lock(mutex_);
  --answering_;
  if (local) return;
  auto it = answeringByAddress_.find(peer.text);
  if (it != answeringByAddress_.end() && --it->second == 0) answeringByAddress_.erase(it);
}

void NetServer::HandOver(Pending& p, HeadOutcome outcome) {
  {
    std::lock_guard lock(mutex_);
    handed_.push_back({std::move(p.fd), std::move(p.peer), std::move(p.received), outcome});
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(handedFd_.get(), &one, sizeof one);
  // A pool thread that is answering takes it when done, if none waits now.
  if (idle_.load() == 0) StartWorker();
}

bool NetServer::Serve(UniqueFd fd, NetAddress peer, std::string received, HeadOutcome outcome, std::stop_token stop) {
  NetAddress local = LocalOf(fd.get());
  bool isLocal = IsLocalPeerAddress(peer.text, local.text);
  {
    std::unique_lock lock(mutex_);
    if (!TakeSlotLocked(peer, isLocal)) {
      lock.unlock();
      std::string reply = busyReply_ ? busyReply_() : std::string();
      [[maybe_unused]] ssize_t w = ::send(fd.get(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      return false;
    }
    ++open_;
  }
  // While this thread answers, another waits for the next connection.
  if (idle_.load() == 0) AskForWorker();
  bool endThread = false;
  {
    NetConnection conn(std::move(fd), std::move(peer), std::move(local), limits_.sendTimeout);
    conn.MutableReceived() = std::move(received);
    Answer(conn, stop, outcome, isLocal);
    endThread = conn.EndsThread();
  }  // closed
  --open_;
  return endThread;
}

void NetServer::Answer(NetConnection& conn, std::stop_token stop, HeadOutcome outcome, bool isLocal) {
  std::stop_callback cut(stop, [&conn] { conn.Shutdown(); });
  // A handler must not take the process down with one connection; its failure is logged.
  try {
    handler_(conn, outcome);
  } catch (const std::exception& e) {
    LogError("connection handler", e.what());
  } catch (...) {
    LogError("connection handler", "failed with an unknown exception");
  }
  // The answer is out: the slot is free before the closing handshake,
  // so a client that reconnects at once finds it open.
  ReleaseSlot(conn.Peer(), isLocal);
  conn.FinishSending();
}

}  // namespace hub::platform
