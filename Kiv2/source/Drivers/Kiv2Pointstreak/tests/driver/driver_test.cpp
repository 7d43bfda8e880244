// The Pointstreak driver object on the real core, sports database, stream
// library and file transport: its class data and registration, advise and
// disconnect, the daily purge, and two drivers sharing one database.
#include "pointstreak_test_support.h"

#include <thread>

#include "CDriverTimerService.h"
#include "CSportsDBClient.h"
#include "CSportsDriverModule.h"
#include "XmlHelpers.h"
#include "fake_clock.h"

namespace {

using namespace pointstreak_test;
using driverframework_test::DefaultValue;

// Whether this process holds the driver's database file open.
bool DatabaseOpen() {
  return driverframework_test::OpenDatabaseFile("PointstreakSports").has_value();
}

// Stores `records` (Record elements of HK_COMPETITIONS or NEWUPDATE)
// through the database client of the linked drivers, from another thread,
// as a feed would.
void StoreElsewhere(const std::u16string& records) {
  std::thread writer([records] {
    ComPtr<IXMLDOMDocument> document;
    ASSERT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(),
                              (u"<Records>" + records + u"</Records>").c_str()),
              S_OK);
    EXPECT_EQ(CSportsDBClient::Instance().PersistDocument(document.Get()), S_OK);
  });
  writer.join();
}

std::u16string Game(int compid, int lgid, int vscore) {
  return u"<Table name=\"HK_COMPETITIONS\" action=\"Update\"/><Record Table=\"HK_COMPETITIONS\"><COMPID>" +
         platform::Utf8ToUtf16(std::to_string(compid)) + u"</COMPID><LGID>" +
         platform::Utf8ToUtf16(std::to_string(lgid)) + u"</LGID><VTMID>1</VTMID><HTMID>2</HTMID><VSCORE>" +
         platform::Utf8ToUtf16(std::to_string(vscore)) + u"</VSCORE></Record>";
}

// ---- The object --------------------------------------------------------------------------

TEST_F(PointstreakTest, ObjectClassDataRegistrationAndDefaults) {
  ComPtr<IPointstreakDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  driverframework_test::ExpectInterfaces(
      driver.Get(), {&IID_IPointstreakDriver, &IID_IKiv2Driver, &IID_IKiv2Object,
                     &IID_IZLBindContext, &IID_IDispatch, &IID_IZLXmlPersist,
                     &IID_IPersistStreamInit, &IID_ISpecifyPropertyPages, &IID_IKiv2CommandPages});
  driverframework_test::ExpectDriverPages(
      driver.Get(),
      {CLSID_CPointstreakPPConfig, CLSID_CPointstreakPPLeagues, CLSID_CPointstreakPPConferences,
       CLSID_CPointstreakPPDivisions, CLSID_CPointstreakPPTeams, CLSID_CPointstreakPPSchedule},
      CLSID_CPointstreakPPCommand);
  Bstr text;
  ASSERT_EQ(driver->get_Typename(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"Pointstreak");
  ASSERT_EQ(driver->get_TypeDescription(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"Provides hockey scores from Pointstreak via XML feed.");
  BSTR info = reinterpret_cast<BSTR>(1);  // the caller's garbage
  ASSERT_EQ(driver->GetDriverInfo(&info), S_OK);
  EXPECT_EQ(info, nullptr);

  // Registration.
  const std::u16string classKey = u"CLSID\\{8B880884-ED37-4819-82ED-5361D3899ADE}";
  EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, classKey), u"CPointstreakDriver Object");
  EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, u"Kiv2Pointstreak.PointstreakDriver\\CurVer"),
            u"Kiv2Pointstreak.PointstreakDriver.1");
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Kiv2Pointstreak.PointstreakDriver.1", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CPointstreakDriver));
  driverframework_test::ExpectInSportsDriverCategories(classKey);
  driverframework_test::ExpectModuleApplication(KIV2POINTSTREAK_MODULE, u"Kiv2Pointstreak");

  // Defaults and the accessors' answers.
  LONG value = -1;
  ASSERT_EQ(driver->get_ReadInt(&value), S_OK);
  EXPECT_EQ(value, 2);
  for (int slot = 0; slot < 7; ++slot) {
    ASSERT_EQ(driver->get_URLEnabled(slot, &value), S_OK);
    EXPECT_EQ(value, 1) << slot;
  }
  ASSERT_EQ(driver->get_UpdateSchedule(&value), S_OK);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(driver->get_SavePsw(&value), S_OK);
  EXPECT_EQ(value, 0);
  SYSTEMTIME time{};
  time.wHour = 9;
  ASSERT_EQ(driver->get_UpdateTime(&time), S_OK);
  EXPECT_EQ(time.wHour, 0);
  EXPECT_EQ(time.wMinute, 0);
  EXPECT_NE(time.wYear, 0);
  IZLStreamFile* stream = nullptr;
  EXPECT_EQ(driver->get_StreamPtr(7, &stream), E_FAIL);
  EXPECT_EQ(driver->get_StreamPtr(-1, &stream), E_FAIL);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(driver->get_URLEnabled(-1, &value), E_FAIL);
  EXPECT_EQ(driver->put_URLEnabled(7, 0), E_FAIL);
  EXPECT_EQ(driver->get_StreamPtr(0, nullptr), E_POINTER);
  EXPECT_TRUE(StreamOf(driver.Get(), 3));
  EXPECT_NE(StreamOf(driver.Get(), 3).Get(), StreamOf(driver.Get(), 4).Get());
  EXPECT_EQ(driver->get_Usn(nullptr), E_INVALIDARG);
  EXPECT_EQ(driver->get_Psw(nullptr), E_POINTER);
  for (auto get : {&IPointstreakDriver::get_SavePsw, &IPointstreakDriver::get_ReadInt,
                   &IPointstreakDriver::get_UpdateSchedule})
    EXPECT_EQ((driver.Get()->*get)(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_UpdateTime(nullptr), E_POINTER);
  ASSERT_EQ(driver->put_Usn(Bstr(u"op").Get()), S_OK);
  ASSERT_EQ(driver->put_Usn(nullptr), S_OK);
  ASSERT_EQ(driver->get_Usn(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"");
  // A put reconnects nothing.
  ASSERT_EQ(driver->put_ReadInt(0), S_OK);
  ASSERT_EQ(driver->get_ReadInt(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(IsOpen(driver.Get(), 0));
}

class PointstreakWithoutFiles : public PointstreakTest {
 protected:
  PointstreakWithoutFiles() { withFileTransport_ = false; }
};

TEST_F(PointstreakWithoutFiles, CreationFailsAndLeavesNothing) {
  driverframework_test::ExpectMakeFailsCountingNothing<CPointstreakDriver, IPointstreakDriver>();
  ComPtr<IPointstreakDriver> driver;
  EXPECT_EQ(Create(driver), E_POINTER);
  EXPECT_FALSE(DatabaseOpen());
}

// ---- Advise and disconnect ---------------------------------------------------------------

TEST_F(PointstreakCodeTest, AdviseAndDisconnectAnswerAsTheHostExpects) {
  ComPtr<IZLCACommand> first, second;
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM HK_COMPETITIONS WHERE LGID = 12",
                              first.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM HK_COMPETITIONS WHERE LGID = 49",
                              second.ReleaseAndGetAddressOf()),
            S_OK);
  LONG cookie = 0;
  EXPECT_EQ(driver_->AdviseQuery(first.Get(), &cookie), E_FAIL);
  EXPECT_EQ(driver_->Disconnect(), E_HANDLE);
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK) << Log();
  ASSERT_EQ(driver_->AdviseQuery(first.Get(), &cookie), S_OK);
  EXPECT_EQ(cookie, 1);
  ASSERT_EQ(driver_->AdviseQuery(second.Get(), &cookie), S_OK);
  EXPECT_EQ(cookie, 2);
  EXPECT_EQ(driver_->UnadviseQuery(0), E_INVALIDARG);
  EXPECT_EQ(driver_->UnadviseQuery(9), S_FALSE);
  EXPECT_EQ(driver_->UnadviseQuery(2), S_OK);
  EXPECT_EQ(driver_->Disconnect(), S_OK);
  EXPECT_EQ(driver_->Disconnect(), E_HANDLE);
  EXPECT_FALSE(AllOpen(driver_.Get()));
}

// A sink whose handler blocks: the worker cannot stop in time, Disconnect
// abandons it, and the driver's memory goes once the handler has returned.
TEST_F(PointstreakCodeTest, AWorkerBlockedInASinkIsAbandonedByDisconnect) {
  platform::test::ScopedEnv noAbort("ZL_ABORT_ON_ABANDON", std::nullopt);
  platform::test::LogCapture platformLog;
  driverframework_test::BlockingLatch sink;
  const LONG liveBefore = CPointstreakDriver::LiveObjects();
  Driver().SetWorkerStopTimeout(50);
  ComPtr<IZLEventNotifyEx> notify;
  ASSERT_EQ(driver_->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
  ULONG sinkCookie = 0;
  auto* callback = &driverframework_test::BlockingLatch::CallbackOn<ZL_EVENT_VALUE>;
  ASSERT_EQ(notify->SetNotifyCallbackEx(&sink, reinterpret_cast<void*>(callback), 0, &sinkCookie),
            S_OK);
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  ComPtr<IZLCACommand> query;
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM HK_COMPETITIONS WHERE LGID = 12",
                              query.ReleaseAndGetAddressOf()),
            S_OK);
  LONG cookie = 0;
  ASSERT_EQ(driver_->AdviseQuery(query.Get(), &cookie), S_OK);
  StoreElsewhere(Game(1, 12, 4));
  ASSERT_TRUE(sink.WaitEntered(1));
  EXPECT_EQ(driver_->Disconnect(), S_FALSE);
  EXPECT_EQ(CountOf(Log(), "The driver's worker did not stop in time and was abandoned."), 1u) << Log();
  notify.Reset();
  driver_.Reset();
  sink.Release();
  driverframework_test::Eventually(
      [&] { return CPointstreakDriver::LiveObjects() == liveBefore - 1; }, 20000);
  EXPECT_EQ(CPointstreakDriver::LiveObjects(), liveBefore - 1);
  EXPECT_EQ(sink.Entered(), 1);
}

// ---- The daily purge ---------------------------------------------------------------------

class PointstreakDailyPurge : public PointstreakCodeTest {
 protected:
  void SetUp() override {
    PointstreakCodeTest::SetUp();
    CPointstreakDriver::Timings timings;
    timings.dailyCheckMs = 50;
    Driver().SetTimings(timings);
    SYSTEMTIME time{};
    ASSERT_EQ(driver_->get_UpdateTime(&time), S_OK);
    time.wHour = 3;
    time.wMinute = 15;
    ASSERT_EQ(driver_->put_UpdateTime(time), S_OK);
  }
  // Waits for two more passes of the daily check, so one ran entirely at
  // the clock's time.
  bool TwoChecks() {
    std::vector<CDriverTimerService::RecordPtr> records = Driver().TimerRecords();
    if (records.empty()) return false;
    const auto daily = records.front();
    const LONG before = daily->Passes.load();
    return PumpUntil([&] { return daily->Passes.load() >= before + 2; });
  }
  void StoreScheduleRows() {
    StoreElsewhere(Game(1, 12, 2) +
                   u"<Table name=\"NEWUPDATE\" action=\"Update\"/><Record Table=\"NEWUPDATE\">"
                   u"<UPDATEID>1</UPDATEID><TABLENAME>HK_COMPETITIONS</TABLENAME></Record>");
  }
  size_t ScheduleRows() {
    return Rows(driver_.Get(), u"SELECT * FROM HK_COMPETITIONS") +
           Rows(driver_.Get(), u"SELECT * FROM NEWUPDATE");
  }
};

// The purge is due once a day at the configured time and done by the first
// block the feeds deliver after it: feeds that deliver nothing keep the
// games stored.
TEST_F(PointstreakDailyPurge, TheScheduleGoesOnceADayAtTheConfiguredTime) {
  platform::test::ScopedEnv zone("TZ", "UTC0");
  platform::test::ScopedFakeClock clock(2013, 2, 3, 3, 0);
  EventLog events;
  AdvisedSink sink(driver_.Get(), events);
  // Each block read stores nothing of its own: the rows left are the
  // purge's witness.
  Driver().SetBlockTranslatorForTest(
      [](LPCOLESTR, std::vector<ComPtr<IXMLDOMDocument>>&) { return S_OK; });
  auto deliver = [&] {
    EXPECT_EQ(Driver().OnReceiveData(2, Bytes("<schedule><game id=\"1\"/></schedule>")), S_OK);
  };
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK) << Log();
  StoreScheduleRows();
  ASSERT_EQ(ScheduleRows(), 2u);
  struct Step {
    const char* name;
    int day, hour, minute;
    bool due;
    size_t notices;  // "DeleteSchedule" heard so far, once a block came
  };
  const Step steps[] = {
      {"a minute early", 3, 3, 14, false, 0},
      {"at the time", 3, 3, 15, true, 1},
      {"later that day", 3, 3, 16, false, 1},
      {"the next day before the time", 4, 3, 10, false, 1},
      {"the next day, a jump past the time", 4, 3, 40, true, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    clock.SetUtc(2013, 2, step.day, step.hour, step.minute);
    ASSERT_TRUE(TwoChecks());
    EXPECT_EQ(Driver().PurgeWaits(), step.due);
    if (step.due) {
      // Nothing delivered yet: the games stay, the host hears nothing.
      ASSERT_TRUE(TwoChecks());
      EXPECT_EQ(ScheduleRows(), 2u);
      EXPECT_EQ(events.CountOf(ZL_EVENT_TEXT), step.notices - 1);
    }
    deliver();
    EXPECT_FALSE(Driver().PurgeWaits());
    EXPECT_EQ(events.CountOf(ZL_EVENT_TEXT), step.notices);
    EXPECT_EQ(ScheduleRows(), step.due ? 0u : 2u);
    if (step.due) StoreScheduleRows();
  }
  EXPECT_EQ(driver_->Disconnect(), S_OK);

  // Connected after the day's time: nothing that day; switched off: never.
  clock.SetUtc(2013, 2, 5, 15, 0);
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  ASSERT_TRUE(TwoChecks());
  deliver();
  EXPECT_EQ(events.CountOf(ZL_EVENT_TEXT), 2u);
  ASSERT_EQ(driver_->put_UpdateSchedule(0), S_OK);
  clock.SetUtc(2013, 2, 6, 3, 20);
  ASSERT_TRUE(TwoChecks());
  deliver();
  EXPECT_EQ(events.CountOf(ZL_EVENT_TEXT), 2u);
  EXPECT_EQ(ScheduleRows(), 2u);
  EXPECT_EQ(driver_->Disconnect(), S_OK);
}

TEST_F(PointstreakDailyPurge, WithoutADatabaseNothingIsPurgedAndNoHousekeepingRuns) {
  ASSERT_EQ(CSportsDBClient::Instance().Close(), S_OK);
  EXPECT_EQ(Driver().StartWorker(), S_FALSE);
  EXPECT_EQ(Driver().TimerRecords().size(), 1u);  // the daily check alone
  EXPECT_EQ(Driver().PurgeSchedule(), S_FALSE);
  EXPECT_EQ(driver_->Disconnect(), E_HANDLE);
}

// ---- Two drivers ---------------------------------------------------------------------------

TEST_F(PointstreakTest, TwoDriversShareOneDatabaseAndEachRaisesItsOwnEvents) {
  ComPtr<IPointstreakDriver> first, second;
  ASSERT_EQ(platform::MakeComObject<CPointstreakDriver>(&first), S_OK);
  ASSERT_EQ(platform::MakeComObject<CPointstreakDriver>(&second), S_OK);
  EventLog firstEvents, secondEvents;
  auto firstSink = std::make_unique<AdvisedSink>(first.Get(), firstEvents);
  auto secondSink = std::make_unique<AdvisedSink>(second.Get(), secondEvents);
  LONG error = 0;
  ASSERT_EQ(first->Connect(&error), S_OK);
  ASSERT_EQ(second->Connect(&error), S_OK);
  ComPtr<IZLCACommand> query;
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM HK_COMPETITIONS WHERE LGID = 12",
                              query.ReleaseAndGetAddressOf()),
            S_OK);
  LONG cookie = 0;
  ASSERT_EQ(first->AdviseQuery(query.Get(), &cookie), S_OK);
  StoreElsewhere(Game(5, 12, 1));
  ASSERT_TRUE(PumpUntil([&] { return firstEvents.CountOf(ZL_EVENT_VALUE) >= 2; }));
  PumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(secondEvents.CountOf(ZL_EVENT_VALUE), 0u);
  EXPECT_NE(QueryText(second.Get(), u"SELECT * FROM HK_COMPETITIONS WHERE COMPID = 5").find("<VSCORE>1</VSCORE>"),
            std::string::npos);

  // The release closes the first driver's open streams, each with its line.
  ASSERT_TRUE(PumpUntil([&] { return AllOpen(first.Get()); }));
  firstSink.reset();
  first.Reset();
  for (int slot = 0; slot < CPointstreakDriver::kSlotCount; ++slot)
    EXPECT_EQ(CountOf(Log(), "CPointstreakDriver(CloseConnection): Connection to " +
                                 http_.Url(ScoreboardPath(slot)) + " is closed."),
              1u)
        << Log();
  EXPECT_TRUE(DatabaseOpen());
  EXPECT_EQ(Rows(second.Get(), u"SELECT * FROM TEAMS"), 130u);
  secondSink.reset();
  second.Reset();
  EXPECT_FALSE(DatabaseOpen());
}

}  // namespace
