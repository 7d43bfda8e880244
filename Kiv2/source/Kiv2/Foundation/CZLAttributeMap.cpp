#include "CZLAttributeMap.h"

#include <new>

#include "platform/errors.h"

HRESULT CZLAttributeMap::GetAttribute(BSTR name, VARIANT* value) const noexcept {
  if (!value) return E_POINTER;
  const platform::Variant* found = map_.Find(KeyOf(name));
  if (!found) return E_INVALIDARG;
  return VariantCopy(value, found);
}

HRESULT CZLAttributeMap::SetAttribute(BSTR name, const VARIANT& value) noexcept {
  return SetAttribute(KeyOf(name), value);
}

HRESULT CZLAttributeMap::SetAttribute(std::u16string_view name, const VARIANT& value) noexcept {
  platform::Variant copy;
  HRESULT hr = VariantCopy(&copy, &value);
  if (FAILED(hr)) return hr;
  return platform::CallAtBoundary([&] {
    map_.Set(name, std::move(copy));
    return S_OK;
  });
}

const CZLAttributeMap::Map::Entry* CZLAttributeMap::EntryAt(long index) const noexcept {
  return map_.At(index < 0 ? 0 : static_cast<std::size_t>(index));
}

HRESULT CZLAttributeMap::GetAttributeByIndex(long index, VARIANT* value) const noexcept {
  if (!value) return E_POINTER;
  const Map::Entry* entry = EntryAt(index);
  if (!entry) return E_INVALIDARG;
  return VariantCopy(value, &entry->value);
}

HRESULT CZLAttributeMap::GetAttributeName(long index, BSTR* name) const noexcept {
  if (!name) return E_POINTER;
  *name = nullptr;
  const Map::Entry* entry = EntryAt(index);
  if (!entry) return E_INVALIDARG;
  *name = SysAllocStringLen(entry->key.data(), static_cast<UINT>(entry->key.size()));
  return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZLAttributeMap::GetAttributeNames(SAFEARRAY** names) const noexcept {
  if (!names) return E_POINTER;
  *names = nullptr;
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(map_.Count()));
  if (!array) return E_FAIL;
  BSTR* slots = nullptr;
  HRESULT hr = SafeArrayAccessData(array, reinterpret_cast<void**>(&slots));
  if (FAILED(hr)) {
    SafeArrayDestroy(array);
    return hr;
  }
  std::size_t i = 0;
  map_.ForEach([&](const std::u16string& key, const platform::Variant&) {
    if (FAILED(hr)) return;
    slots[i] = SysAllocStringLen(key.data(), static_cast<UINT>(key.size()));
    if (!slots[i]) hr = E_OUTOFMEMORY;
    ++i;
  });
  SafeArrayUnaccessData(array);
  if (FAILED(hr)) {
    SafeArrayDestroy(array);
    return hr;
  }
  *names = array;
  return S_OK;
}

HRESULT CZLAttributeMap::RemoveAttribute(BSTR name) noexcept {
  return map_.Remove(KeyOf(name)) ? S_OK : E_INVALIDARG;
}
