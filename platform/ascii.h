// ASCII helpers the parsers of every layer share: hexadecimal digits, the
// white space around a field, a field that is one whole number, letter case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hub::platform {

// 0 to 15 for a hexadecimal digit of either case; -1 for any other character.
int HexValue(char c);

// `text` without the ASCII white space (space, tab, CR, LF, VT, FF) around it.
std::string TrimWhitespace(std::string_view text);

// `text`, spaces around allowed, read as one whole int in decimal; false for
// anything else, a value out of range included (`out` then unspecified).
bool ParseInt(std::string_view text, int& out);

// `text` as one whole unsigned number no larger than `max`: digits only, with
// no sign, blank or leading zero (which strtoull would skip, take or read as
// octal), and "0x" with hexadecimal digits only where `hex` allows it. An id
// typed as 2^32 + n or 010 is refused rather than read as another one.
std::optional<uint64_t> ParseWholeNumber(std::string_view text, uint64_t max = UINT64_MAX, bool hex = false);

// `text` with A-Z (or a-z) changed case; every other byte, UTF-8 included, as it is.
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);

}  // namespace hub::platform
