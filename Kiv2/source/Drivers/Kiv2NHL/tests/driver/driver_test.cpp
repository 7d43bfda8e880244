// The NHL driver on the real core and sports database, registered into a
// fresh registry: its class data and settings, its schema and seeds, and the
// reading of a receiver's folder filled from the corpus.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CNHLDriver.h"
#include "DriverHelpers.h"
#include "Kiv2NHL.h"
#include "XmlHelpers.h"
#include "damaged_xml.h"
#include "driver_test_support.h"
#include "golden_table.h"
#include "fake_clock.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/xmldom.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using driverframework_test::CountOf;
using driverframework_test::LoadStream;
using driverframework_test::LoadXml;
using driverframework_test::Number;
using driverframework_test::PumpFor;
using driverframework_test::PumpUntil;
using driverframework_test::QueryText;
using driverframework_test::ReadFileBytes;
using driverframework_test::Rows;
using driverframework_test::SaveStream;
using driverframework_test::SaveXml;
using driverframework_test::SetSettingText;
using Clock = std::chrono::steady_clock;

// Both ids are ten characters long, and the test that makes up further games relies on it: it
// replaces ten characters at the place where this id is found in a summary. The corpus schedule
// names a third game too, for which the receiver's folder holds no summary.
constexpr char kGame1[] = "2012020101";
constexpr char kGame2[] = "2012020102";

// The fixture for the tests below. It keeps two folders apart under the test's home: folder_ is
// the driver's own, with its translation file and its log, and receiver_ is the one a feed is read
// from. Tests change files in receiver_ freely, since both are filled again from the corpus for
// each test.
class NHLDriver : public platform::test::FreshRegistry {
 protected:
  // The base class runs first because the registrations and the setting written below must land in
  // the fresh registry. The setting has to be in place before a test creates a driver, which finds
  // its translation file and writes NHL.log in that folder.
  void SetUp() override {
    FreshRegistry::SetUp();
    // A failed ASSERT returns from SetUp at once, and the test body is then not run; the streamed
    // module name tells which of the three registrations failed.
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, KIV2NHL_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    folder_ = Home() / "driver";
    receiver_ = Home() / "receiver";
    fs::create_directories(folder_);
    fs::create_directories(receiver_);
    fs::copy_file(fs::path(NHL_FEED) / "trans_nhl.xml", folder_ / "trans_nhl.xml");
    // The schedule and two summaries only. Game ids become file names by adding "-GS.xml", so a
    // schedule of three games with two summaries here also covers the game that has not been
    // summarised yet.
    for (const char* name : {"schedule.xml", "2012020101-GS.xml", "2012020102-GS.xml"})
      fs::copy_file(fs::path(NHL_FEED) / "corpus" / name, receiver_ / name);
    SetSettingText(CNHLDriver::kSettingsKey, u"DriverFolder",
                   platform::Utf8ToUtf16(folder_.string()));
  }

  // Creates the driver through its registered ProgID, so a test that starts here also proves the
  // registration. Use it where the interface is enough; the class's own test methods are reached
  // by way of CreateLinked and Linked.
  static HRESULT Create(ComPtr<INHLDriver>& driver) {
    return driverframework_test::CreateByProgId(u"Kiv2NHL.NHLDriver", IID_INHLDriver, driver);
  }
  // A driver of the linked class, on the receiver's folder.
  HRESULT CreateLinked(ComPtr<INHLDriver>& driver) {
    // The object is made straight from the class linked into the test, without the registry. That
    // is what lets Linked turn the interface pointer back into a CNHLDriver.
    HRESULT hr = platform::MakeComObject<CNHLDriver>(&driver);
    if (FAILED(hr)) return hr;
    return driver->put_URL(Bstr(platform::Utf8ToUtf16(receiver_.string())).Get());
  }
  // An unchecked cast: pass it only a driver made by CreateLinked, whose concrete class is known
  // to be the CNHLDriver compiled into this test.
  static CNHLDriver& Linked(INHLDriver* driver) { return *static_cast<CNHLDriver*>(driver); }
  // A linked driver connected with no timer reads (each pass is the test's
  // own) and the schedule read.
  void ConnectWithScheduleRead(ComPtr<INHLDriver>& driver) {
    // An ASSERT in a helper leaves only the helper, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop as well. The periods are set before Connect because that is
    // where the timers start. RefreshSchedule reads the summaries too, so on the corpus a test
    // begins with 3 games and 7 lines of statistics.
    ASSERT_EQ(CreateLinked(driver), S_OK);
    Linked(driver.Get()).SetPeriodsForTest(600000, 600000, false);
    ASSERT_EQ(Connect(driver.Get()), S_OK);
    ASSERT_EQ(driver->RefreshSchedule(), S_OK);
  }

  // Connects and waits, as the host's first query does, for the tables.
  HRESULT Connect(INHLDriver* driver) {
    // The folder is set here again, whatever the test had set before, so a test that wants another
    // folder must call put_URL after Connect. A driver from Create needs this line, as its default
    // folder is not the fixture's.
    EXPECT_EQ(driver->put_URL(Bstr(platform::Utf8ToUtf16(receiver_.string())).Get()), S_OK);
    LONG error = 0;
    const HRESULT hr = driver->Connect(&error);
    // Waited for only after a successful Connect, so that the queries that follow find the tables
    // and seeds in place and not a set-up still under way.
    if (SUCCEEDED(hr)) driverframework_test::AwaitSetUp(driver);
    return hr;
  }
  // Reads the whole log anew at each call. Its lines add up over a test, which is why most checks
  // take a count before the step and expect that count plus one after it.
  std::string Log() const { return ReadFileBytes(folder_ / "NHL.log"); }
  // The driver reads through working copies with these two names in the receiver's folder. One
  // that is still there after a read has ended means that some way out of the read did not remove
  // it.
  bool TempCopiesLeft() const {
    return fs::exists(receiver_ / "tempschedule.tmp") || fs::exists(receiver_ / "temp-GS.tmp");
  }
  // The stream is a temporary, so the file is flushed and closed by the end of the statement and
  // can be read at once. Binary mode keeps the bytes and the size exactly as given, which the
  // damaged documents and the size comparisons depend on.
  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Writes a changed summary whose time is surely not the one of its last
  // read (the file system's clock ticks in milliseconds), in one step as a
  // receiver's rename does: a pass finds the old file or the new one, never
  // the new text under a time that is about to change (read twice).
  static void Rewrite(const fs::path& path, const std::string& text) {
    // The file must exist already, or last_write_time throws. Each call moves the time on from the
    // file's own, not from the clock: two rewrites in a row give the old time plus 2 s and then
    // plus 4 s, so no two versions share a time. The rename carries the time over with the
    // content.
    const auto before = fs::last_write_time(path);
    fs::path next = path;
    next += ".new";
    Write(next, text);
    fs::last_write_time(next, before + std::chrono::seconds(2));
    fs::rename(next, path);
  }
  // Game 2's summary with the visitors' score set to `score`.
  std::string ScoredSummary(const char* score) const {
    // Starts from the corpus text at each call, so scores don't build on each other. The piece
    // replaced is 20 characters long: code="BOS" is 10, the space 1 and score="1" is 9. If it
    // isn't found the summary comes back unchanged, and the score checks of the caller then fail.
    std::string summary = Summary(kGame2);
    const size_t at = summary.find("code=\"BOS\" score=\"1\"");
    if (at != std::string::npos)
      summary.replace(at, 20, std::string("code=\"BOS\" score=\"") + score + "\"");
    return summary;
  }
  // Taken from the corpus and not from receiver_, so the good text can still be had after a test
  // has overwritten or damaged the receiver's copy.
  std::string Summary(const char* game) const {
    return ReadFileBytes(fs::path(NHL_FEED) / "corpus" / (std::string(game) + "-GS.xml"));
  }

  fs::path folder_;
  fs::path receiver_;
};

// ---- Schema and seeds --------------------------------------------------------------------

TEST_F(NHLDriver, SchemaDeclaresTheHockeyTablesAndTheSeedsFillLeagueAndTeams) {
  // The schema is first checked as a file, apart from the driver. The second half of the test then
  // connects a driver and looks at what really stands in the database.
  ComPtr<IXMLDOMDocument> schema;
  ASSERT_EQ(LoadXmlFile(platform::Utf8ToUtf16(std::string(NHL_RESOURCES) + "/schema.xml").c_str(),
                        schema.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<IXMLDOMNodeList> tables;
  ASSERT_EQ(schema->selectNodes(Bstr(u"/ZanSports/Table").Get(), tables.ReleaseAndGetAddressOf()),
            S_OK);
  LONG count = 0;
  tables->get_length(&count);
  EXPECT_EQ(count, 17);
  // Lists a table's fields in document order, each with whether it is part of the primary key. A
  // field whose "pk" is anything but "true" counts as no key.
  auto fields = [&](const char16_t* table) {
    ComPtr<IXMLDOMNodeList> list;
    EXPECT_EQ(schema->selectNodes(
                  Bstr(u"/ZanSports/Table[@name='" + std::u16string(table) + u"']/Field").Get(),
                  list.ReleaseAndGetAddressOf()),
              S_OK);
    std::vector<std::pair<std::u16string, bool>> names;
    LONG n = 0;
    list->get_length(&n);
    for (LONG i = 0; i < n; ++i) {
      ComPtr<IXMLDOMNode> field;
      list->get_item(i, field.ReleaseAndGetAddressOf());
      Bstr name, pk;
      GetXmlNodeText(name.Out(), u"@name", field.Get());
      GetXmlNodeText(pk.Out(), u"@pk", field.Get());
      names.emplace_back(std::u16string(name.View()), pk.View() == u"true");
    }
    return names;
  };
  const auto hk = fields(u"HK_COMPETITIONS");
  // An ASSERT, because back() on an empty vector is undefined: a renamed table would otherwise
  // bring the test down instead of failing it.
  ASSERT_EQ(hk.size(), 21u);
  EXPECT_EQ(hk.back().first, u"DISABLED");
  std::vector<std::u16string> keys;
  for (const auto& [name, pk] : hk)
    if (pk) keys.push_back(name);
  // The key is the game and the league together, and the order is compared too. The records this
  // test file stores itself therefore carry both COMPID and LGID.
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"COMPID", u"LGID"}));
  Bstr fieldcount;
  GetXmlNodeText(fieldcount.Out(), u"/ZanSports/Table[@name='NEWUPDATE']/@fieldcount",
                 schema.Get());
  EXPECT_EQ(fieldcount.View(), u"13");

  ComPtr<INHLDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  ASSERT_EQ(Connect(driver.Get()), S_OK);
  const std::string leagues = QueryText(driver.Get(), u"SELECT * FROM LEAGUES");
  EXPECT_EQ(CountOf(leagues, "<Record>"), 1u);
  EXPECT_NE(leagues.find("<SPORT>Hockey</SPORT>"), std::string::npos);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM CONFERENCES"), 2u);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM DIVISIONS"), 6u);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM DIVISIONS WHERE LONGNAME = 'Pacific Division'"), 1u);
  // The same 30 is expected with and without the league filter (again after the second connect),
  // so every seeded team belongs to league 1. Team 52 matters beyond the seeds: it is the home
  // team of game 2012020102 in the corpus.
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM TEAMS WHERE LGID = 1"), 30u);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM TEAMS WHERE TMID = 11"), 0u);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM TEAMS WHERE TMID = 52 AND LOC = 'Winnipeg'"), 1u);
  // Connecting stores the seeds alone. Statistics, news and the update table stay empty until a
  // schedule or a summary is read, and the tables of other sports are part of the schema as well.
  for (const char16_t* table : {u"BA_COMPETITIONS", u"BB_STATS", u"FB_COMPETITIONS", u"HK_STATS",
                                u"NEWS", u"PERIODSCORES", u"ROSTERS", u"STANDINGS", u"NEWUPDATE"})
    EXPECT_EQ(Rows(driver.Get(), (u"SELECT * FROM " + std::u16string(table)).c_str()), 0u);

  // A second connect stores the seeds again and adds nothing.
  ASSERT_EQ(driver->Disconnect(), S_OK);
  ASSERT_EQ(Connect(driver.Get()), S_OK);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM TEAMS"), 30u);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM LEAGUES"), 1u);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM DIVISIONS"), 6u);
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

// ---- The object ----------------------------------------------------------------------------

TEST_F(NHLDriver, ObjectClassDataRegistrationAndPages) {
  ComPtr<INHLDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);

  CLSID clsid{};
  // The versioned ProgID is looked up here, while Create used the one without a version; CurVer,
  // checked below, ties the two together.
  ASSERT_EQ(CLSIDFromProgID(u"Kiv2NHL.NHLDriver.1", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CNHLDriver));
  const std::u16string classKey = u"CLSID\\{A2B6033C-551F-11E2-BA95-CC516188709B}";
  // Reads one string value and gives an empty string on any failure, so a missing key or value
  // shows up as an ordinary mismatch. A null name reads the key's default value.
  auto text = [](HKEY root, const std::u16string& path, const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::u16string();
    OLECHAR value[128] = {};
    // The size is in bytes and leaves out the last character: 128 characters of 2 bytes less one
    // make 254. The buffer was zeroed, so even a value that fills those 254 bytes ends in a null
    // when it is turned into a string.
    DWORD size = sizeof value - sizeof(OLECHAR);
    DWORD type = 0;
    const LONG read =
        RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS ? std::u16string(value) : std::u16string();
  };
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, classKey, nullptr), u"CNHLDriver Object");
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, u"Kiv2NHL.NHLDriver\\CurVer", nullptr), u"Kiv2NHL.NHLDriver.1");
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, classKey + u"\\InprocServer32", u"ThreadingModel"), u"both")
      << "threading model";
  // The categories are how a host can find the class without knowing it: each must stand as a
  // subkey named by its GUID under the class. The buffer of 64 leaves room for the 39 characters
  // StringFromGUID2 writes, its null included.
  for (const GUID* category : {&CATID_Kiv2Object, &CATID_Kiv2Driver, &CATID_Kiv2Sports}) {
    OLECHAR name[64] = {};
    StringFromGUID2(*category, name, 64);
    HKEY key = nullptr;
    const std::u16string path = classKey + u"\\Implemented Categories\\" + name;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  Bstr typeName;
  ASSERT_EQ(driver->get_Typename(typeName.Out()), S_OK);
  EXPECT_EQ(typeName.View(), u"NHL");
  ASSERT_EQ(driver->get_TypeDescription(typeName.Out()), S_OK);
  EXPECT_EQ(typeName.View(), u"Provides National Hockey League scores from NHL HITS via XML feed.");
  driverframework_test::ExpectDriverPages(
      driver.Get(),
      {CLSID_CNHLPPConfig, CLSID_CNHLPPConferences, CLSID_CNHLPPDivisions, CLSID_CNHLPPTeams,
       CLSID_CNHLPPSchedule},
      CLSID_CNHLPPCommand);

  Bstr info;
  ASSERT_EQ(driver->GetDriverInfo(info.Out()), S_OK);
  ComPtr<IXMLDOMDocument> document;
  // The driver information comes as XML text, so it is parsed and asked by path. A changed order
  // of its elements or other white space between them doesn't break the test.
  ASSERT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(), info.Get()), S_OK);
  Bstr value;
  ASSERT_EQ(GetXmlNodeText(value.Out(), u"/Driverinfo/Displayname", document.Get()), S_OK);
  EXPECT_EQ(value.View(), u"NHL HITS Scoreboard(XML Feed)");
  ASSERT_EQ(GetXmlNodeText(value.Out(), u"/Driverinfo/Version", document.Get()), S_OK);
  EXPECT_EQ(value.View(), u"2.0.21.0");
  ASSERT_EQ(GetXmlNodeText(value.Out(), u"/Driverinfo/Branding/@interval", document.Get()), S_OK);
  EXPECT_EQ(value.View(), u"300");

  // Each getter has to refuse a null pointer by its result before it writes anything through it.
  EXPECT_EQ(driver->GetDriverInfo(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_URL(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_ReadInt(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_UpdateSchedule(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_UpdateTime(nullptr), E_POINTER);

  // Defaults, and a null folder stored as null. The folder is the
  // receiver's among the program's files under the data root.
  Bstr folder;
  ASSERT_EQ(driver->get_URL(folder.Out()), S_OK);
  EXPECT_EQ(folder.View(), platform::Utf8ToUtf16(
                               (Home() / "ProgramData/Zanovar/Relaymark 4000/RINCSReceiver").string()));
  EXPECT_EQ(folder.View(), CNHLDriver::DefaultFolder());
  // Begins at a value no default has, so a getter that returned S_OK without writing its result
  // would be caught. The year set to 1 below serves the same end for the update time, which is
  // expected to be all zero on a new driver.
  LONG number = -1;
  ASSERT_EQ(driver->get_ReadInt(&number), S_OK);
  EXPECT_EQ(number, 10);
  ASSERT_EQ(driver->get_UpdateSchedule(&number), S_OK);
  EXPECT_EQ(number, 0);
  SYSTEMTIME time{};
  time.wYear = 1;
  ASSERT_EQ(driver->get_UpdateTime(&time), S_OK);
  EXPECT_EQ(time.wYear, 0);
  EXPECT_EQ(time.wHour, 0);
  ASSERT_EQ(driver->put_URL(nullptr), S_OK);
  // A pointer that is plainly not a string, to prove that get_URL writes null when no folder is
  // set and doesn't just leave the variable alone. It is a raw BSTR because a Bstr would try to
  // free the made-up value.
  BSTR none = reinterpret_cast<BSTR>(0x1);
  ASSERT_EQ(driver->get_URL(&none), S_OK);
  EXPECT_EQ(none, nullptr);
  // Zero and negative intervals are refused, and the read below shows that a refused value leaves
  // the stored 10 in place.
  EXPECT_EQ(driver->put_ReadInt(0), E_INVALIDARG);
  EXPECT_EQ(driver->put_ReadInt(-5), E_INVALIDARG);
  ASSERT_EQ(driver->get_ReadInt(&number), S_OK);
  EXPECT_EQ(number, 10);

  // Before Connect.
  EXPECT_EQ(driver->Disconnect(), E_HANDLE);
  EXPECT_EQ(driver->UnadviseQuery(0), E_FAIL);
  EXPECT_EQ(driver->Reconnect(), S_OK);
  // Connect also puts a real folder back after the null one stored above. The results of
  // UnadviseQuery change with the connection: cookie 0 gave E_FAIL before, and now gives
  // E_INVALIDARG, while a cookie that was not handed out, such as 77, is only S_FALSE.
  ASSERT_EQ(Connect(driver.Get()), S_OK);
  EXPECT_EQ(driver->UnadviseQuery(0), E_INVALIDARG);
  EXPECT_EQ(driver->UnadviseQuery(77), S_FALSE);
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

// ---- Persistence ---------------------------------------------------------------------------

class NHLConfiguration : public NHLDriver {
 protected:
  // A getter that fails is reported here without ending the test; the caller then compares against
  // an empty string.
  static std::u16string Folder(INHLDriver* driver) {
    Bstr text;
    EXPECT_EQ(driver->get_URL(text.Out()), S_OK);
    return std::u16string(text.View());
  }
  // One string record of the stream form.
  static void Record(std::vector<unsigned char>& bytes, std::u16string_view text) {
    // The count is in bytes and includes the closing null character, written with its lowest byte
    // first, like the characters after it. "ab" gives (2 + 1) * 2 = 6, so the record is 06 00 00
    // 00, 61 00, 62 00, 00 00: ten bytes in all.
    const uint32_t count = static_cast<uint32_t>((text.size() + 1) * 2);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(count >> (8 * i)));
    for (char16_t c : text) {
      bytes.push_back(static_cast<unsigned char>(c & 0xFF));
      bytes.push_back(static_cast<unsigned char>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
  }
};

// Settings saved as XML are checked by their text, then a table of elements is loaded, each into a
// driver of its own, so that no case sees what an earlier one left.
TEST_F(NHLConfiguration, XmlFormWritesTheSettingsAndReadsDefaultsAndRanges) {
  // A loaded update time takes its date from the current day, so the clock is held at 3 February
  // 2013 for the year, month and day checked below. The 15:30 must not show up in the result.
  platform::test::ScopedFakeClock clock(2013, 2, 3, 15, 30);
  ComPtr<INHLDriver> fresh;
  ASSERT_EQ(Create(fresh), S_OK);
  Bstr xml;
  ASSERT_EQ(SaveXml(fresh.Get(), xml), S_OK);
  const std::string saved = platform::Utf16ToUtf8(xml.View());
  // Each search starts where the last attribute was found, so the loop checks the order of the
  // attributes as well as their presence.
  size_t at = 0;
  const std::string defaultPath = "NHLPath=\"" + platform::Utf16ToUtf8(CNHLDriver::DefaultFolder()) + "\"";
  for (const char* attribute : {"PersistConfig=", defaultPath.c_str(),
                                "ReadInt=\"10\"", "UpdateSchedule=\"no\"", "UpdateTimeHour=\"0\"",
                                "UpdateTimeMinute=\"0\""}) {
    const size_t found = saved.find(attribute, at);
    ASSERT_NE(found, std::string::npos) << attribute << " in " << saved;
    at = found;
  }

  struct Case {
    // The fields after the result are read for successful loads only. The refused cases leave them
    // empty or zero, and name in `logged` the attribute the log line must mention; for the others
    // that pointer is null.
    const char* name;
    std::u16string attributes;
    HRESULT result;
    std::u16string folder;
    LONG readInt;
    LONG schedule;  // the driver held 1 before the load
    WORD hour, minute;
    const char* logged;
  };
  // A saved folder is read as it was saved, the old default too.
  const std::u16string path = u"C:\\IDS\\RINCSReceiver";
  const std::u16string fallback = CNHLDriver::DefaultFolder();
  // An absent attribute is treated in two ways. Folder, interval and time fall back to defaults,
  // while the schedule flag keeps what the driver held. The hour falls back to 9 on a load, though
  // a new driver that has loaded nothing saves 0. "Yes" with a capital counts as no, so the flag
  // goes from 1 to 0.
  const std::vector<Case> cases = {
      {"bare element", u"", S_OK, fallback, 10, 1, 9, 0, nullptr},
      {"all given", u" NHLPath=\"" + path + u"\" ReadInt=\"7\" UpdateSchedule=\"no\" "
                    u"UpdateTimeHour=\"6\" UpdateTimeMinute=\"45\"",
       S_OK, path, 7, 0, 6, 45, nullptr},
      {"capital Yes", u" UpdateSchedule=\"Yes\"", S_OK, fallback, 10, 0, 9, 0, nullptr},
      {"hour 24", u" UpdateTimeHour=\"24\"", E_INVALIDARG, {}, 0, 0, 0, 0, "UpdateTimeHour"},
      {"minute 60", u" UpdateTimeMinute=\"60\"", E_INVALIDARG, {}, 0, 0, 0, 0, "UpdateTimeMinute"},
      {"read interval 0", u" ReadInt=\"0\"", E_INVALIDARG, {}, 0, 0, 0, 0, "ReadInt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<INHLDriver> driver;
    ASSERT_EQ(Create(driver), S_OK);
    // Set to 1 beforehand so that "not given" and "no" can be told apart: the bare element leaves
    // 1, and UpdateSchedule="no" gives 0. From the other starting value both would end at 0.
    ASSERT_EQ(driver->put_UpdateSchedule(1), S_OK);
    const size_t before = c.logged ? CountOf(Log(), c.logged) : 0;
    const HRESULT hr = LoadXml(driver.Get(), u"<Driver" + c.attributes + u"/>");
    EXPECT_EQ(hr, c.result);
    if (FAILED(hr)) {
      // A value out of range is refused as a whole: one more log line names the attribute, and the
      // interval is still the 10 of a new driver.
      EXPECT_EQ(CountOf(Log(), c.logged), before + 1) << Log();
      EXPECT_EQ(Number(driver.Get(), &INHLDriver::get_ReadInt), 10);
      continue;
    }
    EXPECT_EQ(Folder(driver.Get()), c.folder);
    EXPECT_EQ(Number(driver.Get(), &INHLDriver::get_ReadInt), c.readInt);
    EXPECT_EQ(Number(driver.Get(), &INHLDriver::get_UpdateSchedule), c.schedule);
    // Only the hour and minute are settings. The rest of the structure is filled in at the load,
    // the date from the held clock and the seconds and milliseconds as zero.
    SYSTEMTIME time{};
    ASSERT_EQ(driver->get_UpdateTime(&time), S_OK);
    EXPECT_EQ(time.wYear, 2013);
    EXPECT_EQ(time.wMonth, 2);
    EXPECT_EQ(time.wDay, 3);
    EXPECT_EQ(time.wHour, c.hour);
    EXPECT_EQ(time.wMinute, c.minute);
    EXPECT_EQ(time.wSecond, 0);
    EXPECT_EQ(time.wMilliseconds, 0);
  }

  // Without "PersistConfig" the flag keeps its value.
  for (VARIANT_BOOL flag : {VARIANT_TRUE, VARIANT_FALSE}) {
    ComPtr<INHLDriver> driver;
    ASSERT_EQ(Create(driver), S_OK);
    ASSERT_EQ(driver->put_Persist(flag), S_OK);
    ASSERT_EQ(LoadXml(driver.Get(), u"<Driver/>"), S_OK);
    VARIANT_BOOL kept = 2;
    ASSERT_EQ(driver->get_Persist(&kept), S_OK);
    EXPECT_EQ(kept, flag);
  }
}

// The stream form is compared byte for byte with records built by hand, then loaded into a second
// driver, and at last fed back cut short and with bad values.
TEST_F(NHLConfiguration, StreamFormMatchesTheGoldenRecordsAndRefusesBadValues) {
  ComPtr<INHLDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  ASSERT_EQ(driver->put_URL(Bstr(u"ab").Get()), S_OK);
  ASSERT_EQ(driver->put_ReadInt(7), S_OK);
  ASSERT_EQ(driver->put_UpdateSchedule(1), S_OK);
  SYSTEMTIME time{};
  time.wHour = 9;
  time.wMinute = 5;
  ASSERT_EQ(driver->put_UpdateTime(time), S_OK);
  const std::vector<unsigned char> bytes = SaveStream(driver.Get());
  std::vector<unsigned char> golden;
  for (const char16_t* text : {u"ab", u"7", u"yes", u"9", u"5"}) Record(golden, text);
  // The driver's five records stand at the end of the stream, behind what was saved ahead of them.
  // Here they take 10 + 8 + 12 + 8 + 8 = 46 bytes, and the rest is the head whose length becomes
  // `base`. The check comes first because the subtraction is unsigned and would wrap.
  ASSERT_GT(bytes.size(), golden.size());
  const size_t base = bytes.size() - golden.size();
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + static_cast<long>(base), bytes.end()), golden);

  // A second object, so that the values read back can only have come from the stream and not from
  // the setters above.
  ComPtr<INHLDriver> target;
  ASSERT_EQ(Create(target), S_OK);
  ASSERT_EQ(LoadStream(target.Get(), bytes), S_OK);
  EXPECT_EQ(Folder(target.Get()), u"ab");
  EXPECT_EQ(Number(target.Get(), &INHLDriver::get_ReadInt), 7);
  EXPECT_EQ(Number(target.Get(), &INHLDriver::get_UpdateSchedule), 1);
  ASSERT_EQ(target->get_UpdateTime(&time), S_OK);
  EXPECT_EQ(time.wHour, 9);
  EXPECT_EQ(time.wMinute, 5);

  // A cut stream fails; a read interval of 0, an hour of 24 or a minute of
  // 60 is refused with a log line; nothing changes.
  std::vector<unsigned char> cut(bytes.begin(), bytes.end() - 3);
  ComPtr<INHLDriver> other;
  ASSERT_EQ(Create(other), S_OK);
  // The last record, "5", is 04 00 00 00 35 00 00 00. Without its last three bytes the count still
  // promises four bytes of text but only one is left, so the load must fail and not make do with a
  // shorter string.
  EXPECT_TRUE(FAILED(LoadStream(other.Get(), cut)));
  // The real head is reused in front of each bad set of records, so a load gets as far as the
  // driver's own values and fails for the value under test.
  const std::vector<unsigned char> head(bytes.begin(), bytes.begin() + static_cast<long>(base));
  struct Bad {
    std::vector<std::u16string> texts;
    const char* logged;
  };
  // The wall clock held and moved on a minute between the cases: the log
  // writes a line said again, where it would only count it within the minute.
  platform::test::ScopedFakeClock clock(platform::WallClockNow());
  // One value in each set is bad and the others would be accepted. "x" is refused under the same
  // name as 0, so text that is no number isn't quietly read as some default.
  for (const Bad& bad : {Bad{{u"f", u"0", u"no", u"9", u"0"}, "ReadInt"},
                         Bad{{u"f", u"x", u"no", u"9", u"0"}, "ReadInt"},
                         Bad{{u"f", u"5", u"no", u"24", u"0"}, "UpdateTimeHour"},
                         Bad{{u"f", u"5", u"no", u"9", u"60"}, "UpdateTimeMinute"}}) {
    SCOPED_TRACE(bad.logged);
    std::vector<unsigned char> stream = head;
    for (const auto& text : bad.texts) Record(stream, text);
    const size_t before = CountOf(Log(), bad.logged);
    EXPECT_EQ(LoadStream(other.Get(), stream), E_INVALIDARG);
    EXPECT_EQ(CountOf(Log(), bad.logged), before + 1);
    // The same driver takes all the bad streams in turn. The folder "f" stands before the bad
    // value in each of them, yet the folder is still the default: the values are taken over only
    // when all of them are good.
    EXPECT_EQ(Number(other.Get(), &INHLDriver::get_ReadInt), 10);
    EXPECT_EQ(Folder(other.Get()), CNHLDriver::DefaultFolder());
    clock.Advance(std::chrono::minutes(1));
  }
}

// ---- Reading the folder ------------------------------------------------------------------

// A sink on the driver: the events it got, as (code, text or value).
struct Sink {
  // Registers for the driver's events at once, so it sees only what happens after it was made.
  // Tests create it after the first schedule read for that reason. EXPECT is used because an
  // ASSERT cannot return from a constructor.
  explicit Sink(IUnknown* driver) {
    EXPECT_EQ(driver->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(notify->SetNotifyEventEx(event, &cookie), S_OK);
  }
  ~Sink() {
    // The registration is taken back before the handle is closed, so the driver is not left with a
    // closed handle to signal.
    notify->ClearNotifyEx(cookie);
    CloseHandle(event);
  }
  // One event copied out of the driver. Which of text, value and object is filled depends on `vt`;
  // the others stay empty, zero or null.
  struct Event {
    UINT code;
    VARTYPE vt;
    std::u16string text;
    LONG value;
    ComPtr<IUnknown> object;
  };
  // Takes every waiting event and returns without waiting, so an empty result means none was
  // pending at that moment. Each event is handed out once, and a later call gives only newer ones.
  std::vector<Event> Drain() {
    std::vector<Event> events;
    UINT code = 0;
    platform::Variant param;
    void* info = nullptr;
    while (notify->GetEventEx(cookie, &code, param.Out(), &info) == S_OK) {
      Event e{code, param.vt, {}, 0, {}};
      if (param.vt == VT_BSTR && param.bstrVal) e.text = param.bstrVal;
      if (param.vt == VT_I4) e.value = param.lVal;
      // The object is kept as its IUnknown because COM promises the same pointer for one object
      // only for that interface. A later test compares it with the command it had registered.
      if (param.vt == VT_DISPATCH && param.pdispVal)
        param.pdispVal->QueryInterface(IID_IUnknown, e.object.ReleaseAndGetVoidAddressOf());
      // Given back only after the parameter's contents have been copied into `e`, and once for
      // each event taken.
      notify->FreeEventInfo(code, info);
      events.push_back(std::move(e));
    }
    return events;
  }
  ComPtr<IZLEventNotifyEx> notify;
  HANDLE event = nullptr;
  ULONG cookie = 0;
};

// The plain path through the registered class: the counts checked here (3 games, 2 of them scored,
// 4 + 3 = 7 lines of statistics) are the ones later tests use as their starting point.
TEST_F(NHLDriver, RefreshScheduleReadsTheScheduleAndTheSummariesThatExist) {
  ComPtr<INHLDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  ASSERT_EQ(Connect(driver.Get()), S_OK);
  // The second round reads the same files over stored data and must end at the same counts. Rows
  // added twice or left over from the first read would show up here.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(driver->RefreshSchedule(), S_OK);
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_COMPETITIONS"), 3u);
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_COMPETITIONS WHERE VSCORE IS NOT NULL AND "
                                 u"PERIOD IS NOT NULL AND FIRSTSTARID IS NOT NULL"),
              2u);
    const std::string game = QueryText(
        driver.Get(), u"SELECT * FROM HK_COMPETITIONS WHERE COMPID = 2012020101");
    // Some of these end at the opening bracket of the closing tag, which is enough to fix the
    // whole value. The empty DISABLED element shows that a column the feed doesn't fill is still
    // present in the result.
    for (const char* field : {"<VTMID>1</VTMID>", "<HTMID>14</HTMID>", "<VSCORE>2</VSCORE>",
                              "<HSCORE>4</HSCORE>", "<PERIOD>3</PERIOD>", "<GAMESTATUS>Final<",
                              "<FIRSTSTARID>8474564<", "<DISABLED/>"})
      EXPECT_NE(game.find(field), std::string::npos) << field << " in " << game;
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_COMPETITIONS WHERE COMPID = 2012020102 AND "
                                 u"HTMID = 52"),
              1u);
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_STATS WHERE COMPID = 2012020101"), 4u);
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_STATS WHERE COMPID = 2012020102"), 3u);
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_STATS WHERE PLRID = 8474564 AND GOALS = 2 AND "
                                 u"TMID = 14"),
              1u);
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM NEWUPDATE"), 3u);
    EXPECT_FALSE(TempCopiesLeft());
  }

  EXPECT_EQ(driver->Disconnect(), S_OK);
}

// A record set stored beside the driver through a database object of the
// test's own (the data is shared through the database's file).
void StoreRows(const std::u16string& records) {
  // Used after Connect, when the tables exist. The database name is the one the driver uses, so
  // rows applied here are seen by its next query. An ASSERT in here ends only this function, and
  // the caller goes on to its own checks.
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZanSportsDatabase.ZanSportsDB", &clsid), S_OK);
  ComPtr<IZanSportsDB> database;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZanSportsDB,
                             database.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(database->Open(Bstr(u"NHLSports").Get()), S_OK);
  ASSERT_EQ(database->Apply(Bstr(records).Get()), S_OK);
  database->Close();
}

// A schedule that cannot be read replaces nothing: the games and scores
// stored stay, the host is not told to drop them, and the failure is
// logged once with the folder and its cause, and kept for the page.
TEST_F(NHLDriver, AScheduleThatCannotBeReadKeepsTheStoredGames) {
  ComPtr<INHLDriver> driver;
  ASSERT_NO_FATAL_FAILURE(ConnectWithScheduleRead(driver));
  // Checks that the good read left no failure behind, so one found in the loop below belongs to
  // the refresh of that case.
  ASSERT_EQ(CSportsDriverModule::Instance().TakeCallFailure(), u"");
  // Kept in memory because the loop removes the file, and the same schedule is needed again at the
  // end.
  const std::string schedule = ReadFileBytes(receiver_ / "schedule.xml");
  const fs::path missing = Home() / "no such folder";
  struct Case {
    const char* name;
    fs::path folder;
    const char* content;  // written as "schedule.xml"; null: none there
    const char* cause;
  } cases[] = {
      {"missing folder", missing, nullptr, "the folder does not exist"},
      {"no schedule", receiver_, nullptr, "\"schedule.xml\" is not there"},
      {"cut short", receiver_, "<schedule><game", "not a well-formed XML document"},
      {"empty", receiver_, "", "not a well-formed XML document"},
      {"no game", receiver_, "<schedule season=\"20122013\"/>", "names no game"},
  };
  // Made after the first schedule read, whose own notice would otherwise be among the events and
  // spoil the check for none.
  Sink sink(driver.Get());
  // The wall clock moved on a minute between the cases: the log writes a
  // line said again, where it would only count it within the minute.
  platform::test::ScopedFakeClock clock(platform::WallClockNow());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock.Advance(std::chrono::minutes(1));
    // Removed in every case, so a case without content really has no file and nothing of the case
    // before is left over.
    fs::remove(receiver_ / "schedule.xml");
    if (c.content) Write(receiver_ / "schedule.xml", c.content);
    const std::u16string folder = platform::Utf8ToUtf16(c.folder.string());
    ASSERT_EQ(driver->put_URL(Bstr(folder).Get()), S_OK);
    // Counted just before the refresh because the "cut short" and "empty" cases share one cause:
    // the line of the first is already in the log when the second runs.
    const size_t logged = CountOf(Log(), c.cause);
    EXPECT_EQ(driver->RefreshSchedule(), E_FAIL);
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_COMPETITIONS"), 3u);
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_STATS"), 7u);
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM NEWUPDATE"), 3u);
    EXPECT_TRUE(sink.Drain().empty());
    EXPECT_EQ(CountOf(Log(), c.cause), logged + 1) << Log();
    EXPECT_NE(Log().find(c.folder.string()), std::string::npos) << Log();
    // The kept text must name both the folder and the cause, as the log line does, since the
    // configuration page shows it without the log at hand.
    const std::string failure = platform::Utf16ToUtf8(CSportsDriverModule::Instance().TakeCallFailure());
    EXPECT_NE(failure.find(c.folder.string()), std::string::npos) << failure;
    EXPECT_NE(failure.find(c.cause), std::string::npos) << failure;
    EXPECT_FALSE(TempCopiesLeft());
  }

  // Read again: the schedule is replaced, the host told once.
  Write(receiver_ / "schedule.xml", schedule);
  ASSERT_EQ(driver->put_URL(Bstr(platform::Utf8ToUtf16(receiver_.string())).Get()), S_OK);
  // A fourth game that the schedule doesn't name. After the good read the count is back at 3,
  // which proves that the old games were replaced and not merely updated.
  StoreRows(u"<Records><Table name=\"HK_COMPETITIONS\" action=\"Update\"/>"
            u"<Record><COMPID>1</COMPID><LGID>1</LGID></Record></Records>");
  ASSERT_EQ(driver->RefreshSchedule(), S_OK);
  EXPECT_EQ(CSportsDriverModule::Instance().TakeCallFailure(), u"");
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_COMPETITIONS"), 3u);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_STATS"), 7u);
  // Exactly one event for the whole refresh, and none left from the failed ones before it.
  const auto events = sink.Drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, ZL_EVENT_TEXT);
  EXPECT_EQ(events[0].text, u"DeleteSchedule");
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

// Calls the read pass directly, first with no games at all and then with games whose summaries
// cannot or must not be read.
TEST_F(NHLDriver, ReadPassSkipsGamesItCannotReadAndNeverLeavesTheFolder) {
  ComPtr<INHLDriver> driver;
  ASSERT_EQ(CreateLinked(driver), S_OK);
  Linked(driver.Get()).SetPeriodsForTest(600000, 600000, false);
  ASSERT_EQ(Connect(driver.Get()), S_OK);
  CNHLDriver& nhl = Linked(driver.Get());

  // An empty table: nothing stored, no copy left.
  nhl.ReadGameSummaries();
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_STATS"), 0u);
  EXPECT_FALSE(TempCopiesLeft());

  // A game id that would name a file beside the folder is never read; the
  // others are. The first game's summary is not well formed.
  ASSERT_EQ(nhl.ReadSchedule(), S_OK);
  // A well-formed summary one level above the receiver's folder, exactly where the id "../x" would
  // lead. Were it read, its lines of statistics would be added to the 3 expected below, so the
  // total gives it away.
  Write(receiver_.parent_path() / "x-GS.xml", Summary(kGame1));
  Write(receiver_ / "2012020101-GS.xml", "<gamesummary id=\"2012020101\"><home");
  StoreRows(u"<Records><Table name=\"HK_COMPETITIONS\" action=\"Update\"/>"
            u"<Record><COMPID>../x</COMPID><LGID>1</LGID></Record>"
            u"<Record><COMPID>..\\x</COMPID><LGID>1</LGID></Record></Records>");
  // Two ids are refused in the pass but the log gains one line. The line is counted once for the
  // pass and not once for each game.
  const size_t logged = CountOf(Log(), "not a number");
  nhl.ReadGameSummaries();
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_STATS WHERE COMPID = 2012020101"), 0u);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_COMPETITIONS WHERE COMPID = 2012020101 AND "
                               u"VSCORE IS NULL"),
            1u);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_STATS WHERE COMPID = 2012020102"), 3u);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_STATS"), 3u);
  EXPECT_EQ(CountOf(Log(), "not a number"), logged + 1);
  EXPECT_FALSE(TempCopiesLeft());
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

// A read failure of the passes is logged when its run begins, not at every
// pass, and again when a new run begins after a read that succeeded. The
// wall clock moves on a minute before each pass, past the log's own
// counting of a line said again.
TEST_F(NHLDriver, ReadPassFailuresAreLoggedOncePerRun) {
  ComPtr<INHLDriver> driver;
  ASSERT_NO_FATAL_FAILURE(ConnectWithScheduleRead(driver));
  CNHLDriver& nhl = Linked(driver.Get());
  platform::test::ScopedFakeClock clock(platform::WallClockNow());
  // Passes are started by hand, and the clock moves on before each one. A line missing from the
  // log is therefore the driver's own doing and not the log's folding of repeated lines.
  auto pass = [&] {
    clock.Advance(std::chrono::minutes(1));
    nhl.ReadGameSummaries();
  };
  const Bstr receiver(platform::Utf8ToUtf16(receiver_.string()));
  const Bstr missing(platform::Utf8ToUtf16((Home() / "gone").string()));

  // Begins with the end of the missing folder's name and its closing quote, so it matches the line
  // for that folder wherever the test's home happens to be.
  const char* folderLine = "gone\" does not exist";
  // Two failing passes give one line, and the good pass at the end of the loop closes the run. The
  // log is new for this test, so the total is simply the number of runs: 1 after the first, 2
  // after the second.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(driver->put_URL(missing.Get()), S_OK);
    pass();
    pass();
    EXPECT_EQ(CountOf(Log(), folderLine), static_cast<size_t>(run)) << Log();
    ASSERT_EQ(driver->put_URL(receiver.Get()), S_OK);
    pass();
  }

  const char* summaryLine = "2012020102-GS.xml\" is not a well-formed XML document";
  // The same rule for a single summary. The second pass finds the damaged file unchanged and still
  // must not add a line.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    Rewrite(receiver_ / "2012020102-GS.xml", "<gamesummary id=\"2012020102\"><home");
    pass();
    pass();
    EXPECT_EQ(CountOf(Log(), summaryLine), static_cast<size_t>(run)) << Log();
    // A different score for each run, 5 and then 6, so the query below proves that this very file
    // was read and doesn't find the row the first run stored.
    Rewrite(receiver_ / "2012020102-GS.xml", ScoredSummary(run == 1 ? "5" : "6"));
    pass();
    EXPECT_EQ(Rows(driver.Get(), (u"SELECT * FROM HK_COMPETITIONS WHERE COMPID = 2012020102 AND "
                                  u"VSCORE = " + std::u16string(run == 1 ? u"5" : u"6")).c_str()),
              1u);
  }
  // The other game, read well throughout, was never named.
  EXPECT_EQ(CountOf(Log(), "2012020101-GS.xml"), 0u);
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

// A damaged schedule or summary written into the folder by another program
// (the shapes that once ended the process inside the XML library) is one
// logged failure of that read, naming the file and its cause; the games and
// scores stored stay.
TEST_F(NHLDriver, ADamagedScheduleOrSummaryIsOneFailedReadAndTheGamesStay) {
  ComPtr<INHLDriver> driver;
  ASSERT_NO_FATAL_FAILURE(ConnectWithScheduleRead(driver));
  CNHLDriver& nhl = Linked(driver.Get());
  const std::string schedule = ReadFileBytes(receiver_ / "schedule.xml");
  const std::string summary = Summary(kGame2);
  const char* scheduleLine = "\"schedule.xml\" is not a well-formed XML document";
  const char* summaryLine = "2012020102-GS.xml\" is not a well-formed XML document";
  // What must hold after each failed read: the corpus figures are untouched. Only game 2 has a
  // visitors' score of 1 (game 1 has 2), so the query for it finds one row as long as the stored
  // score has survived.
  auto storedStays = [&] {
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_COMPETITIONS"), 3u);
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_STATS"), 7u);
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_COMPETITIONS WHERE VSCORE = 1"), 1u);
    EXPECT_FALSE(TempCopiesLeft());
  };
  platform::test::ScopedFakeClock clock(platform::WallClockNow());
  for (const platform::test::DamagedXml& damaged : platform::test::DamagedXmlDocuments()) {
    SCOPED_TRACE(damaged.name);
    clock.Advance(std::chrono::minutes(1));
    Write(receiver_ / "schedule.xml", damaged.bytes);
    size_t logged = CountOf(Log(), scheduleLine);
    EXPECT_EQ(driver->RefreshSchedule(), E_FAIL);
    EXPECT_EQ(CountOf(Log(), scheduleLine), logged + 1) << Log();
    storedStays();
    // The good schedule is put back before the summary is tried, so the second half of the case
    // has only one damaged file in the folder.
    Write(receiver_ / "schedule.xml", schedule);

    // Goes through Rewrite because a summary is read again only if its size or time differs from
    // the last read; the next pass must open the damaged file and not skip it.
    Rewrite(receiver_ / "2012020102-GS.xml", damaged.bytes);
    logged = CountOf(Log(), summaryLine);
    nhl.ReadGameSummaries();
    EXPECT_EQ(CountOf(Log(), summaryLine), logged + 1) << Log();
    storedStays();
    // Read well again, so that the next case's failure begins a run of its own.
    Rewrite(receiver_ / "2012020102-GS.xml", summary);
    nhl.ReadGameSummaries();
  }
  // The cause from the parser follows the file's name.
  EXPECT_NE(Log().find(std::string(summaryLine) + ": "), std::string::npos) << Log();
  EXPECT_NE(Log().find(std::string(scheduleLine) + ": "), std::string::npos) << Log();
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

TEST_F(NHLDriver, WithoutTheTranslationFileConnectSucceedsAndNothingIsStored) {
  // Removed before the driver is created, so neither the creation nor Connect can find it.
  fs::remove(folder_ / "trans_nhl.xml");
  ComPtr<INHLDriver> driver;
  ASSERT_EQ(CreateLinked(driver), S_OK);
  Linked(driver.Get()).SetPeriodsForTest(600000, 600000, false);
  ASSERT_EQ(Connect(driver.Get()), S_OK);
  // Connect succeeds all the same, and one log line naming the file is the only sign of the
  // trouble until a read is asked for and fails.
  EXPECT_EQ(CountOf(Log(), "trans_nhl.xml"), 1u) << Log();
  EXPECT_EQ(driver->RefreshSchedule(), E_FAIL);
  StoreRows(u"<Records><Table name=\"HK_COMPETITIONS\" action=\"Update\"/>"
            u"<Record><COMPID>2012020101</COMPID><LGID>1</LGID></Record></Records>");
  // The refresh stored no games, so one was added by hand. Its summary lies ready in the folder,
  // and the pass still stores no statistics and no score for it.
  Linked(driver.Get()).ReadGameSummaries();
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_STATS"), 0u);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_COMPETITIONS WHERE VSCORE IS NULL"), 1u);
  EXPECT_FALSE(TempCopiesLeft());
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

// ---- Timers ------------------------------------------------------------------------------

TEST_F(NHLDriver, ReadPassesRunAtTheIntervalAndReconnectRestartsIt) {
  ComPtr<INHLDriver> driver;
  ASSERT_EQ(CreateLinked(driver), S_OK);
  CNHLDriver& nhl = Linked(driver.Get());
  // The second period is the length in milliseconds of one unit of ReadInt. With ReadInt 1 a pass
  // is due every 20 ms, and with 30 every 600 ms, so the test can watch the interval without
  // waiting for real time.
  nhl.SetPeriodsForTest(100, 20, false);
  ASSERT_EQ(driver->put_ReadInt(1), S_OK);
  // Without a connection Reconnect is accepted but starts nothing, and the next line checks that
  // no timer came of it.
  EXPECT_EQ(driver->Reconnect(), S_OK);
  EXPECT_FALSE(nhl.HasReadTimer());
  ASSERT_EQ(Connect(driver.Get()), S_OK);
  ASSERT_TRUE(nhl.HasReadTimer());
  const LONG start = nhl.ReadPassCount();
  ASSERT_TRUE(PumpUntil([&] { return nhl.ReadPassCount() >= start + 3; }));

  ASSERT_EQ(driver->put_ReadInt(30), S_OK);
  // Timed from before the restart: the timer's period runs from inside
  // Reconnect.
  const auto restarted = Clock::now();
  ASSERT_EQ(driver->Reconnect(), S_OK);
  // Counted after Reconnect has returned, so a pass still finishing from the old interval is not
  // taken for the first one of the new.
  const LONG after = nhl.ReadPassCount();
  ASSERT_TRUE(PumpUntil([&] { return nhl.ReadPassCount() > after; }));
  // The next pass may come only after 30 * 20 = 600 ms. Had the old timer of 20 ms gone on, it
  // would have come far sooner.
  EXPECT_GE(Clock::now() - restarted, std::chrono::milliseconds(30 * 20));
  EXPECT_EQ(driver->put_ReadInt(0), E_INVALIDARG);
  EXPECT_EQ(driver->Disconnect(), S_OK);
  EXPECT_FALSE(nhl.HasReadTimer());
  EXPECT_EQ(driver->Reconnect(), S_OK);
  const LONG stopped = nhl.ReadPassCount();
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(nhl.ReadPassCount(), stopped);

  // A Connect over a connected driver starts one set of timers.
  ASSERT_EQ(driver->put_ReadInt(1), S_OK);
  ASSERT_EQ(Connect(driver.Get()), S_OK);
  ASSERT_EQ(Connect(driver.Get()), S_OK);
  const LONG again = nhl.ReadPassCount();
  // After two connects in a row the passes must go on, and the single Disconnect that follows has
  // to be enough to end them.
  ASSERT_TRUE(PumpUntil([&] { return nhl.ReadPassCount() >= again + 2; }));
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

TEST_F(NHLDriver, DailyRefreshClearsNotifiesAndReadsInItsMinuteOnly) {
  // The update time is compared with local time, so the zone is fixed to UTC to make the fake
  // clock's hours the local ones on any machine.
  platform::test::ScopedEnv zone("TZ", "UTC0");
  platform::test::ScopedFakeClock clock(2013, 2, 3, 8, 59, 30);
  ComPtr<INHLDriver> driver;
  ASSERT_NO_FATAL_FAILURE(ConnectWithScheduleRead(driver));
  CNHLDriver& nhl = Linked(driver.Get());
  SYSTEMTIME at{};
  at.wHour = 9;
  ASSERT_EQ(driver->put_UpdateTime(at), S_OK);
  // A stale game the daily refresh must throw away.
  StoreRows(u"<Records><Table name=\"HK_COMPETITIONS\" action=\"Update\"/>"
            u"<Record><COMPID>1</COMPID><LGID>1</LGID></Record></Records>");
  Sink sink(driver.Get());
  // Counts the notices since the last call, because Drain empties the queue. Each check therefore
  // looks at one step only.
  auto texts = [&] {
    size_t count = 0;
    for (const auto& e : sink.Drain())
      if (e.code == ZL_EVENT_TEXT && e.text == u"DeleteSchedule") ++count;
    return count;
  };

  // The flag off: nothing at 09:00.
  clock.Advance(std::chrono::seconds(60));
  // The clock stands at 09:00:30, inside the chosen minute. The timer's method is called by hand,
  // so the flag being off is the only reason that nothing happens.
  nhl.OnScheduleTimer();
  EXPECT_EQ(texts(), 0u);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_COMPETITIONS"), 4u);

  ASSERT_EQ(driver->put_UpdateSchedule(1), S_OK);
  // The clock has not moved since the last call; only the flag has. The refresh therefore depends
  // on the flag and the minute together.
  nhl.OnScheduleTimer();
  EXPECT_EQ(texts(), 1u);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_COMPETITIONS"), 3u);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_COMPETITIONS WHERE COMPID = 1"), 0u);
  // The schedule read alone: the scores come with the next pass.
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_STATS"), 0u);

  clock.Advance(std::chrono::seconds(60));
  StoreRows(u"<Records><Table name=\"HK_COMPETITIONS\" action=\"Update\"/>"
            u"<Record><COMPID>1</COMPID><LGID>1</LGID></Record></Records>");
  // Now 09:01:30, one minute late. The extra game added again must survive, which gives 4 games
  // and no notice.
  nhl.OnScheduleTimer();
  EXPECT_EQ(texts(), 0u);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_COMPETITIONS"), 4u);

  // The next day the folder is gone: the refresh keeps every stored game,
  // tells the host nothing and logs the folder once.
  const std::string gone = (Home() / "gone").string();
  ASSERT_EQ(driver->put_URL(Bstr(platform::Utf8ToUtf16(gone)).Get()), S_OK);
  clock.Advance(std::chrono::hours(24) - std::chrono::seconds(60));
  // 24 hours less 60 seconds takes the clock from 09:01:30 to 09:00:30 of the next day, so the
  // refresh is due again and fails on the folder alone.
  nhl.OnScheduleTimer();
  EXPECT_EQ(texts(), 0u);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_COMPETITIONS"), 4u);
  EXPECT_EQ(CountOf(Log(), "CNHLDriver(OnScheduleTimer): The schedule could not be read from the "
                           "folder \"" + gone + "\": the folder does not exist."),
            1u)
      << Log();
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

// ---- Threads -----------------------------------------------------------------------------

TEST_F(NHLDriver, RefreshFromAnotherThreadAndFolderChangesNeverDisturbThePasses) {
  ComPtr<INHLDriver> driver;
  ASSERT_EQ(CreateLinked(driver), S_OK);
  CNHLDriver& nhl = Linked(driver.Get());
  // With ReadInt 1 a pass is due every 5 ms, so passes and refreshes overlap as often as possible.
  nhl.SetPeriodsForTest(600000, 5, false);
  ASSERT_EQ(driver->put_ReadInt(1), S_OK);
  ASSERT_EQ(Connect(driver.Get()), S_OK);

  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  // The thread only counts failures and the test checks them once it has ended, so one failed
  // refresh doesn't cut the remaining ones short.
  std::thread refresher([&] {
    for (int i = 0; i < 50; ++i)
      if (driver->RefreshSchedule() != S_OK) ++failures;
    done = true;
  });
  // The worker's own read passes run beside the refreshes: on busy cores a
  // sanitizer build needs many seconds for the fifty.
  const bool finished = PumpUntil([&] { return done.load(); }, std::chrono::seconds(30));
  // Joined before the ASSERT below: leaving the test with a thread that is still joinable would
  // end the whole process.
  refresher.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(PumpUntil([&] { return nhl.ReadPassCount() > 2; }));
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_COMPETITIONS"), 3u);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_STATS"), 7u);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM NEWUPDATE"), 3u);

  // The folder switched between two folders while passes run: every pass
  // reads one of them whole (the other holds no summaries).
  const fs::path empty = Home() / "empty";
  // An existing folder with nothing in it, so a pass that reads there meets missing summaries and
  // not a missing folder.
  fs::create_directories(empty);
  const Bstr first(platform::Utf8ToUtf16(receiver_.string()));
  const Bstr second(platform::Utf8ToUtf16(empty.string()));
  done = false;
  std::thread switcher([&] {
    // Even steps set the receiver's folder and odd ones the empty folder. The last step, 999, is
    // odd, so the extra call after the loop puts the receiver's folder back.
    for (int i = 0; i < 1000; ++i) driver->put_URL(i % 2 ? second.Get() : first.Get());
    driver->put_URL(first.Get());
    done = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }, std::chrono::seconds(9)));
  switcher.join();
  // Passes over the empty folder take nothing away: a game without a summary keeps the 7 lines
  // already stored.
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_STATS"), 7u);
  EXPECT_FALSE(TempCopiesLeft());
  // A working copy belongs to the folder its pass started with. One in the empty folder would mean
  // that a pass had changed folders half way.
  EXPECT_FALSE(fs::exists(empty / "temp-GS.tmp"));
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

// The read passes run on the worker: the connecting thread's loop turns
// while 120 summaries are read (each pass pauses after every stored one, so
// a sanitizer build on busy cores needs many seconds for more), and the
// passes after it read only the one summary that changed.
TEST_F(NHLDriver, ReadPassesRunOnTheWorkerAndReadOnlyTheSummariesThatChanged) {
  constexpr int kGames = 120;
  ComPtr<INHLDriver> driver;
  ASSERT_EQ(CreateLinked(driver), S_OK);
  CNHLDriver& nhl = Linked(driver.Get());
  nhl.SetPeriodsForTest(600000, 20, false);
  ASSERT_EQ(driver->put_ReadInt(1), S_OK);
  const std::string summary = Summary(kGame1);
  std::u16string games = u"<Records><Table name=\"HK_COMPETITIONS\" action=\"Update\"/>";
  // Ids run from 2012021000 to 2012021119, ten digits like the id they replace, and still fit an
  // int. Only the first place where the id occurs in the text is changed.
  for (int game = 0; game < kGames; ++game) {
    const std::string id = std::to_string(2012021000 + game);
    std::string text = summary;
    text.replace(text.find(kGame1), 10, id);
    Write(receiver_ / (id + "-GS.xml"), text);
    games += u"<Record><COMPID>" + platform::Utf8ToUtf16(id) +
             u"</COMPID><LGID>1</LGID><VTMID>1</VTMID><HTMID>14</HTMID></Record>";
  }
  // The files are written before the games are stored, so a pass that sees a game also finds its
  // summary. The corpus summaries in the same folder are not counted, because this test stores no
  // game for them.
  ASSERT_EQ(Connect(driver.Get()), S_OK);
  StoreRows(games + u"</Records>");

  const auto longest = driverframework_test::LongestTurnWhile(
      [&] { return nhl.SummariesRead() < kGames; }, std::chrono::seconds(40));
  ASSERT_EQ(nhl.SummariesRead(), kGames) << Log();
  EXPECT_LT(longest, driverframework_test::kHoldBound);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_COMPETITIONS WHERE VSCORE = 2"), size_t{kGames});

  // Two whole passes later nothing more was read.
  const LONG passes = nhl.ReadPassCount();
  ASSERT_TRUE(driverframework_test::Eventually([&] { return nhl.ReadPassCount() >= passes + 3; }));
  EXPECT_EQ(nhl.SummariesRead(), kGames);

  // One changed summary is read again, and only that one.
  const std::string id = std::to_string(2012021000 + 7);
  std::string changed = summary;
  changed.replace(changed.find(kGame1), 10, id);
  // The first score in the text is the visitors', which the query on VSCORE below looks for. The
  // replaced piece is 9 characters long and so is the new one, so the size stays the same and the
  // new time alone marks the file as changed.
  changed.replace(changed.find("score=\"2\""), 9, "score=\"6\"");
  Rewrite(receiver_ / (id + "-GS.xml"), changed);
  ASSERT_TRUE(driverframework_test::Eventually([&] {
    return Rows(driver.Get(), (u"SELECT * FROM HK_COMPETITIONS WHERE VSCORE = 6 AND COMPID = " +
                               platform::Utf8ToUtf16(id)).c_str()) == 1u;
  }));
  const LONG after = nhl.ReadPassCount();
  ASSERT_TRUE(driverframework_test::Eventually([&] { return nhl.ReadPassCount() >= after + 2; }));
  // 120 first reads and one more: the other 119 summaries were passed over although the passes
  // went on.
  EXPECT_EQ(nhl.SummariesRead(), kGames + 1);
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

// A summary whose scores cannot be stored is not taken as read: once the
// database takes writes again the next pass stores it, though the receiver
// never wrote the file anew.
TEST_F(NHLDriver, ASummaryWhoseStoreFailedIsReadAgainAtTheNextPass) {
  const fs::path away = Home() / "away";
  fs::create_directories(away);
  // Moved out before Connect, so that the schedule can be stored while no summary is there to be
  // read. The rename keeps each file's time.
  for (const char* game : {kGame1, kGame2})
    fs::rename(receiver_ / (std::string(game) + "-GS.xml"), away / (std::string(game) + "-GS.xml"));
  ComPtr<INHLDriver> driver;
  ASSERT_EQ(CreateLinked(driver), S_OK);
  CNHLDriver& nhl = Linked(driver.Get());
  nhl.SetPeriodsForTest(600000, 20, false);
  ASSERT_EQ(driver->put_ReadInt(1), S_OK);
  ASSERT_EQ(Connect(driver.Get()), S_OK);
  ASSERT_EQ(driver->RefreshSchedule(), S_OK);
  ASSERT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_COMPETITIONS"), 3u);

  // The stats table taken away under the driver: every store of a summary fails.
  const std::optional<fs::path> file = driverframework_test::OpenDatabaseFile("NHLSports");
  ASSERT_TRUE(file);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file->c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // The driver works on the same file from its own thread. The wait of 30 s lets the statements
  // below sit out its locks instead of failing as busy.
  sqlite3_busy_timeout(db, 30000);
  auto run = [&](const char* sql) {
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  };
  run("ALTER TABLE HK_STATS RENAME TO HK_STATS_AWAY");
  // The summaries return only after the table is gone, so no pass can store one in between.
  for (const char* game : {kGame1, kGame2})
    fs::rename(away / (std::string(game) + "-GS.xml"), receiver_ / (std::string(game) + "-GS.xml"));
  const LONG failing = nhl.ReadPassCount();
  // Several passes go by with the store failing. The count of summaries read must stay at 0,
  // because one counts as read only when its scores are in the database.
  ASSERT_TRUE(PumpUntil([&] { return nhl.ReadPassCount() >= failing + 3; }));
  EXPECT_EQ(nhl.SummariesRead(), 0);
  EXPECT_NE(Log().find("the database refused the scores of"), std::string::npos) << Log();

  run("ALTER TABLE HK_STATS_AWAY RENAME TO HK_STATS");
  sqlite3_close(db);
  // The files have not been touched since they came back, so reaching 2 proves that a failed store
  // doesn't leave the file marked as seen.
  ASSERT_TRUE(PumpUntil([&] { return nhl.SummariesRead() == 2; }, std::chrono::seconds(30)))
      << Log();
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_STATS"), 7u);
  // A pass holds its copy until it ends: looked for once the passes stopped.
  EXPECT_EQ(driver->Disconnect(), S_OK);
  EXPECT_FALSE(TempCopiesLeft());
}

// A host that turns no message loop still has a changed summary stored by
// the read interval's timer (1 s here): the other period is ten minutes, so
// a store within the test's half a minute can only be that timer's.
TEST_F(NHLDriver, WithoutAHostLoopAChangedSummaryIsStoredWithinTheInterval) {
  ComPtr<INHLDriver> driver;
  ASSERT_EQ(CreateLinked(driver), S_OK);
  CNHLDriver& nhl = Linked(driver.Get());
  // One unit of ReadInt lasts 1000 ms here, so the read interval set below is one second.
  nhl.SetPeriodsForTest(600000, 1000, false);
  ASSERT_EQ(driver->put_ReadInt(1), S_OK);
  ASSERT_EQ(Connect(driver.Get()), S_OK);
  ASSERT_EQ(driver->RefreshSchedule(), S_OK);
  const char16_t* scored =
      u"SELECT * FROM HK_COMPETITIONS WHERE COMPID = 2012020102 AND VSCORE = 5";
  ASSERT_EQ(Rows(driver.Get(), scored), 0u);

  Rewrite(receiver_ / "2012020102-GS.xml", ScoredSummary("5"));
  // Waits with Eventually where other tests use PumpUntil, since a message loop turned by the test
  // would undo the very condition it is about.
  ASSERT_TRUE(driverframework_test::Eventually([&] { return Rows(driver.Get(), scored) == 1u; },
                                               30000))
      << Log();
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

// ---- Events ------------------------------------------------------------------------------

TEST_F(NHLDriver, AChangedSummaryReachesTheHostAsTheWatchedCommand) {
  ComPtr<INHLDriver> driver;
  ASSERT_NO_FATAL_FAILURE(ConnectWithScheduleRead(driver));
  CNHLDriver& nhl = Linked(driver.Get());
  ComPtr<IZLCACommand> command;
  // The watched query takes in all games of the league, so the changed score of game 2 is a change
  // to its result.
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM HK_COMPETITIONS WHERE LGID = 1",
                              command.ReleaseAndGetAddressOf()),
            S_OK);
  LONG cookie = 0;
  ASSERT_EQ(driver->AdviseQuery(command.Get(), &cookie), S_OK);
  Sink sink(driver.Get());

  Rewrite(receiver_ / "2012020102-GS.xml", ScoredSummary("5"));
  nhl.ReadGameSummaries();
  std::vector<Sink::Event> events;
  // The events are collected over several turns of the loop, as the two may not arrive together.
  // They come as a pair: first the command object itself, then a number, which is 0 here.
  ASSERT_TRUE(PumpUntil([&] {
    for (auto& e : sink.Drain()) events.push_back(std::move(e));
    return events.size() >= 2;
  }));
  ComPtr<IUnknown> identity;
  command->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
  EXPECT_EQ(events[0].code, ZL_EVENT_VALUE);
  EXPECT_EQ(events[0].vt, VT_DISPATCH);
  EXPECT_EQ(events[0].object.Get(), identity.Get());
  EXPECT_EQ(events[1].code, ZL_EVENT_VALUE);
  EXPECT_EQ(events[1].vt, VT_I4);
  EXPECT_EQ(events[1].value, 0);
  EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM HK_COMPETITIONS WHERE COMPID = 2012020102 AND "
                               u"VSCORE = 5"),
            1u);
  EXPECT_EQ(driver->UnadviseQuery(cookie), S_OK);
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

// ---- Summary stamps and the golden tables -----------------------------------------------

class NHLReading : public NHLDriver {
 protected:
  // The base's ASSERTs return only from the base's own SetUp, so its failure is asked for before
  // going on. No schedule is read here: each test begins without games and stores the ones it
  // needs.
  void SetUp() override {
    NHLDriver::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CreateLinked(driver_), S_OK);
    // No timer reads: each pass is the test's own.
    Linked(driver_.Get()).SetPeriodsForTest(600000, 600000, false);
    ASSERT_EQ(Connect(driver_.Get()), S_OK);
  }
  // The driver is disconnected and released before the base takes down what it runs on. The
  // pointer is still null if SetUp stopped early.
  void TearDown() override {
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    NHLDriver::TearDown();
  }
  CNHLDriver& Nhl() { return Linked(driver_.Get()); }
  // Writes `text` as the game's summary, last written at `when`.
  void WriteSummary(const std::string& game, const std::string& text, fs::file_time_type when) {
    // Writing and setting the time are two steps, which is fine only because this fixture has no
    // timer reads: no pass can see the file between them. Elsewhere Rewrite does the same by
    // renaming.
    const fs::path path = receiver_ / (game + "-GS.xml");
    Write(path, text);
    fs::last_write_time(path, when);
  }
  std::string Query(const std::u16string& sql) { return QueryText(driver_.Get(), sql.c_str()); }

  ComPtr<INHLDriver> driver_;
};

// A summary is read again when its size or its time changed, to the
// nanosecond: a receiver that rewrites it within the same second at the
// same size (a score of 1 becoming 2) is not missed. One whose size and
// time are those of its last read is not read again.
TEST_F(NHLReading, ASummaryRewrittenWithinTheSameSecondAtTheSameSizeIsReadAgain) {
  StoreRows(u"<Records><Table name=\"HK_COMPETITIONS\" action=\"Update\"/><Record><COMPID>2012020102"
            u"</COMPID><LGID>1</LGID><VTMID>6</VTMID><HTMID>52</HTMID></Record></Records>");
  // A whole second, ten seconds in the past, to which each step adds its milliseconds. Without the
  // rounding down, two steps could fall into different seconds and the test would no longer prove
  // what it says.
  const auto second = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) -
                      std::chrono::seconds(10);
  // White space after the closing tag is allowed in XML, so the extra blank changes the size by
  // one byte and nothing else.
  auto summary = [&](const char* score, const std::string& extra = "") {
    return ScoredSummary(score) + extra;
  };
  auto visitors = [&] {
    return driverframework_test::Field(
        Query(u"SELECT VSCORE FROM HK_COMPETITIONS WHERE COMPID = 2012020102"), "VSCORE");
  };
  struct Step {
    const char* name;
    std::string text;
    std::chrono::milliseconds at;  // into the second
    const char* stored;
    LONG read;  // summaries read so far
  };
  // The third step goes back from 400 to 150 ms and is still read, so any difference counts, not
  // just a later time. The last step has score 5 but the size and time of the step before: the
  // stored score stays 4 and so does the count.
  const Step steps[] = {
      {"first read", summary("1"), std::chrono::milliseconds(100), "1", 1},
      {"same second, same size, later", summary("2"), std::chrono::milliseconds(400), "2", 2},
      {"same second, same size, earlier", summary("3"), std::chrono::milliseconds(150), "3", 3},
      {"same time, longer", summary("4", " "), std::chrono::milliseconds(150), "4", 4},
      {"same size and time as the last read", summary("5", " "), std::chrono::milliseconds(150), "4", 4},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    WriteSummary("2012020102", step.text, second + step.at);
    Nhl().ReadGameSummaries();
    EXPECT_EQ(visitors(), step.stored);
    EXPECT_EQ(Nhl().SummariesRead(), step.read);
  }
  EXPECT_FALSE(TempCopiesLeft());
}

// The schedule and a game summary with every part the rules read, each
// column compared; a skater line without a figure keeps the one stored.
TEST_F(NHLReading, TheScheduleAndASummaryWriteEveryColumn) {
  using Columns = std::vector<std::pair<std::string, std::string>>;
  // The "@@" stands at the same place in the text and in the expected columns (19:@@ in "datetime"
  // and in GAMEDATETIME), so the two have to be filled in alike. Team codes come out as numbers:
  // BOS is 6 and WPG is 52.
  const std::string schedule =
      "<schedule season=\"20122013\"><game id=\"2012020102\" datetime=\"2013-02-03 19:@@\" "
      "visitor=\"BOS\" home=\"WPG\" status=\"In Progress\"/></schedule>";
  driverframework_test::ExpectGoldenRounds(
      [&](const std::string& text) {
        Write(receiver_ / "schedule.xml", text);
        ASSERT_EQ(Nhl().ReadSchedule(), S_OK) << Log();
      },
      [&](const std::u16string& sql) { return Query(sql); }, schedule,
      {{u"SELECT * FROM HK_COMPETITIONS WHERE COMPID = 2012020102",
        Columns{{"COMPID", "2012020102"}, {"LGID", "1"}, {"VTMID", "6"}, {"HTMID", "52"},
                {"GAMEDATETIME", "2013-02-03 19:@@"}, {"GAMESTATUS", "In Progress"}}},
       {u"SELECT * FROM NEWUPDATE WHERE COMPID = 2012020102",
        Columns{{"DISPLAYNAME", "Schedule"}, {"TABLENAME", "HK_COMPETITIONS"}, {"LGID", "1"}, {"FLAG", "1"}}}},
      {});

  // Relies on the game row that the schedule above has stored; without it the pass would have no
  // game to look for. The two player lines have different sets of attributes, a skater's and a
  // goalie's, and both go into HK_STATS.
  const std::string summary =
      "<gamesummary id=\"2012020102\" period=\"3\" clock=\"4:@@\" status=\"In Progress\">"
      "<visitor code=\"BOS\" score=\"2\"/><home code=\"WPG\" score=\"@@\"/>"
      "<stars first=\"8473419\" second=\"8469459\" third=\"8470281\"/>"
      "<lastgoal>BOS goal by 37</lastgoal>"
      "<player id=\"8473419\" team=\"BOS\" goals=\"2\" assists=\"1\" points=\"3\" plus_minus=\"2\" ppg=\"1\" "
      "shg=\"0\" gwg=\"1\" gtg=\"0\" shots=\"@@\" ppa=\"0\" sha=\"1\" ppp=\"1\" shp=\"1\" starting=\"1\" "
      "played=\"1\" gp=\"1\"/>"
      "<player id=\"8470281\" team=\"WPG\" wins=\"0\" losses=\"1\" ties=\"0\" shutouts=\"0\" gaa=\"2.35\" "
      "saves=\"2@@\" goals_allow=\"2\" shots_against=\"30\" starting=\"1\" played=\"1\" gp=\"1\"/>"
      "</gamesummary>";
  int written = 0;
  driverframework_test::ExpectGoldenRounds(
      [&](const std::string& text) {
        // Every round gets a time one second further on, so it differs from the last read even if
        // the rounds follow each other quickly and the text has kept its size.
        WriteSummary("2012020102", text, fs::file_time_type::clock::now() + std::chrono::seconds(++written));
        const LONG before = Nhl().SummariesRead();
        Nhl().ReadGameSummaries();
        // Makes sure that the pass really took the file. Otherwise the columns compared next could
        // be those of the round before.
        ASSERT_EQ(Nhl().SummariesRead(), before + 1) << Log();
      },
      [&](const std::u16string& sql) { return Query(sql); }, summary,
      {{u"SELECT * FROM HK_COMPETITIONS WHERE COMPID = 2012020102",
        Columns{{"VSCORE", "2"}, {"HSCORE", "@@"}, {"PERIOD", "3"}, {"GAMETIME", "4:@@"},
                {"GAMESTATUS", "In Progress"}, {"GAMENOTE", "BOS goal by 37"}, {"FIRSTSTARID", "8473419"},
                {"SECONDSTARID", "8469459"}, {"THIRDSTARID", "8470281"}, {"VTMID", "6"}, {"HTMID", "52"}}},
       {u"SELECT * FROM HK_STATS WHERE COMPID = 2012020102 AND PLRID = 8473419",
        Columns{{"TMID", "6"}, {"LGID", "1"}, {"PERIOD", "3"}, {"GOALS", "2"}, {"ASSISTS", "1"},
                {"POINTS", "3"}, {"PLUS_MINUS", "2"}, {"PPG", "1"}, {"SHG", "0"}, {"GWG", "1"},
                {"GTG", "0"}, {"SHOTS", "@@"}, {"PPA", "0"}, {"SHA", "1"}, {"PPP", "1"}, {"SHP", "1"},
                {"STARTING", "1"}, {"PLAYED", "1"}, {"GP", "1"}}},
       {u"SELECT * FROM HK_STATS WHERE COMPID = 2012020102 AND PLRID = 8470281",
        Columns{{"TMID", "52"}, {"LGID", "1"}, {"PERIOD", "3"}, {"WINS", "0"}, {"LOSSES", "1"},
                {"TIES", "0"}, {"SHUTOUTS", "0"}, {"GAA", "2.35"}, {"SAVES", "2@@"}, {"GOALS_ALLOW", "2"},
                {"SHOTS_AGAINST", "30"}}}},
      {{"a skater's assists", " assists=\"1\"", {"ASSISTS"}},
       {"a goalie's shots against", " shots_against=\"30\"", {"SHOTS_AGAINST"}}});
}

}  // namespace
