// Component modules: their paths, and loading them for the class registry.
#pragma once

#include <string>

#include "platform/types.h"

// The absolute path of `module` (a handle from ThisModule()), or of the
// program when `module` is null. A short buffer gets the path cut to fit with
// its terminator; the result is then `size` and the last error
// ERROR_INSUFFICIENT_BUFFER. Otherwise the result is the length without the
// terminator. 0 when the module is unknown.
DWORD GetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size);
inline DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  return GetModuleFileName(module, buffer, size);
}

namespace platform {

// The same path in UTF-8; empty when the module is unknown.
std::string ModulePath(HMODULE module);

// The factory of a class registered under HKEY_CLASSES_ROOT\CLSID, its module
// loaded once per process from the absolute path in InprocServer32.
// CoGetClassObject asks this for every CLSID its process-local table does
// not hold.
HRESULT GetClassObjectFromRegistry(REFCLSID clsid, REFIID iid, void** object) noexcept;

// What `regsvr` does for one module: loads it (RTLD_NOW | RTLD_LOCAL) and
// calls its DllRegisterServer, or DllUnregisterServer when `unregister`.
// Load failures are HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) or
// HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), with the loader's message in
// `detail` (and in the log).
HRESULT RegisterModule(const std::string& path, bool unregister, std::string* detail = nullptr) noexcept;

}  // namespace platform
