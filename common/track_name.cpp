// The track-name pattern engine.
#include "common/track_name.h"

#include <algorithm>
#include <cstdio>

#include "common/text.h"

namespace hub {

namespace {

bool IsNameBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsSlash(char c) { return c == '/' || c == '\\'; }

// CleanTagForName appended to `out` in one pass: a listing names thousands
// of tracks, four tags each.
void AppendCleanTag(std::string& out, std::string_view tag) {
  // Slashes go first, so blanks they enclose at either end are trimmed too.
  size_t b = 0, e = tag.size();
  while (b < e && (IsSlash(tag[b]) || IsNameBlank(tag[b]))) ++b;
  while (e > b && (IsSlash(tag[e - 1]) || IsNameBlank(tag[e - 1]))) --e;
  const size_t start = out.size();
  for (size_t i = b; i < e; ++i) {
    if (!IsSlash(tag[i])) out.push_back(tag[i]);
  }
  while (out.size() - start > 1 && out.back() == '.') out.pop_back();
  if (out.size() == start) out += "Unknown";
}

// "%0*d" of `value` for the pattern's numbers, without a format call for the usual ones.
void AppendPadded(std::string& out, int value, int width) {
  if (value >= 0 && value < 10000) {
    char digits[4] = {static_cast<char>('0' + value / 1000), static_cast<char>('0' + value / 100 % 10),
                      static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
    int length = value >= 1000 ? 4 : value >= 100 ? 3 : value >= 10 ? 2 : 1;
    out.append(digits + 4 - std::max(length, width), digits + 4);
    return;
  }
  char number[16];
  std::snprintf(number, sizeof number, "%0*d", width, value);
  out += number;
}

}  // namespace

std::string CleanTagForName(std::string_view tag) {
  std::string out;
  AppendCleanTag(out, tag);
  return out;
}

void AppendTrackPattern(std::string& out, const _AUDIODATA& track, std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 >= pattern.size()) {
      out += pattern[i];
      continue;
    }
    switch (pattern[i + 1]) {
      case 'A': AppendCleanTag(out, track.artist.Get()); break;
      case 'L': AppendCleanTag(out, track.album.Get()); break;
      case 'T': AppendCleanTag(out, track.title.Get()); break;
      case 'G': AppendCleanTag(out, track.genre.Get()); break;
      case 'N': AppendPadded(out, static_cast<int>(track.trackNumber), 2); break;
      case 'C': out += GetExtensionForFileType(track.fileType); break;
      case 'Y': AppendPadded(out, static_cast<int>(track.year), 4); break;
      default:
        out += pattern[i];
        continue;  // not a code: keep the '%' and look at the next character normally
    }
    ++i;
  }
}

std::string ApplyTrackPattern(const _AUDIODATA& track, std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 64);
  AppendTrackPattern(out, track, pattern);
  return out;
}

std::string UrlNameFromFormatted(std::string_view formatted) {
  std::string s;
  for (char c : formatted) {
    if (c != '#' && c != '\\' && c != '/') s += c;
  }
  std::string url = CanonicalizeUrl(NormalizePath(s));
  // The URL buffer holds 260 bytes with its terminator; never cut inside an escape.
  constexpr size_t kMax = 259;
  if (url.size() > kMax) {
    size_t n = kMax;
    if (url[n - 1] == '%') n -= 1;
    else if (n >= 2 && url[n - 2] == '%') n -= 2;
    url.resize(n);
  }
  return url;
}

}  // namespace hub
