// Status and content-type tables, response heads and the error page.
#include "webserver/http_response.h"

#include <array>
#include <ctime>
#include <utility>

#include "common/plain_text.h"
#include "common/product_profile.h"
#include "common/text.h"
#include "common/version.h"
#include "platform/ascii.h"
#include "platform/net/net_server.h"

namespace hub {
namespace {

constexpr std::pair<int, std::string_view> kStatusTexts[] = {
    {200, "OK"},
    {206, "Partial Content"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "File Not Found"},
    {405, "Method Not Allowed"},
    {416, "Range Not Satisfiable"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {503, "Service Unavailable"},
    {505, "HTTP Version Not Supported"},
};

constexpr std::array<std::string_view, 13> kMimeTypes = {
    "text/plain; charset=iso-8859-1",
    "text/html",
    "text/css",
    "image/gif",
    "image/jpeg",
    "image/png",
    "image/ico",
    "audio/mpeg",
    "audio/x-mpegurl",
    "audio/x-ms-wma",
    "audio/x-wav",
    "application/ogg",
    "audio/mp4",
};

constexpr std::pair<std::string_view, int> kExtensionTypes[] = {
    {".htm", 1},  {".html", 1}, {".txt", 0},  {".css", 2},  {".gif", 3},  {".jpg", 4},  {".jpeg", 4},
    {".png", 5},  {".ico", 6},  {".mp3", 7},  {".m3u", 8},  {".wma", 9},  {".wav", 10}, {".ogg", 11},
    {".m4a", 12}, {".m4p", 12}, {".m4b", 12}, {".mp4", 12}, {".aac", 12},
};

// Names from tags are long at most a path; anything longer is cut.
constexpr size_t kMaxHeaderName = 1024;

// Returns the date without a zone; callers append " GMT". gmtime_r fills the fields in UTC, so the
// process's time zone has no effect.
std::string HttpDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S", &tm);
  return buf;
}

bool IsAttrChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// A linear scan over kStatusTexts. For a status with no row the reason phrase is empty, so
// StatusHead(299) starts "HTTP/1.1 299 " with nothing after the blank.
std::string_view StatusText(int status) {
  for (const auto& [code, text] : kStatusTexts) {
    if (code == status) return text;
  }
  return {};
}

// Ids are ranges-checked in both directions. A negative or too-large id gives an empty view, and
// WriteResponseHead then writes "Content-Type: " with no value.
std::string_view MimeTypeForId(int id) {
  return id >= 0 && static_cast<size_t>(id) < kMimeTypes.size() ? kMimeTypes[id] : std::string_view();
}

// The first matching row wins, and the compare ignores case: ".MP3" gives 7 and ".M4B" gives 12.
// An unknown or empty extension gives 0, the plain-text row.
int MimeIdForExtension(std::string_view extension) {
  for (const auto& [ext, id] : kExtensionTypes) {
    if (EqualsNoCase(extension, ext)) return id;
  }
  return 0;
}

// Drops bytes below 0x20 and 0x7F, so a CR or LF in a tag cannot start a new head line. Bytes from
// 0x80 up are kept, so UTF-8 passes through. The result is then cut by Utf8Cut at kMaxHeaderName.
std::string HeaderSafeName(std::string_view name) {
  std::string out;
  for (unsigned char c : WithoutBidiControls(name)) {
    if (c >= 0x20 && c != 0x7F) out.push_back(static_cast<char>(c));
  }
  return Utf8Cut(out, kMaxHeaderName);
}

std::string ContentDispositionFor(std::string_view name) {
  std::string safe = HeaderSafeName(name);
  std::string fallback;
  bool ascii = true;
  for (unsigned char c : safe) {
    // Trace for "é.mp3" (bytes C3 A9): C3 is a lead byte and adds '_', A9 is a continuation byte
    // and adds nothing. The fallback becomes "_.mp3", and ascii turns false.
    if (c >= 0x80) {
      ascii = false;
      // One '_' per character, not per byte.
      if ((c & 0xC0) != 0x80) fallback.push_back('_');
      continue;
    }
    // Escaping keeps a quote in the name from ending the quoted-string early: a"b becomes a\"b.
    if (c == '"' || c == '\\') fallback.push_back('\\');
    fallback.push_back(static_cast<char>(c));
  }
  std::string value = "attachment; filename=\"" + fallback + "\"";
  // The filename* part is written only for names with a byte from 0x80 up. It carries every byte
  // of the cleaned name, with each byte IsAttrChar refuses written as %XX. "é.mp3" gives
  // filename*=UTF-8''%C3%A9.mp3.
  if (!ascii) {
    value += "; filename*=UTF-8''";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : safe) {
      if (IsAttrChar(c)) {
        value.push_back(static_cast<char>(c));
      } else {
        value.push_back('%');
        // The high nibble comes first, then the low one: byte 0xC3 becomes "%C3".
        value.push_back(kHex[c >> 4]);
        value.push_back(kHex[c & 15]);
      }
    }
  }
  return value;
}

// "%3d" writes the code in three columns: 404 gives "HTTP/1.1 404 File Not Found". Each line ends
// in CRLF, but no blank line is written; the callers add their own lines and the blank line that
// ends the head.
std::string StatusHead(int status) {
  char line[64];
  std::snprintf(line, sizeof line, "HTTP/1.1 %3d ", status);
  std::string head = line;
  head += StatusText(status);
  // Reading the version scans the program file: once per process.
  static const std::string version = GetModuleVersionString();
  head += "\r\nServer: " + TheProductProfile().managerName + " " + version + "\r\n";
  head += "Date: " + HttpDate() + " GMT\r\n";
  return head;
}

void SendText(HttpConnection& connection, std::string_view text) { connection.Send(text); }

// Only the status, Server and Date lines are sent. The head is not ended, so the caller must send
// the rest of it.
void WriteStatusHead(const HttpRequest&, HttpConnection& connection, int status) {
  SendText(connection, StatusHead(status));
}

std::string WriteResponseHead(const HttpRequest& /*request*/, HttpConnection& connection, int status,
                              const BodyExtent& extent, int contentTypeId, std::string_view name) {
  // A partial extent turns whatever status the caller passed into 206.
  if (extent.partial) status = 206;
  std::string head = "Last-Modified: " + HttpDate() + " GMT\r\n";
  head += "Expires: Mon, 26 Jul 1997 05:00:00 GMT\r\n";
  head += "Content-Type: " + std::string(MimeTypeForId(contentTypeId)) + "\r\n";
  // With size -1, neither Content-Length nor Content-Range is written. With first 100, last 199
  // and size 1000, the head gets "Content-Length: 100" and "Content-Range: bytes 100-199/1000".
  if (extent.size >= 0) {
    head += "Content-Length: " + std::to_string(extent.Length()) + "\r\n";
    if (extent.partial) {
      head += "Content-Range: bytes " + std::to_string(extent.first) + "-" + std::to_string(extent.last) + "/" +
              std::to_string(extent.size) + "\r\n";
    }
  }
  head += "Pragma: no-cache\r\n";
  std::string safe = HeaderSafeName(name);
  // A name that is empty after cleaning leaves out Content-Disposition and the three stream-name
  // lines. The stream-name lines carry the UTF-8 name as it is, not percent-encoded.
  if (!safe.empty()) {
    head += "Content-Disposition: " + ContentDispositionFor(safe) + "\r\n";
    head += "icy-name:" + safe + "\r\n";
    head += "ice-name:" + safe + "\r\n";
    head += "x-audiocast-name:" + safe + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  // One send for the whole head.
  connection.MarkHeadSent();
  SendText(connection, StatusHead(status) + head);
  // Returns only what follows the StatusHead lines, not the full text that was sent.
  return head;
}

std::string TraceEchoOf(std::string_view raw) {
  const size_t end = platform::FindHeadEnd(raw);
  // When no head end is found, the whole received text is filtered and echoed.
  std::string_view head = raw.substr(0, end == std::string_view::npos ? raw.size() : end);
  std::string echo;
  for (size_t pos = 0; pos < head.size();) {
    size_t lf = head.find('\n', pos);
    // Each line keeps its '\n', so CRLF lines are echoed byte for byte. A last line without '\n'
    // runs to the end of the head.
    lf = lf == std::string_view::npos ? head.size() : lf + 1;
    std::string_view line = head.substr(pos, lf - pos);
    pos = lf;
    // The name is the text before the first ':', trimmed and lowercased: "  COOKIE : a=b" gives
    // "cookie" and is dropped. A line without ':' is always kept.
    const std::string name = AsciiLower(TrimWhitespace(line.substr(0, line.find(':'))));
    if (line.find(':') != std::string_view::npos &&
        (name == "authorization" || name == "proxy-authorization" || name == "cookie")) {
      continue;
    }
    echo.append(line);
  }
  return echo;
}

void WriteTraceEcho(const HttpRequest& request, HttpConnection& connection) {
  const std::string echo = TraceEchoOf(request.raw);
  connection.MarkHeadSent();
  // Content-Length counts the filtered echo, not the raw head.
  SendText(connection, StatusHead(200) + "Content-Type: message/http\r\nContent-Length: " + std::to_string(echo.size()) +
                           "\r\nConnection: close\r\n\r\n" + echo);
}

void WriteErrorPage(HttpConnection& connection, const HttpException& error, const HttpRequest*) {
  std::string page = StatusHead(error.Status());
  page += error.HeaderText();
  page += "Content-Type: text/html\r\nConnection: close\r\n\r\n";
  // Only the title is HTML-escaped here; error.Message() goes in as the error holds it.
  page += "<html><title>" + HtmlEscape(TheProductProfile().webServerName) + "</title><body>";
  page += error.Message();
  page += "</body></html>\r\n";
  connection.MarkHeadSent();
  // Only ConnectionLost is swallowed; any other exception from the send leaves this function.
  try {
    SendText(connection, page);
  } catch (const ConnectionLost&) {
  }
}

}  // namespace hub
