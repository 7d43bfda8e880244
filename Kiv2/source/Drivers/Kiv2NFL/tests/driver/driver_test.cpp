// The NFL driver on the real core, sports database, stream library and file
// transport, registered into a fresh registry, polling its two documents
// from the HTTP fixture.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CDriverTimerService.h"
#include "CNFLDriver.h"
#include "CSportsDBClient.h"
#include "CSportsDriverModule.h"
#include "DriverHelpers.h"
#include "Kiv2NFL.h"
#include "XmlHelpers.h"
#include "driver_fixture.h"
#include "driver_test_support.h"
#include "fake_clock.h"
#include "http_fixture.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "recording_database.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using driverframework_test::CountOf;
using driverframework_test::DefaultValue;
using driverframework_test::IsOpen;
using driverframework_test::LoadStream;
using driverframework_test::LoadXml;
using driverframework_test::PumpFor;
using driverframework_test::PumpUntil;
using driverframework_test::QueryText;
using driverframework_test::ReadFileBytes;
using driverframework_test::Rows;
using driverframework_test::SaveStream;
using driverframework_test::SaveXml;
using driverframework_test::SetSettingText;
using driverframework_test::StreamOf;
using Clock = std::chrono::steady_clock;

// The address is given to the driver outright, so tests that use these paths do not depend on the
// current date.
constexpr char kScoresPath[] = "/2005/reg/01/scores.xml";
constexpr char kLeadersPath[] = "/2005/reg/01/leaders.xml";

// Whether this process holds the NFL database's file open; its path.
std::optional<fs::path> DatabaseFile() {
  return driverframework_test::OpenDatabaseFile("NFLSports");
}

// Adds the translation rules and two served documents to the common driver fixture. Drivers from
// Create come out of the registered module, while NFLDriverCode makes them from the class linked
// into the test; the two kinds do not share the module's own objects.
class NFLDriver : public driverframework_test::DriverFixture {
 protected:
  NFLDriver()
      : DriverFixture(CNFLDriver::kSettingsKey,
                      {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, KIV2NFL_MODULE},
                      ZLSFILE_MODULE) {}
  void SetUp() override {
    DriverFixture::SetUp();
    // A fatal failure in the base SetUp just returns from that function. Without this check the
    // copy below would run without a prepared folder.
    if (HasFatalFailure()) return;
    fs::copy_file(fs::path(NFL_FEED) / "trans_nfl.xml", folder_ / "trans_nfl.xml");
    // Well-formed documents with no games and no players, so what the tables hold comes from the
    // seeds or from the test itself.
    Serve(kScoresPath, "<Scores><Scoreboard/></Scores>");
    Serve(kLeadersPath, "<Leaders><Leaderboard/></Leaders>");
  }
  void Serve(const std::string& path, const std::string& body) {
    platform::test::HttpFixture::Route route;
    route.body = body;
    route.contentType = "text/xml";
    http_.AddRoute(path, route);
  }
  std::u16string ScoresUrl() const { return platform::Utf8ToUtf16(http_.Url(kScoresPath)); }
  static HRESULT Create(ComPtr<INFLDriver>& driver) {
    // Goes through the registry by program name, as a host would, and so covers the registration
    // and class factory as well.
    return driverframework_test::CreateByProgId(u"Kiv2NFL.NFLDriver", IID_INFLDriver, driver);
  }
  // Connects and waits, as the host's first query does, for the set-up.
  HRESULT Connect(INFLDriver* driver, LONG readInt = 3600) {
    EXPECT_EQ(driver->put_URL(Bstr(ScoresUrl()).Get()), S_OK);
    EXPECT_EQ(driver->put_ReadInt(readInt), S_OK);
    LONG error = 0;
    const HRESULT hr = driver->Connect(&error);
    // The driver's Connect returns before its set-up on the worker is done. Without this wait a
    // test could look at streams that are not open yet.
    if (SUCCEEDED(hr)) driverframework_test::AwaitFeedOpen(static_cast<CNFLDriver*>(driver));
    return hr;
  }
  std::string Log() const { return ReadFileBytes(folder_ / "NFL.log"); }
};

// A driver made from the linked class: its timers, database client and
// module are the test's own.
class NFLDriverCode : public NFLDriver {
 protected:
  void SetUp() override {
    NFLDriver::SetUp();
    ASSERT_EQ(platform::MakeComObject<CNFLDriver>(&driver_), S_OK);
  }
  void TearDown() override {
    // The driver has to go before the base takes down the folder, registry and fixture it works
    // with.
    driver_.Reset();
    NFLDriver::TearDown();
  }
  CNFLDriver& Driver() { return *static_cast<CNFLDriver*>(driver_.Get()); }
  ComPtr<INFLDriver> driver_;
};

// ---- Schema and seeds --------------------------------------------------------------------

TEST_F(NFLDriver, ConnectBuildsTheSchemaAndSeedsOnceKeepingAnEditedTeam) {
  ComPtr<INFLDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  // The first round builds and seeds, then edits a team and disconnects. The second connects to
  // the same database and must find 32 teams again, neither doubled nor reset: team 12 reads GB in
  // the first round and GBP in the second.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Connect(driver.Get()), S_OK) << Log();
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM TEAMS"), 32u);
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM TEAMS WHERE DISABLED <> 'true'"), 32u);
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM CONFERENCES"), 2u);
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM DIVISIONS"), 8u);
    const std::string leagues = QueryText(driver.Get(), u"SELECT * FROM LEAGUES");
    EXPECT_EQ(CountOf(leagues, "<Record>"), 1u);
    EXPECT_NE(leagues.find("<SPORT>Football</SPORT>"), std::string::npos) << leagues;
    EXPECT_NE(QueryText(driver.Get(), u"SELECT * FROM TEAMS WHERE TMID = 12")
                  .find(round == 0 ? "<SHORTNAME>GB</SHORTNAME>" : "<SHORTNAME>GBP</SHORTNAME>"),
              std::string::npos);
    if (round == 0) {
      // An operator's edit between two connects survives the re-seed.
      ComPtr<IXMLDOMDocument> edit;
      ASSERT_EQ(LoadXmlDocument(edit.ReleaseAndGetAddressOf(),
                                u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
                                u"<Record Table=\"TEAMS\"><TMID>12</TMID><LGID>1</LGID>"
                                u"<SHORTNAME>GBP</SHORTNAME></Record></Records>"),
                S_OK);
      // A component object of the test's own on the same database file.
      ComPtr<IZanSportsDB> own;
      // The driver came from the module, whose database client the test cannot reach. The edit
      // therefore goes in through a separate object that opens the same database by name.
      ASSERT_EQ(CoCreateInstance(CLSID_ZanSportsDB, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IZanSportsDB, own.ReleaseAndGetVoidAddressOf()),
                S_OK);
      ASSERT_EQ(own->Open(Bstr(u"NFLSports").Get()), S_OK);
      Bstr xml;
      ASSERT_EQ(edit->get_xml(xml.Out()), S_OK);
      ASSERT_EQ(own->Apply(xml.Get()), S_OK);
      // Closed before the driver disconnects, so the second round starts with the test holding
      // nothing of its own on the file.
      own->Close();
      // Only the first round disconnects. After the second the driver stays connected, since
      // DatabaseFile finds the path through the file this process has open.
      EXPECT_EQ(driver->Disconnect(), S_OK);
    }
  }

  // The catalogue of the file itself.
  const std::optional<fs::path> file = DatabaseFile();
  ASSERT_TRUE(file);
  sqlite3* db = nullptr;
  // Read-only, as the driver still has the file open and the test just inspects it.
  ASSERT_EQ(sqlite3_open_v2(file->c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // Gives one row of six texts per column of the table, in SQLite's order: position, name, type,
  // not-null flag, default value and key position. A column without a default gives a null there,
  // which becomes an empty string.
  auto columns = [&](const char* table) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* statement = nullptr;
    const std::string sql = std::string("PRAGMA table_info(") + table + ")";
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < 6; ++c) {
        const unsigned char* text = sqlite3_column_text(statement, c);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return rows;
  };
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                               "('BA_COMPETITIONS','BA_STATS','BB_COMPETITIONS','BB_STATS',"
                               "'CONFERENCES','DIVISIONS','FB_COMPETITIONS','FB_STATS',"
                               "'HK_COMPETITIONS','HK_STATS','LEAGUES','NEWS','PERIODSCORES',"
                               "'ROSTERS','STANDINGS','TEAMS','NEWUPDATE')",
                               -1, &statement, nullptr),
            SQLITE_OK);
  // The query counts how many of the 17 listed names exist as tables, so a single missing one
  // shows as 16.
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), 17);
  sqlite3_finalize(statement);
  const auto games = columns("FB_COMPETITIONS");
  EXPECT_EQ(games.size(), 121u);
  std::vector<std::string> key;
  // Field 5 is the column's place in the primary key and "0" for columns outside it. The names are
  // collected in table order, so COMPID must also stand before LGID.
  for (const auto& row : games)
    if (row[5] != "0") key.push_back(row[1]);
  EXPECT_EQ(key, (std::vector<std::string>{"COMPID", "LGID"}));
  const auto stats = columns("FB_STATS");
  ASSERT_EQ(stats.size(), 24u);
  EXPECT_EQ(stats[0][1], "PLRID");
  // Field 4 is the declared default. It is searched for the digits and not compared whole, so
  // quotes around the value do not matter.
  EXPECT_NE(stats[0][4].find("10"), std::string::npos) << stats[0][4];
  EXPECT_EQ(columns("HK_COMPETITIONS").size(), 20u);
  // The test's own connection is closed before the driver gives up the database.
  sqlite3_close(db);
  EXPECT_EQ(driver->Disconnect(), S_OK);

  // Every resource is 7-bit text.
  for (const auto& entry : fs::directory_iterator(NFL_RESOURCES)) {
    if (entry.path().extension() != ".xml") continue;
    const std::string bytes = ReadFileBytes(entry.path());
    // Read as unsigned, since a plain char may be signed and a byte above 0x7F would then be
    // negative and pass.
    for (unsigned char c : bytes) ASSERT_LT(c, 0x80u) << entry.path();
  }
}

// ---- The object --------------------------------------------------------------------------

TEST_F(NFLDriver, ObjectClassDataRegistrationAndSettings) {
  ComPtr<INFLDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  driverframework_test::ExpectInterfaces(
      driver.Get(), {&IID_INFLDriver, &IID_IKiv2Driver, &IID_IKiv2Object, &IID_IZLBindContext,
                     &IID_IDispatch, &IID_IZLXmlPersist, &IID_IPersistStreamInit,
                     &IID_ISpecifyPropertyPages, &IID_IKiv2CommandPages});
  driverframework_test::ExpectDriverPages(
      driver.Get(),
      {CLSID_CNFLPPConfig, CLSID_CNFLPPConferences, CLSID_CNFLPPDivisions, CLSID_CNFLPPTeams,
       CLSID_CNFLPPSchedule, CLSID_CNFLPPFantasy},
      CLSID_CNFLPPCommand);

  Bstr text;
  ASSERT_EQ(driver->get_Typename(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"NFL");
  ASSERT_EQ(driver->get_TypeDescription(text.Out()), S_OK);
  EXPECT_EQ(text.View(),
            u"Provides National Football League scores and notes from the NFL via XML feed.");
  // The two type texts refuse a null pointer with E_INVALIDARG, while the setting getters below
  // refuse it with E_POINTER. Callers that look at the code can rely on the difference.
  EXPECT_EQ(driver->get_Typename(nullptr), E_INVALIDARG);
  EXPECT_EQ(driver->get_TypeDescription(nullptr), E_INVALIDARG);
  ASSERT_EQ(driver->GetDriverInfo(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"");

  // Registration.
  const std::u16string classKey = u"CLSID\\{3BBC095A-1A8B-4BCA-9FCA-20121771CB11}";
  EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, classKey), u"CNFLDriver Object");
  EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, u"Kiv2NFL.NFLDriver\\CurVer"), u"Kiv2NFL.NFLDriver.1");
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Kiv2NFL.NFLDriver.1", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CNFLDriver));
  driverframework_test::ExpectInSportsDriverCategories(classKey);
  driverframework_test::ExpectModuleApplication(KIV2NFL_MODULE, u"Kiv2NFL");

  // Defaults and the accessors' answers.
  for (auto get : {&INFLDriver::get_Season, &INFLDriver::get_Week,
                   &INFLDriver::get_UseBackupServer, &INFLDriver::get_ReadInt})
    EXPECT_EQ((driver.Get()->*get)(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_URL(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_StreamPtr(0, nullptr), E_POINTER);
  IZLStreamFile* stream = nullptr;
  // Slots are 0 and 1. An index past either end fails, and the caller's pointer must still be null
  // afterwards.
  EXPECT_EQ(driver->get_StreamPtr(2, &stream), E_FAIL);
  EXPECT_EQ(driver->get_StreamPtr(-1, &stream), E_FAIL);
  EXPECT_EQ(stream, nullptr);
  EXPECT_TRUE(StreamOf(driver.Get(), 0));
  EXPECT_NE(StreamOf(driver.Get(), 0).Get(), StreamOf(driver.Get(), 1).Get());
  // Starts at -1, which is none of the defaults, so the first getter has to write a value to pass.
  LONG value = -1;
  const std::pair<HRESULT (INFLDriver::*)(LONG*), LONG> defaults[] = {
      {&INFLDriver::get_Season, 1},
      {&INFLDriver::get_Week, 0},
      {&INFLDriver::get_UseBackupServer, 0},
      {&INFLDriver::get_ReadInt, 10}};
  for (const auto& [get, expected] : defaults) {
    ASSERT_EQ((driver.Get()->*get)(&value), S_OK);
    EXPECT_EQ(value, expected);
  }
  // A null string is accepted and stored as an empty address, which the stream test below also
  // uses.
  ASSERT_EQ(driver->put_URL(nullptr), S_OK);
  ASSERT_EQ(driver->get_URL(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"");

  // Unregistering takes the class links away and keeps the categories.
  ASSERT_EQ(DriverCategories(CLSID_CNFLDriver, false), S_OK);
  // The text form of an identifier takes 38 characters and a terminator, so 64 is ample.
  OLECHAR id[64] = {};
  StringFromGUID2(CATID_Kiv2Driver, id, 64);
  // `substr(6)` cuts the six characters of the leading "CLSID" and its backslash and leaves the
  // braced identifier, the name of the class's link below the category.
  EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, u"Component Categories\\" + std::u16string(id) + u"\\" +
                                                classKey.substr(6)),
            u"<missing>");
  EXPECT_NE(DefaultValue(HKEY_CLASSES_ROOT, u"Component Categories\\" + std::u16string(id)),
            u"<missing>");
}

class NFLDriverWithoutFiles : public NFLDriver {
 protected:
  // Set in the constructor because the base SetUp reads the flag when it registers the modules.
  NFLDriverWithoutFiles() { withFileTransport_ = false; }
};

TEST_F(NFLDriverWithoutFiles, CreationFailsAndCountsNothing) {
  // First the linked class, where the module's counts can be compared, then the same failure
  // through the class factory. A refused creation must leave neither a counted object nor an open
  // database.
  driverframework_test::ExpectMakeFailsCountingNothing<CNFLDriver, INFLDriver>();
  ComPtr<INFLDriver> driver;
  EXPECT_EQ(Create(driver), E_POINTER);
  EXPECT_FALSE(DatabaseFile());
}

// ---- Persistence -------------------------------------------------------------------------

class NFLConfiguration : public NFLDriver {
 protected:
  // Field order matters to the brace initialisers in the tests: address, interval, season, week,
  // backup flag. The defaulted comparison covers all five.
  struct Settings {
    std::u16string url;
    LONG readInt, season, week, backup;
    bool operator==(const Settings&) const = default;
  };
  static Settings Read(INFLDriver* driver) {
    Settings s{};
    Bstr url;
    EXPECT_EQ(driver->get_URL(url.Out()), S_OK);
    s.url = std::u16string(url.View());
    driver->get_ReadInt(&s.readInt);
    driver->get_Season(&s.season);
    driver->get_Week(&s.week);
    driver->get_UseBackupServer(&s.backup);
    return s;
  }
  // Each assertion returns from this helper alone, so a refused value shows as a failure here and
  // again in the caller's comparison.
  static void Write(INFLDriver* driver, const Settings& s) {
    ASSERT_EQ(driver->put_URL(Bstr(s.url).Get()), S_OK);
    ASSERT_EQ(driver->put_ReadInt(s.readInt), S_OK);
    ASSERT_EQ(driver->put_Season(s.season), S_OK);
    ASSERT_EQ(driver->put_Week(s.week), S_OK);
    ASSERT_EQ(driver->put_UseBackupServer(s.backup), S_OK);
  }
  // The driver's XML element with only the object base's part and `extra`.
  static std::u16string Element(const std::u16string& extra) {
    return u"<Driver xmlns=\"urn:schemas-zanovar-com:kiv2\" Name=\"NFL\" " + extra + u"/>";
  }
};

// April 2006 is still in the season begun in the autumn of 2005.
TEST_F(NFLConfiguration, AFreshDriverSavesTheDefaultsOfTheSeason) {
  platform::test::ScopedFakeClock clock(2006, 4, 12, 12);
  struct Case {
    const char* name;
    std::u16string feedHost;  // empty: unset
    std::string expected;
  };
  // Three sources of the host: no setting, a usable one, and one with a path and query, which is
  // turned down in favour of the built-in host. The path part is the same each time.
  const Case cases[] = {
      {"unset", u"", "http://primary.nfl-feed.invalid/2005/reg/01/scores.xml"},
      {"configured", u"http://127.0.0.1:8080", "http://127.0.0.1:8080/2005/reg/01/scores.xml"},
      {"not a host", u"http://h/x?y", "http://primary.nfl-feed.invalid/2005/reg/01/scores.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The setting stays in the registry for the cases that follow, so the unset case has to be the
    // first.
    if (!c.feedHost.empty()) SetSettingText(CNFLDriver::kSettingsKey, u"FeedHost", c.feedHost);
    ComPtr<INFLDriver> driver;
    ASSERT_EQ(Create(driver), S_OK);
    Bstr xml;
    ASSERT_EQ(SaveXml(driver.Get(), xml), S_OK);
    const std::string text = platform::Utf16ToUtf8(xml.View());
    size_t at = 0;
    for (const std::string& attribute :
         {std::string("PersistConfig="), "GSISPath=\"" + c.expected + "\"",
          std::string("ReadInt=\"10\""), std::string("Season=\"1\""), std::string("Week=\"0\""),
          std::string("UseBackupServer=\"no\"")}) {
      // Each search starts where the last attribute was found, so the loop checks the order of the
      // attributes as well as their presence.
      const size_t found = text.find(attribute, at);
      ASSERT_NE(found, std::string::npos) << attribute << " in " << text;
      at = found;
    }
  }
}

TEST_F(NFLConfiguration, BothFormsRoundTripAndLoadTheirDefaults) {
  platform::test::ScopedFakeClock clock(2006, 4, 12, 12);
  // Each number differs from its default, 10, 1, 0 and 0, so a field that was not loaded cannot
  // match by chance.
  const Settings changed{u"http://h:81/2004/post/02/scores.xml", 7, 2, 3, 1};
  ComPtr<INFLDriver> source, target;
  ASSERT_EQ(Create(source), S_OK);
  Write(source.Get(), changed);
  // XML form.
  Bstr xml;
  ASSERT_EQ(SaveXml(source.Get(), xml), S_OK);
  ASSERT_EQ(Create(target), S_OK);
  ASSERT_EQ(LoadXml(target.Get(), std::u16string(xml.View())), S_OK);
  EXPECT_TRUE(Read(target.Get()) == changed);
  // Stream form.
  ASSERT_EQ(Create(target), S_OK);
  ASSERT_EQ(LoadStream(target.Get(), SaveStream(source.Get())), S_OK);
  EXPECT_TRUE(Read(target.Get()) == changed);

  // Absent attributes: the defaults, the flag kept, the address of the
  // year of loading; the flag only for "yes" exactly.
  clock.SetUtc(2007, 6, 1, 12);
  ASSERT_EQ(LoadXml(target.Get(), Element(u"")), S_OK);
  // The four other settings fall back to their defaults, but the flag stays 1 from the load
  // before, because its attribute is missing.
  EXPECT_TRUE(Read(target.Get()) ==
              (Settings{u"http://primary.nfl-feed.invalid/2007/reg/01/scores.xml", 10, 1, 0, 1}));
  // An attribute that is present but not exactly "yes" clears the flag; only a missing one keeps
  // it.
  ASSERT_EQ(LoadXml(target.Get(), Element(u"UseBackupServer=\"YES\"")), S_OK);
  EXPECT_EQ(Read(target.Get()).backup, 0);
  ASSERT_EQ(LoadXml(target.Get(), Element(u"UseBackupServer=\"yes\" Week=\"4\"")), S_OK);
  EXPECT_EQ(Read(target.Get()).backup, 1);
  EXPECT_EQ(Read(target.Get()).week, 4);
  // Text that is no number makes the XML form fail. The stream form is more lenient and reads such
  // text as 0, as the next test shows.
  EXPECT_TRUE(FAILED(LoadXml(target.Get(), Element(u"ReadInt=\"many\""))));
}

TEST_F(NFLConfiguration, TheStreamFormIsTheBaseThenFiveStrings) {
  ComPtr<INFLDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  // Taken with the default address, for the check that the base block does not change with the
  // driver's own settings.
  const std::vector<unsigned char> base = SaveStream(driver.Get());
  // Five strings follow the object base's block; with an empty URL they
  // are "", "10", "1", "0" and "no": 4 + 10 + 8 + 8 + 10 bytes.
  ASSERT_EQ(driver->put_URL(nullptr), S_OK);
  // Each string is a 4-byte length and then UTF-16 text with its terminator. An empty one is the
  // bare length, "10" is 4 + 6 and "1" is 4 + 4, which adds up to the 40 bytes taken off here.
  const size_t baseSize = SaveStream(driver.Get()).size() - 40;
  Write(driver.Get(), Settings{u"ab", 7, 2, 3, 1});
  const std::vector<unsigned char> bytes = SaveStream(driver.Get());
  ASSERT_GT(bytes.size(), baseSize);
  // The length counts bytes, terminator included: "ab" is three units of two bytes, hence 6, and
  // "yes" is four units, hence 8. The low byte comes first in lengths and characters alike.
  const std::vector<unsigned char> golden = {
      6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0,              // "ab"
      4, 0, 0, 0, '7', 0, 0, 0,                      // ReadInt
      4, 0, 0, 0, '2', 0, 0, 0,                      // Season
      4, 0, 0, 0, '3', 0, 0, 0,                      // Week
      8, 0, 0, 0, 'y', 0, 'e', 0, 's', 0, 0, 0};     // the flag
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + static_cast<long>(baseSize), bytes.end()),
            golden);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<long>(baseSize)),
            std::vector<unsigned char>(base.begin(), base.begin() + static_cast<long>(baseSize)));

  // A non-number reads 0; a stream cut inside the fourth string fails.
  std::vector<unsigned char> odd(bytes.begin(), bytes.begin() + static_cast<long>(baseSize));
  // Replaces the first two strings, 10 and 8 bytes long, with "ab" and "x". The rest is taken from
  // the golden bytes from offset 18 on, where the season begins.
  odd.insert(odd.end(), {6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 4, 0, 0, 0, 'x', 0, 0, 0});
  odd.insert(odd.end(), golden.begin() + 18, golden.end());
  ComPtr<INFLDriver> target;
  ASSERT_EQ(Create(target), S_OK);
  ASSERT_EQ(LoadStream(target.Get(), odd), S_OK);
  EXPECT_TRUE(Read(target.Get()) == (Settings{u"ab", 0, 2, 3, 1}));
  // The first three strings take 10 + 8 + 8 = 26 bytes. The fourth has its length in bytes 26 to
  // 29, so a cut at 31 leaves it one byte of the four it announces.
  std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + static_cast<long>(baseSize) + 31);
  ASSERT_EQ(Create(target), S_OK);
  EXPECT_TRUE(FAILED(LoadStream(target.Get(), cut)));
}

// ---- Connect and the feeds ---------------------------------------------------------------

TEST_F(NFLDriverCode, ConnectOpensBothFeedsOnTheFixture) {
  // Polls each second, so that a second request arrives within the wait below.
  ASSERT_EQ(Connect(driver_.Get(), 1), S_OK) << Log();
  EXPECT_TRUE(IsOpen(driver_.Get(), 0));
  EXPECT_TRUE(IsOpen(driver_.Get(), 1));
  Bstr path;
  ASSERT_EQ(StreamOf(driver_.Get(), 1)->get_ReadPath(path.Out()), S_OK);
  // Only the scores' address was given; the leaders' one is worked out from it.
  EXPECT_EQ(path.View(), platform::Utf8ToUtf16(http_.Url(kLeadersPath)));
  // Each document is asked again at the interval, and each delivery
  // reaches its handler.
  EXPECT_TRUE(PumpUntil([&] { return RequestsFor(kScoresPath) >= 2 && RequestsFor(kLeadersPath) >= 2; }));
  EXPECT_TRUE(PumpUntil([&] { return Driver().Arrivals(0) >= 1 && Driver().Arrivals(1) >= 1; }));
  EXPECT_EQ(CountOf(Log(), "trans_nfl.xml could not be loaded"), 0u) << Log();
  EXPECT_EQ(driver_->Disconnect(), S_OK);

  // Without the rules Connect still succeeds, and the log says why.
  fs::remove(folder_ / "trans_nfl.xml");
  ASSERT_EQ(Connect(driver_.Get()), S_OK);
  EXPECT_EQ(CountOf(Log(), "CNFLDriver(Connect): the translation rules " +
                               (folder_ / "trans_nfl.xml").string() +
                               " could not be loaded: The system cannot find the file specified."),
            1u)
      << Log();
  EXPECT_EQ(driver_->Disconnect(), S_OK);
}

// The module's client on a forwarding database that refuses to build:
// Connect answers at once, the set-up on the worker fails and says so in
// the log, a query advised after it gets the refusal, and no feed opens.
TEST_F(NFLDriver, ARefusedBuildFailsTheSetUpAndTheAdviseButNotConnect) {
  ComPtr<IZanSportsDB> real;
  ASSERT_EQ(CoCreateInstance(CLSID_ZanSportsDB, nullptr, CLSCTX_INPROC_SERVER, IID_IZanSportsDB,
                             real.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IZanSportsDB> forwarding;
  ASSERT_EQ(platform::MakeComObject<driverframework_test::RecordingDatabase>(&forwarding), S_OK);
  auto& recorder = *static_cast<driverframework_test::RecordingDatabase*>(forwarding.Get());
  recorder.SetReal(real.Get());
  recorder.ForwardEvents(true);
  // An invented failure code, found again unchanged in the set-up result, the advise, the query
  // and the log. A general code such as E_FAIL could have come from somewhere else.
  constexpr HRESULT kRefused = static_cast<HRESULT>(0x80041234L);
  recorder.RefuseBuild(kRefused);
  // Attached before the driver exists, so its set-up works on this database. The driver is made
  // from the linked class for the same reason: it shares the client the test reaches through
  // Instance.
  ASSERT_EQ(CSportsDBClient::Instance().AttachDatabase(forwarding.Get()), S_OK);
  ComPtr<INFLDriver> driver;
  ASSERT_EQ(platform::MakeComObject<CNFLDriver>(&driver), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver->Connect(&error), S_OK);
  auto* code = static_cast<CNFLDriver*>(driver.Get());
  // Connect has already answered S_OK, so the set-up's own result has to be waited for here.
  EXPECT_EQ(code->WaitSetUp(), kRefused);
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM LEAGUES", command.ReleaseAndGetAddressOf()), S_OK);
  LONG cookie = 0;
  EXPECT_EQ(driver->AdviseQuery(command.Get(), &cookie), kRefused);
  // Nor does a query run on it.
  Bstr mime;
  platform::Variant answer;
  EXPECT_EQ(driver->ExecuteCommand(command.Get(), mime.Out(), answer.Out()), kRefused);
  EXPECT_EQ(CountOf(Log(), "The connection's set-up failed: 0x80041234"), 1u) << Log();
  EXPECT_FALSE(IsOpen(driver.Get(), 0));
  EXPECT_FALSE(IsOpen(driver.Get(), 1));
  EXPECT_EQ(driver->Disconnect(), S_OK);
  // The build was refused before any seed: no document may have been written to the database after
  // that.
  EXPECT_EQ(recorder.Applied(), 0u);
  driver.Reset();
  // The last driver closed the client's database.
  ComPtr<IZanSportsDB> left;
  EXPECT_NE(CSportsDBClient::Instance().GetDatabase(left.ReleaseAndGetAddressOf()), S_OK);
}

// ---- Housekeeping ------------------------------------------------------------------------

TEST_F(NFLDriverCode, HousekeepingReopensClosedOrSilentFeedsAndKeepsThemDelivering) {
  ASSERT_EQ(Connect(driver_.Get()), S_OK);
  // One delivery each at open (the interval is an hour); no pumping yet, so
  // the housekeeping timer has not run.
  ASSERT_TRUE(PumpUntil([&] { return Driver().Arrivals(0) >= 1 && Driver().Arrivals(1) >= 1; },
                        std::chrono::seconds(8)));
  // The wall clock held, for the log to write a repeated line only when the
  // test has moved it on by a minute.
  platform::test::ScopedFakeClock clock(platform::WallClockNow());
  const size_t scoresAsked = RequestsFor(kScoresPath), leadersAsked = RequestsFor(kLeadersPath);
  const LONG start = Driver().IdleCount();
  const size_t lines = CountOf(Log(), "reconnect!");
  // Brings the idle count from wherever it stands exactly to the limit. A count equal to the limit
  // is still tolerated; the call after the loop goes past it, and that one reconnects and starts
  // again at 0.
  for (LONG tick = start + 1; tick <= CNFLDriver::kIdleLimit; ++tick) Driver().OnHouseKeeping();
  EXPECT_EQ(Driver().IdleCount(), CNFLDriver::kIdleLimit);
  EXPECT_EQ(CountOf(Log(), "reconnect!"), lines);
  Driver().OnHouseKeeping();
  EXPECT_EQ(CountOf(Log(), "CNFLDriver(OnHouseKeeping): Connection failed, reconnect!"), lines + 1);
  EXPECT_EQ(Driver().IdleCount(), 0);
  EXPECT_TRUE(IsOpen(driver_.Get(), 0));
  EXPECT_TRUE(IsOpen(driver_.Get(), 1));
  // One more request for each of the two feeds. The sum alone could come from one feed asking
  // twice, so the check after it looks at each path.
  EXPECT_TRUE(http_.WaitForRequests(scoresAsked + leadersAsked + 2));
  EXPECT_TRUE(PumpUntil([&] {
    return RequestsFor(kScoresPath) > scoresAsked && RequestsFor(kLeadersPath) > leadersAsked;
  }));

  // A closed stream is reopened by the running timer.
  clock.Advance(std::chrono::minutes(1));
  ASSERT_EQ(StreamOf(driver_.Get(), 1)->Close(), S_OK);
  // No call by hand this time: the driver's own timer has to notice the closed leaders stream, and
  // both feeds must be open afterwards.
  EXPECT_TRUE(PumpUntil([&] {
    return CountOf(Log(), "reconnect!") == lines + 2 && IsOpen(driver_.Get(), 0) &&
           IsOpen(driver_.Get(), 1);
  })) << Log();

  // Every reopen keeps the slot's one link: the handler still gets data.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Taken before the stream is closed, so just a delivery after the reopening can raise the
    // count.
    const LONG before = Driver().Arrivals(0);
    ASSERT_EQ(StreamOf(driver_.Get(), 0)->Close(), S_OK);
    Driver().OnHouseKeeping();
    EXPECT_TRUE(PumpUntil([&] { return Driver().Arrivals(0) > before; }));
  }
  // Linking a slot that is still linked would leave this line in the log, so none may appear after
  // all the reopenings.
  EXPECT_EQ(CountOf(Log(), "Setting the notify event failed!"), 0u);

  // An empty event changes nothing.
  Driver().OnHouseKeeping();
  const LONG idle = Driver().IdleCount();
  platform::Variant empty;
  EXPECT_EQ(Driver().OnScoresReceived(empty), S_OK);
  EXPECT_EQ(Driver().OnLeadersReceived(empty), S_OK);
  EXPECT_EQ(Driver().IdleCount(), idle);
  EXPECT_EQ(driver_->Disconnect(), S_OK);
}

// ---- Advise and events -------------------------------------------------------------------

struct Sink {
  // Subscribes to the driver's events for as long as the object lives. The event handle is needed
  // for the subscription, but the tests do not wait on it; they call Drain repeatedly.
  explicit Sink(IUnknown* driver) {
    EXPECT_EQ(driver->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(notify->SetNotifyEventEx(event, &cookie), S_OK);
  }
  ~Sink() {
    // The subscription ends before the handle is closed, so the driver cannot signal a handle that
    // is gone.
    notify->ClearNotifyEx(cookie);
    CloseHandle(event);
  }
  struct Event {
    UINT code;
    VARTYPE vt;
    LONG value;
    ComPtr<IUnknown> object;
  };
  // Empties the queue and returns what was in it, oldest first. An empty queue gives an empty list
  // and not an error.
  std::vector<Event> Drain() {
    std::vector<Event> events;
    UINT code = 0;
    platform::Variant param;
    void* info = nullptr;
    while (notify->GetEventEx(cookie, &code, param.Out(), &info) == S_OK) {
      // Everything wanted is copied out before the event's data is freed. The object is kept as
      // IUnknown, the form in which identities can be compared.
      Event e{code, param.vt, 0, {}};
      if (param.vt == VT_I4) e.value = param.lVal;
      if (param.vt == VT_DISPATCH && param.pdispVal)
        param.pdispVal->QueryInterface(IID_IUnknown, e.object.ReleaseAndGetVoidAddressOf());
      notify->FreeEventInfo(code, info);
      events.push_back(std::move(e));
    }
    return events;
  }
  ComPtr<IZLEventNotifyEx> notify;
  HANDLE event = nullptr;
  ULONG cookie = 0;
};

TEST_F(NFLDriverCode, AWatchedGameChangeReachesTheHost) {
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM FB_COMPETITIONS WHERE LGID = 1",
                              command.ReleaseAndGetAddressOf()),
            S_OK);
  LONG cookie = 0;
  // A watch needs a connection; before Connect the driver refuses it, and the cookie handed out
  // later is still the first one.
  EXPECT_EQ(driver_->AdviseQuery(command.Get(), &cookie), E_FAIL);
  ASSERT_EQ(Connect(driver_.Get()), S_OK);
  ASSERT_EQ(driver_->AdviseQuery(command.Get(), &cookie), S_OK);
  EXPECT_EQ(cookie, 1);
  Sink sink(driver_.Get());
  // Writes from a thread of its own, so the change comes from outside the driver's threads. The
  // join means that the write is finished on return, though its events may still be on their way.
  auto store = [](const char16_t* score) {
    std::thread writer([score] {
      ComPtr<IXMLDOMDocument> game;
      ASSERT_EQ(LoadXmlDocument(game.ReleaseAndGetAddressOf(),
                                (u"<Records><Table name=\"FB_COMPETITIONS\" action=\"Update\"/>"
                                 u"<Record Table=\"FB_COMPETITIONS\"><COMPID>7</COMPID><LGID>1</LGID>"
                                 u"<VSCORE>" + std::u16string(score) + u"</VSCORE></Record></Records>")
                                    .c_str()),
                S_OK);
      EXPECT_EQ(CSportsDBClient::Instance().PersistDocument(game.Get()), S_OK);
    });
    writer.join();
  };
  store(u"3");
  std::vector<Sink::Event> events;
  ASSERT_TRUE(PumpUntil([&] {
    // Each Drain removes what it returns, and the two events may arrive in separate turns, so they
    // are gathered in a list that outlives the turn.
    for (auto& e : sink.Drain()) events.push_back(std::move(e));
    return events.size() >= 2;
  }));
  ComPtr<IUnknown> identity;
  command->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
  // One change gives two events: first the very command object that was advised, as the sign of
  // which query is affected, then the integer 0.
  EXPECT_EQ(events[0].code, ZL_EVENT_VALUE);
  EXPECT_EQ(events[0].vt, VT_DISPATCH);
  EXPECT_EQ(events[0].object.Get(), identity.Get());
  EXPECT_EQ(events[1].code, ZL_EVENT_VALUE);
  EXPECT_EQ(events[1].vt, VT_I4);
  EXPECT_EQ(events[1].value, 0);

  // Cookie 0 is an invalid argument, an unknown one is harmless with S_FALSE, and neither may
  // disturb the watch, which the third call still finds.
  EXPECT_EQ(driver_->UnadviseQuery(0), E_INVALIDARG);
  EXPECT_EQ(driver_->UnadviseQuery(9), S_FALSE);
  EXPECT_EQ(driver_->UnadviseQuery(cookie), S_OK);
  // A different score than before, so the row really changes and the silence is due to the ended
  // watch.
  store(u"10");
  PumpFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(sink.Drain().empty());
  EXPECT_EQ(driver_->Disconnect(), S_OK);
}

// ---- Life cycle --------------------------------------------------------------------------

TEST_F(NFLDriverCode, DisconnectStopsEverythingOnceAndAConnectStartsClean) {
  // Without a connection there is nothing to end, which the driver reports as E_HANDLE. The same
  // answer after a completed Disconnect shows that a second call does nothing.
  EXPECT_EQ(driver_->Disconnect(), E_HANDLE);
  EXPECT_FALSE(IsOpen(driver_.Get(), 0));
  EXPECT_FALSE(IsOpen(driver_.Get(), 1));
  ASSERT_EQ(Connect(driver_.Get(), 1), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return RequestsFor(kScoresPath) >= 1 && RequestsFor(kLeadersPath) >= 1; }));
  EXPECT_EQ(driver_->Disconnect(), S_OK);
  EXPECT_FALSE(IsOpen(driver_.Get(), 0));
  EXPECT_FALSE(IsOpen(driver_.Get(), 1));
  EXPECT_EQ(Driver().WorkerEntryCount(), 0);
  const size_t asked = http_.Requests().size();
  // Three times the polling interval of one second, so a feed that was still running would have
  // asked again.
  PumpFor(std::chrono::seconds(3));
  EXPECT_EQ(http_.Requests().size(), asked);
  EXPECT_EQ(driver_->Disconnect(), E_HANDLE);

  // A later Connect registers the slots again and the feed reaches the new worker.
  const LONG before = Driver().Arrivals(0);
  ASSERT_EQ(Connect(driver_.Get()), S_OK);
  EXPECT_TRUE(PumpUntil([&] { return Driver().Arrivals(0) > before; }));
  EXPECT_EQ(CountOf(Log(), "Setting the notify event failed!"), 0u);
  EXPECT_EQ(driver_->Disconnect(), S_OK);
}

// A handler that blocks: the worker cannot stop in time, Disconnect
// abandons it, and the driver's memory goes once the handler has returned.
TEST_F(NFLDriverCode, AWorkerBlockedInAHandlerIsAbandonedByDisconnect) {
  // Held unset for this test, which abandons a worker on purpose, so that a value in the
  // surrounding environment has no say in the outcome.
  platform::test::ScopedEnv noAbort("ZL_ABORT_ON_ABANDON", std::nullopt);
  platform::test::LogCapture platformLog;
  struct Latch {
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    bool release = false;
  };
  // Shared with the hook, since the abandoned worker is still inside it after the driver has been
  // released and must not be left with a dead latch.
  auto latch = std::make_shared<Latch>();
  Driver().SetDataHookForTest([latch](UINT, const VARIANT&) {
    std::unique_lock<std::mutex> guard(latch->lock);
    ++latch->entered;
    latch->changed.notify_all();
    // Bounded at 20 seconds, so the worker gets away even if an assertion ends the test before the
    // release.
    latch->changed.wait_for(guard, std::chrono::seconds(20), [&] { return latch->release; });
  });
  // Far shorter than the time the handler stays blocked, so Disconnect is sure to give up on the
  // worker.
  Driver().SetWorkerStopTimeout(50);
  // Taken while the driver exists, so its end shows as one object fewer.
  const LONG liveBefore = CNFLDriver::LiveObjects();
  ASSERT_EQ(Connect(driver_.Get()), S_OK);
  {
    // Waits until the worker is really inside the handler. A Disconnect before that point could
    // stop it in the ordinary way.
    std::unique_lock<std::mutex> guard(latch->lock);
    ASSERT_TRUE(latch->changed.wait_for(guard, std::chrono::seconds(20),
                                        [&] { return latch->entered == 1; }));
  }
  EXPECT_EQ(driver_->Disconnect(), S_FALSE);
  EXPECT_EQ(CountOf(Log(), "The driver's worker did not stop in time and was abandoned."), 1u)
      << Log();
  // Drops the test's reference while the worker is still blocked. The object must not be destroyed
  // yet, as the handler will return into it.
  driver_.Reset();
  {
    std::lock_guard<std::mutex> guard(latch->lock);
    latch->release = true;
  }
  latch->changed.notify_all();
  // The worker ends at its next turn and lets the driver's memory go.
  const auto end = Clock::now() + std::chrono::seconds(20);
  // The worker lets go on a thread the test does not control, so the count is polled up to a
  // deadline and compared once more below.
  while (CNFLDriver::LiveObjects() != liveBefore - 1 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(CNFLDriver::LiveObjects(), liveBefore - 1);
  std::lock_guard<std::mutex> guard(latch->lock);
  // The other feed's delivery must not be handled after the driver was abandoned: the hook was
  // entered once and no more.
  EXPECT_EQ(latch->entered, 1);
}

TEST_F(NFLDriver, AReleaseWithoutDisconnectClosesAndLogsBothFeeds) {
  const size_t timers = CDriverTimerService::Instance().LiveCount();
  ComPtr<INFLDriver> driver;
  ASSERT_EQ(platform::MakeComObject<CNFLDriver>(&driver), S_OK);
  ASSERT_EQ(Connect(driver.Get()), S_OK);
  // The housekeeping runs on the worker: no thread timer on this thread.
  EXPECT_EQ(CDriverTimerService::Instance().LiveCount(), timers);
  EXPECT_EQ(static_cast<CNFLDriver*>(driver.Get())->TimerRecords().size(), 1u);
  // References of the test's own keep the streams alive past the driver, so their state can still
  // be asked for.
  ComPtr<IZLStreamFile> scores = StreamOf(driver.Get(), 0), leaders = StreamOf(driver.Get(), 1);
  // The last reference goes without a Disconnect. The destruction itself has to close both feeds,
  // log each once and give up the database.
  driver.Reset();
  EXPECT_EQ(CDriverTimerService::Instance().LiveCount(), timers);
  VARIANT_BOOL open = VARIANT_TRUE;
  scores->get_IsOpen(&open);
  EXPECT_EQ(open, VARIANT_FALSE);
  leaders->get_IsOpen(&open);
  EXPECT_EQ(open, VARIANT_FALSE);
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "CNFLDriver(CloseConnection): Connection to " + http_.Url(kScoresPath) +
                             " is closed."),
            1u)
      << log;
  EXPECT_EQ(CountOf(log, "CNFLDriver(CloseConnection): Connection to " + http_.Url(kLeadersPath) +
                             " is closed."),
            1u);
  EXPECT_FALSE(DatabaseFile());
}

TEST_F(NFLDriver, TwoDriversShareOneDatabaseClosedAfterBoth) {
  ComPtr<INFLDriver> first, second;
  ASSERT_EQ(Create(first), S_OK);
  ASSERT_EQ(Create(second), S_OK);
  ASSERT_EQ(Connect(first.Get()), S_OK);
  ASSERT_EQ(Connect(second.Get()), S_OK);
  EXPECT_TRUE(DatabaseFile());
  // Released without a Disconnect while the second is still connected. The shared database must
  // stay open and usable, and close only with the last driver.
  first.Reset();
  EXPECT_TRUE(DatabaseFile());
  EXPECT_EQ(Rows(second.Get(), u"SELECT * FROM TEAMS"), 32u);
  second.Reset();
  EXPECT_FALSE(DatabaseFile());
}

}  // namespace
