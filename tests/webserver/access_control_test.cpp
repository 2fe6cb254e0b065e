/*
 * Checks the server's small helpers on fixed inputs: credential decoding, account lines, local
 * peers, logged paths, header-safe names, and the status and MIME tables.
 */
#include "webserver/access_control.h"

#include <gtest/gtest.h>

#include "webserver/http_response.h"

namespace hub {
namespace {

// Blanks, line breaks and padding are skipped. A lone "Y" still yields a byte, its six bits padded
// with zeros, and a NUL byte is kept.
TEST(AccessControlTest, Base64DecodesLenientlyAndKeepsEveryByte) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"YWxcN1T6w3LerkR7", "alice:secret"},
      {"YWxp Y2U6\r\nc2VjcmV0==", "alice:secret"},
      {"YQ", "a"},
      {"YWI", "ab"},
      {"Y", std::string(1, '\x60')},
      {"YQBi", std::string("a\0b", 3)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeBase64Lenient(c.in), c.out) << c.in;
}

// A '#' starts a comment anywhere on a line, and blanks around an entry are trimmed. A line
// without a colon is dropped, so these five lines give two accounts.
TEST(AccessControlTest, AccountFileLines) {
  AccountList a = ParseAccountText("# header\r\n  alice:secret  # note\nno colon\n\tbob:pw\r\n#x:y\n");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0], "alice:secret");
  EXPECT_EQ(a[1], "bob:pw");
}

TEST(AccessControlTest, LocalPeers) {
  EXPECT_TRUE(IsLocalPeer("127.0.0.1", "127.0.0.1"));
  EXPECT_TRUE(IsLocalPeer("192.168.1.5", "192.168.1.5"));
  EXPECT_FALSE(IsLocalPeer("127.0.0.2", "127.0.0.1"));
  EXPECT_FALSE(IsLocalPeer("", ""));
}

// CR and LF each become one blank, so "x\r\ny" logs as "x  y".
TEST(AccessControlTest, LoggedPathIsShortenedEscapedAndOnOneLine) {
  EXPECT_EQ(LoggedPath("/stream/123/Song.mp3"), "Song.mp3");
  EXPECT_EQ(LoggedPath("/index.html?x=1"), "/index.html");
  EXPECT_EQ(LoggedPath("/stream/1/<b>x\r\ny</b>.mp3"), "&lt;b&gt;x  y&lt;/b&gt;.mp3");
  // Every control character is a blank: a tab would add a field, an escape reach a terminal.
  EXPECT_EQ(LoggedPath("/a\tb\x1b[31mc\x7f.html"), "/a b [31mc .html");
}

TEST(HttpResponseTest, NamesInHeadsCannotSplitTheResponse) {
  EXPECT_EQ(HeaderSafeName("a\r\nSet-Cookie: x\t.mp3"), "aSet-Cookie: x.mp3");
  EXPECT_EQ(ContentDispositionFor("Artist - Song.mp3"), "attachment; filename=\"Artist - Song.mp3\"");
  EXPECT_EQ(ContentDispositionFor("a\"b\\c"), "attachment; filename=\"a\\\"b\\\\c\"");
  // A non-ASCII character becomes one '_' in filename, while its exact bytes go percent-encoded in
  // filename*.
  EXPECT_EQ(ContentDispositionFor("Caf\xC3\xA9 1.mp3"),
            "attachment; filename=\"Caf_ 1.mp3\"; filename*=UTF-8''Caf%C3%A9%201.mp3");
  EXPECT_EQ(HeaderSafeName(std::string(5000, 'x')).size(), 1024u);
  // Bidi controls would show another name than the one sent.
  EXPECT_EQ(HeaderSafeName("pl \xE2\x80\xAEgnp.exe\xE2\x81\xA6.mp3"), "pl gnp.exe.mp3");
  // With its bidi controls stripped the name is plain ASCII, so no filename* part follows.
  EXPECT_EQ(ContentDispositionFor("\xE2\x80\x8Fx\xE2\x80\xAE.mp3"), "attachment; filename=\"x.mp3\"");
}

TEST(HttpResponseTest, TablesHaveTheStatusesInUse) {
  for (int s : {200, 206, 400, 401, 403, 404, 405, 416, 431, 500, 503}) EXPECT_FALSE(StatusText(s).empty()) << s;
  EXPECT_EQ(StatusText(404), "File Not Found");
  // Extension lookup ignores case, and an unknown extension gives id 0.
  EXPECT_EQ(MimeIdForExtension(".MP3"), 7);
  EXPECT_EQ(MimeIdForExtension(".xyz"), 0);
  EXPECT_EQ(MimeTypeForId(12), "audio/mp4");
  EXPECT_EQ(MimeTypeForId(13), "");
}

}  // namespace
}  // namespace hub
