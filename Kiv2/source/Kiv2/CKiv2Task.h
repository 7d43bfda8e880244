// CKiv2Task: a stored message of commands with scheduling and descriptive
// fields. Execute sends every command of the message to the object its
// "Object" moniker names in the bind context the caller gives.
//
// The scheduling fields are stored, returned and persisted only; nothing in
// the system runs a task at a time of its own.
//
// Locks: the task's re-entrant lock guards its fields, for the accessors as
// for the XML and stream forms, so a setter never frees a string that a save
// is reading. Execute holds it only to read the message and Enable: no lock
// is held while a command runs.
#pragma once

#include "IZLXmlPersistImpl.h"
#include "Kiv2.h"
#include "platform/comptr.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"
#include "platform/sync.h"

class CKiv2Task : public platform::ComObjectRoot<CKiv2Task>,
                  public platform::DispatchImpl<IKiv2Task>,
                  public IZLXmlPersistImpl<CKiv2Task>,
                  public ISpecifyPropertyPages,
                  public platform::ProvideClassInfo2Impl<zl_typeinfo::CKiv2Task> {
  using Persist = IZLXmlPersistImpl<CKiv2Task>;

 public:
  static constexpr bool kAggregatable = true;

  CKiv2Task() noexcept;
  ~CKiv2Task();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IKiv2Task>(),
        Interface<IDispatch, IKiv2Task>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<ISpecifyPropertyPages>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    return map;
  }

  static const CLSID& XmlClsid() noexcept { return CLSID_CKiv2Task; }
  static const OLECHAR* XmlTagName() noexcept { return u"Task"; }
  static const OLECHAR* XmlNamespace() noexcept { return kKiv2XmlNamespace; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  CRITICAL_SECTION* ObjectLock() noexcept { return lock_.get(); }

  HRESULT FinalConstruct() noexcept;

  // ---- IKiv2Task ----
  HRESULT get_Message(IZLCAMessage** value) override;
  HRESULT put_Message(IZLCAMessage* value) override;
  HRESULT get_TaskType(LONG* value) override { return GetLong(taskType_, value); }
  HRESULT put_TaskType(LONG value) override { return PutLong(taskType_, value); }
  HRESULT get_StartTime(VARIANT* value) override;
  HRESULT put_StartTime(VARIANT value) override;
  HRESULT get_Enable(LONG* value) override { return GetLong(enable_, value); }
  HRESULT put_Enable(LONG value) override { return PutLong(enable_, value); }
  HRESULT get_TaskMode(LONG* value) override { return GetLong(taskMode_, value); }
  HRESULT put_TaskMode(LONG value) override { return PutLong(taskMode_, value); }
  HRESULT get_ModeValue(LONG* value) override { return GetLong(modeValue_, value); }
  HRESULT put_ModeValue(LONG value) override { return PutLong(modeValue_, value); }
  HRESULT get_DayOfWeek(LONG* value) override { return GetLong(dayOfWeek_, value); }
  HRESULT put_DayOfWeek(LONG value) override { return PutLong(dayOfWeek_, value == -1 ? 7 : value); }
  HRESULT get_Description(BSTR* value) override { return GetText(description_, value); }
  HRESULT put_Description(BSTR value) override { return PutText(description_, value); }
  HRESULT get_Name(BSTR* value) override { return GetText(name_, value); }
  HRESULT put_Name(BSTR value) override { return PutText(name_, value); }
  HRESULT get_Misc(BSTR* value) override { return GetText(misc_, value); }
  HRESULT put_Misc(BSTR value) override { return PutText(misc_, value); }
  HRESULT get_MachineInfo(BSTR* value) override { return GetText(machineInfo_, value); }
  HRESULT put_MachineInfo(BSTR value) override { return PutText(machineInfo_, value); }
  HRESULT Execute(IZLBindContext* bindContext) override;
  HRESULT Reset() override { return E_NOTIMPL; }

  // ---- IPersistStreamInit: a new task is already complete ----
  HRESULT InitNew() override { return S_OK; }
  // The stored image of a task without message holds the absent-object
  // record, which the walk puts back as a null message.
  HRESULT Load(IStream* stream) override;
  using Persist::Load;
  using Persist::Save;

  // ---- ISpecifyPropertyPages: none ----
  HRESULT GetPages(CAUUID* pages) override;

 private:
  HRESULT GetLong(const LONG& field, LONG* value) noexcept;
  HRESULT PutLong(LONG& field, LONG value) noexcept;
  HRESULT GetText(const BSTR& field, BSTR* value) noexcept;
  HRESULT PutText(BSTR& field, BSTR value) noexcept;

  platform::AutoCriticalSection lock_;
  platform::ComPtr<IUnknown> marshaler_;
  platform::ComPtr<IZLCAMessage> message_;
  bool loadingStream_ = false;  // a null Message put means "none" while set
  // Persisted through the map's member rows (offsets from the class).
  LONG taskType_ = -1;
  VARIANT startTime_{};
  LONG enable_ = 0;
  LONG taskMode_ = 0;
  LONG modeValue_ = 0;
  LONG dayOfWeek_ = 0;
  BSTR description_ = nullptr;
  BSTR name_ = nullptr;
  BSTR misc_ = nullptr;
  BSTR machineInfo_ = nullptr;
};
