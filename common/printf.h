// printf-style formatting into a string, under the name the layers above the
// platform use.
#pragma once

#include "platform/printf.h"

namespace hub {

using platform::Printf;

}  // namespace hub
