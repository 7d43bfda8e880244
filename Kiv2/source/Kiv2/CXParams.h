// CXParams: a name-keyed set of parameters.
#pragma once

#include "CZLCAMappedElementsImpl.h"
#include "Kiv2.h"
#include "platform/dispatchimpl.h"

// Storage, lookup by name or index and persistence come from the mapped base; this class supplies
// the item class and the XML names, and gives the base's typed helpers the method names of
// IZLCAParameters. What happens with a missing name, a null item or a bad index is therefore
// decided in the base.
class CXParams : public CZLCAMappedElementsImpl<CXParams, IZLCAParameters, IZLCAParameter>,
             public platform::ProvideClassInfo2Impl<zl_typeinfo::CXParams> {
 public:
  static constexpr OLECHAR kTypename[] = u"Parameters";

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // Static storage keeps the returned span valid after the call. An entry with two arguments
    // reaches the first interface by way of the second.
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLCAParameters>(),
        Interface<IZLCAMappedElements, IZLCAParameters>(),
        Interface<IZLCAElement, IZLCAParameters>(),
        Interface<IDispatch, IZLCAParameters>(),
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

  static const CLSID& XmlClsid() noexcept { return CLSID_CXParams; }
  static const OLECHAR* XmlTagName() noexcept { return u"Parameters"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;

  // The class of the set's items, which must offer IZLCAParameter, the item type given to the
  // base.
  static constexpr const CLSID& ItemClass() noexcept { return CLSID_CXParameter; }
  static const OLECHAR* ItemsElement() noexcept { return u"Parameters"; }

  // ---- IZLCAParameters ----
  HRESULT get_Param(BSTR name, IZLCAParameter** item) override { return GetTyped(name, item); }
  HRESULT put_Param(BSTR name, IZLCAParameter* item) override { return PutTyped(name, item); }
  HRESULT get_ParamByIndex(LONG index, IZLCAParameter** item) override { return GetTypedByIndex(index, item); }
  HRESULT put_ParamByIndex(LONG index, IZLCAParameter* item) override { return PutTypedByIndex(index, item); }
  // These two work on the value of the named parameter directly, so the caller does not have to
  // fetch the parameter object first.
  HRESULT get_ParamValue(BSTR name, VARIANT* value) override { return GetItemValue(name, value); }
  HRESULT put_ParamValue(BSTR name, VARIANT value) override { return PutItemValue(name, value); }
};
