// Template escapes.
#include "webserver/template_text.h"

#include <charconv>
#include <utility>

#include "common/text.h"
#include "webserver/http_response.h"

namespace hub {

std::string HtmlUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendHtmlUnescaped(out, text);
  return out;
}

void AppendHtmlUnescaped(std::string& out, std::string_view text) {
  // One pass: "&amp;lt;" comes back as "&lt;", not "<" (what follows a
  // replaced entity is never read as part of another).
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&amp;", '&'}};
  size_t i = 0;
  while (i < text.size()) {
    size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) amp = text.size();
    out.append(text.substr(i, amp - i));
    if (amp == text.size()) break;
    i = amp + 1;
    char plain = '&';
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(amp, entity.size()) == entity) {
        plain = c;
        i = amp + entity.size();
        break;
      }
    }
    out.push_back(plain);
  }
}

std::string PassableEncode(std::string_view text) {
  std::string out(text);
  out = ReplaceAll(out, "&amp;", "|amp|");
  out = ReplaceAll(out, "+", "|plus|");
  out = ReplaceAll(out, "?", "|qmark|");
  out = ReplaceAll(out, "#", "|hash|");
  out = ReplaceAll(out, "=", "|eq|");
  out = ReplaceAll(out, "'", "|quote|");
  return ReplaceAll(out, "\"", "|dquote|");
}

std::string PassableDecode(std::string_view text) {
  std::string out(text);
  out = ReplaceAll(out, "|amp|", "&");
  out = ReplaceAll(out, "|plus|", "+");
  out = ReplaceAll(out, "|qmark|", "?");
  out = ReplaceAll(out, "|hash|", "#");
  out = ReplaceAll(out, "|eq|", "=");
  out = ReplaceAll(out, "|quote|", "'");
  return ReplaceAll(out, "|dquote|", "\"");
}

bool ParseItemId(std::string_view text, uint64_t& id) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace hub

namespace hub {

std::string PassableForLink(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + raw.size() / 4);
  AppendPassableForLink(out, raw);
  return out;
}

void AppendPassableForLink(std::string& out, std::string_view raw) {
  // In one pass what the steps give: "&" as "&amp;", then PassableEncode, then
  // "%" as "%25" (the server percent-decodes each value of the query) and a
  // blank as "+" (after the passable step "+" only stands for a blank), then
  // HtmlEscape. No step's output holds what a later step changes.
  for (char c : raw) {
    switch (c) {
      case '&': out += "|amp|"; break;
      case '+': out += "|plus|"; break;
      case '?': out += "|qmark|"; break;
      case '#': out += "|hash|"; break;
      case '=': out += "|eq|"; break;
      case '\'': out += "|quote|"; break;
      case '"': out += "|dquote|"; break;
      case '%': out += "%25"; break;
      case ' ': out += '+'; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c; break;
    }
  }
}

}  // namespace hub
