// The data tables' common ground: the XML property maps and the identities
// of the four table classes (dataset, table, column, row), and the small
// C++ interface through which a field asks the row that holds it for a
// unique name and for the row's table.
//
// The maps are templates over the class that owns the members, so each class
// instantiates its own:
//
//   class CXColumn : ... {
//     static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept {
//       return ColumnXmlPropMap<CXColumn>(count);
//     }
//     platform::Bstr name_;   // "@Name"
//     LONG width_ = 100;      // "@width"
//   };
//   class CXRow : ... { LONG height_ = 20; };   // "@height"
//
// The dataset and the table begin with the object base's rows. Each map is a
// function-local static, so the first use from several threads builds it
// once.
#pragma once

#include <array>

#include "CKiv2ObjectImpl.h"
#include "IZLXmlPersistImpl.h"
#include "Kiv2.h"
#include "XmlPropMapEntry.h"
#include "platform/bstr.h"
#include "platform/registrar.h"

// ---- The field's container ------------------------------------------------------------
// What a row gives the fields it holds: the pointer handed to a field's
// SetTableParent is an IKiv2FieldContainer*. Not counted: the row gives its
// fields a null container before it lets them go.
class IKiv2FieldContainer {
 public:
  // A name for `field` that no other field of the row bears, derived from
  // `wanted` (an empty name from the type name "Field"). The row decides
  // under its table's lock, so renames within one table are serialised.
  virtual HRESULT MakeUniqueFieldName(IKiv2Field* field, BSTR wanted, BSTR* name) = 0;
  // Chooses the name as MakeUniqueFieldName does and hands it to
  // `store(context, name)` before another rename within the row can choose;
  // the field takes only its own lock in `store`.
  virtual HRESULT RenameField(IKiv2Field* field, BSTR wanted, HRESULT (*store)(void*, BSTR),
                              void* context) {
    platform::Bstr unique;
    const HRESULT hr = MakeUniqueFieldName(field, wanted, unique.Out());
    return FAILED(hr) ? hr : store(context, unique.Get());
  }
  // The table the row belongs to, with a reference added; S_FALSE and null
  // when the row belongs to no table.
  virtual HRESULT GetTable(IZLBindContext** table) = 0;

 protected:
  ~IKiv2FieldContainer() = default;
};

// What a table offers the columns and rows it holds, reached through the
// table's CTableAnchor (the pointer handed to their SetTableParent), which
// the table clears before anything of it is freed.
class IKiv2TableParent {
 public:
  // A name for `column` that no other column of the table bears, derived
  // from `wanted` (an empty name from the type name "Column"), decided
  // under the table's lock.
  virtual HRESULT MakeUniqueColumnName(IKiv2Column* column, BSTR wanted, BSTR* name) = 0;
  // Runs `step(context)` under the table's lock and returns its result, so
  // that a row's naming is serialised with every other rename of the table.
  virtual HRESULT RunLocked(HRESULT (*step)(void* context), void* context) = 0;
  // The table with a reference added. Takes no lock of the table: a row
  // asks for it under its own lock.
  virtual HRESULT GetTable(IZLBindContext** table) = 0;

 protected:
  ~IKiv2TableParent() = default;
};

// ---- Maps -----------------------------------------------------------------------------
// The dataset's, the table's and the field's Enabled, Persist and LinkSource
// go through IKiv2Object, so a class's own setters run on load.
constexpr XmlPropMapEntry EnabledXmlRow() noexcept {
  return XmlDispatchRow(u"@Enabled", 0x1000, &IID_IKiv2Object, VT_BOOL);
}
constexpr XmlPropMapEntry PersistXmlRow() noexcept {
  return XmlDispatchRow(u"@Persist", 0x1003, &IID_IKiv2Object, VT_BOOL);
}
constexpr XmlPropMapEntry LinkSourceXmlRow() noexcept {
  return XmlDispatchRow(u"@LinkSource", 0x1040, &IID_IKiv2Object, VT_BSTR);
}

template <class T>
XmlPropMapEntry* RowXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(std::array{
      XmlMemberRow(u"@height", ZL_XML_MEMBER_OFFSET(T, height_), sizeof(LONG), VT_I4),
  });
  return XmlPropMapOf(map, count);
}

template <class T>
XmlPropMapEntry* ColumnXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(std::array{
      XmlMemberRow(u"@Name", ZL_XML_MEMBER_OFFSET(T, name_), sizeof(BSTR), VT_BSTR),
      XmlMemberRow(u"@width", ZL_XML_MEMBER_OFFSET(T, width_), sizeof(LONG), VT_I4),
      XmlPageRow(&CLSID_CPPColumn),
  });
  return XmlPropMapOf(map, count);
}

// T is built on the object base, whose rows open the map.
template <class T>
XmlPropMapEntry* DatasetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(T::ObjectXmlRows(), std::array{
                                                           EnabledXmlRow(),
                                                           PersistXmlRow(),
                                                       });
  return XmlPropMapOf(map, count);
}

template <class T>
XmlPropMapEntry* TableXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(T::ObjectXmlRows(), std::array{
                                                           XmlPageRow(&CLSID_CPPTable),
                                                           EnabledXmlRow(),
                                                           PersistXmlRow(),
                                                           LinkSourceXmlRow(),
                                                       });
  return XmlPropMapOf(map, count);
}

// ---- Identities -----------------------------------------------------------------------
// The category steps of the classes' registration: each category of the map
// registered with the description "ZanLib Category" and the class filed
// under it with the type name. Their outcome never changes the
// registration's result.
HRESULT RegisterDatasetCategories(REFCLSID clsid, bool registering);
HRESULT RegisterTableCategories(REFCLSID clsid, bool registering);
HRESULT RegisterFieldCategories(REFCLSID clsid, bool registering);

struct DataTableIdentity {
  const CLSID* clsid;
  const OLECHAR* elementName;
  const OLECHAR* progId;  // versioned
  const OLECHAR* versionIndependentProgId;
  const OLECHAR* friendlyName;
  const OLECHAR* categoryTypeName;  // null: the class registers in no category
  HRESULT (*registerCategories)(REFCLSID clsid, bool registering);
};

inline constexpr DataTableIdentity kDatasetIdentity{
    &CLSID_CXDataset,   u"Dataset",  u"ZKiv2.Dataset.1", u"ZKiv2.Dataset",
    u"CXDataset Object", u"Dataset", &RegisterDatasetCategories};
inline constexpr DataTableIdentity kTableIdentity{
    &CLSID_CXTable, u"Table", u"ZKiv2.Table.1", u"ZKiv2.Table", u"CXTable Object", u"Table",
    &RegisterTableCategories};
inline constexpr DataTableIdentity kColumnIdentity{
    &CLSID_CXColumn, u"Column", u"ZKiv2.Column.1", u"ZKiv2.Column", u"CXColumn Object", nullptr,
    nullptr};
inline constexpr DataTableIdentity kRowIdentity{
    &CLSID_CXRow, u"Row", u"ZKiv2.Row.1", u"ZKiv2.Row", u"CXRow Object", nullptr, nullptr};
