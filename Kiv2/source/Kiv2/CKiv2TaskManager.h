// CKiv2TaskManager: an object of the object base that keeps an ordered list
// of tasks, runs them with itself as their bind context, and keeps them in a
// ".xtmgr" task file (IKiv2TaskManager Load/Save) and in its stream form.
//
// The manager is never written as a nested object: its IZLXmlPersist Save and
// Load answer E_NOTIMPL, and so does IPersistFile through them.
//
// Every member holds the object lock (re-entrant) for its whole duration,
// ResetTask included, so no walk of the list meets a concurrent removal.
#pragma once

#include <vector>

#include "CKiv2ObjectImpl.h"
#include "Kiv2.h"

class CKiv2TaskManager
    : public CKiv2ObjectImpl<CKiv2TaskManager, IKiv2TaskManager, zl_typeinfo::CKiv2TaskManager> {
  using Base = CKiv2ObjectImpl<CKiv2TaskManager, IKiv2TaskManager, zl_typeinfo::CKiv2TaskManager>;

 public:
  static const CLSID& XmlClsid() noexcept { return CLSID_CKiv2TaskManager; }
  static const OLECHAR* XmlTagName() noexcept { return u"TaskManager"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static constexpr UINT kTypenameId = 107;
  static constexpr UINT kTypeImageId = 301;
  static constexpr UINT kFilterTextId = 125;
  static constexpr bool kAggregatable = true;
  static const OLECHAR* FilePattern() noexcept { return u"*.xtmgr"; }
  static const OLECHAR* DefaultName() noexcept { return u"TaskManager"; }

  void FinalRelease() noexcept;

  // ---- IKiv2TaskManager ----
  HRESULT get_Task(LONG index, IKiv2Task** task) override;
  HRESULT get_TaskCount(LONG* count) override;
  HRESULT AddTask(IKiv2Task* task) override;
  HRESULT RemoveTask(LONG index) override;
  HRESULT EnableTask(LONG index, LONG enable) override;
  HRESULT ExecuteTask(LONG index) override;
  HRESULT Load(BSTR path) override;
  HRESULT Save(BSTR path) override;
  HRESULT ResetTask(BSTR name) override;

  // ---- IZLXmlPersist: not written as a nested object ----
  HRESULT Save(ULONG, IUnknown*) override { return E_NOTIMPL; }
  HRESULT Load(ULONG, IUnknown*) override { return E_NOTIMPL; }

  // ---- IPersistStreamInit and IPersistStream: the empty map, then the tasks ----
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;
  using Base::Load;
  using Base::Save;

 private:
  HRESULT SaveTasks(LPCOLESTR path);
  HRESULT LoadTasks(IXMLDOMElement* root);

  std::vector<platform::ComPtr<IKiv2Task>> tasks_;  // guarded by the object lock
};
