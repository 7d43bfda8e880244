// Class registration: ProgIDs, and the declarative record from which a
// module's DllRegisterServer and DllUnregisterServer write and remove its
// classes' keys under HKEY_CLASSES_ROOT.
#pragma once

#include <span>

#include "platform/object.h"
#include "platform/types.h"

// The CLSID under HKEY_CLASSES_ROOT\<progId>\CLSID (names compare without
// regard to case; a version-independent ProgID without that key follows its
// CurVer once). CO_E_CLASSSTRING and an all-zero CLSID when unknown.
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) noexcept;

// The versioned ProgID of a class (HKEY_CLASSES_ROOT\CLSID\{clsid}\ProgID) in
// task memory; REGDB_E_CLASSNOTREG when it has none.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) noexcept;

namespace platform {

// What a class writes when its module registers. Strings are wide literals;
// null or empty fields are left out.
struct ClassRegistration {
  const char16_t* progId = nullptr;                     // versioned: "ZLTest.Widget.1"
  const char16_t* versionIndependentProgId = nullptr;   // "ZLTest.Widget"
  const char16_t* friendlyName = nullptr;               // "Widget Object"
  const char16_t* threadingModel = nullptr;             // as the class specifies it: "both"
  const GUID* typeLibId = nullptr;
  WORD typeLibMajor = 1;
  WORD typeLibMinor = 0;
  const char16_t* typeLibName = nullptr;                // default value of TypeLib\{libid}\<ver>
  const GUID* appId = nullptr;
  const char16_t* appName = nullptr;                    // default value of AppID\{appid}
  std::span<const CATID> implementedCategories{};
  // The class's own additions, run after its standard keys when registering
  // and first when unregistering. Its failure is the registration's result.
  HRESULT (*hook)(REFCLSID clsid, bool registering) = nullptr;
};

// Registers (or unregisters) every class of `classes` that has a record,
// for the module `module` (its path from GetModuleFileName), under one held
// registry lock; each root's file is written once at the end. Returns the
// first failure. Behind DllRegisterServer/DllUnregisterServer.
HRESULT RegisterClasses(HMODULE module, std::span<const ClassEntry> classes, bool registering) noexcept;

// The description the system gives its component categories.
inline constexpr char16_t kZanLibCategoryDescription[] = u"ZanLib Category";

}  // namespace platform
