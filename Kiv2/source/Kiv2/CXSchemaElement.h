// CXSchemaElement: one node of a schema: a simple value of a variant type,
// or a record holding further nodes, occurring once or repeatedly.
#pragma once

#include "CZLCASchemaNodeImpl.h"

class CXSchemaElement : public CZLCASchemaNodeImpl<CXSchemaElement, IZLCASchemaElement>,
                        public platform::ProvideClassInfo2Impl<zl_typeinfo::CXSchemaElement> {
 public:
  CXSchemaElement() noexcept : CZLCASchemaNodeImpl(ZLCAElementNull) {}

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLCASchemaElement>(),
        Interface<IDispatch, IZLCASchemaElement>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<ISpecifyPropertyPages>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    return map;
  }

  static const CLSID& XmlClsid() noexcept { return CLSID_CXSchemaElement; }
  static const OLECHAR* XmlTagName() noexcept { return u"sdElement"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;

  // Gives a node made by a schema its type; not reachable through any
  // interface.
  void SetElementType(ZLCASchemaElemType type) noexcept;

  HRESULT put_Name(BSTR value) override;
  HRESULT get_Name(BSTR* value) override;
  HRESULT put_DisplayName(BSTR value) override;
  // An empty display name shows the name.
  HRESULT get_DisplayName(BSTR* value) override;
  // A record's data type stays 36 (VT_RECORD).
  HRESULT put_DataType(LONG value) override;
  HRESULT get_DataType(LONG* value) override;
  HRESULT put_Occurrence(ZLCASchemaOccurs value) override;
  HRESULT get_Occurrence(ZLCASchemaOccurs* value) override;

 private:
  platform::Bstr name_;
  platform::Bstr displayName_;
  LONG occurrence_ = ZLCAOccursSingle;
  LONG dataType_ = VT_EMPTY;
};
