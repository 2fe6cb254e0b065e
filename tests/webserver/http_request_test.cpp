/*
 * Unit tests for request parsing and its helpers, run without sockets. ParseStatus turns one
 * HttpRequest::Parse call into 0 on success or into the status of the HttpException it throws, so
 * the table tests can map raw request bytes straight to an expected status. The other tests call
 * the helpers directly: header storage, request-target decoding, the method table, Handler::Match
 * prefix scores, ChooseByteRange against a known size, and ParseItemPath with StreamKindOfName. No
 * test depends on another's state; each builds its own HttpRequest or handler.
 */
#include "webserver/http_request.h"

#include <gtest/gtest.h>

#include "webserver/byte_range.h"
#include "webserver/handler.h"
#include "webserver/http_exception.h"
#include "webserver/item_path.h"

namespace hub {
namespace {

// Any exception that is not an HttpException escapes and fails the test.
int ParseStatus(const std::string& bytes) {
  HttpRequest r;
  try {
    r.Parse(bytes);
    return 0;
  } catch (const HttpException& e) {
    return e.Status();
  }
}

TEST(HttpRequestTest, RequestLineCases) {
  // 405 covers a method not in the table, matched with case. 505 covers a well-formed version
  // other than 1.0 and 1.1. 400 covers a bad version form, missing or extra request-line parts, an
  // encoded NUL, or a head with no blank line.
  struct Case {
    const char* bytes;
    int status;
  } cases[] = {
      {"GET /a HTTP/1.0\r\n\r\n", 0},
      {"GET /a HTTP/1.1\r\nHost: x\r\n\r\nbody after the blank line", 0},
      // Methods and the protocol name are case-sensitive (RFC 9110 9.1, RFC 9112 2.3).
      {"get /a HTTP/1.0\r\n\r\n", 405},
      {"Get /a HTTP/1.0\r\n\r\n", 405},
      {"GET /a http/1.0\r\n\r\n", 400},
      // A version of the right form that this server does not speak.
      {"GET /a HTTP/2.0\r\nHost: x\r\n\r\n", 505},
      {"GET /a HTTP/9.9\r\nHost: x\r\n\r\n", 505},
      {"GET /a HTTP/0.9\r\n\r\n", 505},
      {"GET /a HTTP/1.2\r\nHost: x\r\n\r\n", 505},
      {"GET /a HTTP/1.10\r\nHost: x\r\n\r\n", 400},
      {"GET /a HTTP/1\r\n\r\n", 400},
      {"GET /a HTTP/+1.1\r\n\r\n", 400},
      {"GET /a HTTP/0\r\n\r\n", 400},
      {"GET /a FTP/1.0\r\n\r\n", 400},
      {"GET /a\r\n\r\n", 400},
      {"GET /a HTTP/1.1 extra\r\n\r\n", 400},
      {"BREW /a HTTP/1.1\r\n\r\n", 405},
      {"GET /a%00b HTTP/1.1\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\n", 400},
      {"\r\n\r\n", 400},
      {"", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseStatus(c.bytes), c.status) << c.bytes;
}

TEST(HttpRequestTest, HostAndLineEndRules) {
  // A 1.1 request needs exactly one Host. 1.0 needs none, but any duplicate, compared
  // case-insensitively, is refused. A header name may not have a blank before the colon. Folded
  // lines are refused. Bare LF line ends are accepted, but a bare CR is not. A port must be digits
  // up to 65535 after a non-empty host.
  struct Case {
    const char* bytes;
    int status;
  } cases[] = {
      {"GET /a HTTP/1.1\r\n\r\n", 400},
      {"GET /a HTTP/1.0\r\n\r\n", 0},
      {"GET /a HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET /a HTTP/1.0\r\nHost: a\r\nhost: a\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost : a\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: a\r\nX-Y\t: 1\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: a\r\nX-Y: 1\r\n folded\r\n\r\n", 400},
      {"GET /a HTTP/1.1\nHost: a\n\n", 0},
      {"GET /a HTTP/1.1\r\nHost: a\n\r\n", 0},
      {"GET /a HTTP/1.1\rHost: a\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: a\rX: 1\r\n\r\n", 400},
      // A Host is a host name or address and an optional port (RFC 9110 7.2).
      {"GET /a HTTP/1.1\r\nHost: 127.0.0.1:8049\r\n\r\n", 0},
      {"GET /a HTTP/1.1\r\nHost: my-box.local\r\n\r\n", 0},
      {"GET /a HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", 0},
      {"GET /a HTTP/1.1\r\nHost: [fe80::1]\r\n\r\n", 0},
      {"GET /a HTTP/1.1\r\nHost:\r\n\r\n", 0},
      {"GET /a HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: a%0d%0aX: y\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: <script>alert(31)</script>\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: a\"b\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: a:\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: :80\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: a:65536\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: a:8x\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: user@a\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: [::1\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: [::1]x\r\n\r\n", 400},
      {"GET /a HTTP/1.0\r\nHost: a\x01" "b\r\n\r\n", 400},
      // Two Range headers leave no one range to honour.
      {"GET /a HTTP/1.1\r\nHost: a\r\nRange: bytes=0-1\r\n\r\n", 0},
      {"GET /a HTTP/1.1\r\nHost: a\r\nRange: bytes=0-1\r\nRange: bytes=5-6\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: a\r\nrange: bytes=0-1\r\nRANGE: bytes=0-1\r\n\r\n", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseStatus(c.bytes), c.status) << c.bytes;
  // Header lookups use lower-case names and still find headers from a head that uses bare LF line
  // ends.
  HttpRequest r;
  r.Parse("GET /a HTTP/1.1\nHost: h:1\nX: y\n\nbody");
  EXPECT_EQ(r.Header("host"), "h:1");
  EXPECT_EQ(r.Header("x"), "y");
}

TEST(HttpRequestTest, HeadersAreTrimmedLowerCasedAndKeepColons) {
  HttpRequest r;
  // X-A and x-a are stored as one header, and the later value wins. The line without a colon is
  // dropped, which leaves two headers.
  r.Parse("GET  /x HTTP/1.1\r\nHost:  example:8049 \r\nX-A: 1\r\nx-a: 2\r\nnocolon\r\n\r\ntail");
  EXPECT_EQ(r.method, kMethodGet);
  EXPECT_EQ(r.path, " /x");  // two blanks: the second starts the target
  EXPECT_FLOAT_EQ(r.version, 1.1f);
  EXPECT_EQ(r.Header("host"), "example:8049");
  EXPECT_EQ(r.Header("x-a"), "2");
  EXPECT_EQ(r.headers.size(), 2u);
  // raw keeps the bytes that follow the head.
  EXPECT_EQ(r.raw.substr(r.raw.size() - 4), "tail");
}

TEST(HttpRequestTest, TargetIsDecodedWithoutDotSegments) {
  // Percent decoding happens before dot segments are removed, so %2e%2e acts as .. and %2f as a
  // slash. Invalid escapes stay as sent. For what%3F%2541, %25 becomes "%" and leaves %41 as
  // literal text, while %3F stays encoded so it cannot start a query.
  struct Case {
    const char* target;
    const char* path;
  } cases[] = {
      {"/a%20b", "/a b"},
      {"/a/../../etc/passwd", "/etc/passwd"},
      {"/a/%2e%2e/b", "/b"},
      {"/a/./b/.", "/a/b/"},
      {"/x%zz", "/x%zz"},
      {"/x%4", "/x%4"},
      // The query is cut before it is decoded, so it stays as sent.
      {"/p?q=%41/../", "/p?q=%41/../"},
      {"/a%2fb/../c?x=A%26B&y=C%2B%2B+d", "/a/c?x=A%26B&y=C%2B%2B+d"},
      {"/stream/1/caf%C3%A9.mp3", "/stream/1/caf\xC3\xA9.mp3"},
      // An escaped "?" of a name never starts the query.
      {"/stream/1/what%3F%2541.mp3?x=1", "/stream/1/what%3F%41.mp3?x=1"},
      {"/stream/1/a%3fb.mp3", "/stream/1/a%3fb.mp3"},
  };
  for (const auto& c : cases) {
    std::string path;
    ASSERT_TRUE(DecodeRequestTarget(c.target, path)) << c.target;
    EXPECT_EQ(path, c.path) << c.target;
  }
}

TEST(HttpRequestTest, MethodTableIsCaseSensitive) {
  // Lookup is exact: lower-case or mixed-case names, and methods not in the table, give
  // kMethodUnknown.
  EXPECT_EQ(MethodIdForName("TRACE"), kMethodTrace);
  EXPECT_EQ(MethodIdForName("UNLINK"), kMethodUnlink);
  EXPECT_EQ(MethodIdForName("trace"), kMethodUnknown);
  EXPECT_EQ(MethodIdForName("Unlink"), kMethodUnknown);
  EXPECT_EQ(MethodIdForName("PATCH"), kMethodUnknown);
  EXPECT_EQ(MethodNameForId(3), "HEAD");
  EXPECT_EQ(MethodNameForId(9), "");
}

class PrefixHandler : public Handler {
 public:
  using Handler::Handler;
  void HandleRequest(HttpRequest&, HttpConnection&) override {}
};

TEST(HandlerTest, PrefixScores) {
  // The "stream" handler scores 8 on /stream/12/x.mp3, and a handler with no prefix scores 0.
  // /streams, where the prefix runs on without a slash, scores -1.
  PrefixHandler stream("stream", nullptr);
  PrefixHandler any(nullptr);
  HttpRequest r;
  r.path = "/stream/12/x.mp3";
  EXPECT_EQ(stream.Match(r), 8);
  EXPECT_EQ(any.Match(r), 0);
  r.path = "/streams";
  EXPECT_EQ(stream.Match(r), -1);
}

TEST(ByteRangeTest, SingleRangesPerRfc9110) {
  using K = ByteRangeChoice;
  // For a 1000-byte resource, bytes=-300 gives 700-999, and 500-5000 is clamped to 500-999.
  // Unsatisfiable covers a first byte at or past the end, a zero suffix, and an empty resource.
  // Whole covers several ranges, a reversed range, another unit, and size -1. Unit names are
  // matched in any case and may have blanks around "=".
  struct Case {
    const char* header;
    int64_t size;
    K::Kind kind;
    int64_t first, last;
  } cases[] = {
      {"bytes=500-", 1000, K::Satisfied, 500, 999},
      {"bytes=500-999", 1000, K::Satisfied, 500, 999},
      {"bytes=500-5000", 1000, K::Satisfied, 500, 999},
      {"bytes=-300", 1000, K::Satisfied, 700, 999},
      {"bytes=-3000", 1000, K::Satisfied, 0, 999},
      {"BYTES = 0-0", 1000, K::Satisfied, 0, 0},
      {"bytes=1000-", 1000, K::Unsatisfiable, 0, -1},
      {"bytes=-0", 1000, K::Unsatisfiable, 0, -1},
      {"bytes=0-", 0, K::Unsatisfiable, 0, -1},
      {"bytes=0-1,5-6", 1000, K::Whole, 0, -1},
      {"bytes=9-5", 1000, K::Whole, 0, -1},
      {"bytes=abc", 1000, K::Whole, 0, -1},
      {"items=0-5", 1000, K::Whole, 0, -1},
      // Counts past 64 bits are past the end: a first byte there cannot be
      // sent, a last byte there is the end, a suffix that long is everything.
      {"bytes=99999999999999999999-", 1000, K::Unsatisfiable, 0, -1},
      {"bytes=18446744073709551615-", 1000, K::Unsatisfiable, 0, -1},
      {"bytes=9223372036854775807-", 1000, K::Unsatisfiable, 0, -1},
      {"bytes=10-99999999999999999999", 1000, K::Satisfied, 10, 999},
      {"bytes=-99999999999999999999", 1000, K::Satisfied, 0, 999},
      {"bytes=99999999999999999999-5", 1000, K::Whole, 0, -1},
      {"bytes=5000000000-5000000009", 6000000000, K::Satisfied, 5000000000, 5000000009},
      {"bytes=0-", -1, K::Whole, 0, -1},
  };
  for (const auto& c : cases) {
    ByteRangeChoice r = ChooseByteRange(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    if (c.kind == K::Satisfied) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

TEST(ItemPathTest, IdsNamesAndUnsafeExtensions) {
  ItemPath item;
  // Ids must be all digits and fit in 64 bits: 2^64-1 is accepted and 2^64 refused. The query is
  // cut off the name, and the extension is lower-cased. Blanks and backslashes in an extension are
  // refused, and a name with no extension is accepted.
  ASSERT_TRUE(ParseItemPath("/stream/18446744073709551615/Song.MP3?x=1", "/stream/", item));
  EXPECT_EQ(item.id, 18446744073709551615ull);
  EXPECT_EQ(item.name, "Song.MP3");
  EXPECT_EQ(item.extension, ".mp3");
  EXPECT_FALSE(ParseItemPath("/stream/18446744073709551616/a.mp3", "/stream/", item));
  EXPECT_FALSE(ParseItemPath("/stream/12a/a.mp3", "/stream/", item));
  EXPECT_FALSE(ParseItemPath("/stream/a.mp3", "/stream/", item));
  EXPECT_FALSE(ParseItemPath("/data/1/a.m p3", "/data/", item));
  EXPECT_FALSE(ParseItemPath("/data/1/a.\\x", "/data/", item));
  EXPECT_TRUE(ParseItemPath("/data/1/noext", "/data/", item));
  EXPECT_EQ(StreamKindOfName("a.mp3"), 2);
  EXPECT_EQ(StreamKindOfName("a.nvf"), 4);
  EXPECT_EQ(StreamKindOfName("a.txt"), 3);
}

}  // namespace
}  // namespace hub
