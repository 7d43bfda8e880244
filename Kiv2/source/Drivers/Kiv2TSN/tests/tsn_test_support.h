// What the TSN driver's tests share: the driver's folder with its
// translation rules, named by its DriverFolder setting, and a fresh
// registry with the modules a test's driver uses.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "CTSNDriver.h"
#include "driver_test_support.h"
#include "platform/unicode.h"
#include "registry_support.h"
#include "test_support.h"

namespace tsn_test {

// Makes `folder` the driver's folder, with the rules the driver reads.
inline void InstallDriverFolder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(TSN_RULES, folder / "trans_tsn.xml");
  driverframework_test::SetSettingText(CTSNDriver::kSettingsKey, u"DriverFolder",
                                       platform::Utf8ToUtf16(folder.string()));
}

// The registry with `modules` registered in that order and the driver's
// folder under the test's home; each test gets its own.
class TsnTest : public platform::test::FreshRegistry {
 protected:
  explicit TsnTest(std::initializer_list<const char*> modules) : modules_(modules) {}

  void SetUp() override {
    FreshRegistry::SetUp();
    for (const char* module : modules_)
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    folder_ = Home() / "driver";
    InstallDriverFolder(folder_);
  }

  std::string Log() const { return driverframework_test::ReadFileBytes(folder_ / "tsn.log"); }

  std::filesystem::path folder_;

 private:
  std::vector<const char*> modules_;
};

}  // namespace tsn_test
