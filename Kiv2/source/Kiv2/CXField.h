// CXField: the value object of the data tables: a cell of a table row and an
// element of a field set or a page. It keeps one value with its MIME type,
// an optional query and a style; connected, it follows its query on the
// object its link resolves to and tells its own listeners of every new value.
//
// Locks: the object lock guards the field's state; the connect lock
// serialises Connect and Disconnect. Nothing calls into the source while the
// object lock is held, except a notification, which asks the source for the
// new value under it: the source's delivery then holds its own notification
// lock, and registering or withdrawing (which take that lock) never run under
// the field's.
#pragma once

#include <memory>

#include "CKiv2ObjectImpl.h"
#include "DataTableMaps.h"
#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/sync.h"
#include "platform/variant.h"

class CXFieldRelay;

class CXField : public CKiv2ObjectImpl<CXField, IKiv2Field, zl_typeinfo::CXField>,
                public IKiv2TablePrivate {
  using Base = CKiv2ObjectImpl<CXField, IKiv2Field, zl_typeinfo::CXField>;

 public:
  static constexpr bool kAggregatable = true;
  static constexpr UINT kTypenameId = 105;
  static constexpr UINT kTypeImageId = 209;

  static const CLSID& XmlClsid() noexcept { return CLSID_CXField; }
  static const OLECHAR* XmlTagName() noexcept { return u"Field"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  // A new field's ElementID is its class.
  static HRESULT NewIdentifier(GUID* id) noexcept {
    *id = CLSID_CXField;
    return S_OK;
  }

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr auto map =
        Base::ObjectInterfaces({}, std::array{Interface<IKiv2TablePrivate>()});
    return map;
  }

  // Created in process by the core's own code (tables, rows, field sets):
  // the object comes back with a count of 0 and the caller takes the first
  // reference.
  static HRESULT CreateInstance(CXField** out) noexcept;

  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IKiv2Field ----
  HRESULT put_Query(IZLCACommand* query) override;
  HRESULT get_Query(IZLCACommand** query) override;
  HRESULT put_Data(VARIANT value) override;
  HRESULT get_Data(VARIANT* value) override;
  HRESULT put_DataType(BSTR type) override;
  HRESULT get_DataType(BSTR* type) override;
  HRESULT get_Style(IKiv2Style** style) override;
  HRESULT put_Style(IKiv2Style* style) override;
  HRESULT UpdateValue(VARIANT value) override;

  // ---- IKiv2Object and IZLBindContext ----
  using Base::ExecuteCommand;
  HRESULT Connect(LONG* error) override;
  HRESULT Disconnect() override;
  HRESULT ExecuteCommand(IZLCACommand* command, BSTR* mimeType, VARIANT* result) override;
  HRESULT put_Name(BSTR name) override;
  HRESULT get_TypeDescription(BSTR* value) override;

  // ---- IKiv2TablePrivate: the pointer is the row's IKiv2FieldContainer ----
  HRESULT SetTableParent(void* tableParent) override;

  // Refreshes Data and DataType from the source; the caller holds the lock.
  HRESULT Refresh();

 protected:
  CXField() noexcept;
  ~CXField();

 private:
  friend Base;
  friend class CXFieldRelay;

  // What the source's registration calls, through the relay.
  void OnSourceEvent(UINT code, const VARIANT* param);

  // Ends the connection with the source: UnadviseQuery, then ClearNotifyEx,
  // outside the object lock. A cookie whose withdrawal fails stays set and
  // the source stays held, so a later call can try again. Returns the
  // notification's failure, else the advice's, else S_OK.
  HRESULT Withdraw();
  // Lets the held source go after `withdrawn`, the result of Withdraw.
  void ReleaseSource(HRESULT withdrawn);

  platform::ComPtr<IZLCACommand> query_;
  platform::ComPtr<IKiv2Style> style_;
  platform::Variant data_;
  platform::Bstr dataType_;
  platform::ComPtr<IKiv2Object> source_;
  LONG adviseCookie_ = 0;
  ULONG notifyCookie_ = 0;
  IKiv2FieldContainer* tableParent_ = nullptr;  // not counted: the row clears it
  std::shared_ptr<CXFieldRelay> relay_;
  CRITICAL_SECTION connectLock_;
};
