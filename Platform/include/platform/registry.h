// The registry: hierarchical keys compared without regard to case, typed
// values, and the three roots the system uses. Backed by one text file per
// root under $ZANOVAR_HOME/registry/ and safe for several processes at once
// (see src/registry/RegistryStore.cpp for the file layout). Declared from the
// published documentation of the registry functions; results are Win32 codes.
#pragma once

#include <string>

#include "platform/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u));

constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_KEY_DELETED = 1018;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights: accepted and always granted (the files' own modes protect
// the registry).
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Options and dispositions of RegCreateKeyEx.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Name limits in characters, without the terminator.
constexpr DWORD kRegMaxKeyNameLength = 255;
constexpr DWORD kRegMaxValueNameLength = 16383;

// `security` and `lastWriteTime` are accepted for the documented signatures
// and ignored (pass null).
LONG RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                    REGSAM access, const void* security, PHKEY result, LPDWORD disposition);
LONG RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegCloseKey(HKEY key);
LONG RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved,
                  LPWSTR keyClass, LPDWORD cchClass, void* lastWriteTime);
LONG RegEnumValue(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved,
                  LPDWORD type, LPBYTE data, LPDWORD cbData);
LONG RegQueryValueEx(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                     LPDWORD cbData);
LONG RegSetValueEx(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD cbData);
LONG RegDeleteKey(HKEY key, LPCWSTR subKey);
LONG RegDeleteTree(HKEY key, LPCWSTR subKey);
LONG RegDeleteValue(HKEY key, LPCWSTR name);

// The wide-character names the documentation also uses.
inline LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
                            DWORD options, REGSAM access, const void* security, PHKEY result,
                            LPDWORD disposition) {
  return RegCreateKeyEx(key, subKey, reserved, keyClass, options, access, security, result,
                        disposition);
}
inline LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
  return RegOpenKeyEx(key, subKey, options, access, result);
}
inline LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved,
                          LPWSTR keyClass, LPDWORD cchClass, void* lastWriteTime) {
  return RegEnumKeyEx(key, index, name, cchName, reserved, keyClass, cchClass, lastWriteTime);
}
inline LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved,
                          LPDWORD type, LPBYTE data, LPDWORD cbData) {
  return RegEnumValue(key, index, name, cchName, reserved, type, data, cbData);
}
inline LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD cbData) {
  return RegQueryValueEx(key, name, reserved, type, data, cbData);
}
inline LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                           DWORD cbData) {
  return RegSetValueEx(key, name, reserved, type, data, cbData);
}
inline LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) { return RegDeleteKey(key, subKey); }
inline LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey) { return RegDeleteTree(key, subKey); }
inline LONG RegDeleteValueW(HKEY key, LPCWSTR name) { return RegDeleteValue(key, name); }

namespace platform {

// Groups the registry writes of this thread into one change per root: they
// are made under the registry's lock, which is held from construction to
// destruction, and each changed root's file is replaced once at the end, so
// other processes and threads see all of them or none. A batch that changes
// several roots writes every new file before renaming any and renames all or
// none. Nested batches join the outer one; code served while the thread
// waits in a dispatching wait does not (see RegistryBatchSuspension): its
// writes are changes of their own, made at once, and the waiting batch keeps
// them. `Commit()` writes and reports the first failure as a Win32 code; a
// batch destroyed without `Commit()` discards its changes.
class RegistryBatch {
 public:
  RegistryBatch();
  ~RegistryBatch();
  RegistryBatch(const RegistryBatch&) = delete;
  RegistryBatch& operator=(const RegistryBatch&) = delete;

  // ERROR_SUCCESS, or the code that made the lock or the write fail.
  LONG Status() const { return status_; }
  LONG Commit();

 private:
  bool outer_ = false;
  bool done_ = false;
  LONG status_ = 0;
};

// Leaves the calling thread's open batch aside while it lives, so code run
// meanwhile (the calls a dispatching wait serves) does not join it. The
// batch keeps the registry's lock, and writes made meanwhile go to the files
// at once and into the batch as well, so its commit does not undo them.
class RegistryBatchSuspension {
 public:
  RegistryBatchSuspension();
  ~RegistryBatchSuspension();
  RegistryBatchSuspension(const RegistryBatchSuspension&) = delete;
  RegistryBatchSuspension& operator=(const RegistryBatchSuspension&) = delete;

 private:
  void* waiting_ = nullptr;
};

// Test seams. A commit calls the hook before writing each root's new file
// (kWrite) and before renaming it over the old one (kRename), with the
// root's file path; an answer other than ERROR_SUCCESS fails that step as a
// failed write or rename would.
enum class RegistryCommitStep { kWrite, kRename };
using RegistryCommitHook = LONG (*)(RegistryCommitStep step, const std::string& path);
void SetRegistryCommitHookForTesting(RegistryCommitHook hook);
// How many times this process has read a root's file.
unsigned long long RegistryFileReadsForTesting();
// The value the next key handle is counted from.
void SetRegistryHandleCounterForTesting(ULONG_PTR next);

// Called by RegistryResetForTesting after the store has been closed.
using RegistryResetHook = void (*)();
void AddRegistryResetHook(RegistryResetHook hook);

// Closes the store, drops every cache kept over the registry and runs the
// reset hooks. For tests, after they point ZANOVAR_HOME at a new folder.
void RegistryResetForTesting();

// The folder of the registry's files: <data root>/registry.
std::string RegistryFolder();

}  // namespace platform
