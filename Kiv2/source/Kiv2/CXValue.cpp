/*
 * Adds one variant to the tree element, guarded by the object lock and persisted through the map
 * beside the base's rows, and keeps a name fixed once set.
 */
#include "CXValue.h"

XmlPropMapEntry* CXValue::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(
      ElementXmlRows(),
      std::array{XmlMemberRow(u"Value", ZL_XML_MEMBER_OFFSET(CXValue, value_), sizeof(VARIANT),
                              VT_VARIANT)});
  return XmlPropMapOf(map, count);
}

HRESULT CXValue::get_Value(VARIANT* value) {
  if (!value) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  VariantInit(value);
  return VariantCopy(value, &value_);
}

HRESULT CXValue::put_Value(VARIANT value) {
  platform::Variant copy;
  // The copy is made first, so a failure leaves the old value untouched.
  const HRESULT hr = VariantCopyInd(&copy, &value);
  if (FAILED(hr)) return hr;
  platform::CriticalSectionLock lock(ObjectLock());
  value_ = std::move(copy);
  return S_OK;
}

HRESULT CXValue::put_Name(BSTR name) {
  platform::CriticalSectionLock lock(ObjectLock());
  if (!name) {
    name_.Reset();
    return S_OK;
  }
  // After A is set, putting B gives E_ACCESSDENIED until a null has cleared the name.
  if (SysStringLen(name_.Get()) != 0) return E_ACCESSDENIED;
  name_.Attach(SysAllocStringByteLen(reinterpret_cast<const char*>(name), SysStringByteLen(name)));
  return name_.IsNull() ? E_OUTOFMEMORY : S_OK;
}
