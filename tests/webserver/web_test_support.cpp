// Helpers of the web-server tests (see web_test_support.h).
#include "web_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "common/file_copy_signal.h"
#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/registry/registry.h"
#include "support/child_process.h"
#include "support/hermetic_env.h"
#include "webserver/handler_default.h"
#include "webserver/handler_stream.h"

namespace hub::test {
namespace {

}  // namespace

// Matches a whole header line. Appending CRLF keeps "Content-Length: 1" from matching a head that
// holds "Content-Length: 10", and because the head keeps its final CRLF, the last header line
// matches too.
bool CurlReply::HeadHas(const std::string& line) const { return head.find(line + "\r\n") != std::string::npos; }

// Runs curl through the shell. -i puts the response head in the output, and --noproxy '*' keeps
// loopback requests away from any configured proxy. Each argument is shell-quoted. If popen fails,
// the reply keeps its default values.
CurlReply Curl(const std::vector<std::string>& args) {
  std::string cmd = "curl -s -i --noproxy '*' --max-time 20";
  for (const auto& a : args) cmd += " " + ShellQuote(a);
  CurlReply reply;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return reply;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  // A curl killed by a signal reports -1 rather than an exit code.
  reply.exitCode = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  // The output is split at the first blank line, and the head keeps the CRLF of its last header
  // line. With no blank line, everything goes to the head and the body stays empty.
  size_t end = out.find("\r\n\r\n");
  reply.head = end == std::string::npos ? out : out.substr(0, end + 2);
  reply.body = end == std::string::npos ? "" : out.substr(end + 4);
  // The status code starts at offset 9, after "HTTP/1.1 ". For example, "HTTP/1.1 404 Not Found"
  // gives 404. The length check ensures all three digits are present.
  if (reply.head.size() > 12) reply.status = std::atoi(reply.head.c_str() + 9);
  return reply;
}

int ConnectFrom(uint16_t port, const std::string& from) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  // The 10-second receive timeout ends the recv loops of RawExchange and ExchangeKeepingOpen when
  // the server keeps the connection open, because recv then returns -1.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Opens a connection that sends nothing. The caller owns the descriptor and must close it.
int ConnectIdle(uint16_t port) { return ConnectFrom(port, "127.0.0.1"); }

// Reads until the server closes the connection or 10 seconds pass without data. Returns an empty
// string when the connection fails.
std::string RawExchange(uint16_t port, const std::string& bytes, const std::string& from) {
  int fd = ConnectFrom(port, from);
  if (fd < 0) return {};
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// Works like RawExchange but returns the still-open descriptor, which the caller must close. A
// kept-alive reply therefore costs the full receive timeout. Returns -1 with an empty reply when
// the connection fails.
int ExchangeKeepingOpen(uint16_t port, const std::string& bytes, std::string& reply, const std::string& from) {
  reply.clear();
  int fd = ConnectFrom(port, from);
  if (fd < 0) return -1;
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  return fd;
}

// The output is deterministic for a given seed. Each byte is the low 8 bits of an mt19937 draw, so
// NUL bytes can occur.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Releases the gate first so gated Copy calls stop waiting. The thread list is then swapped out
// under the lock and the threads are joined outside it, so no background copy outlives the source.
FakeSource::~FakeSource() {
  Release();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void FakeSource::Release() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex before notify_all, so a waiter checking `open_` cannot miss the release.
    open_ = true;
  }
  released_.notify_all();
}

int64_t FakeSource::TrackSize(uint64_t id) {
  std::lock_guard lock(mutex_);
  // In failing mode, the size query throws as a vanished device would. Unknown ids give -1.
  if (config_.failing) throw std::runtime_error("device <gone>");
  auto it = config_.items.find(id);
  return it != config_.items.end() ? it->second.reportedSize : -1;
}

std::string FakeSource::TrackFileName(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = config_.items.find(id);
  return it != config_.items.end() ? it->second.name : "";
}

std::string FakeSource::TrackFilePath(uint64_t id) {
  // The id is not checked against the items: id 7 always maps to directFolder + "/7.bin".
  return config()->directFolder + "/" + std::to_string(id) + ".bin";
}

void FakeSource::Copy(uint64_t id, const std::string& target) {
  // Counted before the gate, so a test can see that a copy started while it is still held back.
  ++copies;
  std::unique_lock lock(mutex_);
  // Waits at most 20 seconds for Release. After the timeout, the copy proceeds anyway.
  if (config_.gated) released_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
  auto it = config_.items.find(id);
  if (it == config_.items.end()) return;
  std::string content = it->second.content;
  std::chrono::milliseconds pieceDelay = config_.pieceDelay;
  if (!config_.backgroundCopy) {
    // Unlocked before writing, so other calls are not blocked for the piece delays.
    lock.unlock();
    return WriteCopy(content, target, pieceDelay);
  }
  AnnounceFileCopy(target);  // before returning, as the device does
  // Added while the lock is still held, so the destructor's swap cannot miss this thread. The
  // lambda captures its inputs by value because it outlives this call.
  threads_.emplace_back([content, target, pieceDelay] {
    WriteCopy(content, target, pieceDelay);
    FinishFileCopy(target);
  });
}

void FakeSource::WriteCopy(const std::string& content, const std::string& target, std::chrono::milliseconds pieceDelay) {
  std::ofstream out(target, std::ios::binary);
  // With a delay, the content is written in 7001-byte pieces, each flushed, so a reader sees the
  // file grow. For example, 20000 bytes are written as 7001, 7001 and 5998. Without a delay, it is
  // one write. Empty content leaves an empty file.
  size_t piece = pieceDelay.count() ? 7001 : content.size();
  for (size_t pos = 0; pos < content.size(); pos += piece) {
    out.write(content.data() + pos, static_cast<std::streamsize>(std::min(piece, content.size() - pos)));
    out.flush();
    if (pieceDelay.count()) std::this_thread::sleep_for(pieceDelay);
  }
}

void WebServerTest::SetUp() {
  SelectProduct("kestmgr.exe", TheProductProfile());
  // Deletes and reinstalls the product key so each test starts from the same registry state. The
  // settings then point at fresh temporary folders.
  EXPECT_TRUE(platform::Registry::Instance().DeleteKey(platform::Hive::CurrentUser, TheProductProfile().productRegistryKey).ok());
  InstallProductKey(TheProductProfile().productRegistryKey);
  appData_ = MakeTempDir("appdata");
  tempRoot_ = MakeTempDir("temp");
  EXPECT_TRUE(WriteSettingString("Gen_AppDataDir", appData_).ok());
  EXPECT_TRUE(WriteSettingString("Gen_TempPath", tempRoot_).ok());
}

void WebServerTest::TearDown() {
  // Stops the server before destroying it, so its threads end first.
  if (server_) server_->Stop();
  server_.reset();
}

void WebServerTest::StartServer(platform::NetServerLimits limits) {
  // `source_` stays valid only while the server owns the source.
  server_ = std::make_unique<HttpServer>(nullptr, limits);
  server_->AddHandler(std::make_unique<HandlerDefault>(server_.get()));
  server_->AddHandler(std::make_unique<HandlerStream>(server_.get()));
  server_->AddHandler(std::make_unique<HandlerData>(server_.get()));
  auto source = std::make_unique<FakeSource>();
  source_ = source.get();
  server_->SetStreamSource(std::move(source));
  // Port 0 lets the system pick a free port, which Port() reports afterwards.
  ASSERT_TRUE(server_->Start(0).ok());
  ASSERT_NE(server_->Port(), 0);
}

void WebServerTest::WriteAccounts(const std::string& text) {
  // The accounts file the server reads. Each call truncates it.
  std::ofstream(appData_ + "/httpauth.txt") << text;
}

void WebServerTest::WaitUntilIdle() const {
  // Polls every 10 ms, up to about 30 seconds. If connections remain, it returns without failing.
  for (int i = 0; i < 3000 && server_->ActiveConnections() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string WebServerTest::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(server_->Port()) + path;
}

}  // namespace hub::test
