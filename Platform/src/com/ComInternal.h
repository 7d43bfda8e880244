// Pieces of the component runtime shared between its source files.
#pragma once

#include "platform/object.h"

namespace platform::detail {

// Classes built into the platform itself (the global interface table now,
// more later). A static BuiltInClass in a platform source file adds its class
// to the process-local table before the first lookup.
class BuiltInClass {
 public:
  BuiltInClass(const CLSID& clsid, CreatorFunction create) noexcept;
};

// The creator of a built-in class, or null.
CreatorFunction FindBuiltInClass(REFCLSID clsid) noexcept;

// Where a CLSID unknown to this process is looked up next. Until classes can
// be found through the registry this answers REGDB_E_CLASSNOTREG; the
// registry helper replaces it with registry lookup and module loading.
HRESULT GetClassObjectOutsideProcess(REFCLSID clsid, REFIID iid, void** out) noexcept;

}  // namespace platform::detail
