#include "platform/net/net_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/kernel/thread_info.h"
#include "support/thread_nice.h"

namespace hub::platform {
namespace {

int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// A port another program holds is refused with the step and its errno, so the
// person is told why the server is not there, not only that it is not.
TEST(NetServerTest, APortInUseIsRefusedWithItsReason) {
  NetServer first([](NetConnection&, HeadOutcome) {}, {}, [] { return std::string("busy"); });
  ASSERT_TRUE(first.Start(0).ok());
  NetServer second([](NetConnection&, HeadOutcome) {}, {}, [] { return std::string("busy"); });
  const Status started = second.Start(first.Port());
  EXPECT_EQ(started.what(), "bind");
  EXPECT_EQ(started.code(), EADDRINUSE);
  EXPECT_NE(started.message().find(std::strerror(EADDRINUSE)), std::string::npos) << started.message();
  EXPECT_FALSE(second.Running());
}

TEST(NetServerTest, HeadInPiecesIsHandedOverOnceAtItsBlankLine) {
  std::promise<std::string> received;
  std::atomic<int> calls{0};
  NetServer server(
      [&](NetConnection& c, HeadOutcome o) {
        ++calls;
        EXPECT_EQ(o, HeadOutcome::Complete);
        EXPECT_EQ(c.Peer().text, "127.0.0.1");
        received.set_value(c.Received());
        EXPECT_TRUE(c.SendAll("ok").ok());
      },
      {}, [] { return std::string("busy"); });
  ASSERT_TRUE(server.Start(0).ok());
  int fd = Connect(server.Port());
  for (const char* piece : {"GET / HT", "TP/1.1\r", "\n\r", "\nbody"}) {
    ::send(fd, piece, strlen(piece), MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto f = received.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::string got = f.get();
  EXPECT_TRUE(got == "GET / HTTP/1.1\r\n\r\n" || got == "GET / HTTP/1.1\r\n\r\nbody") << got;
  char buf[8];
  EXPECT_EQ(::recv(fd, buf, sizeof buf, MSG_WAITALL), 2);
  ::close(fd);
  server.Stop();
  EXPECT_EQ(calls.load(), 1);
}

TEST(NetServerTest, StopEndsASendToAPeerThatDoesNotRead) {
  std::atomic<bool> sendFailed{false};
  std::atomic<bool> started{false};
  NetServer server(
      [&](NetConnection& c, HeadOutcome) {
        started = true;
        std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 200; ++i) {
          if (!c.SendAll(chunk).ok()) {
            sendFailed = true;
            return;
          }
        }
      },
      {}, [] { return std::string("busy"); });
  ASSERT_TRUE(server.Start(0).ok());
  int fd = Connect(server.Port());
  ::send(fd, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL);
  for (int i = 0; i < 500 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto begin = std::chrono::steady_clock::now();
  server.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  EXPECT_TRUE(sendFailed.load());
  EXPECT_EQ(server.ActiveConnections(), 0u);
  ::close(fd);
}

// Connections are answered by a bounded pool: one after another they reuse
// its threads, at once they take no more threads than answering slots, and
// a server started again after Stop answers as before.
TEST(NetServerTest, APoolOfThreadsAnswersTheConnections) {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> inside{0};
  std::atomic<bool> hold{false};
  NetServerLimits limits;
  limits.maxConnections = 3;
  limits.keptForLocal = 3;
  NetServer server(
      [&](NetConnection& c, HeadOutcome) {
        {
          std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
        }
        ++inside;
        for (int i = 0; i < 1000 && hold; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        (void)c.SendAll("ok");  // the client checks the reply it gets
      },
      limits, [] { return std::string("busy"); });
  auto exchange = [&](std::string& reply) {
    int fd = Connect(server.Port());
    ::send(fd, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL);
    char buf[16];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    ::close(fd);
  };
  // Counted per round: a stopped pool's threads are gone, and the next
  // round's may or may not get their ids again.
  for (int round = 0; round < 2; ++round) {
    threads.clear();
    ASSERT_TRUE(server.Start(0).ok());
    for (int i = 0; i < 20; ++i) {
      std::string reply;
      exchange(reply);
      EXPECT_EQ(reply, "ok");
    }
    server.Stop();
    EXPECT_LE(threads.size(), 4u) << "20 connections one after another, round " << round;
  }

  threads.clear();
  inside = 0;
  ASSERT_TRUE(server.Start(0).ok());
  hold = true;
  std::vector<std::string> replies(3);
  std::vector<std::thread> clients;
  for (std::string& reply : replies) clients.emplace_back([&] { exchange(reply); });
  for (int i = 0; i < 1000 && inside < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string busy;
  exchange(busy);
  EXPECT_EQ(busy, "busy");
  hold = false;
  for (auto& t : clients) t.join();
  for (const std::string& reply : replies) EXPECT_EQ(reply, "ok");
  EXPECT_LE(threads.size(), 3u);
  server.Stop();
  EXPECT_EQ(server.ActiveConnections(), 0u);
}

// A handler that lowers its thread's priority has the thread end with the
// connection: the connections after it are answered at the process's level,
// by threads started meanwhile too (a thread starts at the level of the
// thread that starts it).
TEST(NetServerTest, AThreadLoweredByItsHandlerEndsWithItsConnection) {
  const int process = hub::test::NiceOfThread(::getpid());
  if (process + 2 > 19) GTEST_SKIP() << "the process runs at nice " << process;
  std::mutex mutex;
  std::vector<int> levels;  // of the threads answering the plain connections
  NetServer server(
      [&](NetConnection& c, HeadOutcome) {
        if (c.Received().starts_with("GET /lower ")) {
          EXPECT_TRUE(KeepCallingThreadBelowProcess(2).ok());
          c.EndThreadWhenAnswered();
        } else {
          std::lock_guard lock(mutex);
          levels.push_back(hub::test::NiceOfThread(::gettid()));
        }
        EXPECT_TRUE(c.SendAll("ok").ok());
      },
      {}, [] { return std::string("busy"); });
  ASSERT_TRUE(server.Start(0).ok());
  auto exchange = [&](const char* head) {
    int fd = Connect(server.Port());
    ::send(fd, head, std::strlen(head), MSG_NOSIGNAL);
    char buf[8] = {};
    EXPECT_EQ(::recv(fd, buf, sizeof buf, MSG_WAITALL), 2) << head;
    ::close(fd);
  };
  for (int round = 0; round < 3; ++round) {
    exchange("GET /lower HTTP/1.1\r\n\r\n");
    for (int i = 0; i < 4; ++i) exchange("GET / HTTP/1.1\r\n\r\n");
  }
  server.Stop();
  EXPECT_EQ(levels, std::vector<int>(12, process));
}

}  // namespace
}  // namespace hub::platform
