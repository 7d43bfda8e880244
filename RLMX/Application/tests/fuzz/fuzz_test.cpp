// The program's start-up fed damaged configuration files: each input is the
// main file or the driver's file a start loads, with its backup beside it,
// read by a new controller as the program reads it at every start. The
// registry holds the core, the stream library with the test kit's
// transports, the fake driver and the NHL driver only: a damaged file can
// name no object that reaches a network.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "controller_fixture.h"
#include "XmlFiles.h"
#include "fuzz_driver.h"
#include "platform/registrar.h"
#include "platform/unicode.h"
#include "registry_support.h"

namespace rlmx_app_test {
namespace {

namespace fs = std::filesystem;
using platform::ComPtr;

ComPtr<IZLStreams> NewCollection() {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStreams", &clsid), S_OK);
  ComPtr<IZLStreams> streams;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLStreams,
                             streams.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return streams;
}

// A main collection whose "Kiv2Object" is `driver`, as the program's text.
std::string MainNaming(IUnknown* driver, const fs::path& scratch) {
  ComPtr<IZLStreams> main = NewCollection();
  if (!main) return {};
  platform::Variant key(u"Kiv2Object");
  ComPtr<IDispatch> dispatch;
  EXPECT_EQ(driver->QueryInterface(IID_IDispatch, dispatch.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(main->PutNamedProperty(&key, platform::Variant(dispatch.Get())), S_OK);
  EXPECT_EQ(SaveObjectToXmlFile(main.Get(), platform::Utf8ToUtf16(scratch.string()).c_str(),
                                u"Streams", TRUE, FALSE),
            S_OK);
  return ReadFile(scratch);
}

class ConfigFuzz : public ControllerFixture {
 protected:
  void SetUp() override {
    // The controller fixture's registry without the STATS driver and the
    // TCP transport, with the NHL driver, which reads only its folder.
    KitRegistry::SetUp();
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSPRTD_MODULE, KIV2NHL_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    NewController();
    MakeDataFolder();
    // The main file of the fake driver (which has no file of its own),
    // and its backup.
    mainFake_ = MainNaming(NewFakeDriver().Get(), Home() / "main.xml");
    ASSERT_FALSE(mainFake_.empty());
    WriteFile(MainBackup(), mainFake_);
    // The main file of the NHL driver, and the driver's file and its
    // backup: one output on the kit's transport.
    ComPtr<IKiv2Object> nhl = NewDriver(u"Kiv2NHL.NHLDriver");
    ASSERT_TRUE(nhl);
    mainNhl_ = MainNaming(nhl.Get(), Home() / "main.xml");
    ASSERT_FALSE(mainNhl_.empty());
    driverFile_ = DataFolder() / "RLMXNHLConfig.xml";
    fs::copy_file(fs::path(FUZZ_CORPUS) / "rlmx_driver_config" / "kit-output.xml", driverFile_);
    fs::copy_file(driverFile_, DataFolder() / "RLMXNHLConfigBackup.xml");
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
    if (controller->Driver()) ++withDriver_;
    if (controller->Output(4) && controller->Output(4)->IsPortOpen()) ++withOutput_;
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
    WriteFile(current->MainFile(), current->mainNhl_);
    Write(current->driverFile_, data, size);
    current->StartOnce();
    return 0;
  }

 private:
  static inline ConfigFuzz* current = nullptr;
  std::string mainFake_;
  std::string mainNhl_;
  fs::path driverFile_;

 protected:
  // Starts that ended with the driver installed.
  size_t withDriver_ = 0;
  // Starts that opened the driver file's output.
  size_t withOutput_ = 0;
};

TEST_F(ConfigFuzz, StartSurvivesDamagedMainFiles) {
  platform::test::RunFuzzTarget("rlmx_main_config", fs::path(FUZZ_CORPUS) / "rlmx_main_config",
                                &ConfigFuzz::FuzzMain, 100);
  EXPECT_GT(withDriver_, 0u);
}

TEST_F(ConfigFuzz, StartSurvivesDamagedDriverFiles) {
  platform::test::RunFuzzTarget("rlmx_driver_config",
                                fs::path(FUZZ_CORPUS) / "rlmx_driver_config",
                                &ConfigFuzz::FuzzDriver, 15);
  EXPECT_GT(withOutput_, 0u);
}

}  // namespace
}  // namespace rlmx_app_test
