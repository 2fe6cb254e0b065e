// Files written whole or not at all, from text in memory: the rewrite of
// platform/fs (temporary file, flush, rename).
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace hub {

// On failure the old file is untouched and the Status names the step
// ("prepare", "create", "write", "commit") with its errno. `mode` forces the
// permission bits; without it a replaced file keeps its own.
platform::Status WriteFileAtomically(const std::string& path, std::string_view data, int mode = -1);

}  // namespace hub
