// What the end-to-end cases of the desktop program and of its drivers share:
// the program as an operator runs it (a controller on the test's thread with
// its window), the driver's modules and settings in the fresh registry, and
// the sign at a loopback listener read back as Enhanced RTD pages.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "RlmxController.h"
#include "RlmxControllerWindow.h"
#include "controller_fixture.h"
#include "platform/comptr.h"
#include "registry_support.h"
#include "test_support.h"
#include "thin_stats_path.h"

namespace rlmx_app_test {

// Registers the core, the sports database, the driver's module, the stream
// library, the further stream modules the case needs, the TCP transport and
// the RTD protocol.
void RegisterProgramModules(const char* driverModule,
                            std::initializer_list<const char*> streamModules = {});

// A text setting of the driver under Software\Zanovar\Kiv2\<driver>.
void SetDriverSetting(const char16_t* driver, const char16_t* name, const std::u16string& text);

// The driver's folder `folder` under the data root with the driver's rules
// copied in, named as the driver's DriverFolder setting; the folder.
std::filesystem::path InstallDriverFolder(const std::filesystem::path& home, const char16_t* driver,
                                          const std::string& folder,
                                          const std::filesystem::path& rules);

// No proxy of the machine running the test stands between the driver and the
// test's own HTTP fixture while it lives.
class ScopedNoProxy {
 public:
  ScopedNoProxy();

 private:
  std::vector<std::unique_ptr<platform::test::ScopedEnv>> env_;
};

// The fixture of a driver's case: a fresh data root and registry, and the
// program's files in it.
class DriverE2eTest : public platform::test::FreshRegistry {
 protected:
  std::filesystem::path DataFolder() const { return ProgramDataFolder(Home()); }
  std::filesystem::path MainFile() const { return DataFolder() / "RLMXConfig.xml"; }
  // The configuration file of the driver named `driver` ("NFL", ...).
  std::filesystem::path DriverFile(const std::string& driver) const {
    return DataFolder() / ("RLMX" + driver + "Config.xml");
  }
};

// One controller on the test's thread with its window, as the program has.
struct Program {
  Program();
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  HRESULT Start();
  // The driver the controller holds, as `iid`.
  template <class Interface>
  void DriverAs(REFIID iid, platform::ComPtr<Interface>& driver) {
    platform::ComPtr<IKiv2Object> object = controller.Driver();
    ASSERT_TRUE(object);
    ASSERT_EQ(object->QueryInterface(iid, driver.ReleaseAndGetVoidAddressOf()), S_OK);
  }
  // Waits as the program's first query does: the driver builds its tables
  // and seeds on its worker after Connect, and answers a query once they
  // stand.
  void AwaitDriverSetUp();
  void SetSetting(LONG index, const char16_t* key, const VARIANT& value);
  // The driver wizard answers `chosen`; the operator changes the driver.
  void ChooseDriver(platform::ComPtr<IKiv2Object> chosen);
  // Add Command with the frame copying `prepared` into the new command,
  // which must be the only one, named "Scores".
  void AddScoresCommand(platform::ComPtr<IZLCACommand> prepared);
  // Output 0 made a TCP client of the listener (no receiving) showing the
  // "Scores" command, two games a page, held a second; its connection is
  // accepted and kept by the listener.
  void OutputScoresTo(Listener& listener);
  // The operator closes and confirms.
  bool CloseConfirmed(BoxScript& boxes);

  TestUi ui;
  RlmxController controller;
  RlmxControllerWindow window;
  int closes = 0;
};

// The first start on a fresh data root: the operator chooses the driver
// registered under `progId` and the program ends for the restart.
void FirstStartChoosing(const char16_t* progId);

// The sign at the far end of an accepted connection: what arrives is decoded
// while the test's thread is served.
class SignConnection {
 public:
  SignConnection(int connection, std::chrono::milliseconds bound);

  // Serves the test's thread, decoding what arrived, until `done` holds or
  // the bound passes.
  bool PumpUntil(const std::function<bool()>& done);
  // Whether a page (data at offset 0) contains `text`.
  bool PageShows(const std::string& text) const;
  bool PumpUntilShown(const std::string& text);

  const rlmx_e2e::RtdSignSide& Sign() const { return sign_; }
  const std::vector<rlmx_e2e::DecodedSend>& Sends() const { return sign_.Sends(); }
  size_t Rejected() const { return sign_.Rejected(); }

 private:
  int connection_;
  std::chrono::milliseconds bound_;
  rlmx_e2e::RtdSignSide sign_;
};

// The first 79 characters of a game block: league, the two teams' short and
// long names, the period and the two scores.
std::string GameBlockHead(const char16_t* league, const char16_t* visitor,
                          const char16_t* visitorLong, const char16_t* home,
                          const char16_t* homeLong, const char16_t* period,
                          const char16_t* visitorScore, const char16_t* homeScore);

}  // namespace rlmx_app_test
