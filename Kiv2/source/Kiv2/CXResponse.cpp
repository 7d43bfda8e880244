/*
 * Answers a command with three numbers and any amount of numbered value sets. Value calls take the
 * object lock, find the set by number through Existing or Created, and pass the request on to it.
 * Reading, and writing by index, need a set that is already there; writing by name creates it.
 * Saving and loading treat the mapped properties first and the sets second, and the two directions
 * must keep the same order.
 */
#include "CXResponse.h"

using platform::ComPtr;
using platform::CriticalSectionLock;

XmlPropMapEntry* CXResponse::GetXmlPropMap(ULONG* count) noexcept {
  // The value sets have no row here, which is why the save and load methods below handle them
  // separately.
  static auto map = MakeXmlPropMap(
      ElementXmlRows(),
      std::array{
          XmlMemberRow(u"@Code", ZL_XML_MEMBER_OFFSET(CXResponse, code_), sizeof(LONG), VT_I4),
          XmlMemberRow(u"@Category", ZL_XML_MEMBER_OFFSET(CXResponse, category_), sizeof(LONG),
                       VT_I4),
          XmlMemberRow(u"@Partial", ZL_XML_MEMBER_OFFSET(CXResponse, partial_), sizeof(LONG),
                       VT_I4)});
  return XmlPropMapOf(map, count);
}

// Lookup's result code is dropped, so a null return is the one sign of failure. The methods that
// call this hold the object lock.
ComPtr<IZLCAValues> CXResponse::Existing(LONG set) {
  ComPtr<IZLCAValues> values;
  sets_.Lookup(set, false, values.ReleaseAndGetAddressOf());
  return values;
}

// `hr` lets the caller tell lack of memory from other failures when the result is null.
ComPtr<IZLCAValues> CXResponse::Created(LONG set, HRESULT& hr) {
  ComPtr<IZLCAValues> values;
  hr = sets_.Lookup(set, true, values.ReleaseAndGetAddressOf());
  return values;
}

HRESULT CXResponse::get_Values(IZLCAValues** values) {
  CriticalSectionLock lock(ObjectLock());
  // Set 0 is created when missing, so this getter can change the response; get_ValuesSet(0) would
  // not create it.
  return sets_.Lookup(0, true, values);
}

HRESULT CXResponse::get_ValueSets(LONG* count) {
  if (!count) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  *count = sets_.Count();
  return S_OK;
}

HRESULT CXResponse::get_ValuesSet(LONG set, IZLCAValues** values) {
  CriticalSectionLock lock(ObjectLock());
  return sets_.Lookup(set, false, values);
}

HRESULT CXResponse::get_ValueCount(LONG set, LONG* count) {
  if (!count) return E_POINTER;
  *count = 0;
  CriticalSectionLock lock(ObjectLock());
  const ComPtr<IZLCAValues> values = Existing(set);
  // A missing set is an error, not a count of zero, although `*count` has already been set to 0.
  if (!values) return E_POINTER;
  return values->get_Count(count);
}

HRESULT CXResponse::get_Value(LONG set, BSTR name, IZLCAValue** value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  CriticalSectionLock lock(ObjectLock());
  const ComPtr<IZLCAValues> values = Existing(set);
  if (!values) return E_POINTER;
  return values->get_Value(name, value);
}

HRESULT CXResponse::put_Value(LONG set, BSTR name, IZLCAValue* value) {
  // Tested before Created, so a null value does not leave a new, empty set behind.
  if (!value) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  HRESULT hr = S_OK;
  const ComPtr<IZLCAValues> values = Created(set, hr);
  // Lack of memory is the one failure reported as itself; others become E_POINTER, the same code
  // the readers give for a missing set.
  if (!values) return hr == E_OUTOFMEMORY ? hr : E_POINTER;
  return values->put_Value(name, value);
}

HRESULT CXResponse::get_ValueByIndex(LONG set, LONG index, IZLCAValue** value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  CriticalSectionLock lock(ObjectLock());
  const ComPtr<IZLCAValues> values = Existing(set);
  if (!values) return E_POINTER;
  return values->get_ValueByIndex(index, value);
}

HRESULT CXResponse::put_ValueByIndex(LONG set, LONG index, IZLCAValue* value) {
  if (!value) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  // Unlike put_Value, writing by index does not create the set.
  const ComPtr<IZLCAValues> values = Existing(set);
  if (!values) return E_POINTER;
  return values->put_ValueByIndex(index, value);
}

HRESULT CXResponse::get_ValueVar(LONG set, BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  const ComPtr<IZLCAValues> values = Existing(set);
  if (!values) return E_POINTER;
  return values->get_ValueVar(name, value);
}

HRESULT CXResponse::put_ValueVar(LONG set, BSTR name, VARIANT value) {
  CriticalSectionLock lock(ObjectLock());
  HRESULT hr = S_OK;
  // The set is created before the value is written, so it remains even if the write then fails.
  const ComPtr<IZLCAValues> values = Created(set, hr);
  if (!values) return hr == E_OUTOFMEMORY ? hr : E_POINTER;
  return values->put_ValueVar(name, value);
}

HRESULT CXResponse::RemoveValue(LONG set, BSTR name) {
  CriticalSectionLock lock(ObjectLock());
  // A negative number means every set: RemoveValue(-1, name) goes through all of them, while
  // RemoveValue(2, name) touches set 2 alone and returns that set's result.
  if (set >= 0) {
    const ComPtr<IZLCAValues> values = Existing(set);
    if (!values) return E_POINTER;
    return values->Remove(name);
  }
  for (LONG i = 0; i < sets_.Count(); ++i) {
    // Results are ignored because a name need not occur in each set; the call gives S_OK even when
    // no set had it.
    if (IZLCAValues* values = sets_.At(i)) values->Remove(name);
  }
  return S_OK;
}

HRESULT CXResponse::RemoveValues(LONG set) {
  CriticalSectionLock lock(ObjectLock());
  return sets_.Remove(set);
}

HRESULT CXResponse::Save(ULONG flags, IUnknown* node) {
  CriticalSectionLock lock(ObjectLock());
  HRESULT hr = IZLXmlPersistImpl::Save(flags, node);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMElement> element;
  // The sets are written below a DOM element, so another kind of node ends here with
  // E_NOINTERFACE, after the mapped properties have been saved.
  if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  return sets_.SaveXml(element.Get(), u"ValueSets");
}

HRESULT CXResponse::Load(ULONG flags, IUnknown* node) {
  CriticalSectionLock lock(ObjectLock());
  // Cleared before anything is read, so a failed load cannot leave old sets beside newly loaded
  // properties.
  sets_.Clear();
  HRESULT hr = IZLXmlPersistImpl::Load(flags, node);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMElement> element;
  if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  return sets_.LoadXml(element.Get(), u"ValueSets");
}

HRESULT CXResponse::SaveToStream(IStream* stream) {
  if (!stream) return E_POINTER;
  // FALSE asks the base not to clear the dirty mark. The sets follow directly in the same stream,
  // where LoadFromStream expects them.
  const HRESULT hr = IZLXmlPersistImpl::Save(stream, FALSE);
  if (FAILED(hr)) return hr;
  return sets_.SaveStream(stream);
}

HRESULT CXResponse::LoadFromStream(IStream* stream) {
  if (!stream) return E_POINTER;
  sets_.Clear();
  // The base must consume its part first, since the sets begin where it stops reading.
  const HRESULT hr = IZLXmlPersistImpl::Load(stream);
  if (FAILED(hr)) return hr;
  return sets_.LoadStream(stream);
}
