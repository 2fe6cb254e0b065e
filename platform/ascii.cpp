/*
 * Reads and reshapes ASCII text byte by byte: a hex digit's value, the six ASCII white-space bytes
 * trimmed from both ends, a field read strictly as one whole number, and case changes that leave
 * every byte outside A-Z and a-z as it is. ParseWholeNumber uses HexValue for its digits, and no
 * function keeps any state.
 */
#include "platform/ascii.h"

#include <charconv>

namespace hub::platform {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string TrimWhitespace(std::string_view text) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

bool ParseInt(std::string_view text, int& out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return false;
  // from_chars takes a leading minus but not a plus, so "+5" fails, and end must reach the last
  // byte, so "12x" fails too. Only spaces are trimmed first, not tabs.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<uint64_t> ParseWholeNumber(std::string_view text, uint64_t max, bool hex) {
  hex = hex && text.size() > 2 && text.substr(0, 2) == "0x";
  const std::string_view digits = hex ? text.substr(2) : text;
  if (digits.empty() || (!hex && digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  const uint64_t radix = hex ? 16 : 10;
  uint64_t value = 0;
  for (char c : digits) {
    const int digit = hex ? HexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    // This refuses a digit before value * radix + digit could pass max. With max 255 and "256",
    // value is 25 at the last digit and (255 - 6) / 10 is 24, so the number is refused, while
    // "255" passes.
    if (digit < 0 || static_cast<uint64_t>(digit) > max || value > (max - static_cast<uint64_t>(digit)) / radix)
      return std::nullopt;
    value = value * radix + static_cast<uint64_t>(digit);
  }
  return value;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return out;
}

}  // namespace hub::platform
