// What the driver benchmarks start from: a fresh data root with the modules
// registered, the driver's folder set and one connected driver made from
// the linked code, so that the sports-database client here is the driver's.
// Any failure ends the run.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "CSportsDBClient.h"
#include "platform/comptr.h"
#include "platform/module.h"
#include "platform/object.h"
#include "platform/registry.h"
#include "platform/unicode.h"

namespace driverframework_bench {

template <class Driver, class Interface>
struct ConnectedDriver {
  std::filesystem::path home;
  platform::ComPtr<Interface> driver;
  platform::ComPtr<IZanSportsDB> db;

  // `name` names the data root under the temporary folder (with the pid).
  ConnectedDriver(const std::string& name, std::initializer_list<const char*> modules) {
    home = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "driver");
    setenv("ZANOVAR_HOME", home.c_str(), 1);
    for (const char* module : modules)
      if (FAILED(platform::RegisterModule(module, false))) std::abort();
    HKEY key = nullptr;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, Driver::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                   nullptr, &key, nullptr);
    const std::u16string folder = platform::Utf8ToUtf16((home / "driver").string());
    RegSetValueEx(key, u"DriverFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                  static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    if (FAILED(platform::MakeComObject<Driver>(&driver))) std::abort();
    LONG error = 0;
    if (FAILED(driver->Connect(&error))) std::abort();
    if (CSportsDBClient::Instance().GetDatabase(db.ReleaseAndGetAddressOf()) != S_OK) std::abort();
  }
  ~ConnectedDriver() {
    driver->Disconnect();
    driver.Reset();
    db.Reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
  ConnectedDriver(const ConnectedDriver&) = delete;
  ConnectedDriver& operator=(const ConnectedDriver&) = delete;
};

}  // namespace driverframework_bench
