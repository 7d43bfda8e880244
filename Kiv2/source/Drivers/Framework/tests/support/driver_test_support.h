// What the tests of every sports driver check and prepare alike: the
// driver's settings key, its log and saved files, its registration,
// interfaces and pages, its saved configuration, its queries and streams,
// the host's event sink, and the driver manager that files it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "CSportsDBClient.h"
#include "CZLEventNotifyImpl.h"
#include "DriverHelpers.h"
#include "Kiv2.h"
#include "XmlHelpers.h"
#include "hold_bound.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/messages.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"

namespace driverframework_test {

// A delivery's bytes as a stream hands them to a driver (a byte array).
inline platform::Variant Bytes(const uint8_t* data, size_t size) {
  platform::Variant value;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
  void* bytes = nullptr;
  SafeArrayAccessData(array, &bytes);
  if (size) std::copy(data, data + size, static_cast<uint8_t*>(bytes));
  SafeArrayUnaccessData(array);
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  return value;
}

// The file's bytes as they stand (empty when it cannot be read).
inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// How often `what` stands in `text`, overlapping matches counted.
inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// How many reports holding `what` a driver log shows: a line counts once, a
// count line of the log's repeat rule ("<text> (N times since HH:MM:SS)") N
// times. Repeats within a minute are only counted until the minute is over,
// so the tally is whole once the log is closed (by the release of its last
// driver), which writes the counts still open.
inline size_t ReportsOf(const std::string& log, const std::string& what) {
  static const std::regex countLine(R"( \((\d+) times since \d\d:\d\d:\d\d\)\r?$)");
  size_t reports = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(what) == std::string::npos) continue;
    std::smatch match;
    reports += std::regex_search(line, match, countLine) ? std::stoul(match[1].str()) : 1;
  }
  return reports;
}

// Writes the REG_SZ `name` under HKEY_LOCAL_MACHINE\<settingsKey>, creating
// the key.
inline void SetSettingText(LPCOLESTR settingsKey, LPCOLESTR name, const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, settingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The object answers every interface in `iids`.
inline void ExpectInterfaces(IUnknown* object, std::initializer_list<const IID*> iids) {
  for (const IID* iid : iids) {
    platform::ComPtr<IUnknown> other;
    EXPECT_EQ(object->QueryInterface(*iid, other.ReleaseAndGetVoidAddressOf()), S_OK);
  }
}

// The driver names `pages` as its property pages, in that order, and
// `commandPage` alone for a command, refusing null arguments.
inline void ExpectDriverPages(IUnknown* driver, const std::vector<CLSID>& pages,
                              REFCLSID commandPage) {
  using platform::ComPtr;
  ComPtr<ISpecifyPropertyPages> specify;
  ASSERT_EQ(driver->QueryInterface(IID_ISpecifyPropertyPages, specify.ReleaseAndGetVoidAddressOf()),
            S_OK);
  CAUUID given{};
  ASSERT_EQ(specify->GetPages(&given), S_OK);
  ASSERT_EQ(given.cElems, pages.size());
  for (size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(IsEqualCLSID(given.pElems[i], pages[i])) << i;
  CoTaskMemFree(given.pElems);

  ComPtr<IKiv2CommandPages> commandPages;
  ASSERT_EQ(driver->QueryInterface(IID_IKiv2CommandPages, commandPages.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(CreateTextCommand(u"SELECT 1", command.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(commandPages->GetCommandPages(command.Get(), &given), S_OK);
  ASSERT_EQ(given.cElems, 1u);
  EXPECT_TRUE(IsEqualCLSID(given.pElems[0], commandPage));
  CoTaskMemFree(given.pElems);
  EXPECT_EQ(commandPages->GetCommandPages(nullptr, &given), E_POINTER);
  EXPECT_EQ(commandPages->GetCommandPages(command.Get(), nullptr), E_POINTER);
}

// A new object of the class registered as `progId`, asked for `iid`.
template <class Interface>
HRESULT CreateByProgId(LPCOLESTR progId, REFIID iid, platform::ComPtr<Interface>& object) {
  CLSID clsid{};
  const HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid,
                          object.ReleaseAndGetVoidAddressOf());
}

// A new driver manager, created by ProgID.
inline HRESULT CreateDriverManager(platform::ComPtr<IKiv2DriverManager>& manager) {
  return CreateByProgId(u"ZKiv2.DriverManager", IID_IKiv2DriverManager, manager);
}

// The manager's child filed under `name` (as "<type>_0").
inline HRESULT ManagerChild(IKiv2DriverManager* manager, LPCOLESTR name,
                            platform::ComPtr<IZLBindContext>& child) {
  platform::Variant key;
  key.vt = VT_BSTR;
  key.bstrVal = SysAllocString(name);
  return manager->get_Child(key, child.ReleaseAndGetAddressOf());
}

// The default value of the key `path` under `root`: "<missing>" without
// the key, "<no value>" without the value.
inline std::u16string DefaultValue(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<missing>";
  OLECHAR text[256] = {};
  DWORD size = sizeof text - sizeof(OLECHAR);
  DWORD type = 0;
  const LONG result =
      RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? std::u16string(text) : u"<no value>";
}

// The class under `classKey` ("CLSID\\{...}") filed as a driver in every
// category a sports driver belongs to.
inline void ExpectInSportsDriverCategories(const std::u16string& classKey) {
  for (const GUID* category : {&CATID_Kiv2Object, &CATID_Kiv2Driver, &CATID_Kiv2Sports}) {
    OLECHAR id[64] = {};
    StringFromGUID2(*category, id, 64);
    EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, u"Component Categories\\" + std::u16string(id) +
                                                  u"\\" + classKey.substr(6)),
              u"Driver");
  }
}

// The module at `module` names the application `name` through its AppID.
inline void ExpectModuleApplication(const std::filesystem::path& module,
                                    const std::u16string& name) {
  const std::u16string moduleKey = u"AppID\\" + module.filename().u16string();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, moduleKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  OLECHAR guid[64] = {};
  DWORD size = sizeof guid - sizeof(OLECHAR);
  ASSERT_EQ(RegQueryValueEx(key, u"AppID", nullptr, nullptr, reinterpret_cast<LPBYTE>(guid), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, u"AppID\\" + std::u16string(guid)), name);
}

// The database file this process holds open whose name starts with
// `prefix` (its log aside), if any.
inline std::optional<std::filesystem::path> OpenDatabaseFile(const std::string& prefix) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.filename().string().rfind(prefix, 0) == 0 && target.extension() != ".log")
      return target;
  }
  return std::nullopt;
}

// Waits with the thread's loop pumped, so the driver's thread timers run.
template <class F>
bool PumpUntil(F done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  using Clock = std::chrono::steady_clock;
  auto loop = platform::CurrentThreadLoop();
  const auto deadline = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    loop->pump(Clock::now() + std::chrono::milliseconds(10));
  }
  return true;
}

// Pumps this thread's loop while `busy` holds (at most `bound`) and answers
// the longest turn of the loop: what a driver holding this thread stretches.
// A turn counts what it waited (platform::test::HoldMeter), not the time it
// stood in the run queue of a busy machine.
template <class F>
std::chrono::milliseconds LongestTurnWhile(F busy, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  auto loop = platform::CurrentThreadLoop();
  std::chrono::milliseconds longest{0};
  const auto end = Clock::now() + bound;
  while (busy() && Clock::now() < end) {
    const platform::test::HoldMeter turn;
    loop->pump(Clock::now() + std::chrono::milliseconds(10));
    longest = std::max(longest, turn.Waited());
  }
  return longest;
}

inline void PumpFor(std::chrono::milliseconds span) {
  using Clock = std::chrono::steady_clock;
  auto loop = platform::CurrentThreadLoop();
  const auto end = Clock::now() + span;
  while (Clock::now() < end) loop->pump(end);
}

// The text of the first `name` element of a query's answer, "(absent)"
// when it has none.
inline std::string Field(const std::string& records, const std::string& name) {
  const std::string open = "<" + name + ">";
  const size_t from = records.find(open);
  if (from == std::string::npos) return "(absent)";
  const size_t start = from + open.size();
  return records.substr(start, records.find("</" + name + ">", start) - start);
}

// The driver's answer to the query `sql`, as text.
inline std::string QueryText(IKiv2Object* driver, const char16_t* sql) {
  platform::ComPtr<IZLCACommand> command;
  EXPECT_EQ(CreateTextCommand(sql, command.ReleaseAndGetAddressOf()), S_OK);
  platform::Bstr mime;
  platform::Variant result;
  EXPECT_EQ(driver->ExecuteCommand(command.Get(), mime.Out(), result.Out()), S_OK)
      << platform::Utf16ToUtf8(sql);
  if (result.vt != VT_BSTR || !result.bstrVal) return {};
  return platform::Utf16ToUtf8(std::u16string_view(result.bstrVal, SysStringLen(result.bstrVal)));
}
inline size_t Rows(IKiv2Object* driver, const char16_t* sql) {
  return CountOf(QueryText(driver, sql), "<Record>");
}

// How long a host's call may hold its thread in the driver tests: their
// hold limit (the sanitizer build's tests share few cores). Checked on what
// the call waited (platform::test::HoldMeter), whatever the load.
#if defined(ZL_SANITIZED)
inline constexpr std::chrono::milliseconds kHostCallBound{1000};
#else
inline constexpr std::chrono::milliseconds kHostCallBound{100};
#endif

// Stores a league `id` through the module's database client: a store as a
// feed's or a page's, which an advised query of LEAGUES hears.
inline HRESULT StoreLeague(const char16_t* id) {
  platform::ComPtr<IXMLDOMDocument> document;
  const std::u16string records =
      std::u16string(u"<Records><Table name=\"LEAGUES\" action=\"Update\"/><Record "
                     u"Table=\"LEAGUES\"><LGID>") +
      id + u"</LGID><NAME>Test</NAME></Record></Records>";
  const HRESULT hr = LoadXmlDocument(document.ReleaseAndGetAddressOf(), records.c_str());
  if (FAILED(hr)) return hr;
  return CSportsDBClient::Instance().PersistDocument(document.Get());
}

// Waits as a host's first query after Connect does: the query is answered
// once the driver's set-up on its worker (tables, rules, lookups) has run;
// the feed's first open may still be under way.
inline void AwaitSetUp(IUnknown* driver) {
  platform::ComPtr<IKiv2Object> object;
  ASSERT_EQ(driver->QueryInterface(IID_IKiv2Object, object.ReleaseAndGetVoidAddressOf()), S_OK);
  QueryText(object.Get(), u"SELECT 1");
}

// Waits, the thread's loop served, until the worker's whole set-up pass has
// run, the feed's first open included: for a test that looks at the feed's
// streams right after Connect. `driver` is the driver's class.
template <class Driver>
void AwaitFeedOpen(Driver* driver) {
  ASSERT_TRUE(PumpUntil([driver] { return driver->SetUpPassEnded(); }));
}

// The driver's stream `index`, and whether it is open.
template <class Driver>
platform::ComPtr<IZLStreamFile> StreamOf(Driver* driver, LONG index) {
  platform::ComPtr<IZLStreamFile> stream;
  EXPECT_EQ(driver->get_StreamPtr(index, stream.ReleaseAndGetAddressOf()), S_OK);
  return stream;
}
template <class Driver>
bool IsOpen(Driver* driver, LONG index) {
  platform::ComPtr<IZLStreamFile> stream = StreamOf(driver, index);
  VARIANT_BOOL open = VARIANT_FALSE;
  if (stream) stream->get_IsOpen(&open);
  return open == VARIANT_TRUE;
}

// The host's callback sink: records the events it gets, from any thread.
struct EventLog {
  struct Event {
    UINT code;
    VARTYPE vt;
    LONG value;
    platform::ComPtr<IUnknown> object;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Event> events;

  static void Callback(void* self, LONG_PTR, UINT code, VARIANT* param, void*) {
    auto* log = static_cast<EventLog*>(self);
    Event event{code, param ? param->vt : VARTYPE(VT_EMPTY), 0, {}};
    if (param && param->vt == VT_I4) event.value = param->lVal;
    if (param && param->vt == VT_DISPATCH && param->pdispVal)
      param->pdispVal->QueryInterface(IID_IUnknown, event.object.ReleaseAndGetVoidAddressOf());
    std::lock_guard<std::mutex> guard(log->lock);
    log->events.push_back(std::move(event));
    log->changed.notify_all();
  }
  size_t CountOf(UINT code) {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                             [&](const Event& e) { return e.code == code; }));
  }
  // Whether `count` events `code` came within `bound`.
  bool WaitFor(UINT code, size_t count, std::chrono::milliseconds bound = std::chrono::seconds(8)) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, bound, [&] {
      return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const Event& e) {
               return e.code == code;
             })) >= count;
    });
  }
  std::vector<Event> Take() {
    std::lock_guard<std::mutex> guard(lock);
    return std::exchange(events, {});
  }
};

// `sink` on the driver's event notification; the cookie to clear it with.
inline ULONG Advise(IUnknown* driver, EventLog& sink) {
  platform::ComPtr<IZLEventNotifyEx> notify;
  EXPECT_EQ(driver->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ULONG cookie = 0;
  EXPECT_EQ(
      notify->SetNotifyCallbackEx(&sink, reinterpret_cast<void*>(&EventLog::Callback), 0, &cookie),
      S_OK);
  return cookie;
}
inline void Unadvise(IUnknown* driver, ULONG cookie) {
  platform::ComPtr<IZLEventNotifyEx> notify;
  driver->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf());
  notify->ClearNotifyEx(cookie);
}

// The host's first calls after `driver`'s Connect answer within
// kHostCallBound: the advise of a query of LEAGUES, then that query.
inline void ExpectFirstCallsNotHeld(IKiv2Object* driver) {
  using platform::test::WaitsWithin;
  platform::ComPtr<IZLCACommand> leagues;
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM LEAGUES", leagues.ReleaseAndGetAddressOf()), S_OK);
  LONG cookie = 0;
  EXPECT_TRUE(WaitsWithin(kHostCallBound, [&] {
    EXPECT_EQ(driver->AdviseQuery(leagues.Get(), &cookie), S_OK);
  })) << "AdviseQuery";
  EXPECT_TRUE(WaitsWithin(kHostCallBound, [&] {
    EXPECT_GT(Rows(driver, u"SELECT * FROM LEAGUES"), 0u);
  })) << "the first query";
}

// While another driver of the module waits on its feed: `driver`'s query of
// LEAGUES and a store of a league answer within kHostCallBound, and the
// store's change reaches `sink` through the query of LEAGUES advised on
// `driver`. `log` gives the driver's log for a failure.
template <class Log>
void ExpectQueryAndStoreNotHeld(IKiv2Object* driver, EventLog& sink, Log log) {
  using platform::test::WaitsWithin;
  EXPECT_TRUE(WaitsWithin(kHostCallBound, [&] {
    EXPECT_GT(Rows(driver, u"SELECT * FROM LEAGUES"), 0u);
  })) << "the query";
  sink.Take();
  EXPECT_TRUE(WaitsWithin(kHostCallBound, [&] { EXPECT_EQ(StoreLeague(u"9902"), S_OK); }))
      << "the store";
  EXPECT_TRUE(sink.WaitFor(ZL_EVENT_VALUE, 2, kHostCallBound)) << log();
}

// How long a driver may hold the caller's thread (Disconnect, a timer pass,
// one turn of the caller's loop). The drivers aim at a tenth of a second; a
// sanitizer build running many tests at once on few cores is given ten times
// that, so that only a real hold (a download, a whole read pass) fails.
#if defined(ZL_SANITIZED)
inline constexpr std::chrono::milliseconds kHoldBound{1000};
#else
inline constexpr std::chrono::milliseconds kHoldBound{100};
#endif

// Whether `condition` came to hold within `ms` milliseconds.
template <class Condition>
bool Eventually(Condition condition, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A handler that holds every caller until released, counting them in: a
// driver's worker stuck in the host's code.
struct BlockingLatch {
  std::mutex lock;
  std::condition_variable changed;
  int entered = 0;
  bool release = false;

  // Counts the caller in and holds it until Release (20 s at most).
  void Enter() {
    std::unique_lock<std::mutex> guard(lock);
    ++entered;
    changed.notify_all();
    changed.wait_for(guard, std::chrono::seconds(20), [&] { return release; });
  }
  // The host's callback entering the latch for the events `Code` alone.
  template <UINT Code>
  static void CallbackOn(void* self, LONG_PTR, UINT code, VARIANT*, void*) {
    if (code == Code) static_cast<BlockingLatch*>(self)->Enter();
  }
  // Whether `count` callers are in, within 20 s.
  bool WaitEntered(int count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return entered == count; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> guard(lock);
      release = true;
    }
    changed.notify_all();
  }
  int Entered() {
    std::lock_guard<std::mutex> guard(lock);
    return entered;
  }
};

// The driver's configuration as its XML persistence saves it.
inline HRESULT SaveXml(IUnknown* driver, platform::Bstr& xml) {
  platform::ComPtr<IZLXmlPersist> persist;
  EXPECT_EQ(driver->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
  return persist->SaveXml(0, xml.Out());
}
inline HRESULT SaveXml(IUnknown* driver, std::u16string& xml) {
  platform::Bstr text;
  const HRESULT hr = SaveXml(driver, text);
  xml = std::u16string(text.View());
  return hr;
}
inline HRESULT LoadXml(IUnknown* driver, const std::u16string& xml) {
  platform::ComPtr<IZLXmlPersist> persist;
  EXPECT_EQ(driver->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
  return persist->LoadXml(0, platform::Bstr(xml).Get());
}

// The bytes the driver's stream persistence writes.
inline std::vector<unsigned char> SaveStream(IUnknown* driver) {
  platform::ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  platform::ComPtr<IPersistStreamInit> persist;
  EXPECT_EQ(driver->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()),
            S_OK);
  EXPECT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  std::vector<unsigned char> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  return bytes;
}
inline HRESULT LoadStream(IUnknown* driver, const std::vector<unsigned char>& bytes) {
  platform::ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  platform::ComPtr<IPersistStreamInit> persist;
  EXPECT_EQ(driver->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return persist->Load(stream.Get());
}

// A number property's value as its getter answers it (-1 when it gives none).
template <class Driver>
LONG Number(Driver* driver, std::type_identity_t<HRESULT (Driver::*)(LONG*)> get) {
  LONG value = -1;
  EXPECT_EQ((driver->*get)(&value), S_OK);
  return value;
}

// A text property's value as its getter answers it.
template <class Driver>
std::u16string Text(Driver* driver, std::type_identity_t<HRESULT (Driver::*)(BSTR*)> get) {
  platform::Bstr text;
  EXPECT_EQ((driver->*get)(text.Out()), S_OK);
  return std::u16string(text.View());
}

}  // namespace driverframework_test
