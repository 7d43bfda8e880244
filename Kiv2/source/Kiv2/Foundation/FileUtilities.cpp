/*
 * Turns a path into its chain of parent folders and wraps a few file calls. PathDirectoryPrefixes
 * works on text alone; CreatePathDirectories walks its result from the outermost folder inward,
 * since a folder can only be created inside an existing parent. The delete and existence helpers
 * stand alone.
 */
#include "FileUtilities.h"

#include "platform/files.h"
#include "platform/sync.h"

namespace {

bool IsSeparator(char16_t c) noexcept { return c == u'\\' || c == u'/'; }

// Where the walk over the folders of `path` starts.
size_t WalkStart(std::u16string_view path) noexcept {
  // For "\\srv\share\a\f.txt" the walk starts at index 5, so the prefixes are "\\srv\share" and
  // "\\srv\share\a", never the bare server.
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    size_t at = 2;
    while (at < path.size() && !IsSeparator(path[at])) ++at;
    return at;  // at the separator after the server, or the end
  }
  if (path.size() >= 2 && path[1] == u':') return 2;
  return 0;
}

}  // namespace

std::vector<std::u16string> PathDirectoryPrefixes(std::u16string_view path) {
  constexpr std::u16string_view kFileScheme = u"file://";
  if (path.starts_with(kFileScheme)) path.remove_prefix(kFileScheme.size());
  std::vector<std::u16string> prefixes;
  size_t at = WalkStart(path);
  // Stepping over the root separator keeps "C:" from becoming a prefix: "C:\a\f.txt" gives just
  // "C:\a".
  if (at < path.size() && IsSeparator(path[at])) ++at;
  for (; at < path.size(); ++at) {
    if (IsSeparator(path[at])) prefixes.emplace_back(path.substr(0, at));
  }
  return prefixes;
}

HRESULT CreatePathDirectories(LPCOLESTR path) noexcept {
  if (!path || !*path) return E_POINTER;
  try {
    for (const std::u16string& folder : PathDirectoryPrefixes(path))
      CreateDirectoryW(folder.c_str(), nullptr);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT DeleteFileWithRetry(LPCOLESTR path, const std::function<void(DWORD)>& sleep) noexcept {
  constexpr DWORD kPauseMs = 300;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A null path counts as a failed attempt, so it too goes through all three pauses before
    // E_FAIL.
    if (path && DeleteFileW(path)) return S_OK;
    if (sleep)
      sleep(kPauseMs);
    else
      Sleep(kPauseMs);
  }
  return E_FAIL;
}


bool PathExists(LPCOLESTR path) noexcept {
  return path && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}
