/*
 * Picks the transfer object that suits a path's scheme and creates the staging files for
 * transfers.
 */
#include "TransferObjects.h"

#include <new>

#include "CZLFtpConnection.h"
#include "platform/paths.h"

namespace {

// Only text is folded to lower case, so prefix must already be lower case. A shorter text stops at
// its null: "ftp:" fails at index 4.
bool StartsWithNoCase(LPCOLESTR text, std::u16string_view prefix) {
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c == 0) return false;
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

HRESULT MakeTransferObject(LPCOLESTR path, std::shared_ptr<CZLInetConnection>& object) {
  object.reset();
  if (!path) return S_OK;
  try {
    if (StartsWithNoCase(path, u"ftp://")) object = std::make_shared<CZLFtpConnection>();
    else if (StartsWithNoCase(path, u"http://")) object = std::make_shared<CZLInetConnection>();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT MakeTemporaryFile(std::u16string& path) {
  path.clear();
  WCHAR folder[MAX_PATH] = {};
  const DWORD length = GetTempPathW(MAX_PATH, folder);
  if (length < 1 || length >= MAX_PATH) return E_FAIL;
  WCHAR name[MAX_PATH + 1] = {};
  // The 0 makes the call pick a unique name and create the file, which reserves it.
  if (GetTempFileNameW(folder, u"ZLS", 0, name) == 0) return E_FAIL;
  path = name;
  return S_OK;
}
