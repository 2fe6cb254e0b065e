// Quoting for statements and blanking for line-based files.
#include "common/plain_text.h"

#include "common/text.h"

namespace hub {

std::string SqlStringLiteral(std::string_view text) { return '\'' + ReplaceAll(text, "'", "''") + '\''; }

std::string BlankControlCharacters(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return out;
}

}  // namespace hub
