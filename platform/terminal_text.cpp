// Control characters shown, not obeyed.
#include "platform/terminal_text.h"

#include <cstdio>

#include "platform/utf8.h"

namespace hub::platform {

std::string TerminalText(std::string_view text, bool keepLayout) {
  std::string out;
  out.reserve(text.size());
  auto hex = [&](const char* form, unsigned value) {
    char buf[12];
    std::snprintf(buf, sizeof buf, form, value);
    out += buf;
  };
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
    char32_t c = 0;
    const size_t length = Utf8CharAt(text, i, c);
    if (length == 0) {
      hex("\\x%02X", b);
      ++i;
    } else if ((c >= 0x80 && c < 0xA0) || IsBidiControl(c)) {
      hex("\\u%04X", static_cast<unsigned>(c));  // a C1 control, or a bidi control that would reorder the line
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace hub::platform
