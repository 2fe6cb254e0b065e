// The all-or-nothing rewrite of platform/fs for text held in a string.
#include "common/atomic_file.h"

#include "platform/fs/whole_file.h"

namespace hub {

platform::Status WriteFileAtomically(const std::string& path, std::string_view data, int mode) {
  return platform::WriteFileAtomically(path, data.data(), data.size(), mode);
}

}  // namespace hub
