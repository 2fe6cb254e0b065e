// The default skin on a player whose tags and file names carry markup: a
// crawl from "/" finds only working pages with no markup of the player's in
// them; when Debian's chromium is installed, the browser's own view of the
// pages (DOM and screenshots) is checked too, in one browser for the suite.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <chrono>
#include <deque>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "common/settings.h"
#include "sql/sql_query_engine.h"
#include "support/child_process.h"
#include "support/hermetic_env.h"
#include "testdevice/memory_device.h"
#include "web_test_support.h"
#include "webserver/handler_default.h"
#include "webserver/handler_stream.h"
#include "webserver/template_nodes.h"

namespace hub::test {
namespace {

namespace fs = std::filesystem;

// Markup that must reach the browser as text only.
const char* const kHostile[] = {"<script>", "\"><img src=x", "' autofocus", "<svg", "<b>x", "<i>"};

// Returns the first of the two usual install paths that this process may execute, or an empty
// string, which the browser tests take as chromium not installed.
std::string Chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

// The value of the first string member `key` in a DevTools message, unescaped.
std::optional<std::string> JsonString(const std::string& message, const std::string& key) {
  // Matching on the key with the opening quote of its value passes over a member of that name
  // whose value is not a string; nesting is not tracked.
  const std::string name = "\"" + key + "\":\"";
  size_t at = message.find(name);
  if (at == std::string::npos) return std::nullopt;
  std::string out;
  // Appends a code point as UTF-8: one byte below 0x80, two below 0x800, three below 0x10000, four
  // above. For example, U+00E9 gives 0xC3 0xA9.
  auto utf8 = [&out](uint32_t c) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18), out += char(0x80 | (c >> 12 & 0x3F)), out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  };
  for (size_t i = at + name.size(); i < message.size(); ++i) {
    char c = message[i];
    // An unescaped quote ends the value, and a backslash that is the last byte is kept as itself.
    if (c == '"') return out;
    if (c != '\\' || i + 1 >= message.size()) {
      out += c;
      continue;
    }
    char e = message[++i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        // Four hex digits must follow the 'u'; when the message ends sooner, nothing is returned.
        if (i + 4 >= message.size()) return std::nullopt;
        uint32_t u = uint32_t(std::stoul(message.substr(i + 1, 4), nullptr, 16));
        i += 4;
        if (u >= 0xD800 && u < 0xDC00 && i + 6 < message.size() && message[i + 1] == '\\' && message[i + 2] == 'u') {
          uint32_t low = uint32_t(std::stoul(message.substr(i + 3, 4), nullptr, 16));
          u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        utf8(u);
        break;
      }
      default: out += e;  // " \ /
    }
  }
  return std::nullopt;
}

// Decodes standard Base64 for the screenshot data. Any character outside the alphabet, '=' padding
// included, is skipped, a byte is emitted each time eight bits have gathered, and bits left at the
// end are dropped.
std::string Base64Decode(const std::string& text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+' ? 62 : c == '/' ? 63 : -1;
    if (v < 0) continue;
    bits = bits << 6 | uint32_t(v);
    // count holds the bits not yet emitted, 0 to 7 after this step. For example, three characters
    // bring 18 bits: two bytes go out and two bits stay unused.
    if ((count += 6) >= 8) out += char(bits >> (count -= 8) & 0xFF);
  }
  return out;
}

// Headless chromium driven over its DevTools pipe (it reads commands on fd 3
// and writes answers and events on fd 4, each message ended by a NUL): one
// start serves every page a suite's browser tests show, where a start per
// page cost more than the pages. One tab, sized as --window-size=800,600.
class Browser {
 public:
  ~Browser() { Stop(); }

  // Spawns chromium with its DevTools pipe on fds 3 and 4, then opens a tab and attaches a flat
  // session, whose sessionId later tab commands carry. Returns false if any step fails; a browser
  // spawned but not answering is ended by Stop, which the destructor runs.
  bool Start() {
    int in[2], out[2];
    // O_CLOEXEC keeps these ends out of the child, except the two that the spawn's dup2 places on
    // 3 and 4, where the flag is cleared.
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]), ::close(in[1]);
      return false;
    }
    // Above 4, so that the child's dup2 onto 3 and 4 never meets its own source.
    for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) {
      int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, 10);
      ::close(*fd);
      *fd = moved;
    }
    std::vector<std::string> args = {Chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                      "--log-level=3", "--hide-scrollbars", "--window-size=800,600",
                                      "--remote-debugging-pipe", "--user-data-dir=" + MakeTempDir("chromium"),
                                      "about:blank"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 3);
    posix_spawn_file_actions_adddup2(&actions, out[1], 4);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // With the child's ends closed here, a read on receive_ sees end of file once chromium exits,
    // instead of waiting out the 60 s deadline.
    send_ = in[1];
    receive_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    // Each step needs the one before: createTarget yields a targetId, and attaching with flatten
    // yields a sessionId. A missing value at any step ends the start with false.
    auto target = Call("Target.createTarget", R"({"url":"about:blank"})");
    auto targetId = target ? JsonString(*target, "targetId") : std::nullopt;
    auto attached = targetId ? Call("Target.attachToTarget", R"({"targetId":")" + *targetId + R"(","flatten":true})")
                             : std::nullopt;
    auto session = attached ? JsonString(*attached, "sessionId") : std::nullopt;
    if (!session) return false;
    session_ = *session;
    // Page.enable makes the tab send the load events that Load waits for. The metrics override
    // pins the viewport at 800 by 600 with scale 1, so screenshots have a fixed size.
    return Call("Page.enable", "{}", true) &&
           Call("Emulation.setDeviceMetricsOverride", R"({"width":800,"height":600,"deviceScaleFactor":1,"mobile":false})",
                true);
  }

  // The page's markup once it has loaded, as --dump-dom prints it.
  std::optional<std::string> Dom(const std::string& url) {
    if (!Load(url)) return std::nullopt;
    auto answer = Call("Runtime.evaluate", R"({"expression":"document.documentElement.outerHTML","returnByValue":true})",
                       true);
    return answer ? JsonString(*answer, "value") : std::nullopt;
  }

  // A PNG of the page once it has loaded, as --screenshot writes it.
  std::optional<std::string> Screenshot(const std::string& url) {
    if (!Load(url)) return std::nullopt;
    auto answer = Call("Page.captureScreenshot", R"({"format":"png"})", true);
    auto data = answer ? JsonString(*answer, "data") : std::nullopt;
    if (!data) return std::nullopt;
    return Base64Decode(*data);
  }

 private:
  bool Load(const std::string& url) {
    // Events from earlier pages are dropped first, so WaitEvent cannot take an old load event for
    // this page's.
    events_.clear();
    std::string quoted;
    // The URL goes inside a JSON string, so quotes and backslashes get a backslash and other
    // characters pass as they are.
    for (char c : url) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    if (!Call("Page.navigate", R"({"url":")" + quoted + R"("})", true)) return false;
    return WaitEvent("Page.loadEventFired");
  }

  // Sends a command (to the tab when `inTab`) and answers its reply, or
  // nothing on an error reply, a closed pipe or after 60 s.
  std::optional<std::string> Call(const std::string& method, const std::string& params, bool inTab = false) {
    const int id = ++lastId_;
    std::string message = R"({"id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params +
                          (inTab ? R"(,"sessionId":")" + session_ + "\"" : "") + "}";
    message.push_back('\0');
    for (size_t sent = 0; sent < message.size();) {
      ssize_t n = ::write(send_, message.data() + sent, message.size() - sent);
      // A write interrupted by a signal is retried, and a short write continues where it stopped.
      // An error or a zero-byte write gives nothing.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      sent += size_t(n);
    }
    const std::string tag = R"("id":)" + std::to_string(id);
    while (auto reply = Next()) {
      // A reply is a message that does not start with {"method", in which "id":N is followed by
      // ',' or '}'. So a reply for id 12 is not taken as id 1's, and events read meanwhile are
      // kept for WaitEvent.
      size_t at = reply->find(tag);
      if (!reply->starts_with(R"({"method")") && at != std::string::npos &&
          (reply->compare(at + tag.size(), 1, ",") == 0 || reply->compare(at + tag.size(), 1, "}") == 0)) {
        // A reply with an error member and no result counts as a failed command.
        if (reply->find(R"("error":)") != std::string::npos && reply->find(R"("result":)") == std::string::npos)
          return std::nullopt;
        return reply;
      }
      events_.push_back(*reply);
    }
    return std::nullopt;
  }

  // Looks first through the events already kept, then reads more, keeping and checking each new
  // one in turn. Returns false when Next gives nothing, as on a closed pipe or 60 s without any
  // message.
  bool WaitEvent(const std::string& method) {
    const std::string tag = R"("method":")" + method + "\"";
    for (size_t i = 0;; ++i) {
      for (; i < events_.size(); ++i)
        if (events_[i].find(tag) != std::string::npos) return true;
      auto event = Next();
      if (!event) return false;
      events_.push_back(*event);
      // Steps back so that the outer ++i lands on the event just added, which the inner loop then
      // checks.
      --i;
    }
  }

  // The next message from the browser (60 s at most).
  std::optional<std::string> Next() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      // A whole message already buffered is returned before any read, since one read can bring
      // several messages or part of one.
      size_t end = buffer_.find('\0');
      if (end != std::string::npos) {
        std::string message = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return message;
      }
      // The time left is recomputed each round, so signals and partial reads do not stretch the 60
      // s.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{receive_, POLLIN, 0};
      int n = ::poll(&p, 1, int(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t got = ::read(receive_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, size_t(got));
    }
  }

  // Asks the browser to close, then ends it: 10 s, then SIGKILL.
  void Stop() {
    if (pid_ > 0) {
      Call("Browser.close", "{}");
      int status = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      pid_ = -1;
    }
    for (int* fd : {&send_, &receive_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  // pid_ is -1 when no browser runs. buffer_ holds bytes read past the last whole message, and
  // events_ holds the messages read since the last Load while waiting for replies.
  pid_t pid_ = -1;
  int send_ = -1, receive_ = -1;
  int lastId_ = 0;
  std::string session_;
  std::string buffer_;
  std::vector<std::string> events_;
};

// Each test gets a copy of the default skin and a player whose track fields, playlist name, data
// file name and last search query carry markup, plus two plain tracks, one of them locked. The
// player is served by the default, stream and data handlers.
class DefaultSkinTest : public WebServerTest {
 protected:
  // The browser stays up from the suite's first browser test to its end.
  static void TearDownTestSuite() { browser_.reset(); }
  void SetUp() override {
    WebServerTest::SetUp();
    fs::create_directories(appData_ + "/skins");
    fs::copy(HUB_DEFAULT_SKIN_DIR, appData_ + "/skins/Default", fs::copy_options::recursive);
    EXPECT_TRUE(WriteSettingString("SQL_LastSearchQuery", "SELECT <script>alert(6)</script>").ok());
    KernelId a = device_.AddTrack("\"><img src=x onerror=alert(2)>", "' autofocus onfocus='alert(3)",
                                  "<script>alert(1)</script>", 1, "&lt;b&gt;");
    KernelId b = device_.AddTrack("Aurora Tide", "Shore", "Wave", 2, "Ambient");
    KernelId locked = device_.AddTrack("Aurora Tide", "Shore", "Hidden", 3, "Ambient");
    device_.FindRecord(locked)->locked = 1;
    device_.AddPlaylist("<i>Mix</i>", {a, b, locked});
    device_.AddDataFileItem(device_.DataRoot(), "<svg onload=alert(4)>.txt", 1);
    device_.EnqueueTrack(a);
    SetLastSearchResults({});
    server_ = std::make_unique<HttpServer>(&device_);
    server_->AddHandler(std::make_unique<HandlerDefault>(server_.get()));
    server_->AddHandler(std::make_unique<HandlerStream>(server_.get()));
    server_->AddHandler(std::make_unique<HandlerData>(server_.get()));
    ASSERT_TRUE(server_->Start(0).ok());
  }

  // The suite's browser, started on first use; nothing when it would not start.
  static Browser* TheBrowser() {
    // A browser that fails to start is dropped, so each later test tries to start one again.
    if (!browser_) {
      browser_ = std::make_unique<Browser>();
      if (!browser_->Start()) browser_.reset();
    }
    return browser_.get();
  }

  MemoryDevice device_;
  // Being a static inline member lets the suite's tests share one browser; TearDownTestSuite
  // destroys it, which runs Stop.
  static inline std::unique_ptr<Browser> browser_;
};

// Links of a page that stay on the server's pages (not streams or downloads).
std::vector<std::string> PageLinks(const std::string& body) {
  std::vector<std::string> links;
  // Only double-quoted attributes with a leading slash are followed, so relative and absolute
  // links to other hosts are left out. &amp; is turned back into & so the query reaches the server
  // as the page wrote it.
  for (std::string attribute : {"href=\"/", "src=\"/"}) {
    for (size_t pos = body.find(attribute); pos != std::string::npos; pos = body.find(attribute, pos + 1)) {
      // start keeps the slash: for href="/a.html" it points at the '/', the last character of the
      // pattern.
      size_t start = pos + attribute.size() - 1;
      size_t end = body.find('"', start);
      if (end == std::string::npos) break;
      std::string link = body.substr(start, end - start);
      for (size_t p; (p = link.find("&amp;")) != std::string::npos;) link.replace(p, 5, "&");
      if (link.starts_with("/stream/") || link.starts_with("/data/")) continue;
      links.push_back(link);
    }
  }
  return links;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// True when some element of the markup has an event-handler attribute (on...=).
bool HasEventAttribute(const std::string& dom) {
  // Looks in each stretch from '<' to the next '>' for a blank, "on", at least one letter, then
  // '='. So <img onerror=x> matches, while " on=" or " onerror =" does not.
  for (size_t open = dom.find('<'); open != std::string::npos; open = dom.find('<', open + 1)) {
    size_t close = dom.find('>', open);
    if (close == std::string::npos) return false;
    std::string tag = dom.substr(open, close - open);
    for (size_t p = tag.find(" on"); p != std::string::npos; p = tag.find(" on", p + 1)) {
      size_t q = p + 3;
      while (q < tag.size() && std::isalpha(static_cast<unsigned char>(tag[q]))) ++q;
      if (q > p + 3 && q < tag.size() && tag[q] == '=') return true;
    }
  }
  return false;
}

TEST_F(DefaultSkinTest, CrawlFromTheIndexFindsOnlyWorkingPagesWithTheirMarkupEscaped) {
  // Runs a breadth-first walk from "/". seen holds every link ever queued, so each page is fetched
  // once, and at most 120 fetches bound the walk.
  std::deque<std::string> queue{"/"};
  std::set<std::string> seen{"/"};
  size_t pages = 0;
  while (!queue.empty() && pages < 120) {
    std::string path = queue.front();
    queue.pop_front();
    CurlReply r = Curl({"-g", Url(path)});
    ++pages;
    EXPECT_EQ(r.status, 200) << path;
    // An m3u address is checked line by line instead of for markup, and its lines are not
    // followed.
    if (path.find(".m3u") != std::string::npos) {
      // A playlist is plain text, no markup: each of its lines is one of the format's.
      std::istringstream lines(r.body);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.starts_with("#EXT") || line.starts_with("http://")) << path << ": " << line;
      }
      continue;
    }
    // Each page must hold none of the hostile fragments as raw text; their entity-escaped forms
    // still pass.
    for (const char* bad : kHostile) EXPECT_EQ(r.body.find(bad), std::string::npos) << path << " has " << bad;
    for (const auto& link : PageLinks(r.body)) {
      if (seen.insert(link).second) queue.push_back(link);
    }
  }
  EXPECT_GT(pages, 20u);
  // Every page the skin promises was reached.
  for (const char* page : {"/artists.html", "/albums.html", "/genres.html", "/tracks.html", "/playlists.html",
                           "/search.html", "/queue.html", "/data.html", "/skins.html", "/all.m3u", "/style.css",
                           "/logo.png"}) {
    EXPECT_TRUE(seen.count(page)) << page;
  }
  // The playlist of everything lists unlocked tracks with absolute addresses.
  CurlReply m3u = Curl({Url("/all.m3u")});
  // One header line plus two lines for each of the two unlocked tracks; the locked third track is
  // left out.
  EXPECT_EQ(std::count(m3u.body.begin(), m3u.body.end(), '\n'), 1 + 2 * 2) << m3u.body;
  EXPECT_NE(m3u.body.find("http://127.0.0.1:" + std::to_string(server_->Port()) + "/stream/"), std::string::npos);
}

// The pages' own labels: an artist's count is of tracks, playlists come by
// name whatever the case (as the player's folder lists them), and every
// search result can be queued as on the tracks page.
TEST_F(DefaultSkinTest, PagesSayWhatTheyCountSortPlaylistsAndQueueSearchResults) {
  InstallSqlQueryEngine();  // as the manager does at start
  // The three added playlist names differ in case, so their order shows that the sort ignores it.
  device_.AddPlaylist("Road Trip");
  device_.AddPlaylist("album");
  device_.AddPlaylist("P_cancel");
  const std::string artists = Curl({Url("/artists.html")}).body;
  EXPECT_NE(artists.find(">Aurora Tide</a> <a class=\"sub\" href=\"/albums.html?larg1=Aurora+Tide\">albums</a> "
                         "<span class=\"count\">tracks: "),
            std::string::npos)
      << artists;
  const std::string playlists = Curl({Url("/playlists.html")}).body;
  const size_t album = playlists.find(">album</a>"), cancel = playlists.find(">P_cancel</a>"),
               road = playlists.find(">Road Trip</a>");
  ASSERT_NE(road, std::string::npos) << playlists;
  // album before P_cancel requires ignoring case, since 'P' sorts before 'a' in byte order.
  EXPECT_LT(album, cancel) << playlists;
  EXPECT_LT(cancel, road) << playlists;
  const std::string found = Curl({"-g", Url("/search.html?larg1=quick&larg2=Aurora")}).body;
  // Every stream link of a result needs one enqueue link; &amp; is how the ampersands appear in
  // the page's markup.
  const size_t streams = CountOf(found, "class=\"stream\"");
  EXPECT_GT(streams, 0u) << found;
  EXPECT_EQ(CountOf(found, "/queue.html?qcmd=enqueue&amp;qarg1=AUDIOSINGLE&amp;qarg2="), streams) << found;
}

TEST_F(DefaultSkinTest, BrowserShowsMarkupAsTextAndOneStreamLinkPerTrack) {
  if (Chromium().empty()) GTEST_SKIP() << "chromium is not installed";
  Browser* browser = TheBrowser();
  ASSERT_TRUE(browser) << "chromium would not start";
  // The probe puts a script element into the search words of the URL.
  std::string probes = "/search.html?larg1=quick&larg2=<script>alert(7)</script>";
  for (std::string path : {"/tracks.html", "/track.html?larg1=1", "/playlists.html", "/data.html",
                           "/queue.html?qcmd=<b>x&ltype=<i>", probes.c_str()}) {
    auto dom = browser->Dom(Url(path));
    ASSERT_TRUE(dom) << path;
    // The DOM is the browser's own parse, so escaped text shows as &lt; and only real elements
    // appear. No script element and no on...= attribute may be in it.
    EXPECT_EQ(dom->find("<script"), std::string::npos) << path;
    EXPECT_FALSE(HasEventAttribute(*dom)) << path << *dom;
    for (const char* element : {"<svg", "<b>", "<b ", "<i>", "<i "}) EXPECT_EQ(dom->find(element), std::string::npos) << path;
    if (path == "/tracks.html") {
      EXPECT_NE(dom->find("&lt;script&gt;alert(1)"), std::string::npos) << *dom;
      // Exactly two stream links on the page, though the player holds three tracks, one of them
      // locked.
      EXPECT_EQ(CountOf(*dom, "href=\"/stream/"), 2u) << *dom;
    }
  }
}

// The distinct byte values of a PNG's pixel data (after inflating).
size_t DistinctPixelBytes(const std::string& png) {
  // Walks the chunks after the 8-byte PNG signature. Each chunk is a 4-byte big-endian length, a
  // 4-byte type, the data and a 4-byte CRC, hence the 12 added to length. All IDAT data is joined,
  // since one zlib stream spans it.
  std::string idat;
  for (size_t pos = 8; pos + 12 <= png.size();) {
    uint32_t length = (uint8_t(png[pos]) << 24) | (uint8_t(png[pos + 1]) << 16) | (uint8_t(png[pos + 2]) << 8) |
                      uint8_t(png[pos + 3]);
    std::string type = png.substr(pos + 4, 4);
    if (pos + 12 + length > png.size()) break;
    if (type == "IDAT") idat += png.substr(pos + 8, length);
    pos += 12 + length;
  }
  // Inflates into a fixed 64 MiB buffer; even at four bytes a pixel, 800 by 600 pixels plus a
  // filter byte per row come to 1,920,600 bytes. Any zlib error gives 0, which fails the test's
  // check.
  std::string raw(64 << 20, '\0');
  uLongf size = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(idat.data()),
                 idat.size()) != Z_OK) {
    return 0;
  }
  bool seen[256] = {};
  // Bytes are counted as they are, filter bytes included. More than 16 distinct values is the
  // test's sign that the page drew something.
  for (uLongf i = 0; i < size; ++i) seen[static_cast<unsigned char>(raw[i])] = true;
  return static_cast<size_t>(std::count(std::begin(seen), std::end(seen), true));
}

TEST_F(DefaultSkinTest, BrowserScreenshotsOfTheMainPagesShowSomething) {
  if (Chromium().empty()) GTEST_SKIP() << "chromium is not installed";
  Browser* browser = TheBrowser();
  ASSERT_TRUE(browser) << "chromium would not start";
  for (std::string path : {"/", "/tracks.html", "/track.html?larg1=2"}) {
    auto shot = browser->Screenshot(Url(path));
    ASSERT_TRUE(shot) << path;
    const std::string& png = *shot;
    ASSERT_GT(png.size(), 8u) << path;
    EXPECT_GT(DistinctPixelBytes(png), 16u) << path;
  }
}

}  // namespace
}  // namespace hub::test
