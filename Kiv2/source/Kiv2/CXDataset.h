// CXDataset: a named group of tables and stored procedures in the object
// tree. It adds no data of its own: its content is its children, which it
// addresses, connects and saves as the object base does, to and from
// ".xdst" files, and, held by the driver manager, as a driver file.
//
// Locks: the object base's. The dataset's own answers (type strings, icon,
// child classes, file type, driver information, link) take no lock.
#pragma once

#include "CKiv2ObjectImpl.h"
#include "DataTableMaps.h"
#include "Kiv2.h"

class CXDataset : public CKiv2ObjectImpl<CXDataset, IKiv2Driver, zl_typeinfo::CXDataset> {
  using Base = CKiv2ObjectImpl<CXDataset, IKiv2Driver, zl_typeinfo::CXDataset>;

 public:
  static constexpr bool kAggregatable = true;
  static constexpr UINT kTypenameId = 101;
  static constexpr UINT kTypeDescriptionId = 102;
  static constexpr UINT kTypeImageId = 5;
  static constexpr UINT kFilterTextId = 115;

  static const CLSID& XmlClsid() noexcept { return CLSID_CXDataset; }
  static const OLECHAR* XmlTagName() noexcept { return kDatasetIdentity.elementName; }
  static const OLECHAR* FilePattern() noexcept { return u"*.xdst"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept {
    return DatasetXmlPropMap<CXDataset>(count);
  }

  // ---- IKiv2Driver ----
  HRESULT GetDriverInfo(BSTR* info) override;

  // ---- IZLBindContext ----
  HRESULT CreateChild(IZLBindContext** child) override;

  // ---- IKiv2Object ----
  HRESULT ResolveLink(IKiv2Object** object) override;

  // ---- IZLBindContextPrivate: tables and stored procedures ----
  HRESULT GetChildTypes(CAUUID* types) override;

  // ---- IZLFileType: the pattern answered without its "*." ----
  HRESULT GetFilePattern(BSTR* pattern) override;

 protected:
  CXDataset() noexcept = default;

 private:
  friend Base;
};
