// The template language on an in-memory player: tokenizer and parser edge
// cases, includes, loops, search and queue control.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/product_profile.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/registry/registry.h"
#include "sql/sql_query_engine.h"
#include "support/hermetic_env.h"
#include "testdevice/memory_device.h"
#include "webserver/http_response.h"
#include "webserver/request_variables.h"
#include "webserver/template_file.h"
#include "webserver/template_nodes.h"
#include "webserver/template_text.h"

namespace hub::test {
namespace {

// Serves page texts from an in-memory map instead of files. A name not in the map fails the load.
// The transparent comparator lets find take the string_view name without building a std::string.
class MapSource : public TemplateSource {
 public:
  std::map<std::string, std::string, std::less<>> files;
  bool Load(std::string_view name, std::string& text, std::string& detail) override {
    auto it = files.find(name);
    // The detail is set before the lookup, so a failed load still reports the requested name; the
    // include test expects it in "Cannot include 'none.html'.".
    detail = std::string(name);
    if (it == files.end()) return false;
    text = it->second;
    return true;
  }
};

// A player with playback state the queue commands can change.
class PlayerDevice : public MemoryDevice {
 public:
  // The starting values 40 and 0 are what SetRequestVariables reports as "40" and "Not Paused" in
  // EscapesRoundTripThroughLinks.
  int volume = 40;
  int paused = 0;
  int GetVolume() override { return volume; }
  // Stores the value as given, with no limits, so the 0 to 100 clamping seen in
  // QueueControlCommands comes from the queue command itself.
  int SetVolume(int v) override {
    volume = v;
    return 1;
  }
  int IsPaused() override { return paused; }
  int SetPaused(int p) override {
    paused = p;
    return 1;
  }
};

class TemplateTest : public ::testing::Test {
 protected:
  // Each test starts from a freshly deleted and reinstalled product key and from no remembered
  // search results, so SEARCHRESULTS and settings reads do not see values left by an earlier test.
  void SetUp() override {
    SelectProduct("kestmgr.exe", TheProductProfile());
    EXPECT_TRUE(platform::Registry::Instance().DeleteKey(platform::Hive::CurrentUser, TheProductProfile().productRegistryKey).ok());
    InstallProductKey(TheProductProfile().productRegistryKey);
    SetLastSearchResults({});
  }

  // Runs the text as page.html against the map source and this player. The map is passed by
  // reference so a test can read what the page set afterwards, such as search_error or qresult.
  // With playlist set, plainText is on, which prints tag text unescaped.
  std::string Render(std::string_view text, VariableMap& variables, bool playlist = false) {
    PageEnvironment environment{&source, nullptr};
    environment.plainText = playlist;
    TemplateOutput output;
    TemplateFile("page.html", environment).Run(text, output, variables, device);
    return output.Text();
  }
  std::string Render(std::string_view text) {
    VariableMap v;
    return Render(text, v);
  }

  MapSource source;
  PlayerDevice device;
};

// Each case traces one rule. An unclosed "<?xml version" prints nothing, while "a<?print(x)" keeps
// the text before the tag with no line end. "set(a, b)" keeps the blank, giving " b". A command
// with the wrong number of arguments prints its message and rendering goes on, so a rejected if
// prints T and its endif is then unknown. A trailing "\n" adds no empty line.
TEST_F(TemplateTest, LanguageEdgeCases) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"a<?print(x)?>b", "a1b\r\n"},
      {"<?xml version=\"1.0\"?>", "<?xml version=\"1.0\"?>\r\n"},
      {"<?xml version=\"1.0\"?><?print(x)?>", "<?xml version=\"1.0\"?>1\r\n"},
      {"<?xml version", ""},
      {"<?print(x,y)?>", "'print' command has wrong number of arguments.\r\n"},
      {"<?printu(x,y)?>", "'print' command has wrong number of arguments.\r\n"},
      {"<?set(a, b)?>[<?print(a)?>]", "[ b]\r\n"},
      {"a<?print(x)", "a"},
      {"<?else?>", "Unrecognized command 'else'.\r\n"},
      {"<?set(e,)?><?if(e)?>T<?else?>F<?endif?>", "'set' command has wrong number of arguments.F\r\n"},
      {"<?if(missing)?>T<?else?>F<?endif?>", "F\r\n"},
      {"<?if(x)?>T<?else?>F<?endif?>", "T\r\n"},
      {"<?if(x)?><?if(missing)?>a<?else?>b<?endif?>c<?endif?>", "bc\r\n"},
      {"<?if(x,y)?>T<?endif?>", "'if' command has wrong number of arguments.TUnrecognized command 'endif'.\r\n"},
      {"<? ?>x<?  ( a ) ?>", "x\r\n"},
      {"<?bogus(1)?>", "Unrecognized command 'bogus'.\r\n"},
      {"<?loop(NOPE)?>x<?endloop?>", "Unknown loop type: 'NOPE'.\r\n"},
      {"<?loop(<b>)?><?endloop?>", "Unknown loop type: '&lt;b&gt;'.\r\n"},
      {"<?set(v,,,1)?><?print(v)?>", "1\r\n"},
      {"one\r\ntwo\nthree", "one\r\ntwo\r\nthree\r\n"},
      {"one\ntwo\n", "one\r\ntwo\r\n"},
  };
  // A fresh map with x=1 per case keeps one case's set from reaching the next.
  for (const auto& c : cases) {
    VariableMap v{{"x", "1"}};
    EXPECT_EQ(Render(c.text, v), c.expected) << c.text;
  }
}

// head.html sets title in the same map the outer page then prints, and it reads the outer v. Each
// level of self.html prints one "s" before including itself again, so the count of leading s
// characters equals kMaxIncludeDepth before the depth message.
TEST_F(TemplateTest, IncludesShareVariablesAndStopAtDepth) {
  source.files["head.html"] = "<?set(title,Home)?>H<?print(v)?>";
  source.files["self.html"] = "s<?include(self.html)?>";
  VariableMap v{{"v", "1"}};
  EXPECT_EQ(Render("<?include(head.html)?>[<?print(title)?>]", v), "H1\r\n[Home]\r\n");
  EXPECT_EQ(Render("<?include(none.html)?>"), "Cannot include 'none.html'.\r\n");
  std::string deep = Render("<?include(self.html)?>");
  EXPECT_NE(deep.find("Cannot include 'self.html': nested too deeply."), std::string::npos);
  EXPECT_EQ(deep.find_first_not_of('s'), static_cast<size_t>(kMaxIncludeDepth));
}

// The escapes written in one pass give what their steps, one text
// replacement after another, give: every character and entity they touch,
// next to each other, doubled and cut.
TEST(TemplateTextTest, OnePassEscapesGiveWhatTheirStepsGive) {
  // The replacements run in order with "&amp;" last, so an entity is decoded once. For example,
  // "&amp;lt;" contains no "&lt;", so the last step turns it into "&lt;" and not "<".
  auto unescapeSteps = [](std::string t) {
    for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
      t = ReplaceAll(t, from, to);
    }
    return t;
  };
  // The raw "&" becomes "&amp;" before PassableEncode. Blanks become "+" only after it, so a raw
  // "+" has already been encoded (query "x|plus|y" gives "x+y") and a blank's "+" is not mistaken
  // for one. "%" goes to "%25" before any other percent text is added.
  auto passableSteps = [](std::string_view raw) {
    std::string passable = PassableEncode(ReplaceAll(raw, "&", "&amp;"));
    return HtmlEscape(ReplaceAll(ReplaceAll(passable, "%", "%25"), " ", "+"));
  };
  std::vector<std::string> texts = {"", "plain", "&", "&amp;", "&amp;lt;", "&&lt;gt;", "&lt&gt;;", "&#39;&quot;x",
                                    "&am", "a&b'c\"d<e>f", "x+y?z#1=2", "50% off %41", "two  blanks", "|amp|",
                                    "Ünïcode &amp;amp;"};
  // Every string of up to three pieces from the characters and entities the escapes touch.
  const std::vector<std::string> pieces = {"&", "amp;", "lt;", "&lt;", "&gt;", "&quot;", "&#39;", "&amp;", "+", "?",
                                           "#", "=", "'", "\"", "%", " ", "<", ">", "a"};
  // With 19 pieces this adds 19^3 = 6859 strings to the 15 listed ones.
  for (const auto& a : pieces) {
    for (const auto& b : pieces) {
      for (const auto& c : pieces) texts.push_back(a + b + c);
    }
  }
  for (const std::string& t : texts) {
    EXPECT_EQ(HtmlUnescape(t), unescapeSteps(t)) << t;
    EXPECT_EQ(PassableForLink(t), passableSteps(t)) << t;
  }
}

TEST_F(TemplateTest, EscapesRoundTripThroughLinks) {
  EXPECT_EQ(HtmlUnescape(HtmlEscape("<a href=\"x\">'&amp;'</a>")), "<a href=\"x\">'&amp;'</a>");
  EXPECT_EQ(PassableDecode(PassableEncode("a+b?c#d=e'f\"g")), "a+b?c#d=e'f\"g");
  // Each raw value goes through the whole trip: an attribute-safe link, the browser's HTML
  // unescape, the request-target decode, and the query split, which must give back the exact raw
  // text.
  for (std::string raw : {"a&b'c\"d<e>f", "x+y?z#1=2", "&amp;", "Ünïcode", "50% off %41", "two  blanks"}) {
    std::string link = PassableForLink(raw);
    EXPECT_EQ(link.find_first_of("\"'<>?# "), std::string::npos) << link;
    // What the browser sends back: the attribute's text, decoded by the server.
    std::string path;
    ASSERT_TRUE(DecodeRequestTarget("/p?v=" + HtmlUnescape(link), path));
    VariableMap pairs = QueryPairs(path);
    EXPECT_EQ(pairs["v"], raw);
  }
  // Pieces are cut before they are decoded: an escaped "&", "=" or "+"
  // stays inside its value, and only a bare "+" is a blank.
  VariableMap split = QueryPairs("/s.html?larg2=A%26B&x=C%2B%2B+d&n%3Dm=1%3D2&p=%7Cplus%7C");
  EXPECT_EQ(split["larg2"], "A&B");
  EXPECT_EQ(split["x"], "C++ d");
  EXPECT_EQ(split["n=m"], "1=2");
  EXPECT_EQ(split["p"], "+");
  EXPECT_EQ(split.size(), 4u);
  // The map holds escaped values and the passable twin.
  HttpRequest request;
  // In "name=a&b", "b" is a piece with no "=", so like "noequals" it sets no variable. larg1=quick
  // names the slast_ variable that holds larg2, HTML-escaped.
  request.path = "/p.html?q=x|plus|y&name=a&b&larg1=quick&larg2=<i>&noequals";
  VariableMap v;
  SetRequestVariables(device, request, v);
  EXPECT_EQ(v["q"], "x+y");
  EXPECT_EQ(v["q_passable"], "x|plus|y");
  EXPECT_EQ(v["name"], "a");
  EXPECT_EQ(v.count("b"), 0u);
  EXPECT_EQ(v["slast_quick"], "&lt;i&gt;");
  EXPECT_EQ(v["volume"], "40");
  EXPECT_EQ(v["paused"], "Not Paused");
  EXPECT_EQ(v.count("noequals"), 0u);
  EXPECT_NE(v["date"].find(", "), std::string::npos);
}

// b is added before a, and locked is hidden from the listings. Its use in the playlist and queue
// below shows which walks skip it and which still count it.
TEST_F(TemplateTest, TrackLoopsListInOrderAndSkipLockedTracks) {
  KernelId b = device.AddTrack("Band", "Second", "Bee", 2, "Rock");
  KernelId a = device.AddTrack("Band", "First", "Aye", 1, "Rock");
  KernelId locked = device.AddTrack("Band", "First", "Hidden", 3, "Jazz");
  device.FindRecord(locked)->locked = 1;
  KernelId other = device.AddTrack("<Other>", "X", "Zed", 1, "Pop");
  device.AddPlaylist("Mix", {locked, a, b});
  device.EnqueueTrack(a);
  device.EnqueueTrack(b);
  device.EnqueueTrack(locked);
  device.SetQueuePosition(1);

  // AUDIOALL yields a, b and other: three commas, with the locked track left out.
  std::string all = Render("<?loop(AUDIOALL)?><?print(id)?>,<?endloop?>");
  EXPECT_EQ(all.find(locked.IdText() + ","), std::string::npos);
  EXPECT_EQ(std::count(all.begin(), all.end(), ','), 3);
  // a is listed before b even though it was added after it.
  EXPECT_EQ(Render("<?loop(AUDIOBYARTIST,Band)?><?print(id)?> <?endloop?>"),
            a.IdText() + " " + b.IdText() + " \r\n");
  EXPECT_EQ(Render("<?loop(AUDIOBYGENRE,Pop)?><?print(displayname)?><?endloop?>"),
            "&lt;Other&gt; - X - 01 - Zed\r\n");
  // The playlist count 3 includes the locked track, while the PLAYLIST walk below skips it but
  // keeps plnum as positions 2 and 3.
  EXPECT_EQ(Render("<?loop(PLAYLISTS)?><?print(name)?>=<?print(count)?><?endloop?>"), "Mix=3\r\n");
  KernelId pl;
  device.GetFirstPlaylist(pl);
  EXPECT_EQ(Render("<?loop(PLAYLIST," + pl.IdText() + ")?><?print(plnum)?>:<?print(id)?> <?endloop?>"),
            "2:" + a.IdText() + " 3:" + b.IdText() + " \r\n");
  // With queue position 1 (zero-based) on b, the entries before it are already played and those
  // after it are not yet played. The locked track still appears in the queue.
  EXPECT_EQ(Render("<?loop(QUEUE)?><?print(aqnum)?><?print(statuscode)?> <?endloop?>"),
            "1q_alreadyplayed 2q_current 3q_notyetplayed \r\n");
  // Band's count of 3 also includes the locked track.
  EXPECT_EQ(Render("<?loop(ARTISTS)?><?print(name)?>:<?print(count)?> <?endloop?>"), "&lt;Other&gt;:1 Band:3 \r\n");
  EXPECT_EQ(Render("<?loop(AUDIOSINGLE," + other.IdText() + ")?><?print(artist)?>|<?print(tracknum)?>|<?print(codec)?>"
                   "<?endloop?>"),
            "&lt;Other&gt;|01|MP3\r\n");
  // Ids are 64-bit: one above 2^32 never names track 1; text is no id at all.
  EXPECT_EQ(Render("<?loop(AUDIOSINGLE,abc)?>x<?endloop?>"), "\r\n");
  // 2^64 does not fit in 64 bits and names no track. Adding 2^32 to a real id keeps the high word,
  // so it does not wrap onto the record.
  EXPECT_EQ(Render("<?loop(AUDIOSINGLE,18446744073709551616)?>x<?endloop?>"), "\r\n");
  EXPECT_EQ(Render("<?loop(AUDIOSINGLE," + std::to_string(other.RecordId() + (uint64_t{1} << 32)) + ")?>x<?endloop?>"),
            "\r\n");
  EXPECT_EQ(Render("<?loop(AUDIOSINGLE,999999)?>x<?endloop?>"), "\r\n") << "no such track: no empty record";
  // A nested loop over the same walk does not disturb the outer one.
  std::string nested = Render("<?loop(AUDIOALL)?>[<?loop(AUDIOALL)?>.<?endloop?>]<?endloop?>");
  EXPECT_EQ(nested, "[...][...][...]\r\n");
  std::string url = Render("<?loop(AUDIOSINGLE," + other.IdText() + ")?><?print(stream_url)?><?endloop?>");
  // The stream address is the display name percent-encoded ("<" as %3C, blank as %20) plus the
  // track's extension.
  EXPECT_EQ(url, "/stream/" + other.IdText() + "/%3COther%3E%20-%20X%20-%2001%20-%20Zed.mp3\r\n");
}

// A playlist page prints plain text on one line per entry: a tag's line
// break is a blank, and its "&" or quote is no entity.
TEST_F(TemplateTest, PlaylistPagesPrintPlainOneLineText) {
  // The artist has "&", quotes and angle brackets, and the title carries a CRLF and an address. A
  // length of 61 prints as length_secs 61.
  KernelId evil = device.AddTrack("A&B 'n' <C>", "L", "two\r\nhttp://evil.example/injected.mp3", 1);
  device.FindRecord(evil)->length = 61;
  const std::string page =
      "#EXTM3U<?loop(AUDIOALL)?>\n#EXTINF:<?print(length_secs)?>,<?print(displayname)?>\nhttp://h<?print(stream_url)?>"
      "<?endloop?>";
  VariableMap v;
  std::string m3u = Render(page, v, true);
  std::vector<std::string> lines;
  // The output is cut at each "\r\n". A piece without one fails, so the page must end with a line
  // break.
  for (size_t at = 0; at < m3u.size();) {
    size_t end = m3u.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << m3u;
    lines.push_back(m3u.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 3u) << m3u;
  EXPECT_EQ(lines[0], "#EXTM3U");
  // The title's CRLF became two blanks and its slashes were removed, giving "two
  // http:evil.exampleinjected.mp3". In plain text, "&" and quotes stay as typed.
  EXPECT_EQ(lines[1], "#EXTINF:61,A&B 'n' <C> - L - 01 - two  http:evil.exampleinjected.mp3");
  EXPECT_EQ(lines[2].rfind("http://h/stream/" + evil.IdText() + "/", 0), 0u) << lines[2];
  for (const std::string& line : lines) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  // An HTML page escapes it, on one line as well.
  EXPECT_EQ(Render("<?loop(AUDIOALL)?><?print(displayname)?><?endloop?>"),
            "A&amp;B &#39;n&#39; &lt;C&gt; - L - 01 - two  http:evil.exampleinjected.mp3\r\n");
}

TEST_F(TemplateTest, DataLoopsAndSkins) {
  // inner.txt sits in Docs, so the root's DATAFILES walk lists only the one root file.
  KernelId folder = device.AddDataFolder(device.DataRoot(), "Docs");
  device.AddDataFileItem(device.DataRoot(), "<svg onload=alert(4)>.txt", 2048);
  device.AddDataFileItem(folder, "inner.txt", 1);
  EXPECT_EQ(Render("<?loop(DATAFOLDERS)?><?print(filename)?><?endloop?>"), "Docs\r\n");
  EXPECT_EQ(Render("<?loop(DATAFILES)?><?print(filename)?>|<?print(ext)?>|<?print(filesize)?><?endloop?>"),
            "&lt;svg onload=alert(4)&gt;.txt|.txt|2.00 MB\r\n");
  std::string dl = Render("<?loop(DATAFILES)?><?print(dl_url)?><?endloop?>");
  EXPECT_EQ(dl.find_first_of("<> "), std::string::npos) << dl;

  std::string skins = MakeTempDir("skins");
  std::filesystem::create_directories(skins + "/Default");
  std::filesystem::create_directories(skins + "/Blue");
  // ".KSK" is accepted in either case and ".zip" is not. The listing then follows byte order of
  // the raw names, "<" (0x3C) before "B", "D" and "Z", with only the KW_Skin folder marked
  // selected.
  for (const char* f : {"/Zip.ksk", "/Other.zip", "/<b>.KSK"}) std::ofstream(skins + f) << "x";
  ASSERT_TRUE(WriteSettingString("KW_TestSkinsDir", skins).ok());
  ASSERT_TRUE(WriteSettingString("KW_Skin", "Blue").ok());
  EXPECT_EQ(Render("<?loop(SKINS)?><?print(name)?>=<?print(selected)?> <?endloop?>"),
            "&lt;b&gt;.KSK= Blue=selected Default= Zip.ksk= \r\n");
}

TEST_F(TemplateTest, SearchesReportEachFailureAndKeepResults) {
  InstallSqlQueryEngine();
  KernelId a = device.AddTrack("Aurora Tide", "Shore", "Wave", 1, "Ambient");
  device.AddTrack("Other", "Album", "Song", 1, "Rock");
  // Only track a matches "Aurora", and a found search leaves search_error empty.
  std::string found = Render("<?loop(SEARCH,quick,Aurora)?><?print(id)?><?endloop?>|<?print(search_error)?>");
  EXPECT_EQ(found, a.IdText() + "|\r\n");
  std::string stored;
  ASSERT_NE(ReadSettingString("SQL_LastSearchQuery", stored), 0);
  // A quick search ORs the term over the artist, album, genre and title fields.
  EXPECT_EQ(stored, "SELECT id FROM audio WHERE artist?'Aurora' OR album?'Aurora' OR genre?'Aurora' OR title?'Aurora';");
  // A later page sees the results and the statement.
  EXPECT_EQ(Render("<?loop(SEARCHRESULTS)?><?print(id)?><?endloop?>"), a.IdText() + "\r\n");
  EXPECT_NE(Render("<?print(last_query)?>").find("artist?&#39;Aurora&#39;"), std::string::npos);

  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      {"simple,Aurora", ""},
      {"quick,nothing-like-this", "No search results found."},
      {"bogus,x", "Invalid search type: bogus"},
      {"<b>,x", "Invalid search type: &lt;b&gt;"},
      {"advanced,artist = <", "SQL Error: "},
  };
  for (const auto& c : cases) {
    VariableMap v;
    std::string out = Render("<?loop(SEARCH," + c.args + ")?>.<?endloop?>", v);
    // Errors are compared by prefix, since an SQL message continues past "SQL Error: ". The loop
    // body is checked only on success, where one match prints one dot.
    EXPECT_EQ(v["search_error"].substr(0, c.error.size()), c.error) << c.args;
    if (c.error.empty()) {
      EXPECT_EQ(out, ".\r\n");
    }
  }
  // The last case's search failed, and SEARCHRESULTS now lists nothing.
  EXPECT_EQ(Render("<?loop(SEARCHRESULTS)?>x<?endloop?>"), "\r\n");
  VariableMap v;
  Render("<?loop(SEARCH,advanced,<script>)?><?endloop?>", v);
  EXPECT_EQ(v["last_sqlquery"], "&lt;script&gt;");
  // Through the installed engine: its full message, and its row limit holds for searches too.
  ASSERT_TRUE(WriteSettingDword("SQL_MaxRows", 1).ok());
  VariableMap limited;
  Render("<?loop(SEARCH,advanced,id > 0)?>.<?endloop?>", limited);
  EXPECT_EQ(limited["search_error"], "SQL Error: Too many rows.\n\nSQL_MaxRows\n1");
}

// Cases run in order against one player. Volume is clamped to 0 to 100, with an overflowing number
// taken as 100. "Pause" and "pause" toggle the state. The enqueue counts skip the locked track,
// and ids the player does not hold count 0.
TEST_F(TemplateTest, QueueControlCommands) {
  KernelId a = device.AddTrack("A", "L", "One", 1);
  KernelId locked = device.AddTrack("A", "L", "Two", 2);
  device.FindRecord(locked)->locked = 1;
  struct Case {
    std::string query;
    std::string result;
  } cases[] = {
      {"qcmd=volume&qarg1=150", "Volume set to 100%."},
      {"qcmd=volume&qarg1=-5", "Volume set to 0%."},
      {"qcmd=volume&qarg1=99999999999999999999", "Volume set to 100%."},
      {"qcmd=Pause", "Playback paused."},
      {"qcmd=pause", "Playback unpaused."},
      {"qcmd=", ""},
      {"qcmd=<b>x", "Unknown queue control command: &#39;&lt;b&gt;x&#39;."},
      {"qcmd=enqueue&qarg1=<i>", "Unknown enqueue loop type: &#39;&lt;i&gt;&#39;."},
      {"qcmd=enqueue&qarg1=AUDIOALL", "1 track(s) enqueued."},
      // Ids the player does not hold are not queued, nor counted.
      {"qcmd=enqueue&qarg1=AUDIOSINGLE&qarg2=4294967297", "0 track(s) enqueued."},
      {"qcmd=enqueue&qarg1=AUDIOSINGLE&qarg2=" + std::to_string(a.RecordId() + (uint64_t{1} << 32)), "0 track(s) enqueued."},
      {"qcmd=enqueue&qarg1=AUDIOSINGLE&qarg2=18446744073709551615", "0 track(s) enqueued."},
      {"qcmd=clear", "Active Queue cleared."},
      {"qcmd=enqueue&qarg1=AUDIOSINGLE&qarg2=" + a.IdText(), "1 track(s) enqueued."},
      {"qcmd=skipto&qarg1=" + a.IdText(), "Skipped to: A - L - 01 - One."},
      {"qcmd=skipto&qarg1=" + std::to_string(a.RecordId() + (uint64_t{1} << 32)), "No such track in the Active Queue."},
      {"qcmd=skipto&qarg1=999999", "No such track in the Active Queue."},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.path = "/q.html?" + c.query;
    VariableMap v;
    SetRequestVariables(device, request, v);
    // The from_url arguments take qcmd, qarg1 and the others from the variables
    // SetRequestVariables put in v. The cases give them only in the query.
    EXPECT_EQ(Render("<?qcontrol(from_url,from_url,from_url,from_url)?><?print(qresult)?>", v), c.result + "\r\n")
        << c.query;
  }
  // 100 comes from the last volume case, and the queue holds only a after the clear and single
  // enqueue.
  EXPECT_EQ(device.volume, 100);
  ASSERT_EQ(device.Queue().size(), 1u);
  EXPECT_EQ(device.Queue()[0].RecordId(), a.RecordId());
  // Above 2^32 the id keeps both words, and names no track of the player.
  Render("<?qcontrol(enqueue,AUDIOSINGLE,4294967297)?>");
  EXPECT_EQ(device.Queue().size(), 1u);
  // Once per pass inside a loop.
  Render("<?qcontrol(clear)?><?loop(AUDIOALL)?><?qcontrol(enqueue,AUDIOALL)?><?endloop?>");
  EXPECT_EQ(device.Queue().size(), 1u);
}

}  // namespace
}  // namespace hub::test
