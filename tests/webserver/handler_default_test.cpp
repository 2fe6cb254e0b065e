// The default handler over real sockets: a folder skin and its zipped copy
// serve the same bytes; names that would leave the skin are refused; pages
// answer 503 while the player is away or busy.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/kdp_block.h"
#include "common/kdp_request_table.h"
#include "common/settings.h"
#include "support/hermetic_env.h"
#include "web_test_support.h"
#include "testdevice/memory_device.h"
#include "webserver/handler_default.h"
#include "webserver/handler_stream.h"
#include "webserver/skins.h"

namespace hub::test {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

void WriteZip(const std::string& path, const Files& files) {
  std::string temp = path + ".new";
  zipFile zf = zipOpen64(temp.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  for (const auto& [name, content] : files) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 1),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, content.data(), static_cast<unsigned>(content.size())), ZIP_OK);
    zipCloseFileInZip(zf);
  }
  zipClose(zf, nullptr);
  fs::rename(temp, path);
}

void WriteFolder(const std::string& root, const Files& files) {
  for (const auto& [name, content] : files) {
    fs::create_directories(fs::path(root + "/" + name).parent_path());
    std::ofstream(root + "/" + name, std::ios::binary) << content;
  }
}

// This process's threads below its own priority, each as its id and start
// (an id used again by a later thread has another start).
std::set<std::pair<std::string, std::string>> LoweredThreads() {
  auto fields = [](const fs::path& stat) {
    std::ifstream in(stat);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::vector<std::string> out{"", "", ""};  // the fields before the state, as numbered by proc(5)
    for (std::string field; rest >> field;) out.push_back(field);
    return out;
  };
  const std::string process = fields("/proc/self/stat").at(19);  // nice
  std::set<std::pair<std::string, std::string>> lowered;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::vector<std::string> f = fields(task.path() / "stat");
    if (f.size() > 22 && f[19] != process) lowered.emplace(task.path().filename(), f[22]);
  }
  return lowered;
}

// A player that keeps its volume, as a family does.
class VolumeDevice : public MemoryDevice {
 public:
  int volume = 40;
  int GetVolume() override { return volume; }
  int SetVolume(int v) override {
    volume = v;
    return 0;
  }
};

// Serves one request through the request block, as the manager does.
void Dispatch(KernelDevice& device, std::string_view operation, const std::function<void(KdpBlock&)>& fill) {
  const KdpRequestRow* row = FindKdpRequestNamed(operation);
  ASSERT_NE(row, nullptr) << operation;
  auto block = std::make_unique<KdpBlock>();
  block->selector = kKdpSelectorRequest;
  block->opcode = row->opcode;
  fill(*block);
  device.DispatchRequest(*block);
  EXPECT_EQ(block->errorCode, 0) << operation;
}

class HandlerDefaultTest : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    skins_ = appData_ + "/skins";
    fs::create_directories(skins_);
    files_ = {
        {"index.html", "<?include(header.html)?><h1><?print(title)?></h1>\n<?loop(AUDIOALL)?><p><?print(displayname)?>"
                       "</p><?endloop?>\r\n"},
        {"header.html", "<?set(title,Tracks)?><head>"},
        {"sub/index.html", "sub page <?print(devname)?>"},
        {"Page.HTML", "<?set(x,run)?>[<?print(x)?>]"},
        {"noindex/x.css", "x"},
        {"style.css", "body{}"},
        {"img.png", RandomBytes(300000, 7)},
        {"query.html", "[<?print(larg2)?>][<?print(hostname)?>][<?print(last_query)?>][<?printu(larg2)?>]"
                       "<?qcontrol(from_url,from_url)?>[<?print(qresult)?>]<?loop(from_url,from_url)?><?endloop?>"},
        {"esc.html", "<?include(../../../etc/passwd)?>|<?include(/etc/passwd)?>"},
        {"fail.html", "before<?loop(AUDIOALL)?><?print(artist)?><?endloop?>after"},
    };
    WriteFolder(skins_ + "/Default", files_);
    WriteZip(skins_ + "/Zipped.ksk", files_);
    device_.AddTrack("Aurora Tide", "Shore", "Wave", 1, "Ambient");
    server_ = std::make_unique<HttpServer>(&device_);
    server_->AddHandler(std::make_unique<HandlerDefault>(server_.get(), std::chrono::milliseconds(200)));
    server_->AddHandler(std::make_unique<HandlerStream>(server_.get()));
    ASSERT_TRUE(server_->Start(0).ok());
  }

  CurlReply Get(const std::string& path, std::vector<std::string> extra = {}) {
    extra.push_back("--path-as-is");
    extra.push_back(Url(path));
    return Curl(extra);
  }

  // Whether the device was asked for a track record since the last call.
  bool ReadRecords() {
    auto lock = device_.Lock();
    bool read = std::find(device_.calls.begin(), device_.calls.end(), "GetTrackInfo") != device_.calls.end();
    device_.calls.clear();
    return read;
  }

  std::string skins_;
  Files files_;
  VolumeDevice device_;
};

TEST_F(HandlerDefaultTest, FolderAndZippedSkinsServeTheSameBytes) {
  std::map<std::string, std::pair<int, std::string>> seen;
  for (std::string skin : {"Default", "Zipped.ksk"}) {
    EXPECT_TRUE(WriteSettingString("KW_Skin", skin).ok());
    struct Case {
      std::string path;
      int status;
      std::string bodyPart;
    } cases[] = {
        {"/", 200, "<head>\r\n<h1>Tracks</h1>\r\n<p>Aurora Tide - Shore - 01 - Wave</p>\r\n"},
        {"/sub/", 200, "sub page"},
        {"/sub", 200, "sub page"},
        {"/SUB/INDEX.html", 200, "sub page"},
        // One rule for both kinds: names and the page extension without case.
        {"/Page.HTML", 200, "[run]"},
        {"/page.html", 200, "[run]"},
        {"/INDEX.HTML", 200, "<h1>Tracks</h1>"},
        // A subfolder without an index page is not found, with or without its slash.
        {"/noindex/", 404, "index.html"},
        {"/NoIndex", 404, "index.html"},
        {"/style.css", 200, "body{}"},
        {"/img.png", 200, files_["img.png"]},
        {"/nothing/", 404, ""},
        {"/nothing.html", 404, ""},
    };
    for (const auto& c : cases) {
      CurlReply r = Get(c.path);
      EXPECT_EQ(r.status, c.status) << skin << c.path;
      EXPECT_NE(r.body.find(c.bodyPart), std::string::npos) << skin << c.path << ": " << r.body.substr(0, 200);
      // The zipped skin answers every path with the folder skin's bytes, its errors too.
      auto [it, added] = seen.emplace(c.path, std::make_pair(r.status, r.body));
      if (!added) {
        EXPECT_EQ(it->second.second, r.body) << c.path;
      }
    }
    CurlReply page = Get("/PAGE.html");
    EXPECT_EQ(page.body, "[run]\r\n") << skin;
    EXPECT_TRUE(page.HeadHas("Content-Type: text/html")) << page.head;
    CurlReply head = Get("/style.css", {"-I"});
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.HeadHas("Content-Length: 6"));
    EXPECT_EQ(Get("/", {"-X", "POST"}).status, 500);
    CurlReply trace = Get("/style.css", {"-X", "TRACE"});
    EXPECT_EQ(trace.status, 200);
    EXPECT_NE(trace.body.find("TRACE /style.css"), std::string::npos);
  }
}

// A track page for an id the player does not hold is not found, with a
// message; a page shows the Host it was asked by only when it is a host.
// A page made alone is made at the process's priority: a thread kept below
// it would wait for the processor behind every busy program on the computer.
TEST_F(HandlerDefaultTest, PagesMadeOneAtATimeAreMadeAtTheProcesssPriority) {
  const auto before = LoweredThreads();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Get("/?n=" + std::to_string(i)).status, 200);
  EXPECT_EQ(LoweredThreads(), before);
}

TEST_F(HandlerDefaultTest, AnUnknownTrackIs404AndOnlyAHostReachesAPage) {
  WriteFolder(skins_ + "/Default", {{"track.html", "<?loop(AUDIOSINGLE,from_url)?><h1><?print(title)?></h1><?endloop?>"},
                                    {"ids.html", "<?loop(AUDIOALL)?><?print(id)?><?endloop?>"}});
  ASSERT_TRUE(WriteSettingString("KW_Skin", "Default").ok());
  const std::string id = Get("/ids.html").body.substr(0, Get("/ids.html").body.find('\r'));
  ASSERT_FALSE(id.empty());
  CurlReply known = Get("/track.html?larg1=" + id);
  EXPECT_EQ(known.status, 200);
  EXPECT_NE(known.body.find("<h1>Wave</h1>"), std::string::npos) << known.body;
  const std::string alias = std::to_string(std::stoull(id) + (uint64_t{1} << 32));
  for (const std::string& none : {std::string("999999"), alias, std::string("abc"), std::string("%3Cb%3E")}) {
    CurlReply r = Get("/track.html?larg1=" + none);
    EXPECT_EQ(r.status, 404) << none;
    EXPECT_NE(r.body.find("The player holds no track "), std::string::npos) << none << ": " << r.body;
    EXPECT_EQ(r.body.find("<b>"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("<h1>"), std::string::npos) << r.body;
  }
  EXPECT_NE(Get("/query.html", {"-H", "Host: box.example:8049"}).body.find("[box.example:8049]"), std::string::npos);
  for (const char* host : {"Host: a b", "Host: a%0d%0aX: y", "Host: <script>alert(31)</script>"}) {
    CurlReply r = Get("/query.html", {"-H", host});
    EXPECT_EQ(r.status, 400) << host;
    EXPECT_EQ(r.body.find("alert(31)"), std::string::npos) << r.body;
  }
}

TEST_F(HandlerDefaultTest, ZippedSkinIsReadAgainWhenReplacedAndServesWholeFilesToConcurrentRequests) {
  ASSERT_TRUE(WriteSettingString("KW_Skin", "Zipped.ksk").ok());
  std::vector<std::future<CurlReply>> replies;
  for (int i = 0; i < 4; ++i) replies.push_back(std::async(std::launch::async, [&] { return Get("/img.png"); }));
  for (auto& f : replies) {
    CurlReply r = f.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, files_["img.png"]);
  }
  EXPECT_EQ(Get("/style.css").body, "body{}");
  Files changed = files_;
  changed["style.css"] = "body{color:red}";
  WriteZip(skins_ + "/Zipped.ksk", changed);
  EXPECT_EQ(Get("/style.css").body, "body{color:red}");
}

TEST_F(HandlerDefaultTest, NamesThatLeaveTheSkinAreRefused) {
  std::string secretFolder = MakeTempDir("secret");
  std::ofstream(secretFolder + "/secret.txt") << "SECRET-BYTES";
  std::ofstream(skins_ + "/secret.txt") << "SECRET-BYTES";
  fs::create_symlink(secretFolder + "/secret.txt", skins_ + "/Default/out.txt");
  fs::create_directory_symlink(secretFolder, skins_ + "/Default/outdir");
  ASSERT_TRUE(WriteSettingString("KW_Skin", "Default").ok());
  for (std::string value : {"../..", "..%2f..", "/etc", "Default/../..", "a%00b", "..", "secret.txt", "Missing"}) {
    CurlReply r = Get("/?newskin=" + value);
    std::string skin;
    ReadSettingString("KW_Skin", skin);
    EXPECT_EQ(skin, "Default") << value;
  }
  for (std::string path : {"/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/..%5c..%5cetc%5cpasswd",
                           "/....//....//x", "/../secret.txt", "/%2e%2e/secret.txt", "/out.txt", "/outdir/secret.txt",
                           "//etc/passwd", "/..%2fsecret.txt"}) {
    CurlReply r = Get(path);
    EXPECT_NE(r.status, 200) << path;
    EXPECT_EQ(r.body.find("SECRET-BYTES"), std::string::npos) << path;
    EXPECT_EQ(r.body.find("root:"), std::string::npos) << path;
  }
  CurlReply r = Get("/esc.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.find("root:"), std::string::npos);
  EXPECT_NE(r.body.find("Cannot include"), std::string::npos);
  // A listed skin is chosen, and stays chosen.
  EXPECT_NE(Get("/?newskin=Zipped.ksk").body.find("Tracks"), std::string::npos);
  std::string skin;
  ReadSettingString("KW_Skin", skin);
  EXPECT_EQ(skin, "Zipped.ksk");
  EXPECT_EQ(Get("/style.css").status, 200);
}

TEST_F(HandlerDefaultTest, RequestTextIsEscapedWherePagesShowIt) {
  ASSERT_TRUE(WriteSettingString("KW_Skin", "Default").ok());
  ASSERT_TRUE(WriteSettingString("SQL_LastSearchQuery", "SELECT <script>x</script>").ok());
  // A Host that is no host never reaches the page.
  CurlReply refused = Get("/query.html?larg1=quick&larg2=<script>&qcmd=<b>x&ltype=<i>",
                          {"-H", "Host: <img src=x onerror=alert(5)>"});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body.find("<img"), std::string::npos) << refused.body;
  CurlReply r = Get("/query.html?larg1=quick&larg2=<script>&qcmd=<b>x&ltype=<i>");
  EXPECT_EQ(r.status, 200);
  for (std::string raw : {"<script>", "<b>", "<i>", "<img"}) EXPECT_EQ(r.body.find(raw), std::string::npos) << raw;
  EXPECT_NE(r.body.find("[&lt;script&gt;]"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("Unknown loop type: '&lt;i&gt;'."), std::string::npos) << r.body;
}

TEST_F(HandlerDefaultTest, PagesAnswer503WhileThePlayerIsAwayOrBusy) {
  ASSERT_TRUE(WriteSettingString("KW_Skin", "Default").ok());
  // The server's threads read it under the device lock.
  auto setConnected = [&](int connected) {
    auto lock = device_.Lock();
    device_.connected = connected;
  };
  setConnected(0);
  CurlReply away = Get("/img.png");
  EXPECT_EQ(away.status, 503);
  EXPECT_NE(away.body.find("is not connected"), std::string::npos);
  setConnected(1);
  {
    std::promise<void> locked, release;
    std::thread holder([&] {
      auto lock = device_.Lock();
      locked.set_value();
      release.get_future().wait_for(std::chrono::seconds(20));
    });
    locked.get_future().wait();
    CurlReply busy = Get("/");
    release.set_value();
    holder.join();
    EXPECT_EQ(busy.status, 503);
    EXPECT_NE(busy.body.find("Thread timed out."), std::string::npos);
  }
  EXPECT_EQ(Get("/").status, 200);
}

// A page longer than a piece goes out as it is made, ended by the
// connection instead of a length, byte for byte the page; it is kept too and
// sent again without being made, unless longer than a streamed page kept.
TEST_F(HandlerDefaultTest, LongPageIsSentAsItIsMadeAndKept) {
  ASSERT_TRUE(WriteSettingString("KW_Skin", "Default").ok());
  std::string lines;
  for (int i = 0; lines.size() < 3 * kPagePieceBytes; ++i) {
    lines += "line " + std::to_string(i) + std::string(200, '.') + "\r\n";
  }
  WriteFolder(skins_ + "/Default", {{"long.html", "<?include(header.html)?>\r\n" + lines +
                                                      "<?loop(AUDIOSINGLE,1)?><?print(title)?><?endloop?>\r\n"}});
  ReadRecords();
  CurlReply made = Get("/long.html");
  EXPECT_EQ(made.status, 200);
  EXPECT_EQ(made.head.find("Content-Length"), std::string::npos) << made.head;
  EXPECT_EQ(made.body, "<head>\r\n\r\n" + lines + "Wave\r\n");
  EXPECT_TRUE(ReadRecords());
  CurlReply kept = Get("/long.html");
  EXPECT_EQ(kept.body, made.body);
  EXPECT_FALSE(ReadRecords()) << "the kept page was made again";
  EXPECT_TRUE(kept.HeadHas("Content-Length: " + std::to_string(made.body.size())));

  // A page sent as made beyond what is kept of one is made every time.
  std::string longer;
  while (longer.size() <= kMaxKeptStreamedPageBytes) longer += lines;
  WriteFolder(skins_ + "/Default", {{"longer.html", longer + "<?loop(AUDIOSINGLE,1)?><?print(title)?><?endloop?>\r\n"}});
  for (int i = 0; i < 2; ++i) {
    CurlReply r = Get("/longer.html");
    EXPECT_EQ(r.body, longer + "Wave\r\n");
    EXPECT_TRUE(ReadRecords()) << i;
  }
}

// A send adds a track at a time and the end of each copy moves the change
// count: the tracks page made after a track is added reads that track's
// record alone, and the one made after a copy ended reads none.
TEST_F(HandlerDefaultTest, TracksPageAfterATrackSentReadsThatTrackAlone) {
  ASSERT_TRUE(WriteSettingString("KW_Skin", "Default").ok());
  auto reads = [&] {
    auto lock = device_.Lock();
    const auto n = std::count(device_.calls.begin(), device_.calls.end(), "GetTrackInfo");
    device_.calls.clear();
    return n;
  };
  std::string page = Get("/").body;
  EXPECT_NE(page.find("Wave"), std::string::npos) << page;
  reads();
  for (int i = 0; i < 3; ++i) {
    const std::string title = "Sent " + std::to_string(i);
    {
      auto lock = device_.Lock();
      device_.AddSentTrack("Sender", "Batch", title);
    }
    page = Get("/").body;
    EXPECT_NE(page.find(title), std::string::npos) << page;
    EXPECT_EQ(reads(), 1) << title << " added";
    {
      auto lock = device_.Lock();
      device_.EndSentCopy();
    }
    EXPECT_EQ(Get("/").body, page);
    EXPECT_EQ(reads(), 0) << title << " copied";
  }
}

TEST_F(HandlerDefaultTest, DeviceFailureMidPageSendsWhatWasWritten) {
  ASSERT_TRUE(WriteSettingString("KW_Skin", "Default").ok());
  {
    auto lock = device_.Lock();
    device_.failingTracks.push_back(1);
  }
  CurlReply r = Get("/fail.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.substr(0, 6), "before");
  EXPECT_EQ(r.body.find("after"), std::string::npos);
  EXPECT_EQ(r.body.find("Error"), std::string::npos);
}

}  // namespace
}  // namespace hub::test

namespace hub::test {
namespace {

TEST_F(HandlerDefaultTest, DefaultSkinIsInstalledOnlyWhenMissing) {
  std::string shipped = MakeTempDir("shipped");
  std::ofstream(shipped + "/index.html") << "shipped";
  fs::rename(skins_ + "/Default", skins_ + "/Old");
  EXPECT_TRUE(InstallDefaultSkin(shipped));
  ASSERT_TRUE(WriteSettingString("KW_Skin", "Default").ok());
  EXPECT_EQ(Get("/").body, "shipped\r\n");
  std::ofstream(shipped + "/index.html") << "newer";
  EXPECT_TRUE(InstallDefaultSkin(shipped));
  EXPECT_EQ(Get("/").body, "shipped\r\n");
  EXPECT_FALSE(InstallDefaultSkin(shipped + "/none"));
}

}  // namespace
}  // namespace hub::test

namespace hub::test {
namespace {

// What a page shows of the player and the names are read once for a change
// count: pages of names made meanwhile (each at an address of its own, so
// none is a kept page) take them without the device lock, and the first page
// after a change reads them again.
TEST_F(HandlerDefaultTest, PagesOfNamesAreMadeWithoutTheDeviceLockUntilTheDeviceChanges) {
  ASSERT_TRUE(WriteSettingString("KW_Skin", "Default").ok());
  WriteFolder(skins_ + "/Default",
              {{"names.html", "<?print(volume)?>|<?loop(ARTISTS)?><?print(name)?>=<?print(count)?>;<?endloop?>"}});
  KernelId first;
  {
    auto lock = device_.Lock();
    device_.GetFirstTrack(first);
  }
  int page = 0;
  auto get = [&](bool held) {
    const std::string path = "/names.html?n=" + std::to_string(++page);
    if (!held) return Get(path);
    auto lock = device_.Lock();
    return Get(path);
  };
  struct Case {
    std::string change;
    std::function<void()> apply;
    std::string shown;
  } cases[] = {
      {"none", [] {}, "40|Aurora Tide=1;"},
      {"volume", [&] { Dispatch(device_, "SetVolume", [](KdpBlock& b) { b.n1 = 70; }); }, "70|Aurora Tide=1;"},
      {"artist",
       [&] {
         Dispatch(device_, "SetTrackArtist", [&](KdpBlock& b) {
           static_cast<KernelId&>(b.id1) = first;
           b.s1.Set("Boreal");
         });
       },
       "70|Boreal=1;"},
      {"track",
       [&] {
         auto lock = device_.Lock();
         device_.AddTrack("Aurora Tide", "Shore", "Swell", 2, "Ambient");
       },
       "70|Aurora Tide=1;Boreal=1;"},
      {"queue", [&] { Dispatch(device_, "EnqueueTrack", [&](KdpBlock& b) { static_cast<KernelId&>(b.id1) = first; }); },
       "70|Aurora Tide=1;Boreal=1;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    c.apply();
    // What is kept serves for KeptDeviceFacts::kMaxAge: on a machine too
    // slow to make the three pages within it, they are asked for again.
    for (int attempt = 1;; ++attempt) {
      const auto start = std::chrono::steady_clock::now();
      CurlReply replies[] = {get(false), get(true), get(true)};
      const bool late = std::chrono::steady_clock::now() - start >= KeptDeviceFacts::kMaxAge;
      const bool whole =
          std::all_of(std::begin(replies), std::end(replies), [](const CurlReply& r) { return r.status == 200; });
      if (!whole && late && attempt < 10) continue;
      for (size_t i = 0; i < std::size(replies); ++i) {
        EXPECT_EQ(replies[i].status, 200)
            << "page " << i << (i > 0 ? " with the lock held" : "") << ": " << replies[i].body;
        EXPECT_EQ(replies[i].body, c.shown + "\r\n") << "page " << i;
      }
      break;
    }
  }
}

TEST_F(HandlerDefaultTest, KeptPageIsSentAgainUntilSomethingItShowsChanges) {
  ASSERT_TRUE(WriteSettingString("KW_Skin", "Default").ok());
  WriteFolder(skins_ + "/Default",
              {{"state.html", "<?include(header.html)?>|<?loop(AUDIOALL)?><?print(displayname)?>;<?endloop?>|"
                              "<?loop(PLAYLISTS)?><?print(name)?>;<?endloop?>|<?loop(QUEUE)?><?print(id)?>="
                              "<?print(statuscode)?>;<?endloop?>|<?print(volume)?>"
                              // Reads a record whenever the page is made (the listing of all
                              // tracks is shared by the pages of one change count).
                              "<?loop(AUDIOSINGLE,1)?><?endloop?>"}});
  WriteFolder(skins_ + "/Other", {{"state.html", "other skin"}});
  KernelId first, second;
  {
    auto lock = device_.Lock();
    device_.GetFirstTrack(first);
    second = device_.AddTrack("Zed", "Zone", "Zero", 2, "Ambient");
  }
  struct Case {
    std::string change;
    std::function<void()> apply;
    std::string shown;  // in the next page
  } cases[] = {
      {"track", [&] { Dispatch(device_, "DeleteTrack", [&](KdpBlock& b) { static_cast<KernelId&>(b.id1) = second; }); },
       "|Aurora Tide - Shore - 01 - Wave;|"},
      {"tags",
       [&] {
         Dispatch(device_, "SetTrackTitle", [&](KdpBlock& b) {
           static_cast<KernelId&>(b.id1) = first;
           b.s1.Set("Swell");
         });
       },
       "- Swell;"},
      {"playlist", [&] { Dispatch(device_, "CreatePlaylist", [](KdpBlock& b) { b.s1.Set("Road"); }); }, "|Road;|"},
      {"queue",
       [&] { Dispatch(device_, "EnqueueTrack", [&](KdpBlock& b) { static_cast<KernelId&>(b.id1) = first; }); },
       "|1=q_current;|"},
      {"volume", [&] { Dispatch(device_, "SetVolume", [](KdpBlock& b) { b.n1 = 70; }); }, "|70"},
      {"playback",
       [&] {
         auto lock = device_.Lock();
         device_.OnTrackFinished(0);
       },
       "|1=q_alreadyplayed;|"},
      {"skin file", [&] { WriteFolder(skins_ + "/Default", {{"header.html", "<?set(title,Tracks)?><HEAD>"}}); },
       "<HEAD>"},
      {"track name setting", [] { WriteSettingString("JB_TrackDisplayFormat", "%T!").ok(); }, "|Swell!;|"},
      {"KW_Skin", [] { WriteSettingString("KW_Skin", "Other").ok(); }, "other skin"},
  };
  ReadRecords();
  for (const Case& c : cases) {
    CurlReply before = Get("/state.html");
    EXPECT_EQ(before.status, 200) << c.change;
    ReadRecords();
    CurlReply again = Get("/state.html");
    EXPECT_EQ(again.body, before.body) << c.change;
    EXPECT_FALSE(ReadRecords()) << c.change << ": the kept page was made again";
    c.apply();
    CurlReply after = Get("/state.html");
    EXPECT_NE(after.body.find(c.shown), std::string::npos) << c.change << ": " << after.body;
  }
}

TEST_F(HandlerDefaultTest, PagesThatCommandOrSearchOrListSkinsAreMadeEveryTime) {
  ASSERT_TRUE(WriteSettingString("KW_Skin", "Default").ok());
  // Reads a record whenever the page is made (the listing of all tracks is
  // shared by the pages of one change count).
  const std::string tracks = "<?loop(AUDIOSINGLE,1)?><?print(displayname)?><?endloop?>";
  const Files pages = {
      {"q.html", "<?qcontrol(from_url)?>" + tracks},
      {"search.html", "<?loop(SEARCH,quick,Wave)?><?endloop?>" + tracks},
      {"results.html", "<?loop(SEARCHRESULTS)?><?endloop?>" + tracks},
      {"skins.html", "<?loop(SKINS)?><?print(name)?><?endloop?>" + tracks},
      {"from_url.html", "<?loop(from_url)?><?endloop?>" + tracks},
  };
  WriteFolder(skins_ + "/Default", pages);
  for (const auto& [name, text] : pages) {
    std::string path = "/" + name + (name == "from_url.html" ? "?ltype=SKINS" : "");
    for (int i = 0; i < 2; ++i) {
      ReadRecords();
      EXPECT_EQ(Get(path).status, 200) << name;
      EXPECT_TRUE(ReadRecords()) << name << " request " << i;
    }
  }
  // A page cut short by the player is not kept either.
  {
    auto lock = device_.Lock();
    device_.failingTracks.push_back(1);
  }
  EXPECT_EQ(Get("/fail.html").body, "before");
  {
    auto lock = device_.Lock();
    device_.failingTracks.clear();
  }
  EXPECT_EQ(Get("/fail.html").body, "beforeafter\r\n");
}

}  // namespace
}  // namespace hub::test

namespace hub::test {
namespace {

// A player that says when a page first reads a track's record, and goes on
// only once another thread waits for the device (or after 20 s).
class WatchedDevice : public MemoryDevice {
 public:
  std::promise<void> firstRead;
  std::atomic<bool> armed{false};
  int GetTrackInfo(const KernelId& id, _AUDIODATA& record) override {
    if (armed.exchange(false)) {
      firstRead.set_value();
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (Mutex().Waiting() == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return MemoryDevice::GetTrackInfo(id, record);
  }
};

class PageSlicesTest : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    fs::create_directories(appData_ + "/skins/Default");
    std::ofstream(appData_ + "/skins/Default/tracks.html")
        << "<?loop(AUDIOALL)?><?print(displayname)?>;<?endloop?>";
    EXPECT_TRUE(WriteSettingString("KW_Skin", "Default").ok());
    for (int i = 0; i < kTracks; ++i) {
      char artist[32];
      std::snprintf(artist, sizeof artist, "Artist %04d", i);
      ids_.push_back(device_.AddTrack(artist, "Album", "Song", 1, "Pop"));
    }
    server_ = std::make_unique<HttpServer>(&device_);
    server_->AddHandler(std::make_unique<HandlerDefault>(server_.get()));
    ASSERT_TRUE(server_->Start(0).ok());
  }

  static constexpr int kTracks = 1500;  // several slices of records
  WatchedDevice device_;
  std::vector<KernelId> ids_;
};

// A page copies its records in slices and lets the device go between them:
// a change made while the page is being made is in it, and a track deleted
// before its record was read is not listed at all.
TEST_F(PageSlicesTest, AChangeWhileAPageIsMadeShowsInItWithoutTheDeletedTrack) {
  auto started = device_.firstRead.get_future();
  device_.armed = true;
  auto page = std::async(std::launch::async, [&] { return Curl({Url("/tracks.html")}); });
  ASSERT_EQ(started.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  {
    // Had between two slices of the page, never after it is made.
    auto lock = device_.TryLockFor(std::chrono::seconds(20));
    ASSERT_TRUE(lock.owns_lock());
    Dispatch(device_, "DeleteTrack", [&](KdpBlock& b) { static_cast<KernelId&>(b.id1) = ids_.back(); });
    device_.AddTrack("Artist 9999", "Album", "New", 1, "Pop");
  }
  CurlReply reply = page.get();
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.find("Artist " + std::to_string(kTracks - 1)), std::string::npos);
  EXPECT_NE(reply.body.find("Artist 9999 - Album - 01 - New;"), std::string::npos);
  EXPECT_NE(reply.body.find("Artist 0000 - Album - 01 - Song;Artist 0001"), std::string::npos);
  EXPECT_EQ(std::count(reply.body.begin(), reply.body.end(), ';'), kTracks);
}

// Pages of many clients at once are each whole and the same as one made
// alone, and none is refused.
TEST_F(PageSlicesTest, PagesMadeSideBySideAreEachWhole) {
  const CurlReply alone = Curl({Url("/tracks.html?alone=1")});
  ASSERT_EQ(alone.status, 200);
  ASSERT_EQ(std::count(alone.body.begin(), alone.body.end(), ';'), kTracks);
  std::vector<std::future<CurlReply>> pages;
  // Each address its own, so every page is made rather than sent again.
  for (int i = 0; i < 16; ++i) {
    pages.push_back(std::async(std::launch::async, [&, i] { return Curl({Url("/tracks.html?n=" + std::to_string(i))}); }));
  }
  for (auto& page : pages) {
    CurlReply reply = page.get();
    EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 200);
    EXPECT_TRUE(reply.body == alone.body);
  }
}

// A page made anew reads each track's record once, whatever it prints of it.
TEST_F(PageSlicesTest, APageReadsEachTrackOnce) {
  {
    auto lock = device_.Lock();
    device_.calls.clear();
  }
  CurlReply reply = Curl({Url("/tracks.html?once=1")});
  ASSERT_EQ(reply.status, 200);
  ASSERT_EQ(std::count(reply.body.begin(), reply.body.end(), ';'), kTracks);
  std::map<std::string, int> reads;
  {
    auto lock = device_.Lock();
    for (const std::string& call : device_.calls) ++reads[call];
  }
  EXPECT_EQ(reads["GetTrackInfo"], kTracks);
  for (const auto& [call, n] : reads) EXPECT_LE(n, kTracks) << call;
}

// Pages made at one change count share their listing: sixteen pages at once,
// each at an address of its own, read each track's record once between them
// and are each whole; after a change the next page reads them again.
TEST_F(PageSlicesTest, PagesOfOneChangeCountReadEachTrackOnceBetweenThem) {
  std::vector<std::future<CurlReply>> pages;
  {
    // Held until all sixteen wait for the device, so they make their listing at once.
    auto lock = device_.Lock();
    device_.calls.clear();
    for (int i = 0; i < 16; ++i) {
      pages.push_back(
          std::async(std::launch::async, [&, i] { return Curl({Url("/tracks.html?n=" + std::to_string(i))}); }));
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (device_.Mutex().Waiting() < pages.size() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::vector<CurlReply> replies;
  for (auto& page : pages) replies.push_back(page.get());
  for (const CurlReply& reply : replies) {
    EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 200);
    EXPECT_TRUE(reply.body == replies[0].body);
  }
  EXPECT_EQ(std::count(replies[0].body.begin(), replies[0].body.end(), ';'), kTracks);
  EXPECT_EQ(replies[0].body.find("Artist 0000 - Album - 01 - Song;Artist 0001"), 0u);
  auto reads = [&] {
    auto lock = device_.Lock();
    long n = std::count(device_.calls.begin(), device_.calls.end(), "GetTrackInfo");
    device_.calls.clear();
    return n;
  };
  EXPECT_EQ(reads(), kTracks);
  Dispatch(device_, "SetTrackTitle", [&](KdpBlock& b) {
    static_cast<KernelId&>(b.id1) = ids_[0];
    b.s1.Set("Tune");
  });
  CurlReply after = Curl({Url("/tracks.html?after=1")});
  EXPECT_EQ(after.body.find("Artist 0000 - Album - 01 - Tune;Artist 0001"), 0u) << after.body.substr(0, 200);
  EXPECT_EQ(reads(), kTracks);
}

// A kept listing answers the loop it was made for only: each artist and album
// asked at one change count lists its own tracks, made or kept.
TEST_F(PageSlicesTest, KeptListingsAnswerTheirOwnLoopOnly) {
  std::ofstream(appData_ + "/skins/Default/by.html")
      << "<?loop(from_url,from_url,from_url)?><?print(displayname)?>;<?endloop?>";
  const struct {
    std::string query;
    std::string shown;
  } cases[] = {
      {"ltype=AUDIOBYARTIST&larg1=Artist%200003", "Artist 0003 - Album - 01 - Song;\r\n"},
      {"ltype=AUDIOBYARTIST&larg1=Artist%200004", "Artist 0004 - Album - 01 - Song;\r\n"},
      {"ltype=AUDIOBYALBUM&larg1=Album&larg2=Artist%200005", "Artist 0005 - Album - 01 - Song;\r\n"},
      {"ltype=AUDIOBYALBUM&larg1=None&larg2=Artist%200005", "\r\n"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      CurlReply reply = Curl({Url("/by.html?" + c.query + "&round=" + std::to_string(round))});
      EXPECT_EQ(reply.body, c.shown) << c.query << " round " << round;
    }
  }
}

// After a change of the player the next page is made from the listing kept
// before it: a change of the queue reads no record, a change of some tracks'
// records reads those tracks only, and any other change reads them all. Each
// page is the one a server that kept nothing makes, in the same order, with
// albums shared by several artists (which the default order ranks by track
// number), tracks alike in every field, and a locked track.
class PatchedListingTest : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    fs::create_directories(appData_ + "/skins/Default");
    std::ofstream(appData_ + "/skins/Default/all.html")
        << "<?loop(AUDIOALL)?><?print(id)?>=<?print(displayname)?>;<?endloop?>";
    std::ofstream(appData_ + "/skins/Default/artist.html")
        << "<?loop(AUDIOBYARTIST,Artist 1)?><?print(id)?>=<?print(displayname)?>;<?endloop?>";
    EXPECT_TRUE(WriteSettingString("KW_Skin", "Default").ok());
    for (int i = 0; i < 30; ++i) {
      ids_.push_back(device_.AddTrack("Artist " + std::to_string(i % 5), "Album " + std::to_string(i % 4),
                                      "Song " + std::to_string(i), i % 7 + 1, "Pop"));
    }
    for (int i = 0; i < 3; ++i) ids_.push_back(device_.AddTrack("Twin", "Pair", "Same", 1, "Pop"));
    _AUDIODATA locked;
    locked.Init();
    locked.artist.Set("Artist 1");
    locked.album.Set("Album 1");
    locked.title.Set("Hidden");
    locked.locked = 1;
    ids_.push_back(device_.AddTrack(locked));
    server_ = std::make_unique<HttpServer>(&device_);
    server_->AddHandler(std::make_unique<HandlerDefault>(server_.get()));
    ASSERT_TRUE(server_->Start(0).ok());
  }

  // Sends the record of track `k` back through the request block, changed.
  void Edit(size_t k, const std::function<void(_AUDIODATA&)>& change) {
    _AUDIODATA record;
    record.Init();
    {
      auto lock = device_.Lock();
      device_.GetTrackInfo(ids_[k], record);
    }
    change(record);
    Dispatch(device_, "SetTrackInfo", [&](KdpBlock& b) {
      static_cast<KernelId&>(b.id1) = ids_[k];
      b.track = record;
    });
  }

  // The page, and how many records its making read.
  std::pair<std::string, long> Page(uint16_t port, const std::string& page) {
    {
      auto lock = device_.Lock();
      device_.calls.clear();
    }
    CurlReply reply =
        Curl({"http://127.0.0.1:" + std::to_string(port) + "/" + page + "?n=" + std::to_string(++requests_)});
    EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 200);
    auto lock = device_.Lock();
    return {reply.body, std::count(device_.calls.begin(), device_.calls.end(), "GetTrackInfo")};
  }

  long TrackCount() {
    auto lock = device_.Lock();
    KernelId id;
    long n = 0;
    for (int more = device_.GetFirstTrack(id); more != 0; more = device_.GetNextTrack(id)) ++n;
    return n;
  }

  MemoryDevice device_;
  std::vector<KernelId> ids_;
  int requests_ = 0;
};

TEST_F(PatchedListingTest, APageAfterAChangeReadsWhatChangedAndShowsWhatAFreshPageShows) {
  constexpr long kAll = -1;
  const struct Case {
    const char* name;
    std::function<void()> change;
    long reads;  // of the page of all tracks
  } cases[] = {
      {"a track queued",
       [&] { Dispatch(device_, "EnqueueTrack", [&](KdpBlock& b) { static_cast<KernelId&>(b.id1) = ids_[3]; }); }, 0},
      {"a title that sorts first", [&] { Edit(7, [](_AUDIODATA& r) { r.title.Set("0 First"); }); }, 1},
      {"an artist that joins the artist page", [&] { Edit(8, [](_AUDIODATA& r) { r.artist.Set("Artist 1"); }); }, 1},
      {"an album no track had", [&] { Edit(9, [](_AUDIODATA& r) { r.album.Set("Album 0 bis"); }); }, 1},
      {"a track number inside a shared album", [&] { Edit(4, [](_AUDIODATA& r) { r.trackNumber = 0; }); }, 1},
      {"one of the alike tracks",
       [&] {
         Edit(31, [](_AUDIODATA& r) { r.comment.Set("again"); });
         Edit(31, [](_AUDIODATA& r) { r.comment.Set(""); });
       },
       1},
      {"two tracks",
       [&] {
         Edit(1, [](_AUDIODATA& r) { r.year = 1999; });
         Edit(2, [](_AUDIODATA& r) { r.artist.Set("Artist 1"); });
       },
       2},
      {"a track locked", [&] { Edit(6, [](_AUDIODATA& r) { r.locked = 1; }); }, 1},
      {"the locked tracks unlocked",
       [&] {
         Edit(6, [](_AUDIODATA& r) { r.locked = 0; });
         Edit(33, [](_AUDIODATA& r) { r.locked = 0; });
       },
       2},
      {"a track deleted",
       [&] { Dispatch(device_, "DeleteTrack", [&](KdpBlock& b) { static_cast<KernelId&>(b.id1) = ids_[10]; }); },
       kAll},
      {"a track added", [&] { ids_.push_back(device_.AddTrack("Artist 1", "Album 2", "New", 3, "Pop")); }, kAll},
      {"a title after the structure changed", [&] { Edit(11, [](_AUDIODATA& r) { r.title.Set("Song 11 b"); }); }, 1},
  };
  Page(server_->Port(), "all.html");
  Page(server_->Port(), "artist.html");
  for (const Case& c : cases) {
    c.change();
    auto [all, reads] = Page(server_->Port(), "all.html");
    EXPECT_EQ(reads, c.reads == kAll ? TrackCount() : c.reads) << c.name;
    std::string artist = Page(server_->Port(), "artist.html").first;
    HttpServer fresh(&device_);
    fresh.AddHandler(std::make_unique<HandlerDefault>(&fresh));
    ASSERT_TRUE(fresh.Start(0).ok());
    EXPECT_EQ(all, Page(fresh.Port(), "all.html").first) << c.name;
    EXPECT_EQ(artist, Page(fresh.Port(), "artist.html").first) << c.name;
    fresh.Stop();
  }
  // What the changes did shows: the first title first, the hidden track listed.
  std::string all = Page(server_->Port(), "all.html").first;
  EXPECT_NE(all.find("Artist 1 - Album 1 - 00 - Hidden;"), std::string::npos) << all;
  std::string artist = Page(server_->Port(), "artist.html").first;
  EXPECT_NE(artist.find("Artist 1 - Album 0 - 02 - Song 8;"), std::string::npos) << artist;
}

// A page's walks have a place of their own that goes with the page: a
// client's listing under way neither moves nor loses its place, however many
// pages (each on a connection thread of its own) are made meanwhile.
TEST_F(PageSlicesTest, PagesLeaveAClientsWalkWhereItWas) {
  std::ofstream(appData_ + "/skins/Default/artist.html")
      << "<?loop(AUDIOBYARTIST,Artist 0003)?><?print(displayname)?>;<?endloop?>";
  KernelId at;
  // One client's steps through the request block, as the manager serves them.
  auto walk = [&](std::string_view operation) {
    auto block = std::make_unique<KdpBlock>();
    block->selector = kKdpSelectorRequest;
    block->opcode = FindKdpRequestNamed(operation)->opcode;
    block->callerThread = 4242;
    device_.DispatchRequest(*block);
    at = block->id1;
    return block->result;
  };
  ASSERT_NE(walk("GetFirstTrack"), 0);
  ASSERT_EQ(walk("GetNextTrack"), 1);
  ASSERT_TRUE(at == ids_[1]);
  for (size_t i = 0; i < kMaxWalkPlaces + 8; ++i) {
    CurlReply page = Curl({Url("/artist.html?n=" + std::to_string(i))});
    ASSERT_EQ(page.status, 200);
    ASSERT_EQ(page.body, "Artist 0003 - Album - 01 - Song;\r\n");
  }
  ASSERT_EQ(walk("GetNextTrack"), 1);
  EXPECT_TRUE(at == ids_[2]);
}

}  // namespace
}  // namespace hub::test
