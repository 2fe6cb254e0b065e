// GUID text form: the registry's "{8-4-4-4-12}" with braces.
#include "platform/com/com.h"

#include <cstdio>

#include "platform/ascii.h"

namespace hub::platform {
namespace {

// Reads `digits` hex digits at `pos`; false on anything else.
bool ReadHex(std::string_view text, size_t pos, size_t digits, uint32_t& out) {
  // Each digit shifts in four bits, so eight digits fill all 32 bits of out. The caller has
  // already checked the length, so pos + digits stays inside the text.
  out = 0;
  for (size_t i = 0; i < digits; ++i) {
    int v = HexValue(text[pos + i]);
    if (v < 0) return false;
    out = out << 4 | static_cast<uint32_t>(v);
  }
  return true;
}

}  // namespace

std::optional<GUID> GuidFromString(std::string_view t) {
  // The length and the four dashes are checked first, so every fixed index read below lies inside
  // t. Hex digits of either case are accepted.
  if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' || t[24] != '-')
    return std::nullopt;
  GUID g;
  uint32_t v = 0;
  if (!ReadHex(t, 1, 8, v)) return std::nullopt;
  g.data1 = v;
  if (!ReadHex(t, 10, 4, v)) return std::nullopt;
  g.data2 = static_cast<uint16_t>(v);
  if (!ReadHex(t, 15, 4, v)) return std::nullopt;
  g.data3 = static_cast<uint16_t>(v);
  // The last group splits after two bytes: positions 20 and 22 come before the dash at 24, and the
  // other six bytes follow it two characters apart.
  constexpr size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    if (!ReadHex(t, kBytePos[i], 2, v)) return std::nullopt;
    g.data4[i] = static_cast<uint8_t>(v);
  }
  return g;
}

std::string GuidToString(const GUID& g) {
  char buf[40];
  // Digits are written in uppercase, so text parsed from lowercase does not come back the same.
  // The text is 38 characters plus the terminator, which fits in 40.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

}  // namespace hub::platform
