// What the tests of every sports driver check and prepare alike: the
// driver's settings key, its log and saved files, its property and command
// pages, and the driver manager that files it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "DriverHelpers.h"
#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/variant.h"

namespace driverframework_test {

// The file's bytes as they stand (empty when it cannot be read).
inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// How often `what` stands in `text`, overlapping matches counted.
inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Writes the REG_SZ `name` under HKEY_LOCAL_MACHINE\<settingsKey>, creating
// the key.
inline void SetSettingText(LPCOLESTR settingsKey, LPCOLESTR name, const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, settingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The driver names `pages` as its property pages, in that order, and
// `commandPage` alone for a command, refusing null arguments.
inline void ExpectDriverPages(IUnknown* driver, const std::vector<CLSID>& pages,
                              REFCLSID commandPage) {
  using platform::ComPtr;
  ComPtr<ISpecifyPropertyPages> specify;
  ASSERT_EQ(driver->QueryInterface(IID_ISpecifyPropertyPages, specify.ReleaseAndGetVoidAddressOf()),
            S_OK);
  CAUUID given{};
  ASSERT_EQ(specify->GetPages(&given), S_OK);
  ASSERT_EQ(given.cElems, pages.size());
  for (size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(IsEqualCLSID(given.pElems[i], pages[i])) << i;
  CoTaskMemFree(given.pElems);

  ComPtr<IKiv2CommandPages> commandPages;
  ASSERT_EQ(driver->QueryInterface(IID_IKiv2CommandPages, commandPages.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(CreateTextCommand(u"SELECT 1", command.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(commandPages->GetCommandPages(command.Get(), &given), S_OK);
  ASSERT_EQ(given.cElems, 1u);
  EXPECT_TRUE(IsEqualCLSID(given.pElems[0], commandPage));
  CoTaskMemFree(given.pElems);
  EXPECT_EQ(commandPages->GetCommandPages(nullptr, &given), E_POINTER);
  EXPECT_EQ(commandPages->GetCommandPages(command.Get(), nullptr), E_POINTER);
}

// A new driver manager, created by ProgID.
inline HRESULT CreateDriverManager(platform::ComPtr<IKiv2DriverManager>& manager) {
  CLSID clsid{};
  const HRESULT hr = CLSIDFromProgID(u"ZKiv2.DriverManager", &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKiv2DriverManager,
                          manager.ReleaseAndGetVoidAddressOf());
}

// The manager's child filed under `name` (as "<type>_0").
inline HRESULT ManagerChild(IKiv2DriverManager* manager, LPCOLESTR name,
                            platform::ComPtr<IZLBindContext>& child) {
  platform::Variant key;
  key.vt = VT_BSTR;
  key.bstrVal = SysAllocString(name);
  return manager->get_Child(key, child.ReleaseAndGetAddressOf());
}

// The driver's configuration as its XML persistence saves it.
inline HRESULT SaveXml(IUnknown* driver, platform::Bstr& xml) {
  platform::ComPtr<IZLXmlPersist> persist;
  EXPECT_EQ(driver->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
  return persist->SaveXml(0, xml.Out());
}
inline HRESULT SaveXml(IUnknown* driver, std::u16string& xml) {
  platform::Bstr text;
  const HRESULT hr = SaveXml(driver, text);
  xml = std::u16string(text.View());
  return hr;
}
inline HRESULT LoadXml(IUnknown* driver, const std::u16string& xml) {
  platform::ComPtr<IZLXmlPersist> persist;
  EXPECT_EQ(driver->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
  return persist->LoadXml(0, platform::Bstr(xml).Get());
}

// The bytes the driver's stream persistence writes.
inline std::vector<unsigned char> SaveStream(IUnknown* driver) {
  platform::ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  platform::ComPtr<IPersistStreamInit> persist;
  EXPECT_EQ(driver->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()),
            S_OK);
  EXPECT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  std::vector<unsigned char> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  return bytes;
}
inline HRESULT LoadStream(IUnknown* driver, const std::vector<unsigned char>& bytes) {
  platform::ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  platform::ComPtr<IPersistStreamInit> persist;
  EXPECT_EQ(driver->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return persist->Load(stream.Get());
}

// A number property's value as its getter answers it (-1 when it gives none).
template <class Driver>
LONG Number(Driver* driver, std::type_identity_t<HRESULT (Driver::*)(LONG*)> get) {
  LONG value = -1;
  EXPECT_EQ((driver->*get)(&value), S_OK);
  return value;
}

// A text property's value as its getter answers it.
template <class Driver>
std::u16string Text(Driver* driver, std::type_identity_t<HRESULT (Driver::*)(BSTR*)> get) {
  platform::Bstr text;
  EXPECT_EQ((driver->*get)(text.Out()), S_OK);
  return std::u16string(text.View());
}

}  // namespace driverframework_test
