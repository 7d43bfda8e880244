// CXValues: a name-keyed set of values.
#pragma once

#include "CZLCAMappedElementsImpl.h"
#include "Kiv2.h"
#include "platform/dispatchimpl.h"

// The base does the collection work; this class tells it the item class and element names and
// turns the typed interface calls into calls on its helpers. The three keys, name, position and
// identifier, each have their own helper.
class CXValues : public CZLCAMappedElementsImpl<CXValues, IZLCAValues, IZLCAValue>,
             public platform::ProvideClassInfo2Impl<zl_typeinfo::CXValues> {
 public:
  static constexpr OLECHAR kTypename[] = u"Values";

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // IPersist is a base of IPersistStreamInit, IPersistStream and IPersistFile alike, so its row
    // names the one to go through; a plain cast would be ambiguous.
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLCAValues>(),
        Interface<IZLCAMappedElements, IZLCAValues>(),
        Interface<IZLCAElement, IZLCAValues>(),
        Interface<IDispatch, IZLCAValues>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<IZLAttributes>(),
        Interface<ISpecifyPropertyPages>(),
        Interface<IPersistFile>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    return map;
  }

  static const CLSID& XmlClsid() noexcept { return CLSID_CXValues; }
  static const OLECHAR* XmlTagName() noexcept { return u"Values"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;

  static constexpr const CLSID& ItemClass() noexcept { return CLSID_CXValue; }
  // Same text as XmlTagName, so a change to one of them does not carry over to the other.
  static const OLECHAR* ItemsElement() noexcept { return u"Values"; }

  // ---- IZLCAValues ----
  HRESULT get_Value(BSTR name, IZLCAValue** item) override { return GetTyped(name, item); }
  HRESULT put_Value(BSTR name, IZLCAValue* item) override { return PutTyped(name, item); }
  HRESULT get_ValueByIndex(LONG index, IZLCAValue** item) override { return GetTypedByIndex(index, item); }
  HRESULT put_ValueByIndex(LONG index, IZLCAValue* item) override { return PutTypedByIndex(index, item); }
  // Deals in the bare VARIANT, where get_Value hands out the item object for the same name.
  HRESULT get_ValueVar(BSTR name, VARIANT* value) override { return GetItemValue(name, value); }
  HRESULT put_ValueVar(BSTR name, VARIANT value) override { return PutItemValue(name, value); }
  HRESULT GetValueByID(VARIANT id, IZLCAValue** value) override { return GetTypedById(id, value); }
};
