// What the tests of every sports driver check and prepare alike: the
// driver's settings key, its log and saved files, its property and command
// pages, and the driver manager that files it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DriverHelpers.h"
#include "Kiv2.h"
#include "platform/comptr.h"
#include "platform/registry.h"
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

}  // namespace driverframework_test
