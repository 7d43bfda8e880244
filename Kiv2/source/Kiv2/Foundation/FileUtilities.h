// The core's small file helpers.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

// The folders CreatePathDirectories creates for `path`, outermost first:
// every prefix that ends before a later "\" or "/", after "file://", a
// drive letter and ":", or a UNC path's server, and one leading separator.
// The last component is taken as a file name and never included.
std::vector<std::u16string> PathDirectoryPrefixes(std::u16string_view path);

// Creates the folders of `path` through the platform's file functions
// (either separator, drive letters and network paths by the path policy).
// E_POINTER for a null or empty path, else S_OK; failures to create (an
// existing folder, a share) are ignored.
HRESULT CreatePathDirectories(LPCOLESTR path) noexcept;

// Three attempts to delete the file, `sleep`(300) after each failed one, the
// third included. S_OK on the first success, else E_FAIL. Null sleep: Sleep.
HRESULT DeleteFileWithRetry(LPCOLESTR path,
                            const std::function<void(DWORD)>& sleep = nullptr) noexcept;


// True when `path` names an existing file or folder (no access check).
bool PathExists(LPCOLESTR path) noexcept;
