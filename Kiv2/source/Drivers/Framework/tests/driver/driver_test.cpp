// The sports-driver base on a test driver: a stored query is a clone of the
// driver's template, edited in the command's pages and handed out as a
// clone of the edited copy; without a template there is none. The feed's
// received data reaches the receive path on the worker, also from a real
// TCP client stream. A report made at every tick goes into the module's log
// once, then as a count once a minute.
#include <chrono>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CSportsDriverImpl.h"
#include "DriverHelpers.h"
#include "FakeDriver.h"
#include "ZLSTcp.h"
#include "dialog_script.h"
#include "driver_test_support.h"
#include "fake_clock.h"
#include "page_fixture.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "platform/winuser.h"
#include "call_on_own_thread.h"
#include "registry_support.h"
#include "scripted_tcp_peer.h"
#include "test_support.h"

namespace {

using platform::Bstr;
using platform::ComPtr;

class CTestSportsDriver
    : public CSportsDriverImpl<CTestSportsDriver, IFakeDriver, zl_typeinfo::CFakeDriver> {
 public:
  static const CLSID& XmlClsid() noexcept { return CLSID_CFakeDriver; }
  static const OLECHAR* XmlTagName() noexcept { return u"Driver"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept {
    static auto map = MakeXmlPropMap(ObjectXmlRows());
    return XmlPropMapOf(map, count);
  }
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    using Root = platform::ComObjectRoot<CTestSportsDriver>;
    static constexpr platform::InterfaceEntry map[] = {
        Root::Interface<IFakeDriver>(),
        Root::Interface<IKiv2Driver, IFakeDriver>(),
        Root::Interface<IKiv2Object, IFakeDriver>(),
        Root::Interface<IDispatch, IFakeDriver>(),
        Root::Interface<IZLXmlPersist>(),
        Root::Interface<IPersistStreamInit>(),
        Root::Interface<IKiv2CommandPages>(),
        Root::Interface<IZLEventNotifyEx2>(),
        Root::Interface<IZLEventNotifyEx, IZLEventNotifyEx2>(),
        Root::Interface<IZLEventNotify, IZLEventNotifyEx2>(),
    };
    return map;
  }

  void FinalRelease() noexcept { ReleaseSportsDriver(); }

  // The hooks of the base.
  bool RefreshScores() { return true; }
  bool RefreshTeams() { return true; }
  // Reports what the driver lacks at every pass, as a driver without a
  // setting it needs does.
  void OnHouseKeeping() {
    if (!report_.empty()) DriverLog().WriteLine(report_.c_str(), 1);
  }
  void SetReport(std::u16string report) { report_ = std::move(report); }
  UINT ScoresPeriod() { return period_; }
  UINT TeamsPeriod() { return period_; }
  UINT HouseKeepingPeriod() { return period_ ? kHouseKeepingPeriod : 0; }
  UINT FeedSlotCount() { return slots_; }
  // The timer periods (0: none) and the number of feed slots.
  void Configure(UINT period, UINT slotCount) {
    period_ = period;
    slots_ = slotCount;
  }
  HRESULT ReceiveSlotData(UINT slot, const VARIANT& data) {
    {
      std::lock_guard<std::mutex> guard(receivedLock_);
      slotsReceived_.push_back(slot);
    }
    return ReceiveFeedData(data);
  }
  std::vector<UINT> SlotsReceived() {
    std::lock_guard<std::mutex> guard(receivedLock_);
    return slotsReceived_;
  }
  using CSportsDriverImpl::AddWorkerEvent;
  using CSportsDriverImpl::AddWorkerTimer;
  using CSportsDriverImpl::DisconnectSportsDriver;
  using CSportsDriverImpl::FeedSlotEvent;
  using CSportsDriverImpl::JoinModule;
  using CSportsDriverImpl::PostDownload;
  using CSportsDriverImpl::RemoveWorkerEntry;
  using CSportsDriverImpl::RestartDriverTimer;
  using CSportsDriverImpl::StartDriverTimer;
  using CSportsDriverImpl::StartWorker;
  using CSportsDriverImpl::StartWorkerThread;
  using CSportsDriverImpl::SubscribeFeedNotifier;
  using CSportsDriverImpl::WithdrawFeedNotifiers;
  HRESULT ReceiveFeedData(const VARIANT& data) {
    std::string bytes;
    if (data.vt == (VT_ARRAY | VT_UI1) && data.parray) {
      const auto* first = static_cast<const char*>(data.parray->pvData);
      bytes.assign(first, first + data.parray->rgsabound[0].cElements);
    }
    std::lock_guard<std::mutex> guard(receivedLock_);
    received_.push_back(bytes);
    receivedChanged_.notify_all();
    return S_OK;
  }
  bool WaitForReceived(size_t count) {
    std::unique_lock<std::mutex> guard(receivedLock_);
    return receivedChanged_.wait_for(guard, std::chrono::seconds(20),
                                     [&] { return received_.size() >= count; });
  }
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> guard(receivedLock_);
    return received_;
  }
  // The worker without a database: its feed entry and thread, taking the
  // events of `feed`, or of the driver's own feed stream when there is none.
  HRESULT StartFeedWorker(IZLEventNotify* feed = nullptr) {
    HRESULT hr = StartWorker();
    if (FAILED(hr)) return hr;
    hr = StartWorkerThread();
    if (FAILED(hr)) return hr;
    return feed ? SubscribeFeedNotifier(feed) : SubscribeFeedStream();
  }
  HRESULT CloseConnection() { return CloseFeedStream(nullptr); }
  // Runs `setUp` as the connection's set-up on the worker.
  void SetSetUp(std::function<HRESULT()> setUp) { setUp_ = std::move(setUp); }
  HRESULT SetUpConnection() { return setUp_ ? setUp_() : S_OK; }
  // Runs `steps` where a driver's own disconnect steps run.
  void SetDisconnectSteps(std::function<void()> steps) { disconnectSteps_ = std::move(steps); }
  void DisconnectDriverSteps() {
    if (disconnectSteps_) disconnectSteps_();
  }
  // Runs `streams` where a driver hands its feed streams to the stop.
  void SetStopStreams(std::function<void(CConnectionStop&)> streams) {
    stopStreams_ = std::move(streams);
  }
  void StopFeedStreams(CConnectionStop& stop, bool onlyOpen = false) {
    if (stopStreams_ && !onlyOpen) stopStreams_(stop);
  }
  using CSportsDriverImpl::SetFeedStream;
  HRESULT QueryTemplate(IZLCACommand** command) {
    if (!stored_) return E_NOINTERFACE;
    return stored_.CopyTo(command);
  }
  void SetTemplate(IZLCACommand* command) { stored_ = ComPtr<IZLCACommand>(command); }

  HRESULT GetCommandPages(IZLCACommand* command, CAUUID* pages) override {
    if (!command || !pages) return E_POINTER;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    pages->pElems[0] = CLSID_FixturePageA;
    pages->cElems = 1;
    return S_OK;
  }

  HRESULT GetDriverInfo(BSTR* info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    return S_OK;
  }
  HRESULT get_ConnectCount(LONG* value) override { return value ? (*value = 0, S_OK) : E_POINTER; }
  HRESULT get_DisconnectCount(LONG* value) override { return value ? (*value = 0, S_OK) : E_POINTER; }
  HRESULT get_FailSave(VARIANT_BOOL* value) override {
    return value ? (*value = VARIANT_FALSE, S_OK) : E_POINTER;
  }
  HRESULT put_FailSave(VARIANT_BOOL) override { return S_OK; }

 private:
  ComPtr<IZLCACommand> stored_;
  UINT period_ = 10000;
  UINT slots_ = 1;
  std::u16string report_;
  std::vector<UINT> slotsReceived_;
  std::mutex receivedLock_;
  std::condition_variable receivedChanged_;
  std::vector<std::string> received_;
  std::function<void()> disconnectSteps_;
  std::function<void(CConnectionStop&)> stopStreams_;
  std::function<HRESULT()> setUp_;
};

// Raises a feed's events as a stream does.
class FeedSource : public platform::ComObjectRoot<FeedSource>, public CZLEventNotifyImpl {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLEventNotifyEx2>(),
        Interface<IZLEventNotifyEx, IZLEventNotifyEx2>(),
        Interface<IZLEventNotify, IZLEventNotifyEx2>(),
    };
    return map;
  }
  HRESULT RaiseBytes(UINT code, const std::string& bytes) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array) return E_OUTOFMEMORY;
    std::copy(bytes.begin(), bytes.end(), static_cast<char*>(array->pvData));
    platform::Variant data;
    data.vt = VT_ARRAY | VT_UI1;
    data.parray = array;
    return RaiseEvent(code, &data, nullptr);
  }
};

ComPtr<IUnknown> Identity(IUnknown* object) {
  ComPtr<IUnknown> identity;
  if (object) object->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
  return identity;
}

class SportsDriverBase : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(UIHOST_PAGES), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTREAMS_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE), S_OK);
    ASSERT_EQ(platform::MakeComObject<CTestSportsDriver>(&driver_), S_OK);
  }
  void TearDown() override {
    driver_.Reset();
    FreshRegistry::TearDown();
  }
  CTestSportsDriver& Driver() { return *static_cast<CTestSportsDriver*>(driver_.Get()); }

  ComPtr<IFakeDriver> driver_;
};

TEST_F(SportsDriverBase, StoredQueryIsAnEditedCloneOfTheTemplate) {
  ComPtr<IZLCACommand> stored;
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM TEAMS", stored.ReleaseAndGetAddressOf()), S_OK);
  Driver().SetTemplate(stored.Get());

  ComPtr<IPageFixtureProbe> probe;
  ASSERT_EQ(probe.CoCreateInstance(CLSID_FixturePageProbe), S_OK);
  ComPtr<IZLCACommand> query;
  QString title;
  ComPtr<IUnknown> edited;  // what the frame's page was given
  const HRESULT hr = platform::test::RunWithDialog(
      [&] { return driver_->CreateQuery(query.ReleaseAndGetAddressOf()); },
      {[&](QDialog& dialog) {
         title = dialog.windowTitle();
         probe->PageObject(FixturePage::A, edited.ReleaseAndGetAddressOf());
       },
       platform::test::Click(platform::test::ById<QAbstractButton>(IDOK))});
  ASSERT_EQ(hr, S_OK);
  EXPECT_TRUE(title.contains("Stored")) << title.toStdString();
  ASSERT_TRUE(query);
  EXPECT_NE(Identity(query.Get()).Get(), Identity(stored.Get()).Get());
  // The frame edits a copy of its own: neither the template nor what is
  // handed out.
  ASSERT_TRUE(edited);
  EXPECT_NE(edited.Get(), Identity(stored.Get()).Get());
  EXPECT_NE(edited.Get(), Identity(query.Get()).Get());
  edited.Reset();
  Bstr text;
  ASSERT_EQ(query->get_CommandText(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"SELECT * FROM TEAMS");

  // Type 1 is the same stored query.
  ComPtr<IZLCACommand> viaCreate;
  const HRESULT created = platform::test::RunWithDialog(
      [&] {
        return driver_->CreateCommand(static_cast<ZLCACommandType>(1),
                                      viaCreate.ReleaseAndGetAddressOf());
      },
      {platform::test::Click(platform::test::ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(created, S_OK);
  EXPECT_TRUE(viaCreate);
}

TEST_F(SportsDriverBase, WithoutTemplateThereIsNoStoredQuery) {
  ComPtr<IZLCACommand> query;
  EXPECT_EQ(driver_->CreateQuery(query.ReleaseAndGetAddressOf()), E_NOINTERFACE);
  EXPECT_EQ(driver_->CreateQuery(nullptr), E_INVALIDARG);
  // Not connected: no advise; the base's information blocks only.
  LONG cookie = 0;
  EXPECT_EQ(driver_->AdviseQuery(query.Get(), &cookie), E_FAIL);
  EXPECT_EQ(driver_->UnadviseQuery(1), E_FAIL);
  ComPtr<IZLEventNotify> notify;
  ASSERT_EQ(driver_->QueryInterface(IID_IZLEventNotify, notify.ReleaseAndGetVoidAddressOf()), S_OK);
  int block[4] = {1, 0, 0, 0};
  EXPECT_EQ(notify->FreeEventInfo(0x08000003, block), E_INVALIDARG);
  EXPECT_EQ(driver_->Disconnect(), E_HANDLE);
}

TEST_F(SportsDriverBase, FeedEventsReachTheReceivePathOnTheWorker) {
  ComPtr<IZLEventNotify> feed;
  ASSERT_EQ(platform::MakeComObject<FeedSource>(&feed), S_OK);
  auto& source = *static_cast<FeedSource*>(feed.Get());
  ASSERT_EQ(Driver().StartFeedWorker(feed.Get()), S_OK);
  // Another code first: only received data goes on.
  ASSERT_EQ(source.RaiseBytes(1501, "opened"), S_OK);
  ASSERT_EQ(source.RaiseBytes(1503, "<message>one</message>"), S_OK);
  ASSERT_EQ(source.RaiseBytes(1503, "<message>two</message>"), S_OK);
  ASSERT_TRUE(Driver().WaitForReceived(2));
  EXPECT_EQ(Driver().Received(),
            (std::vector<std::string>{"<message>one</message>", "<message>two</message>"}));
  EXPECT_EQ(driver_->Disconnect(), S_OK);
  EXPECT_EQ(driver_->Disconnect(), E_HANDLE);
  feed->ClearNotify();
}

TEST_F(SportsDriverBase, FeedFromATcpClientStreamReachesTheReceivePathOnce) {
  platform::test::ScriptedTcpPeer peer;
  peer.Send("<message>one</message>").WaitForSignal();
  ComPtr<IZLStreamTcp> stream;
  ASSERT_EQ(CoCreateInstance(CLSID_CZLStreamTcp, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamTcp,
                             stream.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(stream->put_EnableRx(VARIANT_FALSE), S_OK);  // a client only: no listener of its own
  ASSERT_EQ(stream->put_Port(peer.Port()), S_OK);
  ASSERT_EQ(stream->put_OutputList(0, Bstr(u"127.0.0.1").Get()), S_OK);
  Driver().SetFeedStream(stream.Get());
  ASSERT_EQ(Driver().StartFeedWorker(), S_OK);
  peer.Start();
  ASSERT_EQ(stream->Open(), S_OK);
  ASSERT_TRUE(Driver().WaitForReceived(1));
  // The peer has sent all it will until it is signalled.
  EXPECT_EQ(Driver().Received(), std::vector<std::string>{"<message>one</message>"});
  // Disconnecting closes the driver's feed stream.
  EXPECT_EQ(driver_->Disconnect(), S_OK);
  VARIANT_BOOL open = VARIANT_TRUE;
  ASSERT_EQ(stream->get_IsOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_FALSE);
  peer.Signal();
  EXPECT_TRUE(peer.Wait());
}

TEST_F(SportsDriverBase, EachFeedSlotRegistersOnceAndReachesItsReceivePath) {
  Driver().Configure(10000, 3);
  ASSERT_EQ(Driver().StartWorker(), S_FALSE);  // no database here
  ASSERT_EQ(Driver().StartWorkerThread(), S_OK);
  std::vector<ComPtr<IZLEventNotify>> feeds(3);
  for (UINT slot = 0; slot < 3; ++slot) {
    ASSERT_EQ(platform::MakeComObject<FeedSource>(&feeds[slot]), S_OK);
    // A source refuses a second anonymous sink, so only the first call registers.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Driver().SubscribeFeedNotifier(feeds[slot].Get(), slot), S_OK);
  }
  // A slot counts as drained after its receive path returned, which is after
  // the test saw the data: wait for the count, bounded.
  const auto drainedReaches = [&](UINT slot, long count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (static_cast<long>(Driver().FeedSlotDrained(slot)) < count &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return static_cast<long>(Driver().FeedSlotDrained(slot));
  };
  for (UINT slot = 0; slot < 3; ++slot) {
    auto& source = *static_cast<FeedSource*>(feeds[slot].Get());
    ASSERT_EQ(source.RaiseBytes(1503, "<slot>" + std::to_string(slot) + "</slot>"), S_OK);
    ASSERT_TRUE(Driver().WaitForReceived(slot + 1));
    EXPECT_EQ(Driver().SlotsReceived().back(), slot);
    EXPECT_EQ(drainedReaches(slot, 1), 1);
  }

  // Withdrawn links register afresh; the old event is no longer signalled.
  HANDLE event = Driver().FeedSlotEvent(1);
  ASSERT_TRUE(event);
  Driver().WithdrawFeedNotifiers();
  ComPtr<IZLEventNotify> fresh;
  ASSERT_EQ(platform::MakeComObject<FeedSource>(&fresh), S_OK);
  EXPECT_EQ(Driver().SubscribeFeedNotifier(fresh.Get(), 1), S_OK);
  EXPECT_EQ(static_cast<FeedSource*>(feeds[1].Get())->RaiseBytes(1503, "<old/>"), S_OK);
  ASSERT_EQ(static_cast<FeedSource*>(fresh.Get())->RaiseBytes(1503, "<new/>"), S_OK);
  ASSERT_TRUE(Driver().WaitForReceived(4));
  EXPECT_EQ(Driver().Received().back(), "<new/>");
  EXPECT_EQ(drainedReaches(1, 2), 2);
  EXPECT_EQ(driver_->Disconnect(), S_OK);
  for (auto& feed : feeds) feed->ClearNotify();
  fresh->ClearNotify();
}

TEST_F(SportsDriverBase, DriverEntriesAndTimersGoWithTheBasesOwn) {
  auto& timers = CDriverTimerService::Instance();
  const size_t live = timers.LiveCount();
  Driver().Configure(0, 0);  // no thread timer, no feed slot
  ASSERT_EQ(Driver().StartWorker(), S_FALSE);
  EXPECT_EQ(timers.LiveCount(), live);
  EXPECT_EQ(Driver().StartDriverTimer(0, [] {}), nullptr);
  const LONG baseEntries = Driver().WorkerEntryCount();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The driver's own timer is an entry of the worker, not a thread timer
    // of the caller.
    CDriverTimerService::RecordPtr record = Driver().StartDriverTimer(60000, [] {});
    ASSERT_TRUE(record);
    EXPECT_EQ(timers.LiveCount(), live);
    EXPECT_EQ(Driver().WorkerEntryCount(), baseEntries + 1);
    HANDLE timer = Driver().AddWorkerTimer(60000, [] { return true; });
    HANDLE event = Driver().AddWorkerEvent([] { return true; });
    ASSERT_TRUE(timer && event);
    EXPECT_EQ(Driver().WorkerEntryCount(), baseEntries + 3);
    EXPECT_EQ(Driver().RemoveWorkerEntry(event), S_OK);
    EXPECT_EQ(Driver().WorkerEntryCount(), baseEntries + 2);
    CDriverTimerService::RecordPtr restarted = Driver().RestartDriverTimer(record, 30000);
    ASSERT_TRUE(restarted);
    EXPECT_TRUE(record->Dead);
    EXPECT_EQ(Driver().WorkerEntryCount(), baseEntries + 2);
    EXPECT_EQ(Driver().TimerRecords(), std::vector<CDriverTimerService::RecordPtr>{restarted});
    EXPECT_EQ(timers.LiveCount(), live);
    // A second StartWorker, then a disconnect, take them all away.
    if (round == 0) {
      ASSERT_EQ(Driver().StartWorker(), S_FALSE);
    } else {
      ASSERT_EQ(Driver().StartWorkerThread(), S_OK);
      EXPECT_EQ(Driver().DisconnectSportsDriver(), S_OK);
    }
    EXPECT_EQ(timers.LiveCount(), live);
    EXPECT_EQ(Driver().WorkerEntryCount(), round == 0 ? baseEntries : 0);
  }
}

// A driver released right after a Connect, before its worker took up the
// connection's set-up, does not hold the release for the set-up's bound:
// the released driver's worker never runs it.
TEST_F(SportsDriverBase, AReleaseDoesNotWaitForASetUpTheWorkerNeverBegan) {
  Driver().Configure(0, 0);
  ASSERT_EQ(Driver().StartWorker(), S_FALSE);  // no database here
  ASSERT_EQ(Driver().StartWorkerThread(), S_OK);
  ASSERT_EQ(Driver().WaitSetUp(), S_OK);
  // The worker is held in a pass while the next connection's set-up is
  // asked for: it stays due, counted, and unbegun.
  driverframework_test::BlockingLatch worker;
  HANDLE pass = Driver().AddWorkerEvent([&worker] {
    worker.Enter();
    return true;
  });
  ASSERT_TRUE(pass);
  SetEvent(pass);
  ASSERT_TRUE(worker.WaitEntered(1));
  ASSERT_EQ(Driver().StartWorker(), S_FALSE);
  ASSERT_EQ(Driver().StartWorkerThread(), S_OK);

  HRESULT waited = E_FAIL;
  bool tablesWaited = false;
  CTestSportsDriver& driver = Driver();
  driver.SetDisconnectSteps([&] {
    // What the steps use waits for the set-up or the tables, and must not
    // wait here: the worker stays held until both came back, so a wait for
    // the set-up it would run runs out its bound and fails.
    waited = driver.WaitSetUp(5000);
    tablesWaited = CSportsDBClient::Instance().WaitTables(5000);
    worker.Release();
  });
  driver_.Reset();
  EXPECT_EQ(waited, S_OK);
  EXPECT_TRUE(tablesWaited);
  worker.Release();
}

TEST_F(SportsDriverBase, ResolveDriverFolderTakesTheRegistryValueElseTheModulesFolder) {
  const OLECHAR* key = u"Software\\Zanovar\\Kiv2\\FolderTest";
  Bstr module;
  ASSERT_EQ(GetModuleFolder(module.Out()), S_OK);
  EXPECT_EQ(ResolveDriverFolder(key), std::u16string(module.View()));
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                           nullptr),
            ERROR_SUCCESS);
  struct Case {
    const char* name;
    DWORD type;
    std::u16string value;
    std::u16string expected;  // empty: the module's folder
  };
  const std::vector<Case> cases = {
      {"with separator", REG_SZ, u"/data/mlb/", u"/data/mlb/"},
      {"without separator", REG_SZ, u"/data/mlb", u"/data/mlb/"},
      {"empty", REG_SZ, u"", u""},
      {"not REG_SZ", REG_EXPAND_SZ, u"/data/mlb", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RegSetValueEx(handle, u"DriverFolder", 0, c.type,
                            reinterpret_cast<const BYTE*>(c.value.c_str()),
                            static_cast<DWORD>((c.value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    EXPECT_EQ(ResolveDriverFolder(key), c.expected.empty() ? std::u16string(module.View()) : c.expected);
  }
  RegCloseKey(handle);
}

// The texts of a driver log's lines, their prefixes (number, time, level)
// cut off.
std::vector<std::string> LogTexts(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::string> texts;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find("~  ");
    texts.push_back(start == std::string::npos ? line : line.substr(start + 3));
  }
  return texts;
}

// A report repeated at every tick (a setting the driver lacks) is one line in
// the module's log, then one count line once a minute has passed; another
// report is written at once, and the count still open when the last driver
// goes is written then.
TEST_F(SportsDriverBase, AReportRepeatedEveryTickIsOneLineThenACountAMinute) {
  platform::test::ScopedEnv zone("TZ", "UTC0");
  platform::test::ScopedFakeClock clock(2026, 3, 14, 18, 0, 0);
  ASSERT_EQ(platform::test::RegisterModuleForTest(SPORTSDB_MODULE), S_OK);
  const std::filesystem::path log = Home() / "driver.log";
  ASSERT_EQ(Driver().JoinModule(platform::Utf8ToUtf16(log.string())), S_OK);

  const std::string notConfigured = "The feed host is not configured.";
  Driver().SetReport(platform::Utf8ToUtf16(notConfigured));
  for (int tick = 0; tick < 100; ++tick) {
    Driver().OnHouseKeeping();
    clock.Advance(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(LogTexts(log), std::vector<std::string>{notConfigured});

  clock.Advance(std::chrono::seconds(58));  // 18:01:00, a minute after the first line
  Driver().OnHouseKeeping();
  EXPECT_EQ(LogTexts(log), (std::vector<std::string>{
                               notConfigured, notConfigured + " (100 times since 18:00:00)"}));

  Driver().SetReport(u"Invalid username.");
  Driver().OnHouseKeeping();
  EXPECT_EQ(LogTexts(log).back(), "Invalid username.");
  for (int tick = 0; tick < 3; ++tick) Driver().OnHouseKeeping();
  EXPECT_EQ(LogTexts(log).size(), 3u);

  driver_.Reset();
  EXPECT_EQ(LogTexts(log), (std::vector<std::string>{
                               notConfigured, notConfigured + " (100 times since 18:00:00)",
                               "Invalid username.", "Invalid username. (3 times since 18:01:00)"}));
}

// A call that waits for a set-up that does not end fails once its bound has
// passed, with a clear result and a line in the log, never as if the
// set-up had run; one still waiting when Disconnect comes gives up at once.
TEST_F(SportsDriverBase, AWaitForASetUpThatDoesNotEndFailsAndDisconnectEndsIt) {
  ASSERT_EQ(platform::test::RegisterModuleForTest(SPORTSDB_MODULE), S_OK);
  const std::filesystem::path log = Home() / "driver.log";
  ASSERT_EQ(Driver().JoinModule(platform::Utf8ToUtf16(log.string())), S_OK);
  Driver().Configure(0, 0);
  driverframework_test::BlockingLatch setUp;
  Driver().SetSetUp([&setUp] {
    setUp.Enter();
    return S_OK;
  });
  Driver().StartWorker();
  ASSERT_EQ(Driver().StartWorkerThread(), S_OK);
  ASSERT_TRUE(setUp.WaitEntered(1));

  EXPECT_EQ(Driver().WaitSetUp(50), ZL_E_DRIVER_SET_UP_TIMEOUT);
  const std::vector<std::string> lines = LogTexts(log);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "A call waited 50 ms for the connection's set-up, which has not ended; it fails: "
            "0x800705B4");

  // A download's or another host thread's wait, woken by the Disconnect
  // (or, come after it, not begun).
  CTestSportsDriver& driver = Driver();
  std::atomic<HRESULT> waited{S_FALSE};
  std::thread waiter([&] { waited = driver.WaitSetUp(5000); });
  HRESULT atSteps = S_FALSE;
  driver.SetDisconnectSteps([&] {
    waiter.join();
    atSteps = waited.load();
    setUp.Release();
  });
  EXPECT_TRUE(driverframework_test::ReturnsWhileHeld([&] { driver_->Disconnect(); },
                                                     [&] { setUp.Release(); }));
  // Woken by the stop, not by the set-up's end nor its bound.
  EXPECT_EQ(atSteps, E_ABORT);
  driver.SetDisconnectSteps(nullptr);
  if (waiter.joinable()) waiter.join();
  setUp.Release();
}

// A query's wait for the connection's set-up gives up after 15 s (the
// set-up is local work, and a query held longer holds the host's window),
// not after many times that: the set-up is held well past it. A suite of
// its own, as the case takes the whole wait.
class SportsDriverSetUpLimit : public SportsDriverBase {};

TEST_F(SportsDriverSetUpLimit, AQuerysWaitForTheSetUpGivesUpAfterFifteenSeconds) {
  using std::chrono::seconds;
  ASSERT_EQ(platform::test::RegisterModuleForTest(SPORTSDB_MODULE), S_OK);
  const std::filesystem::path log = Home() / "driver.log";
  ASSERT_EQ(Driver().JoinModule(platform::Utf8ToUtf16(log.string())), S_OK);
  Driver().Configure(0, 0);
  // The set-up, held until the case lets it go (two minutes at most).
  struct Held {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
  };
  auto held = std::make_shared<Held>();
  Driver().SetSetUp([held] {
    std::unique_lock<std::mutex> guard(held->lock);
    held->entered = true;
    held->changed.notify_all();
    held->changed.wait_for(guard, std::chrono::minutes(2), [&] { return held->released; });
    return S_OK;
  });
  const auto release = [held] {
    {
      std::lock_guard<std::mutex> guard(held->lock);
      held->released = true;
    }
    held->changed.notify_all();
  };
  Driver().StartWorker();
  ASSERT_EQ(Driver().StartWorkerThread(), S_OK);
  {
    std::unique_lock<std::mutex> guard(held->lock);
    ASSERT_TRUE(held->changed.wait_for(guard, seconds(10), [&] { return held->entered; }));
  }

  HRESULT waited = S_OK;
  const auto start = std::chrono::steady_clock::now();
  bool gaveUp = false;
  std::chrono::steady_clock::duration took{};
  {
    platform::test::CallOnOwnThread query([&] { waited = Driver().WaitSetUp(); });
    // Past 15 s and what a loaded machine adds to it; far short of 150 s.
    gaveUp = query.Returned(seconds(40));
    took = std::chrono::steady_clock::now() - start;
    release();
  }
  EXPECT_TRUE(gaveUp) << "the query still waited for the set-up after 40 s";
  EXPECT_EQ(waited, ZL_E_DRIVER_SET_UP_TIMEOUT);
  EXPECT_GE(took, seconds(15));
  const std::vector<std::string> lines = LogTexts(log);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "A call waited 15000 ms for the connection's set-up, which has not ended; it fails: "
            "0x800705B4");
}

// Disconnect stops every part of the connection before it waits for any:
// seven feed streams whose closes each wait (for a transfer, a name) close
// at once, beside the cancelled download and the worker, and are waited
// for once.
TEST_F(SportsDriverBase, DisconnectSignalsEveryStreamBeforeItWaitsForAny) {
  constexpr int kStreams = 7;
  Driver().Configure(0, 0);
  ASSERT_EQ(Driver().StartWorker(), S_FALSE);  // no database here
  ASSERT_EQ(Driver().StartWorkerThread(), S_OK);
  ASSERT_EQ(Driver().WaitSetUp(), S_OK);
  driverframework_test::BlockingLatch download;
  ASSERT_TRUE(Driver().PostDownload("slow", [&download](CDownloadCancel&) { download.Enter(); }));
  ASSERT_TRUE(download.WaitEntered(1));
  auto closing = std::make_shared<driverframework_test::BlockingLatch>();
  Driver().SetStopStreams([closing](CConnectionStop& stop) {
    for (int i = 0; i < kStreams; ++i) stop.Run([closing] { closing->Enter(); });
  });
  // Each close waits until all have begun: closed one after the other, the
  // first would wait alone.
  std::atomic<bool> together{false};
  std::thread releaser([&] {
    together = closing->WaitEntered(kStreams);
    closing->Release();
    download.Release();
  });
  EXPECT_EQ(driver_->Disconnect(), S_OK);
  releaser.join();
  // Closed one after the other, the first close would have waited out the
  // latch's bound alone.
  EXPECT_TRUE(together);
  EXPECT_FALSE(Driver().DownloadPending("slow"));
  Driver().SetStopStreams(nullptr);
}

// An advise the host took before the connection was ready, whose set-up
// then failed: the host had S_OK, so it is told through the command's
// change event, and running the command answers the set-up's cause.
TEST_F(SportsDriverBase, AnAdviseTakenBeforeAFailedSetUpReachesTheHostWithTheCause) {
  ASSERT_EQ(platform::test::RegisterModuleForTest(SPORTSDB_MODULE), S_OK);
  const std::filesystem::path log = Home() / "driver.log";
  ASSERT_EQ(Driver().JoinModule(platform::Utf8ToUtf16(log.string())), S_OK);
  Driver().Configure(0, 0);
  HRESULT cause = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  driverframework_test::BlockingLatch setUp;
  Driver().SetSetUp([&setUp, cause] {
    setUp.Enter();
    return cause;
  });
  driverframework_test::EventLog sink;
  const ULONG sinkCookie = driverframework_test::Advise(driver_.Get(), sink);
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  ASSERT_EQ(Driver().StartWorker(), S_OK);
  ASSERT_EQ(Driver().StartWorkerThread(), S_OK);
  ASSERT_TRUE(setUp.WaitEntered(1));
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(CreateTextCommand(u"SELECT 1", command.ReleaseAndGetAddressOf()), S_OK);
  LONG cookie = 0;
  ASSERT_EQ(driver_->AdviseQuery(command.Get(), &cookie), S_OK);
  setUp.Release();

  ASSERT_TRUE(sink.WaitFor(ZL_EVENT_VALUE, 1));
  const auto events = sink.Take();
  const auto changed = std::find_if(events.begin(), events.end(), [](const auto& event) {
    return event.code == ZL_EVENT_VALUE;
  });
  ASSERT_NE(changed, events.end());
  EXPECT_EQ(changed->object, Identity(command.Get()));
  Bstr mime;
  platform::Variant answer;
  EXPECT_EQ(driver_->ExecuteCommand(command.Get(), mime.Out(), answer.Out()), cause);
  driverframework_test::Unadvise(driver_.Get(), sinkCookie);
  driver_->Disconnect();
}

// The module's failure hand-off belongs to the thread that made the call: a
// call on another thread neither reads nor replaces it.
TEST_F(SportsDriverBase, TheCallFailureHandOffIsPerThread) {
  CSportsDriverModule& module = CSportsDriverModule::Instance();
  module.SetCallFailure(u"the folder does not exist");
  std::u16string seenElsewhere = u"(not run)";
  std::thread other([&] {
    seenElsewhere = module.TakeCallFailure();
    module.SetCallFailure(u"another call's cause");
  });
  other.join();
  EXPECT_EQ(seenElsewhere, u"");
  EXPECT_EQ(module.TakeCallFailure(), u"the folder does not exist");
  EXPECT_EQ(module.TakeCallFailure(), u"");
}

}  // namespace
