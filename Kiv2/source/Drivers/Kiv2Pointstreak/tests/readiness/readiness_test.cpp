// The league streams polling a feed host on 127.0.0.1 that drops every
// connect: the host's calls right after Connect, a Disconnect while the
// first reads wait, and another driver of the module come back while the
// host still drops them.
#include "pointstreak_test_support.h"

#include "CSportsDBClient.h"
#include "loopback_sockets.h"

namespace {

using namespace pointstreak_test;
using driverframework_test::ReturnsWhileHeld;

// Past CallOnOwnThread::kHangBound: a Disconnect that waited for the
// leagues' reads would still be waiting when the test asks.
constexpr DWORD kStopBoundMs = 60000;

class PointstreakReadiness : public PointstreakTest {
 protected:
  void TearDown() override {
    for (ComPtr<IPointstreakDriver>& driver : drivers_) {
      driver->Disconnect();
      driver.Reset();
    }
    PointstreakTest::TearDown();
  }
  // A driver of the linked class whose leagues are read from `base`;
  // Connect has come back, the set-up runs on the worker.
  IPointstreakDriver* Connected(const std::string& base) {
    SetSettingText(CPointstreakDriver::kSettingsKey, u"FeedBaseAddress",
                   platform::Utf8ToUtf16(base));
    ComPtr<IPointstreakDriver> driver;
    EXPECT_EQ(platform::MakeComObject<CPointstreakDriver>(&driver), S_OK);
    if (!driver) return nullptr;
    static_cast<CPointstreakDriver*>(driver.Get())->SetWorkerStopTimeout(kStopBoundMs);
    EXPECT_EQ(driver->put_Usn(Bstr(u"op").Get()), S_OK);
    EXPECT_EQ(driver->put_Psw(Bstr(u"s3cret").Get()), S_OK);
    LONG error = 0;
    EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(driver->Connect(&error), S_OK) << Log(); },
                                 [d = driver.Get()] { CloseStreams(d); }))
        << "Connect";
    drivers_.push_back(driver);
    return driver.Get();
  }
  // Lets go of the leagues' reads a call waits for: their streams closed
  // under them (a case whose call does wait then ends).
  static void CloseStreams(IPointstreakDriver* driver) {
    for (int slot = 0; slot < CPointstreakDriver::kSlotCount; ++slot)
      if (ComPtr<IZLStreamFile> stream = StreamOf(driver, slot)) stream->Close();
  }
  static std::string DroppingBase(const platform::test::DroppingHost& host) {
    return "http://127.0.0.1:" + std::to_string(host.Port()) + "/xml/";
  }

  std::vector<ComPtr<IPointstreakDriver>> drivers_;
};

TEST_F(PointstreakReadiness, AFeedHostThatDropsConnectsHoldsNoCallOfTheHost) {
  platform::test::DroppingHost host;
  ASSERT_TRUE(host.Dropping());
  IPointstreakDriver* driver = Connected(DroppingBase(host));
  ASSERT_TRUE(driver);
  const auto letGo = [driver] { CloseStreams(driver); };
  ASSERT_NO_FATAL_FAILURE(driverframework_test::ExpectFirstCallsNotHeld(driver, letGo));

  // The leagues' streams open and their first reads wait for the host.
  ASSERT_TRUE(PumpUntil([&] { return AllOpen(driver); })) << Log();

  EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(driver->Disconnect(), S_OK); }, letGo))
      << "Disconnect";
  EXPECT_EQ(CountOf(Log(), "did not stop in time"), 0u) << Log();
}

// Two drivers of one module share its database: while the second's streams
// wait for a host that drops connects, the first's queries, the stores, the
// change events of its advised query (taken right after its Connect) and
// its Disconnect are not held.
TEST_F(PointstreakReadiness, AnotherDriversFeedHoldsNeitherQueriesStoresNorDisconnect) {
  IPointstreakDriver* first = Connected(http_.Url("/xml/"));
  ASSERT_TRUE(first);
  EventLog sink;
  AdvisedSink advised(first, sink);
  ComPtr<IZLCACommand> leagues;
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM LEAGUES", leagues.ReleaseAndGetAddressOf()), S_OK);
  LONG cookie = 0;
  EXPECT_EQ(first->AdviseQuery(leagues.Get(), &cookie), S_OK);
  EXPECT_GT(Rows(first, u"SELECT * FROM LEAGUES"), 0u);
  platform::test::DroppingHost host;
  ASSERT_TRUE(host.Dropping());
  IPointstreakDriver* second = Connected(DroppingBase(host));
  ASSERT_TRUE(second);
  ASSERT_TRUE(PumpUntil([&] { return AllOpen(second); })) << Log();

  driverframework_test::ExpectQueryAndStoreNotHeld(first, sink, [this] { return Log(); });
  const auto letGo = [second] { CloseStreams(second); };
  EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(first->Disconnect(), S_OK); }, letGo))
      << "the first Disconnect";
  EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(second->Disconnect(), S_OK); }, letGo))
      << "the second Disconnect";
  EXPECT_EQ(CountOf(Log(), "did not stop in time"), 0u) << Log();
}

}  // namespace
