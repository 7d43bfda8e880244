/*
 * Asks the first bound object for its ITSNDriver; on success the caller owns the reference
 * QueryInterface added and must release it.
 */
#include "TsnPageDriver.h"

HRESULT BoundTsnDriver(const std::vector<platform::ComPtr<IUnknown>>& objects,
                       ITSNDriver** driver) {
  if (!driver) return E_POINTER;
  *driver = nullptr;
  if (objects.empty() || !objects.front()) return E_POINTER;
  if (FAILED(objects.front()->QueryInterface(IID_ITSNDriver, reinterpret_cast<void**>(driver))) ||
      !*driver)
    return E_POINTER;
  return S_OK;
}
