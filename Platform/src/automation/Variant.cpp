#include "platform/oleauto.h"

void VariantInit(VARIANTARG* pvarg) noexcept { pvarg->vt = VT_EMPTY; }
HRESULT VariantClear(VARIANTARG*) noexcept { return E_NOTIMPL; }
HRESULT VariantCopy(VARIANTARG*, const VARIANTARG*) noexcept { return E_NOTIMPL; }
HRESULT VariantCopyInd(VARIANT*, const VARIANTARG*) noexcept { return E_NOTIMPL; }
