// CXValue: one named VARIANT, the smallest object of the message model.
#pragma once

#include "CZLCAPersistentElementImpl.h"
#include "Kiv2.h"
#include "platform/dispatchimpl.h"

class CXValue : public CZLCAPersistentElementImpl<CXValue, IZLCAValue>,
                public platform::ProvideClassInfo2Impl<zl_typeinfo::CXValue> {
 public:
  static constexpr OLECHAR kTypename[] = u"Value";

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLCAValue>(),
        Interface<IZLCAElement, IZLCAValue>(),
        Interface<IDispatch, IZLCAValue>(),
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

  static const CLSID& XmlClsid() noexcept { return CLSID_CXValue; }
  static const OLECHAR* XmlTagName() noexcept { return u"Value"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;

  // ---- IZLCAValue ----
  HRESULT get_Value(VARIANT* value) override;
  // A by-reference argument is stored as the value it refers to, so the
  // value never points into a caller's variable; a copy that fails keeps the
  // previous value and is reported.
  HRESULT put_Value(VARIANT value) override;

  // A value is named once: a non-empty name is refused until it is cleared.
  HRESULT put_Name(BSTR name) override;

 private:
  platform::Variant value_;
};
