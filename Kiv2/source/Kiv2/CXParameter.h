// CXParameter: one named parameter of a command: a value of any type, and
// a value set that travels with it in memory but is never saved.
#pragma once

#include "CZLCAPersistentElementImpl.h"
#include "Kiv2.h"
#include "platform/dispatchimpl.h"

class CXParameter : public CZLCAPersistentElementImpl<CXParameter, IZLCAParameter>,
                    public platform::ProvideClassInfo2Impl<zl_typeinfo::CXParameter> {
 public:
  static constexpr OLECHAR kTypename[] = u"Param";

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLCAParameter>(),
        Interface<IZLCAElement, IZLCAParameter>(),
        Interface<IDispatch, IZLCAParameter>(),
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

  static const CLSID& XmlClsid() noexcept { return CLSID_CXParameter; }
  static const OLECHAR* XmlTagName() noexcept { return u"Param"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;

  // ---- IZLCAParameter ----
  HRESULT get_Value(VARIANT* value) override;
  // A by-reference argument is stored as the value it refers to; a copy
  // that fails keeps the previous value and is reported.
  HRESULT put_Value(VARIANT value) override;
  HRESULT get_EditValues(IZLCAValues** values) override;
  HRESULT put_EditValues(IZLCAValues* values) override;

  // The description of another element; from a parameter also a private
  // copy of its value set. From itself nothing changes.
  HRESULT CopyTypeInfo(IZLCAElement* source) override;

 private:
  platform::Variant value_;
  platform::ComPtr<IZLCAValues> editValues_;
};
