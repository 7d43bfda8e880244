#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "fixtures/fixture_api.h"
#include "platform/comptr.h"
#include "platform/resources.h"

namespace {

std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only '" + path + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return names;
  char line[1024];
  while (fgets(line, sizeof line, pipe.get())) {
    std::istringstream fields(line);
    std::string address, kind, name;
    if (fields >> address >> kind >> name) names.insert(name);
  }
  return names;
}

TEST(ModuleExports, OnlyTheFourEntryPointsLeaveAModule) {
  const std::set<std::string> expected{"DllCanUnloadNow", "DllGetClassObject",
                                       "DllRegisterServer", "DllUnregisterServer"};
  EXPECT_EQ(DefinedDynamicSymbols(FIXTURE_MODULE_A), expected);
}

class LoadedModules : public testing::Test {
 protected:
  void SetUp() override {
    a_ = dlopen(FIXTURE_MODULE_A, RTLD_NOW | RTLD_LOCAL);
    b_ = dlopen(FIXTURE_MODULE_B, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(a_) << dlerror();
    ASSERT_TRUE(b_) << dlerror();
    api_a_ = Api(a_);
    api_b_ = Api(b_);
    ASSERT_TRUE(api_a_ && api_b_);
  }
  // Modules stay loaded: the platform never unloads a module.

  // The table is static data of the module, so the object need not outlive the call.
  static const FixtureApi* Api(void* module) {
    auto entry = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(module, "DllGetClassObject"));
    if (!entry) return nullptr;
    platform::ComPtr<IClassFactory> factory;
    if (FAILED(entry(CLSID_FixtureModule, IID_IClassFactory,
                     factory.ReleaseAndGetVoidAddressOf())))
      return nullptr;
    platform::ComPtr<IFixtureModule> object;
    if (FAILED(factory->CreateInstance(nullptr, IID_IFixtureModule,
                                       object.ReleaseAndGetVoidAddressOf())))
      return nullptr;
    return object->Api();
  }

  void* a_ = nullptr;
  void* b_ = nullptr;
  const FixtureApi* api_a_ = nullptr;
  const FixtureApi* api_b_ = nullptr;
};

TEST_F(LoadedModules, SharedStaticCodeKeepsItsStatePerModule) {
  const int before_b = api_b_->shared_count();
  const int before_a = api_a_->shared_count();
  api_a_->increment_shared();
  api_a_->increment_shared();
  EXPECT_EQ(api_a_->shared_count(), before_a + 2);
  EXPECT_EQ(api_b_->shared_count(), before_b);

  const int local_a = api_a_->static_local_count();
  const int local_b = api_b_->static_local_count();
  EXPECT_EQ(api_a_->static_local_count(), local_a + 1);
  EXPECT_EQ(api_b_->static_local_count(), local_b + 1);
  EXPECT_EQ(api_a_->module_code_sum(), 17);
}

TEST_F(LoadedModules, EachModuleFindsItsOwnResources) {
  HMODULE a = api_a_->module();
  HMODULE b = api_b_->module();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a, b);
  EXPECT_NE(a, ThisModule());

  // Shared static code inside a module belongs to that module.
  EXPECT_EQ(api_a_->shared_code_module(), a);
  EXPECT_EQ(api_b_->shared_code_module(), b);

  EXPECT_EQ(platform::FindStringResource(a, 1), std::u16string_view(u"Module A"));
  EXPECT_EQ(platform::FindStringResource(b, 1), std::u16string_view(u"Module B"));
  EXPECT_TRUE(platform::FindResourceData(a, "XML", 215));
  EXPECT_FALSE(platform::FindResourceData(b, "XML", 215));
  // Both carry the shared library's resources as their own.
  EXPECT_TRUE(platform::FindResourceData(a, "ICON", 300));
  EXPECT_TRUE(platform::FindResourceData(b, "ICON", 300));
  // The test program itself has none of them.
  EXPECT_FALSE(platform::FindStringResource(ThisModule(), 1));
}

}  // namespace
