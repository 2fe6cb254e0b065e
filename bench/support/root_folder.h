// The namespace's folders as a host reaches them, for benchmarks that open one.
#pragma once

#include <string>

#include "platform/com/com.h"
#include "platform/shell/shell_interfaces.h"

namespace hub {
class CShellFolder;
}

namespace hub::bench {

// The root's folder named `name`, bound as the host binds it; empty when there is none.
platform::ComPtr<platform::IShellFolder> FolderNamed(CShellFolder* root, const std::string& name);

}  // namespace hub::bench
