// The namespace's folders as a host reaches them.
#include "support/root_folder.h"

#include <cstring>

#include "platform/com/shell_allocator.h"
#include "shell/namespace/namespace_listing.h"
#include "shell/namespace/pidl_access.h"
#include "shell/namespace/shell_folder.h"

namespace hub::bench {

using namespace hub::platform;

ComPtr<IShellFolder> FolderNamed(CShellFolder* root, const std::string& name) {
  ComPtr<IShellFolder> out;
  ComPtr<IEnumIDList> list;
  if (root->EnumObjects(0, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, list.Put()) != S_OK) return out;
  for (;;) {
    LPITEMIDLIST item = nullptr;
    uint32_t got = 0;
    if (list->Next(1, &item, &got) != S_OK || !got) break;
    bool match = PidlItem::LastOf(item).Name() == name;
    if (match) root->BindToObject(item, nullptr, IID_IShellFolder, out.Out());
    ShellAllocator().Free(item);
    if (match) break;
  }
  return out;
}

ExplorerHost::ExplorerHost() {
  // Registered by the first host of the process; a later one uses the same class.
  (void)RegisterWindowClass("CabinetWClass", [](WindowHandle w, uint32_t m, uint64_t wp, int64_t lp) {
    return DefaultWindowProc(w, m, wp, lp);
  });
  window_ = CreateHiddenWindow("CabinetWClass", "Explorer");
  browser_ = ModelShellBrowser::Create(window_, [](LPCITEMIDLIST, uint32_t) { return S_OK; });
  // The root as the host's junction names it: an item list of one item, "ho".
  root_ = new CShellFolder(nullptr, nullptr);
  auto* host = static_cast<uint8_t*>(ShellAllocator().Alloc(6));
  const uint8_t hostBytes[6] = {4, 0, 'h', 'o', 0, 0};
  std::memcpy(host, hostBytes, sizeof hostBytes);
  root_->Initialize(AsIdList(host));
  ShellAllocator().Free(host);
}

ExplorerHost::~ExplorerHost() {
  root_->Release();
  ForgetTopLevelFolderLists();
  browser_.Reset();
  (void)DestroyWindow(window_);  // made by the constructor on this thread
}

}  // namespace hub::bench
