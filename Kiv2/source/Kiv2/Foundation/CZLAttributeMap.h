// CZLAttributeMap: the free name-to-VARIANT attribute store of elements and
// objects, with the operations of IZLAttributes. Every name is saved as the
// name of an XML element, so SetAttribute takes only names that are one (an
// XML name without a colon): others, the empty and the null name among them,
// give E_INVALIDARG. Positions follow the map's enumeration order
// (CZLHashMap). The owner holds its lock around every call.
#pragma once

#include <string_view>

#include "CZLHashMap.h"
#include "platform/variant.h"

class CZLAttributeMap {
 public:
  using Map = CZLHashMap<platform::Variant>;

  static std::u16string_view KeyOf(BSTR name) noexcept {
    return {name ? name : u"", SysStringLen(name)};
  }

  // True when `name` can stand as an XML element's name: an XML name
  // without a colon, so no namespace prefix is implied.
  static bool IsElementName(std::u16string_view name) noexcept;

  long Count() const noexcept { return static_cast<long>(map_.Count()); }
  const Map& Entries() const noexcept { return map_; }

  // The IZLAttributes operations, with its results.
  HRESULT GetAttribute(BSTR name, VARIANT* value) const noexcept;
  HRESULT SetAttribute(BSTR name, const VARIANT& value) noexcept;
  HRESULT SetAttribute(std::u16string_view name, const VARIANT& value) noexcept;
  HRESULT GetAttributeByIndex(long index, VARIANT* value) const noexcept;
  HRESULT GetAttributeName(long index, BSTR* name) const noexcept;
  HRESULT GetAttributeNames(SAFEARRAY** names) const noexcept;
  HRESULT RemoveAttribute(BSTR name) noexcept;
  void RemoveAll() noexcept { map_.RemoveAll(); }
  void Swap(CZLAttributeMap& other) noexcept { map_.Swap(other.map_); }

 private:
  // An index below 0 means the first entry; null at or past the end.
  const Map::Entry* EntryAt(long index) const noexcept;

  Map map_;
};
