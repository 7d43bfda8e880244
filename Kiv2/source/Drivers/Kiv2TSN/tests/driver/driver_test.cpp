// The TSN driver on the real core, sports database and stream library,
// created by ProgID from a fresh registry; the entry points, the advise path
// and the translation rules on the linked code.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CFeedTranslator.h"
#include "CSportsDBClient.h"
#include "CSportsDriverModule.h"
#include "CTSNDriver.h"
#include "DriverHelpers.h"
#include "Kiv2TSN.h"
#include "XmlHelpers.h"
#include "fake_clock.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "damaged_xml.h"
#include "driver_test_support.h"
#include "golden_table.h"
#include "registry_support.h"
#include "test_support.h"
#include "tsn_test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using driverframework_test::Advise;
using driverframework_test::CountOf;
using driverframework_test::EventLog;
using driverframework_test::LoadStream;
using driverframework_test::LoadXml;
using driverframework_test::Number;
using driverframework_test::ReadFileBytes;
using driverframework_test::SaveStream;
using driverframework_test::SaveXml;
using driverframework_test::SetSettingText;
using driverframework_test::Text;
using driverframework_test::Unadvise;

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

std::u16string FileText(const fs::path& path) { return platform::Utf8ToUtf16(ReadFileBytes(path)); }

// Whether this process holds the database file `name` open.
bool DatabaseFileOpen(const char* name) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target.filename() == name) return true;
  }
  return false;
}

class TSNDriver : public tsn_test::TsnTest {
 protected:
  TSNDriver()
      : TsnTest({SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSTCP_MODULE, KIV2TSN_MODULE}) {}

  static HRESULT Create(ComPtr<ITSNDriver>& driver) {
    return driverframework_test::CreateByProgId(u"Kiv2TSN.TSNDriver", IID_ITSNDriver, driver);
  }

  // The driver's answer to a query, as text.
  static std::string Query(IKiv2Object* driver, const char16_t* sql) {
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(CreateTextCommand(sql, command.ReleaseAndGetAddressOf()), S_OK);
    Bstr mime;
    platform::Variant result;
    EXPECT_EQ(driver->ExecuteCommand(command.Get(), mime.Out(), result.Out()), S_OK) << U8(sql);
    EXPECT_EQ(mime.View(), u"text/xml");
    if (result.vt != VT_BSTR) return {};
    return U8(std::u16string_view(result.bstrVal, SysStringLen(result.bstrVal)));
  }
  static size_t Rows(IKiv2Object* driver, const char16_t* sql) {
    return CountOf(Query(driver, sql), "<Record>");
  }
};

// ---- The object ----------------------------------------------------------------------

TEST_F(TSNDriver, ObjectClassDataPagesAndDefaults) {
  platform::test::ScopedFakeClock clock(2005, 4, 12, 12);
  ComPtr<ITSNDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  driverframework_test::ExpectInterfaces(
      driver.Get(), {&IID_IKiv2Driver, &IID_ITSNDriver, &IID_IKiv2Object, &IID_IZLBindContext,
                     &IID_IDispatch, &IID_IZLXmlPersist, &IID_IPersistStreamInit,
                     &IID_ISpecifyPropertyPages, &IID_IKiv2CommandPages});
  driverframework_test::ExpectDriverPages(
      driver.Get(),
      {CLSID_CTSNPPConfig, CLSID_CTSNPPLeagues, CLSID_CTSNPPConferences, CLSID_CTSNPPDivisions,
       CLSID_CTSNPPTeams, CLSID_CTSNPPRosters, CLSID_CTSNPPSchedule, CLSID_CTSNPPNews},
      CLSID_CPPTsnCmd);

  Bstr text;
  ASSERT_EQ(driver->get_Typename(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"TSN");
  ASSERT_EQ(driver->get_TypeDescription(text.Out()), S_OK);
  EXPECT_EQ(text.View(),
            u"Provides sports scores, leaders, standings, news and notes from The Sports Network "
            u"via XML feed.");
  ComPtr<IPictureDisp> picture;
  ASSERT_EQ(driver->get_TypeImage(picture.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(picture);
  ASSERT_EQ(driver->get_Name(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"TSN");

  ASSERT_EQ(driver->GetDriverInfo(text.Out()), S_OK);
  ComPtr<IXMLDOMDocument> info;
  ASSERT_EQ(LoadXmlDocument(info.ReleaseAndGetAddressOf(), text.Get()), S_OK) << U8(text.View());
  Bstr value;
  ASSERT_EQ(GetXmlNodeText(value.Out(), u"/Driverinfo/Displayname", info.Get()), S_OK);
  EXPECT_EQ(value.View(), u"TSN Sport (XML Feed)");
  ASSERT_EQ(GetXmlNodeText(value.Out(), u"/Driverinfo/Branding/@interval", info.Get()), S_OK);
  EXPECT_EQ(value.View(), u"300");
  ASSERT_EQ(GetXmlNodeText(value.Out(), u"/Driverinfo/Branding", info.Get()), S_OK);
  EXPECT_EQ(value.View(), u"Sports Data by The Sports Network");

  // Every getter refuses a null out pointer, the stream's included.
  EXPECT_EQ(driver->GetDriverInfo(nullptr), E_POINTER);
  for (auto get : {&ITSNDriver::get_Usn, &ITSNDriver::get_Psw, &ITSNDriver::get_Ip1,
                   &ITSNDriver::get_Ip2, &ITSNDriver::get_Ip3})
    EXPECT_EQ((driver.Get()->*get)(nullptr), E_POINTER);
  for (auto get : {&ITSNDriver::get_Port, &ITSNDriver::get_SavePsw, &ITSNDriver::get_LogInput,
                   &ITSNDriver::get_UpdateSchedule, &ITSNDriver::get_Tunneling,
                   &ITSNDriver::get_NewsEnabled})
    EXPECT_EQ((driver.Get()->*get)(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_StreamPtr(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_UpdateTime(nullptr), E_POINTER);
  EXPECT_EQ(driver->get_ConnectionState(nullptr), E_POINTER);

  // The defaults after creation.
  EXPECT_EQ(Number(driver.Get(), &ITSNDriver::get_Port), 4500);
  EXPECT_EQ(Number(driver.Get(), &ITSNDriver::get_SavePsw), 0);
  EXPECT_EQ(Number(driver.Get(), &ITSNDriver::get_LogInput), 0);
  EXPECT_EQ(Number(driver.Get(), &ITSNDriver::get_UpdateSchedule), 1);
  EXPECT_EQ(Number(driver.Get(), &ITSNDriver::get_Tunneling), 1);
  EXPECT_EQ(Number(driver.Get(), &ITSNDriver::get_NewsEnabled), 0);
  EXPECT_EQ(Text(driver.Get(), &ITSNDriver::get_Usn), u"");
  EXPECT_EQ(Text(driver.Get(), &ITSNDriver::get_Psw), u"");
  SYSTEMTIME time{};
  ASSERT_EQ(driver->get_UpdateTime(&time), S_OK);
  EXPECT_EQ(time.wYear, 2005);
  EXPECT_EQ(time.wMonth, 4);
  EXPECT_EQ(time.wDay, 12);
  EXPECT_EQ(time.wHour + time.wMinute + time.wSecond + time.wMilliseconds, 0);
  unsigned char state = 0xFF;
  ASSERT_EQ(driver->get_ConnectionState(&state), S_OK);
  EXPECT_EQ(state, 0);
  ComPtr<IZLStreamTcp> stream;
  ASSERT_EQ(driver->get_StreamPtr(stream.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(stream);

  // Tunneling answers whether it changed; a null string clears a text.
  EXPECT_EQ(driver->put_Tunneling(1), S_FALSE);
  EXPECT_EQ(driver->put_Tunneling(0), S_OK);
  EXPECT_EQ(driver->put_Tunneling(0), S_FALSE);
  ASSERT_EQ(driver->put_Usn(Bstr(u"operator").Get()), S_OK);
  ASSERT_EQ(driver->put_Usn(nullptr), S_OK);
  EXPECT_EQ(Text(driver.Get(), &ITSNDriver::get_Usn), u"");
  EXPECT_EQ(driver->DownloadRoster(Bstr(u"a").Get(), Bstr(u"1").Get()), E_INVALIDARG);
  EXPECT_EQ(driver->ImportFile(Bstr(u"/nowhere.xml").Get()), E_FAIL);
}

TEST_F(TSNDriver, FeedServersComeOnlyFromTheInstallation) {
  {
    ComPtr<ITSNDriver> driver;
    ASSERT_EQ(Create(driver), S_OK);
    for (auto get : {&ITSNDriver::get_Ip1, &ITSNDriver::get_Ip2, &ITSNDriver::get_Ip3})
      EXPECT_EQ(Text(driver.Get(), get), u"");
  }
  SetSettingText(CTSNDriver::kSettingsKey, u"DefaultServer1", u"feed1.example.test");
  SetSettingText(CTSNDriver::kSettingsKey, u"DefaultServer2", u"127.0.0.1");
  SetSettingText(CTSNDriver::kSettingsKey, u"DefaultServer3", u"feed3.example.test");
  ComPtr<ITSNDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  EXPECT_EQ(Text(driver.Get(), &ITSNDriver::get_Ip1), u"feed1.example.test");
  EXPECT_EQ(Text(driver.Get(), &ITSNDriver::get_Ip2), u"127.0.0.1");
  EXPECT_EQ(Text(driver.Get(), &ITSNDriver::get_Ip3), u"feed3.example.test");
}

TEST_F(TSNDriver, RegistrationNamesTheClassAndTakesItAwayAgain) {
  CLSID clsid{};
  for (const char16_t* progId : {u"Kiv2TSN.TSNDriver", u"Kiv2TSN.TSNDriver.1"}) {
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << U8(progId);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CTSNDriver));
  }
  OLECHAR text[40] = {};
  StringFromGUID2(CLSID_CTSNDriver, text, 40);
  EXPECT_EQ(std::u16string(text), u"{DD10235B-0F91-410A-ACC4-F46DA624A6A4}");
  const std::u16string clsidKey = u"CLSID\\" + std::u16string(text);
  auto readDefault = [](const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return std::u16string(u"<none>");
    OLECHAR value[260] = {};
    DWORD size = sizeof value - sizeof(OLECHAR);
    RegQueryValueEx(key, nullptr, nullptr, nullptr, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    return std::u16string(value);
  };
  auto categoryLinks = [&] {
    std::vector<std::u16string> links;
    for (const GUID* category : {&CATID_Kiv2Object, &CATID_Kiv2Driver, &CATID_Kiv2Sports}) {
      OLECHAR catid[40] = {};
      StringFromGUID2(*category, catid, 40);
      links.push_back(readDefault(u"Component Categories\\" + std::u16string(catid) + u"\\" + text));
    }
    return links;
  };
  EXPECT_EQ(readDefault(clsidKey), u"CTSNDriver Object");
  EXPECT_EQ(readDefault(clsidKey + u"\\ProgID"), u"Kiv2TSN.TSNDriver.1");
  EXPECT_EQ(readDefault(clsidKey + u"\\VersionIndependentProgID"), u"Kiv2TSN.TSNDriver");
  EXPECT_EQ(readDefault(clsidKey + u"\\TypeLib"), u"{C8B89B73-AF79-4C92-850E-C3C90BDEC1BC}");
  EXPECT_EQ(readDefault(u"TypeLib\\{C8B89B73-AF79-4C92-850E-C3C90BDEC1BC}\\1.0"),
            u"Kiv2TSN 1.0 Type Library");
  EXPECT_EQ(categoryLinks(), std::vector<std::u16string>(3, u"Driver"));

  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2TSN_MODULE, true), S_OK);
  EXPECT_EQ(categoryLinks(), std::vector<std::u16string>(3, u"<none>"));
  EXPECT_EQ(readDefault(clsidKey), u"<none>");
  EXPECT_EQ(readDefault(u"TypeLib\\{C8B89B73-AF79-4C92-850E-C3C90BDEC1BC}\\1.0"), u"<none>");
  EXPECT_TRUE(FAILED(CLSIDFromProgID(u"Kiv2TSN.TSNDriver", &clsid)));
}

TEST_F(TSNDriver, CreationWithoutTheTcpTransportFailsAndCountsNothing) {
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE, true), S_OK);
  ComPtr<ITSNDriver> driver;
  EXPECT_EQ(Create(driver), E_POINTER);
  EXPECT_FALSE(driver);
  // The linked class, whose module state this test can see.
  const LONG drivers = CSportsDriverModule::Instance().DriverCount();
  const LONG live = CTSNDriver::LiveObjects();
  EXPECT_EQ(platform::MakeComObject<CTSNDriver>(&driver), E_POINTER);
  EXPECT_FALSE(driver);
  EXPECT_EQ(CSportsDriverModule::Instance().DriverCount(), drivers);
  EXPECT_EQ(CTSNDriver::LiveObjects(), live);
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE), S_OK);
  ASSERT_EQ(Create(driver), S_OK);
}

// ---- Persistence ---------------------------------------------------------------------

class TSNConfiguration : public TSNDriver {
 protected:
  // One saved string of the stream form: its byte count with the
  // terminator, then UTF-16LE; a null string is the count 0 alone.
  static std::vector<unsigned char> StreamString(const char16_t* text) {
    std::vector<unsigned char> out;
    const std::u16string_view view = text ? text : u"";
    const uint32_t size = text ? static_cast<uint32_t>((view.size() + 1) * 2) : 0;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(size >> (8 * i)));
    if (!text) return out;
    for (char16_t c : view) {
      out.push_back(static_cast<unsigned char>(c & 0xFF));
      out.push_back(static_cast<unsigned char>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
  }
  static std::u16string Scrambled(const char16_t* text) {
    Bstr scrambled;
    EXPECT_EQ(ScrambleText(text, scrambled.Out()), S_OK);
    return std::u16string(scrambled.View());
  }
};

TEST_F(TSNConfiguration, BothFormsCarryTheSettingsAndThePasswordOnlyWhenAsked) {
  platform::test::ScopedFakeClock clock(2005, 4, 12, 12);
  const char16_t* password = u"p@ss w\u00f6rd\u20ac";
  for (bool xml : {true, false}) {
    for (LONG save : {1, 0}) {
      SCOPED_TRACE(std::string(xml ? "xml" : "stream") + (save ? ", password saved" : ", not saved"));
      ComPtr<ITSNDriver> source, target;
      ASSERT_EQ(Create(source), S_OK);
      ASSERT_EQ(Create(target), S_OK);
      ASSERT_EQ(source->put_Persist(VARIANT_TRUE), S_OK);
      ASSERT_EQ(source->put_Usn(Bstr(u"operator").Get()), S_OK);
      ASSERT_EQ(source->put_Psw(Bstr(password).Get()), S_OK);
      ASSERT_EQ(source->put_SavePsw(save), S_OK);
      ASSERT_EQ(source->put_Ip1(Bstr(u"feed1.example.test").Get()), S_OK);
      ASSERT_EQ(source->put_Ip2(Bstr(u"127.0.0.1").Get()), S_OK);
      ASSERT_EQ(source->put_Ip3(Bstr(u"feed3.example.test").Get()), S_OK);
      ASSERT_EQ(source->put_Port(5000), S_OK);
      ASSERT_EQ(source->put_LogInput(1), S_OK);
      ASSERT_EQ(source->put_UpdateSchedule(0), S_OK);
      ASSERT_EQ(source->put_Tunneling(0), S_OK);
      ASSERT_EQ(source->put_NewsEnabled(1), S_OK);
      SYSTEMTIME time{};
      time.wHour = 7;
      time.wMinute = 45;
      ASSERT_EQ(source->put_UpdateTime(time), S_OK);
      if (xml) {
        Bstr text;
        ASSERT_EQ(SaveXml(source.Get(), text), S_OK);
        const std::string saved = U8(text.View());
        EXPECT_EQ(saved.find(U8(password)), std::string::npos) << saved;
        size_t at = 0;
        for (const std::string& attribute :
             {std::string("PersistConfig=\"-1\""), std::string("Usn=\"operator\""),
              std::string("SavePsw=\"") + (save ? "yes\"" : "no\""), std::string("LogInput=\"yes\""),
              std::string("Psw="), std::string("ServerIP1=\"feed1.example.test\""),
              std::string("ServerIP2=\"127.0.0.1\""), std::string("ServerIP3=\"feed3.example.test\""),
              std::string("Port=\"5000\""), std::string("UpdateSchedule=\"no\""), std::string("UpdateTimeHour=\"7\""),
              std::string("UpdateTimeMinute=\"45\""), std::string("Tunneling=\"no\""),
              std::string("NewsEnabled=\"yes\"")}) {
          const size_t found = saved.find(attribute, at);
          ASSERT_NE(found, std::string::npos) << attribute << " in " << saved;
          at = found;
        }
        if (!save) {
          ComPtr<IXMLDOMDocument> document;
          ASSERT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(), text.Get()), S_OK);
          Bstr psw;
          ASSERT_EQ(GetXmlNodeText(psw.Out(), u"/*/@Psw", document.Get()), S_OK);
          EXPECT_EQ(psw.View(), Scrambled(u""));
        }
        ASSERT_EQ(LoadXml(target.Get(), std::u16string(text.View())), S_OK) << saved;
        SYSTEMTIME loaded{};
        ASSERT_EQ(target->get_UpdateTime(&loaded), S_OK);
        EXPECT_EQ(loaded.wDay, 12);
        EXPECT_EQ(loaded.wHour, 7);
        EXPECT_EQ(loaded.wMinute, 45);
      } else {
        ASSERT_EQ(LoadStream(target.Get(), SaveStream(source.Get())), S_OK);
      }
      EXPECT_EQ(Text(target.Get(), &ITSNDriver::get_Usn), u"operator");
      EXPECT_EQ(Text(target.Get(), &ITSNDriver::get_Psw), save ? password : u"");
      EXPECT_EQ(Number(target.Get(), &ITSNDriver::get_SavePsw), save);
      EXPECT_EQ(Text(target.Get(), &ITSNDriver::get_Ip1), u"feed1.example.test");
      EXPECT_EQ(Text(target.Get(), &ITSNDriver::get_Ip2), u"127.0.0.1");
      EXPECT_EQ(Text(target.Get(), &ITSNDriver::get_Ip3), u"feed3.example.test");
      // The stream form keeps its ten strings: the port is the XML form's.
      EXPECT_EQ(Number(target.Get(), &ITSNDriver::get_Port), xml ? 5000 : 4500);
      EXPECT_EQ(Number(target.Get(), &ITSNDriver::get_LogInput), 1);
      EXPECT_EQ(Number(target.Get(), &ITSNDriver::get_UpdateSchedule), 0);
      EXPECT_EQ(Number(target.Get(), &ITSNDriver::get_Tunneling), 0);
      EXPECT_EQ(Number(target.Get(), &ITSNDriver::get_NewsEnabled), 1);
    }
  }
}

TEST_F(TSNConfiguration, XmlLoadComparesExactlyAndRefusesTimesAndPortsOutOfRange) {
  platform::test::ScopedFakeClock clock(2005, 4, 12, 12);
  struct Case {
    const char* name;
    std::u16string attributes;
    HRESULT result;
    LONG savePsw;  // after the load; the driver had 1
    WORD hour, minute;
    LONG port;  // after a load that succeeds; a new driver has 4500
  };
  const std::vector<Case> cases = {
      {"upper-case YES", u" SavePsw=\"YES\" UpdateTimeHour=\"5\"", S_OK, 0, 5, 0, 4500},
      {"no time", u" SavePsw=\"yes\"", S_OK, 1, 0, 0, 4500},
      {"hour 24", u" UpdateTimeHour=\"24\"", E_INVALIDARG, 1, 0, 0, 0},
      {"minute 60", u" UpdateTimeMinute=\"60\"", E_INVALIDARG, 1, 0, 0, 0},
      {"hour -1", u" UpdateTimeHour=\"-1\"", E_INVALIDARG, 1, 0, 0, 0},
      {"port 47199", u" Port=\"47199\"", S_OK, 1, 0, 0, 47199},
      {"port 0 (the page's empty field)", u" Port=\"0\"", S_OK, 1, 0, 0, 0},
      {"port 65536", u" Port=\"65536\"", E_INVALIDARG, 1, 0, 0, 0},
      {"port -1", u" Port=\"-1\"", E_INVALIDARG, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<ITSNDriver> driver;
    ASSERT_EQ(Create(driver), S_OK);
    ASSERT_EQ(driver->put_SavePsw(1), S_OK);
    SYSTEMTIME time{};
    time.wHour = 9;
    time.wMinute = 30;
    ASSERT_EQ(driver->put_UpdateTime(time), S_OK);
    EXPECT_EQ(LoadXml(driver.Get(), u"<Driver" + c.attributes + u"/>"), c.result);
    EXPECT_EQ(Number(driver.Get(), &ITSNDriver::get_SavePsw), c.savePsw);
    if (FAILED(c.result)) continue;
    EXPECT_EQ(Number(driver.Get(), &ITSNDriver::get_Port), c.port);
    SYSTEMTIME loaded{};
    ASSERT_EQ(driver->get_UpdateTime(&loaded), S_OK);
    EXPECT_EQ(loaded.wDay, 12);
    EXPECT_EQ(loaded.wHour, c.hour);
    EXPECT_EQ(loaded.wMinute, c.minute);
  }
  EXPECT_EQ(CountOf(Log(), "UpdateTimeHour is out of range"), 2u);
  EXPECT_EQ(CountOf(Log(), "UpdateTimeMinute is out of range"), 1u);
  EXPECT_EQ(CountOf(Log(), "Port is out of range"), 2u);
}

TEST_F(TSNConfiguration, StreamFormIsTheBaseThenTenStrings) {
  ComPtr<ITSNDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  ASSERT_EQ(driver->put_Usn(Bstr(u"ab").Get()), S_OK);
  ASSERT_EQ(driver->put_SavePsw(1), S_OK);
  ASSERT_EQ(driver->put_Psw(Bstr(u"c").Get()), S_OK);
  ASSERT_EQ(driver->put_Ip1(Bstr(u"h").Get()), S_OK);
  const std::vector<unsigned char> bytes = SaveStream(driver.Get());
  // "c" scrambles to "j" (one code unit raised by 7).
  const std::vector<unsigned char> golden = {
      6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0,            // Usn
      8, 0, 0, 0, 'y', 0, 'e', 0, 's', 0, 0, 0,    // SavePsw
      6, 0, 0, 0, 'n', 0, 'o', 0, 0, 0,            // LogInput
      4, 0, 0, 0, 'j', 0, 0, 0,                    // the scrambled password
      4, 0, 0, 0, 'h', 0, 0, 0,                    // Ip1
      0, 0, 0, 0,                                  // Ip2, never set
      0, 0, 0, 0,                                  // Ip3, never set
      8, 0, 0, 0, 'y', 0, 'e', 0, 's', 0, 0, 0,    // UpdateSchedule
      8, 0, 0, 0, 'y', 0, 'e', 0, 's', 0, 0, 0,    // Tunneling
      6, 0, 0, 0, 'n', 0, 'o', 0, 0, 0,            // NewsEnabled
  };
  ASSERT_GE(bytes.size(), golden.size());
  EXPECT_TRUE(std::equal(golden.begin(), golden.end(), bytes.end() - golden.size()));
  EXPECT_EQ(Scrambled(u"c"), u"j");

  // A stream cut inside the fourth string fails the load and takes nothing.
  size_t cut = bytes.size() - golden.size();
  for (const char16_t* text : {u"ab", u"yes", u"no"}) cut += StreamString(text).size();
  cut += 6;
  ComPtr<ITSNDriver> partial;
  ASSERT_EQ(Create(partial), S_OK);
  EXPECT_TRUE(FAILED(LoadStream(partial.Get(), std::vector<unsigned char>(bytes.begin(), bytes.begin() + cut))));
  EXPECT_EQ(Text(partial.Get(), &ITSNDriver::get_Usn), u"");

  ComPtr<ITSNDriver> whole;
  ASSERT_EQ(Create(whole), S_OK);
  ASSERT_EQ(LoadStream(whole.Get(), bytes), S_OK);
  EXPECT_EQ(Text(whole.Get(), &ITSNDriver::get_Usn), u"ab");
  EXPECT_EQ(Text(whole.Get(), &ITSNDriver::get_Psw), u"c");
  EXPECT_EQ(Text(whole.Get(), &ITSNDriver::get_Ip1), u"h");
  Bstr ip2;
  ASSERT_EQ(whole->get_Ip2(ip2.Out()), S_OK);
  EXPECT_EQ(ip2.Get(), nullptr);
}

TEST_F(TSNConfiguration, ALoadedTunnelingChangeReachesTheTunnelOnlyThroughTheXmlForm) {
  for (bool xml : {true, false}) {
    SCOPED_TRACE(xml ? "xml" : "stream");
    ComPtr<ITSNDriver> source;
    ASSERT_EQ(Create(source), S_OK);
    ASSERT_EQ(source->put_Tunneling(0), S_OK);
    ComPtr<ITSNDriver> target;
    ASSERT_EQ(platform::MakeComObject<CTSNDriver>(&target), S_OK);
    auto& code = *static_cast<CTSNDriver*>(target.Get());
    ASSERT_EQ(code.UpdateTunnelingCount(), 0);
    if (xml) {
      Bstr text;
      ASSERT_EQ(SaveXml(source.Get(), text), S_OK);
      ASSERT_EQ(LoadXml(target.Get(), std::u16string(text.View())), S_OK);
      EXPECT_EQ(code.UpdateTunnelingCount(), 1);
      // The same value again changes nothing.
      ASSERT_EQ(LoadXml(target.Get(), std::u16string(text.View())), S_OK);
      EXPECT_EQ(code.UpdateTunnelingCount(), 1);
    } else {
      ASSERT_EQ(LoadStream(target.Get(), SaveStream(source.Get())), S_OK);
      EXPECT_EQ(code.UpdateTunnelingCount(), 0);
    }
    EXPECT_EQ(Number(target.Get(), &ITSNDriver::get_Tunneling), 0);
  }
}

TEST_F(TSNConfiguration, APasswordXmlCannotCarryIsRefusedWithoutLoggingIt) {
  ComPtr<ITSNDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  ASSERT_EQ(driver->put_SavePsw(1), S_OK);
  // U+FFF8 scrambles to U+FFFF, which XML cannot carry.
  const char16_t bad[] = {u'k', 0xFFF8, u'q', 0};
  ASSERT_EQ(driver->put_Psw(Bstr(bad).Get()), S_OK);
  Bstr text;
  EXPECT_EQ(SaveXml(driver.Get(), text), E_INVALIDARG);
  EXPECT_EQ(CountOf(Log(), "CTSNDriver(Save): the password"), 1u);
  EXPECT_EQ(Log().find("kq"), std::string::npos);
  // Not saved, the password is not in the file at all.
  ASSERT_EQ(driver->put_SavePsw(0), S_OK);
  EXPECT_EQ(SaveXml(driver.Get(), text), S_OK);
}

TEST_F(TSNConfiguration, DriverManagerFileIsPrivateAndHoldsNoClearPassword) {
  ComPtr<IKiv2DriverManager> manager;
  ASSERT_EQ(driverframework_test::CreateDriverManager(manager), S_OK);
  ComPtr<ITSNDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  ASSERT_EQ(driver->put_Usn(Bstr(u"operator").Get()), S_OK);
  ASSERT_EQ(driver->put_Psw(Bstr(u"secret").Get()), S_OK);
  ASSERT_EQ(driver->put_SavePsw(1), S_OK);
  ComPtr<IZLBindContext> child;
  ASSERT_EQ(driver->QueryInterface(IID_IZLBindContext, child.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(manager->AddChild(child.Get()), S_OK);
  ASSERT_EQ(manager->Save(), S_OK);
  const fs::path file = Home() / "ProgramData/Zanovar/common/kiv2/TSN_0.xdrv";
  ASSERT_TRUE(fs::exists(file));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = ReadFileBytes(file);
  EXPECT_NE(text.find("Usn=\"operator\""), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;

  ComPtr<IKiv2DriverManager> fresh;
  ASSERT_EQ(driverframework_test::CreateDriverManager(fresh), S_OK);
  ASSERT_EQ(fresh->Load(), S_OK);
  ComPtr<IZLBindContext> loaded;
  ASSERT_EQ(driverframework_test::ManagerChild(fresh.Get(), u"TSN_0", loaded), S_OK);
  ComPtr<ITSNDriver> reloaded;
  ASSERT_EQ(loaded->QueryInterface(IID_ITSNDriver, reloaded.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(Text(reloaded.Get(), &ITSNDriver::get_Psw), u"secret");
  manager->RemoveAllChildren();
  fresh->RemoveAllChildren();
  EXPECT_EQ(Log().find("secret"), std::string::npos);
}

// ---- Connect -------------------------------------------------------------------------

TEST_F(TSNDriver, ConnectBuildsAndSeedsTheDatabaseAndASecondConnectChangesNothing) {
  ComPtr<ITSNDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  EventLog sink;
  const ULONG cookie = Advise(driver.Get(), sink);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    LONG error = 0;
    ASSERT_EQ(driver->Connect(&error), S_OK) << Log();
    EXPECT_EQ(sink.CountOf(ZL_EVENT_CONNECTED), static_cast<size_t>(round + 1));
    EXPECT_EQ(Rows(driver.Get(), u"SELECT name FROM sqlite_master WHERE type = 'table'"), 17u);
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM LEAGUES"), 102u);
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM CONFERENCES"), 106u);
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM DIVISIONS"), 49u);
    EXPECT_EQ(Query(driver.Get(), u"SELECT CODE FROM LEAGUES WHERE LGID IN (103, 104)"),
              "<Records><Record><CODE/></Record><Record><CODE/></Record></Records>");
    EXPECT_EQ(Query(driver.Get(), u"SELECT * FROM LEAGUES WHERE LGID = 6569"),
              "<Records><Record><LGID>6569</LGID><CODE>AE</CODE><NAME>CBASK</NAME>"
              "<DESCRIPTION>College Basketball Division I</DESCRIPTION><DISP_NAME>NCAA BB</DISP_NAME>"
              "<SPORT>Basketball</SPORT></Record></Records>");
    EXPECT_EQ(Query(driver.Get(), u"SELECT * FROM CONFERENCES WHERE LGID = 6676 AND CONFID = 83"),
              "<Records><Record><CONFID>83</CONFID><LGID>6676</LGID><LONGNAME>Big West</LONGNAME>"
              "<SHORTNAME>Big West</SHORTNAME><DISP_NAME>Big West</DISP_NAME></Record></Records>");
    EXPECT_NE(Query(driver.Get(), u"SELECT SHORTNAME FROM CONFERENCES WHERE LGID = 6569 AND CONFID = 69")
                  .find("<SHORTNAME>Mountain West (69)</SHORTNAME>"),
              std::string::npos);
    // TEAMS in its column order and key, BA_STATS with its four-column key.
    const std::string teams = Query(driver.Get(), u"SELECT sql FROM sqlite_master WHERE name = 'TEAMS'");
    size_t at = 0;
    for (const char* column : {"\"TMID\"", "\"LGID\"", "\"TMRANK\"", "\"CODE\"", "\"LOC\"",
                               "\"SHORTNAME\"", "\"LONGNAME\"", "\"NICKNAME\"", "\"DIVID\"",
                               "\"CONFID\"", "\"DISABLED\"", "PRIMARY KEY(\"TMID\")"}) {
      const size_t found = teams.find(column, at);
      ASSERT_NE(found, std::string::npos) << column << " in " << teams;
      at = found;
    }
    EXPECT_NE(Query(driver.Get(), u"SELECT sql FROM sqlite_master WHERE name = 'BA_STATS'")
                  .find("PRIMARY KEY(\"PLRID\",\"COMPID\",\"TMID\",\"LGID\")"),
              std::string::npos);
    EXPECT_EQ(CountOf(Query(driver.Get(), u"SELECT sql FROM sqlite_master WHERE name = 'CONFERENCES'"),
                      "COLLATE NOCASE"),
              5u);

    if (round == 0) {
      // An operator's edit of a seeded row survives the next Connect.
      ComPtr<IZanSportsDB> own;
      ASSERT_EQ(CoCreateInstance(CLSID_ZanSportsDB, nullptr, CLSCTX_INPROC_SERVER, IID_IZanSportsDB,
                                 own.ReleaseAndGetVoidAddressOf()),
                S_OK);
      ASSERT_EQ(own->Open(Bstr(u"TsnSports").Get()), S_OK);
      ASSERT_EQ(own->Apply(Bstr(u"<Records><Table name=\"DIVISIONS\" action=\"Update\"/>"
                                u"<Record Table=\"DIVISIONS\"><DIVID>15</DIVID><LGID>6567</LGID>"
                                u"<DISP_NAME>East SE</DISP_NAME></Record></Records>")
                               .Get()),
                S_OK);
      own->Close();
    }
  }
  EXPECT_NE(Query(driver.Get(), u"SELECT DISP_NAME FROM DIVISIONS WHERE DIVID = 15 AND LGID = 6567")
                .find("East SE"),
            std::string::npos);
  EXPECT_EQ(CountOf(Log(), "could not be loaded"), 0u) << Log();
  EXPECT_EQ(driver->Disconnect(), S_OK);
  Unadvise(driver.Get(), cookie);
}

// A file damaged early on (the shapes that once ended the process inside the
// XML library) is one failed import, logged with its cause; nothing stored
// goes.
TEST_F(TSNDriver, ADamagedImportFileIsOneLoggedFailure) {
  ComPtr<ITSNDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver->Connect(&error), S_OK) << Log();
  driverframework_test::AwaitSetUp(driver.Get());
  int n = 0;
  for (const platform::test::DamagedXml& damaged : platform::test::DamagedXmlDocuments()) {
    SCOPED_TRACE(damaged.name);
    const fs::path path = Home() / ("damaged" + std::to_string(++n) + ".xml");
    std::ofstream(path, std::ios::binary) << damaged.bytes;
    EXPECT_EQ(driver->ImportFile(Bstr(platform::Utf8ToUtf16(path.string())).Get()), E_FAIL);
    EXPECT_EQ(CountOf(Log(), path.string() + ": it could not be loaded: "), 1u) << Log();
    EXPECT_EQ(Rows(driver.Get(), u"SELECT * FROM LEAGUES"), 102u);
  }
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

TEST_F(TSNDriver, MissingRulesStillConnectAndAreLoggedOnce) {
  fs::remove(folder_ / "trans_tsn.xml");
  ComPtr<ITSNDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver->Connect(&error), S_OK);
  driverframework_test::AwaitSetUp(driver.Get());
  EXPECT_EQ(CountOf(Log(), "CTSNDriver(Connect): the translation rules " +
                                (folder_ / "trans_tsn.xml").string() +
                                " could not be loaded: The system cannot find the file specified."),
            1u)
      << Log();
  EXPECT_EQ(driver->Disconnect(), S_OK);
}

TEST_F(TSNDriver, DriversShareTheDatabaseAndTheLastReleasedClosesIt) {
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2STATS_MODULE), S_OK);
  SetSettingText(u"Software\\Zanovar\\Kiv2\\STATS", u"DriverFolder",
                 platform::Utf8ToUtf16(folder_.string()));
  ComPtr<ITSNDriver> first, second;
  ASSERT_EQ(Create(first), S_OK);
  ASSERT_EQ(Create(second), S_OK);
  LONG error = 0;
  ASSERT_EQ(first->Connect(&error), S_OK);
  ASSERT_EQ(second->Connect(&error), S_OK);
  driverframework_test::AwaitSetUp(second.Get());
  ASSERT_TRUE(DatabaseFileOpen("TsnSports.sqlite3"));

  CLSID statsClass{};
  ASSERT_EQ(CLSIDFromProgID(u"Kiv2STATS.STATSDriver", &statsClass), S_OK);
  ComPtr<IKiv2Object> stats;
  ASSERT_EQ(CoCreateInstance(statsClass, nullptr, CLSCTX_INPROC_SERVER, IID_IKiv2Object,
                             stats.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(stats->Connect(&error), S_OK);
  driverframework_test::AwaitSetUp(stats.Get());
  ASSERT_TRUE(DatabaseFileOpen("StatsSports.sqlite3"));

  first.Reset();
  EXPECT_TRUE(DatabaseFileOpen("TsnSports.sqlite3"));
  EXPECT_EQ(Rows(second.Get(), u"SELECT * FROM LEAGUES"), 102u);
  second.Reset();
  EXPECT_FALSE(DatabaseFileOpen("TsnSports.sqlite3"));
  // The other module's driver keeps its own database.
  EXPECT_TRUE(DatabaseFileOpen("StatsSports.sqlite3"));
  EXPECT_LT(Rows(stats.Get(), u"SELECT * FROM LEAGUES"), 102u);
  stats->Disconnect();
  stats.Reset();
  EXPECT_FALSE(DatabaseFileOpen("StatsSports.sqlite3"));
}

TEST(TSNResources, EveryResourceAndCorpusFileIsSevenBit) {
  size_t files = 0;
  for (const char* folder : {TSN_RESOURCES, TSN_TEST_DATA}) {
    for (const auto& entry : fs::directory_iterator(fs::path(folder))) {
      if (entry.path().extension() != ".xml") continue;
      ++files;
      const std::string bytes = ReadFileBytes(entry.path());
      EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; }))
          << entry.path();
    }
  }
  EXPECT_EQ(files, 7u + 8u);
}

// ---- The linked driver: advise and the rules ------------------------------------------

class TSNDriverCode : public TSNDriver {
 protected:
  void SetUp() override {
    TSNDriver::SetUp();
    ASSERT_EQ(platform::MakeComObject<CTSNDriver>(&driver_), S_OK);
    cookie_ = Advise(driver_.Get(), sink_);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK) << Log();
    // The teams the corpus names, in the leagues it uses.
    ASSERT_EQ(Store(u"<Records><Table name=\"TEAMS\" action=\"Update\"/>" +
                    Team(u"101", u"6567", u"NTH") + Team(u"102", u"6567", u"STH") +
                    Team(u"103", u"6567", u"EST") + Team(u"104", u"6567", u"WST") +
                    Team(u"201", u"6565", u"NTH") + Team(u"202", u"6565", u"STH") + u"</Records>"),
              S_OK);
    translator_ = std::make_unique<CFeedTranslator>(u"tsn_", platform::Utf8ToUtf16(folder_.string()) + u"/");
    ASSERT_EQ(translator_->LoadTranslationRules(u"trans_tsn.xml"), S_OK);
    CSportsDBClient& client = CSportsDBClient::Instance();
    ComPtr<IXMLDOMDocument> leagues, conferences, divisions, teams;
    ASSERT_EQ(client.SelectLeagues(leagues.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(LoadXmlResource(216, "XML", conferences.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(LoadXmlResource(237, "XML", divisions.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(client.SelectAllTeams(teams.ReleaseAndGetAddressOf()), S_OK);
    translator_->SetTranslatorLookup(u"Leagues", leagues.Get());
    translator_->SetTranslatorLookup(u"Conferences", conferences.Get());
    translator_->SetTranslatorLookup(u"Divisions", divisions.Get());
    translator_->SetTranslatorLookup(u"Teams", teams.Get());
    // The driver's own rules know them too (its lookup was read at Connect).
    static_cast<CTSNDriver*>(driver_.Get())->Translator()->SetTranslatorLookup(u"Teams", teams.Get());
  }
  void TearDown() override {
    if (driver_) {
      driver_->Disconnect();
      Unadvise(driver_.Get(), cookie_);
    }
    translator_.reset();
    driver_.Reset();
    TSNDriver::TearDown();
  }

  static std::u16string Team(const char16_t* id, const char16_t* league, const char16_t* code) {
    return std::u16string(u"<Record Table=\"TEAMS\"><TMID>") + id + u"</TMID><LGID>" + league +
           u"</LGID><CODE>" + code + u"</CODE></Record>";
  }
  static HRESULT Store(const std::u16string& records) {
    ComPtr<IXMLDOMDocument> document;
    HRESULT hr = LoadXmlDocument(document.ReleaseAndGetAddressOf(), records.c_str());
    if (FAILED(hr)) return hr;
    return CSportsDBClient::Instance().PersistDocument(document.Get());
  }
  // The corpus message through both stages, each result stored: the rules
  // "General" named, or the translation's failure.
  HRESULT TranslateAndStore(const char* file, size_t& documents) {
    std::vector<ComPtr<IXMLDOMDocument>> translated;
    const HRESULT hr = translator_->TranslateMessage(FileText(fs::path(TSN_TEST_DATA) / file).c_str(),
                                                     translated);
    documents = translated.size();
    if (FAILED(hr)) return hr;
    for (const auto& document : translated) {
      const HRESULT stored = CSportsDBClient::Instance().PersistDocument(document.Get());
      if (FAILED(stored)) return stored;
    }
    return S_OK;
  }
  HRESULT TranslateTeams(const char* file) {
    ComPtr<IXMLDOMDocument> translated;
    HRESULT hr = translator_->TranslateText(u"Teams", FileText(fs::path(TSN_TEST_DATA) / file).c_str(),
                                            translated.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    return CSportsDBClient::Instance().PersistDocument(translated.Get());
  }
  std::string Query(const char16_t* sql) { return TSNDriver::Query(driver_.Get(), sql); }
  size_t Rows(const char16_t* sql) { return TSNDriver::Rows(driver_.Get(), sql); }

  ComPtr<ITSNDriver> driver_;
  EventLog sink_;
  ULONG cookie_ = 0;
  std::unique_ptr<CFeedTranslator> translator_;
};

TEST_F(TSNDriverCode, ConnectRunsTheEntryPointsAndSetsItsTwoTimers) {
  auto& code = *static_cast<CTSNDriver*>(driver_.Get());
  EXPECT_EQ(code.UpdateTunnelingCount(), 1);
  EXPECT_EQ(code.LastTeamListDay(), -1);
  // The daily schedule check and the housekeeping; none of the base's own.
  EXPECT_EQ(code.TimerRecords().size(), 2u);
  // The feed slot's event, the database's event, the idle tick and the two
  // timers: they all run on the worker.
  EXPECT_EQ(code.WorkerEntryCount(), 5);
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  EXPECT_EQ(code.WorkerEntryCount(), 5);
  EXPECT_EQ(code.UpdateTunnelingCount(), 2);
  EXPECT_FALSE(code.NewsWanted());
  ASSERT_EQ(driver_->put_NewsEnabled(1), S_OK);
  EXPECT_TRUE(code.NewsWanted());
  ASSERT_EQ(driver_->put_LogInput(1), S_OK);
  EXPECT_TRUE(code.Translator()->CopyEnabled());
}

TEST_F(TSNDriverCode, AnAdvisedQueryHearsItsLeaguesScoresFromAnotherThread) {
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM BB_COMPETITIONS WHERE LGID = 6567",
                              command.ReleaseAndGetAddressOf()),
            S_OK);
  LONG cookie = 0;
  ASSERT_EQ(driver_->AdviseQuery(command.Get(), &cookie), S_OK);
  sink_.Take();
  std::thread writer([&] {
    size_t documents = 0;
    EXPECT_EQ(TranslateAndStore("scores_basketball.xml", documents), S_OK);
  });
  writer.join();
  ASSERT_TRUE(sink_.WaitFor(ZL_EVENT_VALUE, 2));
  // Another league's change, then this league's again: only the latter is heard.
  std::thread other([&] {
    EXPECT_EQ(Store(u"<Records><Table name=\"BB_COMPETITIONS\" action=\"Update\"/>"
                    u"<Record Table=\"BB_COMPETITIONS\"><COMPID>9</COMPID><LGID>6569</LGID>"
                    u"<HSCORE>1</HSCORE></Record></Records>"),
              S_OK);
    size_t documents = 0;
    EXPECT_EQ(TranslateAndStore("scores_basketball_update.xml", documents), S_OK);
  });
  other.join();
  ASSERT_TRUE(sink_.WaitFor(ZL_EVENT_VALUE, 4));
  std::vector<EventLog::Event> events;
  for (auto& event : sink_.Take())
    if (event.code == ZL_EVENT_VALUE) events.push_back(std::move(event));
  ASSERT_EQ(events.size(), 4u);
  ComPtr<IUnknown> identity;
  command->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
  for (size_t i = 0; i < events.size(); i += 2) {
    EXPECT_EQ(events[i].vt, VT_DISPATCH);
    EXPECT_EQ(events[i].object.Get(), identity.Get());
    EXPECT_EQ(events[i + 1].vt, VT_I4);
    EXPECT_EQ(events[i + 1].value, 0);
  }
  EXPECT_EQ(driver_->UnadviseQuery(cookie), S_OK);
}

TEST_F(TSNDriverCode, TheCorpusTranslatesIntoTheRowsOfItsTables) {
  size_t documents = 0;
  // Two games, one with period scores: "General" names two rules.
  ASSERT_EQ(TranslateAndStore("scores_basketball.xml", documents), S_OK);
  EXPECT_EQ(documents, 2u);
  EXPECT_EQ(Query(u"SELECT COMPID, LGID, VTMID, HTMID, HSCORE, PERIOD, GAMENOTE FROM BB_COMPETITIONS "
                  u"ORDER BY COMPID"),
            "<Records><Record><COMPID>5001</COMPID><LGID>6567</LGID><VTMID>101</VTMID><HTMID>102</HTMID>"
            "<HSCORE>60</HSCORE><PERIOD>3</PERIOD><GAMENOTE>Played at a neutral site</GAMENOTE></Record>"
            "<Record><COMPID>5002</COMPID><LGID>6567</LGID><VTMID>103</VTMID><HTMID>104</HTMID>"
            "<HSCORE>0</HSCORE><PERIOD>0</PERIOD><GAMENOTE/></Record></Records>");
  EXPECT_EQ(Query(u"SELECT TMID, PERIOD, SCORE FROM PERIODSCORES WHERE COMPID = 5001 ORDER BY TMID, PERIOD"),
            "<Records><Record><TMID>101</TMID><PERIOD>1</PERIOD><SCORE>20</SCORE></Record>"
            "<Record><TMID>101</TMID><PERIOD>2</PERIOD><SCORE>35</SCORE></Record>"
            "<Record><TMID>102</TMID><PERIOD>1</PERIOD><SCORE>25</SCORE></Record>"
            "<Record><TMID>102</TMID><PERIOD>2</PERIOD><SCORE>35</SCORE></Record></Records>");
  EXPECT_EQ(Rows(u"SELECT * FROM PERIODSCORES"), 4u);

  // The same games again with a changed home score: updated, not added.
  ASSERT_EQ(TranslateAndStore("scores_basketball_update.xml", documents), S_OK);
  EXPECT_EQ(Rows(u"SELECT * FROM BB_COMPETITIONS"), 2u);
  EXPECT_NE(Query(u"SELECT HSCORE FROM BB_COMPETITIONS WHERE COMPID = 5001").find("<HSCORE>64</HSCORE>"),
            std::string::npos);

  ASSERT_EQ(TranslateAndStore("scores_baseball.xml", documents), S_OK);
  EXPECT_EQ(documents, 1u);
  EXPECT_EQ(Query(u"SELECT LGID, VTMID, HTMID, INNING, TOP_BOTTOM, BALLS, STRIKES, OUTS, RUNNERS, "
                  u"VPITCHID, HPITCHID, BATTERID FROM BA_COMPETITIONS"),
            "<Records><Record><LGID>6565</LGID><VTMID>201</VTMID><HTMID>202</HTMID><INNING>7</INNING>"
            "<TOP_BOTTOM>top</TOP_BOTTOM><BALLS>2</BALLS><STRIKES>1</STRIKES><OUTS>1</OUTS>"
            "<RUNNERS>5</RUNNERS><VPITCHID>311</VPITCHID><HPITCHID>322</HPITCHID><BATTERID>313</BATTERID>"
            "</Record></Records>");

  ASSERT_EQ(TranslateAndStore("news.xml", documents), S_OK);
  EXPECT_EQ(documents, 1u);
  EXPECT_EQ(Query(u"SELECT * FROM NEWS"),
            "<Records><Record><NEWSID>880</NEWSID><LGID>6567</LGID><HEADLINE>North beats South again"
            "</HEADLINE><STORY>North won the third meeting of the season.</STORY></Record></Records>");

  // What "General" does not know, and what is not a message, store nothing.
  const std::string before = Query(u"SELECT COUNT(*) AS N FROM NEWUPDATE");
  const size_t games = Rows(u"SELECT * FROM BB_COMPETITIONS") + Rows(u"SELECT * FROM BA_COMPETITIONS");
  EXPECT_EQ(TranslateAndStore("unknown_category.xml", documents), S_OK);
  EXPECT_EQ(documents, 0u);
  EXPECT_TRUE(FAILED(TranslateAndStore("not_well_formed.xml", documents)));
  EXPECT_EQ(documents, 0u);
  EXPECT_EQ(Rows(u"SELECT * FROM BB_COMPETITIONS") + Rows(u"SELECT * FROM BA_COMPETITIONS"), games);
  EXPECT_EQ(Rows(u"SELECT * FROM NEWS"), 1u);
}

TEST_F(TSNDriverCode, TheTeamListKeepsAnOperatorsEditsAndFollowsTheRank) {
  ASSERT_EQ(TranslateTeams("teams.xml"), S_OK);
  EXPECT_EQ(Query(u"SELECT * FROM TEAMS WHERE TMID = 901"),
            "<Records><Record><TMID>901</TMID><LGID>6569</LGID><TMRANK>3</TMRANK><CODE>NTH</CODE>"
            "<LOC>North City</LOC><SHORTNAME>North</SHORTNAME><LONGNAME>North City Owls</LONGNAME>"
            "<NICKNAME>Owls</NICKNAME><DIVID/><CONFID>40</CONFID><DISABLED/></Record></Records>");
  EXPECT_NE(Query(u"SELECT CONFID FROM TEAMS WHERE TMID = 902").find("<CONFID>59</CONFID>"),
            std::string::npos);
  EXPECT_NE(Query(u"SELECT CONFID, DIVID FROM TEAMS WHERE TMID = 911")
                .find("<CONFID>3</CONFID><DIVID>16</DIVID>"),
            std::string::npos);

  ASSERT_EQ(Store(u"<Records><Table name=\"TEAMS\" action=\"Update\"/><Record Table=\"TEAMS\">"
                  u"<TMID>901</TMID><LOC>Operator Town</LOC></Record></Records>"),
            S_OK);
  ASSERT_EQ(TranslateTeams("teams_update.xml"), S_OK);
  const std::string team = Query(u"SELECT TMRANK, LOC FROM TEAMS WHERE TMID = 901");
  EXPECT_EQ(team, "<Records><Record><TMRANK>4</TMRANK><LOC>Operator Town</LOC></Record></Records>");
  EXPECT_EQ(Rows(u"SELECT * FROM TEAMS WHERE DISABLED IS NOT NULL"), 0u);
}

TEST_F(TSNDriverCode, ASecondRosterDownloadUpdatesTheSamePlayers) {
  const std::u16string page =
      u"<html><body><table><tr><th>No</th><th>First</th><th>Last</th></tr>"
      u"<tr><td>7</td><td>Player</td><td>One</td><td>G</td></tr>"
      u"<tr><td>9</td><td>Player</td><td>Two</td><td>F</td></tr></table></body></html>";
  ASSERT_EQ(translator_->SetTranslatorParameter(u"TeamID", u"101"), S_OK);
  for (const char16_t* jersey : {u"7", u"17"}) {
    std::u16string text = page;
    text.replace(text.find(u"<td>7</td>"), 10, std::u16string(u"<td>") + jersey + u"</td>");
    ComPtr<IXMLDOMDocument> translated;
    ASSERT_EQ(translator_->TranslateText(u"Roster", text.c_str(), translated.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(CSportsDBClient::Instance().PersistDocument(translated.Get()), S_OK);
  }
  EXPECT_EQ(Query(u"SELECT PLRID, TMID, JERSEY, LASTNAME FROM ROSTERS ORDER BY PLRID"),
            "<Records><Record><PLRID>1</PLRID><TMID>101</TMID><JERSEY>17</JERSEY><LASTNAME>One</LASTNAME>"
            "</Record><Record><PLRID>2</PLRID><TMID>101</TMID><JERSEY>9</JERSEY><LASTNAME>Two</LASTNAME>"
            "</Record></Records>");
}

// A saved feed file goes the way of a feed message, news included whatever
// the switch says; what is no document stores nothing.
TEST_F(TSNDriverCode, ImportFileStoresAFeedFileLikeAMessage) {
  auto import = [&](const fs::path& path) {
    return driver_->ImportFile(Bstr(platform::Utf8ToUtf16(path.string())).Get());
  };
  const fs::path data(TSN_TEST_DATA);
  ASSERT_EQ(import(data / "scores_basketball.xml"), S_OK);
  EXPECT_EQ(Rows(u"SELECT * FROM BB_COMPETITIONS"), 2u);
  EXPECT_EQ(Rows(u"SELECT * FROM PERIODSCORES"), 4u);
  ASSERT_EQ(Number(driver_.Get(), &ITSNDriver::get_NewsEnabled), 0);
  ASSERT_EQ(import(data / "news.xml"), S_OK);
  EXPECT_EQ(Rows(u"SELECT * FROM NEWS"), 1u);

  // With LogInput the raw and the translated copies are kept.
  ASSERT_EQ(driver_->put_LogInput(1), S_OK);
  ASSERT_EQ(import(data / "scores_baseball.xml"), S_OK);
  EXPECT_EQ(Rows(u"SELECT * FROM BA_COMPETITIONS"), 1u);
  size_t raw = 0, translated = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
    if (!entry.is_regular_file()) continue;
    const std::string parent = entry.path().parent_path().filename().string();
    if (parent.rfind("tsn_org_", 0) == 0) ++raw;
    if (parent.rfind("tsn_trans_", 0) == 0) ++translated;
  }
  EXPECT_EQ(raw, 1u);
  EXPECT_GE(translated, 1u);
  ASSERT_EQ(driver_->put_LogInput(0), S_OK);

  const fs::path empty = folder_ / "empty.xml";
  { std::ofstream(empty) << "<?xml version=\"1.0\"?>\n"; }
  for (const fs::path& path : {folder_ / "missing.xml", data / "not_well_formed.xml", empty}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(import(path), E_FAIL);
  }
  EXPECT_EQ(driver_->ImportFile(nullptr), E_FAIL);
  EXPECT_EQ(Rows(u"SELECT * FROM BB_COMPETITIONS") + Rows(u"SELECT * FROM BA_COMPETITIONS"), 3u);
}

// ---- Golden tables of the feed's messages -------------------------------------------

class TSNGolden : public TSNDriverCode {
 protected:
  // A feed message through the driver's own path (both stages, the marked
  // games, the store), as ImportFile takes a saved one.
  void StoreMessage(const std::string& text) {
    const fs::path file = folder_ / "golden.xml";
    { std::ofstream(file, std::ios::binary) << text; }
    ASSERT_EQ(driver_->ImportFile(Bstr(platform::Utf8ToUtf16(file.string())).Get()), S_OK) << Log();
  }
  void ExpectGolden(const std::string& corpus, const std::vector<driverframework_test::GoldenCheck>& checks,
                    const std::vector<driverframework_test::GoldenOptional>& optionals) {
    driverframework_test::ExpectGoldenRounds([&](const std::string& text) { StoreMessage(text); },
                                             [&](const std::u16string& sql) { return Query(sql.c_str()); },
                                             corpus, checks, optionals);
  }
};

// A basketball score message with every part the rules read: each column of
// the game and of its period scores as written, and a message without one of
// the optional parts (a rank, the note, a team code, the periods) keeps what
// was stored.
TEST_F(TSNGolden, AScoreMessageWritesEveryColumnAndAMissingPartKeepsItsValue) {
  const std::string corpus =
      "<message><XML_File_ID>20001</XML_File_ID><heading>AC Scores</heading><category>Scores</category>"
      "<league>AC</league><game id=\"7001\" date=\"2026-12-15\" time=\"19:45\" clock=\"2:31\" "
      "status=\"In Progress\" period=\"4\"><visitor code=\"NTH\" score=\"71\" record=\"11-4\" rank=\"3\"/>"
      "<home code=\"STH\" score=\"@@\" record=\"9-6\" rank=\"7\"/><note>Rivalry night</note>"
      "<periods><period number=\"1\" visitor=\"18\" home=\"20\"/><period number=\"2\" visitor=\"53\" "
      "home=\"49\"/></periods></game></message>";
  using Columns = std::vector<std::pair<std::string, std::string>>;
  const std::vector<driverframework_test::GoldenCheck> checks = {
      {u"SELECT * FROM BB_COMPETITIONS WHERE COMPID = 7001",
       Columns{{"COMPID", "7001"}, {"LGID", "6567"}, {"VTMID", "101"}, {"HTMID", "102"},
               {"VSCORE", "71"}, {"HSCORE", "@@"}, {"GAMEDATETIME", "2026-12-15 19:45"},
               {"GAMETIME", "2:31"}, {"GAMESTATUS", "In Progress"}, {"VRECORD", "11-4"},
               {"HRECORD", "9-6"}, {"VRANK", "3"}, {"HRANK", "7"}, {"GAMENOTE", "Rivalry night"},
               {"PERIOD", "4"}}},
      {u"SELECT * FROM PERIODSCORES WHERE COMPID = 7001 AND TMID = 101 AND PERIOD = 1", Columns{{"SCORE", "18"}}},
      {u"SELECT * FROM PERIODSCORES WHERE COMPID = 7001 AND TMID = 102 AND PERIOD = 1", Columns{{"SCORE", "20"}}},
      {u"SELECT * FROM PERIODSCORES WHERE COMPID = 7001 AND TMID = 101 AND PERIOD = 2", Columns{{"SCORE", "53"}}},
      {u"SELECT * FROM PERIODSCORES WHERE COMPID = 7001 AND TMID = 102 AND PERIOD = 2", Columns{{"SCORE", "49"}}},
  };
  ExpectGolden(corpus, checks,
               {{"the visitor's rank", " rank=\"3\"", {"VRANK"}},
                {"the home rank", " rank=\"7\"", {"HRANK"}},
                {"the note", "<note>Rivalry night</note>", {"GAMENOTE"}},
                {"the visitor's code", " code=\"NTH\"", {"VTMID"}},
                {"the home code", " code=\"STH\"", {"HTMID"}},
                {"the periods",
                 "<periods><period number=\"1\" visitor=\"18\" home=\"20\"/><period number=\"2\" "
                 "visitor=\"53\" home=\"49\"/></periods>",
                 {"SCORE"}}});
  EXPECT_EQ(Rows(u"SELECT * FROM BB_COMPETITIONS"), 1u);
  EXPECT_EQ(Rows(u"SELECT * FROM PERIODSCORES"), 4u);
}

// A baseball game's situation from its inning element; without it (between
// innings, say) the situation stored stays.
TEST_F(TSNGolden, ABaseballSituationIsWrittenAndKeptWithoutItsInning) {
  const std::string corpus =
      "<message><XML_File_ID>20002</XML_File_ID><heading>AA Scores</heading><category>Scores</category>"
      "<league>AA</league><game id=\"7101\" date=\"2026-07-04\" time=\"13:05\" clock=\"\" "
      "status=\"In Progress\" period=\"8\"><visitor code=\"NTH\" score=\"@@\" record=\"50-40\"/>"
      "<home code=\"STH\" score=\"6\" record=\"48-42\"/><inning half=\"bottom\" balls=\"3\" strikes=\"2\" "
      "outs=\"2\" runners=\"7\" visitor-pitcher=\"411\" home-pitcher=\"422\" batter=\"433\"/></game></message>";
  using Columns = std::vector<std::pair<std::string, std::string>>;
  ExpectGolden(corpus,
               {{u"SELECT * FROM BA_COMPETITIONS WHERE COMPID = 7101",
                 Columns{{"COMPID", "7101"}, {"LGID", "6565"}, {"VTMID", "201"}, {"HTMID", "202"},
                         {"VSCORE", "@@"}, {"HSCORE", "6"}, {"GAMEDATETIME", "2026-07-04 13:05"},
                         {"GAMETIME", ""}, {"GAMESTATUS", "In Progress"}, {"VRECORD", "50-40"},
                         {"HRECORD", "48-42"}, {"INNING", "8"}, {"TOP_BOTTOM", "bottom"}, {"BALLS", "3"},
                         {"STRIKES", "2"}, {"OUTS", "2"}, {"RUNNERS", "7"}, {"VPITCHID", "411"},
                         {"HPITCHID", "422"}, {"BATTERID", "433"}}}},
               {{"the inning",
                 "<inning half=\"bottom\" balls=\"3\" strikes=\"2\" outs=\"2\" runners=\"7\" "
                 "visitor-pitcher=\"411\" home-pitcher=\"422\" batter=\"433\"/>",
                 {"TOP_BOTTOM", "BALLS", "STRIKES", "OUTS", "RUNNERS", "VPITCHID", "HPITCHID", "BATTERID"}}});
}

// A news story by its id, every column; a second story of the same id
// replaces the text.
TEST_F(TSNGolden, ANewsStoryWritesEveryColumn) {
  const std::string corpus =
      "<message><XML_File_ID>20003</XML_File_ID><heading>AC News</heading><category>News</category>"
      "<league>AC</league><story id=\"990\"><headline>Owls win @@ straight</headline>"
      "<text>The Owls won again.</text></story></message>";
  using Columns = std::vector<std::pair<std::string, std::string>>;
  ExpectGolden(corpus,
               {{u"SELECT * FROM NEWS WHERE NEWSID = 990",
                 Columns{{"NEWSID", "990"}, {"LGID", "6567"}, {"HEADLINE", "Owls win @@ straight"},
                         {"STORY", "The Owls won again."}}}},
               {});
}

// A team code the team list does not know, on either side: a stored game
// keeps that team's id and takes the rest of the message; a game not stored
// yet is not added. A second score message without a note keeps the note.
TEST_F(TSNGolden, AnUnknownTeamCodeOnEitherSideKeepsTheStoredTeam) {
  auto message = [](const std::string& game, const std::string& visitor, const std::string& home,
                    int homeScore, const std::string& note) {
    return "<message><XML_File_ID>1</XML_File_ID><heading>AC Scores</heading><category>Scores</category>"
           "<league>AC</league><game id=\"" + game + "\" date=\"2026-12-15\" time=\"19:45\" clock=\"1:00\" "
           "status=\"In Progress\" period=\"2\"><visitor code=\"" + visitor + "\" score=\"1\"/>"
           "<home code=\"" + home + "\" score=\"" + std::to_string(homeScore) + "\"/>" + note +
           "</game></message>";
  };
  StoreMessage(message("7201", "NTH", "STH", 10, "<note>Played outdoors</note>"));
  struct Case {
    const char* name;
    std::string visitor, home;
  };
  const Case cases[] = {{"unknown home", "NTH", "QQQ"}, {"unknown visitor", "QQQ", "STH"},
                        {"both unknown", "ZZZ", "QQQ"}, {"both known", "NTH", "STH"}};
  int score = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreMessage(message("7201", c.visitor, c.home, ++score, ""));
    const auto rows = driverframework_test::RowsOf(
        Query(u"SELECT VTMID, HTMID, HSCORE, GAMENOTE FROM BB_COMPETITIONS WHERE COMPID = 7201"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("VTMID"), "101");
    EXPECT_EQ(rows[0].at("HTMID"), "102");
    EXPECT_EQ(rows[0].at("HSCORE"), std::to_string(score));
    EXPECT_EQ(rows[0].at("GAMENOTE"), "Played outdoors");
    // The same teams for a game not stored: left out.
    StoreMessage(message("7300", c.visitor, c.home, score, ""));
    EXPECT_EQ(Rows(u"SELECT * FROM BB_COMPETITIONS WHERE COMPID = 7300"),
              std::string(c.name) == "both known" ? 1u : 0u);
  }
}

// A roster page's row with every cell the rule reads: each column of the
// player's row, found again by team and name on the next download.
TEST_F(TSNGolden, ARosterRowWritesEveryColumn) {
  ASSERT_EQ(translator_->SetTranslatorParameter(u"TeamID", u"101"), S_OK);
  const std::string page =
      "<html><body><table><tr><th>No</th></tr><tr><td> @@ </td><td>Pat</td><td>Player</td><td>G</td>"
      "<td>R</td><td>L</td><td>2001-05-06</td><td>North  City</td><td>SO</td></tr></table></body></html>";
  using Columns = std::vector<std::pair<std::string, std::string>>;
  driverframework_test::ExpectGoldenRounds(
      [&](const std::string& text) {
        ComPtr<IXMLDOMDocument> translated;
        ASSERT_EQ(translator_->TranslateText(u"Roster", platform::Utf8ToUtf16(text).c_str(),
                                             translated.ReleaseAndGetAddressOf()),
                  S_OK);
        ASSERT_EQ(CSportsDBClient::Instance().PersistDocument(translated.Get()), S_OK);
      },
      [&](const std::u16string& sql) { return Query(sql.c_str()); }, page,
      {{u"SELECT * FROM ROSTERS WHERE LASTNAME = 'Player'",
        Columns{{"PLRID", "1"}, {"TMID", "101"}, {"JERSEY", "@@"}, {"FIRSTNAME", "Pat"},
                {"LASTNAME", "Player"}, {"POSITION", "G"}, {"BATS", "R"}, {"THROWS", "L"},
                {"DOB", "2001-05-06"}, {"HOMETOWN", "North City"}, {"YEAR", "SO"},
                {"DISP_NAME", "Pat Player"}}}},
      {});
}

}  // namespace
