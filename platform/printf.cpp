/*
 * Formats in two passes: a vsnprintf with no buffer measures the length, then a second pass writes
 * into a string of exactly that size.
 */
#include "platform/printf.h"

#include <cstdio>

namespace hub::platform {

std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = VPrintf(format, args);
  va_end(args);
  return out;
}

std::string VPrintf(const char* format, va_list args) {
  va_list again;
  // The measuring pass uses up args, so the copy feeds the second pass.
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

}  // namespace hub::platform
