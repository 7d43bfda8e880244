// The league streams polling a feed host on 127.0.0.1 that drops every
// connect: the host's calls right after Connect, a Disconnect while the
// first reads wait, and another driver of the module are not held by it.
#include "pointstreak_test_support.h"

#include "CSportsDBClient.h"
#include "hold_bound.h"
#include "loopback_sockets.h"

namespace {

using namespace pointstreak_test;
constexpr auto kBound = driverframework_test::kHostCallBound;
using platform::test::WaitsWithin;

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
  // Connect has answered, the set-up runs on the worker.
  IPointstreakDriver* Connected(const std::string& base) {
    SetSettingText(CPointstreakDriver::kSettingsKey, u"FeedBaseAddress",
                   platform::Utf8ToUtf16(base));
    ComPtr<IPointstreakDriver> driver;
    EXPECT_EQ(platform::MakeComObject<CPointstreakDriver>(&driver), S_OK);
    if (!driver) return nullptr;
    EXPECT_EQ(driver->put_Usn(Bstr(u"op").Get()), S_OK);
    EXPECT_EQ(driver->put_Psw(Bstr(u"s3cret").Get()), S_OK);
    LONG error = 0;
    EXPECT_TRUE(WaitsWithin(kBound, [&] { EXPECT_EQ(driver->Connect(&error), S_OK) << Log(); }))
        << "Connect";
    drivers_.push_back(driver);
    return driver.Get();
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
  ASSERT_NO_FATAL_FAILURE(driverframework_test::ExpectFirstCallsNotHeld(driver));

  // The leagues' streams open and their first reads wait for the host.
  ASSERT_TRUE(PumpUntil([&] { return AllOpen(driver); })) << Log();

  EXPECT_TRUE(WaitsWithin(kBound, [&] { EXPECT_EQ(driver->Disconnect(), S_OK); })) << "Disconnect";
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
  EXPECT_TRUE(WaitsWithin(kBound, [&] { EXPECT_EQ(first->Disconnect(), S_OK); }))
      << "the first Disconnect";
  EXPECT_TRUE(WaitsWithin(kBound, [&] { EXPECT_EQ(second->Disconnect(), S_OK); }))
      << "the second Disconnect";
  EXPECT_EQ(CountOf(Log(), "did not stop in time"), 0u) << Log();
}

}  // namespace
