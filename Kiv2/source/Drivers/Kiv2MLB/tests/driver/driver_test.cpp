// The MLB driver on the real core, sports database and stream library,
// created by ProgID from a fresh registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CMLBDriver.h"
#include "DriverHelpers.h"
#include "Kiv2MLB.h"
#include "fake_clock.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "driver_fixture.h"
#include "driver_test_support.h"
#include "http_fixture.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using driverframework_test::CountOf;
using driverframework_test::Eventually;
using driverframework_test::LoadStream;
using driverframework_test::LoadXml;
using driverframework_test::Number;
using driverframework_test::QueryText;
using driverframework_test::ReadFileBytes;
using driverframework_test::SaveStream;
using driverframework_test::SaveXml;
using driverframework_test::SetSettingText;

// The low byte is written first by hand, so the result does not depend on the machine's byte
// order. No byte order mark and no terminator are added: "A" becomes the two bytes 41 00.
std::string Utf16Bytes(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// Base of the driver tests. It points the driver's FeedHost setting at the local HTTP fixture and
// knows where the driver keeps its URLInfo.dat, so a test can plant that file before a driver is
// created or compare it after one has saved.
class MLBDriver : public driverframework_test::DriverFixture {
 protected:
  // The file transport module is passed apart from the other modules because a derived fixture can
  // clear withFileTransport_ and run without it.
  MLBDriver()
      : DriverFixture(CMLBDriver::kSettingsKey,
                      {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, KIV2MLB_MODULE},
                      ZLSFILE_MODULE) {}
  void SetUp() override {
    DriverFixture::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so the failure has to be
    // asked for here before the settings are written.
    if (HasFatalFailure()) return;
    // The setting has to be in place before a test creates its driver, because the built-in level
    // addresses are made from this host.
    SetSettingText(CMLBDriver::kSettingsKey, u"FeedHost", Host());
  }
  // "127.0.0.1:<port>" of the fixture.
  std::u16string Host() const {
    return u"127.0.0.1:" + platform::Utf8ToUtf16(std::to_string(http_.Port()));
  }
  // The path part of a level's address on the fixture.
  std::string PathOf(const std::u16string& url) const {
    const std::string text = platform::Utf16ToUtf8(url);
    const std::string prefix = "http://" + platform::Utf16ToUtf8(Host());
    return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
  }

  static HRESULT Create(ComPtr<IMLBDriver>& driver) {
    return driverframework_test::CreateByProgId(u"Kiv2MLB.MLBDriver", IID_IMLBDriver, driver);
  }
  fs::path DataFolder() const { return Home() / "ProgramData" / "Zanovar" / "Kiv2" / "MLB"; }
  fs::path URLInfo() const { return DataFolder() / "URLInfo.dat"; }
  std::string Log() const { return ReadFileBytes(folder_ / "mlb.log"); }
  // Binary mode keeps the bytes as given. The stream is a temporary that closes at the end of its
  // statement, so the file is complete before a driver reads it.
  void WriteURLInfo(std::u16string_view text) {
    fs::create_directories(DataFolder());
    std::ofstream(URLInfo(), std::ios::binary) << Utf16Bytes(text);
  }
  // A helper that returns a value cannot use ASSERT, so a failed read is recorded with its index
  // and the test goes on with whatever text there is.
  static std::u16string Url(IMLBDriver* driver, LONG index) {
    Bstr text;
    EXPECT_EQ(driver->get_URL(index, text.Out()), S_OK) << index;
    return std::u16string(text.View());
  }
};

// Checks what a newly created driver shows before any Connect: its interfaces, property pages,
// type texts and picture, the null checks of its getters and the default settings.
TEST_F(MLBDriver, ObjectClassDataPagesAndDefaults) {
  ComPtr<IMLBDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  driverframework_test::ExpectInterfaces(
      driver.Get(), {&IID_IKiv2Driver, &IID_IKiv2Object, &IID_IDispatch, &IID_IZLXmlPersist,
                     &IID_IPersistStreamInit, &IID_ISpecifyPropertyPages, &IID_IKiv2CommandPages});

  driverframework_test::ExpectDriverPages(
      driver.Get(),
      {CLSID_CMLBPPConfig, CLSID_CMLBPPLeagues, CLSID_CMLBPPDivisions, CLSID_CMLBPPTeams,
       CLSID_CMLBPPRosters, CLSID_CMLBPPSchedule, CLSID_CMLBPPFantasy},
      CLSID_CMLBPPCommand);

  Bstr text;
  ASSERT_EQ(driver->get_Typename(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"MLB");
  ASSERT_EQ(driver->get_TypeDescription(text.Out()), S_OK);
  EXPECT_EQ(text.View(),
            u"Provides Major League Baseball and Minor League Baseball scores, notes, leaders and "
            u"standings from the MLB scoreboard service via XML feed.");
  ComPtr<IPictureDisp> picture;
  ASSERT_EQ(driver->get_TypeImage(picture.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(picture);

  // Getters with null pointers.
  EXPECT_EQ(driver->get_AutoGenURL(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_ReadInt(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_UpdateSchedule(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_UpdateTime(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_LogInput(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_TBDText(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_DownloadMLBFantasyStats(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_FantasyReadInt(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_ConfigPropPageHandle(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_URL(0, nullptr), E_POINTER);
  EXPECT_EQ(driver->get_URLClass(0, nullptr), E_POINTER);
  EXPECT_EQ(driver->get_URLEnabled(0, nullptr), E_POINTER);
  EXPECT_EQ(driver->get_StreamPtr(0, nullptr), E_POINTER);
  EXPECT_EQ(driver->GetDriverInfo(nullptr), E_POINTER);
  // The pointer starts at a value that is not null, so the null seen afterwards must have been
  // written by the call itself.
  BSTR info = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ(driver->GetDriverInfo(&info), S_OK);
  EXPECT_EQ(info, nullptr);

  // Starting at -1, which is none of the expected defaults, shows that the first getter really
  // stores a value.
  LONG value = -1;
  EXPECT_EQ(driver->get_ReadInt(&value), S_OK);
  EXPECT_EQ(value, 10);
  EXPECT_EQ(driver->get_FantasyReadInt(&value), S_OK);
  EXPECT_EQ(value, 15);
  EXPECT_EQ(driver->get_AutoGenURL(&value), S_OK);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(driver->get_TBDText(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"TBD");
  // A club id that would change the roster's address is refused.
  EXPECT_EQ(driver->DownloadRoster(Bstr(u"1/x").Get(), Bstr(u"2").Get()), E_INVALIDARG);
}

// Looks the class up the way a host would, by ProgID with and without the version and then by its
// registry keys, and finally checks that the categories can be taken away again.
TEST_F(MLBDriver, RegistrationNamesTheClassInTheDriverCategories) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Kiv2MLB.MLBDriver", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CMLBDriver));
  ASSERT_EQ(CLSIDFromProgID(u"Kiv2MLB.MLBDriver.1", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CMLBDriver));
  const std::u16string classKey = u"CLSID\\{8555B587-0378-415B-A968-350FF096E1A6}";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, classKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  OLECHAR name[128] = {};
  // The size offered is one character less than the buffer. As the buffer starts zeroed, the name
  // stays terminated even if the stored value has no terminator of its own.
  DWORD size = sizeof name - sizeof(OLECHAR);
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(name), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(std::u16string(name), u"CMLBDriver Object");
  // Each category is a subkey named by its GUID text under Implemented Categories, so being able
  // to open the key is proof of membership.
  for (const GUID* category : {&CATID_Kiv2Object, &CATID_Kiv2Driver, &CATID_Kiv2Sports}) {
    OLECHAR text[64] = {};
    StringFromGUID2(*category, text, 64);
    const std::u16string path = classKey + u"\\Implemented Categories\\" + text;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS)
        << platform::Utf16ToUtf8(path);
    RegCloseKey(key);
  }
  // With false the call withdraws the class from its categories. The key that opened in the loop
  // above must then be missing.
  ASSERT_EQ(DriverCategories(CLSID_CMLBDriver, false), S_OK);
  OLECHAR text[64] = {};
  StringFromGUID2(CATID_Kiv2Driver, text, 64);
  const std::u16string path = classKey + u"\\Implemented Categories\\" + text;
  EXPECT_NE(RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST_F(MLBDriver, WithoutACacheFileTheBuiltInLevelsHoldTheDaysAddresses) {
  // The day is fixed before the driver is created because the built-in rows take their addresses
  // from the clock: 12 April 2005 gives year_2005/month_04/day_12, with month and day padded to
  // two digits.
  platform::test::ScopedFakeClock clock(2005, 4, 12, 12);
  ComPtr<IMLBDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  const std::u16string prefix = u"http://" + Host() + u"/components/game/";
  const std::u16string day = u"/year_2005/month_04/day_12/master_scoreboard.xml";
  // Pairs of class name and path part in slot order. The name is what get_URLClass answers, the
  // path part is what stands between "game/" and the day.
  const std::vector<std::pair<std::u16string, std::u16string>> levels = {
      {u"MLB", u"mlb"},       {u"AAA", u"aaa"},     {u"AA", u"aax"},     {u"Advanced A", u"afa"},
      {u"Full A", u"afx"},    {u"Short A", u"asx"}, {u"Rookie", u"rok"}, {u"International", u"int"}};
  std::u16string file;
  for (LONG slot = 0; slot < 8; ++slot) {
    EXPECT_EQ(Url(driver.Get(), slot), prefix + levels[slot].second + day);
    Bstr text;
    ASSERT_EQ(driver->get_URLClass(slot, text.Out()), S_OK);
    EXPECT_EQ(text.View(), levels[slot].first);
    LONG enabled = 0;
    ASSERT_EQ(driver->get_URLEnabled(slot, &enabled), S_OK);
    EXPECT_EQ(enabled, 1);
    file += levels[slot].first + u"," + prefix + levels[slot].second + day + u",1;";
  }
  EXPECT_EQ(CMLBDriver::DayAddress(u"b/", 2026, 1, 2), u"b/year_2026/month_01/day_02/master_scoreboard.xml");

  // The next save writes the file, UTF-16LE without mark or line ends.
  EXPECT_FALSE(fs::exists(URLInfo()));
  ComPtr<IPersistStreamInit> persist;
  ASSERT_EQ(driver->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()), S_OK);
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  // The level table is not what this stream is examined for. Saving the driver through its stream
  // interface also writes URLInfo.dat, and that file is compared next.
  ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  EXPECT_EQ(ReadFileBytes(URLInfo()), Utf16Bytes(file));
}

// Covers how many rows a cache file needs to be used, what reads and writes outside the table
// answer, and how the table grows.
TEST_F(MLBDriver, CacheFileRowsAndTheIndexedProperties) {
  platform::test::ScopedFakeClock clock(2005, 4, 12, 12);
  struct Case {
    const char* name;
    std::u16string file;
    size_t rows;  // 8 built-ins when the file holds fewer
    bool kept;    // saved back byte for byte
  };
  // Row i is "Li,ui,1;", except that row 2 is disabled and reads "L2,u2,0;". One row more than the
  // built-in eight shows that longer files are taken whole.
  std::u16string nine;
  for (int i = 0; i < 9; ++i) nine += u"L" + std::u16string(1, char16_t(u'0' + i)) + u",u" +
                                      std::u16string(1, char16_t(u'0' + i)) + (i == 2 ? u",0;" : u",1;");
  std::u16string seven;
  for (int i = 0; i < 7; ++i) seven += u"C,http://x/,1;";
  const std::vector<Case> cases = {{"seven rows", seven, 8, false}, {"nine rows", nine, 9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteURLInfo(c.file);
    ComPtr<IMLBDriver> driver;
    ASSERT_EQ(Create(driver), S_OK);
    Bstr text;
    // The last valid index and the one just past it pin the table's size exactly: 7 and 8 for the
    // short file, 8 and 9 for the long one.
    EXPECT_EQ(driver->get_URL(static_cast<LONG>(c.rows) - 1, text.Out()), S_OK);
    EXPECT_EQ(driver->get_URL(static_cast<LONG>(c.rows), text.Out()), E_FAIL);
    if (c.kept) {
      LONG enabled = -1;
      ASSERT_EQ(driver->get_URLEnabled(2, &enabled), S_OK);
      EXPECT_EQ(enabled, 0);
      EXPECT_EQ(Url(driver.Get(), 8), u"u8");
    } else {
      // A find result of 0 means the address starts with this text. The day part is left out
      // because other tests check it.
      EXPECT_EQ(Url(driver.Get(), 0).find(u"http://" + Host() + u"/components/game/mlb/"), 0u);
    }
    driver.Reset();  // the release saves the table
    if (c.kept) {
      EXPECT_EQ(ReadFileBytes(URLInfo()), Utf16Bytes(c.file));
    }
    // The release has just written a file again. It must go, or the next case and the driver after
    // the loop would start from these rows.
    fs::remove(URLInfo());
  }

  // With no cache file left this driver has the eight built-in rows, so 8 is the first index past
  // the end.
  ComPtr<IMLBDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  Bstr text;
  EXPECT_EQ(driver->get_URL(8, text.Out()), E_FAIL);
  EXPECT_EQ(driver->get_URL(-1, text.Out()), E_FAIL);
  LONG enabled = 0;
  EXPECT_EQ(driver->get_URLEnabled(8, &enabled), E_FAIL);
  EXPECT_EQ(driver->put_URL(-1, Bstr(u"x").Get()), E_FAIL);
  // A separator would break the file's rows.
  const std::u16string before = Url(driver.Get(), 0);
  EXPECT_EQ(driver->put_URL(0, Bstr(u"http://a/b,c").Get()), E_INVALIDARG);
  EXPECT_EQ(driver->put_URLClass(0, Bstr(u"A;B").Get()), E_INVALIDARG);
  EXPECT_EQ(Url(driver.Get(), 0), before);
  // A larger index grows the table.
  ASSERT_EQ(driver->put_URL(10, Bstr(u"http://h/ten").Get()), S_OK);
  EXPECT_EQ(Url(driver.Get(), 10), u"http://h/ten");
  // Writing index 10 to an eight-row table also creates rows 8 and 9. They come out with an empty
  // address and disabled, so the gap gives the driver nothing to open.
  for (LONG row : {8, 9}) {
    EXPECT_EQ(Url(driver.Get(), row), u"");
    ASSERT_EQ(driver->get_URLEnabled(row, &enabled), S_OK);
    EXPECT_EQ(enabled, 0);
  }
  // The table now has eleven rows, but streams exist for the eight levels only, so index 8 is
  // refused here although get_URL accepts it. The out pointer starts at a false value to show that
  // it is cleared on failure.
  IZLStreamFile* stream = reinterpret_cast<IZLStreamFile*>(0x1);
  EXPECT_EQ(driver->get_StreamPtr(8, &stream), E_INVALIDARG);
  EXPECT_EQ(stream, nullptr);
  auto* mlb = static_cast<CMLBDriver*>(driver.Get());
  // An index with no level behind it is accepted and does nothing. The value -1 is not tried here
  // because it stands for all levels.
  EXPECT_EQ(mlb->Reconnect(8), S_OK);
  EXPECT_EQ(mlb->Reconnect(-2), S_OK);
  EXPECT_EQ(Url(driver.Get(), 10), u"http://h/ten");
}

// A plain file standing where the data folder belongs makes the save fail. The error must be a
// Win32 code wrapped in an HRESULT, so that a caller learns the system's reason and not a general
// failure.
TEST_F(MLBDriver, ASaveTheFolderRefusesAnswersTheSystemError) {
  ComPtr<IMLBDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  // Only the parent is made. The last part of the path has to be free for the plain file that
  // blocks the folder.
  fs::create_directories(DataFolder().parent_path());
  std::ofstream(DataFolder()) << "not a folder";
  auto* mlb = static_cast<CMLBDriver*>(driver.Get());
  const HRESULT hr = mlb->SaveURLInfo();
  EXPECT_TRUE(FAILED(hr));
  EXPECT_NE(hr, E_OUTOFMEMORY);
  EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_WIN32);
  // The driver is still alive and saves its table once more when it is released at the end of the
  // test, so the blocking file is taken away first.
  fs::remove(DataFolder());
}

TEST_F(MLBDriver, WithoutAFeedHostTheLevelsStayOnThisMachine) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, CMLBDriver::kSettingsKey, 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  // Removes the value that SetUp wrote, so that the first round of the loop runs with no setting
  // at all.
  RegDeleteValue(key, u"FeedHost");
  RegCloseKey(key);
  // The empty entry writes nothing and stands for the missing value. The others are hosts the
  // driver must refuse: one with a space, and ports just outside the range 1 to 65535 at either
  // end.
  for (const char16_t* host : {u"", u"bad host", u"h:0", u"h:65536"}) {
    if (*host) SetSettingText(CMLBDriver::kSettingsKey, u"FeedHost", host);
    ComPtr<IMLBDriver> driver;
    ASSERT_EQ(Create(driver), S_OK);
    EXPECT_EQ(Url(driver.Get(), 0).find(u"http://localhost/components/game/mlb/"), 0u)
        << platform::Utf16ToUtf8(host);
    // No level is opened: nothing is asked of this machine's port 80.
    for (LONG slot = 0; slot < 8; ++slot) ASSERT_EQ(driver->put_URLEnabled(slot, 0), S_OK);
    LONG error = 0;
    driver->Connect(&error);
    driver.Reset();
    // The release saved the localhost rows, all disabled. Without this removal the next driver
    // would read them back and never build its rows from the host under test.
    fs::remove(URLInfo());
  }
  // One line for each of the four drivers. Neither Connect nor the release may add another.
  EXPECT_EQ(CountOf(Log(), "MLB feed host is not configured."), 4u);
}

// Adds a reader for the TBD text to the driver fixture; the tests on it carry settings through the
// XML form, the stream form and the driver manager's file.
class MLBConfiguration : public MLBDriver {
 protected:
  static std::u16string Tbd(IMLBDriver* driver) {
    Bstr text;
    EXPECT_EQ(driver->get_TBDText(text.Out()), S_OK);
    return std::u16string(text.View());
  }
};

// Sets each setting to a value other than its default, saves the XML and loads it into a second
// driver, then loads small hand-written elements to see defaults and refusals.
TEST_F(MLBConfiguration, XmlFormDefaultsRangesAndRoundTrip) {
  platform::test::ScopedFakeClock clock(2005, 4, 12, 12);
  ComPtr<IMLBDriver> source;
  ASSERT_EQ(Create(source), S_OK);
  ASSERT_EQ(source->put_ReadInt(12), S_OK);
  ASSERT_EQ(source->put_UpdateSchedule(1), S_OK);
  SYSTEMTIME time{};
  time.wHour = 7;
  time.wMinute = 45;
  ASSERT_EQ(source->put_UpdateTime(time), S_OK);
  ASSERT_EQ(source->put_TBDText(Bstr(u"later").Get()), S_OK);
  ASSERT_EQ(source->put_DownloadMLBFantasyStats(1), S_OK);
  ASSERT_EQ(source->put_FantasyReadInt(30), S_OK);
  ASSERT_EQ(source->put_LogInput(1), S_OK);
  ASSERT_EQ(source->put_AutoGenURL(1), S_OK);
  Bstr xml;
  ASSERT_EQ(SaveXml(source.Get(), xml), S_OK);
  const std::string text = platform::Utf16ToUtf8(xml.View());
  // Each search starts at the previous hit, so the attributes must appear in exactly this order as
  // well as be present.
  size_t at = 0;
  for (const char* attribute : {"PersistConfig=", "Url=", "AutoGenURL=\"yes\"", "ReadInt=\"12\"",
                                "UpdateSchedule=\"yes\"", "UpdateTimeHour=\"7\"",
                                "UpdateTimeMinute=\"45\"", "LogInput=\"yes\"", "TBDText=\"later\"",
                                "DownloadMLBFantasyStats=\"yes\"", "FantasyReadInt=\"30\""}) {
    const size_t found = text.find(attribute, at);
    ASSERT_NE(found, std::string::npos) << attribute << " in " << text;
    at = found;
  }
  ComPtr<IMLBDriver> target;
  ASSERT_EQ(Create(target), S_OK);
  ASSERT_EQ(LoadXml(target.Get(), std::u16string(xml.View())), S_OK);
  EXPECT_EQ(Number(target.Get(), &IMLBDriver::get_ReadInt), 12);
  EXPECT_EQ(Number(target.Get(), &IMLBDriver::get_UpdateSchedule), 1);
  EXPECT_EQ(Number(target.Get(), &IMLBDriver::get_DownloadMLBFantasyStats), 1);
  EXPECT_EQ(Number(target.Get(), &IMLBDriver::get_FantasyReadInt), 30);
  EXPECT_EQ(Tbd(target.Get()), u"later");
  // Not read from the XML form.
  EXPECT_EQ(Number(target.Get(), &IMLBDriver::get_LogInput), 0);
  EXPECT_EQ(Number(target.Get(), &IMLBDriver::get_AutoGenURL), 0);
  SYSTEMTIME loaded{};
  ASSERT_EQ(target->get_UpdateTime(&loaded), S_OK);
  // Only hour and minute are in the XML. The date is filled in from the clock at load time, here
  // the fixed 12 April 2005.
  EXPECT_EQ(loaded.wYear, 2005);
  EXPECT_EQ(loaded.wMonth, 4);
  EXPECT_EQ(loaded.wDay, 12);
  EXPECT_EQ(loaded.wHour, 7);
  EXPECT_EQ(loaded.wMinute, 45);

  // An element without the driver's attributes gives the defaults and
  // leaves UpdateSchedule alone; a damaged time is refused.
  struct Case {
    const char* name;
    std::u16string attributes;
    HRESULT result;
  };
  const std::vector<Case> cases = {
      {"bare", u"", S_OK},
      {"schedule YES", u" UpdateSchedule=\"YES\"", S_OK},
      {"hour 24", u" UpdateTimeHour=\"24\"", E_INVALIDARG},
      {"minute 60", u" UpdateTimeMinute=\"60\"", E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMLBDriver> driver;
    ASSERT_EQ(Create(driver), S_OK);
    // Values other than the defaults are set first. Otherwise a load that ignored missing
    // attributes could not be told from one that restores 10 and 15.
    ASSERT_EQ(driver->put_UpdateSchedule(1), S_OK);
    ASSERT_EQ(driver->put_ReadInt(3), S_OK);
    ASSERT_EQ(driver->put_FantasyReadInt(3), S_OK);
    const HRESULT hr = LoadXml(driver.Get(), u"<Driver" + c.attributes + u"/>");
    EXPECT_EQ(hr, c.result);
    // A refused load makes no promise here about the settings, so only its result is checked.
    if (FAILED(hr)) continue;
    EXPECT_EQ(Number(driver.Get(), &IMLBDriver::get_ReadInt), 10);
    EXPECT_EQ(Number(driver.Get(), &IMLBDriver::get_FantasyReadInt), 15);
    EXPECT_EQ(Number(driver.Get(), &IMLBDriver::get_DownloadMLBFantasyStats), 0);
    // The bare element keeps the 1 set above. "YES" turns the setting off, because only the
    // lower-case "yes" counts as on.
    EXPECT_EQ(Number(driver.Get(), &IMLBDriver::get_UpdateSchedule), c.attributes.empty() ? 1 : 0);
    EXPECT_EQ(Tbd(driver.Get()), u"TBD");
    ASSERT_EQ(driver->get_UpdateTime(&loaded), S_OK);
    EXPECT_EQ(loaded.wDay, 12);
    // Without time attributes the update time falls back to midnight of the current day.
    EXPECT_EQ(loaded.wHour, 0);
    EXPECT_EQ(loaded.wMinute, 0);
  }
  // Only the case with hour 24 may name this attribute in the log; the refused minute and the two
  // good elements must not.
  EXPECT_EQ(CountOf(Log(), "UpdateTimeHour"), 1u);
}

TEST_F(MLBConfiguration, StreamFormIsTheBaseThenTenStrings) {
  ComPtr<IMLBDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  ComPtr<IPersistStreamInit> persist;
  ASSERT_EQ(driver->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(driver->put_ReadInt(12), S_OK);
  ASSERT_EQ(driver->put_TBDText(Bstr(u"ab").Get()), S_OK);
  const std::vector<unsigned char> bytes = SaveStream(driver.Get());
  // Builds one string as the stream holds it: a four-byte length, low byte first, then UTF-16LE
  // text with its terminator, which the length includes. "no" has length 6 and takes 10 bytes in
  // all; the empty string has length 2 and takes 6.
  auto string = [](std::u16string_view text) {
    std::vector<unsigned char> out;
    const uint32_t size = static_cast<uint32_t>((text.size() + 1) * 2);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(size >> (8 * i)));
    for (char16_t c : text) {
      out.push_back(static_cast<unsigned char>(c & 0xFF));
      out.push_back(static_cast<unsigned char>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
  };
  std::vector<unsigned char> tail;
  // In order these are the address, AutoGenURL, ReadInt, UpdateSchedule, the hour and minute,
  // LogInput, the TBD text, DownloadMLBFantasyStats and FantasyReadInt. The order is the format,
  // since the strings carry no names.
  for (std::u16string_view text : {u"", u"no", u"12", u"no", u"0", u"0", u"no", u"ab", u"no", u"15"}) {
    const auto part = string(text);
    tail.insert(tail.end(), part.begin(), part.end());
  }
  ASSERT_GE(bytes.size(), tail.size());
  // Only the end of the stream is compared. What the base class writes ahead of it may have any
  // length.
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.end() - tail.size()));

  // The whole stream carries every setting; one cut inside the fifth string
  // fails, with the settings before the cut taken and those after it not.
  ComPtr<IMLBDriver> target;
  ASSERT_EQ(Create(target), S_OK);
  ASSERT_EQ(LoadStream(target.Get(), bytes), S_OK);
  EXPECT_EQ(Number(target.Get(), &IMLBDriver::get_ReadInt), 12);
  EXPECT_EQ(Tbd(target.Get()), u"ab");

  // Starts where the base part ends, then steps over the first four strings: 6 + 10 + 10 + 10 = 36
  // bytes.
  size_t cut = bytes.size() - tail.size();
  for (std::u16string_view text : {u"", u"no", u"12", u"no"}) cut += string(text).size();
  // Five more bytes take in the fifth string's length and the first byte of its text, so the
  // length reads well but the text it promises is not all there.
  cut += 5;
  ComPtr<IMLBDriver> partial;
  ASSERT_EQ(Create(partial), S_OK);
  // The TBD text is the eighth string, behind the cut. A value set beforehand shows that the
  // failed load leaves it alone, while ReadInt, the third string, has already been taken.
  ASSERT_EQ(partial->put_TBDText(Bstr(u"kept").Get()), S_OK);
  EXPECT_TRUE(FAILED(LoadStream(partial.Get(), std::vector<unsigned char>(bytes.begin(), bytes.begin() + cut))));
  EXPECT_EQ(Number(partial.Get(), &IMLBDriver::get_ReadInt), 12);
  EXPECT_EQ(Tbd(partial.Get()), u"kept");
}

// The driver's answer to a query, as text.
TEST_F(MLBConfiguration, DriverManagerSavesAndLoadsTheDriverFile) {
  ComPtr<IKiv2DriverManager> manager;
  ASSERT_EQ(driverframework_test::CreateDriverManager(manager), S_OK);
  ComPtr<IMLBDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  ASSERT_EQ(driver->put_TBDText(Bstr(u"Pending").Get()), S_OK);
  ASSERT_EQ(driver->put_FantasyReadInt(20), S_OK);
  // The manager takes its children as bind contexts, so the driver is handed over through that
  // interface and not through IMLBDriver.
  ComPtr<IZLBindContext> child;
  ASSERT_EQ(driver->QueryInterface(IID_IZLBindContext, child.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(manager->AddChild(child.Get()), S_OK);
  ASSERT_EQ(manager->Save(), S_OK);
  // The file carries the child's name, MLB_0, which is also the name the second manager finds it
  // by below.
  const fs::path file = Home() / "ProgramData/Zanovar/common/kiv2/MLB_0.xdrv";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_NE(ReadFileBytes(file).find("TBDText=\"Pending\""), std::string::npos) << ReadFileBytes(file);

  // A second manager that was never given the driver has to create it from the file, so the values
  // read at the end must have passed through the disk.
  ComPtr<IKiv2DriverManager> fresh;
  ASSERT_EQ(driverframework_test::CreateDriverManager(fresh), S_OK);
  ASSERT_EQ(fresh->Load(), S_OK);
  ComPtr<IZLBindContext> loaded;
  ASSERT_EQ(driverframework_test::ManagerChild(fresh.Get(), u"MLB_0", loaded), S_OK);
  ComPtr<IMLBDriver> reloaded;
  ASSERT_EQ(loaded->QueryInterface(IID_IMLBDriver, reloaded.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(Tbd(reloaded.Get()), u"Pending");
  EXPECT_EQ(Number(reloaded.Get(), &IMLBDriver::get_FantasyReadInt), 20);
}

// Connects twice with no Disconnect between. The row counts must be the same both times, which
// shows that the second Connect does not seed the tables again on top of the first.
TEST_F(MLBDriver, ConnectBuildsAndSeedsTheDatabaseOnce) {
  ComPtr<IMLBDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    LONG error = 0;
    ASSERT_EQ(driver->Connect(&error), S_OK) << Log();
    EXPECT_EQ(CountOf(QueryText(driver.Get(), u"SELECT * FROM LEAGUES"), "<Record>"), 30u);
    EXPECT_EQ(CountOf(QueryText(driver.Get(), u"SELECT * FROM DIVISIONS"), "<Record>"), 6u);
    EXPECT_EQ(CountOf(QueryText(driver.Get(), u"SELECT * FROM TEAMS"), "<Record>"), 360u);
    EXPECT_EQ(CountOf(QueryText(driver.Get(), u"SELECT * FROM TEAMS WHERE LGID = 103"), "<Record>"),
              30u);
    // A team number alone does not settle the league, so one club is looked up with both; exactly
    // one row means the seed holds the pair and holds it once.
    EXPECT_EQ(
        CountOf(QueryText(driver.Get(), u"SELECT * FROM TEAMS WHERE TMID = 327 AND LGID = 130"),
                "<Record>"),
        1u);
    // The major-league clubs under both leagues carry the same code, division and club number.
    EXPECT_EQ(
        CountOf(QueryText(driver.Get(),
                          u"SELECT * FROM TEAMS A, TEAMS B WHERE A.LGID = 103 AND B.LGID = 104 "
                          u"AND B.TMID = A.TMID + 32 AND A.CODE = B.CODE AND A.DIVID = B.DIVID "
                          u"AND A.MLBID = B.MLBID"),
                "<Record>"),
        30u);
    const std::string first = QueryText(driver.Get(), u"SELECT * FROM TEAMS WHERE TMID = 1");
    for (const char* value : {"<CODE>ana</CODE>", "<LOC>Los Angeles (AL)</LOC>", "<SHORTNAME>LAA</SHORTNAME>",
                              "<LONGNAME>LA ANGELS</LONGNAME>", "<NICKNAME>Angels</NICKNAME>",
                              "<DIVID>3</DIVID>", "<MLBID>108</MLBID>"})
      EXPECT_NE(first.find(value), std::string::npos) << value << " in " << first;
  }
  // Every level is armed (the fixture answers their day addresses with 404).
  EXPECT_EQ(CountOf(Log(), "could not be armed"), 0u);
  EXPECT_EQ(driver->Disconnect(), S_OK);
  // The first Disconnect took the connection down, so a second finds nothing to end and says so
  // with E_HANDLE.
  EXPECT_EQ(driver->Disconnect(), E_HANDLE);
}

// Whether this process holds the MLB database's file open.
bool DatabaseFileOpen() {
  // On Linux each entry in this folder is a link from an open descriptor to its file, so the
  // answer covers the whole process, whichever object opened the database.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // A descriptor can be closed between the listing and the reading of its link. The form with an
    // error code skips such an entry where the other form would throw.
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    // Comparing only the start of the name accepts any ending, so a side file of the database
    // whose name begins the same way counts as open too.
    if (!error && target.filename().string().rfind("MLBSports", 0) == 0) return true;
  }
  return false;
}

// The drivers of a process share one open database. The test follows the file itself through the
// descriptor list while drivers come and go.
TEST_F(MLBDriver, TheLastDriverReleasedClosesTheSharedDatabase) {
  ComPtr<IMLBDriver> first, second;
  ASSERT_EQ(Create(first), S_OK);
  ASSERT_EQ(Create(second), S_OK);
  LONG error = 0;
  ASSERT_EQ(first->Connect(&error), S_OK);
  driverframework_test::AwaitSetUp(first.Get());
  ASSERT_TRUE(DatabaseFileOpen());
  first.Reset();
  // The second driver has not connected yet. That the file stays open shows that a driver holds
  // its share from creation, not from Connect.
  EXPECT_TRUE(DatabaseFileOpen());
  ASSERT_EQ(second->Connect(&error), S_OK);
  EXPECT_EQ(CountOf(QueryText(second.Get(), u"SELECT * FROM LEAGUES"), "<Record>"), 30u);
  second.Reset();
  EXPECT_FALSE(DatabaseFileOpen());
  // After a full close a new driver must be able to open the database again and close it again, so
  // the sharing does not work only once.
  ComPtr<IMLBDriver> third;
  ASSERT_EQ(Create(third), S_OK);
  ASSERT_EQ(third->Connect(&error), S_OK);
  driverframework_test::AwaitSetUp(third.Get());
  EXPECT_TRUE(DatabaseFileOpen());
  third.Reset();
  EXPECT_FALSE(DatabaseFileOpen());
}

// The linked driver class, for its wait table and housekeeping.
class MLBDriverCode : public MLBDriver {
 protected:
  void SetUp() override {
    MLBDriver::SetUp();
    // The object is made straight from the class linked into the test, without the registry, so
    // that methods outside IMLBDriver can be called through Driver().
    ASSERT_EQ(platform::MakeComObject<CMLBDriver>(&driver_), S_OK);
  }
  void TearDown() override {
    // The driver goes before the base is torn down, because its release still saves the level
    // table into the fixture's folders.
    driver_.Reset();
    MLBDriver::TearDown();
  }
  // The cast holds because SetUp made the object as a CMLBDriver. It must not be used after a test
  // has reset driver_.
  CMLBDriver& Driver() { return *static_cast<CMLBDriver*>(driver_.Get()); }
  ComPtr<IMLBDriver> driver_;
};

TEST_F(MLBDriverCode, ASecondConnectReplacesTheWaitEntries) {
  LONG error = 0;
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    // Eight level events, the database's event, the idle tick, the daily
    // update, the housekeeping and the fantasy timer.
    EXPECT_EQ(Driver().WorkerEntryCount(), 13) << round;
  }
  EXPECT_EQ(driver_->Disconnect(), S_OK);
  EXPECT_EQ(Driver().WorkerEntryCount(), 0);
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  EXPECT_EQ(Driver().WorkerEntryCount(), 13);
  EXPECT_EQ(driver_->Disconnect(), S_OK);
}

TEST_F(MLBDriverCode, ConnectHandsTheTbdTextToTheRulesThatNameIt) {
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);  // no rules yet: logged once, naming the file
  driverframework_test::AwaitSetUp(driver_.Get());
  EXPECT_EQ(CountOf(Log(), "CMLBDriver(Connect): the translation rules " +
                               (folder_ / "trans_mlb.xml").string() + " could not be loaded: "),
            1u)
      << Log();
  EXPECT_EQ(driver_->Disconnect(), S_OK);

  const std::string open =
      "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\">";
  // The first record's stylesheet declares a TBDText parameter, the second only one called Text.
  // Both default to 'none', so the output shows which of them was given the driver's text.
  std::ofstream(folder_ / "trans_mlb.xml")
      << "<Records><Record name=\"Named\">" + open +
             "<xsl:param name=\"TBDText\" select=\"'none'\"/><xsl:template match=\"/\">"
             "<out><xsl:value-of select=\"$TBDText\"/></out></xsl:template></xsl:stylesheet>"
             "</Record><Record name=\"Other\">" + open +
             "<xsl:param name=\"Text\" select=\"'none'\"/><xsl:template match=\"/\">"
             "<out><xsl:value-of select=\"$Text\"/></out></xsl:template></xsl:stylesheet>"
             "</Record></Records>";
  ASSERT_EQ(driver_->put_TBDText(Bstr(u"Pending").Get()), S_OK);
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  driverframework_test::AwaitSetUp(driver_.Get());
  // Still the one line from the first Connect. A second one would mean that the new rules file had
  // failed to load.
  EXPECT_EQ(CountOf(Log(), "the translation rules"), 1u);
  ComPtr<IXMLDOMDocument> out;
  ASSERT_EQ(Driver().Translator()->TranslateText(u"Named", u"<a/>", out.ReleaseAndGetAddressOf()), S_OK);
  Bstr xml;
  out->get_xml(xml.Out());
  EXPECT_NE(xml.View().find(u"<out>Pending</out>"), std::u16string_view::npos);
  ASSERT_EQ(Driver().Translator()->TranslateText(u"Other", u"<a/>", out.ReleaseAndGetAddressOf()), S_OK);
  out->get_xml(xml.Out());
  // The record without a TBDText parameter keeps its own default, so the driver's text is not
  // pushed into rules that do not ask for it.
  EXPECT_NE(xml.View().find(u"<out>none</out>"), std::u16string_view::npos);
  EXPECT_EQ(driver_->Disconnect(), S_OK);
}

TEST_F(MLBDriverCode, HousekeepingWithEveryLevelDisabledOnlyCounts) {
  for (LONG slot = 0; slot < 8; ++slot) ASSERT_EQ(driver_->put_URLEnabled(slot, 0), S_OK);
  const size_t lines = CountOf(Log(), "reconnect!");
  // 601 is one pass more than the idle limit of 600. With no level enabled there is nothing to
  // re-arm, so the count runs on to 601 and is not set back to 0.
  for (int pass = 0; pass < 601; ++pass) EXPECT_TRUE(Driver().HouseKeepingPass());
  EXPECT_EQ(Driver().IdleCount(), 601);
  EXPECT_EQ(CountOf(Log(), "reconnect!"), lines);
}

// One thread keeps walking the level table while the other makes it grow from 8 to 501 rows.
// Unguarded growth could move the rows away under the reader.
TEST_F(MLBDriverCode, TheTableGrowsSafelyWhileHousekeepingReadsIt) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    while (!done) Driver().HouseKeepingPass();
  });
  for (LONG index = 0; index <= 500; ++index)
    ASSERT_EQ(driver_->put_URL(index, Bstr(u"http://h/" + platform::Utf8ToUtf16(std::to_string(index))).Get()),
              S_OK);
  // The worker looks at the flag between passes, so the join waits for the current pass at most.
  done = true;
  worker.join();
  // With the worker gone every address is read back, to show that no write was lost while both
  // threads were at work.
  for (LONG index = 0; index <= 500; ++index)
    EXPECT_EQ(Url(driver_.Get(), index), u"http://h/" + platform::Utf8ToUtf16(std::to_string(index)));
}

TEST_F(MLBDriver, DisconnectPurgesStaleScoresAndAnEditedTeamSurvivesTheNextConnect) {
  ComPtr<IMLBDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver->Connect(&error), S_OK);
  driverframework_test::AwaitSetUp(driver.Get());
  // A component object of the test's own on the same database file.
  ComPtr<IZanSportsDB> own;
  ASSERT_EQ(CoCreateInstance(CLSID_ZanSportsDB, nullptr, CLSCTX_INPROC_SERVER, IID_IZanSportsDB,
                             own.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(own->Open(Bstr(u"MLBSports").Get()), S_OK);
  // The first BA_STATS row belongs to competition g1, which exists; the second names "gone", which
  // has no row and so is stale. The NEWUPDATE row must be cleared as well, and the TEAMS row
  // changes a seeded team's place.
  ASSERT_EQ(own->Apply(Bstr(
                u"<Records>"
                u"<Record Table=\"BA_COMPETITIONS\"><COMPID>g1</COMPID><LGID>103</LGID></Record>"
                u"<Record Table=\"BA_STATS\"><PLRID>1</PLRID><COMPID>g1</COMPID><TMID>1</TMID>"
                u"<LGID>103</LGID><PERIOD>1</PERIOD></Record>"
                u"<Record Table=\"BA_STATS\"><PLRID>2</PLRID><COMPID>gone</COMPID><TMID>1</TMID>"
                u"<LGID>103</LGID><PERIOD>1</PERIOD></Record>"
                u"<Record Table=\"NEWUPDATE\"><UPDATEID>1</UPDATEID><TABLENAME>BA_STATS</TABLENAME></Record>"
                u"<Record Table=\"TEAMS\"><TMID>2</TMID><LOC>Phoenix</LOC></Record>"
                u"</Records>").Get()),
            S_OK);
  // Both rows are seen through the driver before it disconnects, so a later count of one is the
  // purge at work and not a failed insert.
  EXPECT_EQ(CountOf(QueryText(driver.Get(), u"SELECT * FROM BA_STATS"), "<Record>"), 2u);
  EXPECT_EQ(driver->Disconnect(), S_OK);
  // Connecting again runs the seeding over a database that already has its teams. It must leave
  // the edited one as it is.
  ASSERT_EQ(driver->Connect(&error), S_OK);
  const std::string stats = QueryText(driver.Get(), u"SELECT * FROM BA_STATS");
  EXPECT_EQ(CountOf(stats, "<Record>"), 1u);
  EXPECT_NE(stats.find("g1"), std::string::npos) << stats;
  EXPECT_EQ(CountOf(QueryText(driver.Get(), u"SELECT * FROM NEWUPDATE"), "<Record>"), 0u);
  EXPECT_NE(
      QueryText(driver.Get(), u"SELECT * FROM TEAMS WHERE TMID = 2").find("<LOC>Phoenix</LOC>"),
      std::string::npos);
  EXPECT_EQ(driver->Disconnect(), S_OK);
  own->Close();
}

// Without the file transport there is no driver, and nothing of the failed
// creation stays: the next driver's release still closes the database.
class MLBDriverWithoutFiles : public MLBDriver {
 protected:
  // Set in the constructor because that runs before SetUp, where the fixture is prepared.
  MLBDriverWithoutFiles() { withFileTransport_ = false; }
};

TEST_F(MLBDriverWithoutFiles, CreationFailsAndLeavesNothingBehind) {
  ComPtr<IMLBDriver> driver;
  // The failure has to come out of creation itself, with the pointer left empty, so that no
  // half-built driver reaches a caller.
  EXPECT_EQ(Create(driver), E_POINTER);
  EXPECT_FALSE(driver);
  EXPECT_FALSE(DatabaseFileOpen());
  EXPECT_EQ(CountOf(Log(), "the level streams are not available"), 1u);

  // Registering the missing module is the only thing that changes, so the creation that follows
  // shows that the failed one left no lasting trace in the process.
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSFILE_MODULE), S_OK);
  ASSERT_EQ(Create(driver), S_OK);
  LONG error = 0;
  for (LONG slot = 0; slot < 8; ++slot) ASSERT_EQ(driver->put_URLEnabled(slot, 0), S_OK);
  ASSERT_EQ(driver->Connect(&error), S_OK);
  driverframework_test::AwaitSetUp(driver.Get());
  EXPECT_TRUE(DatabaseFileOpen());
  driver.Reset();
  // A share of the database kept by the failed creation would hold the file open after this
  // release.
  EXPECT_FALSE(DatabaseFileOpen());
}

// The level streams on the fixture, with the data each slot's handler got.
class MLBLevels : public MLBDriverCode {
 protected:
  void SetUp() override {
    MLBDriverCode::SetUp();
    // The hook runs on the driver's worker thread. It holds its own reference to the counters, so
    // they stay valid for a call that outlives the fixture, and it ignores any slot beyond the
    // eight.
    Driver().SetSlotDataHookForTest([counts = counts_](UINT slot, const VARIANT&) {
      if (slot < counts->size()) ++(*counts)[slot];
    });
    // One poll at open: later documents come from the re-arms under test.
    ASSERT_EQ(driver_->put_ReadInt(3600), S_OK);
  }
  // The path is taken from the driver's own address at the time of the call, so the route follows
  // the current day and any address a test has put.
  std::string LevelPath(LONG slot) { return PathOf(Url(driver_.Get(), slot)); }
  void Serve(LONG slot, const std::string& body) {
    platform::test::HttpFixture::Route route;
    route.body = body;
    route.contentType = "text/xml";
    http_.AddRoute(LevelPath(slot), route);
  }
  // Writes the flag of every slot, so the outcome does not depend on what was enabled before.
  void EnableOnly(std::initializer_list<LONG> slots) {
    for (LONG slot = 0; slot < 8; ++slot)
      ASSERT_EQ(driver_->put_URLEnabled(slot, std::find(slots.begin(), slots.end(), slot) != slots.end()),
                S_OK);
  }
  // A level with no stream, or one that cannot answer, counts as closed, because the flag starts
  // at false.
  bool IsOpen(LONG slot) {
    ComPtr<IZLStreamFile> stream;
    EXPECT_EQ(driver_->get_StreamPtr(slot, stream.ReleaseAndGetAddressOf()), S_OK);
    VARIANT_BOOL open = VARIANT_FALSE;
    if (stream) stream->get_IsOpen(&open);
    return open == VARIANT_TRUE;
  }
  LONG Received(LONG slot) const { return (*counts_)[static_cast<size_t>(slot)].load(); }

  // The worker counts while the test reads, so each counter is atomic. The array is shared because
  // the hook keeps a reference of its own.
  std::shared_ptr<std::array<std::atomic<LONG>, 8>> counts_ =
      std::make_shared<std::array<std::atomic<LONG>, 8>>();
};

// Two levels are served, one is disabled and the rest get 404, which puts all three outcomes side
// by side in a single Connect.
TEST_F(MLBLevels, ConnectPollsTheEnabledLevelsAndLeavesADisabledOneClosed) {
  Serve(0, "<scoreboard level=\"mlb\"/>");
  Serve(1, "<scoreboard level=\"aaa\"/>");
  ASSERT_EQ(driver_->put_URLEnabled(2, 0), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  // Every enabled level asks for its day's address once at open; the
  // unserved ones get 404 and deliver nothing.
  for (LONG slot : {0, 1, 3, 4, 5, 6, 7})
    EXPECT_TRUE(Eventually([&] { return RequestsFor(LevelPath(slot)) >= 1; })) << slot;
  // Checked only after all the other levels have asked, so the disabled one had the same chance to
  // send a request.
  EXPECT_EQ(RequestsFor(LevelPath(2)), 0u);
  ComPtr<IZLStreamFile> disabled;
  ASSERT_EQ(driver_->get_StreamPtr(2, disabled.ReleaseAndGetAddressOf()), S_OK);
  Bstr path;
  ASSERT_EQ(disabled->get_ReadPath(path.Out()), S_OK);
  // A disabled level still has its stream, already set to its address; it is just not opened.
  EXPECT_EQ(path.View(), Url(driver_.Get(), 2));
  EXPECT_FALSE(IsOpen(2));
  EXPECT_TRUE(Eventually([&] { return Received(0) >= 1 && Received(1) >= 1; }));
  EXPECT_EQ(Received(3), 0);
  EXPECT_EQ(driver_->Disconnect(), S_OK);
  for (LONG slot = 0; slot < 8; ++slot) EXPECT_FALSE(IsOpen(slot)) << slot;
}

TEST_F(MLBLevels, HousekeepingReArmsAClosedLevelAtOnce) {
  EnableOnly({3});
  // Starts the worker without Connect, so the enabled level is still closed when the first pass
  // looks at it.
  ASSERT_EQ(Driver().StartWorkerForTest(), S_OK);
  const size_t lines = CountOf(Log(), "reconnect!");
  EXPECT_TRUE(Driver().HouseKeepingPass());
  EXPECT_EQ(CountOf(Log(), "reconnect!"), lines + 1);
  EXPECT_TRUE(IsOpen(3));
  for (LONG slot : {0, 1, 2, 4, 5, 6, 7}) EXPECT_FALSE(IsOpen(slot)) << slot;
  // The level is open now and has not been silent for long, so a second pass must leave it alone
  // and log nothing.
  EXPECT_TRUE(Driver().HouseKeepingPass());
  EXPECT_EQ(CountOf(Log(), "reconnect!"), lines + 1);
}

TEST_F(MLBLevels, HousekeepingReArmsTheFirstSilentLevelOnThe601stPass) {
  EnableOnly({1, 2});
  Serve(1, "<scoreboard/>");
  Serve(2, "<scoreboard/>");
  ASSERT_EQ(Driver().StartWorkerForTest(), S_OK);
  // -1 opens every enabled level. With the read interval of 3600 from SetUp each of them asks once
  // and then stays silent for the rest of the test.
  ASSERT_EQ(Driver().Reconnect(-1), S_OK);
  ASSERT_TRUE(Eventually([&] { return RequestsFor(LevelPath(1)) == 1 && RequestsFor(LevelPath(2)) == 1; }));
  // The count is set to 0 only after both requests are in, so that the passes below are counted
  // from a known start.
  Driver().ResetIdleCount();
  const size_t lines = CountOf(Log(), "reconnect!");
  // The passes are called directly, so the idle limit is reached without waiting. The 600th brings
  // the count to 600 with no re-arm; the 601st goes over the limit, re-arms one level and sets the
  // count back to 0.
  for (int pass = 1; pass <= 600; ++pass) ASSERT_TRUE(Driver().HouseKeepingPass());
  EXPECT_EQ(CountOf(Log(), "reconnect!"), lines);
  EXPECT_EQ(Driver().IdleCount(), 600);
  EXPECT_TRUE(Driver().HouseKeepingPass());
  EXPECT_EQ(CountOf(Log(), "reconnect!"), lines + 1);
  EXPECT_EQ(Driver().IdleCount(), 0);
  // The first enabled level was opened again and asked once more; the
  // second was left alone.
  EXPECT_TRUE(Eventually([&] { return RequestsFor(LevelPath(1)) == 2; }));
  EXPECT_EQ(RequestsFor(LevelPath(2)), 1u);
  EXPECT_TRUE(IsOpen(1));
  EXPECT_TRUE(IsOpen(2));
}

// A level whose host fails hands the driver nothing, not the last good
// scoreboard again: only fresh documents reach the handler and clear the
// idle count, so a dead host is re-armed and logged after the idle limit.
TEST_F(MLBLevels, AFailingHostHandsTheDriverNoOldScoreboard) {
  EnableOnly({1});
  Serve(1, "<scoreboard/>");
  // Replaces the long interval from SetUp, because this test needs several polls in a row.
  ASSERT_EQ(driver_->put_ReadInt(1), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  ASSERT_TRUE(Eventually([&] { return Received(1) >= 1; }));
  const LONG first = Received(1);
  const std::string unavailable =
      platform::test::HttpFixture::Answer(503, "Service Unavailable", {}, "");
  // Two polls of two attempts fail; the third poll succeeds.
  for (int attempt = 0; attempt < 4; ++attempt) http_.Script(LevelPath(1), unavailable);
  const size_t asked = RequestsFor(LevelPath(1));
  ASSERT_TRUE(Eventually([&] { return Received(1) > first; }));
  // Nothing came until the host answered again, after both failed polls.
  EXPECT_GE(RequestsFor(LevelPath(1)), asked + 5);
  // Exactly one more than before: neither failed poll handed over the earlier scoreboard.
  EXPECT_EQ(Received(1), first + 1);
  EXPECT_EQ(driver_->Disconnect(), S_OK);
}

TEST_F(MLBLevels, EveryWayOfReArmingKeepsTheFeedAlive) {
  EnableOnly({0});
  Serve(0, "<scoreboard/>");
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  ASSERT_TRUE(Eventually([&] { return Received(0) >= 1; }));
  struct Way {
    const char* name;
    std::function<bool()> rearm;
  };
  // Each entry re-arms level 0 in its own way and returns whether the call succeeded, so one loop
  // can put them all to the same test.
  const Way ways[] = {
      {"Reconnect(0)", [&] { return Driver().Reconnect(0) == S_OK; }},
      {"housekeeping",
       [&] {
         ComPtr<IZLStreamFile> stream;
         driver_->get_StreamPtr(0, stream.ReleaseAndGetAddressOf());
         // The stream is closed first because housekeeping re-arms at once only a level it finds
         // closed; an open one would have to pass the idle limit.
         return stream && stream->Close() == S_OK && Driver().HouseKeepingPass();
       }},
      {"Reconnect(-1)", [&] { return Driver().Reconnect(-1) == S_OK; }},
  };
  for (const Way& way : ways) {
    // Three rounds for each way, since a re-arm that breaks the wake-up of the worker would show
    // only at the next one.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(way.name) + " round " + std::to_string(round));
      const LONG before = Received(0);
      EXPECT_TRUE(way.rearm());
      // The interval is too long for a regular poll to fall into the wait, so a higher count can
      // only come from the re-arm.
      EXPECT_TRUE(Eventually([&] { return Received(0) > before; }));
    }
  }
  EXPECT_EQ(CountOf(Log(), "Setting the notify event failed!"), 0u);
  EXPECT_EQ(driver_->Disconnect(), S_OK);
}

TEST_F(MLBLevels, AfterDisconnectAndConnectTheFeedReachesTheNewWorker) {
  EnableOnly({0});
  Serve(0, "<scoreboard/>");
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  ASSERT_TRUE(Eventually([&] { return Received(0) >= 1; }));
  ASSERT_EQ(driver_->Disconnect(), S_OK);
  // Read after the first worker has stopped, so everything it delivered is already counted and any
  // rise belongs to the second connection.
  const LONG before = Received(0);
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  EXPECT_TRUE(Eventually([&] { return Received(0) > before; }));
  EXPECT_EQ(CountOf(Log(), "Setting the notify event failed!"), 0u);
  EXPECT_EQ(driver_->Disconnect(), S_OK);
}

// A level handler that blocks: the worker cannot stop in time, Disconnect
// abandons it, and the driver's memory goes once the handler has returned.
TEST_F(MLBLevels, AWorkerBlockedInALevelHandlerIsAbandonedByDisconnect) {
  // An abandoned worker is the expected outcome here, so the variable is cleared for the length of
  // the test.
  platform::test::ScopedEnv noAbort("ZL_ABORT_ON_ABANDON", std::nullopt);
  platform::test::LogCapture platformLog;
  // Shared between the test and the hook, so the latch lives as long as the blocked worker may
  // still be inside it.
  auto latch = std::make_shared<driverframework_test::BlockingLatch>();
  Driver().SetSlotDataHookForTest([latch](UINT, const VARIANT&) { latch->Enter(); });
  Driver().SetWorkerStopTimeout(50);
  EnableOnly({0});
  Serve(0, "<scoreboard/>");
  // driver_ itself is among these objects, which is why the count must end one lower.
  const LONG liveBefore = CMLBDriver::LiveObjects();
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  // Disconnect may come only once the worker is inside the handler. Earlier, the worker could
  // still stop in the normal way and nothing would be abandoned.
  ASSERT_TRUE(latch->WaitEntered(1));
  EXPECT_EQ(driver_->Disconnect(), S_FALSE);
  EXPECT_EQ(CountOf(Log(), "abandoned"), 1u) << Log();
  // The test lets go of its reference while the handler is still blocked. The worker is then the
  // last user of the driver, and its memory must last until the handler has returned.
  driver_.Reset();
  latch->Release();
  // The worker ends at its next turn and lets the driver's memory go.
  EXPECT_TRUE(Eventually([&] { return CMLBDriver::LiveObjects() == liveBefore - 1; }, 20000));
  // The handler was entered once only: after its release the worker ends and takes no further
  // document.
  EXPECT_EQ(latch->Entered(), 1);
}

// 400 creations and releases from eight threads make first opens and last closes of the shared
// database overlap. A share miscounted in the rush would leave the file open or close it too
// early.
TEST_F(MLBDriver, EightThreadsCreatingAndReleasingDriversLeaveTheDatabaseClosed) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        ComPtr<IMLBDriver> driver;
        // The driver is released at the end of each turn, so a thread holds one at most and the
        // number of live drivers keeps falling and rising.
        if (Create(driver) != S_OK) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(DatabaseFileOpen());
  // One more driver opens and closes the database after the rush, which would show a share count
  // that had slipped without leaving the file open.
  ComPtr<IMLBDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  for (LONG slot = 0; slot < 8; ++slot) ASSERT_EQ(driver->put_URLEnabled(slot, 0), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver->Connect(&error), S_OK);
  driverframework_test::AwaitSetUp(driver.Get());
  EXPECT_TRUE(DatabaseFileOpen());
  driver.Reset();
  EXPECT_FALSE(DatabaseFileOpen());
}

TEST(MLBResources, EveryResourceFileIsSevenBit) {
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(MLB_RESOURCES))) {
    if (entry.path().extension() != ".xml" && entry.path().extension() != ".csv") continue;
    ++files;
    const std::string bytes = ReadFileBytes(entry.path());
    // A set top bit marks a byte outside ASCII. Files without one read the same in ASCII, UTF-8
    // and the usual Windows code pages.
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; }))
        << entry.path();
  }
  // The count guards the loop: with a wrong or empty folder there would be nothing to check, and
  // the test would pass without having read a file.
  EXPECT_EQ(files, 7u);
}

}  // namespace
