// CEnumIDList: a folder's listing, built complete in the constructor under
// the listing lock and only walked afterwards; the host makes a new one for
// every refresh, and each connects the device once. Its rows are held packed,
// as a view holds them, and each is made whole only when Next hands it out.
#pragma once

#include <cstddef>

#include "platform/com/com.h"
#include "platform/shell/shell_interfaces.h"
#include "shell/namespace/live_objects.h"
#include "shell/namespace/packed_items.h"

namespace hub {

class CShellFolder;

class CEnumIDList final : public platform::IEnumIDList {
 public:
  // `relative`: the folder's relative list (null: the root); `flags`: SHCONTF_*.
  CEnumIDList(CShellFolder* folder, LPCITEMIDLIST relative, uint32_t flags);

  platform::HRESULT QueryInterface(platform::REFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  platform::HRESULT Next(uint32_t count, LPITEMIDLIST* out, uint32_t* fetched) override;
  platform::HRESULT Skip(uint32_t count) override;
  platform::HRESULT Reset() override;
  platform::HRESULT Clone(platform::IEnumIDList** out) override;

  const PackedItems& Rows() const { return rows_; }

 private:
  ~CEnumIDList() = default;

  LiveObject live_;
  PackedItems rows_;
  size_t current_ = 0;
  platform::RefCount refs_{1};
  bool connectTried_ = false;
};

}  // namespace hub
