// The enumerator over a built listing.
#include "shell/namespace/enum_id_list.h"

#include "shell/namespace/namespace_listing.h"
#include "shell/namespace/pidl_builder.h"
#include "shell/namespace/shell_folder.h"

namespace hub {

using namespace hub::platform;

// The whole listing is built here: records packs each row into rows_ as it is added, and
// BuildListing fills records from the folder's relative and absolute lists and the SHCONTF flags.
CEnumIDList::CEnumIDList(CShellFolder* folder, LPCITEMIDLIST relative, uint32_t flags) {
  ListingRequest request;
  request.relative = relative;
  request.absolute = folder ? folder->AbsoluteIds() : nullptr;
  request.flags = flags;
  PidlRecordList records;
  records.PackInto(&rows_);
  BuildListing(records, request, connectTried_);
}

HRESULT CEnumIDList::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IEnumIDList) {
    *out = static_cast<IEnumIDList*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

uint32_t CEnumIDList::AddRef() { return refs_.Increment(); }

uint32_t CEnumIDList::Release() {
  uint32_t n = refs_.Decrement();
  if (n == 0) delete this;
  return n;
}

// Hands out fresh copies starting at current_, and the caller owns each one. S_FALSE means fewer
// than count were left; for example, asking for 10 with 3 left fills 3 and sets fetched to 3.
// fetched may be null only when count is at most 1.
HRESULT CEnumIDList::Next(uint32_t count, LPITEMIDLIST* out, uint32_t* fetched) {
  if (count > 1 && !fetched) return E_INVALIDARG;
  if (count > 0 && !out) return E_INVALIDARG;
  uint32_t given = 0;
  HRESULT result = S_OK;
  while (given < count && current_ < rows_.size()) {
    LPITEMIDLIST copy = rows_.Unpack(current_).release();
    // A copy that cannot be made ends the call: a null entry reported as S_OK
    // would be read by the host as an item.
    if (!copy) {
      result = E_OUTOFMEMORY;
      break;
    }
    out[given++] = copy;
    ++current_;
  }
  if (fetched) *fetched = given;
  if (result != S_OK) return result;
  return given == count ? S_OK : S_FALSE;
}

// Stops at the end with S_FALSE; rows passed before that point stay skipped.
HRESULT CEnumIDList::Skip(uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (current_ >= rows_.size()) return S_FALSE;
    ++current_;
  }
  return S_OK;
}

HRESULT CEnumIDList::Reset() {
  current_ = 0;
  return S_OK;
}

// out is set to null, so a caller never reads an unset pointer.
HRESULT CEnumIDList::Clone(IEnumIDList** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

}  // namespace hub
