// Control characters shown, not obeyed.
#include "platform/terminal_text.h"

#include <cstdio>

namespace hub::platform {

std::string TerminalText(std::string_view text, bool keepLayout) {
  std::string out;
  out.reserve(text.size());
  auto hex = [&](const char* form, unsigned value) {
    char buf[12];
    std::snprintf(buf, sizeof buf, form, value);
    out += buf;
  };
  auto continuation = [&](size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if ((b < 0x20 && !((b == '\n' || b == '\t') && keepLayout)) || b == 0x7F) {
        out += '^';
        out += static_cast<char>(b == 0x7F ? '?' : b + 0x40);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    // One whole UTF-8 character, or one byte shown as hex.
    size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    bool whole = length > 0 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) whole = continuation(i + k);
    if (whole && length >= 3) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
      whole = !(b == 0xE0 && second < 0xA0) && !(b == 0xED && second >= 0xA0) && !(b == 0xF0 && second < 0x90) &&
              !(b == 0xF4 && second >= 0x90);
    }
    if (!whole) {
      hex("\\x%02X", b);
      ++i;
    } else if (b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      hex("\\u%04X", static_cast<unsigned char>(text[i + 1]));  // U+0080..U+009F: the second byte is the value
      i += length;
    } else if (unsigned c = length == 3 ? (b & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
                                              (static_cast<unsigned char>(text[i + 2]) & 0x3Fu)
                                        : 0;
               (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
      hex("\\u%04X", c);  // a bidi mark, embedding, override or isolate would reorder the line
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace hub::platform
