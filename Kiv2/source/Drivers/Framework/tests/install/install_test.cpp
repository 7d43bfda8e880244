// The six drivers as an installation holds them: the core's driver wizard
// lists them from a folder that holds the modules and nothing else, and
// that folder stays as it was (an installed one is read-only); the drivers'
// logs are in the data root, beside the desktop program's.
#include <gtest/gtest.h>

#include <QDialog>
#include <QListWidget>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Kiv2.h"
#include "dialog_script.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/guid.h"
#include "platform/paths.h"
#include "platform/registrar.h"
#include "registry_support.h"
#include "tree/tree_paths.h"

namespace {

namespace fs = std::filesystem;
using platform::ComPtr;
using platform::test::Do;
using platform::test::Reject;

const char* const kCoreModules[] = {CORE_MODULES};
const char* const kDriverModules[] = {DRIVER_MODULES};
constexpr int kListId = 202;

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class Install : public platform::test::FreshRegistry {};

TEST_F(Install, ListingTheDriversLeavesTheirFolderAsItWas) {
  for (const char* module : kCoreModules)
    ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
  // The modules in a folder of their own, registered from there: what the
  // drivers write beside themselves shows up in it. Hard links (copies on
  // another file system): a module loaded through a symbolic link knows
  // itself by its target's folder.
  const fs::path folder = Home() / "modules";
  fs::create_directories(folder);
  for (const char* module : kDriverModules) {
    const fs::path placed = folder / fs::path(module).filename();
    std::error_code error;
    fs::create_hard_link(module, placed, error);
    if (error) fs::copy_file(module, placed);
    ASSERT_EQ(platform::test::RegisterModuleForTest(placed), S_OK) << module;
  }
  const std::set<std::string> before = Names(folder);

  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.DriverWizard", &clsid), S_OK);
  ComPtr<IKiv2Wizard> wizard;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKiv2Wizard,
                             wizard.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.DriverManager", &clsid), S_OK);
  ComPtr<IKiv2Object> manager;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKiv2Object,
                             manager.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(wizard->RemoveAllCategories(), S_OK);
  GUID sports = CATID_Kiv2Sports;
  ASSERT_EQ(wizard->AddCategory(u"Sports Drivers", &sports), S_OK);
  int listed = -1;
  ComPtr<IKiv2Object> chosen;
  const HRESULT hr = platform::test::RunWithDialog(
      [&] { return wizard->Open(nullptr, manager.Get(), chosen.ReleaseAndGetAddressOf()); },
      {Do([&](QDialog& dialog) {
         if (auto* list = platform::test::Control<QListWidget>(&dialog, kListId)) listed = list->count();
       }),
       Reject()});
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(listed, 6);
  wizard.Reset();
  manager.Reset();

  EXPECT_EQ(Names(folder), before);
  const std::optional<std::string> common = platform::CommonAppDataFolder(false);
  ASSERT_TRUE(common);
  const fs::path logs = fs::path(*common) / "Zanovar" / "Relaymark 4000";
  for (const char* log : {"stats.log", "mlb.log", "NFL.log", "tsn.log", "pointstreak.log", "NHL.log"})
    EXPECT_TRUE(fs::exists(logs / log)) << log;
}

}  // namespace
