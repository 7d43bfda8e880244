/*
 * Passes a CLSID lookup that leaves the process on to the registry.
 */
#include "com/ComInternal.h"
#include "platform/module.h"

namespace platform::detail {

HRESULT GetClassObjectOutsideProcess(REFCLSID clsid, REFIID iid, void** out) noexcept {
  return GetClassObjectFromRegistry(clsid, iid, out);
}

}  // namespace platform::detail
