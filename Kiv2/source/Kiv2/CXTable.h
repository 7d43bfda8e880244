// CXTable: the grid that data drivers and hosts hang into the object tree:
// an ordered list of named columns, an ordered list of rows, and in every
// row one field per column position. Cells are addressed by a column
// designator (a column's name, or a position) and a row position.
//
// Locks, in the order table, then row, then field, and table, then column:
// the table's lock (the object lock) guards both lists; a column's or a
// field's rename inside the table decides its name under it, so renames
// within one table are serialised. Connect and Disconnect take a snapshot of
// the fields under the lock and call them with no lock of the table held: a
// field's source may be the table's own parent, whose lock another thread
// may hold while it connects the table.
#pragma once

#include <memory>
#include <vector>

#include "CKiv2ObjectImpl.h"
#include "CTableAnchor.h"
#include "DataTableMaps.h"
#include "Kiv2.h"
#include "platform/comptr.h"

class CXTable : public CKiv2ObjectImpl<CXTable, IKiv2Table, zl_typeinfo::CXTable>,
                public IKiv2TableParent {
  using Base = CKiv2ObjectImpl<CXTable, IKiv2Table, zl_typeinfo::CXTable>;

 public:
  static constexpr bool kAggregatable = true;
  static constexpr UINT kTypenameId = 112;
  static constexpr UINT kTypeDescriptionId = 113;
  static constexpr UINT kTypeImageId = 207;
  static constexpr UINT kFilterTextId = 114;
  // Column positions an insertion may name: 0 to 2047.
  static constexpr LONG kColumnLimit = 2048;

  static const CLSID& XmlClsid() noexcept { return CLSID_CXTable; }
  static const OLECHAR* XmlTagName() noexcept { return kTableIdentity.elementName; }
  static const OLECHAR* FilePattern() noexcept { return u"*.xtbl"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept {
    return TableXmlPropMap<CXTable>(count);
  }
  static const MethodMapEntry* MethodMap() noexcept;

  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IKiv2Table ----
  HRESULT get_ColumnCount(LONG* count) override;
  HRESULT get_RowCount(LONG* count) override;
  HRESULT get_Column(VARIANT designator, IKiv2Column** column) override;
  HRESULT get_Row(LONG position, IKiv2Row** row) override;
  HRESULT get_Field(VARIANT designator, LONG row, IKiv2Field** field) override;
  HRESULT put_Field(VARIANT designator, LONG row, IKiv2Field* field) override;
  HRESULT CreateColumn(IKiv2Column** column) override;
  HRESULT CreateRow(IKiv2Row** row) override;
  HRESULT CreateField(IKiv2Field** field) override;
  HRESULT InsertColumn(LONG position, IKiv2Column* column) override;
  HRESULT DeleteColumn(LONG position) override;
  HRESULT InsertRow(LONG position, IKiv2Row* row) override;
  HRESULT AddRow(IKiv2Row* row) override;
  HRESULT DeleteRow(LONG position) override;
  HRESULT SetValue(VARIANT designator, LONG row, VARIANT value) override;

  // ---- IKiv2Object ----
  using Base::ExecuteCommand;
  HRESULT Connect(LONG* error) override;
  HRESULT Disconnect() override;

  // ---- Persistence: the object base's part, then the columns and the rows ----
  using Base::Load;
  using Base::Save;
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;

  // ---- IZLFileType: the pattern answered without its "*." ----
  HRESULT GetFilePattern(BSTR* pattern) override;

  // ---- IKiv2TableParent ----
  HRESULT MakeUniqueColumnName(IKiv2Column* column, BSTR wanted, BSTR* name) override;
  HRESULT RunLocked(HRESULT (*step)(void* context), void* context) override;
  HRESULT GetTable(IZLBindContext** table) override;

 protected:
  CXTable() noexcept = default;

 private:
  friend Base;

  // The position a designator names; -1 when no column bears the name or a
  // value does not convert. The caller holds the lock.
  LONG FindColumnIndex(const VARIANT& designator);
  // Gives `item` (a column or row) the table, or nothing, as its parent.
  HRESULT GiveParent(IUnknown* item, bool joining);
  // Every field of every row, in row and then position order.
  std::vector<platform::ComPtr<IKiv2Object>> FieldSnapshot();
  HRESULT DisconnectFields();
  // Lets every column, or every row, go with no table; the caller holds the lock.
  template <class I>
  void ReleaseItemsLocked(std::vector<platform::ComPtr<I>>& items);
  // Gives the loaded rows, then the columns, the table as parent.
  void AdoptItemsLocked();

  std::vector<platform::ComPtr<IKiv2Column>> columns_;  // a null slot is empty
  std::vector<platform::ComPtr<IKiv2Row>> rows_;        // a null slot is empty
  std::shared_ptr<CTableAnchor> anchor_;
};
