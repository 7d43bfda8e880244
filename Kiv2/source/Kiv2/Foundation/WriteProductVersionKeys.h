// WriteProductVersionKeys: the version values a product's module writes
// whenever it registers or unregisters:
//
//   HKEY_LOCAL_MACHINE\Software\Zanovar\<product>\Version
//       VersionMajor, VersionMinor, BuildMajor, BuildMinor   REG_DWORD
//       VersionString                                        REG_SZ
//   HKEY_LOCAL_MACHINE\Software\Zanovar\<product>
//       SystemPath   the folder of the calling module's file, no trailing separator
//
// The foundation is compiled into each module, so "the calling module" is
// the module that links it.
#pragma once

#include "platform/types.h"

// E_POINTER for a null product or text; E_FAIL when a key cannot be created
// or a value cannot be written.
HRESULT WriteProductVersionKeys(LPCOLESTR product, DWORD versionMajor, DWORD versionMinor,
                                DWORD buildMajor, DWORD buildMinor, LPCOLESTR versionText) noexcept;
