// IZLXmlPersistImpl<T>: IZLXmlPersist for any class, from class data only.
//
//   class CXThing : public CZLCAElementImpl<CXThing, IThing>,
//                   public IZLXmlPersistImpl<CXThing> {
//    public:
//     static const CLSID& XmlClsid() noexcept { return CLSID_CXThing; }
//     static const OLECHAR* XmlTagName() noexcept { return u"Thing"; }
//     static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept {
//       static auto map = MakeXmlPropMap(ElementXmlRows(), std::array{
//           XmlMemberRow(u"@Size", ZL_XML_MEMBER_OFFSET(CXThing, size_), 4, VT_I4)});
//       return XmlPropMapOf(map, count);
//     }
//   };
//
// T supplies, besides the above:
//   static const OLECHAR* XmlNamespace()   kKiv2XmlNamespace or kZLStreamsXmlNamespace
//   CRITICAL_SECTION* ObjectLock()         the object's re-entrant lock
//   IUnknown* GetControllingUnknown()      the object (for IDispatch; ComObjectRoot has it)
//   CZLAttributeMap* XmlAttributeStore()   optional: the store of an attribute-group row
// The element base (CZLCAElementImpl) supplies the namespace, the lock and the
// attribute store.
//
// The template also gives the class its byte-stream form on the same map, on
// which Clone and CopyTo rest. List both stream interfaces in the class's
// interface map:
//     Interface<IPersistStreamInit>(),
//     Interface<IPersistStream>(),
// IPersistStream is a base of its own rather than a second name for the
// IPersistStreamInit table: the one set of overrides below serves both, so
// the map hands out a true IPersistStream and no pointer is reinterpreted.
#pragma once

#include <array>
#include <cstddef>

#include "CZLAttributeMap.h"
#include "Kiv2.h"
#include "XmlPropMapEntry.h"
#include "XmlPropertyWalk.h"
#include "XmlValueEncoding.h"
#include "StreamPersistence.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/errors.h"
#include "platform/registrar.h"
#include "platform/sync.h"
#include "platform/variant.h"
#include "platform/xmldom.h"

// The map rows of `parts` (each a std::array of rows) in order, then the
// terminator.
template <std::size_t... N>
constexpr auto MakeXmlPropMap(const std::array<XmlPropMapEntry, N>&... parts) noexcept {
  std::array<XmlPropMapEntry, (N + ... + 0) + 1> map{};
  std::size_t next = 0;
  ((std::copy(parts.begin(), parts.end(), map.begin() + next), next += N), ...);
  map[next] = XmlTerminatorRow();
  return map;
}

// What GetXmlPropMap hands out for a map built by MakeXmlPropMap.
template <std::size_t N>
XmlPropMapEntry* XmlPropMapOf(std::array<XmlPropMapEntry, N>& map, ULONG* count) noexcept {
  if (count) *count = static_cast<ULONG>(N - 1);
  return map.data();
}

template <class T>
class IZLXmlPersistImpl : public IZLXmlPersist, public IPersistStreamInit, public IPersistStream {
 public:
  // IZLXmlPersist and both stream interfaces share this one.
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = T::XmlClsid();
    return S_OK;
  }

  HRESULT Save(ULONG flags, IUnknown* node) override {
    platform::ComPtr<IXMLDOMElement> element;
    if (!node ||
        FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
      return E_NOINTERFACE;
    platform::CriticalSectionLock lock(Self()->ObjectLock());
    return SaveProperties(flags, element.Get(), T::GetXmlPropMap(nullptr), Identity());
  }

  HRESULT Load(ULONG flags, IUnknown* node) override {
    platform::ComPtr<IXMLDOMElement> element;
    if (!node ||
        FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
      return E_NOINTERFACE;
    platform::CriticalSectionLock lock(Self()->ObjectLock());
    return LoadProperties(flags, element.Get(), T::GetXmlPropMap(nullptr), Identity());
  }

  HRESULT SaveXml(ULONG, BSTR* xml) override {
    if (!xml) return E_INVALIDARG;
    platform::ComPtr<IXMLDOMDocument2> document;
    HRESULT hr = CreateDocument(document);
    if (FAILED(hr)) return hr;
    platform::Bstr tag;
    platform::Bstr xmlns;
    hr = GetTagName(tag.Out());
    if (SUCCEEDED(hr)) hr = GetNamespace(xmlns.Out());
    if (FAILED(hr)) return hr;
    platform::Variant elementType;
    elementType.vt = VT_I4;
    elementType.lVal = NODE_ELEMENT;
    platform::ComPtr<IXMLDOMNode> node;
    hr = document->createNode(elementType, tag.Get(), xmlns.Get(), node.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    hr = static_cast<IZLXmlPersist*>(this)->Save(0, node.Get());
    if (FAILED(hr)) return hr;
    return node->get_xml(xml);
  }

  HRESULT LoadXml(ULONG, BSTR xml) override {
    if (SysStringLen(xml) == 0) return E_INVALIDARG;
    platform::ComPtr<IXMLDOMDocument2> document;
    HRESULT hr = CreateDocument(document);
    if (FAILED(hr)) return hr;
    VARIANT_BOOL parsed = VARIANT_FALSE;
    hr = document->loadXML(xml, &parsed);
    if (FAILED(hr)) return hr;
    if (parsed != VARIANT_TRUE) return E_FAIL;
    platform::ComPtr<IXMLDOMElement> root;
    hr = document->get_documentElement(root.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!root) return E_FAIL;
    return static_cast<IZLXmlPersist*>(this)->Load(0, root.Get());
  }

  HRESULT GetTagName(BSTR* tag) override {
    if (!tag) return E_POINTER;
    *tag = SysAllocString(T::XmlTagName());
    return S_OK;
  }

  HRESULT GetNamespace(BSTR* xmlns) override {
    if (!xmlns) return E_POINTER;
    *xmlns = SysAllocString(T::XmlNamespace());
    return S_OK;
  }

  HRESULT Clone(IUnknown** copy) override { return CloneByStream(Identity(), copy); }

  HRESULT CopyTo(IUnknown* target) override { return CopyObjectState(target, Identity()); }

  // ---- IPersistStreamInit and IPersistStream ----
  HRESULT IsDirty() override {
    platform::CriticalSectionLock lock(Self()->ObjectLock());
    return requiresSave_ ? S_OK : S_FALSE;
  }

  HRESULT Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    platform::CriticalSectionLock lock(Self()->ObjectLock());
    return LoadStateBlock(stream, T::GetXmlPropMap(nullptr), Target(nullptr));
  }

  HRESULT Save(IStream* stream, BOOL clearDirty) override {
    if (!stream) return E_POINTER;
    platform::CriticalSectionLock lock(Self()->ObjectLock());
    const HRESULT hr = SaveStateBlock(stream, T::GetXmlPropMap(nullptr), Target(nullptr));
    if (SUCCEEDED(hr) && clearDirty) requiresSave_ = false;
    return hr;
  }

  HRESULT GetSizeMax(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    platform::ComPtr<IStream> memory;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, memory.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    hr = Save(memory.Get(), FALSE);
    if (FAILED(hr)) return hr;
    STATSTG stat{};
    hr = memory->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) return hr;
    size->QuadPart = stat.cbSize.QuadPart;
    return S_OK;
  }

  HRESULT InitNew() override {
    platform::CriticalSectionLock lock(Self()->ObjectLock());
    requiresSave_ = true;
    return S_OK;
  }

  HRESULT SaveProperties(ULONG flags, IXMLDOMElement* element, XmlPropMapEntry* map,
                         IUnknown* object) override {
    return XmlSaveProperties(Target(object), flags, element, map);
  }

  HRESULT WriteValue(ULONG flags, IXMLDOMDocument* document, IXMLDOMElement* element,
                     LPCOLESTR path, VARIANT value, BOOL writeClsid, CLSID* objectClsid,
                     VARTYPE valueType) override {
    return XmlWriteValue(flags, document, element, path, value, writeClsid, objectClsid, valueType);
  }

  HRESULT SaveAttributes(ULONG flags, IXMLDOMDocument* document, IXMLDOMElement* element,
                         LPCOLESTR path) override {
    platform::CriticalSectionLock lock(Self()->ObjectLock());
    return XmlSaveAttributes(flags, document, element, path, AttributeStore());
  }

  HRESULT ResolvePath(IXMLDOMDocument* document, IXMLDOMElement* element, LPCOLESTR path,
                      IXMLDOMElement** target, BSTR* attribute) override {
    return XmlResolvePath(document, element, path, target, attribute);
  }

  HRESULT LoadProperties(ULONG flags, IXMLDOMElement* element, XmlPropMapEntry* map,
                         IUnknown* object) override {
    return XmlLoadProperties(Target(object), flags, element, map);
  }

  // Called through the interface there is no row to name an allowed set: a
  // fixed objectClsid allows that class, an open one none.
  HRESULT ReadValue(ULONG flags, IXMLDOMElement* element, LPCOLESTR path, VARTYPE valueType,
                    VARIANT* value, CLSID* objectClsid, BOOL loadInPlace, DISPID dispid) override {
    return XmlReadValue(flags, element, path, valueType, value, objectClsid, loadInPlace, dispid,
                        Identity(), nullptr);
  }

  HRESULT LoadAttributes(ULONG flags, IXMLDOMElement* element, LPCOLESTR path) override {
    platform::CriticalSectionLock lock(Self()->ObjectLock());
    return XmlLoadAttributes(flags, element, path, AttributeStore());
  }

 protected:
  IZLXmlPersistImpl() = default;
  ~IZLXmlPersistImpl() = default;

 private:
  bool requiresSave_ = false;  // guarded by the object lock

  T* Self() noexcept { return static_cast<T*>(this); }
  IUnknown* Identity() noexcept { return Self()->GetControllingUnknown(); }

  CZLAttributeMap* AttributeStore() noexcept {
    if constexpr (requires(T & t) { t.XmlAttributeStore(); })
      return Self()->XmlAttributeStore();
    else
      return nullptr;
  }

  XmlPersistTarget Target(IUnknown* object) noexcept {
    return {object ? object : Identity(), reinterpret_cast<unsigned char*>(Self()),
            AttributeStore()};
  }

  static HRESULT CreateDocument(platform::ComPtr<IXMLDOMDocument2>& document) noexcept {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"MSXML2.DOMDocument.4.0", &clsid);
    if (FAILED(hr)) return hr;
    return ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2,
                              document.ReleaseAndGetVoidAddressOf());
  }
};
