// printf-style formatting into a string of the exact length, checked by the
// compiler against its arguments.
#pragma once

#include <cstdarg>
#include <string>

namespace hub::platform {

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a caller's own variable arguments.
std::string VPrintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace hub::platform
