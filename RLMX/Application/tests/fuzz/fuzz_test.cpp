// The program's start-up fed damaged configuration files: each input is the
// main file or the driver's file a start loads, with its backup beside it,
// read by a new controller as the program reads it at every start. The
// registry holds the core, the stream library with the test kit's
// transports and the fake driver only: a damaged file can name no object
// that reaches a network.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "controller_fixture.h"
#include "fuzz_driver.h"
#include "platform/unicode.h"
#include "registry_support.h"

namespace rlmx_app_test {
namespace {

namespace fs = std::filesystem;

class ConfigFuzz : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    if (HasFatalFailure()) return;
    for (const char* module : {KIV2STATS_MODULE, ZLSTCP_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module, true), S_OK) << module;
    // A configuration of the fake driver with a command and an output on
    // the kit's transport, saved, and copied to the backups.
    MakeDataFolder();
    ASSERT_EQ(Start(), S_OK);
    InstallDriver(NewFakeDriver().Get());
    AddCommandCopying(ScoresCommand().Get());
    MakeKitOutput(4);
    std::u16string path, backup;
    controller->GetDriverConfigPaths(path, backup);
    ASSERT_EQ(controller->SaveConfiguration(controller->Paths().MainFile(), path), S_OK);
    DestroyController();
    driverFile_ = platform::Utf16ToUtf8(path);
    driverBackup_ = platform::Utf16ToUtf8(backup);
    CopyToBackups(MainFile(), MainBackup());
    CopyToBackups(driverFile_, driverBackup_);
    main_ = ReadFile(MainFile());
    current = this;
  }
  void TearDown() override {
    current = nullptr;
    ControllerFixture::TearDown();
  }

  // A start on the files as they are, and the controller gone again.
  void StartOnce() {
    NewController();
    static_cast<void>(Start());
    DestroyController();
  }
  static void Write(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

 public:
  static int FuzzMain(const uint8_t* data, size_t size) {
    Write(current->MainFile(), data, size);
    current->StartOnce();
    return 0;
  }
  static int FuzzDriver(const uint8_t* data, size_t size) {
    WriteFile(current->MainFile(), current->main_);
    Write(current->driverFile_, data, size);
    current->StartOnce();
    return 0;
  }

 private:
  static inline ConfigFuzz* current = nullptr;
  fs::path driverFile_;
  fs::path driverBackup_;
  std::string main_;
};

TEST_F(ConfigFuzz, StartSurvivesDamagedMainFiles) {
  platform::test::RunFuzzTarget("rlmx_main_config", fs::path(FUZZ_CORPUS) / "rlmx_main_config",
                                &ConfigFuzz::FuzzMain, 60);
}

TEST_F(ConfigFuzz, StartSurvivesDamagedDriverFiles) {
  platform::test::RunFuzzTarget("rlmx_driver_config",
                                fs::path(FUZZ_CORPUS) / "rlmx_driver_config",
                                &ConfigFuzz::FuzzDriver, 60);
}

}  // namespace
}  // namespace rlmx_app_test
