// A listening TCP socket for request/response servers: the threads of a
// bounded pool accept connections themselves and answer those whose request
// head came with the connection; a head still arriving is gathered by one
// listener thread and then handed to the pool. Bounded in connections, head
// size and head time, so idle or slow peers cannot exhaust threads.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <vector>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <stop_token>
#include <thread>

#include "platform/kernel/worker_threads.h"
#include "platform/status.h"
#include "platform/unique_fd.h"

namespace hub::platform {

struct NetAddress {
  std::string text;  // dotted IPv4 text
  uint16_t port = 0;
};

// One accepted connection, owned by the server; handed to the handler on the
// connection's own thread. Sends block (bounded by the send time-out, which
// the socket has from the listening socket it was accepted on).
class NetConnection {
 public:
  NetConnection(UniqueFd fd, NetAddress peer, NetAddress local, std::chrono::milliseconds sendTimeout);
  ~NetConnection();
  NetConnection(const NetConnection&) = delete;
  NetConnection& operator=(const NetConnection&) = delete;

  const NetAddress& Peer() const { return peer_; }
  const NetAddress& Local() const { return local_; }
  // Everything received: the head through its blank line, and whatever followed it.
  const std::string& Received() const { return received_; }
  std::string& MutableReceived() { return received_; }

  // Fails ("send") with the errno when the peer is gone, ETIMEDOUT when it
  // took nothing for the send time-out (a peer that reads a little now and
  // then keeps the connection).
  Status SendAll(std::string_view bytes);
  // Sends `count` bytes of the open file `fd` from `offset` (sendfile); fails
  // as SendAll, or with EIO when the file ends before `count` bytes.
  Status SendFile(int fd, off_t offset, size_t count);
  // The peer has closed its side (or the connection broke): nobody will read
  // what is still to be sent. Does not wait.
  bool PeerClosed() const;
  // Holds partial segments back while on, so a head and the body after it
  // leave in full segments instead of waiting for the peer's delayed
  // acknowledgement of the head; off sends what is held.
  void SetCorked(bool on);
  // Ends both directions; later sends fail. Safe from another thread.
  void Shutdown();
  // Ends the sending side and reads what the peer still sends (bounded), so
  // that closing does not reset a connection whose answer is still unread.
  void FinishSending();
  // The pool thread answering this connection ends once it is answered: a
  // handler that lowered the thread's priority leaves no lowered thread to
  // answer the connections that come later.
  void EndThreadWhenAnswered() { endThread_ = true; }
  bool EndsThread() const { return endThread_; }

 private:
  Status Failed(int err);
  // After a send that took nothing: true while the peer may still take more.
  bool MayWait(int err);

  UniqueFd fd_;
  std::chrono::milliseconds sendTimeout_;
  std::chrono::steady_clock::time_point lastProgress_;
  NetAddress peer_;
  NetAddress local_;
  std::string received_;
  bool endThread_ = false;
};

// Index just past the blank line that ends a request head in `bytes`, or npos.
// Lines may end in CR LF or, as RFC 9112 lets a recipient accept, a bare LF.
// `from`: where the search may begin (text before it was searched already).
size_t FindHeadEnd(std::string_view bytes, size_t from = 0);

enum class HeadOutcome {
  Complete,  // a blank line ended the head
  TooLarge,  // the head limit was reached without a blank line
};

// A peer is local when it is 127.0.0.1 or the server's own address of the connection.
bool IsLocalPeerAddress(std::string_view peer, std::string_view local);

struct NetServerLimits {
  size_t maxConnections = 64;       // answering at once; more get the busy reply
  size_t keptForLocal = 8;          // of those, slots only local peers may take
  size_t maxPerRemoteAddress = 16;  // answering at once for one remote address
  size_t maxHeadBytes = 64 * 1024;  // head up to and including its blank line
  std::chrono::milliseconds headTimeout{30000};
  // A send that makes no progress for this long fails and ends the connection.
  std::chrono::milliseconds sendTimeout{30000};
  size_t maxPendingHeads = 256;  // heads being gathered; the oldest is dropped beyond
};

class NetServer {
 public:
  // Called on the connection's thread; the connection is closed when it returns.
  using Handler = std::function<void(NetConnection&, HeadOutcome)>;

  // `busyReply` makes the bytes sent (best effort) to a peer whose head arrives
  // while every connection slot open to it is taken. A slot is held from the
  // hand-over until the handler returns (not through the closing handshake).
  using BusyReply = std::function<std::string()>;
  NetServer(Handler handler, NetServerLimits limits, BusyReply busyReply);
  ~NetServer();
  NetServer(const NetServer&) = delete;
  NetServer& operator=(const NetServer&) = delete;

  // Listens on every IPv4 address at `port` (0 picks a free port) and starts the
  // listener thread and the first pool thread. The step that failed and its
  // errno when the port cannot be used (EADDRINUSE: another program has it);
  // a running server is stopped first.
  Status Start(uint16_t port);
  // Closes the listener and every pending head, ends the answering connections
  // (their sends fail) and joins their threads.
  void Stop();
  uint16_t Port() const { return port_; }
  bool Running() const { return listenFd_.valid(); }
  // Connections being answered or closed right now.
  size_t ActiveConnections() const;

 private:
  struct Pending;
  // A connection whose head the listener completed, waiting for a pool thread.
  struct Handed {
    UniqueFd fd;
    NetAddress peer;
    std::string received;
    HeadOutcome outcome;
  };
  void ListenLoop();
  // Reads what has come of a pending head; hands the connection over (and
  // drops it from `pending`) once the head is complete or too large.
  void ReadHead(std::list<Pending>& pending, std::list<Pending>::iterator it, char* chunk, size_t chunkSize);
  void HandOver(Pending& p, HeadOutcome outcome);
  // A pool thread: accepts and answers connections, and answers those handed
  // over, until stopped, idle too long (the last idle one stays) or told by
  // a connection to end.
  void Work(std::stop_token stop);
  // A connection this pool thread accepted: answered at once when its head
  // is there, else given to the listener to gather. True when the
  // connection asked its thread to end.
  bool Accepted(UniqueFd fd, NetAddress peer, std::stop_token stop);
  // Takes a slot (or sends the busy reply) and answers the connection; true
  // as Accepted.
  bool Serve(UniqueFd fd, NetAddress peer, std::string received, HeadOutcome outcome, std::stop_token stop);
  // Has the listener start a pool thread unless one waits: a thread inherits
  // its starter's priority, and a pool thread's may have been lowered.
  void AskForWorker();
  void Answer(NetConnection& conn, std::stop_token stop, HeadOutcome outcome, bool isLocal);
  // Starts a pool thread unless the pool is full or stopping.
  bool StartWorker();
  // Takes a slot for the peer; false when none is open to it. Under mutex_.
  bool TakeSlotLocked(const NetAddress& peer, bool local);
  void ReleaseSlot(const NetAddress& peer, bool local);

  Handler handler_;
  NetServerLimits limits_;
  BusyReply busyReply_;
  UniqueFd listenFd_;
  UniqueFd stopFd_;     // written once by Stop: wakes the listener and every pool thread
  UniqueFd handedFd_;   // a semaphore counting handed_
  UniqueFd watchFd_;    // wakes the listener for connections added to watch_
  UniqueFd workerFd_;   // wakes the listener to start a pool thread
  uint16_t port_ = 0;
  std::thread listener_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  size_t answering_ = 0;
  std::map<std::string, size_t, std::less<>> answeringByAddress_;  // remote peers only
  // Connections whose head the listener completed, not yet taken by a pool thread.
  std::deque<Handed> handed_;
  // Connections a pool thread accepted before their head was whole, for the listener.
  std::vector<Pending> watch_;
  size_t workers_ = 0;  // pool threads started and not ending
  std::atomic<size_t> idle_{0};  // of those, waiting for a connection
  std::atomic<size_t> open_{0};  // connections holding a slot and not yet closed
  // The pool: one thread more than answering slots at most (one is left to
  // accept and answer busy), started (by Start and the listener alone) when a
  // thread takes a connection and none waits for the next, ending after a
  // while without work; an ended one is joined when the next is started, the
  // rest by Stop.
  WorkerThreads connections_{"connection"};
};

}  // namespace hub::platform
