/*
 * Holds a parameter's value and its optional value set, and copies the descriptive part from
 * another element. Only the value has a row in the XML map. Getters and setters exchange copies of
 * the value but share the value set by reference, whereas CopyTypeInfo clones the set, so two
 * parameters do not end up editing the same one.
 */
#include "CXParameter.h"

XmlPropMapEntry* CXParameter::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(
      ElementXmlRows(),
      std::array{XmlMemberRow(u"Value", ZL_XML_MEMBER_OFFSET(CXParameter, value_), sizeof(VARIANT),
                              VT_VARIANT),
                 XmlPageRow(&CLSID_CPPParamGeneral)});
  return XmlPropMapOf(map, count);
}

HRESULT CXParameter::get_Value(VARIANT* value) {
  if (!value) return E_POINTER;
  // VariantCopy clears its target first, so an uninitialised variant from the caller must be made
  // empty before the copy.
  VariantInit(value);
  platform::CriticalSectionLock lock(ObjectLock());
  return VariantCopy(value, &value_);
}

HRESULT CXParameter::put_Value(VARIANT value) {
  platform::Variant copy;
  // Copying before taking the lock leaves just the move under it. A VT_BYREF | VT_I4 argument
  // pointing at 7 is stored as a plain VT_I4 of 7.
  const HRESULT hr = VariantCopyInd(&copy, &value);
  if (FAILED(hr)) return hr;
  platform::CriticalSectionLock lock(ObjectLock());
  value_ = std::move(copy);
  return S_OK;
}

HRESULT CXParameter::get_EditValues(IZLCAValues** values) {
  if (!values) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  *values = editValues_.Get();
  if (*values) (*values)->AddRef();
  return S_OK;
}

HRESULT CXParameter::put_EditValues(IZLCAValues* values) {
  platform::CriticalSectionLock lock(ObjectLock());
  editValues_ = values;
  return S_OK;
}

HRESULT CXParameter::CopyTypeInfo(IZLCAElement* source) {
  if (!source) return E_POINTER;
  // COM guarantees a single IUnknown pointer per object, so identity is compared through that
  // interface; other interface pointers of one object may differ.
  platform::ComPtr<IUnknown> sourceIdentity;
  source->QueryInterface(IID_IUnknown, sourceIdentity.ReleaseAndGetVoidAddressOf());
  platform::ComPtr<IUnknown> ownIdentity;
  GetControllingUnknown()->QueryInterface(IID_IUnknown, ownIdentity.ReleaseAndGetVoidAddressOf());
  // Copying from itself would drop the set before reading it.
  if (sourceIdentity.Get() == ownIdentity.Get()) return S_OK;

  // A source that is not a parameter skips this block: the present value set stays and just the
  // base description is copied.
  platform::ComPtr<IZLCAParameter> parameter;
  if (SUCCEEDED(source->QueryInterface(IID_IZLCAParameter, parameter.ReleaseAndGetVoidAddressOf()))) {
    {
      platform::CriticalSectionLock lock(ObjectLock());
      // The old set goes first, so a source without a set, or a clone that fails, leaves this
      // parameter with none.
      editValues_.Reset();
    }
    // The source is read without this parameter's lock, so two parameters
    // copying from each other cannot block each other.
    platform::ComPtr<IZLCAValues> sourceSet;
    parameter->get_EditValues(sourceSet.ReleaseAndGetAddressOf());
    if (sourceSet) {
      platform::ComPtr<IUnknown> clone;
      const HRESULT hr =
          CloneByStream(sourceSet.Get(), clone.ReleaseAndGetAddressOf(), IID_IZLCAValues);
      if (FAILED(hr)) return hr;
      platform::ComPtr<IZLCAValues> copy;
      clone->QueryInterface(IID_IZLCAValues, copy.ReleaseAndGetVoidAddressOf());
      platform::CriticalSectionLock lock(ObjectLock());
      editValues_ = std::move(copy);
    }
  }
  // The base part comes last and is not reached when cloning fails.
  return CZLCAElementImpl::CopyTypeInfo(source);
}
