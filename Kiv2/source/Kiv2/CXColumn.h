// CXColumn: a column of a table: its name and its width. Inside a table the
// name is unique among the table's columns; the table decides the name
// under its own lock, so renames within one table are serialised.
//
// Locks: the column's lock guards its members. A rename inside a table runs
// under the table's lock, which it takes with no lock of the column held:
// the table reads the other columns' names (each under that column's lock),
// and the column takes its own lock only to store the answer.
#pragma once

#include <memory>

#include "CTableAnchor.h"
#include "DataTableMaps.h"
#include "IZLXmlPersistImpl.h"
#include "Kiv2.h"
#include "XmlPropMapEntry.h"
#include "platform/bstr.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"
#include "platform/sync.h"

class CXColumn : public platform::ComObjectRoot<CXColumn>,
                 public platform::DispatchImpl<IKiv2Column>,
                 public IZLXmlPersistImpl<CXColumn>,
                 public ISpecifyPropertyPages,
                 public IKiv2TablePrivate,
                 public platform::ProvideClassInfo2Impl<zl_typeinfo::CXColumn> {
 public:
  static constexpr bool kAggregatable = true;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IKiv2Column>(),
        Interface<IDispatch, IKiv2Column>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<ISpecifyPropertyPages>(),
        Interface<IKiv2TablePrivate>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    return map;
  }

  // Created in process by the table: the object comes back with a count of
  // 0 and the caller takes the first reference.
  static HRESULT CreateInstance(CXColumn** out) noexcept;

  static const CLSID& XmlClsid() noexcept { return CLSID_CXColumn; }
  static const OLECHAR* XmlTagName() noexcept { return kColumnIdentity.elementName; }
  static const OLECHAR* XmlNamespace() noexcept { return kKiv2XmlNamespace; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept {
    return ColumnXmlPropMap<CXColumn>(count);
  }

  CRITICAL_SECTION* ObjectLock() noexcept { return &lock_; }

  HRESULT FinalConstruct() noexcept;

  // ---- IKiv2Column ----
  HRESULT put_Name(BSTR name) override;
  HRESULT get_Name(BSTR* name) override;
  HRESULT put_Width(LONG width) override;
  HRESULT get_Width(LONG* width) override;
  HRESULT get_Typename(BSTR* value) override;

  // ---- ISpecifyPropertyPages: the column's page ----
  HRESULT GetPages(CAUUID* pages) override;

  // ---- IKiv2TablePrivate: the pointer is the table's CTableAnchor ----
  HRESULT SetTableParent(void* tableParent) override;

 protected:
  CXColumn() noexcept;
  ~CXColumn();

 private:
  template <class>
  friend XmlPropMapEntry* ColumnXmlPropMap(ULONG*) noexcept;

  platform::Bstr name_;  // null until named
  LONG width_ = 100;
  std::shared_ptr<CTableAnchor> tableParent_;  // null out of any table
  CRITICAL_SECTION lock_;
  platform::ComPtr<IUnknown> marshaler_;
};
