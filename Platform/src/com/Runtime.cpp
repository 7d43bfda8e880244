// Task memory, per-thread initialisation counts and the last-error code.
#include <cstdlib>

#include "com/ComInternal.h"

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;
// CoInitialize* calls on this thread not yet matched by CoUninitialize.
thread_local ULONG initCount = 0;

}  // namespace

DWORD GetLastError() noexcept { return lastError; }
void SetLastError(DWORD code) noexcept { lastError = code; }

// Every module allocates through libplatform, so memory from one module may
// be freed by another.
LPVOID CoTaskMemAlloc(SIZE_T size) noexcept { return std::malloc(size); }

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) noexcept {
  return std::realloc(block, size);
}

void CoTaskMemFree(LPVOID block) noexcept { std::free(block); }

HRESULT CoInitializeEx(LPVOID, DWORD) noexcept { return initCount++ == 0 ? S_OK : S_FALSE; }

HRESULT CoInitialize(LPVOID reserved) noexcept {
  return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() noexcept {
  if (initCount > 0) --initCount;
}

HRESULT OleInitialize(LPVOID reserved) noexcept {
  return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void OleUninitialize() noexcept { CoUninitialize(); }

// Every object is already running in this process.
HRESULT OleRun(IUnknown*) noexcept { return S_OK; }

namespace platform {

bool IsSameObject(IUnknown* a, IUnknown* b) noexcept {
  if (!a || !b) return a == b;
  ComPtr<IUnknown> identityA;
  ComPtr<IUnknown> identityB;
  if (FAILED(a->QueryInterface(IID_IUnknown, identityA.ReleaseAndGetVoidAddressOf()))) return false;
  if (FAILED(b->QueryInterface(IID_IUnknown, identityB.ReleaseAndGetVoidAddressOf()))) return false;
  return identityA == identityB;
}

}  // namespace platform
