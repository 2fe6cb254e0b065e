// Quoting for statements and blanking for line-based files.
#include "common/plain_text.h"

#include "common/text.h"

namespace hub {

std::string SqlStringLiteral(std::string_view text) { return '\'' + ReplaceAll(text, "'", "''") + '\''; }

namespace {

// The length of the whole UTF-8 character at `text[i]` (RFC 3629: no
// overlong form, surrogate or value past U+10FFFF) and its value; 0 when the
// byte there starts none.
size_t PlainUtf8At(std::string_view text, size_t i, char32_t& value) {
  const auto b = static_cast<unsigned char>(text[i]);
  const size_t length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  value = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
  for (size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    value = value << 6 | (c & 0x3F);
  }
  if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value < 0xE000))) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)))
    return 0;
  return length;
}

}  // namespace

bool IsBidiControl(char32_t c) {
  return (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string WithoutBidiControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t length = PlainUtf8At(text, i, c);
    if (length == 0) {
      out += text[i++];
      continue;
    }
    if (!IsBidiControl(c)) out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string BlankControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t length = PlainUtf8At(text, i, c);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no character
      ++i;
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || IsBidiControl(c)) out += ' ';
    else out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace hub
