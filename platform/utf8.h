// UTF-8 of one code point, encoded and decoded, shared by every layer that
// turns UTF-16, numeric character references or folded text into the system's
// narrow text, or checks, blanks or shows it.
#pragma once

#include <string>
#include <string_view>

namespace hub::platform {

// The caller has already replaced surrogates and values above U+10FFFF.
inline void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The length of the whole UTF-8 character at `text[i]` (RFC 3629: no
// overlong form, surrogate or value past U+10FFFF), its value in `value`; 0
// when the byte there starts none.
inline size_t Utf8CharAt(std::string_view text, size_t i, char32_t& value) {
  const auto b = static_cast<unsigned char>(text[i]);
  const size_t length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  char32_t v = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
  for (size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    v = v << 6 | (c & 0x3F);
  }
  if ((length == 3 && (v < 0x800 || (v >= 0xD800 && v < 0xE000))) || (length == 4 && (v < 0x10000 || v > 0x10FFFF)))
    return 0;
  value = v;
  return length;
}

// A bidi mark, embedding, override or isolate: it reorders the text around it.
inline bool IsBidiControl(char32_t c) {
  return (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace hub::platform
