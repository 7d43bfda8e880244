/*
 * Turns VARIANT values into DOM content and back. XmlWriteValue resolves a path to an attribute or
 * an element, and for an element XmlWriteValueAt picks the form by the value's type: an object
 * saves itself or its stream bytes, an array becomes base64, and a plain value becomes text.
 * XmlReadValue and XmlReadValueAt run the other way, with the type given by the caller or, for
 * VT_VARIANT, by the element's "vt" attribute. The reader depends on the attributes the writer
 * leaves for types, classes and array shapes, so both sides have to change together.
 */
#include "XmlValueEncoding.h"

#include <cstdint>
#include <string_view>

#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/conversions.h"
#include "platform/dispatch.h"
#include "platform/guid.h"
#include "platform/variant.h"
#include "platform/wstring.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace {

constexpr OLECHAR kVt[] = u"vt";
constexpr OLECHAR kClsid[] = u"clsid";
constexpr OLECHAR kElemSize[] = u"array-elemsize";
constexpr OLECHAR kElemCount[] = u"array-elemcount";
constexpr OLECHAR kBinBase64[] = u"bin.base64";

// A new BSTR for `text`; false when memory runs out.
bool MakeBstr(std::u16string_view text, Bstr& out) noexcept {
  // The length is passed explicitly because a view cut out of a longer path has no terminator at
  // its end.
  out.Attach(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
  return !out.IsNull();
}

bool IsObjectType(VARTYPE vt) noexcept { return vt == VT_DISPATCH || vt == VT_UNKNOWN; }

// XML text cannot hold a zero character: a string with one would be cut
// short in the file, so it has no XML form.
bool HasZeroCharacter(const VARIANT& value) noexcept {
  if (value.vt != VT_BSTR || !value.bstrVal) return false;
  // The view takes the BSTR's stored length; one made from the pointer alone would end at the
  // first zero and never find it.
  const std::u16string_view text(value.bstrVal, SysStringLen(value.bstrVal));
  return text.find(u'\0') != std::u16string_view::npos;
}

HRESULT SetAttribute(IXMLDOMElement* element, std::u16string_view name, const VARIANT& value) {
  Bstr bstrName;
  if (!MakeBstr(name, bstrName)) return E_OUTOFMEMORY;
  return element->setAttribute(bstrName.Get(), value);
}

// Type codes are written as unsigned numbers: VT_ARRAY | VT_UI1 is 0x2011, or 8209. The readers
// convert "vt" back to the same VT_UI2.
Variant UnsignedShort(VARTYPE value) noexcept {
  Variant v;
  v.vt = VT_UI2;
  v.uiVal = value;
  return v;
}

Variant UnsignedLong(ULONG value) noexcept {
  Variant v;
  v.vt = VT_UI4;
  v.ulVal = value;
  return v;
}

// The named attribute converted to `vt`. A missing attribute reads as
// VT_NULL and fails the conversion.
HRESULT GetAttributeAs(IXMLDOMElement* element, std::u16string_view name, VARTYPE vt,
                       Variant& value) noexcept {
  Bstr bstrName;
  if (!MakeBstr(name, bstrName)) return E_OUTOFMEMORY;
  Variant raw;
  HRESULT hr = element->getAttribute(bstrName.Get(), raw.Out());
  if (FAILED(hr)) return hr;
  return VariantChangeType(value.Out(), &raw, 0, vt);
}

// No match gives S_FALSE, which SUCCEEDED would accept, so callers have to compare with S_OK
// before they use `found`.
HRESULT SelectSingle(IXMLDOMNode* node, std::u16string_view expression,
                     ComPtr<IXMLDOMNode>& found) noexcept {
  Bstr query;
  if (!MakeBstr(expression, query)) return E_OUTOFMEMORY;
  HRESULT hr = node->selectSingleNode(query.Get(), found.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  return found ? S_OK : S_FALSE;
}

// The array types that have a byte form: one element type that holds no
// pointer, VT_ARRAY set and no other flag.
bool HasByteForm(VARTYPE vt) noexcept {
  if (!(vt & VT_ARRAY)) return false;
  if (vt & ~(VT_ARRAY | VT_TYPEMASK)) return false;  // VT_BYREF, VT_VECTOR, reserved bits
  return platform::PlainElementSize(vt & VT_TYPEMASK) != 0;
}

}  // namespace

// ---- Contained objects -----------------------------------------------------------------

HRESULT SaveObjectToXml(DWORD flags, IXMLDOMNode* node, IUnknown* object, BOOL writeClsid,
                        const CLSID*) noexcept {
  if (!object) return E_INVALIDARG;
  ComPtr<IZLXmlPersist> persist;
  // An object without IZLXmlPersist is saved as the bytes of its stream. LoadObjectFromXml makes
  // the same choice by the same test, which keeps the form that is read equal to the form that was
  // written.
  if (FAILED(object->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf())))
    return SaveStreamToXml(flags, node, object, writeClsid);
  ComPtr<IXMLDOMElement> element;
  // The class is asked of the object itself and is written only when the caller wants it and the
  // node is an element.
  if (writeClsid && node &&
      SUCCEEDED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf()))) {
    CLSID clsid{};
    OLECHAR text[platform::kGuidTextLength + 1];
    HRESULT hr = persist->GetClassID(&clsid);
    if (FAILED(hr)) return hr;
    if (!StringFromGUID2(clsid, text, std::size(text))) return E_FAIL;
    Variant value;
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(text);
    if (!value.bstrVal) return E_OUTOFMEMORY;
    hr = SetAttribute(element.Get(), kClsid, value);
    if (FAILED(hr)) return hr;
  }
  const HRESULT saved = persist->Save(flags, node);
  // Other success codes, such as S_FALSE, are folded into S_OK.
  return FAILED(saved) ? saved : S_OK;
}

// The class comes from `objectClsid` when that names one, and the "clsid" attribute is then not
// looked at; otherwise the attribute decides. Both ways end in the same creation call, which
// receives the allowed set, so a class named by the document does not bypass it.
HRESULT CreateObjectFromXml(IXMLDOMNode* node, IUnknown** object, const CLSID* objectClsid,
                            const CZLAllowedClasses* allowed) noexcept {
  ComPtr<IXMLDOMElement> element;
  if (!node ||
      FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  CLSID clsid{};
  if (objectClsid && !IsEqualCLSID(*objectClsid, CLSID_NULL)) {
    clsid = *objectClsid;
  } else {
    Variant text;
    // A missing attribute fails here as well, since it reads as VT_NULL and has no string form.
    if (FAILED(GetAttributeAs(element.Get(), kClsid, VT_BSTR, text))) return E_FAIL;
    if (FAILED(CLSIDFromString(text.bstrVal, &clsid))) return E_FAIL;
  }
  return CZLAllowedClasses::Create(allowed, clsid, object);
}

// A stream object takes its content from the node's bytes; for it `flags` plays no part.
HRESULT LoadObjectFromXml(DWORD flags, IXMLDOMNode* node, IUnknown* object) noexcept {
  if (!object) return E_INVALIDARG;
  ComPtr<IZLXmlPersist> persist;
  if (SUCCEEDED(object->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf())))
    return persist->Load(flags, node);
  return LoadStreamFromXml(node, object);
}

// ---- Byte arrays ----------------------------------------------------------------------

HRESULT WriteBinaryVariant(DWORD, IXMLDOMNode* node, const VARIANT& value) noexcept {
  if (!node) return E_POINTER;
  // Element types that hold pointers are refused, because an address written to a file means
  // nothing when it is loaded.
  if (!HasByteForm(value.vt) || !value.parray) return E_INVALIDARG;
  SAFEARRAY* array = value.parray;
  // Only one element size and one count are written, which cannot describe a second dimension.
  if (SafeArrayGetDim(array) != 1) return E_INVALIDARG;
  const ULONG size = SafeArrayGetElemsize(array);
  // ReadBinaryInto makes the same comparison, so an array whose element size disagrees with its
  // type could be written but not read back.
  if (size != platform::PlainElementSize(value.vt & VT_TYPEMASK)) return E_INVALIDARG;
  const ULONG count = array->rgsabound[0].cElements;
  // The product is taken in 64 bits: 0x40000000 elements of 8 bytes would wrap to 0 in 32 bits and
  // pass the test below.
  const std::uint64_t bytes = std::uint64_t{size} * count;
  if (bytes > 0xFFFFFFFFu) return E_INVALIDARG;

  // The DOM takes bytes only: any other element type goes through a copy
  // whose descriptor is reshaped to n * s bytes; the caller's value stays.
  Variant copy;
  const VARIANT* byteArray = &value;
  if (value.vt != (VT_ARRAY | VT_UI1)) {
    HRESULT hr = VariantCopy(&copy, &value);
    if (FAILED(hr)) return hr;
    // Three VT_I4 elements, for example, become 12 elements of one byte over the same 12 bytes.
    hr = platform::SafeArrayReshapeVector(copy.parray, VT_UI1, 1, static_cast<ULONG>(bytes));
    if (FAILED(hr)) return hr;
    // The type follows the reshaped array only after the reshape has succeeded, so the two agree
    // when the copy is cleaned up.
    copy.vt = VT_ARRAY | VT_UI1;
    byteArray = &copy;
  }

  Bstr type;
  if (!MakeBstr(kBinBase64, type)) return E_OUTOFMEMORY;
  // The data type must be set before the typed value, because the DOM encodes the value by it.
  HRESULT hr = node->put_dataType(type.Get());
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMElement> element;
  if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  // The caller's original type and shape are recorded, not those of the byte copy; without them
  // the reader could not rebuild the elements.
  hr = SetAttribute(element.Get(), kVt, UnsignedShort(value.vt));
  if (SUCCEEDED(hr)) hr = SetAttribute(element.Get(), kElemSize, UnsignedLong(size));
  if (SUCCEEDED(hr)) hr = SetAttribute(element.Get(), kElemCount, UnsignedLong(count));
  if (FAILED(hr)) return hr;
  return node->put_nodeTypedValue(*byteArray);
}

namespace {

// Reverses WriteBinaryVariant: takes the decoded bytes, checks the recorded type, element size and
// count against them, and only then reshapes that array to the recorded type. A mismatch fails and
// does not yield a partial array.
HRESULT ReadBinaryInto(IXMLDOMNode* node, Variant& value) noexcept {
  HRESULT hr = node->get_nodeTypedValue(value.Out());
  if (FAILED(hr)) return hr;
  if (value.vt != (VT_ARRAY | VT_UI1) || !value.parray) return E_FAIL;
  ComPtr<IXMLDOMElement> element;
  if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;

  Variant vt;
  if (FAILED(GetAttributeAs(element.Get(), kVt, VT_UI2, vt))) return E_FAIL;
  const VARTYPE type = vt.uiVal;
  // The type comes from the document, so it must pass the writer's own test; with a type such as
  // VT_BSTR the decoded bytes would be taken for pointers.
  if (!HasByteForm(type)) return E_INVALIDARG;

  Variant size;
  Variant count;
  hr = GetAttributeAs(element.Get(), kElemSize, VT_I4, size);
  if (FAILED(hr)) return hr;
  hr = GetAttributeAs(element.Get(), kElemCount, VT_I4, count);
  if (FAILED(hr)) return hr;
  // Both numbers are read as signed so that negative ones are caught before the casts below. A
  // count of zero is valid and stands for an empty array.
  if (size.lVal < 1 || count.lVal < 0) return E_FAIL;
  if (static_cast<ULONG>(size.lVal) != platform::PlainElementSize(type & VT_TYPEMASK))
    return E_INVALIDARG;

  const std::uint64_t bytes = value.parray->rgsabound[0].cElements;
  // Size 4 and count 3 need exactly 12 bytes. Without this test the reshaped array could claim
  // elements beyond its memory.
  if (std::uint64_t(size.lVal) * std::uint64_t(count.lVal) != bytes) return E_UNEXPECTED;
  hr = platform::SafeArrayReshapeVector(value.parray, type & VT_TYPEMASK,
                                        static_cast<ULONG>(size.lVal),
                                        static_cast<ULONG>(count.lVal));
  if (FAILED(hr)) return hr;
  value.vt = type;
  return S_OK;
}

}  // namespace

// The result is moved out only on success; on failure `value` is VT_EMPTY. What it held on entry
// is not freed.
HRESULT ReadBinaryVariant(IXMLDOMNode* node, VARIANT* value) noexcept {
  if (!node || !value) return E_POINTER;
  VariantInit(value);
  Variant read;
  const HRESULT hr = ReadBinaryInto(node, read);
  if (FAILED(hr)) return hr;
  return read.Detach(value);
}

// ---- Memory streams -------------------------------------------------------------------

HRESULT StreamToSafeArray(IStream* stream, SAFEARRAY** array) noexcept {
  if (!stream || !array) return E_INVALIDARG;
  *array = nullptr;
  STATSTG stat{};
  // STATFLAG_NONAME leaves the name out of the answer, so there is no string to free.
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  // One array holds at most 32 bits' worth; a larger stream is not cut.
  if (stat.cbSize.QuadPart == 0 || stat.cbSize.QuadPart > 0xFFFFFFFFu) return E_FAIL;
  const ULONG size = static_cast<ULONG>(stat.cbSize.QuadPart);
  SAFEARRAY* created = SafeArrayCreateVector(VT_UI1, 1, size);
  if (!created) return E_FAIL;
  void* data = nullptr;
  hr = SafeArrayAccessData(created, &data);
  ULONG read = 0;
  if (SUCCEEDED(hr)) {
    // Reading starts at the stream's current position, so the caller has to rewind first for the
    // count to match the size from Stat.
    hr = stream->Read(data, size, &read);
    SafeArrayUnaccessData(created);
  }
  // Bytes the stream did not give would stand as zeros that it never held.
  if (SUCCEEDED(hr) && read != size) hr = E_FAIL;
  if (FAILED(hr)) {
    // The array passes to the caller only on success; until then it has to be destroyed here.
    SafeArrayDestroy(created);
    return hr;
  }
  *array = created;
  return S_OK;
}

HRESULT WriteSafeArrayDataToStream(SAFEARRAY* array, IStream* stream) noexcept {
  if (!array || !stream) return E_INVALIDARG;
  if (SafeArrayGetDim(array) < 1) return E_FAIL;
  const std::uint64_t bytes =
      std::uint64_t{SafeArrayGetElemsize(array)} * array->rgsabound[0].cElements;
  // An empty array is an error here, so LoadStreamFromXml handles that case before it calls.
  if (bytes == 0 || bytes > 0xFFFFFFFFu) return E_FAIL;
  void* data = nullptr;
  HRESULT hr = SafeArrayAccessData(array, &data);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  // The stream is left just behind the last byte written, and LoadStreamFromXml takes its new size
  // from that position.
  hr = stream->Write(data, static_cast<ULONG>(bytes), &written);
  SafeArrayUnaccessData(array);
  // A short write would leave the stream with less than the XML held.
  if (SUCCEEDED(hr) && written != bytes) hr = STG_E_MEDIUMFULL;
  return hr;
}

HRESULT SaveStreamToXml(DWORD, IXMLDOMNode* node, IUnknown* object, BOOL writeClsid) noexcept {
  ComPtr<IStream> stream;
  if (!object || FAILED(object->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  if (!node) return E_POINTER;
  // The size from Stat covers the whole stream, so reading must start at its beginning.
  HRESULT hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;

  STATSTG stat{};
  hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  Variant bytes;
  // An empty stream is an empty value of the type, so it loads back empty.
  bytes.parray = stat.cbSize.QuadPart == 0 ? SafeArrayCreateVector(VT_UI1, 0, 0) : nullptr;
  if (stat.cbSize.QuadPart == 0 && !bytes.parray) return E_OUTOFMEMORY;
  if (stat.cbSize.QuadPart != 0) {
    hr = StreamToSafeArray(stream.Get(), &bytes.parray);
    if (FAILED(hr)) return hr;
  }
  // The type is set only once the array exists; until then the variant is VT_EMPTY and its cleanup
  // ignores the pointer.
  bytes.vt = VT_ARRAY | VT_UI1;
  Bstr type;
  if (!MakeBstr(kBinBase64, type)) return E_OUTOFMEMORY;
  hr = node->put_dataType(type.Get());
  if (FAILED(hr)) return hr;
  hr = node->put_nodeTypedValue(bytes);
  if (FAILED(hr)) return hr;

  if (!writeClsid) return S_OK;
  ComPtr<IXMLDOMElement> element;
  if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  OLECHAR text[platform::kGuidTextLength + 1];
  // StringFromGUID2 counts the terminator in its result, hence the extra one. IID_IStream takes
  // the place of a class here, and CreateObjectFromXml later reads it from "clsid" like any other.
  if (StringFromGUID2(IID_IStream, text, std::size(text)) != platform::kGuidTextLength + 1)
    return E_UNEXPECTED;
  Variant clsid;
  clsid.vt = VT_BSTR;
  clsid.bstrVal = SysAllocString(text);
  if (!clsid.bstrVal) return E_OUTOFMEMORY;
  return SetAttribute(element.Get(), kClsid, clsid);
}

HRESULT LoadStreamFromXml(IXMLDOMNode* node, IUnknown* object) noexcept {
  ComPtr<IStream> stream;
  if (!object || FAILED(object->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  if (!node) return E_POINTER;
  Variant bytes;
  HRESULT hr = node->get_nodeTypedValue(bytes.Out());
  if (FAILED(hr)) return hr;
  // A node whose content is not typed as binary gives something other than an array, and it is
  // refused before the stream is touched.
  if (!(bytes.vt & VT_ARRAY) || (bytes.vt & VT_BYREF) || !bytes.parray) return E_FAIL;
  hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  const bool empty =
      SafeArrayGetDim(bytes.parray) == 1 && bytes.parray->rgsabound[0].cElements == 0;
  // With nothing to write the position stays at zero, and SetSize below then empties the stream.
  if (!empty) {
    hr = WriteSafeArrayDataToStream(bytes.parray, stream.Get());
    if (FAILED(hr)) return hr;
  }
  // Bytes of an earlier, longer content must not survive behind the new ones.
  ULARGE_INTEGER end{};
  // Moving by zero only asks for the position: 40 new bytes over an old content of 100 give 40,
  // and SetSize drops the other 60.
  hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &end);
  if (FAILED(hr)) return hr;
  return stream->SetSize(end);
}

// ---- The template's value steps ---------------------------------------------------------

HRESULT XmlResolvePath(IXMLDOMDocument* document, IXMLDOMElement* element, LPCOLESTR path,
                       IXMLDOMElement** target, BSTR* attribute) noexcept {
  if (!target || !attribute) return E_POINTER;
  *target = nullptr;
  *attribute = nullptr;
  if (!document) return E_INVALIDARG;
  if (!element) return E_NOINTERFACE;
  if (!path) return E_INVALIDARG;

  ComPtr<IXMLDOMElement> current(element);
  std::u16string_view rest(path);
  // Each step finds or creates one child element. For "a/b/@c" the walk goes through a to b, which
  // becomes the target, and stops with "c" as the attribute name. A path without "@" leaves the
  // attribute null, which is how callers tell the two apart.
  while (!rest.empty()) {
    const std::size_t slash = rest.find(u'/');
    const std::u16string_view part = rest.substr(0, slash);
    rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash + 1);
    // Leading, doubled and trailing slashes produce empty parts, which are passed over.
    if (part.empty()) continue;
    if (part.front() == u'@') {
      Bstr name;
      if (!MakeBstr(part.substr(1), name)) return E_OUTOFMEMORY;
      *attribute = name.Detach();
      break;
    }
    ComPtr<IXMLDOMNode> found;
    // An element that is already there is used again, so the paths "a/@x" and "a/@y" end up on one
    // "a".
    const HRESULT selected = SelectSingle(current.Get(), part, found);
    if (selected == S_OK) {
      if (FAILED(found.As(&current))) return E_FAIL;  // a node that is no element
      continue;
    }
    Bstr name;
    if (!MakeBstr(part, name)) return E_OUTOFMEMORY;
    ComPtr<IXMLDOMElement> created;
    if (FAILED(document->createElement(name.Get(), created.ReleaseAndGetAddressOf())) || !created)
      return E_FAIL;
    ComPtr<IXMLDOMNode> appended;
    if (FAILED(current->appendChild(created.Get(), appended.ReleaseAndGetAddressOf())))
      return E_FAIL;
    current = created;
  }
  *target = current.Detach();
  return S_OK;
}

HRESULT XmlWriteValue(DWORD flags, IXMLDOMDocument* document, IXMLDOMElement* element,
                      LPCOLESTR path, const VARIANT& value, BOOL writeClsid,
                      const CLSID* objectClsid, VARTYPE valueType) noexcept {
  if (!document) return E_INVALIDARG;
  if (!element) return E_NOINTERFACE;
  ComPtr<IXMLDOMElement> target;
  Bstr attribute;
  HRESULT hr =
      XmlResolvePath(document, element, path, target.ReleaseAndGetAddressOf(), attribute.Out());
  if (FAILED(hr)) return hr;
  if (!attribute.IsNull()) {
    if (HasZeroCharacter(value)) return E_INVALIDARG;
    // An attribute has no room for a "vt" or "clsid" of its own, so the reader has to know the
    // type from its caller.
    return target->setAttribute(attribute.Get(), value);
  }
  return XmlWriteValueAt(flags, document, target.Get(), value, writeClsid, objectClsid,
                         valueType);
}

HRESULT XmlWriteValueAt(DWORD flags, IXMLDOMDocument* document, IXMLDOMElement* target,
                        const VARIANT& value, BOOL writeClsid, const CLSID* objectClsid,
                        VARTYPE valueType) noexcept {
  if (!document) return E_INVALIDARG;
  if (!target) return E_NOINTERFACE;
  if (valueType == VT_VARIANT) {
    // The type is written before the early returns below, so a value without text still leaves its
    // "vt".
    const HRESULT hr = SetAttribute(target, kVt, UnsignedShort(value.vt));
    if (FAILED(hr)) return hr;
  }
  if (IsObjectType(value.vt))
    return SaveObjectToXml(flags, target, value.punkVal, writeClsid, objectClsid);
  if (value.vt & VT_ARRAY) return WriteBinaryVariant(flags, target, value);
  // No value and the empty string are the element with no text: "vt" tells them apart.
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return S_OK;
  if (value.vt == VT_BSTR && SysStringLen(value.bstrVal) == 0) return S_OK;
  if (HasZeroCharacter(value)) return E_INVALIDARG;

  ComPtr<IXMLDOMText> text;
  Bstr empty;
  if (!MakeBstr(u"", empty)) return E_OUTOFMEMORY;
  HRESULT hr = document->createTextNode(empty.Get(), text.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  // createTextNode accepts only a string. Passing the VARIANT as the node's value leaves the
  // conversion of numbers and dates to the DOM.
  hr = text->put_nodeValue(value);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMNode> appended;
  return target->appendChild(text.Get(), appended.ReleaseAndGetAddressOf());
}

namespace {

// The contained object at `node`: created and loaded, or loaded in place.
HRESULT ReadObject(DWORD flags, IXMLDOMNode* node, VARTYPE type, Variant& value,
                   const CLSID* objectClsid, BOOL loadInPlace, DISPID dispid, IUnknown* owner,
                   const CZLAllowedClasses* allowed) noexcept {
  // The owner's property getter supplies the object that already exists, and that object loads
  // itself from the node. Nothing is created, so neither the class nor the allowed set is
  // consulted.
  if (loadInPlace) {
    ComPtr<IDispatch> dispatch;
    if (!owner ||
        FAILED(owner->QueryInterface(IID_IDispatch, dispatch.ReleaseAndGetVoidAddressOf())))
      return E_NOINTERFACE;
    DISPPARAMS none{};
    const HRESULT got =
        dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                         value.Out(), nullptr, nullptr);
    if (!IsObjectType(value.vt) || !value.punkVal) return E_UNEXPECTED;
    if (FAILED(got)) return E_FAIL;
    return LoadObjectFromXml(flags, node, value.punkVal);
  }

  // A fixed class allows exactly itself, whatever the row's set says.
  CZLAllowedClasses only;
  if (objectClsid && !IsEqualCLSID(*objectClsid, CLSID_NULL)) {
    only = CZLAllowedClasses::Only(*objectClsid);
    allowed = &only;
  }
  ComPtr<IUnknown> object;
  HRESULT hr = CreateObjectFromXml(node, object.ReleaseAndGetAddressOf(), objectClsid, allowed);
  if (FAILED(hr)) return hr;
  ComPtr<IDispatch> dispatch;
  // A caller that wants VT_DISPATCH gets it only if the object supports IDispatch; otherwise the
  // value comes back as VT_UNKNOWN.
  if (type == VT_DISPATCH &&
      SUCCEEDED(object->QueryInterface(IID_IDispatch, dispatch.ReleaseAndGetVoidAddressOf()))) {
    value = Variant(dispatch.Get());
  } else {
    value = Variant(object.Get());
  }
  // The value already holds the object at this point, so a failed load returns both the error and
  // the object, a case XmlReadValueAt handles.
  return LoadObjectFromXml(flags, node, object.Get());
}

// Chooses the form to read by node and type. An attribute is converted directly from its text; an
// element is read as an object, a byte array, an empty value or text, in that order, which mirrors
// XmlWriteValueAt.
HRESULT ReadNodeInto(DWORD flags, IXMLDOMNode* found, VARTYPE valueType, Variant& value,
                     const CLSID* objectClsid, BOOL loadInPlace, DISPID dispid, IUnknown* owner,
                     const CZLAllowedClasses* allowed) noexcept {
  ComPtr<IXMLDOMNode> node(found);
  DOMNodeType nodeType = NODE_INVALID;
  HRESULT hr = node->get_nodeType(&nodeType);
  if (FAILED(hr)) return hr;

  if (nodeType == NODE_ATTRIBUTE) {
    Variant text;
    hr = node->get_nodeValue(text.Out());
    if (FAILED(hr)) return hr;
    // An attribute carries no type, so a VT_VARIANT request gets the value just as the DOM gave
    // it.
    if (valueType == VT_VARIANT) return value.Attach(&text);
    return VariantChangeType(value.Out(), &text, 0, valueType);
  }

  VARTYPE type = valueType;
  if (valueType == VT_VARIANT) {
    ComPtr<IXMLDOMElement> typed;
    if (FAILED(node.As(&typed))) return E_FAIL;
    Variant vt;
    // An element without a usable "vt" cannot be read as a VARIANT, since nothing else tells its
    // type.
    if (FAILED(GetAttributeAs(typed.Get(), kVt, VT_UI2, vt))) return E_FAIL;
    type = vt.uiVal;
  }
  if (IsObjectType(type))
    return ReadObject(flags, node.Get(), type, value, objectClsid, loadInPlace, dispid, owner,
                      allowed);
  if (type & VT_ARRAY) return ReadBinaryVariant(node.Get(), value.Out());
  // The writer leaves no text for these two, so the type alone restores the value.
  if (type == VT_EMPTY || type == VT_NULL) {
    value.Clear();
    value.vt = type;
    return S_OK;
  }

  ComPtr<IXMLDOMNode> textNode;
  Variant text;
  if (SelectSingle(node.Get(), u"text()", textNode) == S_OK) {
    hr = textNode->get_nodeValue(text.Out());
    if (FAILED(hr)) return hr;
  } else {
    // An element without text stands for the empty string. A VT_BSTR then loads as empty, while a
    // numeric type fails the conversion below and the load walk keeps the old value.
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"");
    if (!text.bstrVal) return E_OUTOFMEMORY;
  }
  return VariantChangeType(value.Out(), &text, 0, type);
}

}  // namespace

HRESULT XmlReadValue(DWORD flags, IXMLDOMElement* element, LPCOLESTR path, VARTYPE valueType,
                     VARIANT* value, const CLSID* objectClsid, BOOL loadInPlace, DISPID dispid,
                     IUnknown* owner, const CZLAllowedClasses* allowed) noexcept {
  if (!element) return E_NOINTERFACE;
  if (!value) return E_INVALIDARG;
  VariantInit(value);
  if (!path) return E_INVALIDARG;
  ComPtr<IXMLDOMNode> node;
  // A path that matches nothing becomes a failure here, which makes XmlLoadProperties pass over
  // the row.
  if (SelectSingle(element, path, node) != S_OK) return E_FAIL;
  return XmlReadValueAt(flags, node.Get(), valueType, value, objectClsid, loadInPlace, dispid,
                        owner, allowed);
}

HRESULT XmlReadValueAt(DWORD flags, IXMLDOMNode* node, VARTYPE valueType, VARIANT* value,
                       const CLSID* objectClsid, BOOL loadInPlace, DISPID dispid, IUnknown* owner,
                       const CZLAllowedClasses* allowed) noexcept {
  if (!node) return E_NOINTERFACE;
  if (!value) return E_INVALIDARG;
  // The caller's value is overwritten without being freed, so it must own nothing on entry.
  VariantInit(value);
  Variant read;
  const HRESULT hr = ReadNodeInto(flags, node, valueType, read, objectClsid, loadInPlace, dispid,
                                  owner, allowed);
  // A contained object that failed to load still comes back; the caller
  // discards it.
  if (FAILED(hr) && !IsObjectType(read.vt)) return hr;
  // Ownership moves to the caller. The original result is still returned, so an object can arrive
  // together with a failure code and must then be cleared by the caller.
  read.Detach(value);
  return hr;
}
