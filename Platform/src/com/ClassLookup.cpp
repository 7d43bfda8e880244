#include "com/ComInternal.h"

namespace platform::detail {

HRESULT GetClassObjectOutsideProcess(REFCLSID, REFIID, void** out) noexcept {
  if (out) *out = nullptr;
  return REGDB_E_CLASSNOTREG;
}

}  // namespace platform::detail
