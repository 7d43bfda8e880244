// The TSN driver against feed hosts that do not answer: a host on
// 127.0.0.1 that drops every connect, and a name look-up that the test
// holds. The host's calls right after Connect, a Disconnect while the feed
// opens, and another driver of the module come back while the feed still
// waits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "CSportsDBClient.h"
#include "CTSNDriver.h"
#include "DriverHelpers.h"
#include "Kiv2TSN.h"
#include "driver_test_support.h"
#include "held_resolver.h"
#include "loopback_sockets.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/unicode.h"
#include "registry_support.h"
#include "test_support.h"
#include "tsn_test_support.h"

namespace {

using driverframework_test::CountOf;
using driverframework_test::EventLog;
using driverframework_test::PumpUntil;
using driverframework_test::ReturnsWhileHeld;
using driverframework_test::Rows;
using platform::Bstr;
using platform::ComPtr;

// Past CallOnOwnThread::kHangBound: a Disconnect that waited for the feed's
// open would still be waiting when the test asks.
constexpr DWORD kStopBoundMs = 60000;

class TSNReadiness : public tsn_test::TsnTest {
 protected:
  TSNReadiness()
      : TsnTest({SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSTCP_MODULE, KIV2TSN_MODULE}) {}
  void TearDown() override {
    for (ComPtr<ITSNDriver>& driver : drivers_) {
      driver->Disconnect();
      driver.Reset();
    }
    TsnTest::TearDown();
  }

  // A driver connected to its one feed server `server` (none when empty);
  // Connect has come back while the feed waits, the set-up runs on the
  // worker.
  ITSNDriver* Connected(const char16_t* server, LONG port, UINT houseKeepingMs = 1000) {
    ComPtr<ITSNDriver> driver;
    EXPECT_EQ(platform::MakeComObject<CTSNDriver>(&driver), S_OK);
    if (!driver) return nullptr;
    CTSNDriver::Timings timings;
    timings.promptDelayMs = 0;
    timings.houseKeepingMs = houseKeepingMs;
    static_cast<CTSNDriver*>(driver.Get())->SetTimings(timings);
    static_cast<CTSNDriver*>(driver.Get())->SetWorkerStopTimeout(kStopBoundMs);
    EXPECT_EQ(driver->put_Usn(Bstr(u"u").Get()), S_OK);
    EXPECT_EQ(driver->put_Psw(Bstr(u"pw").Get()), S_OK);
    EXPECT_EQ(driver->put_Port(port), S_OK);
    EXPECT_EQ(driver->put_Tunneling(0), S_OK);
    EXPECT_EQ(driver->put_Ip1(Bstr(server).Get()), S_OK);
    LONG error = 0;
    EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(driver->Connect(&error), S_OK) << Log(); },
                                 LetGo(driver.Get())))
        << "Connect";
    drivers_.push_back(driver);
    return driver.Get();
  }

  // Lets go of a feed's open that a call waits for: its stream closed under
  // it (a case whose call does wait then ends).
  static std::function<void()> LetGo(ITSNDriver* driver) {
    return [driver] {
      ComPtr<IZLStreamTcp> stream;
      if (SUCCEEDED(driver->get_StreamPtr(stream.ReleaseAndGetAddressOf())) && stream)
        stream->Close();
    };
  }

  static ComPtr<IZLCACommand> Command(const char16_t* sql) {
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(CreateTextCommand(sql, command.ReleaseAndGetAddressOf()), S_OK);
    return command;
  }
  // Whether the feed's open has begun and not ended.
  bool FeedOpening() {
    const std::string log = Log();
    return CountOf(log, "Attempting to open stream to server") > 0 &&
           CountOf(log, "Open stream to server") == 0;
  }

  // The host's first calls after Connect come back while the feed's open
  // waits (`waiting`): the advise at once, the query once the tables stand.
  // Then a Disconnect ends the open and comes back, abandoning nothing.
  void ExpectTheFeedHoldsNoCall(ITSNDriver* driver, const std::function<bool()>& waiting) {
    ASSERT_NO_FATAL_FAILURE(driverframework_test::ExpectFirstCallsNotHeld(driver, LetGo(driver)));

    ASSERT_TRUE(PumpUntil(waiting)) << Log();
    EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(driver->Disconnect(), S_OK); }, LetGo(driver)))
        << "Disconnect";
    EXPECT_EQ(CountOf(Log(), "did not stop in time"), 0u) << Log();
  }

  std::vector<ComPtr<ITSNDriver>> drivers_;
};

TEST_F(TSNReadiness, AFeedHostThatDropsConnectsHoldsNoCallOfTheHost) {
  platform::test::DroppingHost host;
  ASSERT_TRUE(host.Dropping());
  ITSNDriver* driver = Connected(u"127.0.0.1", host.Port());
  ASSERT_TRUE(driver);
  ExpectTheFeedHoldsNoCall(driver, [this] { return FeedOpening(); });
}

// The Tunneling setter (a page's Apply) re-routes the feed while its open
// waits on a host that drops connects: it comes back while the open waits,
// and the Disconnect after it still ends the open.
TEST_F(TSNReadiness, TheTunnelingSetterIsNotHeldByAFeedOpenUnderWay) {
  platform::test::DroppingHost host;
  ASSERT_TRUE(host.Dropping());
  ITSNDriver* driver = Connected(u"127.0.0.1", host.Port());
  ASSERT_TRUE(driver);
  ASSERT_TRUE(PumpUntil([this] { return FeedOpening(); })) << Log();
  EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(driver->put_Tunneling(1), S_OK); }, LetGo(driver)))
      << "put_Tunneling";
  EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(driver->Disconnect(), S_OK); }, LetGo(driver)))
      << "Disconnect";
  EXPECT_EQ(CountOf(Log(), "did not stop in time"), 0u) << Log();
}

// An open that a Tunneling change or a Disconnect overtakes is given up:
// said so, and no failure of the feed (no failed open in the log, nothing
// for the page's lamp). Only the connection's first open runs (the
// housekeeping waits an hour); it waits in its name look-up.
TEST_F(TSNReadiness, AFeedOpenOvertakenByARerouteOrADisconnectIsGivenUpNotFailed) {
  for (const bool reroute : {true, false}) {
    SCOPED_TRACE(reroute ? "Tunneling change" : "Disconnect");
    // This case's part of the log.
    const size_t from = Log().size();
    const auto caseLog = [&] { return Log().substr(from); };
    // The open is under way once its name look-up has begun (a look-up that
    // does not answer holds it there). Its address refuses the connect.
    std::uint16_t refusing = 0;
    close(platform::test::ListenLoopback(refusing));
    platform::test::HeldResolver resolver;
    ITSNDriver* driver = Connected(u"feed.example", refusing, 3600000);
    ASSERT_TRUE(driver);
    ASSERT_TRUE(resolver.WaitEntered()) << Log();
    if (reroute) {
      // The re-route does not end the open: its connect is refused after it.
      EXPECT_EQ(driver->put_Tunneling(1), S_OK);
      resolver.Release();
    } else {
      EXPECT_EQ(driver->Disconnect(), S_OK);
    }
    const char given[] = "CTSNDriver(ConnectToTelnetServer): Open stream to server feed.example was given up.";
    ASSERT_TRUE(PumpUntil([&] { return CountOf(caseLog(), given) == 1; })) << caseLog();
    EXPECT_EQ(CountOf(caseLog(), "failed"), 0u) << caseLog();
    Bstr failure;
    EXPECT_EQ(driver->get_FeedFailure(failure.Out()), S_OK);
    EXPECT_TRUE(failure.View().empty()) << platform::Utf16ToUtf8(failure.View());
    if (reroute) {
      EXPECT_EQ(driver->Disconnect(), S_OK);
    }
    drivers_.clear();
  }
}

TEST_F(TSNReadiness, ANameLookUpThatDoesNotAnswerHoldsNoCallOfTheHost) {
  platform::test::HeldResolver resolver;
  ITSNDriver* driver = Connected(u"feed.example", 23);
  ASSERT_TRUE(driver);
  ExpectTheFeedHoldsNoCall(driver, [&] { return resolver.WaitEntered() && FeedOpening(); });
}

// Two drivers of one module share its database: while the second opens its
// feed against a host that drops connects, the first's queries, the stores,
// the change events of its advised query (taken right after its Connect) and
// its Disconnect are not held.
TEST_F(TSNReadiness, AnotherDriversFeedHoldsNeitherQueriesStoresNorDisconnect) {
  ITSNDriver* first = Connected(u"", 0);
  ASSERT_TRUE(first);
  EventLog sink;
  const ULONG sinkCookie = driverframework_test::Advise(first, sink);
  ComPtr<IZLCACommand> leagues = Command(u"SELECT * FROM LEAGUES");
  LONG cookie = 0;
  EXPECT_EQ(first->AdviseQuery(leagues.Get(), &cookie), S_OK);
  EXPECT_GT(Rows(first, u"SELECT * FROM LEAGUES"), 0u);
  platform::test::DroppingHost host;
  ASSERT_TRUE(host.Dropping());
  ITSNDriver* second = Connected(u"127.0.0.1", host.Port());
  ASSERT_TRUE(second);
  ASSERT_TRUE(PumpUntil([this] { return FeedOpening(); })) << Log();

  driverframework_test::ExpectQueryAndStoreNotHeld(first, sink, [this] { return Log(); });
  driverframework_test::Unadvise(first, sinkCookie);
  EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(first->Disconnect(), S_OK); }, LetGo(second)))
      << "the first Disconnect";
  EXPECT_TRUE(FeedOpening()) << Log();

  EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(second->Disconnect(), S_OK); }, LetGo(second)))
      << "the second Disconnect";
  EXPECT_EQ(CountOf(Log(), "did not stop in time"), 0u) << Log();
}

}  // namespace
