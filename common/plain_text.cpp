// Quoting for statements and blanking for line-based files.
#include "common/plain_text.h"

#include "common/text.h"
#include "platform/utf8.h"

namespace hub {

// For example, O'Neil becomes 'O''Neil'.
std::string SqlStringLiteral(std::string_view text) { return '\'' + ReplaceAll(text, "'", "''") + '\''; }

std::string WithoutBidiControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t length = platform::Utf8CharAt(text, i, c);
    // A byte that starts no character is kept as it is and passed over one byte at a time, unlike
    // BlankControlCharacters.
    if (length == 0) {
      out += text[i++];
      continue;
    }
    if (!platform::IsBidiControl(c)) out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string BlankControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t length = platform::Utf8CharAt(text, i, c);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no character
      ++i;
      continue;
    }
    // This covers tab, CR and LF below 0x20, DEL, and the C1 range 0x80 to 0x9F. Each such
    // character becomes one blank.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || platform::IsBidiControl(c)) out += ' ';
    else out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace hub
