// The namespace's folders as a host reaches them.
#include "support/root_folder.h"

#include "platform/com/shell_allocator.h"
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

}  // namespace hub::bench
