// One HTTP request as parsed from its head: method, decoded path, version and
// headers (names lower-cased), with the raw bytes as received.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace hub {

enum HttpMethod : int32_t {
  kMethodUnknown = 0,
  kMethodGet = 1,
  kMethodPost = 2,
  kMethodHead = 3,
  kMethodPut = 4,
  kMethodDelete = 5,
  kMethodLink = 6,
  kMethodUnlink = 7,
  kMethodTrace = 8,
};

// Name -> id (0 when absent; method names are case-sensitive) and id -> name
// (empty when absent).
int32_t MethodIdForName(std::string_view name);
std::string_view MethodNameForId(int32_t id);

// Percent-decodes the path of a request target and removes its dot segments;
// the query string stays attached as sent, to be cut before it is decoded.
// An escaped "?" stays "%3F", so the first "?" of the path starts the query.
// An invalid escape stays as written. False when a NUL byte would result.
bool DecodeRequestTarget(std::string_view target, std::string& path);

// One name or value of a query: "+" as a blank, then percent-decoded (an
// escaped NUL is dropped).
std::string DecodeQueryPiece(std::string_view piece);

class HttpRequest {
 public:
  // Parses the head, which ends at the first blank line of `bytes`; anything
  // after it is kept in Raw() only. Throws HttpException 400 (a malformed
  // line, a Host that is no host and port, two Hosts or two Ranges), 405 (a
  // method not in the table, in its case) or 505 (a version not 1.0 or 1.1).
  void Parse(std::string_view bytes);

  // Header value by lower-case name; empty when absent.
  std::string Header(std::string_view lowerName) const;
  bool HasHeader(std::string_view lowerName) const { return headers.count(std::string(lowerName)) != 0; }

  std::map<std::string, std::string, std::less<>> headers;
  int32_t method = kMethodUnknown;
  std::string path;
  float version = 0;
  std::string raw;
  std::string localAddress;
  uint32_t localPort = 0;
};

}  // namespace hub
