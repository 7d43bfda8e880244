/*
 * Moves values between an object and a DOM element by walking the object's property map row by
 * row. A row with a member size works on memory at the target's base plus the row's offset, an
 * attribute-group row works on the free attribute store, and a dispatch or object row goes through
 * IDispatch. Saving turns each value into a VARIANT and passes it to XmlWriteValue; loading takes
 * one from XmlReadValue and stores or puts it. The member conversions copy raw memory, so the size
 * and type in a row must match the real member.
 */
#include "XmlPropertyWalk.h"

#include <algorithm>
#include <cstring>

#include "XmlValueEncoding.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/dispatch.h"
#include "platform/errors.h"
#include "platform/guid.h"
#include "platform/sync.h"
#include "platform/variant.h"
#include "platform/wstring.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace {

bool IsMapEnd(const XmlPropMapEntry& row) noexcept { return row.pageClsid == nullptr; }

// A null object pointer counts as empty too. VT_NULL and a VT_BSTR with a null pointer do not, so
// those still reach XmlWriteValue.
bool IsEmptyValue(const VARIANT& value) noexcept {
  if (value.vt == VT_EMPTY) return true;
  return (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) && value.punkVal == nullptr;
}

// Clearing after a failed get drops anything the call left in the value; the save walk then sees
// an empty value and writes nothing for the row.
void GetProperty(IDispatch* dispatch, DISPID dispid, Variant& value) noexcept {
  DISPPARAMS none{};
  if (FAILED(dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                              value.Out(), nullptr, nullptr)))
    value.Clear();
}

// A property put passes its value as the one argument named DISPID_PROPERTYPUT. Objects, arrays
// and by-reference values are offered as PROPERTYPUTREF first and fall back to a plain put if that
// is refused. The outcome is not reported, so a refused put does not stop the load walk.
void PutProperty(IDispatch* dispatch, DISPID dispid, Variant& value) noexcept {
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  const bool byReference =
      value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN || (value.vt & (VT_ARRAY | VT_BYREF)) != 0;
  if (byReference &&
      SUCCEEDED(dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUTREF,
                                 &params, nullptr, nullptr, nullptr)))
    return;
  dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr,
                   nullptr, nullptr);
}

// Gives null for a null object or one without IDispatch; the walks can still serve member and
// attribute-group rows then.
ComPtr<IDispatch> DispatchOf(IUnknown* object) noexcept {
  ComPtr<IDispatch> dispatch;
  if (object) object->QueryInterface(IID_IDispatch, dispatch.ReleaseAndGetVoidAddressOf());
  return dispatch;
}

// These types keep their whole value inside the VARIANT's union, so a byte copy is enough. The
// ranges run from 2 to 7 and from 16 to 23; VT_BSTR (8) lies between them and needs a copy of its
// own.
bool IsScalarMemberType(VARTYPE vt) noexcept {
  return (vt >= VT_I2 && vt <= VT_DATE) || vt == VT_ERROR || vt == VT_BOOL ||
         (vt >= VT_I1 && vt <= VT_UINT);
}

}  // namespace

HRESULT XmlSaveProperties(const XmlPersistTarget& target, DWORD flags, IXMLDOMElement* element,
                          const XmlPropMapEntry* map) noexcept {
  if (!element) return E_INVALIDARG;
  ComPtr<IXMLDOMDocument> document;
  if (FAILED(element->get_ownerDocument(document.ReleaseAndGetAddressOf())) || !document)
    return E_FAIL;
  const ComPtr<IDispatch> dispatch = DispatchOf(target.object);
  // A value that cannot be written fails the save: a document missing it
  // must not replace a file that holds it.
  for (const XmlPropMapEntry* row = map; row && !IsMapEnd(*row); ++row) {
    if (!row->path) continue;
    Variant value;
    HRESULT hr = S_OK;
    if (row->memberSize != 0) {
      hr = GetMemberAsVariant(target.memberBase + row->memberOffset, row->memberSize,
                              row->valueType, &value);
      if (FAILED(hr)) return hr;
    } else if (row->attributeGroup) {
      hr = XmlSaveAttributes(flags, document.Get(), element, row->path, target.attributes);
      if (FAILED(hr)) return hr;
      // The group has written its own elements, so the single-value write below must not run for
      // this row.
      continue;
    } else if (dispatch) {
      GetProperty(dispatch.Get(), row->dispid, value);
    }
    // With no element written, a later load finds nothing for this row and leaves the object's
    // current value alone.
    if (IsEmptyValue(value)) continue;
    hr = XmlWriteValue(flags, document.Get(), element, row->path, value, row->writeClsid,
                       row->objectClsid, row->valueType);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT XmlLoadProperties(const XmlPersistTarget& target, DWORD flags, IXMLDOMElement* element,
                          const XmlPropMapEntry* map) noexcept {
  if (!element) return E_INVALIDARG;
  const ComPtr<IDispatch> dispatch = DispatchOf(target.object);
  for (const XmlPropMapEntry* row = map; row && !IsMapEnd(*row); ++row) {
    if (!row->path) continue;
    if (row->attributeGroup) {
      XmlLoadAttributes(flags, element, row->path, target.attributes);
      continue;
    }
    if (row->valueType == 0) continue;
    // The CLSID is read as text. SetMemberFromVariant below still gets the row's own type, which
    // tells it to parse that text into a GUID.
    const VARTYPE readType = row->valueType == VT_XML_CLSID ? VT_BSTR : row->valueType;
    Variant value;
    // This must outlive the XmlReadValue call, because XmlRowClasses may return a pointer to it.
    CZLAllowedClasses fixed;
    if (FAILED(XmlReadValue(flags, element, row->path, readType, &value, row->objectClsid,
                            row->loadInPlace, row->dispid, target.object,
                            XmlRowClasses(*row, fixed))))
      continue;
    // An object loaded in place already took its content inside XmlReadValue, so there is nothing
    // to store or put for it.
    if (row->memberSize != 0) {
      SetMemberFromVariant(value, row->valueType, target.memberBase + row->memberOffset,
                           row->memberSize);
    } else if (!row->loadInPlace && dispatch) {
      PutProperty(dispatch.Get(), row->dispid, value);
    }
  }
  return S_OK;
}

HRESULT XmlSaveAttributes(DWORD flags, IXMLDOMDocument* document, IXMLDOMElement* element,
                          LPCOLESTR path, const CZLAttributeMap* attributes) noexcept {
  if (!document) return E_INVALIDARG;
  if (!element) return E_NOINTERFACE;
  // This test has to come before XmlResolvePath, which would create the group element even for an
  // empty store.
  if (!attributes || attributes->Count() == 0) return S_FALSE;
  ComPtr<IXMLDOMElement> group;
  Bstr attribute;
  HRESULT hr =
      XmlResolvePath(document, element, path, group.ReleaseAndGetAddressOf(), attribute.Out());
  if (FAILED(hr)) return hr;
  // A path that ends in an attribute has no element to hold the entries.
  if (!attribute.IsNull()) return E_INVALIDARG;
  // Each entry's element is made by its name, never looked up by it: a name
  // is data, not a path.
  return platform::CallAtBoundary([&] {
    HRESULT result = S_OK;
    attributes->Entries().ForEach([&](const std::u16string& name, const platform::Variant& value) {
      // The callback has no return value to stop the iteration with, so after a failure the
      // remaining entries fall through and the first error is kept.
      if (FAILED(result)) return;
      if (!CZLAttributeMap::IsElementName(name)) {
        result = E_INVALIDARG;
        return;
      }
      const Bstr tag(std::u16string_view{name});
      ComPtr<IXMLDOMElement> entry;
      result = document->createElement(tag.Get(), entry.ReleaseAndGetAddressOf());
      if (FAILED(result)) return;
      if (!entry) {
        result = E_FAIL;
        return;
      }
      ComPtr<IXMLDOMNode> appended;
      result = group->appendChild(entry.Get(), appended.ReleaseAndGetAddressOf());
      if (FAILED(result)) return;
      // VT_VARIANT makes the writer record the entry's type in "vt"; XmlLoadAttributes passes the
      // same type to read it back, so the two calls must agree.
      result = XmlWriteValueAt(flags, document, entry.Get(), value, TRUE, nullptr, VT_VARIANT);
    });
    return FAILED(result) ? result : S_OK;
  });
}

HRESULT XmlLoadAttributes(DWORD flags, IXMLDOMElement* element, LPCOLESTR path,
                          CZLAttributeMap* attributes) noexcept {
  if (!element) return E_NOINTERFACE;
  if (!path || !attributes) return S_FALSE;
  Bstr query;
  query.Attach(SysAllocString(path));
  if (query.IsNull()) return E_OUTOFMEMORY;
  ComPtr<IXMLDOMNode> node;
  // Comparing with S_OK also catches S_FALSE, the answer for no match.
  if (element->selectSingleNode(query.Get(), node.ReleaseAndGetAddressOf()) != S_OK || !node)
    return S_FALSE;
  ComPtr<IXMLDOMElement> group;
  if (FAILED(node.As(&group))) return S_FALSE;

  // A case that should keep the old entries has to return before this line.
  attributes->RemoveAll();
  ComPtr<IXMLDOMNodeList> children;
  HRESULT hr = group->get_childNodes(children.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  LONG count = 0;
  hr = children->get_length(&count);
  if (FAILED(hr)) return hr;
  // Each child element is read where it stands; its name is never used as
  // a path. Text, comments and the like between them are no entries.
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> child;
    if (FAILED(children->get_item(i, child.ReleaseAndGetAddressOf())) || !child) continue;
    DOMNodeType type = NODE_INVALID;
    if (FAILED(child->get_nodeType(&type)) || type != NODE_ELEMENT) continue;
    Bstr name;
    if (FAILED(child->get_nodeName(name.Out()))) continue;
    Variant value;
    // A value that cannot be read still gives its entry, empty.
    if (FAILED(XmlReadValueAt(flags, child.Get(), VT_VARIANT, &value, nullptr, FALSE, 0, nullptr,
                              &CZLAllowedClasses::AttributeValues())))
      value.Clear();
    // A name the store refuses (a prefixed one) is passed over.
    attributes->SetAttribute(name.Get(), value);
  }
  return S_OK;
}

// The result is an independent copy that the caller must clear. Whatever `value` held on entry is
// overwritten, not freed, so it must own nothing.
HRESULT GetMemberAsVariant(const void* member, ULONG size, VARTYPE valueType,
                           VARIANT* value) noexcept {
  if (!value) return E_POINTER;
  if (!member || size == 0) return E_INVALIDARG;
  VariantInit(value);
  // Zeroing all eight bytes gives a narrow member clean upper bytes: a two-byte VT_I2 fills two
  // and the other six stay zero.
  value->llVal = 0;
  if (IsScalarMemberType(valueType)) {
    if (size > sizeof(value->llVal)) return E_INVALIDARG;
    value->vt = valueType;
    std::memcpy(&value->llVal, member, size);
    return S_OK;
  }
  switch (valueType) {
    case VT_BSTR: {
      if (size < sizeof(BSTR)) return E_INVALIDARG;
      BSTR text = nullptr;
      std::memcpy(&text, member, sizeof(BSTR));
      value->vt = VT_BSTR;
      value->bstrVal = nullptr;
      // A null string stays a VT_BSTR and does not become VT_EMPTY, so the save walk does not skip
      // it.
      if (!text) return S_OK;
      // Copying by byte length keeps zero characters inside the string, at which a copy by
      // terminator would end.
      value->bstrVal =
          SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
      if (!value->bstrVal) {
        value->vt = VT_EMPTY;
        return E_OUTOFMEMORY;
      }
      return S_OK;
    }
    case VT_VARIANT:
      if (size < sizeof(VARIANT)) return E_INVALIDARG;
      return VariantCopy(value, static_cast<const VARIANT*>(member));
    case VT_XML_CLSID: {
      if (size < sizeof(GUID)) return E_INVALIDARG;
      GUID guid{};
      std::memcpy(&guid, member, sizeof(GUID));
      OLECHAR text[platform::kGuidTextLength + 1] = {};
      if (!StringFromGUID2(guid, text, std::size(text))) text[0] = 0;
      value->vt = VT_BSTR;
      value->bstrVal = SysAllocString(text);
      if (!value->bstrVal) {
        value->vt = VT_EMPTY;
        return E_OUTOFMEMORY;
      }
      return S_OK;
    }
    default:
      return E_INVALIDARG;
  }
}

// The branch is chosen by the type the value has, not the one the row names; `valueType` matters
// only for VARIANT and CLSID members. An E_INVALIDARG leaves the member unchanged.
HRESULT SetMemberFromVariant(const VARIANT& value, VARTYPE valueType, void* member,
                             ULONG size) noexcept {
  if (!member || size == 0) return E_INVALIDARG;
  if (valueType == VT_VARIANT) {
    if (size < sizeof(VARIANT)) return E_INVALIDARG;
    // The copy is made before the old content is cleared, so a failed copy leaves the member
    // intact, and a value that depends on the old content is still readable while it is copied.
    Variant copy;
    const HRESULT hr = VariantCopy(&copy, &value);
    if (FAILED(hr)) return hr;
    VARIANT* stored = static_cast<VARIANT*>(member);
    VariantClear(stored);
    return copy.Detach(stored);
  }
  switch (value.vt) {
    case VT_I4:
    case VT_R4:
    case VT_ERROR:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
      if (size < sizeof(LONG)) return E_INVALIDARG;
      // `lVal` shares its four bytes with the other types of this group, so the bits of a VT_R4
      // pass through unconverted.
      InterlockedExchange(static_cast<LONG volatile*>(member), value.lVal);
      return S_OK;
    case VT_BSTR: {
      if (valueType == VT_XML_CLSID) {
        GUID guid{};
        // Text that CLSIDFromString refuses leaves the member as it was.
        if (SUCCEEDED(CLSIDFromString(value.bstrVal ? value.bstrVal : u"", &guid)))
          std::memcpy(member, &guid, std::min<ULONG>(size, sizeof(GUID)));
        return S_OK;
      }
      if (size < sizeof(BSTR)) return E_INVALIDARG;
      // The whole string, zero characters inside it included.
      BSTR copy = value.bstrVal ? SysAllocStringLen(value.bstrVal, SysStringLen(value.bstrVal))
                                : nullptr;
      if (value.bstrVal && !copy) return E_OUTOFMEMORY;
      BSTR old = nullptr;
      std::memcpy(&old, member, sizeof(BSTR));
      // The new pointer is in place before the old string is freed, so the member does not hold a
      // freed pointer at any moment.
      std::memcpy(member, &copy, sizeof(BSTR));
      SysFreeString(old);
      return S_OK;
    }
    case VT_I2:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_I8:
    case VT_UI8:
      // The member's size sets how much is copied, up to eight bytes: a VT_BOOL going into a
      // two-byte member copies two.
      std::memcpy(member, &value.llVal, std::min<ULONG>(size, sizeof(value.llVal)));
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}
