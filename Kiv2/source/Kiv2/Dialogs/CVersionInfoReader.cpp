/*
 * Reads version records and looks up server paths in the registry. Load keeps the raw record in
 * data_ together with its fixed part and its first language and code page pair, and GetString uses
 * that pair to build the query for a named string. The two path functions work without a reader
 * object: a ProgID is resolved to a CLSID, whose registry key then gives the path. Text goes out
 * through CopyCut, which limits it to the caller's buffer.
 */
#include "CVersionInfoReader.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/guid.h"
#include "platform/paths.h"
#include "platform/module.h"
#include "platform/registrar.h"
#include "platform/registry.h"

namespace {

// Copies at most size - 1 characters and always terminates, so "abcdef" with a size of 4 becomes
// "abc". Without a buffer or with size 0 nothing is written.
void CopyCut(std::u16string_view text, LPWSTR buffer, UINT size) {
  if (!buffer || size == 0) return;
  const std::size_t count = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), count * sizeof(WCHAR));
  buffer[count] = 0;
}

// The default value of HKCR\<key> as text; false when it cannot be read.
bool ReadDefaultValue(const std::u16string& key, std::u16string& value) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return false;
  DWORD type = 0;
  DWORD bytes = 0;
  LONG status = RegQueryValueExW(handle, nullptr, nullptr, &type, nullptr, &bytes);
  bool read = false;
  if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // One character more than the reported size, so the text ends in a null even if the stored
    // value has none: 6 bytes give room for 4 characters.
    std::u16string text(bytes / sizeof(WCHAR) + 1, u'\0');
    DWORD size = static_cast<DWORD>(text.size() * sizeof(WCHAR));
    status = RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                              &size);
    if (status == ERROR_SUCCESS) {
      // Drops the stored terminator and the spare character, which would otherwise count as part
      // of the string.
      text.resize(std::char_traits<char16_t>::length(text.c_str()));
      value = std::move(text);
      read = true;
    }
  }
  RegCloseKey(handle);
  return read;
}

}  // namespace

// Resets everything first, so a failed load leaves no strings of an earlier file behind. A false
// result for a missing signature still keeps data_, and GetString can then go on reading strings.
bool CVersionInfoReader::Load(LPCWSTR path) {
  data_.clear();
  fixed_ = {};
  language_ = 0x0409;
  codePage_ = 1252;
  WCHAR own[MAX_PATH] = {};
  if (!path) {
    const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
    // A length of MAX_PATH means that the path was cut, so it is not used.
    if (length == 0 || length >= MAX_PATH) return false;
    path = own;
  }
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return false;
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(path, handle, size, data.data())) return false;
  data_ = std::move(data);

  LPVOID block = nullptr;
  UINT length = 0;
  bool signed_ = false;
  if (VerQueryValueW(data_.data(), u"\\", &block, &length) && block &&
      length >= sizeof(VS_FIXEDFILEINFO)) {
    std::memcpy(&fixed_, block, sizeof fixed_);
    signed_ = fixed_.dwSignature == VS_FFI_SIGNATURE;
  }
  if (VerQueryValueW(data_.data(), u"\\VarFileInfo\\Translation", &block, &length) && block &&
      length >= 4) {
    // Only the first pair is taken, even if the record lists several translations; without one the
    // defaults set above remain.
    WORD translation[2];
    std::memcpy(translation, block, sizeof translation);
    language_ = translation[0];
    codePage_ = translation[1];
  }
  return signed_;
}

bool CVersionInfoReader::GetString(LPCWSTR key, LPWSTR buffer, UINT size) const {
  if (buffer && size > 0) buffer[0] = 0;
  if (data_.empty() || !key) return false;
  char name[32];
  // The defaults 0x0409 and 1252 give "\StringFileInfo\040904e4\", 25 characters, which fits the
  // 32 of name.
  std::snprintf(name, sizeof name, "\\StringFileInfo\\%04x%04x\\", language_, codePage_);
  std::u16string query(name, name + std::strlen(name));
  query += key;
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data_.data(), query.c_str(), &value, &length) || !value) return false;
  const auto* text = static_cast<const WCHAR*>(value);
  CopyCut(std::u16string_view(text, std::char_traits<char16_t>::length(text)), buffer, size);
  return true;
}

UINT GetServerPathFromClsid(LPWSTR buffer, REFCLSID clsid, UINT size) {
  if (buffer && size > 0) buffer[0] = 0;
  OLECHAR text[40] = {};
  // A GUID in braces takes 38 characters and a terminator, so 40 are enough.
  if (StringFromGUID2(clsid, text, 40) == 0) return 0;
  const std::u16string key = std::u16string(u"CLSID\\") + text;
  std::u16string path;
  HKEY probe = nullptr;
  // The local server counts only when the in-process key is missing.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (key + u"\\InprocServer32").c_str(), 0, KEY_READ, &probe) ==
      ERROR_SUCCESS) {
    RegCloseKey(probe);
    // An in-process key that exists but has no readable default value ends the search with 0.
    if (!ReadDefaultValue(key + u"\\InprocServer32", path)) return 0;
  } else if (!ReadDefaultValue(key + u"\\LocalServer32", path)) {
    return 0;
  }
  if (!buffer || size == 0) return 0;
  CopyCut(path, buffer, size);
  return static_cast<UINT>(std::char_traits<char16_t>::length(buffer));
}

UINT GetServerPathFromProgId(LPCWSTR progId, LPWSTR buffer, UINT size) {
  if (!buffer || !progId) return 0;
  CLSID clsid{};
  if (FAILED(CLSIDFromProgID(progId, &clsid))) return 0;
  return GetServerPathFromClsid(buffer, clsid, size);
}
