// Streams tracks through the web server the way a folder player is served
// (its files copied into the "surgecast" folder, as the device copies them)
// and through a plain sendfile server of the same files, alternated round by
// round: one client on a 50 MB track, 16 clients on it, and 16 clients asking
// for 33 KB tracks one connection a request.
//
//   bench_webserver                      both servers in this process
//   bench_webserver --against NAME URL50 URLSMALL[,URLSMALL...] NAME URL50 URLSMALL[,...]
//                                        two running servers (the manager and nginx)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/file_copy_signal.h"
#include "common/product_profile.h"
#include "webserver/handler_default.h"
#include "webserver/handler_stream.h"
#include "webserver/http_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBigBytes = 50u << 20;
constexpr size_t kSmallBytes = 33u << 10;
constexpr int kSmallTracks = 16;
constexpr int kClients = 16;
constexpr int kRounds = 5;
constexpr auto kSmallRoundTime = std::chrono::milliseconds(1500);

// A folder player: its files are not played where they are, so every stream
// of a track not at hand starts a copy, announced and written in blocks on a
// thread of its own as the device's copier writes it.
class FolderPlayerSource : public hub::StreamSource {
 public:
  explicit FolderPlayerSource(std::string folder) : folder_(std::move(folder)) {}
  ~FolderPlayerSource() override {
    for (auto& t : copies_) t.join();
  }
  int64_t TrackSize(uint64_t id) override {
    struct stat st {};
    return ::stat(TrackFilePath(id).c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }
  std::string TrackFileName(uint64_t id) override { return "Bench - Track " + std::to_string(id) + ".mp3"; }
  int64_t DataItemSize(uint64_t) override { return -1; }
  std::string DataItemName(uint64_t) override { return {}; }
  bool PlaysOnComputer() override { return false; }
  std::string TrackFilePath(uint64_t id) override { return folder_ + "/" + std::to_string(id) + ".mp3"; }
  void CopyTrack(uint64_t id, const std::string& target) override {
    uint64_t ticket = hub::AnnounceFileCopy(target);
    std::string from = TrackFilePath(id);
    std::lock_guard lock(mutex_);
    copies_.emplace_back([from, target, ticket] {
      int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
      int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      std::vector<char> block(256000);
      ssize_t n;
      while (in >= 0 && out >= 0 && (n = ::read(in, block.data(), block.size())) > 0) {
        if (::write(out, block.data(), static_cast<size_t>(n)) != n) break;
        if (hub::IsFileCopyAbandoned(ticket)) break;
      }
      if (in >= 0) ::close(in);
      if (out >= 0) ::close(out);
      hub::FinishFileCopy(target, ticket);
    });
  }
  void CopyDataItem(uint64_t, const std::string&) override {}

 private:
  std::string folder_;
  std::mutex mutex_;
  std::vector<std::thread> copies_;
};

// The reference: accept, read the head, send a head and sendfile the file.
class PlainServer {
 public:
  explicit PlainServer(std::string folder) : folder_(std::move(folder)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 128) != 0) std::abort();
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~PlainServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  uint16_t Port() const { return port_; }

 private:
  void Run() {
    std::vector<std::thread> workers;
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) break;
      workers.emplace_back([this, c] { Serve(c); });
      if (workers.size() > 256) {
        for (auto& w : workers) w.join();
        workers.clear();
      }
    }
    for (auto& w : workers) w.join();
  }
  // "GET /stream/<id>/..." sends <folder>/<id>.mp3.
  void Serve(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    std::string id = head.size() > 12 ? head.substr(12, head.find('/', 12) - 12) : "";
    int f = ::open((folder_ + "/" + id + ".mp3").c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(f, &st);
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(st.st_size) + "\r\n\r\n";
    // As nginx's tcp_nopush: the head leaves with the body's first segment.
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    off_t off = 0;
    while (off < st.st_size) {
      if (::sendfile(c, f, &off, static_cast<size_t>(st.st_size - off)) <= 0) break;
    }
    if (f >= 0) ::close(f);
    ::close(c);
  }
  std::string folder_;
  int fd_;
  uint16_t port_ = 0;
  std::thread thread_;
};

struct Url {
  uint16_t port = 0;
  std::string path;
};

Url ParseUrl(const std::string& text) {
  // http://127.0.0.1:PORT/path
  size_t hostAt = text.find("//");
  size_t colon = text.find(':', hostAt == std::string::npos ? 0 : hostAt);
  size_t slash = text.find('/', colon);
  if (hostAt == std::string::npos || colon == std::string::npos || slash == std::string::npos) {
    std::fprintf(stderr, "not a URL of the form http://127.0.0.1:PORT/path: %s\n", text.c_str());
    std::exit(2);
  }
  return {static_cast<uint16_t>(std::atoi(text.c_str() + colon + 1)), text.substr(slash)};
}

// One GET on a new connection; the bytes of the body and head received.
uint64_t Get(const Url& url, std::vector<char>& buf) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(url.port);
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return 0;
  }
  std::string req = "GET " + url.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  uint64_t got = 0;
  ssize_t n;
  while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0) got += static_cast<uint64_t>(n);
  ::close(fd);
  return got;
}

// Megabytes per second received by `clients` clients each getting `url` once.
double BigRate(const Url& url, int clients, size_t bytes) {
  std::atomic<uint64_t> total{0};
  auto begin = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      std::vector<char> buf(1 << 20);
      total += Get(url, buf);
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  if (total < static_cast<uint64_t>(clients) * bytes) std::fprintf(stderr, "short transfer\n");
  return static_cast<double>(total) / (1 << 20) / seconds;
}

// Requests per second of 16 clients asking for the small tracks in turn,
// one connection a request, for a fixed time.
double SmallRate(const std::vector<Url>& urls, size_t bytes) {
  std::atomic<uint64_t> done{0}, shortOnes{0};
  auto end = Clock::now() + kSmallRoundTime;
  auto begin = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      std::vector<char> buf(64 << 10);
      for (size_t k = static_cast<size_t>(i); Clock::now() < end; ++k) {
        if (Get(urls[k % urls.size()], buf) < bytes) ++shortOnes;
        ++done;
      }
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  if (shortOnes > 0) std::fprintf(stderr, "%llu short replies\n", static_cast<unsigned long long>(shortOnes.load()));
  return static_cast<double>(done) / seconds;
}

struct Target {
  std::string name;
  Url big;
  std::vector<Url> small;
};

// Runs every case on both targets, alternated, keeping each one's best round.
void Compare(const Target& a, const Target& b, size_t smallBytes) {
  struct Case {
    const char* what;
    const char* unit;
    double best[2] = {0, 0};
  } cases[] = {{"one client on a 50 MB track", "MB/s"},
               {"16 clients on a 50 MB track", "MB/s"},
               {"16 clients on 33 KB tracks, a connection a request", "requests/s"}};
  const Target* targets[2] = {&a, &b};
  // A first request of each track makes the copies both sides serve from.
  for (const Target* t : targets) {
    std::vector<char> buf(1 << 20);
    Get(t->big, buf);
    for (const Url& u : t->small) Get(u, buf);
  }
  for (int r = 0; r < kRounds; ++r) {
    for (int side = 0; side < 2; ++side) {
      const Target& t = *targets[(side + r) % 2];
      int slot = (side + r) % 2;
      cases[0].best[slot] = std::max(cases[0].best[slot], BigRate(t.big, 1, kBigBytes));
      cases[1].best[slot] = std::max(cases[1].best[slot], BigRate(t.big, kClients, kBigBytes));
      cases[2].best[slot] = std::max(cases[2].best[slot], SmallRate(t.small, smallBytes));
    }
  }
  for (const Case& c : cases) {
    std::printf("%s: %s %.0f %s, %s %.0f %s (%.2fx)\n", c.what, a.name.c_str(), c.best[0], c.unit, b.name.c_str(),
                c.best[1], c.unit, c.best[0] / c.best[1]);
  }
}

std::vector<Url> ParseUrlList(const std::string& text) {
  std::vector<Url> urls;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    urls.push_back(ParseUrl(text.substr(pos, comma - pos)));
    pos = comma + 1;
  }
  return urls;
}

void WriteFile(const std::string& path, size_t bytes, unsigned seed) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + seed);
  for (size_t left = bytes; left > 0;) {
    size_t n = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::strcmp(argv[1], "--against") == 0) {
    Target a{argv[2], ParseUrl(argv[3]), ParseUrlList(argv[4])};
    Target b{argv[5], ParseUrl(argv[6]), ParseUrlList(argv[7])};
    Compare(a, b, 1);
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--against NAME URL50 URLSMALL[,...] NAME URL50 URLSMALL[,...]]\n", argv[0]);
    return 2;
  }
  // Settings and temporary files of this run stay in a scratch folder.
  char tmpl[] = "/tmp/hubbench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  ::setenv("HUB_RUNTIME_DIR", (dir + "/run").c_str(), 1);
  ::setenv("HUB_CONFIG_DIR", (dir + "/config").c_str(), 1);
  ::setenv("HUB_REGISTRY", (dir + "/config/registry.db").c_str(), 1);
  std::filesystem::create_directories(dir + "/config");
  std::filesystem::create_directories(dir + "/player");
  hub::SelectProduct("kestmgr.exe", hub::TheProductProfile());

  std::string player = dir + "/player";
  WriteFile(player + "/1.mp3", kBigBytes, 1);
  for (int i = 0; i < kSmallTracks; ++i) WriteFile(player + "/" + std::to_string(100 + i) + ".mp3", kSmallBytes, 7);

  {
    hub::HttpServer server(nullptr);
    server.AddHandler(std::make_unique<hub::HandlerDefault>(&server));
    server.AddHandler(std::make_unique<hub::HandlerStream>(&server));
    server.SetStreamSource(std::make_unique<FolderPlayerSource>(player));
    if (!server.Start(0).ok()) return 1;
    PlainServer plain(player);
    auto urlsOf = [](uint16_t port) {
      Target t{"", {port, "/stream/1/Track.mp3"}, {}};
      for (int i = 0; i < kSmallTracks; ++i) t.small.push_back({port, "/stream/" + std::to_string(100 + i) + "/T.mp3"});
      return t;
    };
    Target web = urlsOf(server.Port()), ref = urlsOf(plain.Port());
    web.name = "web server (folder player)";
    ref.name = "plain sendfile server";
    Compare(web, ref, kSmallBytes);
    server.Stop();
  }
  std::filesystem::remove_all(dir);
  return 0;
}
