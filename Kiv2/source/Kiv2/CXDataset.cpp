#include "CXDataset.h"

// A dataset has no information of its own to give; the output is set, as
// every [out] is.
HRESULT CXDataset::GetDriverInfo(BSTR* info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  return S_OK;
}

// A caller makes a child by its class and adds it with AddChild.
HRESULT CXDataset::CreateChild(IZLBindContext** child) {
  if (!child) return E_POINTER;
  *child = nullptr;
  return E_NOTIMPL;
}

// A dataset is its own link: it groups its children and resolves to no
// source, whatever its link source or parent.
HRESULT CXDataset::ResolveLink(IKiv2Object** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  return GetControllingUnknown()->QueryInterface(IID_IKiv2Object,
                                                 reinterpret_cast<void**>(object));
}

// Read anew on every call, in this order, which the driver wizard relies on;
// a class that is not registered leaves its entry all zeros (and so allows
// nothing when a file is loaded).
HRESULT CXDataset::GetChildTypes(CAUUID* types) {
  if (!types) return E_POINTER;
  types->cElems = 0;
  types->pElems = nullptr;
  auto* classes = static_cast<CLSID*>(CoTaskMemAlloc(2 * sizeof(CLSID)));
  if (!classes) return E_OUTOFMEMORY;
  const OLECHAR* const progIds[] = {kTableIdentity.versionIndependentProgId, u"ZKiv2.StoredProc"};
  for (int i = 0; i < 2; ++i) {
    classes[i] = CLSID_NULL;
    if (FAILED(CLSIDFromProgID(progIds[i], &classes[i]))) classes[i] = CLSID_NULL;
  }
  types->cElems = 2;
  types->pElems = classes;
  return S_OK;
}

HRESULT CXDataset::GetFilePattern(BSTR* pattern) {
  if (!pattern) return E_POINTER;
  *pattern = SysAllocString(u"xdst");
  return *pattern ? S_OK : E_OUTOFMEMORY;
}
