#include "CXStoredProc.h"

#include <algorithm>
#include <utility>

#include "DataTableMaps.h"
#include "platform/threads.h"

namespace {

// A loaded command is a command and nothing else.
constexpr CLSID kCommandClassIds[] = {CLSID_CXCommand};
constexpr CZLAllowedClasses kCommandClasses{kCommandClassIds, {}, &IID_IZLCACommand, false};

}  // namespace

XmlPropMapEntry* CXStoredProc::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(
      ObjectXmlRows(), std::array{
                           EnabledXmlRow(),
                           PersistXmlRow(),
                           LinkSourceXmlRow(),
                           XmlObjectRow(u"Command", 0x1100, &IID_IKiv2StoredProc, VT_DISPATCH,
                                        nullptr, true, false, &kCommandClasses),
                       });
  return XmlPropMapOf(map, count);
}

const MethodMapEntry* CXStoredProc::MethodMap() noexcept {
  static const std::vector<MethodMapEntry> map = [] {
    std::vector<MethodMapEntry> rows(2);  // the last is the terminator
    rows[0].name = u"Execute";
    rows[0].description = u"Executes the stored procedure";
    rows[0].number = 0x1101;
    return rows;
  }();
  return map.data();
}

// A command that cannot be made leaves the procedure without one: Execute
// then answers S_FALSE until a command is put.
HRESULT CXStoredProc::FinalConstruct() noexcept {
  const HRESULT hr = Base::FinalConstruct();
  if (FAILED(hr)) return hr;
  CLSID clsid{};
  if (SUCCEEDED(CLSIDFromProgID(u"ZKiv2.Command", &clsid)))
    ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLCACommand,
                       command_.ReleaseAndGetVoidAddressOf());
  return S_OK;
}

void CXStoredProc::FinalRelease() noexcept {
  platform::ComPtr<IKiv2Object> link;
  platform::ComPtr<IZLCACommand> command;
  platform::CriticalSectionLock lock(ObjectLock());
  link = TakeLinkLocked();
  command = std::move(command_);
}

HRESULT CXStoredProc::get_Command(IZLCACommand** command) {
  if (!command) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  *command = platform::ComPtr<IZLCACommand>(command_).Detach();
  return S_OK;
}

HRESULT CXStoredProc::put_Command(IZLCACommand* command) {
  platform::ComPtr<IZLCACommand> previous;
  platform::CriticalSectionLock lock(ObjectLock());
  previous = std::exchange(command_, platform::ComPtr<IZLCACommand>(command));
  return S_OK;
}

// ---- The link ----------------------------------------------------------------------------

platform::ComPtr<IKiv2Object> CXStoredProc::TakeLinkLocked() {
  linkIsSelf_ = false;
  return std::move(link_);
}

platform::ComPtr<IKiv2Object> CXStoredProc::CachedLocked() {
  if (linkIsSelf_) return platform::ComPtr<IKiv2Object>(static_cast<IKiv2Object*>(this));
  return link_;
}

void CXStoredProc::CacheLink(bool replace) {
  if (!replace) {
    platform::CriticalSectionLock lock(ObjectLock());
    if (link_ || linkIsSelf_) return;
  }
  platform::ComPtr<IKiv2Object> resolved;
  ResolveLink(resolved.ReleaseAndGetAddressOf());
  const bool self =
      resolved && platform::IsSameObject(resolved.Get(), GetControllingUnknown());
  platform::ComPtr<IKiv2Object> dropped;
  {
    platform::CriticalSectionLock lock(ObjectLock());
    if (!replace && (link_ || linkIsSelf_)) return;
    dropped = TakeLinkLocked();
    if (self)
      linkIsSelf_ = true;
    else
      link_ = resolved;
  }
  // No counted reference to this object is kept: it is let go here, with the
  // replaced link, after the lock.
  resolved.Reset();
}

bool CXStoredProc::IsExecutingLocked(DWORD thread) const {
  return std::find(executingThreads_.begin(), executingThreads_.end(), thread) !=
         executingThreads_.end();
}

// The target and the command are taken under the lock and the command runs
// after it: the linked object may take locks of its own (a driver connecting
// its children under its lock calls back into them).
HRESULT CXStoredProc::Execute(BSTR* mimeType, VARIANT* result) {
  const DWORD self = GetCurrentThreadId();
  {
    platform::CriticalSectionLock lock(ObjectLock());
    if (!command_) return S_FALSE;
    if (IsExecutingLocked(self)) return E_UNEXPECTED;
  }
  CacheLink(false);
  platform::ComPtr<IKiv2Object> target;
  platform::ComPtr<IZLCACommand> command;
  {
    platform::CriticalSectionLock lock(ObjectLock());
    if (!command_) return S_FALSE;
    // A nested call on this thread would run this very command again, and
    // again: it is refused, and the outer call answers the refusal.
    if (IsExecutingLocked(self)) return E_UNEXPECTED;
    target = CachedLocked();
    if (!target) return E_FAIL;
    command = command_;
    try {
      executingThreads_.push_back(self);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  const HRESULT hr = target->ExecuteCommand(command.Get(), mimeType, result);
  platform::CriticalSectionLock lock(ObjectLock());
  executingThreads_.erase(std::find(executingThreads_.begin(), executingThreads_.end(), self));
  return hr;
}

// The link is resolved afresh and cached whether or not it resolves.
HRESULT CXStoredProc::Connect(LONG* error) {
  CacheLink(true);
  return ConnectChildren(error);
}

HRESULT CXStoredProc::Disconnect() {
  platform::ComPtr<IKiv2Object> dropped;
  {
    platform::CriticalSectionLock lock(ObjectLock());
    dropped = TakeLinkLocked();
  }
  dropped.Reset();
  DisconnectChildren();
  return S_OK;
}

// ---- Persistence --------------------------------------------------------------------------

HRESULT CXStoredProc::Save(ULONG flags, IUnknown* node) {
  platform::CriticalSectionLock lock(ObjectLock());
  return Persist::Save(flags, node);
}

HRESULT CXStoredProc::Load(ULONG flags, IUnknown* node) {
  platform::CriticalSectionLock lock(ObjectLock());
  return Persist::Load(flags, node);
}

HRESULT CXStoredProc::Save(IStream* stream, BOOL clearDirty) {
  platform::CriticalSectionLock lock(ObjectLock());
  return Persist::Save(stream, clearDirty);
}

HRESULT CXStoredProc::Load(IStream* stream) {
  platform::CriticalSectionLock lock(ObjectLock());
  return Persist::Load(stream);
}
