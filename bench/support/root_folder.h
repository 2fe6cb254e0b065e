// The namespace's folders as a host reaches them, for benchmarks that open one.
#pragma once

#include <string>

#include "platform/com/com.h"
#include "platform/shell/model_browser.h"
#include "platform/shell/shell_interfaces.h"
#include "platform/window/window.h"

namespace hub {
class CShellFolder;
}

namespace hub::bench {

// The root's folder named `name`, bound as the host binds it; empty when there is none.
platform::ComPtr<platform::IShellFolder> FolderNamed(CShellFolder* root, const std::string& name);

// What a file manager holds while it shows the namespace: its window, the
// browser of that window and the namespace's root folder, made as the host
// makes them and released, the kept folder lists with them, at the end.
class ExplorerHost {
 public:
  ExplorerHost();
  ~ExplorerHost();
  ExplorerHost(const ExplorerHost&) = delete;
  ExplorerHost& operator=(const ExplorerHost&) = delete;

  platform::WindowHandle window() const { return window_; }
  platform::ModelShellBrowser* browser() const { return browser_.get(); }
  CShellFolder* root() const { return root_; }

 private:
  platform::WindowHandle window_ = 0;
  platform::ComPtr<platform::ModelShellBrowser> browser_;
  CShellFolder* root_ = nullptr;
};

}  // namespace hub::bench
