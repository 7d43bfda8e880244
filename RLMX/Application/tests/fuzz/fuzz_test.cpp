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

class ConfigFuzz : public ControllerFixture {
 protected:
  void SetUp() override {
    // The controller fixture's registry without the STATS driver and the
    // TCP transport.
    KitRegistry::SetUp();
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSPRTD_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    NewController();
    // A configuration of the fake driver, saved, and copied to the backups.
    MakeDataFolder();
    ComPtr<IZLStreams> main = NewCollection();
    ASSERT_TRUE(main);
    platform::Variant key(u"Kiv2Object");
    ComPtr<IFakeDriver> fake = NewFakeDriver();
    ASSERT_EQ(main->PutNamedProperty(&key, platform::Variant(static_cast<IDispatch*>(fake.Get()))),
              S_OK);
    ASSERT_EQ(SaveObjectToXmlFile(main.Get(), platform::Utf8ToUtf16(MainFile().string()).c_str(),
                                  u"Streams", TRUE, FALSE),
              S_OK);
    std::u16string path, backup;
    controller->GetDriverConfigPaths(path, backup);
    driverFile_ = fs::path(platform::Utf16ToUtf8(path)).parent_path() / "RLMXFakeDriverConfig.xml";
    driverBackup_ = driverFile_.parent_path() / "RLMXFakeDriverConfigBackup.xml";
    // The driver's file: one output on the kit's transport, no command.
    ComPtr<IZLStreams> streams = NewCollection();
    ASSERT_TRUE(streams);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStream", &clsid), S_OK);
    ComPtr<IZLStream> stream;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLStream,
                               stream.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(stream->put_Type(platform::Variant(u"ZLSTestKit.FakeTransportA")), S_OK);
    for (const auto& [name, value] :
         {std::pair{u"PortIndex", platform::Variant(LONG{4})},
          std::pair{u"OutputType", platform::Variant(LONG{0})},
          std::pair{u"HoldTime", platform::Variant(LONG{99})},
          std::pair{u"NumCommands", platform::Variant(LONG{1})},
          std::pair{u"OutputCmd_0", platform::Variant(u"Scores")}}) {
      platform::Variant named(name);
      ASSERT_EQ(stream->PutNamedProperty(&named, value), S_OK);
    }
    ASSERT_EQ(streams->Add(stream.Get()), S_OK);
    for (const auto& [name, value] : {std::pair{u"Version", platform::Variant(u"2.1.24.0")},
                                      std::pair{u"CommandCount", platform::Variant(LONG{0})},
                                      std::pair{u"AutoDisplayNotes", platform::Variant(LONG{1})}}) {
      platform::Variant named(name);
      ASSERT_EQ(streams->PutNamedProperty(&named, value), S_OK);
    }
    ASSERT_EQ(SaveObjectToXmlFile(streams.Get(), platform::Utf8ToUtf16(driverFile_.string()).c_str(),
                                  u"Streams", TRUE, FALSE),
              S_OK);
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
                                &ConfigFuzz::FuzzMain, 100);
}

TEST_F(ConfigFuzz, StartSurvivesDamagedDriverFiles) {
  platform::test::RunFuzzTarget("rlmx_driver_config",
                                fs::path(FUZZ_CORPUS) / "rlmx_driver_config",
                                &ConfigFuzz::FuzzDriver, 100);
}

}  // namespace
}  // namespace rlmx_app_test
