// The server over real sockets, with curl and raw clients.
#include "webserver/http_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>
#include <sstream>

#include "common/product_profile.h"
#include "common/settings.h"
#include "web_test_support.h"

namespace hub::test {
namespace {

// Reads the whole file in binary.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using HttpServerTest = WebServerTest;

TEST_F(HttpServerTest, UnknownPageIs404WithHtmlErrorHead) {
  StartServer();
  // The Server header and the page title come from the product profile, not from fixed text.
  CurlReply r = Curl({Url("/index.html")});
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.HeadHas("Content-Type: text/html"));
  EXPECT_TRUE(r.HeadHas("Connection: close"));
  EXPECT_NE(r.head.find("Server: " + TheProductProfile().managerName), std::string::npos);
  EXPECT_NE(r.body.find("<title>" + TheProductProfile().webServerName + "</title>"), std::string::npos);
}

TEST_F(HttpServerTest, MalformedRequestsGetTheirStatus) {
  StartServer();
  struct Case {
    std::string bytes;
    const char* statusLine;
  } cases[] = {
      {"GET /\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"BREW / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"GET /a%00.mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      // Head and body in one write: answered at the first blank line.
      {"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 404 File Not Found\r\n"},
      // Host rules of RFC 9112: one Host, no blank before a colon.
      {"GET /x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /x HTTP/1.1\r\nHost : a\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      // Lines ending in a bare LF are read at once, not left to the head time-out.
      {"GET /x HTTP/1.1\nHost: a\n\n", "HTTP/1.1 404 File Not Found\r\n"},
      {"GET /x HTTP/1.0\r\n\n", "HTTP/1.1 404 File Not Found\r\n"},
      {"GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      // Only HTTP/1.0 and 1.1 are spoken; methods in their own case only.
      {"GET /x HTTP/2.0\r\nHost: a\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
      {"GET /x HTTP/9.9\r\nHost: a\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
      {"get /x HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"GET /x http/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      // A Host that is no host name or address and port never reaches a page.
      {"GET /x HTTP/1.1\r\nHost: a b\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /x HTTP/1.1\r\nHost: a%0d%0aX: y\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /x HTTP/1.1\r\nHost: <script>alert(31)</script>\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /x HTTP/1.1\r\nHost: localhost:8049\r\n\r\n", "HTTP/1.1 404 File Not Found\r\n"},
      {"GET /stream/1/a.mp3 HTTP/1.1\r\nHost: a\r\nRange: bytes=0-1\r\nRange: bytes=2-3\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
  };
  // Only the start of the reply, as long as the expected status line, is compared. A failure shows
  // the first 40 bytes of the request.
  for (const auto& c : cases) {
    std::string reply = RawExchange(server_->Port(), c.bytes);
    EXPECT_EQ(reply.substr(0, std::string(c.statusLine).size()), c.statusLine) << c.bytes.substr(0, 40);
  }
}

// TRACE echoes the head as message/http, without the credentials it carried,
// on any path, to curl and to a raw client alike.
TEST_F(HttpServerTest, TraceEchoesTheHeadWithoutCredentialsAsMessageHttp) {
  StartServer();
  // Credentials are stripped from the echoed head, while the other headers are echoed as sent.
  CurlReply r = Curl({"-X", "TRACE", "-H", "Authorization: Basic c2VjcmV0OnB3", "-H", "Cookie: session=secret",
                      "-H", "X-Kept: yes", Url("/stream/1/a.mp3")});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.HeadHas("Content-Type: message/http")) << r.head;
  EXPECT_EQ(r.body.rfind("TRACE /stream/1/a.mp3 HTTP/1.1\r\n", 0), 0u) << r.body;
  EXPECT_NE(r.body.find("X-Kept: yes\r\n"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("secret"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("c2VjcmV0OnB3"), std::string::npos) << r.body;
  // Header names are matched in any case when stripping: COOKIE and proxy-authorization are
  // removed and X stays.
  std::string raw = RawExchange(server_->Port(), "TRACE /nothing HTTP/1.1\r\nHost: a\r\nCOOKIE: c=1\r\n"
                                                 "proxy-authorization: Basic eDp5\r\nX: 1\r\n\r\n");
  EXPECT_EQ(raw.substr(0, 17), "HTTP/1.1 200 OK\r\n") << raw;
  EXPECT_NE(raw.find("Content-Type: message/http\r\n"), std::string::npos) << raw;
  // The body starts after the first blank line of the reply, and its length must match
  // Content-Length.
  const std::string body = raw.substr(raw.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, "TRACE /nothing HTTP/1.1\r\nHost: a\r\nX: 1\r\n\r\n");
  EXPECT_NE(raw.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << raw;
}

TEST_F(HttpServerTest, SlowHeadIsDroppedAfterTheTimeOut) {
  platform::NetServerLimits limits;
  limits.headTimeout = std::chrono::milliseconds(300);
  StartServer(limits);
  int fd = ConnectIdle(server_->Port());
  ASSERT_GE(fd, 0);
  ::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
  char buf[16];
  auto start = std::chrono::steady_clock::now();
  // recv returning 0 means the server closed the connection without writing anything, and it must
  // do so well within 5 s.
  EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0);  // closed, nothing said
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ::close(fd);
}

TEST_F(HttpServerTest, IdleConnectionsDoNotStopOtherRequests) {
  StartServer();
  std::vector<int> idle;
  // 200 connections that send nothing must not keep a later request from being answered.
  for (int i = 0; i < 200; ++i) {
    int fd = ConnectIdle(server_->Port());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  CurlReply r = Curl({Url("/")});
  EXPECT_EQ(r.status, 404);
  for (int fd : idle) ::close(fd);
}

TEST_F(HttpServerTest, BusyServerAnswers503) {
  platform::NetServerLimits limits;
  limits.maxConnections = 1;
  StartServer(limits);
  source_->config()->items[5] = {"abc", "a.mp3", 3};
  source_->config()->gated = true;
  std::thread first([&] { Curl({Url("/stream/5/a.mp3")}); });
  // Waits up to 5 s until the first request's copy has started, so that request holds the only
  // slot.
  for (int i = 0; i < 500 && source_->copies == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  CurlReply r = Curl({Url("/")});
  EXPECT_EQ(r.status, 503);
  source_->Release();
  first.join();
}

TEST_F(HttpServerTest, SlotIsFreeOnceTheAnswerIsSent) {
  platform::NetServerLimits limits;
  limits.maxConnections = 2;
  StartServer(limits);
  // Clients that have their answer but close only later hold no slot.
  std::vector<int> open;
  for (int i = 0; i < 4; ++i) {
    std::string reply;
    // Each client keeps its socket open after the reply. With two slots, the third and fourth
    // still get 404 rather than 503.
    int fd = ExchangeKeepingOpen(server_->Port(), "GET /x HTTP/1.1\r\nHost: x\r\n\r\n", reply);
    ASSERT_GE(fd, 0);
    open.push_back(fd);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 404") << i << ": " << reply.substr(0, 40);
  }
  for (int fd : open) ::close(fd);
}

TEST_F(HttpServerTest, RemotePeersCannotTakeEverySlot) {
  StartServer();
  source_->config()->gated = true;
  for (uint64_t id = 1; id <= 64; ++id) source_->config()->items[id] = {"abc", "a.mp3", 3};
  // Remote requests that hold their slot (their copies wait for the gate).
  std::vector<int> held;
  uint64_t id = 0;
  // Each held request asks for a new id, so each one waits on its own gated copy and keeps its
  // slot.
  auto hold = [&](const std::string& from, int count) {
    for (int i = 0; i < count; ++i) {
      int fd = ConnectFrom(server_->Port(), from);
      ASSERT_GE(fd, 0);
      std::string req = "GET /stream/" + std::to_string(++id) + "/a.mp3 HTTP/1.1\r\nHost: x\r\n\r\n";
      ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
      held.push_back(fd);
    }
  };
  // Polls for up to 10 s until n connections are active and returns the count it last saw.
  auto waitAnswering = [&](size_t n) {
    for (int i = 0; i < 1000 && server_->ActiveConnections() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return server_->ActiveConnections();
  };
  auto busy = [&](const std::string& from) {
    return RawExchange(server_->Port(), "GET /stream/1/a.mp3 HTTP/1.1\r\nHost: x\r\n\r\n", from).substr(0, 12) ==
           "HTTP/1.1 503";
  };
  // 16 held requests fill what one remote address may have, so a seventeenth from that address
  // gets 503.
  hold("127.0.0.2", 16);
  EXPECT_EQ(waitAnswering(16), 16u);
  EXPECT_TRUE(busy("127.0.0.2"));  // 16 per remote address
  hold("127.0.0.3", 16);
  hold("127.0.0.4", 16);
  hold("127.0.0.5", 8);
  // 16 + 16 + 16 + 8 = 56 remote requests from four addresses. After that, a new address is
  // refused, while a local client is still served.
  EXPECT_EQ(waitAnswering(56), 56u);
  EXPECT_TRUE(busy("127.0.0.6"));  // the last 8 slots are kept for local peers
  CurlReply local = Curl({Url("/")});
  EXPECT_EQ(local.status, 404);
  source_->Release();
  for (int fd : held) ::close(fd);
}

TEST_F(HttpServerTest, PeerThatStopsReadingIsClosed) {
  platform::NetServerLimits limits;
  limits.sendTimeout = std::chrono::milliseconds(300);
  StartServer(limits);
  // 16 MiB cannot fit in the socket buffers, and the peer never reads, so the send time-out must
  // end the request.
  source_->config()->items[9] = {RandomBytes(16 << 20, 3), "big.mp3", 16 << 20};
  int fd = ConnectFrom(server_->Port(), "127.0.0.2");
  ASSERT_GE(fd, 0);
  std::string req = "GET /stream/9/big.mp3 HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  // Waits until the request is counted, so WaitUntilIdle cannot return before the request has
  // started.
  for (int i = 0; i < 500 && server_->ActiveConnections() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  WaitUntilIdle();
  EXPECT_EQ(server_->ActiveConnections(), 0u);
  ::close(fd);
}

TEST_F(HttpServerTest, RemotePeerIsBlockedWhenSet) {
  StartServer();
  ASSERT_TRUE(WriteSettingDword("KW_BlockRemote", 1).ok());
  source_->config()->items[5] = {"abc", "a.mp3", 3};
  CurlReply remote = Curl({"--interface", "127.0.0.2", Url("/stream/5/a.mp3")});
  // A blocked remote peer gets 403 with a message and no authentication challenge. A local request
  // is still served.
  EXPECT_EQ(remote.status, 403);
  EXPECT_NE(remote.body.find("Remote access is blocked."), std::string::npos);
  EXPECT_EQ(remote.head.find("WWW-Authenticate"), std::string::npos);
  EXPECT_EQ(Curl({Url("/stream/5/a.mp3")}).status, 200);
}

TEST_F(HttpServerTest, RemotePeersAuthenticate) {
  // The accounts file has a comment line, one full account, one with an empty password and one
  // with an empty name. Only the full account may log in.
  WriteAccounts("# accounts\nalice:secret\nbob:\n:nobody\n");
  StartServer();
  source_->config()->items[5] = {"abc", "a.mp3", 3};
  std::string realm = "WWW-Authenticate: Basic realm=\"" + TheProductProfile().webServerName + " HTTP Server\"";
  struct Case {
    std::vector<std::string> extra;
    std::string path;
    int status;
  } cases[] = {
      {{}, "/index.html", 401},
      {{"-u", "alice:secret"}, "/index.html", 404},
      {{"-H", "Authorization: bAsIc YWxpY2U6c2VjcmV0"}, "/index.html", 404},
      {{"-u", "alice:wrong"}, "/index.html", 401},
      {{"-u", "alice:secret "}, "/index.html", 401},
      {{"-u", "bob:"}, "/index.html", 401},
      {{"-u", ":nobody"}, "/index.html", 401},
      {{"-H", "Authorization: Digest abc"}, "/index.html", 401},
      {{}, "/data/5/a.txt", 401},
      {{}, "/stream/5/x.txt", 401},  // the exemption holds for tracks only
      {{}, "/stream/5/a.mp3", 200},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--interface", "127.0.0.2"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(Url(c.path));
    CurlReply r = Curl(args);
    EXPECT_EQ(r.status, c.status) << c.path << " " << (c.extra.empty() ? "" : c.extra.back());
    if (c.status == 401) {
      // Every 401 must carry the challenge with the realm built from the product profile.
      EXPECT_TRUE(r.HeadHas(realm)) << r.head;
    }
  }
}

TEST_F(HttpServerTest, AccountsAreReadAgainOnlyByStart) {
  WriteAccounts("alice:secret\n");
  StartServer();
  auto before = server_->Accounts();
  WriteAccounts("carol:pw\n");
  std::vector<std::string> alice = {"--interface", "127.0.0.2", "-u", "alice:secret", Url("/x")};
  // The accounts file is rewritten after Start, but the old account still works until Start is
  // called again.
  EXPECT_EQ(Curl(alice).status, 404);
  ASSERT_TRUE(server_->Start(0).ok());
  EXPECT_EQ(Curl({"--interface", "127.0.0.2", "-u", "alice:secret", Url("/x")}).status, 401);
  EXPECT_EQ(Curl({"--interface", "127.0.0.2", "-u", "carol:pw", Url("/x")}).status, 404);
  // A request that took the old list keeps it whole.
  ASSERT_EQ(before->size(), 1u);
  EXPECT_EQ((*before)[0], "alice:secret");
}

TEST_F(HttpServerTest, RemotePeerWithoutAccountsIsRefused) {
  StartServer();
  // A remote peer gets 403 with a message when no accounts are set.
  CurlReply r = Curl({"--interface", "127.0.0.2", Url("/index.html")});
  EXPECT_EQ(r.status, 403);
  EXPECT_NE(r.body.find("No remote access accounts set up."), std::string::npos);
}

TEST_F(HttpServerTest, AccessLogShowsEscapedPaths) {
  ASSERT_TRUE(WriteSettingDword("KW_LogLocal", 1).ok());
  ASSERT_TRUE(WriteSettingDword("KW_LogRemote", 1).ok());
  WriteAccounts("alice:secret\n");
  StartServer();
  source_->config()->items[7] = {"abc", "a.mp3", 3};
  // The path decodes to markup followed by CR LF. The log must escape the angle brackets and show
  // CR and LF as blanks.
  Curl({Url("/stream/7/%3Cb%3Ex%0D%0Ay.mp3")});
  Curl({Url("/index.html?x=1")});  // pages are logged only with KW_LogPages
  Curl({"--interface", "127.0.0.2", "-u", "alice:secret", Url("/")});
  ASSERT_TRUE(WriteSettingDword("KW_LogPages", 1).ok());
  Curl({Url("/index.html?x=1")});
  Curl({Url("/httplog.html")});
  std::string log = ReadFile(appData_ + "/httplog.html");
  std::istringstream lines(log);
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  // The local page request made before KW_LogPages was set leaves no line. The three lines are the
  // stream, the remote request and the later page request, which is logged without its query.
  ASSERT_EQ(got.size(), 3u) << log;
  EXPECT_EQ(got[0].substr(0, 12), "127.0.0.1\t[ ");
  EXPECT_NE(got[0].find(" ]\t(user: local)\t&lt;b&gt;x  y.mp3<br>\r"), std::string::npos) << got[0];
  EXPECT_NE(got[1].find("127.0.0.2\t"), std::string::npos);
  EXPECT_NE(got[1].find("(user: alice)\t/<br>\r"), std::string::npos) << got[1];
  EXPECT_NE(got[2].find("\t/index.html<br>\r"), std::string::npos) << got[2];
}

TEST_F(HttpServerTest, PortsAboveTheRangeAreRefusedAndStopFreesThePort) {
  StartServer();
  uint16_t port = server_->Port();
  HttpServer other(nullptr);
  // A second server on a port in use must report EADDRINUSE, and 70000 must be refused as beyond
  // the port range.
  EXPECT_EQ(other.Start(port).code(), EADDRINUSE);
  EXPECT_FALSE(other.Start(70000).ok());
  server_->Stop();
  // After Stop the same port can be bound again.
  EXPECT_TRUE(other.Start(port).ok());
  other.Stop();
  // WebPortOrDefault falls back to the default for 0 and for any value above 65535, and keeps a
  // port inside the range.
  EXPECT_EQ(WebPortOrDefault(0, 8049), 8049u);
  EXPECT_EQ(WebPortOrDefault(65536, 8049), 8049u);
  EXPECT_EQ(WebPortOrDefault(99999, 8049), 8049u);
  EXPECT_EQ(WebPortOrDefault(8080, 8049), 8080u);
}

}  // namespace
}  // namespace hub::test
