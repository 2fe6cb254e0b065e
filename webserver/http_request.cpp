// Request-line and header parsing, target decoding and the method table.
#include "webserver/http_request.h"

#include <array>
#include <cstdlib>

#include "common/text.h"
#include "platform/ascii.h"
#include "platform/net/net_server.h"
#include "webserver/http_exception.h"

namespace hub {
namespace {

constexpr std::array<std::string_view, 9> kMethodNames = {
    "", "GET", "POST", "HEAD", "PUT", "DELETE", "LINK", "UNLINK", "TRACE",
};

// Splits at `sep`; a separator ends a piece, and the character right after a
// separator is never itself a separator (so "a  b" gives "a" and " b").
std::vector<std::string_view> SplitPieces(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  bool afterSeparator = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == sep && !afterSeparator) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
      afterSeparator = true;
    } else {
      afterSeparator = false;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

// `keep`: a character whose escape stays as written (0: none).
bool PercentDecode(std::string_view in, std::string& out, char keep = 0) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%' && i + 2 < in.size()) {
      int hi = platform::HexValue(in[i + 1]);
      int lo = platform::HexValue(in[i + 2]);
      if (hi >= 0 && lo >= 0 && (keep == 0 || static_cast<char>(hi << 4 | lo) != keep)) {
        c = static_cast<char>(hi << 4 | lo);
        i += 2;
      }
    }
    if (c == '\0') return false;
    out.push_back(c);
  }
  return true;
}

// A Host value (RFC 9110 section 7.2): a host name of unreserved characters,
// an IPv4 address, or an IPv6 address in brackets, then an optional port.
// Nothing that could leave a URL the pages write (no blank, quote, angle
// bracket, percent or control); empty is allowed, as the RFC allows it.
bool IsValidHostValue(std::string_view value) {
  std::string_view host = value, port;
  if (value.starts_with('[')) {
    size_t close = value.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : value.substr(1, close - 1))
      if (platform::HexValue(c) < 0 && c != ':' && c != '.') return false;
    host = {};
    if (close + 1 < value.size()) {
      if (value[close + 1] != ':') return false;
      port = value.substr(close + 2);
      if (port.empty()) return false;
    }
  } else if (size_t colon = value.find(':'); colon != std::string_view::npos) {
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
    if (host.empty() || port.empty()) return false;
  }
  for (char c : host) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (!unreserved) return false;
  }
  if (port.size() > 5) return false;
  uint32_t number = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  return number <= 65535;
}

// RFC 3986 section 5.2.4, over a decoded path.
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      size_t cut = out.rfind('/');
      out.resize(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t next = in.find('/', 1);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

}  // namespace

int32_t MethodIdForName(std::string_view name) {
  for (size_t i = 1; i < kMethodNames.size(); ++i) {
    if (name == kMethodNames[i]) return static_cast<int32_t>(i);
  }
  return kMethodUnknown;
}

std::string_view MethodNameForId(int32_t id) {
  return id > 0 && static_cast<size_t>(id) < kMethodNames.size() ? kMethodNames[id] : std::string_view();
}

bool DecodeRequestTarget(std::string_view target, std::string& path) {
  size_t q = target.find('?');
  std::string decodedPath, decodedQuery;
  // An escaped "?" (a name holding one) stays escaped: decoded, it would
  // start the query where every reader of the path cuts it.
  if (!PercentDecode(target.substr(0, q), decodedPath, '?')) return false;
  // The query stays as sent: decoded before it is cut at "&" and "=", an
  // escaped "&" or "=" inside a value would cut it. Its pieces are decoded
  // one by one (QueryPairs); a NUL in any of them is refused here already.
  if (q != std::string_view::npos && !PercentDecode(target.substr(q), decodedQuery)) return false;
  path = RemoveDotSegments(decodedPath);
  if (q != std::string_view::npos) path.append(target.substr(q));
  return true;
}

std::string DecodeQueryPiece(std::string_view piece) {
  std::string blanks(piece);
  for (char& c : blanks) {
    if (c == '+') c = ' ';
  }
  std::string out;
  if (!PercentDecode(blanks, out)) {
    out.clear();
    for (char c : blanks) {
      if (c != '\0') out.push_back(c);
    }
  }
  return out;
}

std::string HttpRequest::Header(std::string_view lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

void HttpRequest::Parse(std::string_view bytes) {
  size_t end = platform::FindHeadEnd(bytes);
  if (end == std::string_view::npos) throw HttpException(400);
  // Lines end in LF, most with a CR before it; a CR anywhere else is refused
  // (RFC 9112), so no two readers can see different lines in one head.
  std::vector<std::string_view> lines;
  std::string_view head = bytes.substr(0, end);
  for (size_t pos = 0; pos < head.size();) {
    size_t lf = head.find('\n', pos);
    std::string_view line = head.substr(pos, lf - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) throw HttpException(400);
    lines.push_back(line);
    pos = lf + 1;
  }
  lines.pop_back();  // the blank line
  if (lines.empty()) throw HttpException(400);

  std::vector<std::string_view> parts = SplitPieces(lines[0], ' ');
  if (parts.size() != 3) throw HttpException(400);
  method = MethodIdForName(parts[0]);
  if (method == kMethodUnknown) throw HttpException(405);
  if (!DecodeRequestTarget(parts[1], path)) throw HttpException(400);
  // "HTTP/" DIGIT "." DIGIT, the name in upper case (RFC 9112 section 2.3);
  // a version of that form other than 1.0 and 1.1 is one this server lacks.
  std::string_view proto = parts[2];
  if (proto.size() != 8 || !proto.starts_with("HTTP/") || proto[5] < '0' || proto[5] > '9' || proto[6] != '.' ||
      proto[7] < '0' || proto[7] > '9') {
    throw HttpException(400);
  }
  if (proto != "HTTP/1.0" && proto != "HTTP/1.1") throw HttpException(505);
  version = proto == "HTTP/1.1" ? 1.1f : 1.0f;

  headers.clear();
  int hosts = 0, ranges = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // A folded line, or a blank between name and colon, would let a proxy and
    // this server read different headers (RFC 9112 sections 5.1 and 5.2).
    if (line.starts_with(' ') || line.starts_with('\t')) throw HttpException(400);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view rawName = line.substr(0, colon);
    if (rawName.ends_with(' ') || rawName.ends_with('\t')) throw HttpException(400);
    std::string name = AsciiLower(rawName);
    std::string value = TrimWhitespace(line.substr(colon + 1));
    if (name.empty()) continue;
    if (name == "host") {
      ++hosts;
      if (!IsValidHostValue(value)) throw HttpException(400);
    }
    if (name == "range") ++ranges;
    headers[name] = std::move(value);
  }
  // HTTP/1.1 requires exactly one Host; HTTP/1.0 may omit it but not repeat it.
  // Two Range headers leave no one range to honour: which one a proxy used is unknown.
  if (hosts > 1 || (hosts == 0 && version > 1.05f) || ranges > 1) throw HttpException(400);
  raw.assign(bytes);
}

}  // namespace hub
