// The zone table on fabricated "Time Zones" keys and on the tz database, and
// the system clock driver: its class data, its answers, its tick (driven
// directly with a test clock and on its own thread), its children and its
// file form under a driver manager.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "CSysClockDriver.h"
#include "CTimeZoneList.h"
#include "FakeDriver.h"
#include "Kiv2.h"
#include "fake_clock.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/conversions.h"
#include "platform/guid.h"
#include "platform/handles.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/winres.h"
#include "platform/sync.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "test_support.h"
#include "zone_keys.h"

namespace {

using clocktest::ZoneKey;
using platform::Bstr;
using platform::ComPtr;

// A clock that moves only when a test changes ms. Both readings come from that one value, so the
// counter and the millisecond time cannot drift apart.
class TestClockSource final : public CSysClockDriver::ClockSource {
 public:
  // Starts away from zero, so a driver that showed the raw time instead of the time since its
  // start would fail the counter test.
  std::atomic<ULONGLONG> ms{1'000'000};
  LONGLONG PerformanceCounter() noexcept override {
    // One millisecond is 1,000,000 counts at 1,000,000,000 counts a second: moving ms by 30 adds
    // 30,000,000 counts, or 0.03 seconds.
    return static_cast<LONGLONG>(ms.load()) * 1'000'000;
  }
  LONGLONG PerformanceFrequency() noexcept override { return 1'000'000'000; }
  ULONGLONG Milliseconds() noexcept override { return ms.load(); }
};

// A callback sink: every event it hears, and a hook run inside the call.
struct EventProbe {
  // Guards events, which the tick thread can append to while the test thread counts. It does not
  // guard the hook, which must be set or cleared only while no tick can run.
  std::mutex mutex;
  std::vector<std::pair<UINT, VARIANT>> events;
  std::function<void(UINT code)> during;
  // Registered through an untyped pointer in Listen, so the compiler does not check this signature
  // against what the notifier calls.
  static void Call(void* object, LONG_PTR, UINT code, VARIANT* param, void*) {
    auto* probe = static_cast<EventProbe*>(object);
    VARIANT copy;
    // VariantCopy clears its destination first, so the copy must be a valid variant beforehand. It
    // also stays a valid empty one when no parameter is passed.
    VariantInit(&copy);
    if (param) VariantCopy(&copy, param);
    {
      std::lock_guard lock(probe->mutex);
      probe->events.emplace_back(code, copy);
    }
    // Called after the lock is released, so a hook may count events or take its time without
    // blocking other users of the list.
    if (probe->during) probe->during(code);
  }
  ~EventProbe() {
    // The list holds deep copies made in Call, which have to be freed here. No sink may still be
    // calling by then.
    for (auto& event : events) VariantClear(&event.second);
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  std::size_t ValueEvents() {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& [code, value] : events) {
      if (code != ZL_EVENT_VALUE) continue;
      // Counting also checks the payload: every value event has to carry the integer 0.
      EXPECT_EQ(value.vt, VT_I4);
      EXPECT_EQ(value.lVal, 0);
      ++n;
    }
    return n;
  }
};

void Listen(IUnknown* object, EventProbe& probe) {
  ComPtr<IZLEventNotifyEx> notify;
  ASSERT_EQ(object->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ULONG cookie = 0;
  // The cookie is dropped, so the callback is never removed. The probe must therefore outlive
  // every event the object raises, which is why the tests declare it before the clock.
  ASSERT_EQ(notify->SetNotifyCallbackEx(&probe, reinterpret_cast<void*>(&EventProbe::Call), 0,
                                        &cookie),
            S_OK);
}

class Clock : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    // Registers the classes that the tests look up by ProgID, such as the command and the driver
    // manager.
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
  }

  static ComPtr<IKiv2ClockDriver> NewClock() {
    ComPtr<IKiv2ClockDriver> clock;
    // Creates the driver directly from the class linked into the test, not through the registry,
    // so that Of can reach its C++ members.
    EXPECT_EQ(platform::MakeComObject<CSysClockDriver>(&clock), S_OK);
    return clock;
  }
  static CSysClockDriver& Of(const ComPtr<IKiv2ClockDriver>& clock) {
    // An unchecked cast, valid only for clocks from NewClock. An object obtained through
    // CoCreateInstance must not be passed here.
    return *static_cast<CSysClockDriver*>(clock.Get());
  }

  static ComPtr<IZLCACommand> NewCommand(const char16_t* text) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"ZKiv2.Command", &clsid), S_OK);
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLCACommand,
                               command.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // A null text leaves the command text unset, which the tests treat as a case of its own beside
    // the empty string.
    if (command && text) command->put_CommandText(Bstr(text).Get());
    return command;
  }

  static platform::Variant Execute(IKiv2ClockDriver* clock, IZLCACommand* command) {
    platform::Variant result;
    // A made-up pointer that is never followed. The driver has to overwrite it with null, which a
    // variable starting at null could not show.
    BSTR mime = reinterpret_cast<BSTR>(static_cast<uintptr_t>(0x1234));
    EXPECT_EQ(clock->ExecuteCommand(command, &mime, result.Out()), S_OK);
    EXPECT_EQ(mime, nullptr);
    return result;
  }

  static std::string Counter(IKiv2ClockDriver* clock) {
    const platform::Variant result = Execute(clock, NewCommand(u"COUNTER").Get());
    if (result.vt != VT_BSTR || !result.bstrVal) return "<not a string>";
    return platform::Utf16ToUtf8(std::u16string(result.bstrVal));
  }

  // A VT_DATE answer as "hh:mm" of its day.
  static std::string TimeOfDay(const platform::Variant& value) {
    if (value.vt != VT_DATE) return "<not a date>";
    SYSTEMTIME t{};
    if (!VariantTimeToSystemTime(value.date, &t)) return "<bad date>";
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u", t.wHour, t.wMinute);
    return text;
  }
};

// ---- The zone table ------------------------------------------------------------------

std::vector<std::u16string> Names(CTimeZoneList& table) {
  std::vector<std::u16string> names;
  for (std::size_t i = 0; i < table.Count(); ++i)
    names.emplace_back(table.Entry(i)->StandardName());
  return names;
}

TEST_F(Clock, TableFromRegistryKeys) {
  // Nine keys give seven entries. TooLong and Missing are left out, although their biases of 500
  // and 450 would have put them first.
  for (const ZoneKey& zone : std::vector<ZoneKey>{
           {u"Z1", 300, u"Zone One", u"(UTC-05:00) One"},
           {u"Z2", -60, u"Zone Two", std::nullopt},
           {u"Z3", 300, u"Zone Three", std::nullopt},
           {u"Dup1", 0, u"Same", std::nullopt},
           {u"Dup2", 60, u"Same", std::nullopt},
           {u"Long", -600, u"A standard name of forty characters long", std::nullopt},
           {u"TooLong", 500, u"Too long", std::nullopt, 45},
           {u"Short", 400, u"Short", std::nullopt, 20},
           {u"Missing", 450, u"Missing", std::nullopt, 0},
       })
    ASSERT_TRUE(clocktest::WriteZoneKey(zone));
  CTimeZoneList table;
  ASSERT_EQ(table.Load(), S_OK);
  // By bias, largest first; equal biases keep the registry's key order
  // (Dup1 before Short). The short record is listed with zero biases and no
  // names; the long name is cut to 31 characters.
  EXPECT_EQ(Names(table), (std::vector<std::u16string>{u"Zone One", u"Zone Three", u"Same",
                                                       u"Same", u"", u"Zone Two",
                                                       u"A standard name of forty charac"}));
  const CTimeZoneEntry* one = table.FindByStandardName(u"Zone One");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(one->Display(), nullptr);
  EXPECT_EQ(*one->Display(), u"(UTC-05:00) One");
  EXPECT_EQ(table.FindByStandardName(u"Zone Two")->Display(), nullptr);
  const CTimeZoneEntry* same = table.FindByStandardName(u"Same");
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->Information().Bias, 60);  // Dup2, which sorted first
  // Entry 4 comes from the key Short. Its bias of 400 is not used, which is why it sorts among the
  // zero biases.
  EXPECT_EQ(table.Entry(4)->Information().Bias, 0);
  EXPECT_EQ(table.Entry(4)->Information().DaylightName[0], 0);
  EXPECT_EQ(table.Entry(4)->Display(), nullptr);
  // The name field of a Windows time zone record holds 32 characters with the terminator, so 31
  // remain.
  EXPECT_EQ(table.Entry(6)->StandardName().size(), 31u);
  // The lookup compares exactly and only with standard names: a different case, a display text and
  // a null pointer all find nothing.
  for (const char16_t* miss : {u"zone one", u"(UTC-05:00) One", static_cast<const char16_t*>(nullptr)})
    EXPECT_EQ(table.FindByStandardName(miss), nullptr);
  // The entries found above are not used after this point, since clearing takes them out of the
  // table.
  table.Clear();
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.FindByStandardName(u"Zone One"), nullptr);
}

TEST_F(Clock, TableFromTheTzDatabaseWithoutKeys) {
  CTimeZoneList table;
  // With no zone keys in the registry, Load still succeeds and builds the table from the tz
  // database.
  ASSERT_EQ(table.Load(), S_OK);
  // Only a lower bound, because the number of zones depends on the tz data installed on the
  // machine.
  EXPECT_GE(table.Count(), 100u);
  const CTimeZoneEntry* eastern = table.FindByStandardName(u"Eastern Standard Time");
  ASSERT_NE(eastern, nullptr);
  ASSERT_NE(eastern->Display(), nullptr);
  EXPECT_EQ(*eastern->Display(), u"(UTC-05:00) Eastern Standard Time (America/New_York)");
  // Checks the same order as for registry keys: the bias never rises from one entry to the next.
  for (std::size_t i = 1; i < table.Count(); ++i)
    EXPECT_GE(table.Entry(i - 1)->Information().Bias, table.Entry(i)->Information().Bias);
}

// ---- The driver ----------------------------------------------------------------------

TEST_F(Clock, ClassDataAndForm) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.SysClock", &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_CSysClockDriver));
  ComPtr<IKiv2Driver> driver;
  // Goes through the registration and the class factory, unlike NewClock, so it also tests that
  // the ProgID leads to a working class.
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKiv2Driver,
                             driver.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IPersistStreamInit> init;
  ASSERT_EQ(driver->QueryInterface(IID_IPersistStreamInit, init.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(init->InitNew(), S_OK);
  Bstr text;
  EXPECT_EQ(driver->get_Typename(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"Time_Date");
  EXPECT_EQ(driver->get_TypeDescription(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"Time/Date driver using the system clock");
  // No name has been given, so the type name stands in for it.
  EXPECT_EQ(driver->get_Name(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"Time_Date");
  ComPtr<IPictureDisp> image;
  ASSERT_EQ(driver->get_TypeImage(image.ReleaseAndGetAddressOf()), S_OK);
  // get_TypeImage hands out the dispatch interface; the handle and the type are read through
  // IPicture.
  ComPtr<IPicture> picture;
  ASSERT_EQ(image->QueryInterface(IID_IPicture, picture.ReleaseAndGetVoidAddressOf()), S_OK);
  OLE_HANDLE handle = 0;
  SHORT type = 0;
  EXPECT_EQ(picture->get_Handle(&handle), S_OK);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(picture->get_Type(&type), S_OK);
  EXPECT_EQ(type, PICTYPE_ICON);
  for (const IID* iid : {&IID_IKiv2ClockDriver, &IID_IKiv2Driver, &IID_IZLXmlPersist,
                         &IID_IPersistFile}) {
    ComPtr<IUnknown> answer;
    EXPECT_EQ(driver->QueryInterface(*iid, answer.ReleaseAndGetVoidAddressOf()), S_OK);
  }

  // Registered in the object and driver categories under "SysClock".
  for (const GUID* category : {&CATID_Kiv2Object, &CATID_Kiv2Driver}) {
    // Registration stores the class as a subkey of each category, with the type name as its
    // default value.
    const std::u16string path = u"Component Categories\\" + platform::GuidToString(*category) +
                                u"\\" + platform::GuidToString(CLSID_CSysClockDriver);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS)
        << platform::Utf16ToUtf8(path);
    char16_t value[64] = {};
    DWORD size = sizeof value;
    EXPECT_EQ(
        RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(value), u"SysClock");
    RegCloseKey(key);
  }
}

TEST_F(Clock, ChildTypesPagesLinkAndOutputs) {
  ComPtr<IKiv2ClockDriver> clock = NewClock();
  ComPtr<IZLBindContextPrivate> priv;
  ASSERT_EQ(clock->QueryInterface(IID_IZLBindContextPrivate, priv.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // With both ProgIDs gone, the answer must still have two elements, each a null GUID. Callers can
  // therefore rely on the positions: table first, stored procedure second.
  RegDeleteTree(HKEY_CLASSES_ROOT, u"ZKiv2.Table");
  RegDeleteTree(HKEY_CLASSES_ROOT, u"ZKiv2.StoredProc");
  CAUUID types{};
  ASSERT_EQ(priv->GetChildTypes(&types), S_OK);
  ASSERT_EQ(types.cElems, 2u);
  EXPECT_TRUE(IsEqualGUID(types.pElems[0], GUID{}));
  EXPECT_TRUE(IsEqualGUID(types.pElems[1], GUID{}));
  CoTaskMemFree(types.pElems);
  const CLSID table = platform::MakeGuid("11111111-2222-3333-4444-555555555501");
  const CLSID procedure = platform::MakeGuid("11111111-2222-3333-4444-555555555502");
  // Only the CLSID subkey is written, which is enough to resolve a ProgID; no such class needs to
  // exist.
  for (const auto& [progId, clsid] :
       {std::pair{u"ZKiv2.Table", u"{11111111-2222-3333-4444-555555555501}"},
        std::pair{u"ZKiv2.StoredProc", u"{11111111-2222-3333-4444-555555555502}"}}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (std::u16string(progId) + u"\\CLSID").c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    clocktest::WriteText(key, nullptr, clsid);
    RegCloseKey(key);
  }
  // The same clock object now gives the new ids, so the ProgIDs are resolved on each call and not
  // kept from the first one.
  ASSERT_EQ(priv->GetChildTypes(&types), S_OK);
  ASSERT_EQ(types.cElems, 2u);
  EXPECT_TRUE(IsEqualGUID(types.pElems[0], table));
  EXPECT_TRUE(IsEqualGUID(types.pElems[1], procedure));
  CoTaskMemFree(types.pElems);
  EXPECT_EQ(priv->GetChildTypes(nullptr), E_POINTER);

  ComPtr<IKiv2CommandPages> pages;
  ASSERT_EQ(clock->QueryInterface(IID_IKiv2CommandPages, pages.ReleaseAndGetVoidAddressOf()), S_OK);
  CAUUID list{};
  // No command is needed to ask for the pages, but the output list is required.
  ASSERT_EQ(pages->GetCommandPages(nullptr, &list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_TRUE(IsEqualGUID(list.pElems[0], CLSID_CPPTimeQuery));
  CoTaskMemFree(list.pElems);
  EXPECT_EQ(pages->GetCommandPages(nullptr, nullptr), E_POINTER);

  ComPtr<IKiv2Object> linked;
  ASSERT_EQ(clock->ResolveLink(linked.ReleaseAndGetAddressOf()), S_OK);
  // Compares COM identity, since the two pointers have different interface types. The clock
  // resolves to itself.
  EXPECT_TRUE(platform::IsSameObject(linked.Get(), clock.Get()));
  BSTR info = reinterpret_cast<BSTR>(static_cast<uintptr_t>(0x5678));
  EXPECT_EQ(clock->GetDriverInfo(&info), S_OK);
  EXPECT_EQ(info, nullptr);
  LONG cookie = 0;
  EXPECT_EQ(clock->AdviseQuery(NewCommand(nullptr).Get(), &cookie), E_NOTIMPL);
  platform::Variant result;
  BSTR mime = nullptr;
  // The two failures have different codes: a missing command is an invalid argument, a missing
  // output pointer is E_POINTER.
  EXPECT_EQ(clock->ExecuteCommand(nullptr, &mime, result.Out()), E_INVALIDARG);
  EXPECT_EQ(clock->ExecuteCommand(NewCommand(nullptr).Get(), nullptr, result.Out()), E_POINTER);
}

TEST_F(Clock, CounterFollowsTheTicks) {
  ComPtr<IKiv2ClockDriver> clock = NewClock();
  EXPECT_EQ(Counter(clock.Get()), "00:00:00.000");  // never connected
  TestClockSource source;
  Of(clock).SetClockSource(&source);
  // 3,723,004 ms is 1 h, 2 min, 3 s and 4 ms. Hours are not folded into days, so 360,000,000 ms
  // reads as 100 hours. The last case is 4,294,967,301 ms, or 1193 h, 2 min and 47.301 s; a 32-bit
  // count would have wrapped to 5 ms.
  const struct {
    ULONGLONG elapsed;
    const char* text;
  } cases[] = {
      {0, "00:00:00.000"},
      {3'723'004, "01:02:03.004"},
      {360'000'000, "100:00:00.000"},
      {(1ULL << 32) + 5, "1193:02:47.301"},  // past the 32-bit wrap
  };
  const ULONGLONG start = source.ms.load();
  for (const auto& c : cases) {
    // Each time is set from the common start and not added to the previous case, so the cases do
    // not build on one another.
    source.ms = start + c.elapsed;
    // The counter shows the time of the last tick, so the tick has to come before the query.
    EXPECT_TRUE(Of(clock).OnTick());
    EXPECT_EQ(Counter(clock.Get()), c.text) << c.elapsed;
  }
  // The source is declared after the clock and so is destroyed first; the clock must let go of it
  // before that.
  Of(clock).SetClockSource(nullptr);
}

TEST_F(Clock, CommandTextsAndZones) {
  ComPtr<IKiv2ClockDriver> clock = NewClock();
  for (const char16_t* text : {u"counter", u"Counter"})
    EXPECT_EQ(Execute(clock.Get(), NewCommand(text).Get()).vt, VT_BSTR);
  // Only the whole word asks for the counter, in upper or lower case. A trailing space, an empty
  // text or none at all gives the date.
  for (const char16_t* text : {u"COUNTER ", u"", static_cast<const char16_t*>(nullptr)})
    EXPECT_EQ(Execute(clock.Get(), NewCommand(text).Get()).vt, VT_DATE);

  platform::test::ScopedEnv tz("TZ", ":Asia/Tokyo");
  // Makes the C library take up the Tokyo setting before the driver works out local time.
  tzset();
  platform::test::ScopedFakeClock now(2024, 7, 1, 12, 0, 0);
  // A null zone adds no parameter at all, which differs from a parameter holding an unusable
  // value.
  const auto withZone = [&](const VARIANT* zone) {
    ComPtr<IZLCACommand> command = NewCommand(u"Time");
    if (zone) {
      EXPECT_EQ(command->put_ParamValue(0, Bstr(u"@TimeZone").Get(), *zone), S_OK);
    }
    return TimeOfDay(Execute(clock.Get(), command.Get()));
  };
  const platform::Variant eastern{std::u16string_view(u"Eastern Standard Time")};
  const platform::Variant lower{std::u16string_view(u"eastern standard time")};
  const platform::Variant display{
      std::u16string_view(u"(UTC-05:00) Eastern Standard Time (America/New_York)")};
  platform::Variant number;
  number.vt = VT_I4;
  number.lVal = 5;
  // The fake time of 12:00 is 08:00 in New York in July, under daylight time at UTC-4, and 21:00
  // in Tokyo at UTC+9.
  EXPECT_EQ(withZone(&eastern), "08:00");
  // Here the name has to match exactly, while the property page ignores case. Every zone that is
  // not recognised falls back to the machine's own, without an error.
  EXPECT_EQ(withZone(&lower), "21:00");
  EXPECT_EQ(withZone(&display), "21:00");
  EXPECT_EQ(withZone(&number), "21:00");
  EXPECT_EQ(withZone(nullptr), "21:00");
  tzset();
}

TEST_F(Clock, TickRaisesTheValueEventOnlyWithSinks) {
  EventProbe probe;
  ComPtr<IKiv2ClockDriver> clock = NewClock();
  TestClockSource source;
  Of(clock).SetClockSource(&source);
  // No sink: nothing is raised, so a sink added afterwards hears nothing.
  EXPECT_TRUE(Of(clock).OnTick());
  Listen(clock.Get(), probe);
  EXPECT_EQ(probe.Count(), 0u);

  // The time the sinks take comes off the next wait.
  probe.during = [&](UINT) { source.ms += 30; };
  EXPECT_TRUE(Of(clock).OnTick());
  EXPECT_EQ(probe.ValueEvents(), 1u);
  // The period is 1000 ms and the hook moved the clock by 30 ms, so 970 ms remain.
  EXPECT_EQ(Of(clock).WaitTimeout(), 970u);
  probe.during = [&](UINT) { source.ms += 1500; };
  EXPECT_TRUE(Of(clock).OnTick());
  EXPECT_EQ(probe.ValueEvents(), 2u);
  // The sinks took 1500 ms, longer than the period. Subtracting that would go below zero, so a
  // full period is waited instead.
  EXPECT_EQ(Of(clock).WaitTimeout(), 1000u);
  // The hook refers to a local variable, so it is removed before the end of the test.
  probe.during = nullptr;
  Of(clock).SetClockSource(nullptr);
}

TEST_F(Clock, ConnectedClockTicksOnItsThreadUntilDisconnected) {
  platform::test::LogCapture log;
  EventProbe probe;
  // An auto-reset event: each successful wait uses up one signal, and ticks that come between two
  // waits merge into one.
  HANDLE tick = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(tick, nullptr);
  // Filled on the tick thread without a lock. The test reads both vectors only after Disconnect
  // has ended that thread.
  std::vector<ULONGLONG> stamps;
  std::vector<DWORD> threads;
  {
    ComPtr<IKiv2ClockDriver> clock = NewClock();
    Listen(clock.Get(), probe);
    // Installed before Connect starts the thread, because the probe reads the hook without a lock.
    probe.during = [&](UINT code) {
      if (code != ZL_EVENT_VALUE) return;
      stamps.push_back(platform::MonotonicMilliseconds());
      threads.push_back(GetCurrentThreadId());
      SetEvent(tick);
    };
    LONG error = -1;
    ASSERT_EQ(clock->Connect(&error), S_OK);
    EXPECT_EQ(error, 0);
    // The limit is far above the one-second period, so a slow machine passes and a dead thread
    // fails the test instead of hanging it.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(WaitForSingleObject(tick, 30'000), WAIT_OBJECT_0);
    const DWORD thread = Of(clock).TickThread().ThreadId();
    EXPECT_NE(thread, 0u);
    EXPECT_NE(thread, GetCurrentThreadId());
    // A second Connect keeps the one thread and restarts the counter.
    ASSERT_EQ(clock->Connect(&error), S_OK);
    // The same thread id shows that the running thread was kept and not replaced.
    EXPECT_EQ(Of(clock).TickThread().ThreadId(), thread);
    ASSERT_EQ(WaitForSingleObject(tick, 30'000), WAIT_OBJECT_0);
    // The fixed-width fields make a plain string comparison follow the time. Without a restart,
    // the counter would also include the three ticks before the second Connect.
    EXPECT_LT(Counter(clock.Get()), "00:00:02");

    EXPECT_EQ(clock->Disconnect(), S_OK);
    // The handle is already gone when Disconnect returns, so the caller need not wait for the
    // thread.
    EXPECT_EQ(Of(clock).TickThread().ThreadHandle(), nullptr);
    const std::string last = Counter(clock.Get());
    // Waits for more than two periods, so a thread that was still ticking would have signalled.
    EXPECT_EQ(WaitForSingleObject(tick, 2'500), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(Counter(clock.Get()), last);
    // No tick can run any more, so the hook can be removed without a lock.
    probe.during = nullptr;
    // Every tick came on the tick thread, a value event each, at least half
    // a period apart.
    ASSERT_GE(stamps.size(), 4u);
    EXPECT_EQ(stamps.size(), probe.ValueEvents());
    for (const DWORD id : threads) EXPECT_EQ(id, thread);
    // Compares only the first three ticks, all waited for before the second Connect, which may
    // shift the rhythm of the later ones.
    for (std::size_t i = 1; i < 3; ++i) EXPECT_GE(stamps[i] - stamps[i - 1], 500u);
  }
  CloseHandle(tick);
  // Looked at after the clock has been released, so messages from its destruction are included.
  for (const auto& line : log.Lines()) EXPECT_EQ(line.find("abandoned"), std::string::npos) << line;
}

TEST_F(Clock, ConnectsAndDisconnectsItsChildren) {
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_FAKE_DRIVER_MODULE), S_OK);
  ComPtr<IKiv2ClockDriver> clock = NewClock();
  ComPtr<IFakeDriver> child;
  ASSERT_EQ(CoCreateInstance(CLSID_CFakeDriver, nullptr, CLSCTX_ALL, IID_IFakeDriver,
                             child.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // The child has to be added before Connect, which passes the connection on to the children
  // present at that time.
  ASSERT_EQ(clock->AddChild(child.Get()), S_OK);
  LONG error = 0;
  ASSERT_EQ(clock->Connect(&error), S_OK);
  LONG connects = 0, disconnects = 0;
  child->get_ConnectCount(&connects);
  // One Connect on the clock reaches the child exactly once, and Disconnect below does likewise.
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(clock->Disconnect(), S_OK);
  child->get_DisconnectCount(&disconnects);
  EXPECT_EQ(disconnects, 1);
}

TEST_F(Clock, SavedByADriverManagerAndLoadedBack) {
  CLSID managerClsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.DriverManager", &managerClsid), S_OK);
  // Used twice: one manager saves, and a new one loads, so nothing can be carried over in memory.
  const auto newManager = [&] {
    ComPtr<IKiv2DriverManager> manager;
    EXPECT_EQ(CoCreateInstance(managerClsid, nullptr, CLSCTX_ALL, IID_IKiv2DriverManager,
                               manager.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return manager;
  };
  ComPtr<IKiv2DriverManager> manager = newManager();
  ComPtr<IKiv2Driver> clock;
  ASSERT_EQ(CoCreateInstance(CLSID_CSysClockDriver, nullptr, CLSCTX_ALL, IID_IKiv2Driver,
                             clock.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // Differs from the default "Time_Date", so finding it after loading shows that the name was
  // really stored.
  ASSERT_EQ(clock->put_Name(Bstr(u"Stadium Clock").Get()), S_OK);
  GUID id{};
  ComPtr<IZLBindContextPrivate> priv;
  ASSERT_EQ(clock->QueryInterface(IID_IZLBindContextPrivate, priv.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // Kept from before the save, to be compared with the id of the loaded clock.
  priv->GetID(&id);
  ASSERT_EQ(manager->AddChild(clock.Get()), S_OK);
  ASSERT_EQ(manager->Save(), S_OK);

  const auto folder = Home() / "ProgramData" / "Zanovar" / "common" / "kiv2";
  std::string file;
  // The test does not depend on the file's name; it reads every file in the folder and keeps one
  // that holds a SysClock element.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().find("<SysClock") != std::string::npos) file = text.str();
  }
  ASSERT_FALSE(file.empty());
  const std::size_t root = file.find("<SysClock");
  // Cuts out the start tag up to its closing bracket, so attributes of nested elements cannot
  // satisfy the search.
  const std::string tag = file.substr(root, file.find('>', root) - root);
  std::size_t at = 0;
  for (const char* attribute :
       {"clsid=\"{6171FF31-9A30-11D7-BAF1-0020ED33F64B}\"", "Name=\"Stadium Clock\"", "ElementID=",
        "Order=", "Enabled=", "Persist="}) {
    // Each search begins where the previous attribute was found, so the attributes must also
    // appear in the listed order.
    const std::size_t found = tag.find(attribute, at);
    ASSERT_NE(found, std::string::npos) << attribute << " in " << tag;
    at = found;
  }

  ComPtr<IKiv2DriverManager> loaded = newManager();
  ASSERT_EQ(loaded->Load(), S_OK);
  ComPtr<IZLBindContext> child;
  // The manager held only the clock when it was saved, so the clock must be the first child after
  // loading.
  ASSERT_EQ(loaded->get_FirstChild(child.ReleaseAndGetAddressOf()), S_OK);
  Bstr name;
  child->get_Name(name.Out());
  EXPECT_EQ(name.View(), u"Stadium Clock");
  ComPtr<IZLBindContextPrivate> loadedPriv;
  ASSERT_EQ(child->QueryInterface(IID_IZLBindContextPrivate, loadedPriv.ReleaseAndGetVoidAddressOf()),
            S_OK);
  GUID loadedId{};
  loadedPriv->GetID(&loadedId);
  // The id belongs to the saved form, so the loaded clock has the same identity as the original
  // and not a fresh one.
  EXPECT_TRUE(IsEqualGUID(loadedId, id));
  ComPtr<IKiv2ClockDriver> asClock;
  // Shows that the manager created a real clock driver from the file and not just a general child
  // with the right name.
  EXPECT_EQ(child->QueryInterface(IID_IKiv2ClockDriver, asClock.ReleaseAndGetVoidAddressOf()), S_OK);
}

}  // namespace
