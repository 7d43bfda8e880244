// The component-object runtime: the basic interfaces, creation by CLSID,
// task memory, per-thread initialisation counts, the free-threaded-marshaler
// stand-in and the global interface table. There are no apartments: every
// object is free-threaded and every class context means "in this process".
#pragma once

#include "platform/guid.h"
#include "platform/types.h"

// ---- Interface identifiers ----------------------------------------------------
namespace platform {
// Every interface names its IID in one place that templates reach:
//   template <> struct platform::InterfaceId<IFoo> { static constexpr const IID& value = IID_IFoo; };
// The primary template is left undefined so that a missing IID fails to compile
// instead of silently taking a base interface's.
template <class I>
struct InterfaceId;

template <class I>
constexpr const IID& IidOf() noexcept {
  return InterfaceId<I>::value;
}
}  // namespace platform

inline constexpr IID IID_IUnknown = platform::MakeGuid("00000000-0000-0000-C000-000000000046");
inline constexpr IID IID_IClassFactory = platform::MakeGuid("00000001-0000-0000-C000-000000000046");
inline constexpr IID IID_IMarshal = platform::MakeGuid("00000003-0000-0000-C000-000000000046");
inline constexpr IID IID_IGlobalInterfaceTable =
    platform::MakeGuid("00000146-0000-0000-C000-000000000046");
inline constexpr CLSID CLSID_StdGlobalInterfaceTable =
    platform::MakeGuid("00000323-0000-0000-C000-000000000046");

// ---- Basic interfaces (documented slot order) -----------------------------------
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};
using LPCLASSFACTORY = IClassFactory*;

struct IGlobalInterfaceTable : IUnknown {
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown* unknown, REFIID iid, DWORD* cookie) = 0;
  virtual HRESULT RevokeInterfaceFromGlobal(DWORD cookie) = 0;
  virtual HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** object) = 0;

 protected:
  ~IGlobalInterfaceTable() = default;
};

template <>
struct platform::InterfaceId<IUnknown> {
  static constexpr const IID& value = IID_IUnknown;
};
template <>
struct platform::InterfaceId<IClassFactory> {
  static constexpr const IID& value = IID_IClassFactory;
};
template <>
struct platform::InterfaceId<IGlobalInterfaceTable> {
  static constexpr const IID& value = IID_IGlobalInterfaceTable;
};

// ---- Class contexts, registration and initialisation flags ------------------------
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 2;

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// A counted array of GUIDs whose elements live in task memory.
struct tagCAUUID {
  ULONG cElems;
  GUID* pElems;
};
using CAUUID = tagCAUUID;

// The entry points every component module exports.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT (*)();

// ---- Creation ---------------------------------------------------------------------
// Classes known to this process: built-in platform classes, classes compiled
// into the program, test doubles. Looked up before anything else.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD clsctx, DWORD flags,
                              DWORD* cookie) noexcept;
HRESULT CoRevokeClassObject(DWORD cookie) noexcept;

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, LPVOID reserved, REFIID iid,
                         LPVOID* object) noexcept;
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID iid,
                         LPVOID* object) noexcept;

// ---- Task memory: may be freed by any module --------------------------------------
LPVOID CoTaskMemAlloc(SIZE_T size) noexcept;
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) noexcept;
void CoTaskMemFree(LPVOID block) noexcept;

// ---- Per-thread initialisation counts (no apartments) ---------------------------------
HRESULT CoInitialize(LPVOID reserved) noexcept;
HRESULT CoInitializeEx(LPVOID reserved, DWORD flags) noexcept;
void CoUninitialize() noexcept;
HRESULT OleInitialize(LPVOID reserved) noexcept;
void OleUninitialize() noexcept;
HRESULT OleRun(IUnknown* unknown) noexcept;

// ---- Free-threaded marshaler ------------------------------------------------------
// A trivial aggregatable object. Classes create and keep it but never hand it
// out, so IMarshal stays unanswered.
HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler) noexcept;

namespace platform {
// Test hook: while `hr` is a failure code, CoCreateFreeThreadedMarshaler
// fails with it. S_OK restores normal creation.
void SetFreeThreadedMarshalerFailure(HRESULT hr) noexcept;

// True when both pointers belong to the same object (same IUnknown).
bool IsSameObject(IUnknown* a, IUnknown* b) noexcept;
}  // namespace platform
