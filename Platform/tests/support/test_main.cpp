// The main of every test executable: no test may touch the user's real data
// root, so ZANOVAR_HOME moves to a fresh folder before the first test runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "test_support.h"

namespace platform::test::detail {
std::filesystem::path& DataRootSlot();
std::filesystem::path CreateDataRoot();
}  // namespace platform::test::detail

int main(int argc, char** argv) {
  using namespace platform::test::detail;
  DataRootSlot() = CreateDataRoot();
  setenv("ZANOVAR_HOME", DataRootSlot().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);

  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();

  const char* keep = std::getenv("ZL_KEEP_TEST_DIRS");
  if (!(keep && std::string(keep) == "1")) {
    std::error_code ec;
    std::filesystem::remove_all(DataRootSlot(), ec);
  }
  return result;
}
