// The set-up the tests of a polling sports driver share: a fresh registry
// with the driver's modules, its folder named by its DriverFolder setting,
// and the HTTP fixture its streams reach directly (the proxies cleared).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CSportsDriverModule.h"
#include "driver_test_support.h"
#include "http_fixture.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/unicode.h"
#include "registry_support.h"
#include "test_support.h"

namespace driverframework_test {

class DriverFixture : public platform::test::FreshRegistry {
 protected:
  // `modules` are registered in that order, then `fileTransport` unless a
  // case turns withFileTransport_ off before SetUp.
  DriverFixture(LPCOLESTR settingsKey, std::initializer_list<const char*> modules,
                const char* fileTransport)
      : settingsKey_(settingsKey), modules_(modules), fileTransport_(fileTransport) {}

  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<platform::test::ScopedEnv>(name, std::nullopt));
    FreshRegistry::SetUp();
    for (const char* module : modules_)
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    if (withFileTransport_) {
      ASSERT_EQ(platform::test::RegisterModuleForTest(fileTransport_), S_OK);
    }
    folder_ = Home() / "driver";
    std::filesystem::create_directories(folder_);
    SetSettingText(settingsKey_, u"DriverFolder", platform::Utf8ToUtf16(folder_.string()));
  }
  void TearDown() override {
    FreshRegistry::TearDown();
    env_.clear();
  }

  // How many requests the fixture has had for `path`.
  size_t RequestsFor(const std::string& path) const {
    size_t count = 0;
    for (const auto& request : http_.Requests())
      if (request.path == path) ++count;
    return count;
  }

  platform::test::HttpFixture http_;
  std::filesystem::path folder_;
  bool withFileTransport_ = true;

 private:
  LPCOLESTR settingsKey_;
  std::vector<const char*> modules_;
  const char* fileTransport_;
  std::vector<std::unique_ptr<platform::test::ScopedEnv>> env_;
};

// Making the linked class `Driver` fails with E_POINTER and leaves the
// module's driver count and the class's live objects as they were.
template <class Driver, class Interface>
void ExpectMakeFailsCountingNothing() {
  const LONG before = CSportsDriverModule::Instance().DriverCount();
  const LONG live = Driver::LiveObjects();
  platform::ComPtr<Interface> driver;
  EXPECT_EQ(platform::MakeComObject<Driver>(&driver), E_POINTER);
  EXPECT_FALSE(driver);
  EXPECT_EQ(CSportsDriverModule::Instance().DriverCount(), before);
  EXPECT_EQ(Driver::LiveObjects(), live);
}

}  // namespace driverframework_test
