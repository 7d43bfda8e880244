/*
 * Writes a product's version values, then the folder of the module's own file, under the
 * machine-wide registry hive. Each key is held by a small owner that closes it at scope end, and
 * Create must succeed before a value is set. The first failure returns at once and leaves the
 * values already written in place.
 */
#include "WriteProductVersionKeys.h"

#include <string>

#include "platform/module.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/wstring.h"

namespace {

constexpr DWORD kMaxModulePath = 4096;

class OpenKey {
 public:
  OpenKey() = default;
  ~OpenKey() {
    if (key_) RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;

  bool Create(const std::u16string& path) noexcept {
    // Opens the key if it exists and otherwise creates it with its missing parents. Call it once
    // per OpenKey, since a second call would overwrite key_ without closing it.
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                           KEY_READ | KEY_WRITE, nullptr, &key_, nullptr) == ERROR_SUCCESS;
  }
  bool SetDword(LPCOLESTR name, DWORD value) noexcept {
    return RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
  }
  // The text with its terminator.
  bool SetString(LPCOLESTR name, std::u16string_view text) noexcept {
    const std::u16string value(text);
    // The size is in bytes and counts the terminator: "1.2" gives (3 + 1) * 2 = 8.
    return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(OLECHAR))) ==
           ERROR_SUCCESS;
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

HRESULT WriteProductVersionKeys(LPCOLESTR product, DWORD versionMajor, DWORD versionMinor,
                                DWORD buildMajor, DWORD buildMinor,
                                LPCOLESTR versionText) noexcept {
  if (!product || !versionText) return E_POINTER;
  try {
    const std::u16string productKey = std::u16string(u"Software\\Zanovar\\") + product;
    {
      OpenKey version;
      if (!version.Create(productKey + u"\\Version")) return E_FAIL;
      if (!version.SetDword(u"VersionMajor", versionMajor) ||
          !version.SetDword(u"VersionMinor", versionMinor) ||
          !version.SetDword(u"BuildMajor", buildMajor) ||
          !version.SetDword(u"BuildMinor", buildMinor) ||
          !version.SetString(u"VersionString", versionText))
        return E_FAIL;
    }
    OpenKey productRoot;
    if (!productRoot.Create(productKey)) return E_FAIL;
    std::u16string path(kMaxModulePath, u'\0');
    const DWORD length = GetModuleFileNameW(ThisModule(), path.data(), kMaxModulePath);
    // A path that does not fit is cut and reported as the full buffer size, so 4096 means
    // truncated.
    if (length == 0 || length >= kMaxModulePath) return E_FAIL;
    PathRemoveFileSpecW(path.data());
    // The folder call only moves the terminator. Without the resize the string would keep its 4096
    // units and all of them would go into the value.
    path.resize(std::char_traits<char16_t>::length(path.c_str()));
    return productRoot.SetString(u"SystemPath", path) ? S_OK : E_FAIL;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}
