// CXRow: a row of a table: one field per column position (a slot may be
// empty) and the row's height. The row names the fields it holds apart and
// tells each of them which table the row belongs to.
//
// Locks, in the order table, row, field: a change of the row's slots and
// the naming of a field within the row run under the table's lock first
// (when the row belongs to a table), then the row's own; the row calls its
// fields under its lock, and a field never calls into the row while it holds
// its own lock.
#pragma once

#include <memory>
#include <vector>

#include "CTableAnchor.h"
#include "DataTableMaps.h"
#include "IZLXmlPersistImpl.h"
#include "Kiv2.h"
#include "XmlPropMapEntry.h"
#include "platform/comptr.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"
#include "platform/sync.h"

class CXRow : public platform::ComObjectRoot<CXRow>,
              public platform::DispatchImpl<IKiv2Row>,
              public IZLXmlPersistImpl<CXRow>,
              public IKiv2TablePrivate,
              public IKiv2FieldContainer,
              public platform::ProvideClassInfo2Impl<zl_typeinfo::CXRow> {
 public:
  static constexpr bool kAggregatable = true;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IKiv2Row>(),           Interface<IDispatch, IKiv2Row>(),
        Interface<IZLXmlPersist>(),      Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(), Interface<IPersistStream>(),
        Interface<IKiv2TablePrivate>(),  Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    return map;
  }

  // Created in process by the table: the object comes back with a count of
  // 0 and the caller takes the first reference.
  static HRESULT CreateInstance(CXRow** out) noexcept;

  static const CLSID& XmlClsid() noexcept { return CLSID_CXRow; }
  static const OLECHAR* XmlTagName() noexcept { return kRowIdentity.elementName; }
  static const OLECHAR* XmlNamespace() noexcept { return kKiv2XmlNamespace; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept {
    return RowXmlPropMap<CXRow>(count);
  }

  CRITICAL_SECTION* ObjectLock() noexcept { return &lock_; }

  HRESULT FinalConstruct() noexcept;

  // ---- IKiv2Row ----
  HRESULT get_FieldCount(LONG* count) override;
  HRESULT get_Field(VARIANT position, IKiv2Field** field) override;
  HRESULT put_Field(VARIANT position, IKiv2Field* field) override;
  HRESULT AddField(IKiv2Field* field) override;
  HRESULT InsertField(LONG index, IKiv2Field* field) override;
  HRESULT CreateField(IKiv2Field** field) override;
  HRESULT put_Height(LONG height) override;
  HRESULT get_Height(LONG* height) override;
  HRESULT DeleteField(LONG position) override;

  // ---- IKiv2TablePrivate: the pointer is the table's CTableAnchor ----
  HRESULT SetTableParent(void* tableParent) override;

  // ---- IZLXmlPersist, IPersistStreamInit: the row's map, then its fields ----
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;

  // ---- IKiv2FieldContainer ----
  HRESULT MakeUniqueFieldName(IKiv2Field* field, BSTR wanted, BSTR* name) override;
  HRESULT RenameField(IKiv2Field* field, BSTR wanted, HRESULT (*store)(void*, BSTR),
                      void* context) override;
  HRESULT GetTable(IZLBindContext** table) override;

 protected:
  using Persist = IZLXmlPersistImpl<CXRow>;

  CXRow() noexcept;
  ~CXRow();

 private:
  template <class>
  friend XmlPropMapEntry* RowXmlPropMap(ULONG*) noexcept;

  // Runs `step` under the table's lock (when the row has a table) and then
  // the row's, so that no step takes the table's lock under the row's.
  template <class F>
  HRESULT Serialised(F&& step);
  // The unique name of `field` among the others; the caller holds the locks.
  HRESULT UniqueFieldNameLocked(IKiv2Field* field, BSTR wanted, BSTR* name);
  // The name no other field of the row bears that `field` is to take (null
  // when none can be chosen; that does not stop a put). Chosen before the
  // field joins, given after it joined: a field still in another row or
  // table is renamed through this row, never through that one's locks.
  platform::Bstr ChooseFieldNameLocked(IKiv2Field* field);
  void NameFieldLocked(IKiv2Field* field, const platform::Bstr& name);
  // Makes `field` a member of the row: the row as its table parent.
  HRESULT AdoptLocked(IKiv2Field* field);
  HRESULT PutFieldLocked(LONG position, IKiv2Field* field);
  // Lets every field go with no container; the caller holds the row's lock.
  void ReleaseFieldsLocked();
  // Makes every loaded field a member of the row.
  void AdoptFieldsLocked();

  std::vector<platform::ComPtr<IKiv2Field>> fields_;  // a null slot is empty
  LONG height_ = 20;
  std::shared_ptr<CTableAnchor> tableParent_;  // null out of any table
  CRITICAL_SECTION lock_;
  platform::ComPtr<IUnknown> marshaler_;
};
