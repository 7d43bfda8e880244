// CXStoredProc: a data object that keeps one command and runs it on the
// object its link resolves to (its LinkSource, else what its parent
// resolves to, else itself), through Execute or the method command 0x1101.
//
// The resolved link is cached by Connect or the first Execute and kept until
// Disconnect. A link that resolves to the procedure itself is cached as a
// mark, not as a counted reference, so such a procedure is freed when its
// last client lets it go; and an Execute that re-enters the same procedure
// on the same thread (its own command executing itself) is refused.
//
// Locks: the object lock guards the command and the cache; the link is
// resolved and the linked object runs the command without it (a driver that
// holds its own lock while it calls into its children must not wait for a
// procedure that waits for that driver), so calls on one procedure from
// different threads may run at once.
#pragma once

#include <vector>

#include "CKiv2ObjectImpl.h"
#include "Kiv2.h"
#include "platform/comptr.h"

class CXStoredProc
    : public CKiv2ObjectImpl<CXStoredProc, IKiv2StoredProc, zl_typeinfo::CXStoredProc> {
  using Base = CKiv2ObjectImpl<CXStoredProc, IKiv2StoredProc, zl_typeinfo::CXStoredProc>;

 public:
  static constexpr bool kAggregatable = true;
  static constexpr UINT kTypenameId = 123;
  static constexpr UINT kTypeImageId = 210;
  static constexpr UINT kFilterTextId = 109;

  static const CLSID& XmlClsid() noexcept { return CLSID_CXStoredProc; }
  static const OLECHAR* XmlTagName() noexcept { return u"StoredProc"; }
  static const OLECHAR* FilePattern() noexcept { return u"*.xstp"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static const MethodMapEntry* MethodMap() noexcept;
  // A new procedure's ElementID is its class.
  static HRESULT NewIdentifier(GUID* id) noexcept {
    *id = CLSID_CXStoredProc;
    return S_OK;
  }

  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IKiv2StoredProc ----
  HRESULT get_Command(IZLCACommand** command) override;
  HRESULT put_Command(IZLCACommand* command) override;
  HRESULT Execute(BSTR* mimeType, VARIANT* result) override;

  // ---- IKiv2Object ----
  using Base::ExecuteCommand;
  HRESULT Connect(LONG* error) override;
  HRESULT Disconnect() override;

  // ---- Persistence: the map alone; children are not saved ----
  using Base::Load;
  using Base::Save;
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;

 protected:
  CXStoredProc() noexcept = default;

 private:
  friend Base;
  using Persist = IZLXmlPersistImpl<CXStoredProc>;

  // Resolves the link with no lock held and caches it unless a link is
  // cached already (or `replace`); the caller then takes the lock.
  void CacheLink(bool replace);
  // The cached link with a reference added (this object for the mark);
  // null when none is cached. The caller holds the lock.
  platform::ComPtr<IKiv2Object> CachedLocked();
  platform::ComPtr<IKiv2Object> TakeLinkLocked();

  platform::ComPtr<IZLCACommand> command_;
  platform::ComPtr<IKiv2Object> link_;
  bool linkIsSelf_ = false;
  bool IsExecutingLocked(DWORD thread) const;
  std::vector<DWORD> executingThreads_;  // the threads inside Execute
};
