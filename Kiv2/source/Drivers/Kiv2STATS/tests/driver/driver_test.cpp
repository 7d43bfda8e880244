// The STATS driver on the real core, sports database and stream library,
// created by ProgID from a fresh registry (timers: from the linked code).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CSTATSDriver.h"
#include "DriverHelpers.h"
#include "Kiv2STATS.h"
#include "fake_clock.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "damaged_xml.h"
#include "driver_test_support.h"
#include "golden_table.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using driverframework_test::CountOf;
using driverframework_test::EventLog;
using driverframework_test::LoadXml;
using driverframework_test::Number;
using driverframework_test::ReadFileBytes;
using driverframework_test::ReportsOf;
using driverframework_test::SaveXml;
using driverframework_test::Text;
using driverframework_test::Unadvise;

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// COM gives one object a single IUnknown pointer, whatever interface it is asked through, so two
// pointers name the same object exactly when their identities are equal. ExpectPairs relies on
// this to match the object in an event with the advised command. The returned ComPtr holds its own
// reference while the comparison runs.
ComPtr<IUnknown> Identity(IUnknown* object) {
  ComPtr<IUnknown> identity;
  object->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
  return identity;
}

// Whether this process holds the sports database's file open.
bool DatabaseFileOpen() {
  // On Linux the entries of /proc/self/fd are links to what the descriptors refer to. The match is
  // by file name alone, so the folder does not matter, and one descriptor opened by any driver or
  // thread of the process is enough for true.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // Other threads may close a descriptor between the listing and this read. The error_code form
    // makes such an entry count as no match instead of throwing.
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target.filename() == "StatsSports.sqlite3") return true;
  }
  return false;
}

// Shared base of the tests: a registry of its own, the modules registered in it, and a driver
// folder that holds the translation rules and receives the log. The helpers are static where they
// can be, so that threads and derived fixtures can use them without a fixture object.
class StatsDriver : public platform::test::FreshRegistry {
 protected:
  // The base goes first because the registrations and the DriverFolder setting are written into
  // the registry it prepares, and folder_ is built from Home(). The rules are in place before a
  // test can create its driver; a test that wants them missing or different changes the folder
  // afterwards.
  void SetUp() override {
    FreshRegistry::SetUp();
    // The driver needs the core, the sports database and the stream modules as well as its own, so
    // a failed registration stops the set-up here. Google Test then skips the test body, and the
    // message names the module.
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSTCP_MODULE,
                               KIV2STATS_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    folder_ = Home() / "driver";
    fs::create_directories(folder_);
    fs::copy_file(fs::path(STATS_RULES), folder_ / "trans_statsinc.xml");
    SetDriverFolder(folder_);
  }

  // Writes the setting under the driver's own key. A test that needs another folder, or none, has
  // to change it before it creates the driver under test.
  static void SetDriverFolder(const fs::path& folder) {
    driverframework_test::SetSettingText(CSTATSDriver::kSettingsKey, u"DriverFolder",
                                         platform::Utf8ToUtf16(folder.string()));
  }

  // Goes through the registry by ProgID, so it works only while the needed modules are registered.
  // The timer tests use Make instead, which takes the linked class directly.
  static HRESULT Create(ComPtr<ISTATSDriver>& driver) {
    return driverframework_test::CreateByProgId(u"Kiv2STATS.STATSDriver", IID_ISTATSDriver, driver);
  }

  // Reads the whole file again at each call, so a result is a snapshot. The log may hold back a
  // repeated message as a count and write it later; a plain CountOf taken while a driver lives can
  // therefore be lower than the number of reports made.
  std::string Log() const { return ReadFileBytes(folder_ / "stats.log"); }

  // Hands the driver's result back unjudged, so that callers can also test refusals. The command
  // is checked with EXPECT because ASSERT needs a function that returns void.
  static HRESULT Execute(ISTATSDriver* driver, const char16_t* sql, Bstr& mime,
                         platform::Variant& result) {
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(CreateTextCommand(sql, command.ReleaseAndGetAddressOf()), S_OK);
    return driver->ExecuteCommand(command.Get(), mime.Out(), result.Out());
  }

  // Runs a query that must succeed and counts its rows by the text "<Record>". The enclosing
  // "<Records>" does not match, since an "s" stands where the ">" is expected, so an empty set
  // "<Records/>" gives 0. A result that is not a string also gives 0, after the earlier checks
  // have had their say.
  static size_t Records(ISTATSDriver* driver, const char16_t* sql) {
    Bstr mime;
    platform::Variant result;
    EXPECT_EQ(Execute(driver, sql, mime, result), S_OK) << U8(sql);
    EXPECT_EQ(mime.View(), u"text/xml");
    if (result.vt != VT_BSTR) return 0;
    return CountOf(U8(std::u16string_view(result.bstrVal, SysStringLen(result.bstrVal))), "<Record>");
  }

  // Stores a record-set document through the driver's own import.
  HRESULT Import(ISTATSDriver* driver, const std::string& name, const std::string& text) {
    const fs::path path = Home() / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the driver opens it. The text goes out by its length, so zero bytes inside a
    // damaged document are written too.
    std::ofstream(path, std::ios::binary) << text;
    return driver->ImportFile(Bstr(platform::Utf8ToUtf16(path.string())).Get());
  }

  // One basketball game as a record set. COMPID is what ties it to a stored row: after a game 1
  // with HSCORE 0, importing Score(1, 1, 5) changes that row to 5 instead of adding a second one.
  // A new value for home is what makes an import a change.
  static std::string Score(int game, int league, int home) {
    return "<Records><Record Table=\"BB_COMPETITIONS\"><COMPID>" + std::to_string(game) +
           "</COMPID><LGID>" + std::to_string(league) + "</LGID><HSCORE>" + std::to_string(home) +
           "</HSCORE></Record></Records>";
  }

  // Holds trans_statsinc.xml and stats.log for the driver under test. It lies under Home(), so
  // tests may delete or replace its contents freely.
  fs::path folder_;
};

// ---- The object ----------------------------------------------------------------------

TEST_F(StatsDriver, ObjectAnswersItsInterfacesClassDataAndArgumentRules) {
  ComPtr<ISTATSDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  driverframework_test::ExpectInterfaces(
      driver.Get(), {&IID_ISTATSDriver, &IID_IKiv2Driver, &IID_IKiv2Object, &IID_IZLBindContext,
                     &IID_IDispatch, &IID_IZLXmlPersist, &IID_IPersist, &IID_IPersistStreamInit,
                     &IID_IPersistStream, &IID_ISpecifyPropertyPages, &IID_IZLCAMethodInfo,
                     &IID_IZLEventNotifyEx2, &IID_IZLEventNotifyEx, &IID_IZLEventNotify,
                     &IID_IKiv2CommandPages, &IID_IPersistFile, &IID_IProvideClassInfo});

  driverframework_test::ExpectDriverPages(
      driver.Get(),
      {CLSID_CSTATSPPConfig, CLSID_CSTATSPPLeagues, CLSID_CSTATSPPConferences,
       CLSID_CSTATSPPDivisions, CLSID_CSTATSPPTeams, CLSID_CSTATSPPRosters, CLSID_CSTATSPPSchedule},
      CLSID_CPPStatsCmd);

  Bstr text;
  ASSERT_EQ(driver->get_Typename(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"STATS");
  ASSERT_EQ(driver->get_TypeDescription(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"STATS Sport (XML Feed)");
  ASSERT_EQ(driver->get_Name(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"STATS");
  ComPtr<IPictureDisp> picture;
  ASSERT_EQ(driver->get_TypeImage(picture.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(picture);

  // Getters with null pointers.
  EXPECT_EQ(driver->get_Usn(nullptr), E_INVALIDARG);
  // From here on a null pointer is answered with E_POINTER, while get_Usn above answers
  // E_INVALIDARG. The difference is part of what callers can observe, so both codes are pinned.
  EXPECT_EQ(driver->get_Psw(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_StreamPtr(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_LogInput(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_UpdateSchedule(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_UpdateTime(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_NewsEnabled(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_ConnectionState(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_FileListState(nullptr), E_POINTER);
  EXPECT_EQ(driver->GetDriverInfo(nullptr), E_POINTER);

  ComPtr<IZLStreamTcp> stream;
  ASSERT_EQ(driver->get_StreamPtr(stream.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(stream);

  // Starts at -1 so that a getter which succeeds without writing is noticed. The values that
  // follow are those of a driver that has not been connected or configured: schedule 1, log input
  // 0, connection state 0.
  LONG value = -1;
  EXPECT_EQ(driver->get_UpdateSchedule(&value), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(driver->get_LogInput(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(driver->get_ConnectionState(&value), S_OK);
  EXPECT_EQ(value, 0);
  // S_FALSE is a success code. A caller that compares the answer with S_OK instead of using
  // SUCCEEDED would take this call for a failure.
  EXPECT_EQ(driver->put_NewsEnabled(0), S_FALSE);
  EXPECT_EQ(driver->put_NewsEnabled(1), S_OK);
  EXPECT_EQ(driver->DownloadRoster(Bstr(u"a").Get(), Bstr(u"1").Get()), E_NOTIMPL);
  // The information document of the module's resources.
  Bstr info;
  EXPECT_EQ(driver->GetDriverInfo(info.Out()), S_OK);
  EXPECT_NE(std::u16string(info.View()).find(u"<DisplayName>STATS Sport (XML Feed)</DisplayName>"),
            std::u16string::npos);

  // Commands: a plain one, no stored-query template, nothing else.
  ComPtr<IZLCACommand> created;
  ASSERT_EQ(driver->CreateCommand(static_cast<ZLCACommandType>(0), created.ReleaseAndGetAddressOf()), S_OK);
  // Preset to a value that is no command type, so the 0 checked below must have been written by
  // the getter.
  ZLCACommandType type = static_cast<ZLCACommandType>(-1);
  ASSERT_EQ(created->get_CommandType(&type), S_OK);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(driver->CreateCommand(static_cast<ZLCACommandType>(1), created.ReleaseAndGetAddressOf()),
            E_NOINTERFACE);
  EXPECT_EQ(driver->CreateCommand(static_cast<ZLCACommandType>(2), created.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
  EXPECT_EQ(driver->CreateCommand(static_cast<ZLCACommandType>(0), nullptr), E_INVALIDARG);
  EXPECT_EQ(driver->CreateQuery(nullptr), E_INVALIDARG);

  // The command's own schema.
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(CreateTextCommand(u"SELECT 1", command.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLCASchema> schema;
  // The two arguments have different codes: a missing command gives E_POINTER, a missing place for
  // the result gives E_INVALIDARG.
  EXPECT_EQ(driver->GetSchema(nullptr, schema.ReleaseAndGetAddressOf()), E_POINTER);
  EXPECT_EQ(driver->GetSchema(command.Get(), nullptr), E_INVALIDARG);
  ComPtr<IZLCASchema> own;
  // The driver must hand out the very schema object the command holds, not an equal copy. Both
  // pointers have the same interface type, so they are compared directly below.
  command->get_Schema(own.ReleaseAndGetAddressOf());
  EXPECT_EQ(driver->GetSchema(command.Get(), schema.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(schema.Get(), own.Get());
}

TEST_F(StatsDriver, RegistrationNamesTheClassAndItsThreeCategories) {
  CLSID clsid{};
  // The versioned ProgID is resolved here, while Create uses the one without a version. Both have
  // to lead to the same class.
  ASSERT_EQ(CLSIDFromProgID(u"Kiv2STATS.STATSDriver.1", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CSTATSDriver));
  // A GUID in text form takes 38 characters with its braces and one for the closing zero, so 40 is
  // enough.
  OLECHAR text[40] = {};
  StringFromGUID2(CLSID_CSTATSDriver, text, 40);
  const std::u16string clsidKey = u"CLSID\\" + std::u16string(text);
  auto readDefault = [](HKEY root, const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::u16string(u"<none>");
    OLECHAR value[260] = {};
    // One character less than the buffer: 518 of the 520 bytes. Registry strings need not be
    // stored with a closing zero, and the last, zeroed element then ends the text whatever was
    // read.
    DWORD size = sizeof value - sizeof(OLECHAR);
    RegQueryValueEx(key, nullptr, nullptr, nullptr, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    return std::u16string(value);
  };
  EXPECT_EQ(readDefault(HKEY_CLASSES_ROOT, clsidKey), u"CSTATSDriver Object");
  // Membership of a category is a key named after the class below the category's own key, so the
  // CLSID text read above is the last part of the path.
  for (const GUID* category : {&CATID_Kiv2Object, &CATID_Kiv2Driver, &CATID_Kiv2Sports}) {
    OLECHAR catid[40] = {};
    StringFromGUID2(*category, catid, 40);
    EXPECT_EQ(readDefault(HKEY_CLASSES_ROOT,
                          u"Component Categories\\" + std::u16string(catid) + u"\\" + text),
              u"Driver");
  }
  // The second argument reverses the registration. The category entry has to disappear as a key,
  // not just lose its text.
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2STATS_MODULE, true), S_OK);
  EXPECT_EQ(readDefault(HKEY_CLASSES_ROOT,
                        u"Component Categories\\{3AB381CE-4CA5-4116-8B68-E78014080E43}\\" +
                            std::u16string(text)),
            u"<none>");
}

TEST_F(StatsDriver, CreationWithoutTheDatabaseOrTheStreamFailsAndLeavesNothing) {
  // Takes away the stream module after the fixture has registered it. The creation then fails part
  // of the way through, and the steps below check that such a driver leaves no count behind that
  // would keep the database open.
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE, true), S_OK);
  ComPtr<ISTATSDriver> driver;
  EXPECT_EQ(Create(driver), E_POINTER);
  EXPECT_FALSE(driver);
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE), S_OK);

  // A driver made afterwards works, and its release closes the database.
  ASSERT_EQ(Create(driver), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver->Connect(&error), S_OK);
  EXPECT_EQ(Records(driver.Get(), u"SELECT * FROM LEAGUES"), 21u);
  // Checked while the driver lives, so that the EXPECT_FALSE after the release means something:
  // the helper has been seen to find the open file.
  EXPECT_TRUE(DatabaseFileOpen());
  EXPECT_EQ(driver->Disconnect(), S_OK);
  driver.Reset();
  // The failed creation was not counted: this release was the last one.
  EXPECT_FALSE(DatabaseFileOpen());

  // The other dependency. Just the failure and the null pointer are required here, not a
  // particular code.
  ASSERT_EQ(platform::test::RegisterModuleForTest(SPORTSDB_MODULE, true), S_OK);
  EXPECT_TRUE(FAILED(Create(driver)));
  EXPECT_FALSE(driver);
}

// ---- Connect and commands ------------------------------------------------------------

CSTATSDriver* StatsObject(ISTATSDriver* driver) { return static_cast<CSTATSDriver*>(driver); }

TEST_F(StatsDriver, ConnectStoresSeedsLogsProgressAndAnswersQueries) {
  // The log's one-minute window for repeats follows this clock. It stands still until the test
  // advances it, so how long the test takes does not decide which lines are written and which are
  // counted.
  platform::test::ScopedFakeClock clock(2026, 3, 14, 18);
  ComPtr<ISTATSDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  ComPtr<IZLEventNotifyEx> notify;
  ASSERT_EQ(driver->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
  EventLog sink;
  ULONG cookie = 0;
  // The sink is passed as a bare address. It is declared after the driver and so would be
  // destroyed before it, which is why the callback is taken back by its cookie before the test
  // ends.
  ASSERT_EQ(notify->SetNotifyCallbackEx(&sink, reinterpret_cast<void*>(&EventLog::Callback), 0, &cookie), S_OK);

  LONG error = 0;
  ASSERT_EQ(driver->Connect(&error), S_OK);
  // Connect can return while the set-up is still going on. Reading the log before the wait could
  // miss the last progress lines.
  driverframework_test::AwaitSetUp(driver.Get());
  const std::string log = Log();
  const std::vector<std::string> progress = {
      "Loading database schema . . .",
      "Loading league doc . . .",
      "Persisting league doc to database . . .",
      "Loading conferences doc . . .",
      "Persisting conferences doc to database . . .",
      "Loading divisions doc . . .",
      "Persisting divisions doc to database . . .",
      "All internal docs persisted to database . . .",
  };
  size_t at = 0;
  // Each search starts where the previous line was found, so this proves the order as well as the
  // presence of the lines. "Persisting league doc" written before "Loading league doc", for
  // example, would not be found.
  for (const std::string& line : progress) {
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << log;
  }
  // The passes run on the download thread and lack the user name: said
  // once for the connection.
  EXPECT_TRUE(driverframework_test::Eventually([&] { return CountOf(Log(), "Invalid username.") == 1; }))
      << Log();
  LONG state = -1;
  // The state is 0 although Connect has succeeded and queries are answered. It therefore cannot be
  // used to find out whether Connect has been called.
  EXPECT_EQ(driver->get_ConnectionState(&state), S_OK);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(Records(driver.Get(), u"SELECT * FROM LEAGUES"), 21u);

  // A second Connect without a Disconnect between. The seeds are stored again, and the counts of
  // 21, 103 and 32 show that this adds no duplicates.
  ASSERT_EQ(driver->Connect(&error), S_OK);
  EXPECT_EQ(Records(driver.Get(), u"SELECT * FROM LEAGUES"), 21u);
  EXPECT_EQ(Records(driver.Get(), u"SELECT * FROM CONFERENCES"), 103u);
  EXPECT_EQ(Records(driver.Get(), u"SELECT * FROM DIVISIONS"), 32u);
  EXPECT_EQ(sink.CountOf(ZL_EVENT_CONNECTED), 2u);
  // The second connection's report is counted until a minute has passed.
  const auto settled = [&] {
    // The passes write to the log from the download thread, so a count of its lines is stable only
    // when neither pass waits or runs.
    return driverframework_test::Eventually([&] {
      return !StatsObject(driver.Get())->DownloadPending("teams") &&
             !StatsObject(driver.Get())->DownloadPending("scores");
    });
  };
  ASSERT_TRUE(settled());

  // Reconnect runs both passes again and answers S_OK; a new connection
  // says the missing user name once more (a minute on: the log writes it,
  // with the repeat of the second connect counted).
  const size_t lines = CountOf(Log(), "Invalid username.");
  clock.Advance(std::chrono::minutes(1));
  EXPECT_EQ(driver->Reconnect(), S_OK);
  ASSERT_TRUE(settled());
  EXPECT_EQ(CountOf(Log(), "Invalid username."), lines + 1) << Log();
  EXPECT_EQ(driver->Disconnect(), S_OK);
  // Ends the registration while the sink still exists. The cookie is the one returned when the
  // callback was set.
  notify->ClearNotifyEx(cookie);
  // Once for each of the three connections, whatever the passes: the last
  // release writes what the log still counted.
  notify.Reset();
  // Both pointers refer to the same object, so notify has to be given up first. With it still
  // held, this would not be the last release, and the counted repeats would not yet be in the
  // file.
  driver.Reset();
  EXPECT_EQ(ReportsOf(Log(), "Invalid username."), 3u) << Log();
}

TEST_F(StatsDriver, ConnectWithoutRulesStillConnectsAndLogsTheFailure) {
  fs::remove(folder_ / "trans_statsinc.xml");
  ComPtr<ISTATSDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  LONG error = 0;
  // Missing rules do not fail the connection, so a caller learns of them from the log or from a
  // later import, not from this result.
  EXPECT_EQ(driver->Connect(&error), S_OK);
  driverframework_test::AwaitSetUp(driver.Get());
  // The path is part of the expected message, so it is built once and used for the report of
  // Connect and for that of the import.
  const std::string rules = (folder_ / "trans_statsinc.xml").string();
  EXPECT_EQ(CountOf(Log(), "CSTATSDriver(Connect): the translation rules " + rules +
                               " could not be loaded: The system cannot find the file specified."),
            1u)
      << Log();

  // The import says the same (its box: the settings page's tests).
  const std::string scores = std::string(STATS_TEST_DATA) + "/NBA_SCORES.XML";
  // Here the missing rules do fail the call. The message names the feed file first and then the
  // rules, so a reader of the log can tell which import it was.
  EXPECT_EQ(driver->ImportFile(Bstr(platform::Utf8ToUtf16(scores)).Get()), E_FAIL);
  EXPECT_EQ(CountOf(Log(), "CSTATSDriver(ImportFile): " + scores + ": the translation rules " + rules),
            1u)
      << Log();

  // Rules put in place later are taken at the next import.
  fs::copy_file(fs::path(STATS_RULES), folder_ / "trans_statsinc.xml");
  EXPECT_EQ(driver->ImportFile(Bstr(platform::Utf8ToUtf16(scores)).Get()), S_OK);
  EXPECT_EQ(Records(driver.Get(), u"SELECT * FROM BB_COMPETITIONS"), 2u);
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

// As the build installs it: no "DriverFolder", the rules beside the module
// and the log under the data root; nothing is copied by the test.
TEST_F(StatsDriver, AsInstalledTheRulesBesideTheModuleImportAFeedFile) {
  // An empty DriverFolder makes the driver fall back to its installed places. The test folder is
  // removed as well, so its absence at the end shows that nothing was written there.
  driverframework_test::SetSettingText(CSTATSDriver::kSettingsKey, u"DriverFolder", u"");
  fs::remove_all(folder_);
  ComPtr<ISTATSDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver->Connect(&error), S_OK);
  const std::string scores = std::string(STATS_TEST_DATA) + "/NBA_SCORES.XML";
  EXPECT_EQ(driver->ImportFile(Bstr(platform::Utf8ToUtf16(scores)).Get()), S_OK);
  EXPECT_EQ(Records(driver.Get(), u"SELECT * FROM BB_COMPETITIONS"), 2u);
  EXPECT_EQ(driver->Disconnect(), S_OK);
  driver.Reset();

  const std::optional<std::string> common = platform::CommonAppDataFolder(false);
  ASSERT_TRUE(common);
  // Log() would read from the removed test folder, so the file is read from the data root. The
  // driver has been released by now, so what its log still held has been written.
  const std::string log = ReadFileBytes(fs::path(*common) / "Zanovar" / "Relaymark 4000" / "stats.log");
  // Finding some "Loading" lines shows that this is the driver's log. Without that, the zero in
  // the next check could come from a missing or empty file.
  EXPECT_NE(CountOf(log, "Loading"), 0u) << log;
  EXPECT_EQ(CountOf(log, "could not be loaded"), 0u) << log;
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(StatsDriver, ExecuteCommandRunsOnlyWhatTheGateAllows) {
  ComPtr<ISTATSDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver->Connect(&error), S_OK);

  Bstr mime;
  platform::Variant result;
  EXPECT_EQ(driver->ExecuteCommand(nullptr, mime.Out(), result.Out()), E_POINTER);

  // An empty text leaves what the caller set.
  ComPtr<IZLCACommand> empty;
  ASSERT_EQ(CreateTextCommand(u"", empty.ReleaseAndGetAddressOf()), S_OK);
  // Raw values with recognisable contents, passed in as a caller might leave them. An empty
  // command must fail without touching either one; the string stays the test's own and is freed
  // below, while a VT_I4 value needs no clearing.
  BSTR presetMime = SysAllocString(u"keep");
  VARIANT presetResult;
  presetResult.vt = VT_I4;
  presetResult.lVal = 77;
  EXPECT_EQ(driver->ExecuteCommand(empty.Get(), &presetMime, &presetResult), E_FAIL);
  EXPECT_EQ(std::u16string(presetMime), u"keep");
  EXPECT_EQ(presetResult.vt, VT_I4);
  EXPECT_EQ(presetResult.lVal, 77);
  SysFreeString(presetMime);

  // The two ways a command can fail: an unknown table is reported with an error of the query, a
  // DROP is refused with E_ACCESSDENIED. The cast is needed because the hexadecimal literal is
  // unsigned and does not fit HRESULT in a braced initializer.
  struct Case {
    const char16_t* sql;
    HRESULT expected;
  };
  for (const Case& c : {Case{u"SELECT * FROM NOPE", static_cast<HRESULT>(0x80040E14)},
                        Case{u"DROP TABLE TEAMS", E_ACCESSDENIED}}) {
    Bstr caseMime;
    platform::Variant caseResult;
    EXPECT_EQ(Execute(driver.Get(), c.sql, caseMime, caseResult), c.expected) << U8(c.sql);
    // These failures leave both outputs empty, unlike the empty command above, after which the
    // caller's values remain.
    EXPECT_TRUE(caseMime.IsNull()) << U8(c.sql);
    EXPECT_EQ(caseResult.vt, VT_EMPTY) << U8(c.sql);
  }
  EXPECT_EQ(Records(driver.Get(), u"SELECT * FROM TEAMS"), 0u);  // the table is still there

  Bstr deleteMime;
  platform::Variant deleted;
  // A DELETE passes the gate, even with a blank at its end. It has no rows to return, and the
  // answer is a document with an empty record set instead of an empty variant.
  ASSERT_EQ(Execute(driver.Get(), u"DELETE FROM NEWS ", deleteMime, deleted), S_OK);
  EXPECT_EQ(deleteMime.View(), u"text/xml");
  ASSERT_EQ(deleted.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(deleted.bstrVal), u"<Records/>");
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

// ---- Import -------------------------------------------------------------------------

TEST_F(StatsDriver, ImportFileStoresTeamsAndScoresAndRefusesBadFiles) {
  ComPtr<ISTATSDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver->Connect(&error), S_OK);

  const fs::path teams = Home() / "nba_team_info.xml";
  // The copy has a lower-case name, while the scores below are read under an upper-case one. Both
  // spellings have to be accepted.
  fs::copy_file(fs::path(STATS_TEST_DATA) / "NBA_TEAM_INFO.XML", teams);
  EXPECT_EQ(driver->ImportFile(Bstr(platform::Utf8ToUtf16(teams.string())).Get()), S_OK);
  EXPECT_EQ(Records(driver.Get(), u"SELECT * FROM TEAMS WHERE LGID = 1"), 2u);

  const std::u16string scores = platform::Utf8ToUtf16(std::string(STATS_TEST_DATA) + "/NBA_SCORES.XML");
  EXPECT_EQ(driver->ImportFile(Bstr(scores).Get()), S_OK);
  EXPECT_EQ(Records(driver.Get(), u"SELECT * FROM BB_COMPETITIONS"), 2u);

  EXPECT_EQ(driver->ImportFile(Bstr(platform::Utf8ToUtf16((Home() / "missing.xml").string())).Get()),
            E_FAIL);
  // The text ends inside a tag, so it cannot be parsed. The count that follows shows that a failed
  // import leaves the games stored earlier as they were.
  EXPECT_EQ(Import(driver.Get(), "broken.xml", "<scores><game"), E_FAIL);
  EXPECT_EQ(Records(driver.Get(), u"SELECT * FROM BB_COMPETITIONS"), 2u);
  // A file damaged early on (the shapes that once ended the process inside
  // the XML library): one failed import, logged with its cause; the games stay.
  int n = 0;
  for (const platform::test::DamagedXml& damaged : platform::test::DamagedXmlDocuments()) {
    SCOPED_TRACE(damaged.name);
    // Every document gets a file name of its own, so the single report expected below belongs to
    // this import. The same name twice would give two identical messages, which the log may fold
    // into a count.
    const std::string name = "damaged" + std::to_string(++n) + ".xml";
    EXPECT_EQ(Import(driver.Get(), name, damaged.bytes), E_FAIL);
    EXPECT_EQ(CountOf(Log(), name + ": it could not be loaded: "), 1u) << Log();
    EXPECT_EQ(Records(driver.Get(), u"SELECT * FROM BB_COMPETITIONS"), 2u);
  }
  EXPECT_EQ(driver->Disconnect(), S_OK);

  // Rules without "Scores_Xml".
  std::ofstream(folder_ / "trans_statsinc.xml") << "<Records><Record name=\"Other\">"
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:template match=\"/\"><Records/></xsl:template></xsl:stylesheet></Record></Records>";
  // A new driver is used because the rules on disk have just been replaced. It finds a readable
  // rule file that lacks the entry for scores, and that gives E_POINTER, unlike the E_FAIL of a
  // feed file that cannot be read.
  ComPtr<ISTATSDriver> second;
  ASSERT_EQ(Create(second), S_OK);
  ASSERT_EQ(second->Connect(&error), S_OK);
  EXPECT_EQ(second->ImportFile(Bstr(scores).Get()), E_POINTER);
  EXPECT_EQ(second->Disconnect(), S_OK);
}

// A game without its id would be a new row at every import of the same file.
TEST_F(StatsDriver, GamesWithoutAnIdAreLeftOutOfTheScoresAndLoggedOnce) {
  ComPtr<ISTATSDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver->Connect(&error), S_OK);
  // One game with an id and a home score of 91. The thousand added below have no id and run from 0
  // to 999, so one of them has 91 too; the query for HSCORE = 91 would find it if it had been
  // stored.
  std::string feed = "<scores league=\"NBA\" league-id=\"1\">"
                     "<game id=\"5001\" visitor=\"1002\" home=\"1001\" home-score=\"91\"/>";
  for (int i = 0; i < 1000; ++i)
    feed += "<game visitor=\"1002\" home=\"1001\" home-score=\"" + std::to_string(i) + "\"/>";
  feed += "</scores>";
  // The same feed twice. If games without an id were stored, the table would hold 1001 rows after
  // the first pass and 2001 after the second; it has to stay at 1.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(Import(driver.Get(), "NBA_SCORES.XML", feed), S_OK);
    EXPECT_EQ(Records(driver.Get(), u"SELECT * FROM BB_COMPETITIONS"), 1u);
    EXPECT_EQ(Records(driver.Get(), u"SELECT * FROM BB_COMPETITIONS WHERE HSCORE = 91"), 1u);
  }
  // A record-set document with an empty id and no rule to look it up is left out as well.
  EXPECT_EQ(Import(driver.Get(), "records.xml",
                   "<Records><Table name=\"BB_COMPETITIONS\" action=\"Update\"/><Record>"
                   "<compid> </compid><LGID>1</LGID></Record></Records>"),
            S_OK);
  // The id in that record was a single blank, which counts as empty. The import still succeeds and
  // the row count does not move.
  EXPECT_EQ(Records(driver.Get(), u"SELECT * FROM BB_COMPETITIONS"), 1u);
  EXPECT_EQ(driver->Disconnect(), S_OK);
  // One report per import (the second one counted by the log, written at
  // the last release).
  driver.Reset();
  // There is one report for an import, not one for each game. The single record left out of
  // records.xml does not add to the 2, because the text looked for names 1000 games.
  EXPECT_EQ(ReportsOf(Log(), "1000 game(s) without an id (COMPID) were not stored"), 2u) << Log();
}

// ---- Configuration ------------------------------------------------------------------

TEST_F(StatsDriver, ScrambleIsReversibleWithTheFixedOffset) {
  // In both samples the characters move seven places up and also change their order: "abcd"
  // becomes h, i, j and k, written as "kijh". The order depends on the length, which is why an
  // even and an odd length are tested.
  struct Case {
    const char16_t* plain;
    const char16_t* scrambled;
  };
  for (const Case& c : {Case{u"abcd", u"kijh"}, Case{u"abc", u"jhi"}, Case{u"", u""}}) {
    Bstr scrambled, plain;
    ASSERT_EQ(ScrambleText(c.plain, scrambled.Out()), S_OK);
    EXPECT_EQ(scrambled.View(), std::u16string_view(c.scrambled));
    ASSERT_EQ(UnscrambleText(scrambled.Get(), plain.Out()), S_OK);
    EXPECT_EQ(plain.View(), std::u16string_view(c.plain));
  }
  // A null text is not an error. It gives an empty string, so a password that was never set can be
  // saved like an empty one.
  Bstr fromNull;
  ASSERT_EQ(ScrambleText(nullptr, fromNull.Out()), S_OK);
  EXPECT_EQ(fromNull.Length(), 0u);
}

// Adds the binary form of the settings to the base fixture. SaveStream and LoadStream are a pair:
// the first leaves the stream at its start, and the second reads from wherever the stream stands.
class StatsConfiguration : public StatsDriver {
 protected:
  static HRESULT SaveStream(ISTATSDriver* driver, ComPtr<IStream>& stream) {
    // A stream in memory. TRUE makes it free its memory with its last release, so the tests have
    // nothing to clean up.
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IPersistStreamInit> persist;
    EXPECT_EQ(driver->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()), S_OK);
    const HRESULT hr = persist->Save(stream.Get(), TRUE);
    // Saving leaves the position behind the last byte written. Without this rewind a following
    // load would find nothing to read.
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return hr;
  }
  static HRESULT LoadStream(ISTATSDriver* driver, IStream* stream) {
    ComPtr<IPersistStreamInit> persist;
    EXPECT_EQ(driver->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()), S_OK);
    return persist->Load(stream);
  }
};

TEST_F(StatsConfiguration, BothFormsCarryTheSettingsWithTheScrambledPassword) {
  // The cases cover characters outside ASCII, even and odd lengths, the empty text and a password
  // that is never set. The null entry skips put_Psw below and has to read back as an empty string.
  const std::vector<const char16_t*> passwords = {u"p@ss w\u00f6rd\u20ac", u"abcd", u"abc", u"",
                                                  nullptr};
  for (bool xml : {true, false}) {
    for (const char16_t* password : passwords) {
      SCOPED_TRACE(std::string(xml ? "xml " : "stream ") + (password ? U8(password) : "<never set>"));
      ComPtr<ISTATSDriver> source, target;
      ASSERT_EQ(Create(source), S_OK);
      ASSERT_EQ(Create(target), S_OK);
      ASSERT_EQ(source->put_Usn(Bstr(u"operator").Get()), S_OK);
      if (password) {
        ASSERT_EQ(source->put_Psw(Bstr(password).Get()), S_OK);
      }
      // A new driver has the schedule at 1, so a 0 in the target shows that the value came through
      // the saved form and is not the default.
      ASSERT_EQ(source->put_UpdateSchedule(0), S_OK);
      ASSERT_EQ(source->put_NewsEnabled(1), S_OK);
      if (xml) {
        Bstr text;
        ASSERT_EQ(SaveXml(source.Get(), text), S_OK);
        const std::string saved = U8(text.View());
        // An empty password is left out of this check, because Psw="" is then the right text to
        // find. For the others the plain password must not appear as the attribute's value.
        if (password && *password) {
          EXPECT_EQ(saved.find("Psw=\"" + U8(password) + "\""), std::string::npos) << saved;
        }
        // This interval was not set by the test. It is written all the same, with its default of
        // 10000.
        EXPECT_NE(saved.find("IntervalDownloadScores=\"10000\""), std::string::npos) << saved;
        ASSERT_EQ(LoadXml(target.Get(), std::u16string(text.View())), S_OK) << saved;
      } else {
        ComPtr<IStream> stream;
        ASSERT_EQ(SaveStream(source.Get(), stream), S_OK);
        ASSERT_EQ(LoadStream(target.Get(), stream.Get()), S_OK);
      }
      EXPECT_EQ(Text(target.Get(), &ISTATSDriver::get_Usn), u"operator");
      EXPECT_EQ(Text(target.Get(), &ISTATSDriver::get_Psw), password ? password : u"");
      EXPECT_EQ(Number(target.Get(), &ISTATSDriver::get_UpdateSchedule), 0);
      EXPECT_EQ(Number(target.Get(), &ISTATSDriver::get_NewsEnabled), 1);
    }
  }
}

TEST_F(StatsConfiguration, XmlLoadFollowsItsRulesAndRefusesValuesOutOfRange) {
  // The update time carries a date as well as the configured hour and minute. With the clock held
  // at 7 May 2024, 15:30, the expected date is known, and a time of 0:00 cannot be confused with
  // the current one.
  platform::test::ScopedFakeClock clock(2024, 5, 7, 15, 30, 0);
  ComPtr<ISTATSDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  // Set to 1 so that the load has something to undo. Neither "1" for LogInput nor "YES" for
  // UpdateSchedule turns its setting on: the 1 put here and the default 1 of the schedule both
  // become 0.
  ASSERT_EQ(driver->put_LogInput(1), S_OK);
  const std::u16string head = u"<Driver xmlns=\"urn:schemas-zanovar-com:kiv2\" Name=\"STATS\" ";
  ASSERT_EQ(LoadXml(driver.Get(), head + u"LogInput=\"1\" UpdateSchedule=\"YES\"/>"), S_OK);
  EXPECT_EQ(Number(driver.Get(), &ISTATSDriver::get_LogInput), 0);
  EXPECT_EQ(Number(driver.Get(), &ISTATSDriver::get_UpdateSchedule), 0);
  SYSTEMTIME time{};
  ASSERT_EQ(driver->get_UpdateTime(&time), S_OK);
  EXPECT_EQ(time.wYear, 2024);
  EXPECT_EQ(time.wMonth, 5);
  EXPECT_EQ(time.wDay, 7);
  EXPECT_EQ(time.wHour, 0);
  EXPECT_EQ(time.wMinute, 0);
  EXPECT_EQ(time.wSecond, 0);
  EXPECT_EQ(time.wMilliseconds, 0);

  // The hour and minute replace the midnight of the first load, where both attributes were absent.
  ASSERT_EQ(LoadXml(driver.Get(), head + u"UpdateTimeHour=\"6\" UpdateTimeMinute=\"45\"/>"), S_OK);
  ASSERT_EQ(driver->get_UpdateTime(&time), S_OK);
  EXPECT_EQ(time.wHour, 6);
  EXPECT_EQ(time.wMinute, 45);

  // The nearest values outside the ranges: hours end at 23, minutes at 59, and an interval has to
  // be above 0. Each is loaded alone, so the refusal can be put down to that attribute.
  for (const char16_t* bad : {u"UpdateTimeHour=\"24\"", u"UpdateTimeMinute=\"60\"",
                              u"IntervalDownloadScores=\"0\"", u"IntervalDownloadTeams=\"0\""}) {
    EXPECT_EQ(LoadXml(driver.Get(), head + bad + u"/>"), E_INVALIDARG) << U8(bad);
    // Takes the part before the equals sign. For UpdateTimeHour="24" the sign stands at position
    // 14, so the first 14 characters are the name that the log has to mention.
    const std::u16string attribute(bad, std::u16string_view(bad).find(u'='));
    EXPECT_NE(Log().find(U8(attribute)), std::string::npos) << U8(attribute);
  }
}

TEST_F(StatsConfiguration, StreamFormIsTheBaseThenFourStrings) {
  ComPtr<ISTATSDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  ASSERT_EQ(driver->put_Usn(Bstr(u"ab").Get()), S_OK);
  ASSERT_EQ(driver->put_Psw(Bstr(u"c").Get()), S_OK);
  ComPtr<IStream> stream;
  ASSERT_EQ(SaveStream(driver.Get(), stream), S_OK);
  STATSTG stat{};
  // STATFLAG_NONAME asks for no name string, which the test would otherwise have to free. The size
  // gives the length of the whole saved form.
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  std::vector<unsigned char> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  ULONG read = 0;
  ASSERT_EQ(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), S_OK);
  // "ab", "j" (the scrambled "c"), "yes", "no": each a byte length, then
  // UTF-16 with its zero.
  const std::vector<unsigned char> tail = {
      6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0,
      4, 0, 0, 0, 'j', 0, 0, 0,
      8, 0, 0, 0, 'y', 0, 'e', 0, 's', 0, 0, 0,
      6, 0, 0, 0, 'n', 0, 'o', 0, 0, 0};
  // The size is checked first because the comparison starts that many bytes before the end. The
  // lengths count the closing zero: "ab" is three characters of two bytes, so 6, and "yes" is
  // four, so 8. They are stored in four bytes, lowest first.
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.end() - tail.size()));

  // Cut inside the third string.
  const size_t cut = bytes.size() - tail.size() + 10 + 8 + 5;
  ComPtr<IStream> shortStream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, shortStream.ReleaseAndGetAddressOf()), S_OK);
  // The first string takes 10 bytes with its length and the second takes 8. Five more cover the
  // third length and one byte of its text, so the stream promises 8 bytes and holds 1. The load
  // has to fail on this instead of taking a shortened value.
  ASSERT_EQ(shortStream->Write(bytes.data(), static_cast<ULONG>(cut), nullptr), S_OK);
  LARGE_INTEGER zero{};
  shortStream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ComPtr<ISTATSDriver> target;
  ASSERT_EQ(Create(target), S_OK);
  EXPECT_TRUE(FAILED(LoadStream(target.Get(), shortStream.Get())));
}

TEST_F(StatsConfiguration, PasswordXmlCannotCarryIsRefusedWithoutLoggingIt) {
  ComPtr<ISTATSDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  // 0xD800 is the first half of a surrogate pair, and no second half follows it, so the text is
  // not valid UTF-16 and XML has no way to hold it. The setter takes it; it is the save that
  // refuses.
  const char16_t password[] = {u'x', u'y', 0xD800, u'q', u'z', 0};
  ASSERT_EQ(driver->put_Psw(Bstr(password).Get()), S_OK);
  Bstr xml;
  EXPECT_EQ(SaveXml(driver.Get(), xml), E_INVALIDARG);
  // The report has to name the setting once without quoting it. The letters on both sides of the
  // bad character are looked for separately, since a message might carry only one part of the
  // password.
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "password"), 1u) << log;
  EXPECT_EQ(log.find("xy"), std::string::npos);
  EXPECT_EQ(log.find("qz"), std::string::npos);
}

TEST_F(StatsConfiguration, DriverManagerSavesAndLoadsTheDriverFile) {
  ComPtr<IKiv2DriverManager> manager;
  ASSERT_EQ(driverframework_test::CreateDriverManager(manager), S_OK);
  ComPtr<ISTATSDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  ASSERT_EQ(driver->put_Usn(Bstr(u"operator").Get()), S_OK);
  ASSERT_EQ(driver->put_Psw(Bstr(u"secret").Get()), S_OK);
  ASSERT_EQ(driver->put_NewsEnabled(1), S_OK);
  // The manager takes its children through the IZLBindContext interface, so the driver is asked
  // for it first.
  ComPtr<IZLBindContext> child;
  ASSERT_EQ(driver->QueryInterface(IID_IZLBindContext, child.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(manager->AddChild(child.Get()), S_OK);
  ASSERT_EQ(manager->Save(), S_OK);

  // The manager files a child named like its type name as "<type>_0".
  const fs::path file = Home() / "ProgramData/Zanovar/common/kiv2/STATS_0.xdrv";
  ASSERT_TRUE(fs::exists(file));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask leaves just the permission bits. Owner-only access matters because the file contains
  // the password in a form that UnscrambleText can turn back.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = ReadFileBytes(file);
  EXPECT_NE(text.find("<Driver"), std::string::npos) << text;
  // A missing "clsid=" gives npos, the largest value, and fails here. A missing "Usn=" would pass
  // this line, but the loop below looks for it by itself.
  EXPECT_LT(text.find("clsid="), text.find("Usn=")) << text;
  for (const char* attribute : {"PersistConfig=", "Usn=", "Psw=", "UpdateSchedule=", "UpdateTimeHour=",
                                "UpdateTimeMinute=", "NewsEnabled=", "IntervalDownloadScores=",
                                "IntervalDownloadTeams="})
    EXPECT_NE(text.find(attribute), std::string::npos) << attribute;
  EXPECT_EQ(text.find("secret"), std::string::npos);

  // A second manager starts without children and loads from disk, so the values checked below come
  // from the file and not from the driver still held in memory.
  ComPtr<IKiv2DriverManager> fresh;
  ASSERT_EQ(driverframework_test::CreateDriverManager(fresh), S_OK);
  ASSERT_EQ(fresh->Load(), S_OK);
  ComPtr<IZLBindContext> loaded;
  ASSERT_EQ(driverframework_test::ManagerChild(fresh.Get(), u"STATS_0", loaded), S_OK);
  ComPtr<ISTATSDriver> reloaded;
  ASSERT_EQ(loaded->QueryInterface(IID_ISTATSDriver, reloaded.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(Text(reloaded.Get(), &ISTATSDriver::get_Usn), u"operator");
  EXPECT_EQ(Text(reloaded.Get(), &ISTATSDriver::get_Psw), u"secret");
  EXPECT_EQ(Number(reloaded.Get(), &ISTATSDriver::get_NewsEnabled), 1);
  // Preset to connected, so that the getter has to write the other value. Loading a driver from
  // its file does not connect it.
  Kiv2ObjectState state = Kiv2StateConnected;
  ASSERT_EQ(reloaded->get_State(&state), S_OK);
  EXPECT_EQ(state, Kiv2StateNone);
  manager->RemoveAllChildren();
  fresh->RemoveAllChildren();
}

// ---- Advise and events ---------------------------------------------------------------

class StatsEvents : public StatsDriver {
 protected:
  // The callback is set before the connection, so the sink sees what the connection raises. Games
  // 1 and 2, in leagues 1 and 2, are stored with a score of 0, which makes a later Score(1, 1, 5)
  // an update of a known row. An ASSERT that fails here ends just this helper, not the calling
  // test.
  void Connect(ComPtr<ISTATSDriver>& driver, EventLog& sink, ULONG& cookie) {
    ASSERT_EQ(Create(driver), S_OK);
    ComPtr<IZLEventNotifyEx> notify;
    ASSERT_EQ(driver->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(notify->SetNotifyCallbackEx(&sink, reinterpret_cast<void*>(&EventLog::Callback), 0, &cookie),
              S_OK);
    LONG error = 0;
    ASSERT_EQ(driver->Connect(&error), S_OK);
    ASSERT_EQ(Import(driver.Get(), "games.xml",
                     "<Records><Record Table=\"BB_COMPETITIONS\"><COMPID>1</COMPID><LGID>1</LGID>"
                     "<HSCORE>0</HSCORE></Record><Record Table=\"BB_COMPETITIONS\"><COMPID>2</COMPID>"
                     "<LGID>2</LGID><HSCORE>0</HSCORE></Record></Records>"),
              S_OK);
  }
  // Waits for `pairs` value pairs and checks each names `command`.
  static void ExpectPairs(EventLog& sink, IUnknown* command, size_t pairs) {
    // One change raises two events, so the wait is for twice the number of pairs. It is bounded: a
    // lost event fails the test after 20 seconds instead of hanging it.
    ASSERT_TRUE(sink.WaitFor(ZL_EVENT_VALUE, 2 * pairs, std::chrono::seconds(20)));
    std::vector<EventLog::Event> events;
    // Take empties the sink, so the next call starts counting at zero. Events with other codes are
    // dropped; the order of the value events is kept, because the position decides which half of a
    // pair an event is.
    for (auto& event : sink.Take())
      if (event.code == ZL_EVENT_VALUE) events.push_back(std::move(event));
    ASSERT_EQ(events.size(), 2 * pairs);
    // The first event of a pair carries the command as an object, the second a VT_I4 of 0. The
    // index therefore moves in steps of two.
    for (size_t i = 0; i < events.size(); i += 2) {
      EXPECT_EQ(events[i].vt, VT_DISPATCH);
      EXPECT_EQ(events[i].object.Get(), Identity(command).Get());
      EXPECT_EQ(events[i + 1].vt, VT_I4);
      EXPECT_EQ(events[i + 1].value, 0);
    }
  }
};

TEST_F(StatsEvents, AdvisedQueryRaisesThePairOnAChangeFromAnotherThread) {
  ComPtr<ISTATSDriver> driver;
  EventLog sink;
  ULONG sinkCookie = 0;
  ComPtr<IZLCACommand> a, b;
  // The two queries differ in the league alone. A change to a game of one league must raise for
  // that query and leave the other silent.
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM BB_COMPETITIONS WHERE LGID = 1", a.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM BB_COMPETITIONS WHERE LGID = 2", b.ReleaseAndGetAddressOf()), S_OK);

  {
    // A driver that was never connected refuses the query. The block releases it before the
    // connected driver is made.
    ComPtr<ISTATSDriver> idle;
    ASSERT_EQ(Create(idle), S_OK);
    LONG cookie = 0;
    EXPECT_EQ(idle->AdviseQuery(a.Get(), &cookie), E_FAIL);
  }
  Connect(driver, sink, sinkCookie);
  // Being connected is not enough: a disabled driver refuses the query as well, and accepts it
  // once it is enabled again.
  ASSERT_EQ(driver->put_Enabled(VARIANT_FALSE), S_OK);
  LONG cookie = 0;
  EXPECT_EQ(driver->AdviseQuery(a.Get(), &cookie), E_FAIL);
  ASSERT_EQ(driver->put_Enabled(VARIANT_TRUE), S_OK);
  EXPECT_EQ(driver->AdviseQuery(a.Get(), nullptr), E_POINTER);

  // The cookies begin at 1 although two calls on this driver have failed before, so a refused call
  // uses up no number.
  LONG cookieA = 0, cookieB = 0;
  ASSERT_EQ(driver->AdviseQuery(a.Get(), &cookieA), S_OK);
  ASSERT_EQ(driver->AdviseQuery(b.Get(), &cookieB), S_OK);
  EXPECT_EQ(cookieA, 1);
  EXPECT_EQ(cookieB, 2);
  // Discards what the connection, the first import and the new queries have raised, so that the
  // next count covers one change.
  sink.Take();

  // The thread is joined at once; its purpose is that the import comes from a thread other than
  // the one that advised. The pair may arrive later, and ExpectPairs waits for it.
  std::thread([&] { EXPECT_EQ(Import(driver.Get(), "change1.xml", Score(1, 1, 5)), S_OK); }).join();
  ExpectPairs(sink, a.Get(), 1);

  // Advised again: the same cookie, and one change is one pair.
  LONG again = 0;
  ASSERT_EQ(driver->AdviseQuery(a.Get(), &again), S_OK);
  EXPECT_EQ(again, 1);
  std::thread([&] { EXPECT_EQ(Import(driver.Get(), "change2.xml", Score(1, 1, 6)), S_OK); }).join();
  ExpectPairs(sink, a.Get(), 1);

  // Unadvise rules.
  EXPECT_EQ(driver->UnadviseQuery(1), S_OK);
  // A cookie that has already been given back is answered with S_FALSE, while 0 and negative
  // numbers are invalid, since cookies start at 1.
  EXPECT_EQ(driver->UnadviseQuery(1), S_FALSE);
  EXPECT_EQ(driver->UnadviseQuery(0), E_INVALIDARG);
  EXPECT_EQ(driver->UnadviseQuery(-5), E_INVALIDARG);
  // A change to B's data proves the worker is idle for A afterwards.
  ASSERT_EQ(Import(driver.Get(), "change3.xml", Score(1, 1, 7)), S_OK);
  ASSERT_EQ(Import(driver.Get(), "change4.xml", Score(2, 2, 7)), S_OK);
  // Exactly one pair is required. A late pair for the first query would make the number of events
  // wrong or fail the identity check.
  ExpectPairs(sink, b.Get(), 1);

  EXPECT_EQ(driver->Disconnect(), S_OK);
  // Here a second Disconnect is an error, E_HANDLE, unlike a repeated UnadviseQuery, which still
  // succeeds.
  EXPECT_EQ(driver->Disconnect(), E_HANDLE);
  LONG error = 0;
  ASSERT_EQ(driver->Connect(&error), S_OK);
  // Advised once the connection is ready: one advised before is first
  // answered when it is, and only the import's change is counted here.
  driverframework_test::AwaitSetUp(driver.Get());
  LONG cookieC = 0;
  ASSERT_EQ(driver->AdviseQuery(a.Get(), &cookieC), S_OK);
  // The numbering goes on across a disconnection. A cookie kept from the first connection
  // therefore cannot match a query of this one.
  EXPECT_EQ(cookieC, 3);
  sink.Take();
  ASSERT_EQ(Import(driver.Get(), "change5.xml", Score(1, 1, 8)), S_OK);
  ExpectPairs(sink, a.Get(), 1);
  EXPECT_EQ(driver->Disconnect(), S_OK);
  // Must come before the test returns: the sink was declared after the driver and is destroyed
  // first.
  Unadvise(driver.Get(), sinkCookie);
}

TEST_F(StatsEvents, ManyChangesFromAnotherThreadLoseNoWakeUp) {
  ComPtr<ISTATSDriver> driver;
  EventLog sink;
  ULONG sinkCookie = 0;
  Connect(driver, sink, sinkCookie);
  ComPtr<IZLCACommand> a;
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM BB_COMPETITIONS WHERE LGID = 1", a.ReleaseAndGetAddressOf()), S_OK);
  LONG cookie = 0;
  ASSERT_EQ(driver->AdviseQuery(a.Get(), &cookie), S_OK);
  sink.Take();
  // The scores run from 101 to 300, so every import differs from the one before and from the
  // stored 0. An equal value would be no change, and the wait for its pair would run out.
  constexpr int kChanges = 200;
  std::thread([&] {
    for (int i = 1; i <= kChanges; ++i) {
      ASSERT_EQ(Import(driver.Get(), "many.xml", Score(1, 1, 100 + i)), S_OK);
      // Each change waits for its pair, so the database sees one change at a
      // time and every one must raise.
      ASSERT_TRUE(
          sink.WaitFor(ZL_EVENT_VALUE, 2 * static_cast<size_t>(i), std::chrono::seconds(20)));
    }
  }).join();
  // Counted after the thread has ended. The waits have shown that no pair was missing; this total
  // of 400 shows that there were none too many.
  EXPECT_EQ(sink.CountOf(ZL_EVENT_VALUE), 2u * kChanges);
  EXPECT_EQ(driver->Disconnect(), S_OK);
  Unadvise(driver.Get(), sinkCookie);
}

TEST_F(StatsEvents, TwoDriversEachGetOnlyTheirOwnQueries) {
  ComPtr<ISTATSDriver> first, second;
  EventLog firstSink, secondSink;
  ULONG firstCookie = 0, secondCookie = 0;
  // Both drivers work on one database, so an import through the second is also a change for a
  // query of the first. What must stay apart is which sink gets the events.
  Connect(first, firstSink, firstCookie);
  Connect(second, secondSink, secondCookie);
  ComPtr<IZLCACommand> a, b;
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM BB_COMPETITIONS WHERE LGID = 1", a.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM BB_COMPETITIONS WHERE LGID = 2", b.ReleaseAndGetAddressOf()), S_OK);
  LONG cookie = 0;
  ASSERT_EQ(first->AdviseQuery(a.Get(), &cookie), S_OK);
  ASSERT_EQ(second->AdviseQuery(b.Get(), &cookie), S_OK);
  firstSink.Take();
  secondSink.Take();
  // The change goes in through the second driver but concerns league 1, which the first one
  // watches.
  ASSERT_EQ(Import(second.Get(), "first.xml", Score(1, 1, 42)), S_OK);
  ExpectPairs(firstSink, a.Get(), 1);
  // The second driver's own change shows that its pump has run past the first.
  ASSERT_EQ(Import(second.Get(), "second.xml", Score(2, 2, 42)), S_OK);
  ExpectPairs(secondSink, b.Get(), 1);
  // ExpectPairs has emptied this sink, so anything found now would have come from the league 2
  // change.
  EXPECT_EQ(firstSink.CountOf(ZL_EVENT_VALUE), 0u);
  EXPECT_EQ(first->Disconnect(), S_OK);
  EXPECT_EQ(second->Disconnect(), S_OK);
  Unadvise(first.Get(), firstCookie);
  Unadvise(second.Get(), secondCookie);
}

// ---- Database and log life ----------------------------------------------------------

TEST_F(StatsDriver, TheLastDriverClosesTheDatabaseAndTheLog) {
  ComPtr<ISTATSDriver> first, second;
  ASSERT_EQ(Create(first), S_OK);
  ASSERT_EQ(Create(second), S_OK);
  LONG error = 0;
  ASSERT_EQ(first->Connect(&error), S_OK);
  driverframework_test::AwaitSetUp(first.Get());
  ASSERT_TRUE(DatabaseFileOpen());
  EXPECT_EQ(first->Disconnect(), S_OK);
  first.Reset();
  // The second driver has not been connected yet, but its existence is enough to keep the database
  // open.
  EXPECT_TRUE(DatabaseFileOpen());
  // ReportsOf is used because the second driver's messages repeat these within the minute. The
  // later totals are measured against this number.
  const size_t before = ReportsOf(Log(), "All internal docs persisted");
  ASSERT_EQ(second->Connect(&error), S_OK);
  driverframework_test::AwaitSetUp(second.Get());
  EXPECT_EQ(second->Disconnect(), S_OK);
  second.Reset();
  EXPECT_FALSE(DatabaseFileOpen());
  // The second driver's connect reached the log the first one left open (as
  // a repeat within the minute, counted and written at the close).
  EXPECT_EQ(ReportsOf(Log(), "All internal docs persisted"), before + 1) << Log();

  ComPtr<ISTATSDriver> third;
  ASSERT_EQ(Create(third), S_OK);
  ASSERT_EQ(third->Connect(&error), S_OK);
  driverframework_test::AwaitSetUp(third.Get());
  EXPECT_TRUE(DatabaseFileOpen());
  // The earlier reports are still there: the log is continued after it has been closed, not
  // started anew.
  EXPECT_EQ(ReportsOf(Log(), "All internal docs persisted"), before + 2) << Log();
  EXPECT_EQ(third->Disconnect(), S_OK);
}

TEST_F(StatsDriver, DriversCreatedAndReleasedOnManyThreadsLeaveTheDatabaseClosed) {
  {
    // Builds and seeds the database once and closes it, since the block ends the driver's life.
    // The threads below create drivers without connecting them.
    ComPtr<ISTATSDriver> builder;
    ASSERT_EQ(Create(builder), S_OK);
    LONG error = 0;
    ASSERT_EQ(builder->Connect(&error), S_OK);
    EXPECT_EQ(builder->Disconnect(), S_OK);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      // With 8 threads and 50 rounds each, 400 drivers come and go. The number of living drivers
      // can drop to zero and rise again many times, so a last release on one thread meets a first
      // creation on another.
      for (int i = 0; i < 50; ++i) {
        ComPtr<ISTATSDriver> driver;
        ASSERT_EQ(Create(driver), S_OK);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(DatabaseFileOpen());
  ComPtr<ISTATSDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  LONG error = 0;
  // A closed file alone would not show that the shared state is still usable, so one more driver
  // has to open the database again.
  ASSERT_EQ(driver->Connect(&error), S_OK);
  driverframework_test::AwaitSetUp(driver.Get());
  EXPECT_TRUE(DatabaseFileOpen());
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

// ---- Timers, on the linked driver class ---------------------------------------------

class StatsTimers : public StatsDriver {
 protected:
  // Sets short intervals, 200 and 400, so that passes come soon; the default for scores is 10000.
  // It has to be called before Connect, which makes the timers.
  static void Configure(ISTATSDriver* driver) {
    ComPtr<IZLXmlPersist> persist;
    ASSERT_EQ(driver->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(persist->LoadXml(0, Bstr(u"<Driver xmlns=\"urn:schemas-zanovar-com:kiv2\" Name=\"STATS\" "
                                       u"IntervalDownloadScores=\"200\" IntervalDownloadTeams=\"400\"/>")
                                      .Get()),
              S_OK);
  }
  // Makes the driver from the class linked into the test, so the timer service and the object
  // count that a test reads are the ones the driver uses.
  static HRESULT Make(ComPtr<ISTATSDriver>& driver) { return platform::MakeComObject<CSTATSDriver>(&driver); }
  // The cast is unchecked. It holds because the drivers passed in are made as CSTATSDriver in this
  // process.
  static CSTATSDriver* Object(ISTATSDriver* driver) { return static_cast<CSTATSDriver*>(driver); }
  // Waits (bounded) until no pass waits or runs on the driver's download thread.
  static bool Settled(ISTATSDriver* driver) {
    return driverframework_test::Eventually([&] {
      return !Object(driver)->DownloadPending("teams") && !Object(driver)->DownloadPending("scores");
    });
  }

  // Pumps this thread's loop until `done` holds (bounded).
  template <class F>
  static bool PumpUntil(F done) {
    // The timers run on a thread's own loop, so nothing fires on this thread unless it pumps. The
    // condition is tested first and again after steps of at most 50 ms; after 20 seconds the
    // answer is false.
    auto loop = platform::CurrentThreadLoop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      loop->pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    }
    return true;
  }
  static void PumpFor(std::chrono::milliseconds span) {
    // Used to show that something does not happen. A pump may return before the end of the span,
    // so it is called again until the time has passed.
    auto loop = platform::CurrentThreadLoop();
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) loop->pump(end);
  }
};

TEST_F(StatsTimers, EachDriverOwnsItsTimersAndKillsThemWhenItGoes) {
  auto& service = CDriverTimerService::Instance();
  ComPtr<ISTATSDriver> driver;
  ASSERT_EQ(Make(driver), S_OK);
  Configure(driver.Get());
  LONG error = 0;
  ASSERT_EQ(driver->Connect(&error), S_OK);
  // A copy of the records, kept across the next Connect, so that the old timers can be checked
  // after the driver has replaced them.
  const auto firstRecords = Object(driver.Get())->TimerRecords();
  EXPECT_EQ(service.LiveCount(), 3u);
  ASSERT_TRUE(Settled(driver.Get()));
  const size_t reportsBeforeConnect = ReportsOf(Log(), "Invalid username.");
  // Connecting again replaces the timers and does not add to them: the live count stays at 3, the
  // old records are marked dead and none of them is used again.
  ASSERT_EQ(driver->Connect(&error), S_OK);
  const auto records = Object(driver.Get())->TimerRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(service.LiveCount(), 3u);
  for (const auto& old : firstRecords) {
    EXPECT_TRUE(old->Dead.load());
    for (const auto& now : records) EXPECT_NE(old.get(), now.get());
  }
  // Records in order: housekeeping, scores, teams.
  ASSERT_TRUE(PumpUntil([&] { return records[1]->Passes.load() >= 3 && records[2]->Passes.load() >= 1; }));
  // A timer only starts a pass; the work runs on the download thread. Waiting for it to end keeps
  // a late report from falling into the next part of the test.
  ASSERT_TRUE(Settled(driver.Get()));

  EXPECT_EQ(driver->Disconnect(), S_OK);
  EXPECT_EQ(service.LiveCount(), 0u);
  const LONG passesAtDisconnect = records[1]->Passes.load() + records[2]->Passes.load();
  // Pumping is what would let a leftover timer fire. A second leaves room for more passes at the
  // short intervals, so unchanged counters show that the timers are gone.
  PumpFor(std::chrono::milliseconds(1000));
  EXPECT_EQ(records[1]->Passes.load() + records[2]->Passes.load(), passesAtDisconnect);

  // Released while connected.
  ASSERT_EQ(driver->Connect(&error), S_OK);
  EXPECT_EQ(service.LiveCount(), 3u);
  const auto lastRecords = Object(driver.Get())->TimerRecords();
  ASSERT_EQ(lastRecords.size(), 3u);
  ASSERT_TRUE(Settled(driver.Get()));  // its passes said what they lack
  // This is the only reference, so the driver goes while still connected and has to end its timers
  // itself. The records copied above outlive it and can still be read.
  driver.Reset();
  EXPECT_EQ(service.LiveCount(), 0u);
  const LONG passesAtRelease = lastRecords[1]->Passes.load() + lastRecords[2]->Passes.load();
  PumpFor(std::chrono::milliseconds(600));
  EXPECT_EQ(lastRecords[1]->Passes.load() + lastRecords[2]->Passes.load(), passesAtRelease);
  // Every pass lacked the user name; each of the two later connections said
  // so once (the release wrote what the log still counted).
  EXPECT_EQ(ReportsOf(Log(), "Invalid username."), reportsBeforeConnect + 2) << Log();
}

TEST_F(StatsTimers, ADriverConnectedOnAnotherThreadTakesItsTimersWithItWhenReleasedHere) {
  auto& service = CDriverTimerService::Instance();
  ComPtr<ISTATSDriver> driver;
  ASSERT_EQ(Make(driver), S_OK);
  Configure(driver.Get());
  std::mutex lock;
  std::condition_variable changed;
  // Moves from 0 to 1 when the other thread has connected and to 2 when this thread has released
  // the driver. The mutex guards it.
  int stage = 0;
  // The connection is made on this thread, so the timers belong to its loop, and it has to go on
  // pumping while the driver is released elsewhere.
  std::thread host([&] {
    LONG error = 0;
    EXPECT_EQ(driver->Connect(&error), S_OK);
    const auto records = Object(driver.Get())->TimerRecords();
    {
      std::lock_guard<std::mutex> guard(lock);
      stage = 1;
    }
    changed.notify_all();
    auto loop = platform::CurrentThreadLoop();
    std::unique_lock<std::mutex> guard(lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The lock is given up while the loop runs, so that the main thread can set the stage. The
    // deadline ends the wait if it never does.
    while (stage != 2 && std::chrono::steady_clock::now() < deadline) {
      guard.unlock();
      loop->pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
      guard.lock();
    }
    guard.unlock();
    // The kills posted by the release run here; after them no pass runs.
    loop->pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    const auto passes = [&] {
      LONG sum = 0;
      for (const auto& record : records) sum += record->Passes.load();
      return sum;
    };
    // Taken after the posted kills have run, so passes made before or during the release do not
    // count against the driver.
    const LONG before = passes();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < end) loop->pump(end);
    EXPECT_EQ(passes(), before);
  });
  {
    std::unique_lock<std::mutex> guard(lock);
    // The predicate is tested before waiting, so a notification sent before this point is not
    // lost.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return stage == 1; }));
  }
  EXPECT_EQ(service.LiveCount(), 3u);
  EXPECT_EQ(driver->Disconnect(), S_OK);
  driver.Reset();
  // The count has to be zero at once, although the other thread has yet to run the kills posted to
  // its loop.
  EXPECT_EQ(service.LiveCount(), 0u);
  {
    std::lock_guard<std::mutex> guard(lock);
    stage = 2;
  }
  // The thread uses the mutex, the stage and the driver pointer by reference, so it has to end
  // before these locals do.
  host.join();
}

// A sink whose handler blocks: the worker cannot stop in time, Disconnect
// abandons it, and the driver released meanwhile raises nothing more once
// the handler returns; its memory goes when the worker has ended.
TEST_F(StatsTimers, AWorkerBlockedInASinkIsAbandonedAndRaisesNothingMore) {
  platform::test::ScopedEnv noAbort("ZL_ABORT_ON_ABANDON", std::nullopt);
  // Disconnect waits out the worker's stop time before it abandons the
  // worker: that wait is what this case is about, not a hold to catch.
  platform::test::ScopedEnv noHoldLimit("ZL_DRIVER_HOLD_LIMIT_MS", std::nullopt);
  platform::test::LogCapture platformLog;
  // Every value event raised enters the latch.
  driverframework_test::BlockingLatch sink;

  // The count covers the whole process, so the end of the test is compared with this number and
  // not with zero.
  const LONG liveBefore = CSTATSDriver::LiveObjects();
  ComPtr<ISTATSDriver> driver;
  ASSERT_EQ(Make(driver), S_OK);
  // A short stop time lets Disconnect give up soon. It has to be in force before Disconnect begins
  // to wait.
  Object(driver.Get())->SetWorkerStopTimeout(200);
  ComPtr<IZLEventNotifyEx> notify;
  ASSERT_EQ(driver->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
  ULONG cookie = 0;
  auto* callback = &driverframework_test::BlockingLatch::CallbackOn<ZL_EVENT_VALUE>;
  ASSERT_EQ(notify->SetNotifyCallbackEx(&sink, reinterpret_cast<void*>(callback), 0, &cookie),
            S_OK);
  LONG error = 0;
  ASSERT_EQ(driver->Connect(&error), S_OK);
  ASSERT_EQ(Import(driver.Get(), "games.xml", Score(1, 1, 0)), S_OK);
  ComPtr<IZLCACommand> a;
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM BB_COMPETITIONS WHERE LGID = 1", a.ReleaseAndGetAddressOf()), S_OK);
  LONG advised = 0;
  ASSERT_EQ(driver->AdviseQuery(a.Get(), &advised), S_OK);
  ASSERT_EQ(Import(driver.Get(), "change.xml", Score(1, 1, 9)), S_OK);
  // Makes sure that the worker is inside the handler. A worker still outside it could stop in
  // time, and Disconnect would not have to abandon it.
  ASSERT_TRUE(sink.WaitEntered(1));
  // S_FALSE tells the caller that the driver is disconnected but the worker had not ended.
  EXPECT_EQ(driver->Disconnect(), S_FALSE);
  EXPECT_EQ(CountOf(Log(), "abandoned"), 1u) << Log();
  notify.Reset();
  driver.Reset();
  // The handler is let go only after both references are gone, so the worker comes back to a
  // driver that has already been released.
  sink.Release();
  // The worker ends at its next turn and lets the driver's memory go.
  driverframework_test::Eventually([&] { return CSTATSDriver::LiveObjects() == liveBefore; },
                                   20000);
  EXPECT_EQ(CSTATSDriver::LiveObjects(), liveBefore);
  // A change raises a pair of events, and the first of them was blocked. Had the second followed
  // after the release, this count would be 2.
  EXPECT_EQ(sink.Entered(), 1);
}

// ---- Golden tables ---------------------------------------------------------------------

// A team list and a scores file of each sport with every attribute the
// rules read, stored through Import File: each column the rules write. The
// rules write every column of a record (a file is the whole state of its
// games and teams), so no part is optional.
TEST_F(StatsDriver, TeamListsAndScoresWriteEveryColumn) {
  ComPtr<ISTATSDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver->Connect(&error), S_OK);
  using Columns = std::vector<std::pair<std::string, std::string>>;
  auto query = [&](const std::u16string& sql) { return driverframework_test::QueryText(driver.Get(), sql.c_str()); };
  auto importing = [&](const char* name) {
    // The name is captured by value because it is a parameter of the outer function, which has
    // returned by the time the import runs. The driver belongs to the test and can be captured by
    // reference.
    return [&, name](const std::string& text) { ASSERT_EQ(Import(driver.Get(), name, text), S_OK) << Log(); };
  };
  // One city attribute fills three columns: it is LOC and SHORTNAME as it stands, and LONGNAME
  // joined with the nickname, as in "North @@ Owls".
  driverframework_test::ExpectGoldenRounds(
      importing("NHL_TEAM_INFO.XML"), query,
      "<team-info league=\"NHL\" league-id=\"3\"><team id=\"3101\" code=\"NTH\" city=\"North @@\" "
      "nickname=\"Owls\"/></team-info>",
      {{u"SELECT * FROM TEAMS WHERE TMID = 3101",
        Columns{{"TMID", "3101"}, {"LGID", "3"}, {"CODE", "NTH"}, {"LOC", "North @@"},
                {"SHORTNAME", "North @@"}, {"LONGNAME", "North @@ Owls"}, {"NICKNAME", "Owls"}}}},
      {});
  for (const char* sport : {"basketball", "football"}) {
    SCOPED_TRACE(sport);
    // The sport attribute decides the table: football goes to FB_COMPETITIONS, basketball to
    // BB_COMPETITIONS. The file name and the league id are the same in both rounds, so neither can
    // be what selects it.
    const std::u16string table = std::string(sport) == "football" ? u"FB_COMPETITIONS" : u"BB_COMPETITIONS";
    driverframework_test::ExpectGoldenRounds(
        importing("NHL_SCORES.XML"), query,
        std::string("<scores league=\"X\" league-id=\"3\" sport=\"") + sport +
            "\"><game id=\"8101\" visitor=\"3102\" home=\"3101\" visitor-score=\"@@\" home-score=\"24\" "
            "period=\"3\" status=\"In Progress\"/></scores>",
        {{u"SELECT * FROM " + table + u" WHERE COMPID = 8101",
          Columns{{"COMPID", "8101"}, {"LGID", "3"}, {"VTMID", "3102"}, {"HTMID", "3101"}, {"VSCORE", "@@"},
                  {"HSCORE", "24"}, {"PERIOD", "3"}, {"GAMESTATUS", "In Progress"}}}},
        {});
  }
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

}  // namespace
