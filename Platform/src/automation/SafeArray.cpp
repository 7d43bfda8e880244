#include "platform/oleauto.h"

SAFEARRAY* SafeArrayCreate(VARTYPE, UINT, SAFEARRAYBOUND*) noexcept { return nullptr; }
SAFEARRAY* SafeArrayCreateVector(VARTYPE, LONG, ULONG) noexcept { return nullptr; }
HRESULT SafeArrayAllocDescriptor(UINT, SAFEARRAY**) noexcept { return E_NOTIMPL; }
HRESULT SafeArrayAllocDescriptorEx(VARTYPE, UINT, SAFEARRAY**) noexcept { return E_NOTIMPL; }
HRESULT SafeArrayAllocData(SAFEARRAY*) noexcept { return E_NOTIMPL; }
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY*) noexcept { return E_NOTIMPL; }
HRESULT SafeArrayDestroyData(SAFEARRAY*) noexcept { return E_NOTIMPL; }
HRESULT SafeArrayDestroy(SAFEARRAY*) noexcept { return E_NOTIMPL; }
UINT SafeArrayGetDim(SAFEARRAY*) noexcept { return 0; }
UINT SafeArrayGetElemsize(SAFEARRAY*) noexcept { return 0; }
HRESULT SafeArrayGetLBound(SAFEARRAY*, UINT, LONG*) noexcept { return E_NOTIMPL; }
HRESULT SafeArrayGetUBound(SAFEARRAY*, UINT, LONG*) noexcept { return E_NOTIMPL; }
HRESULT SafeArrayGetVartype(SAFEARRAY*, VARTYPE*) noexcept { return E_NOTIMPL; }
HRESULT SafeArrayLock(SAFEARRAY*) noexcept { return E_NOTIMPL; }
HRESULT SafeArrayUnlock(SAFEARRAY*) noexcept { return E_NOTIMPL; }
HRESULT SafeArrayAccessData(SAFEARRAY*, void**) noexcept { return E_NOTIMPL; }
HRESULT SafeArrayUnaccessData(SAFEARRAY*) noexcept { return E_NOTIMPL; }
HRESULT SafeArrayPtrOfIndex(SAFEARRAY*, LONG*, void**) noexcept { return E_NOTIMPL; }
HRESULT SafeArrayGetElement(SAFEARRAY*, LONG*, void*) noexcept { return E_NOTIMPL; }
HRESULT SafeArrayPutElement(SAFEARRAY*, LONG*, void*) noexcept { return E_NOTIMPL; }
HRESULT SafeArrayCopy(SAFEARRAY*, SAFEARRAY**) noexcept { return E_NOTIMPL; }
HRESULT SafeArrayRedim(SAFEARRAY*, SAFEARRAYBOUND*) noexcept { return E_NOTIMPL; }

namespace platform {
SAFEARRAY* SafeArrayCreateOver(VARTYPE, void*, ULONG) noexcept { return nullptr; }
HRESULT SafeArrayReshapeVector(SAFEARRAY*, VARTYPE, ULONG, ULONG) noexcept { return E_NOTIMPL; }
ULONG PlainElementSize(VARTYPE) noexcept { return 0; }
}  // namespace platform
