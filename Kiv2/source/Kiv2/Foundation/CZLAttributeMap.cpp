/*
 * Keeps named VARIANT values in a hash map and answers by name or by position. Names are checked
 * only on the way in, through IsElementName; reads and removals just fail to find a malformed one.
 * Values and names are handed out as copies that the caller must free. The code takes no lock
 * itself.
 */
#include "CZLAttributeMap.h"

#include <new>

#include "platform/errors.h"

namespace {

// The gaps between ranges are deliberate exclusions: 0xD7 and 0xF7 are the multiplication and
// division signs, and 0x37E is the Greek question mark. The colon is absent too.
bool IsNameStart(char32_t c) noexcept {
  return (c >= U'A' && c <= U'Z') || c == U'_' || (c >= U'a' && c <= U'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD);
}

bool IsNameChar(char32_t c) noexcept {
  return IsNameStart(c) || c == U'-' || c == U'.' || (c >= U'0' && c <= U'9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool CZLAttributeMap::IsElementName(std::u16string_view name) noexcept {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool first = i == 0;
    const char32_t c = name[i];
    // Characters beyond the basic plane are names to the parser but not to
    // the DOM's element factory, which follows the older name rules: a name
    // the file could not be written with is refused here already.
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    // Digits, hyphen and dot pass only after the first position: "a1" is accepted, while "1a"
    // fails at its first character.
    if (first ? !IsNameStart(c) : !IsNameChar(c)) return false;
  }
  return true;
}

HRESULT CZLAttributeMap::GetAttribute(BSTR name, VARIANT* value) const noexcept {
  if (!value) return E_POINTER;
  const platform::Variant* found = map_.Find(KeyOf(name));
  if (!found) return E_INVALIDARG;
  // VariantCopy clears its destination first, so the caller must pass an initialised VARIANT.
  return VariantCopy(value, found);
}

HRESULT CZLAttributeMap::SetAttribute(BSTR name, const VARIANT& value) noexcept {
  return SetAttribute(KeyOf(name), value);
}

HRESULT CZLAttributeMap::SetAttribute(std::u16string_view name, const VARIANT& value) noexcept {
  if (!IsElementName(name)) return E_INVALIDARG;
  // The copy is made before the map is touched, so a value that cannot be copied leaves an
  // existing entry as it was.
  platform::Variant copy;
  HRESULT hr = VariantCopy(&copy, &value);
  if (FAILED(hr)) return hr;
  return platform::CallAtBoundary([&] {
    map_.Set(name, std::move(copy));
    return S_OK;
  });
}

const CZLAttributeMap::Map::Entry* CZLAttributeMap::EntryAt(long index) const noexcept {
  // The clamp must come before the cast: -1 turned into size_t would be a huge position, not the
  // first entry.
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
  // With no attributes the caller gets an array of length zero, not a null pointer.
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
    // After one failed allocation the remaining entries are skipped. Their slots stay null, so
    // destroying the array frees just the strings already made.
    if (FAILED(hr)) return;
    slots[i] = SysAllocStringLen(key.data(), static_cast<UINT>(key.size()));
    if (!slots[i]) hr = E_OUTOFMEMORY;
    ++i;
  });
  // The array has to be unlocked on both paths before it is destroyed or returned, because
  // SafeArrayDestroy refuses a locked array.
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
