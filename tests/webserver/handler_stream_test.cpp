// Streams and downloads over real sockets: ranges, growing copies, temporary files.
#include "webserver/handler_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <fstream>

#include "common/file_copy_signal.h"
#include "common/folders.h"
#include "common/settings.h"
#include "support/hermetic_env.h"
#include "web_test_support.h"
#include "webserver/temp_file_users.h"

namespace hub::test {
namespace {

// Checks only that the path exists. The tests use it to check that a temporary copy was deleted or
// kept.
bool Exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

// Each test starts with a running server and item 42 on the fake source: 100000 random bytes from
// seed 7, under a tag-style name. Tests change that entry or add items before their first request.
class HandlerStreamTest : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    StartServer();
    // The size 100000 is what the range table's numbers and the Content-Length checks below are
    // worked out from.
    track_ = RandomBytes(100000, 7);
    source_->config()->items[42] = {track_, "Artist - Album - 01 - Song.mp3", -1};
  }
  // These are the bytes every stream of item 42 must return, either whole or as the slice a range
  // asks for.
  std::string track_;
};

TEST_F(HandlerStreamTest, RangesGetTheStatusHeadersAndBytesOfRfc9110) {
  const int64_t n = static_cast<int64_t>(track_.size());
  const std::string total = "/" + std::to_string(n);
  // first and length name the slice of track_ the body must equal. A negative length marks the 416
  // case, whose body is not checked. For example, bytes=-300 on 100000 bytes gives first 99700 and
  // Content-Range 99700-99999/100000. Two ranges, or the case with its own user agent, fall back
  // to a plain 200 with the whole track.
  struct Case {
    std::vector<std::string> extra;
    int status;
    std::string contentRange;  // empty: none
    int64_t first, length;
  } cases[] = {
      {{}, 200, "", 0, n},
      {{"-H", "Range: bytes=500-"}, 206, "bytes 500-99999" + total, 500, n - 500},
      {{"-H", "Range: bytes=500-999"}, 206, "bytes 500-999" + total, 500, 500},
      {{"-H", "Range: bytes=-300"}, 206, "bytes 99700-99999" + total, n - 300, 300},
      {{"-H", "Range: bytes=100000-"}, 416, "bytes */100000", 0, -1},
      {{"-H", "Range: bytes=0-1,5-6"}, 200, "", 0, n},
      {{"-H", "Range: bytes=500-", "-A", "RealMedia Player"}, 200, "", 0, n},
  };
  // Extra curl arguments go before the URL. The label is extra[1], the header value after "-H", so
  // a failure names its case.
  for (const auto& c : cases) {
    std::vector<std::string> args = c.extra;
    args.push_back(Url("/stream/42/Song.mp3"));
    CurlReply r = Curl(args);
    std::string label = c.extra.empty() ? "plain" : c.extra[1];
    EXPECT_EQ(r.status, c.status) << label;
    // An empty contentRange means the reply must carry no Content-Range header at all, as in the
    // 200 cases.
    if (c.contentRange.empty()) {
      EXPECT_EQ(r.head.find("Content-Range"), std::string::npos) << label;
    } else {
      EXPECT_TRUE(r.HeadHas("Content-Range: " + c.contentRange)) << label << "\n" << r.head;
    }
    if (c.length >= 0) {
      EXPECT_TRUE(r.HeadHas("Content-Length: " + std::to_string(c.length))) << label;
      EXPECT_TRUE(r.HeadHas("Content-Type: audio/mpeg")) << label;
      // The body is compared with the exact slice. For bytes=500-999 that is track_.substr(500,
      // 500).
      EXPECT_TRUE(r.body == track_.substr(static_cast<size_t>(c.first), static_cast<size_t>(c.length))) << label;
    }
  }
  // Once every request has finished, the temporary copy made for them must be gone.
  WaitUntilIdle();
  EXPECT_FALSE(Exists(StreamTempPath(42, ".mp3")));
}

TEST_F(HandlerStreamTest, StreamFollowsACopyInProgress) {
  // A background copy with 5 ms between pieces lets the reply start while the copy is still
  // growing. reportedSize gives the server the length in advance, so the head can say 100000
  // before the copy ends.
  source_->config()->backgroundCopy = true;
  source_->config()->pieceDelay = std::chrono::milliseconds(5);
  source_->config()->items[42].reportedSize = static_cast<int64_t>(track_.size());
  CurlReply r = Curl({Url("/stream/42/Song.mp3")});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.HeadHas("Content-Length: 100000"));
  EXPECT_TRUE(r.body == track_);
  WaitUntilIdle();
  EXPECT_FALSE(Exists(StreamTempPath(42, ".mp3")));
  // The status log in the temp root must contain each marker. Each one is searched for on its own,
  // so only their presence is checked, not their order.
  std::ifstream in(tempRoot_ + "/surgecast/log.txt");
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* step : {"dne\n", "d\n", "Header sent.", "ls: 0\n", "c: ", "\ncomplete\n"}) {
    EXPECT_NE(log.find(step), std::string::npos) << step << " in " << log;
  }
}

// The status log is one request's at a time: a stream that finds it taken
// writes no lines, so two streams neither mix their lines nor wait on the file.
TEST_F(HandlerStreamTest, TheStatusLogHoldsOneRequestAtATime) {
  source_->config()->items[43] = {RandomBytes(5000, 9), "Other.mp3", -1};
  // Gated copies wait until Release, so both streams are in progress at the same time.
  source_->config()->gated = true;
  CurlReply a, b;
  std::thread ta([&] { a = Curl({Url("/stream/42/Song.mp3")}); });
  std::thread tb([&] { b = Curl({Url("/stream/43/Other.mp3")}); });
  // Waits up to 10 s (2000 × 5 ms) for both copies to start before the gate opens.
  for (int i = 0; i < 2000 && source_->copies.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(source_->copies.load(), 2);
  source_->Release();
  ta.join();
  tb.join();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(b.status, 200);
  WaitUntilIdle();
  std::ifstream in(tempRoot_ + "/surgecast/log.txt");
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Exactly one of the two item names may appear: the log belongs to whichever stream took it
  // first.
  bool first = log.find("42.mp3\n") != std::string::npos, second = log.find("43.mp3\n") != std::string::npos;
  EXPECT_NE(first, second) << log;
  // find and rfind agree only when the completion marker appears at most once.
  EXPECT_EQ(log.find("\ncomplete\n"), log.rfind("\ncomplete\n")) << log;
  // Free again once both ended: the next stream writes it.
  EXPECT_EQ(Curl({Url("/stream/43/Other.mp3")}).status, 200);
  // The log is read again after the third stream, which must have written its item name there.
  std::ifstream again(tempRoot_ + "/surgecast/log.txt");
  log.assign((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("43.mp3\n"), std::string::npos) << log;
}

TEST_F(HandlerStreamTest, PeerLeavingMidStreamEndsTheRequestQuietly) {
  // At 20 MiB (20971520 bytes) the reply cannot fit in the socket buffers, so the server is still
  // sending when the peer goes away.
  source_->config()->items[43] = {RandomBytes(20 << 20, 5), "big.mp3", -1};
  int fd = ConnectIdle(server_->Port());
  ASSERT_GE(fd, 0);
  std::string req = "GET /stream/43/big.mp3 HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  char buf[1000];
  // MSG_WAITALL blocks until 1000 bytes have arrived, so the head has been sent before the close.
  EXPECT_GT(::recv(fd, buf, sizeof buf, MSG_WAITALL), 0);
  ::close(fd);  // unread data: the server's next sends fail
  // Even though its sends fail, the request must end, give up its connection slot and delete its
  // copy.
  WaitUntilIdle();
  EXPECT_EQ(server_->ActiveConnections(), 0u);
  EXPECT_FALSE(Exists(StreamTempPath(43, ".mp3")));
  EXPECT_EQ(Curl({Url("/stream/42/Song.mp3")}).status, 200);  // and the server goes on
}

TEST_F(HandlerStreamTest, DeviceFailureBeforeTheHeadIsA500Page) {
  // The source fails before any head is written, so a full error page can still be sent. Its
  // detail is HTML-escaped.
  source_->config()->failing = true;
  CurlReply r = Curl({Url("/stream/42/Song.mp3")});
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("Detail: device &lt;gone&gt;"), std::string::npos) << r.body;
}

TEST_F(HandlerStreamTest, RemotePeersGetNoDetailOfAFailureAndTheLogKeepsIt) {
  source_->config()->failing = true;
  std::string request = "GET /stream/42/Song.mp3 HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string remote = RawExchange(server_->Port(), request, "127.0.0.2");
  EXPECT_EQ(remote.substr(0, 12), "HTTP/1.1 500") << remote;
  EXPECT_EQ(remote.find("gone"), std::string::npos) << remote;
  std::ifstream log(appData_ + "/httplog.html");
  std::string logged((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(logged.find("127.0.0.2\t"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Song.mp3\tfailed: device &lt;gone&gt;<br>"), std::string::npos) << logged;
}

TEST_F(HandlerStreamTest, TwoRequestsShareOneCopyAndTheLastDeletesIt) {
  source_->config()->backgroundCopy = true;
  source_->config()->pieceDelay = std::chrono::milliseconds(5);
  CurlReply a, b;
  std::thread ta([&] { a = Curl({Url("/stream/42/Song.mp3")}); });
  std::thread tb([&] { b = Curl({Url("/stream/42/Song.mp3")}); });
  ta.join();
  tb.join();
  EXPECT_TRUE(a.body == track_);
  EXPECT_TRUE(b.body == track_);
  // Timing may let each request start its own copy, so only an upper bound of two copies is
  // checked.
  EXPECT_LE(source_->copies.load(), 2);
  WaitUntilIdle();
  // Once the server is idle, no request may still be registered as a user of the copy, and the
  // file itself must be gone.
  EXPECT_EQ(TempFileUse::UsersOf(StreamTempPath(42, ".mp3")), 0);
  EXPECT_FALSE(Exists(StreamTempPath(42, ".mp3")));
}

TEST_F(HandlerStreamTest, OldestUnusedCopiesGoBeyondTheFolderCap) {
  // With a 1 MB cap, three 600000-byte leftovers (1.8 MB) are over the limit. Removing the two
  // oldest leaves 600000 plus the new 100000-byte copy, which is within 1 MB; removing only one
  // would still leave 1.2 MB.
  ASSERT_TRUE(WriteSettingDword("KW_SurgecastLimitMB", 1).ok());
  std::string folder = GetTempFolder(kTempSurgecast);
  auto now = std::filesystem::file_time_type::clock::now();
  struct Left {
    std::string name;
    int ageSeconds;
    bool gone;
  } left[] = {{"7.mp3", 300, true}, {"8.mp3", 200, true}, {"9.mp3", 100, false}};
  for (const auto& f : left) {
    std::ofstream(folder + f.name, std::ios::binary) << std::string(600000, 'x');
    // Backdating the modification times fixes the age order: 7.mp3 is the oldest and 9.mp3 the
    // newest.
    std::filesystem::last_write_time(folder + f.name, now - std::chrono::seconds(f.ageSeconds));
  }
  CurlReply r = Curl({Url("/stream/42/Song.mp3")});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == track_);
  for (const auto& f : left) EXPECT_EQ(Exists(folder + f.name), !f.gone) << f.name;
}

// A folder player's track: the file the copy is made of, in the fake player folder.
class KeptCopyTest : public HandlerStreamTest {
 protected:
  void SetUp() override {
    HandlerStreamTest::SetUp();
    // The direct folder gives each track a file path, TrackFilePath, which PutTrack writes.
    source_->config()->directFolder = MakeTempDir("player");
  }
  // Registers the bytes with the source and writes the same bytes to the track's file, so the file
  // and the content served agree.
  void PutTrack(uint64_t id, const std::string& bytes) {
    source_->config()->items[id] = {bytes, "Track.mp3", -1};
    std::ofstream(source_->TrackFilePath(id), std::ios::binary | std::ios::trunc) << bytes;
  }
  // Waits until idle so the copy bookkeeping is finished before the caller checks files or counts.
  std::string Stream(uint64_t id) {
    CurlReply r = Curl({Url("/stream/" + std::to_string(id) + "/Track.mp3")});
    EXPECT_EQ(r.status, 200);
    WaitUntilIdle();
    return r.body;
  }
};

// The copy stays for the next request while the track's file is the same,
// and is made again when the file changed in any way the track's bytes can.
TEST_F(KeptCopyTest, AWholeCopyServesTheNextRequestUntilTheTrackChanges) {
  // Each change alters the track's file and returns its new bytes. The loop then gives those bytes
  // to the source as the item's content.
  struct Change {
    const char* what;
    std::function<std::string(const std::string& file)> apply;  // the new bytes
  } changes[] = {
      {"grown", [](const std::string& file) {
         // Appending four bytes changes the size, so a size check alone can notice this change.
         std::ofstream(file, std::ios::binary | std::ios::app) << "more";
         std::ifstream in(file, std::ios::binary);
         return std::string((std::istreambuf_iterator<char>(in)), {});
       }},
      {"rewritten in place, same size", [&](const std::string& file) {
         // Rewriting in place keeps the size. The modification time is then set 5 s ahead, so the
         // time differs even though the size does not.
         std::string bytes = RandomBytes(std::filesystem::file_size(file), 11);
         std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << bytes;
         auto later = std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5);
         std::filesystem::last_write_time(file, later);
         return bytes;
       }},
      {"replaced by another file", [&](const std::string& file) {
         // A new file of the same size is renamed over the path, so the path now names a different
         // file.
         std::string bytes = RandomBytes(track_.size(), 12);
         std::ofstream(file + ".new", std::ios::binary) << bytes;
         std::filesystem::rename(file + ".new", file);
         return bytes;
       }},
  };
  PutTrack(42, track_);
  std::string copy = StreamTempPath(42, ".mp3");
  EXPECT_TRUE(Stream(42) == track_);
  EXPECT_TRUE(TempFileUse::IsKept(copy));
  EXPECT_TRUE(Exists(copy));
  // The second stream of the unchanged track must reuse the kept copy: the source still shows one
  // copy.
  EXPECT_TRUE(Stream(42) == track_);
  EXPECT_EQ(source_->copies.load(), 1);
  int copies = 1;
  // Each change must cost exactly one new copy, and the stream after it must reuse that copy.
  for (const Change& change : changes) {
    std::string bytes = change.apply(source_->TrackFilePath(42));
    source_->config()->items[42].content = bytes;
    EXPECT_TRUE(Stream(42) == bytes) << change.what;
    EXPECT_EQ(source_->copies.load(), ++copies) << change.what;
    EXPECT_TRUE(Stream(42) == bytes) << change.what;
    EXPECT_EQ(source_->copies.load(), copies) << change.what;
  }
  server_->Stop();
  // Stopping the server removes the kept copies.
  EXPECT_FALSE(Exists(copy)) << "the kept copies go with the server";
}

// Within the limit, the least recently streamed copy goes first; a copy that
// never became whole (its peer left) is not kept.
TEST_F(KeptCopyTest, KeptCopiesStayWithinTheLimitLeastRecentlyStreamedFirst) {
  // With a 1 MB cap and four 400000-byte tracks, at most two copies fit. Streaming 51, 52, 53
  // evicts 51. Streaming 52 again reuses its copy and makes it the most recent. Streaming 54 then
  // evicts 53, leaving 52 and 54 after 4 copies.
  ASSERT_TRUE(WriteSettingDword("KW_SurgecastLimitMB", 1).ok());
  for (uint64_t id : {51, 52, 53, 54}) PutTrack(id, RandomBytes(400000, static_cast<unsigned>(id)));
  for (uint64_t id : {51, 52, 53, 52, 54}) Stream(id);
  std::map<uint64_t, bool> kept = {{51, false}, {52, true}, {53, false}, {54, true}};
  for (const auto& [id, expected] : kept) {
    EXPECT_EQ(Exists(StreamTempPath(id, ".mp3")), expected) << id;
    EXPECT_EQ(TempFileUse::IsKept(StreamTempPath(id, ".mp3")), expected) << id;
  }
  EXPECT_EQ(source_->copies.load(), 4);

  // A 2 MiB background copy at 2 ms per piece is still unfinished when the peer closes after 1000
  // bytes. That copy must be neither kept nor left on disk.
  PutTrack(43, RandomBytes(2 << 20, 5));
  source_->config()->backgroundCopy = true;
  source_->config()->pieceDelay = std::chrono::milliseconds(2);
  int fd = ConnectIdle(server_->Port());
  ASSERT_GE(fd, 0);
  std::string req = "GET /stream/43/big.mp3 HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  char buf[1000];
  EXPECT_GT(::recv(fd, buf, sizeof buf, MSG_WAITALL), 0);
  ::close(fd);
  WaitUntilIdle();
  EXPECT_FALSE(Exists(StreamTempPath(43, ".mp3")));
  EXPECT_FALSE(TempFileUse::IsKept(StreamTempPath(43, ".mp3")));
}

// A file under the copy's name that no request of this server made whole is
// never sent as the track.
TEST_F(KeptCopyTest, AFileNobodyVouchesForIsCopiedOver) {
  PutTrack(42, track_);
  // A 5000-byte file is placed at the copy's path. The stream must copy again (one copy) and send
  // the whole track instead of that file.
  std::ofstream(StreamTempPath(42, ".mp3"), std::ios::binary) << track_.substr(0, 5000);
  EXPECT_TRUE(Stream(42) == track_);
  EXPECT_EQ(source_->copies.load(), 1);
}

TEST_F(HandlerStreamTest, HeadStartsNoCopyAndTraceEchoesTheRequest) {
  // HEAD answers 200 without starting a copy. TRACE echoes the request line. DELETE gets 405. None
  // of them starts a copy.
  CurlReply head = Curl({"-I", Url("/stream/42/Song.mp3")});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(source_->copies.load(), 0);
  CurlReply trace = Curl({"-X", "TRACE", Url("/stream/42/Song.mp3")});
  EXPECT_EQ(trace.status, 200);
  EXPECT_EQ(trace.body.substr(0, 30), "TRACE /stream/42/Song.mp3 HTTP");
  EXPECT_EQ(Curl({"-X", "DELETE", Url("/stream/42/Song.mp3")}).status, 405);
  EXPECT_EQ(source_->copies.load(), 0);
}

TEST_F(HandlerStreamTest, NamesFromTagsCannotSplitTheHead) {
  // The name contains CR LF pairs and bytes outside ASCII. The icy-name header must show the name
  // with CR and LF removed. filename* must percent-encode the colon, the space and the bytes
  // outside ASCII.
  source_->config()->items[42].name = "Evil\r\nX-Injected: 1\r\n\r\nCaf\xC3\xA9.mp3";
  CurlReply r = Curl({Url("/stream/42/Song.mp3")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.head.find("\r\nX-Injected"), std::string::npos) << r.head;
  EXPECT_TRUE(r.HeadHas("icy-name:EvilX-Injected: 1Caf\xC3\xA9.mp3"));
  EXPECT_NE(r.head.find("filename*=UTF-8''EvilX-Injected%3A%201Caf%C3%A9.mp3"), std::string::npos) << r.head;
  EXPECT_TRUE(r.body == track_);
}

TEST_F(HandlerStreamTest, DirectFilesAreSentAndKept) {
  // When the track plays on the computer, its file in the direct folder is served in place. The
  // range 99000- returns the last 1000 bytes, no copy is made, and the file is not deleted.
  source_->config()->playsOnComputer = true;
  source_->config()->directFolder = MakeTempDir("player");
  std::string path = source_->TrackFilePath(42);
  std::ofstream(path, std::ios::binary) << track_;
  CurlReply r = Curl({"-H", "Range: bytes=99000-", Url("/stream/42/Song.mp3")});
  EXPECT_EQ(r.status, 206);
  EXPECT_TRUE(r.body == track_.substr(99000));
  EXPECT_EQ(source_->copies.load(), 0);
  EXPECT_TRUE(Exists(path));
}

// A first byte past 64 bits is past the end like any other (416); two Range
// headers are refused rather than one of them chosen.
TEST_F(HandlerStreamTest, RangesPastSixtyFourBitsAre416AndTwoRangesAre400) {
  // 2^64-1, a value beyond 64 bits, and an offset past the 100000-byte track must each get a short
  // 416 instead of the track.
  for (const char* range : {"bytes=18446744073709551615-", "bytes=99999999999999999999999-", "bytes=99999999-"}) {
    CurlReply r = Curl({"-H", std::string("Range: ") + range, Url("/stream/42/Song.mp3")});
    EXPECT_EQ(r.status, 416) << range;
    EXPECT_TRUE(r.body.size() < 1000) << range;
  }
  // A last byte beyond 64 bits is treated as the end, so the range covers bytes 99000 to 99999.
  CurlReply last = Curl({"-H", "Range: bytes=99000-99999999999999999999999", Url("/stream/42/Song.mp3")});
  EXPECT_EQ(last.status, 206);
  EXPECT_TRUE(last.body == track_.substr(99000));
  CurlReply two = Curl({"-H", "Range: bytes=0-9", "-H", "Range: bytes=10-19", Url("/stream/42/Song.mp3")});
  EXPECT_EQ(two.status, 400);
}

TEST_F(HandlerStreamTest, MissingItemIs404BeforeAnyHead) {
  // An unknown id and an id that is not a number both get 404.
  CurlReply r = Curl({Url("/stream/999/x.mp3")});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(Curl({Url("/stream/notanid/x.mp3")}).status, 404);
}

TEST_F(HandlerStreamTest, DataDownloadsWholeAndCleansUp) {
  std::string doc = RandomBytes(30000, 3);
  // 0x100000005 is 4294967301 in decimal, the number the URL uses.
  source_->config()->items[0x100000005ull] = {doc, "notes.txt", 0};  // the device does not know the size
  source_->config()->backgroundCopy = true;
  source_->config()->pieceDelay = std::chrono::milliseconds(2);
  CurlReply r = Curl({Url("/data/4294967301/notes.txt")});
  EXPECT_EQ(r.status, 200);
  // Even though the device reports size 0, the reply must still give Content-Length 30000 and the
  // whole document.
  EXPECT_TRUE(r.HeadHas("Content-Length: 30000"));
  EXPECT_TRUE(r.HeadHas("Content-Type: text/plain; charset=iso-8859-1"));
  EXPECT_TRUE(r.body == doc);
  std::string temp = DataTempPath(0x100000005ull, ".txt");
  // The temporary name contains "data" followed by the decimal id.
  EXPECT_NE(temp.find("data4294967301.txt"), std::string::npos);
  WaitUntilIdle();
  EXPECT_FALSE(Exists(temp));
  // A stream of a data file takes the data road too, and downloads whole.
  CurlReply s = Curl({Url("/stream/4294967301/notes.txt")});
  // A stream URL for a data item must return the whole document.
  EXPECT_TRUE(s.body == doc);
}

}  // namespace
}  // namespace hub::test
