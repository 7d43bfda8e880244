/*
 * Gathers the pages in a local vector first and allocates task memory only once their number is
 * known, so a failed call leaves the caller's structure empty.
 */
#include "XmlPropMapPages.h"

#include <vector>

HRESULT GetXmlPropMapPages(const XmlPropMapEntry* map, CAUUID* pages) noexcept {
  if (!pages) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = nullptr;
  std::vector<GUID> found;
  try {
    for (const XmlPropMapEntry* row = map; row && row->pageClsid; ++row) {
      if (row->path || IsEqualCLSID(*row->pageClsid, CLSID_NULL)) continue;
      bool seen = false;
      // A linear search keeps the first occurrence: page rows A, B, A give A, B.
      for (const GUID& page : found) seen = seen || IsEqualCLSID(page, *row->pageClsid);
      if (!seen) found.push_back(*row->pageClsid);
    }
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  if (found.empty()) return S_OK;
  auto* out = static_cast<GUID*>(CoTaskMemAlloc(found.size() * sizeof(GUID)));
  if (!out) return E_OUTOFMEMORY;
  for (size_t i = 0; i < found.size(); ++i) out[i] = found[i];
  pages->cElems = static_cast<ULONG>(found.size());
  pages->pElems = out;
  return S_OK;
}
