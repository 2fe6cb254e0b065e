// Moving a file without ever replacing another: on Linux rename() silently
// overwrites an existing target, where the player's file operations must fail.
#pragma once

#include <string>

#include "platform/status.h"

namespace hub::platform {

// Ok when moved; code() EEXIST when the target exists, otherwise the errno.
Status RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace hub::platform
