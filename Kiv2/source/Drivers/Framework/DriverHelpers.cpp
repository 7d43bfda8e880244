#include "DriverHelpers.h"

#include <string>

#include "FileUtilities.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/registrar.h"

using platform::Bstr;
using platform::ComPtr;

HRESULT CreateTextCommand(LPCOLESTR sql, IZLCACommand** command) {
  if (!sql || !command) return E_POINTER;
  CLSID clsid{};
  if (FAILED(CLSIDFromProgID(u"ZKiv2.Command", &clsid))) return E_POINTER;
  ComPtr<IZLCACommand> created;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLCACommand,
                              created.ReleaseAndGetVoidAddressOf())) ||
      !created)
    return E_POINTER;
  const HRESULT hr = created->put_CommandText(Bstr(sql).Get());
  if (FAILED(hr)) return hr;
  *command = created.Detach();
  return S_OK;
}

HRESULT GetModuleFolder(BSTR* folder) {
  if (!folder) return E_POINTER;
  OLECHAR path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(ThisModule(), path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return E_FAIL;
  std::u16string text(path, length);
  const size_t separator = text.find_last_of(u"/\\");
  text = separator == std::u16string::npos ? std::u16string() : text.substr(0, separator + 1);
  *folder = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *folder ? S_OK : E_OUTOFMEMORY;
}

HRESULT WriteTextFile(LPCOLESTR path, LPCOLESTR text) {
  if (!path || !text) return E_POINTER;
  CreatePathDirectories(path);
  std::u16string folder(path);
  const size_t separator = folder.find_last_of(u"/\\");
  if (separator != std::u16string::npos) {
    folder.resize(separator);
    if (!folder.empty() && !PathIsDirectoryW(folder.c_str())) return E_FAIL;
  }
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return E_OUTOFMEMORY;
  const std::u16string_view content(text);
  DWORD written = 0;
  const DWORD bytes = static_cast<DWORD>(content.size() * sizeof(char16_t));
  const BOOL ok = bytes == 0 || WriteFile(file, content.data(), bytes, &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes ? S_OK : E_FAIL;
}
