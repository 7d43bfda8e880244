// What the Pointstreak driver's tests share: a fresh registry with the
// driver's module and the components it uses, its folder with the
// translation rule, the HTTP fixture serving the seven scoreboards, a
// recording callback sink and a few waits.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CPointstreakDriver.h"
#include "DriverHelpers.h"
#include "Kiv2Pointstreak.h"
#include "driver_fixture.h"
#include "driver_test_support.h"
#include "http_fixture.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/messages.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "test_support.h"

namespace pointstreak_test {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using driverframework_test::CountOf;
using driverframework_test::EventLog;
using driverframework_test::IsOpen;
using driverframework_test::PumpFor;
using driverframework_test::PumpUntil;
using driverframework_test::QueryText;
using driverframework_test::ReadFileBytes;
using driverframework_test::Rows;
using driverframework_test::SetSettingText;
using driverframework_test::StreamOf;
using Clock = std::chrono::steady_clock;

inline const char* const kCodes[CPointstreakDriver::kSlotCount] = {
    "CHL", "USHL", "SPHL", "NAHL", "OPJHL", "CSHL", "EMJHL"};
inline constexpr char kUser[] = "op";
inline constexpr char kPassword[] = "s3cret";

inline std::string ScoreboardPath(int slot) {
  return std::string("/xml/") + kCodes[slot] + "/scoreboard.xml";
}

// A received-data parameter holding `bytes`.
inline platform::Variant Bytes(const std::string& bytes) {
  platform::Variant value;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  std::copy(bytes.begin(), bytes.end(), static_cast<char*>(data));
  SafeArrayUnaccessData(array);
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  return value;
}

// Connects `driver` with every league switched off: nothing is fetched, and
// only what a test stores or delivers reaches it.
inline void ConnectWithLeaguesOff(IPointstreakDriver* driver) {
  for (int slot = 0; slot < CPointstreakDriver::kSlotCount; ++slot)
    ASSERT_EQ(driver->put_URLEnabled(slot, 0), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver->Connect(&error), S_OK);
}

// The sink `log` on the driver's event notification until it goes.
class AdvisedSink {
 public:
  AdvisedSink(IUnknown* driver, EventLog& log) {
    EXPECT_EQ(driver->QueryInterface(IID_IZLEventNotifyEx, notify_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    EXPECT_EQ(notify_->SetNotifyCallbackEx(&log, reinterpret_cast<void*>(&EventLog::Callback), 0,
                                           &cookie_),
              S_OK);
  }
  ~AdvisedSink() { notify_->ClearNotifyEx(cookie_); }
  AdvisedSink(const AdvisedSink&) = delete;
  AdvisedSink& operator=(const AdvisedSink&) = delete;

 private:
  ComPtr<IZLEventNotifyEx> notify_;
  ULONG cookie_ = 0;
};

// The registry with the modules, the driver's folder with the rule, and
// the fixture's base address; each test gets its own.
class PointstreakTest : public driverframework_test::DriverFixture {
 protected:
  PointstreakTest()
      : DriverFixture(CPointstreakDriver::kSettingsKey,
                      {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, KIV2POINTSTREAK_MODULE},
                      ZLSFILE_MODULE) {}
  void SetUp() override {
    DriverFixture::SetUp();
    if (HasFatalFailure()) return;
    fs::copy_file(POINTSTREAK_RULES, folder_ / "trans_pointstreak.xml");
    SetSettingText(CPointstreakDriver::kSettingsKey, u"FeedBaseAddress",
                   platform::Utf8ToUtf16(http_.Url("/xml/")));
  }

  static HRESULT Create(ComPtr<IPointstreakDriver>& driver) {
    return driverframework_test::CreateByProgId(u"Kiv2Pointstreak.PointstreakDriver",
                                                IID_IPointstreakDriver, driver);
  }
  static CPointstreakDriver& Object(IPointstreakDriver* driver) {
    return *static_cast<CPointstreakDriver*>(driver);
  }
  static bool AllOpen(IPointstreakDriver* driver, int except = -1) {
    for (int slot = 0; slot < CPointstreakDriver::kSlotCount; ++slot)
      if (slot != except && !IsOpen(driver, slot)) return false;
    return true;
  }
  std::string Log() const { return ReadFileBytes(folder_ / "pointstreak.log"); }

  // Serves `body` at slot `slot`'s address under the account's Basic
  // authentication, last modified at `modified` (seconds after a fixed day).
  void Serve(int slot, const std::string& body, int modified = 0) {
    platform::test::HttpFixture::Route route;
    route.body = body;
    route.contentType = "text/xml";
    route.lastModified = platform::test::HttpFixture::HttpDate(1360000000 + modified);
    route.basic = std::make_pair(std::string(kUser), std::string(kPassword));
    http_.AddRoute(ScoreboardPath(slot), route);
  }
};

// A driver made from the linked class: its timers, database client and
// module are the test's own, and its periods can be lowered.
class PointstreakCodeTest : public PointstreakTest {
 protected:
  void SetUp() override {
    PointstreakTest::SetUp();
    ASSERT_EQ(platform::MakeComObject<CPointstreakDriver>(&driver_), S_OK);
  }
  void TearDown() override {
    driver_.Reset();
    PointstreakTest::TearDown();
  }
  CPointstreakDriver& Driver() { return Object(driver_.Get()); }
  ComPtr<IPointstreakDriver> driver_;
};

}  // namespace pointstreak_test
