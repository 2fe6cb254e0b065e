// The artist-information query against a loopback HTTP server of the test's
// own with recorded answers: rows, paging, check marks, addresses, escaping,
// an unreachable service, and the tag editor's art download.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "art_fixtures.h"
#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/registry/registry.h"
#include "platform/ui/controls.h"
#include "platform/ui/driver.h"
#include "shell/namespace/the_client.h"
#include "shell/options/artist_info.h"
#include "shell/options/tag_edit_dialog.h"
#include "support/hermetic_env.h"
#include "support/ui_pump.h"
#include "testdevice/memory_device.h"

namespace hub {
namespace {

namespace ui = platform::ui;
using ui::UiAction;

// Answers each GET with what `answer` gives for its target; records the targets.
class LoopbackServer {
 public:
  using Answer = std::function<std::pair<std::string, std::string>(const std::string& target)>;  // (type, body)
  // Binding to port 0 on loopback lets the kernel pick a free port, which getsockname reads back;
  // any setup failure throws, so the test does not go on without a server.
  explicit LoopbackServer(Answer answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("loopback server");
    port_ = ntohs(addr.sin_port);
    // Serving starts only once the port is known, so Address is valid as soon as the constructor
    // returns.
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() { Stop(); }
  // After a join the thread is no longer joinable, so a second call (such as the destructor after
  // an explicit Stop) returns at once. Setting stop_ first lets the loop see it within one 50 ms
  // poll, and the listener is closed only after the join.
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, since the serving thread appends while the test runs.
  std::vector<std::string> Targets() {
    std::lock_guard l(mutex_);
    return targets_;
  }

 private:
  // Handles one connection at a time: polls for a client in 50 ms slices so stop_ is checked
  // often, reads until the blank line ending the headers (giving up after 5 s of silence or at end
  // of stream), answers, and closes.
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buf[2048];
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 5000) <= 0) break;
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      // The target runs from after "GET " to the next space: "GET /img/cover.png HTTP/1.1" gives
      // "/img/cover.png". It is recorded before answering.
      std::string target = head.substr(4, head.find(' ', 4) - 4);
      {
        std::lock_guard l(mutex_);
        targets_.push_back(target);
      }
      auto [type, body] = answer_(target);
      // Content-Length and Connection: close tell the client where the body ends and that the
      // connection is not reused.
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      // send may take only part of the reply, so it loops until all is sent or an error occurs;
      // MSG_NOSIGNAL keeps a client that closed early from raising SIGPIPE.
      for (size_t off = 0; off < reply.size();) {
        ssize_t n = ::send(c, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }
  Answer answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> targets_;
};

// One page of the service's answer: albums as (title, date, label, url; "" leaves the url out).
std::string Page(const std::vector<std::array<std::string, 4>>& albums, std::optional<int> total) {
  // With no total, both TotalResults and TotalPages are left out, which the parser reports as no
  // page count.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProductInfo>\n";
  if (total) xml += "  <TotalResults>99</TotalResults>\n  <TotalPages>" + std::to_string(*total) + "</TotalPages>\n";
  for (const auto& a : albums) {
    // An empty url leaves the attribute out entirely; the parse then gives an empty detailsUrl.
    if (!a[3].empty()) xml += "  <Details url=\"" + a[3] + "\">\n";
    else xml += "  <Details>\n";
    xml += "    <Asin>B000</Asin>\n    <ProductName>" + a[0] + "</ProductName>\n    <ReleaseDate>" + a[1] +
           "</ReleaseDate>\n    <Manufacturer>" + a[2] + "</Manufacturer>\n  </Details>\n";
  }
  return xml + "</ProductInfo>\n";
}

// The tag and token settings show up as t= and dev-t= in the query. The device holds one track on
// "Second Light" by the artist searched for, so that album's row is marked as on the player;
// TearDown unbinds the device before deleting the key.
class ArtistQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectProduct("irivmgr", TheProductProfile());
    test::InstallProductKey(TheProductProfile().productRegistryKey);
    EXPECT_TRUE(WriteSettingString("Gen_TempPath", test::MakeTempDir("tmp")).ok());
    EXPECT_TRUE(WriteSettingString("URL_ArtistInfoTag", "tag-20").ok());
    EXPECT_TRUE(WriteSettingString("URL_ArtistInfoToken", "TOKEN").ok());
    device.AddTrack("Salt & Stone", "Second Light", "One");
    BindClient(&device);
  }
  void TearDown() override {
    BindClient(nullptr);
    EXPECT_TRUE(platform::Registry::Instance().DeleteKey(platform::Hive::CurrentUser, TheProductProfile().productRegistryKey).ok());
  }
  ui::ScopedUiDriver<> ui;
  test::MemoryDevice device;
};

TEST_F(ArtistQuery, LineValuesAndBlocks) {
  struct Case {
    const char* line;
    const char* value;
  } cases[] = {{"<ProductName>Glass</ProductName>", "Glass"},
               {"<a>", ""},
               {"x</a>", ""},
               {"</a><b>", ""},
               {"<ProductName>Salt &amp; Stone &#38; &#x263A;</ProductName>", "Salt & Stone & \xE2\x98\xBA"},
               {"<ProductName>&bogus; &#99999999;</ProductName>", "&bogus; &#99999999;"}};
  // A line gives the text between an opening tag and its closing tag, and "" when it has no such
  // pair. Named, decimal and hex references are decoded, the hex one into UTF-8 bytes, while
  // unknown names and code points out of range stay as written.
  for (const Case& c : cases) EXPECT_EQ(XmlLineValue(c.line), c.value) << c.line;

  // The middle album has no url, and the third's "&amp;" is unescaped in detailsUrl.
  ArtistAnswer a = ParseArtistAnswer(Page({{"A", "2001", "L1", "http://x/a"}, {"B", "2002", "L2", ""},
                                           {"C", "2003", "L3", "http://x/c&amp;d"}},
                                          3));
  ASSERT_EQ(a.albums.size(), 3u);
  EXPECT_EQ(a.totalPages, 3);
  EXPECT_EQ(a.albums[1].detailsUrl, "");
  EXPECT_EQ(a.albums[2].detailsUrl, "http://x/c&d");
  EXPECT_EQ(a.albums[2].label, "L3");
  EXPECT_FALSE(ParseArtistAnswer(Page({}, std::nullopt)).totalPages);
  EXPECT_TRUE(ParseArtistAnswer("").albums.empty());
}

TEST_F(ArtistQuery, PagesNumbersMarksAndAddresses) {
  // Requests for page 1 get three albums and a total of 2; any other page gets three albums and no
  // total, so the pager must keep the earlier total.
  LoopbackServer server([](const std::string& target) -> std::pair<std::string, std::string> {
    if (target.find("page=1&") != std::string::npos)
      return {"text/xml", Page({{"First Light", "1999", "Tidal", "http://shop/1"}, {"Second Light", "2001", "Tidal", ""},
                                {"Third", "2003", "Tidal", "http://shop/3"}},
                               2)};
    return {"text/xml", Page({{"P2 A", "", "", "http://shop/p2a"}, {"P2 B", "", "", "http://shop/p2b"},
                              {"P2 C", "", "", "http://shop/p2c"}},
                             std::nullopt)};
  });
  ASSERT_TRUE(WriteSettingString("URL_ArtistInfo", server.Address() + "/").ok());
  CArtistInfoDlg dlg("Salt & Stone");
  // The actions run in order while the dialog is modal: check page 1, press Prev on page 1, fetch
  // page 2 and check it, press Next on the last page, activate row 1, then OK. Only two targets
  // are recorded, so neither of the presses that do nothing sends a request.
  ui->Push({UiAction::Call([&] {
              EXPECT_EQ(dlg.Caption(), "Albums by 'Salt & Stone'");
              auto& list = dlg.Ctl<ui::ListView>(1179);
              ASSERT_EQ(list.ItemCount(), 3);
              EXPECT_EQ(list.ItemImage(0), 15);
              EXPECT_EQ(list.ItemImage(1), 34);  // on the player
              EXPECT_EQ(list.ItemText(2, 2), "3");
              EXPECT_EQ(dlg.FindControl(1250)->Text(), "1/2");
              EXPECT_EQ(dlg.Albums()[2].detailsUrl, "http://shop/3");
              EXPECT_EQ(dlg.Albums()[1].detailsUrl, "");
            }),
            UiAction::Press(1128),  // Prev on page 1: nothing
            UiAction::Press(1178),
            UiAction::Call([&] {
              auto& list = dlg.Ctl<ui::ListView>(1179);
              // Row 2 reads "3" on page 1 and "13" on page 2, so numbering runs on across pages at
              // ten per page: (2 - 1) × 10 + 2 + 1 = 13.
              EXPECT_EQ(list.ItemText(2, 2), "13");
              EXPECT_EQ(dlg.FindControl(1250)->Text(), "2/2");  // no TotalPages: the previous total
            }),
            UiAction::Press(1178),  // Next on the last page: nothing
            UiAction::Set(1179, "activate 1"), UiAction::Press(ui::kIdOk)});
  EXPECT_EQ(dlg.DoModal(), ui::kIdOk);
  auto targets = server.Targets();
  ASSERT_EQ(targets.size(), 2u);
  // The artist is percent-encoded (space as %20, & as %26), so its "&" cannot split the query.
  EXPECT_EQ(targets[0], "/onca/xml3?t=tag-20&dev-t=TOKEN&ArtistSearch=Salt%20%26%20Stone&mode=music&type=lite&page=1&f=xml");
  EXPECT_NE(targets[1].find("&page=2&"), std::string::npos);
  EXPECT_TRUE(ui->Messages().empty());
}

TEST_F(ArtistQuery, UnreachableOrUnsetServiceIsSaid) {
  CArtistInfoDlg unset("X");
  ui->Push({UiAction::Answer(ui::kIdOk), UiAction::Press(ui::kIdOk)});
  // The answer to the message box comes first, then OK closes the dialog; the unset address is
  // reported without any request.
  EXPECT_EQ(unset.DoModal(), ui::kIdOk);
  EXPECT_EQ(ui->Messages().at(0).text, "The address of the Amazon web service is not set (URL_ArtistInfo).");

  std::string address;
  {
    // The server is destroyed at the end of this block, so its port has nothing listening when the
    // dialog connects.
    LoopbackServer stopped([](const std::string&) { return std::pair<std::string, std::string>{"text/xml", ""}; });
    address = stopped.Address();
  }
  ASSERT_TRUE(WriteSettingString("URL_ArtistInfo", address).ok());
  CArtistInfoDlg dlg("X");
  ui->Push({UiAction::Answer(ui::kIdOk), UiAction::Call([&] {
              // After the failed request the pager shows 1/1 and the list stays empty.
              EXPECT_EQ(dlg.FindControl(1250)->Text(), "1/1");
              EXPECT_EQ(dlg.Ctl<ui::ListView>(1179).ItemCount(), 0);
            }),
            UiAction::Press(ui::kIdOk)});
  EXPECT_EQ(dlg.DoModal(), ui::kIdOk);
  // rfind(..., 0) == 0 is a prefix test, so the message may go on with more detail after this
  // sentence.
  EXPECT_EQ(ui->Messages().at(1).text.rfind("Could not reach the Amazon web service to look up the albums of X.", 0), 0u)
      << ui->Messages().at(1).text;
}

TEST_F(ArtistQuery, ArtButtonDownloadsThePicture) {
  test::Bytes png = test::MakePng(40, 40);
  // The answer needs the server's own address to point at the image, known only after
  // construction, so self is set afterwards; requests come only from the dialog, which runs later.
  LoopbackServer* self = nullptr;
  LoopbackServer server([&](const std::string& target) -> std::pair<std::string, std::string> {
    if (target == "/img/cover.png") return {"image/png", std::string(png.begin(), png.end())};
    return {"text/xml", "<Details url=\"http://x\">\n<ImageUrlMedium>" + self->Address() +
                            "/img/cover.png</ImageUrlMedium>\n</Details>\n"};
  });
  self = &server;
  ASSERT_TRUE(WriteSettingString("URL_ArtistInfo", server.Address()).ok());
  TagEditDlg dlg(TagEditDlg::kArt, {});
  dlg.artist = "Salt & Stone";
  dlg.album = "Second Light";
  dlg.allMp3 = dlg.oneAlbum = true;
  // Picture loading is replaced by one that always returns no bitmap, so only the download is
  // checked.
  dlg.loadArt = [](const std::string&) { return std::shared_ptr<const platform::media::Bitmap>(); };
  ui->Push({test::PumpUntil([&] { return dlg.Ready(); }), UiAction::Press(1277), UiAction::Press(ui::kIdOk)});
  ASSERT_EQ(dlg.DoModal(), ui::kIdOk);
  // The saved file keeps a fixed .jpg name even though the downloaded bytes are a PNG, copied
  // unchanged.
  EXPECT_TRUE(dlg.chosenImage.ends_with("/art/amazon.jpg")) << dlg.chosenImage;
  EXPECT_EQ(test::ReadFile(dlg.chosenImage), png);
  auto targets = server.Targets();
  ASSERT_EQ(targets.size(), 2u);
  // The first request carries the album title as keywords; the second fetches the image.
  EXPECT_NE(targets[0].find("ArtistSearch=Salt%20%26%20Stone&keywords=Second%20Light&"), std::string::npos);
}

}  // namespace
}  // namespace hub
