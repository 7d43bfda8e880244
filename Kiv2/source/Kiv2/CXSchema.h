// CXSchema: the root of a schema tree. Its identity is fixed (name
// "Schema", type schema, data type 36); it makes the tree's nodes.
#pragma once

#include "CZLCASchemaNodeImpl.h"

// Also answers for IZLCASchemaElement, so the root can be used where a node is expected; the
// members that would alter its identity are refused below.
class CXSchema : public CZLCASchemaNodeImpl<CXSchema, IZLCASchema>,
                 public platform::ProvideClassInfo2Impl<zl_typeinfo::CXSchema> {
 public:
  CXSchema() noexcept : CZLCASchemaNodeImpl(ZLCAElementSchema) {}

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // Where two types are given, the second names the base through which the first is reached;
    // IDispatch, for instance, is served by way of IZLCASchema.
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLCASchema>(),
        Interface<IZLCASchemaElement, IZLCASchema>(),
        Interface<IDispatch, IZLCASchema>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<ISpecifyPropertyPages>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    return map;
  }

  static const CLSID& XmlClsid() noexcept { return CLSID_CXSchema; }
  static const OLECHAR* XmlTagName() noexcept { return u"Schema"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;

  // The setters refuse with E_NOTIMPL because the getters answer constants, leaving nothing to
  // store.
  HRESULT put_Name(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Name(BSTR* value) override;
  HRESULT put_DisplayName(BSTR) override { return E_NOTIMPL; }
  // The display name is the same fixed name, in a string of its own that the caller frees.
  HRESULT get_DisplayName(BSTR* value) override { return get_Name(value); }
  HRESULT put_DataType(LONG) override { return E_NOTIMPL; }
  HRESULT get_DataType(LONG* value) override;
  HRESULT put_Occurrence(ZLCASchemaOccurs) override { return E_NOTIMPL; }
  // A root has no occurrence: the call fails and leaves the caller's variable unwritten.
  HRESULT get_Occurrence(ZLCASchemaOccurs*) override { return E_NOTIMPL; }

  // ---- IZLCASchema ----
  // A new, unattached simple or record node.
  HRESULT CreateElement(ZLCASchemaElemType type, IZLCASchemaElement** element) override;
};
