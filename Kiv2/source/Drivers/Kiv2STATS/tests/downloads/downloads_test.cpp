// The STATS driver's downloads against an HTTP server on 127.0.0.1: the
// passes fetch a file only when its Last-Modified changed, store what they
// fetch, send the login apart from the address, and the daily clear empties
// the schedule once a day.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <span>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "CSTATSDriver.h"
#include "DriverHelpers.h"
#include "fake_clock.h"
#include "http_fixture.h"
#include "platform/base64.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::test::HttpFixture;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class StatsDownloads : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSTCP_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    folder_ = Home() / "driver";
    fs::create_directories(folder_);
    fs::copy_file(fs::path(STATS_TEST_DATA) / "trans_statsinc.xml", folder_ / "trans_statsinc.xml");
    SetValue(u"DriverFolder", platform::Utf8ToUtf16(folder_.string()));
    ASSERT_EQ(platform::MakeComObject<CSTATSDriver>(&driver_), S_OK);
    ASSERT_EQ(driver_->put_Usn(Bstr(u"op").Get()), S_OK);
    ASSERT_EQ(driver_->put_Psw(Bstr(u"s3cret pw").Get()), S_OK);
    Driver().Limits().connectTimeoutMs = 5000;
    Driver().Limits().totalTimeoutMs = 10000;
  }
  void TearDown() override {
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    FreshRegistry::TearDown();
  }

  static void SetValue(const char16_t* name, const std::u16string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, CSTATSDriver::kSettingsKey, 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void UseServer() {
    SetValue(u"ServiceHost", u"127.0.0.1:" + platform::Utf8ToUtf16(std::to_string(server_.Port())));
    server_.RequireBasic("op", "s3cret pw");
  }
  static HttpFixture::Route File(const std::string& body, const std::string& modified) {
    HttpFixture::Route route;
    route.body = body;
    route.contentType = "text/xml";
    route.lastModified = modified;
    return route;
  }
  void ServeTeamsAndScores(const std::string& list) {
    server_.AddRoute("/op/", File("<files/>", ""));
    server_.AddRoute("/op/FILE_LIST.XML", File(list, "Mon, 06 May 2024 10:00:00 GMT"));
    server_.AddRoute("/op/NBA_TEAM_INFO.XML",
                     File(ReadFile(fs::path(STATS_TEST_DATA) / "NBA_TEAM_INFO.XML"),
                          "Mon, 06 May 2024 10:00:00 GMT"));
    server_.AddRoute("/op/NBA_SCORES.XML",
                     File(ReadFile(fs::path(STATS_TEST_DATA) / "NBA_SCORES.XML"),
                          "Mon, 06 May 2024 10:05:00 GMT"));
  }

  CSTATSDriver& Driver() { return *static_cast<CSTATSDriver*>(driver_.Get()); }
  std::string Log() const { return ReadFile(folder_ / "stats.log"); }
  size_t Records(const char16_t* sql) {
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(CreateTextCommand(sql, command.ReleaseAndGetAddressOf()), S_OK);
    Bstr mime;
    platform::Variant result;
    EXPECT_EQ(driver_->ExecuteCommand(command.Get(), mime.Out(), result.Out()), S_OK);
    if (result.vt != VT_BSTR) return 0;
    return CountOf(platform::Utf16ToUtf8(std::u16string_view(result.bstrVal, SysStringLen(result.bstrVal))),
                   "<Record>");
  }
  std::vector<std::string> Requests(const std::string& method) const {
    std::vector<std::string> paths;
    for (const auto& request : server_.Requests())
      if (request.method == method) paths.push_back(request.path);
    return paths;
  }

  fs::path folder_;
  HttpFixture server_;
  ComPtr<ISTATSDriver> driver_;
};

TEST_F(StatsDownloads, WithoutAUsableHostNoRequestGoesOut) {
  EXPECT_EQ(Driver().CheckConnection(), E_FAIL);
  EXPECT_EQ(CountOf(Log(), "STATS service host is not configured."), 1u) << Log();
  for (const char16_t* bad : {u"bad host", u"host:0", u"host:65536", u"h/x", u"@evil:80"}) {
    SetValue(u"ServiceHost", bad);
    EXPECT_EQ(Driver().CheckConnection(), E_FAIL) << platform::Utf16ToUtf8(bad);
  }
  EXPECT_EQ(CountOf(Log(), "Invalid STATS service host."), 5u) << Log();
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(StatsDownloads, TeamPassStoresServedTeamsAndFetchesOnlyChangedFiles) {
  UseServer();
  ServeTeamsAndScores("<files>NBA_SCORES</files>");
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  LONG state = 0;
  EXPECT_EQ(driver_->get_ConnectionState(&state), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(driver_->get_FileListState(&state), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(Records(u"SELECT * FROM TEAMS WHERE LGID = 1"), 2u);
  EXPECT_EQ(Records(u"SELECT * FROM BB_COMPETITIONS"), 2u);
  EXPECT_TRUE(fs::exists(fs::path(platform::Utf16ToUtf8(Driver().LatestFolder())) / "NBA_TEAM_INFO.xml"));

  // Every request carried the login in its header, none in its address.
  const std::string login = "op:s3cret pw";
  const std::string expected =
      "Basic " + platform::Base64Encode(std::span<const std::uint8_t>(
                     reinterpret_cast<const std::uint8_t*>(login.data()), login.size()));
  for (const auto& request : server_.Requests()) {
    EXPECT_EQ(request.Header("Authorization"), expected) << request.path;
    EXPECT_EQ(request.path.find("s3cret"), std::string::npos);
  }
  EXPECT_EQ(Log().find("s3cret"), std::string::npos);

  // The file list limits the scores pass to the files it names.
  std::vector<std::string> scoreFetches;
  for (const std::string& path : Requests("GET"))
    if (path.find("_LIVE") != std::string::npos || path.find("_SCORES") != std::string::npos)
      scoreFetches.push_back(path);
  EXPECT_EQ(scoreFetches, (std::vector<std::string>{"/op/NBA_SCORES.XML"}));

  // A second pass only asks for the headers of files it has.
  const size_t getsBefore = Requests("GET").size();
  EXPECT_TRUE(Driver().RefreshTeams());
  const auto gets = Requests("GET");
  ASSERT_EQ(gets.size(), getsBefore + 1);
  EXPECT_EQ(gets.back(), "/op/");
  EXPECT_EQ(driver_->get_ConnectionState(&state), S_OK);
  EXPECT_EQ(state, 1);
}

TEST_F(StatsDownloads, TooLargeABodyStopsTheTransfer) {
  UseServer();
  ServeTeamsAndScores("<files>NBA_SCORES</files>");
  Driver().Limits().maxBodyBytes = 4;
  EXPECT_EQ(Driver().CheckConnection(), E_FAIL);
  EXPECT_EQ(CountOf(Log(), "stopped at the size limit."), 1u) << Log();
}

TEST_F(StatsDownloads, FailedServiceAnswersAreLogged) {
  UseServer();
  server_.AddRoute("/op/", File("<files/>", ""));
  LONG unchanged = -1;
  std::u16string text, modified;
  EXPECT_EQ(Driver().DownloadFile(u"NFL_SCORES", unchanged, text, modified), E_FAIL);
  EXPECT_EQ(CountOf(Log(), "Failed to get the header of http://127.0.0.1:"), 1u) << Log();
  EXPECT_EQ(unchanged, 0);
  EXPECT_TRUE(text.empty());
}

TEST_F(StatsDownloads, DailyClearEmptiesTheScheduleOnceAtTheConfiguredTime) {
  UseServer();
  ServeTeamsAndScores("<files>NBA_SCORES</files>");
  platform::test::ScopedFakeClock clock(2024, 5, 7, 9, 0, 0);
  std::tm local{};
  platform::LocalTime(platform::WallClockNow().tv_sec, local);
  SYSTEMTIME at{};
  at.wHour = static_cast<WORD>((local.tm_hour + 1) % 24);
  at.wMinute = static_cast<WORD>(local.tm_min);
  ASSERT_EQ(driver_->put_UpdateTime(at), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  ASSERT_EQ(Records(u"SELECT * FROM BB_COMPETITIONS"), 2u);

  ComPtr<IZLEventNotifyEx> notify;
  ASSERT_EQ(driver_->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ULONG cookie = 0;
  ASSERT_EQ(notify->SetNotifyEventEx(event, &cookie), S_OK);

  // Before the time nothing happens; at it the schedule goes, once.
  Driver().OnHouseKeeping();
  EXPECT_EQ(Records(u"SELECT * FROM BB_COMPETITIONS"), 2u);
  clock.Advance(std::chrono::hours(1));
  Driver().OnHouseKeeping();
  EXPECT_EQ(Records(u"SELECT * FROM BB_COMPETITIONS"), 0u);
  std::vector<std::u16string> texts;
  UINT code = 0;
  platform::Variant param;
  void* info = nullptr;
  while (notify->GetEventEx(cookie, &code, param.Out(), &info) == S_OK) {
    if (code == ZL_EVENT_TEXT && param.vt == VT_BSTR) texts.emplace_back(param.bstrVal);
    notify->FreeEventInfo(code, info);
  }
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"DeleteSchedule"}));

  // The Last-Modified values were forgotten: the next scores pass fetches again.
  const size_t getsBefore = Requests("GET").size();
  EXPECT_TRUE(Driver().RefreshScores());
  EXPECT_EQ(Requests("GET").size(), getsBefore + 2);  // the check and NBA_SCORES
  EXPECT_EQ(Records(u"SELECT * FROM BB_COMPETITIONS"), 2u);

  ASSERT_EQ(Driver().Disconnect(), S_OK);
  Driver().OnHouseKeeping();
  EXPECT_EQ(Records(u"SELECT * FROM BB_COMPETITIONS"), 2u);
  notify->ClearNotifyEx(cookie);
  CloseHandle(event);
}

TEST_F(StatsDownloads, LogInputKeepsALocallyDatedCopyOfEachDownload) {
  UseServer();
  ServeTeamsAndScores("<files>NBA_SCORES</files>");
  platform::test::ScopedEnv zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
  platform::test::ScopedFakeClock clock(2024, 5, 7, 17, 2, 3);  // 13:02:03 in New York
  ASSERT_EQ(driver_->put_LogInput(1), S_OK);
  LONG unchanged = -1;
  std::u16string text, modified;
  ASSERT_EQ(Driver().DownloadFile(u"NBA_SCORES", unchanged, text, modified), S_OK);
  const fs::path day = fs::path(platform::Utf16ToUtf8(Driver().LogFolder())) / "2024-05-07";
  const std::string served = ReadFile(fs::path(STATS_TEST_DATA) / "NBA_SCORES.XML");
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(ReadFile(day / "130203-NBA_SCORES.xml"), served);

  // Without LogInput the download keeps no copy.
  ASSERT_EQ(driver_->put_LogInput(0), S_OK);
  clock.Advance(std::chrono::seconds(1));
  ASSERT_EQ(Driver().DownloadFile(u"NBA_SCORES", unchanged, text, modified), S_OK);
  EXPECT_EQ(unchanged, 0);
  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(day))
    copies.push_back(entry.path().filename().string());
  EXPECT_EQ(copies, (std::vector<std::string>{"130203-NBA_SCORES.xml"}));
}

TEST_F(StatsDownloads, OnlyTheNewestThreeDatedLogFoldersStay) {
  const fs::path log = platform::Utf16ToUtf8(Driver().LogFolder());
  for (const char* name : {"2024-05-01", "2024-05-03", "2024-05-02", "2024-05-04", "2024-05-05"}) {
    fs::create_directories(log / name);
    std::ofstream(log / name / "100000-NBA_SCORES.xml") << "x";
  }
  fs::create_directories(log / "keep.me");
  const fs::path outside = Home() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "precious.txt") << "x";
  fs::create_directory_symlink(outside, log / "2024-04-01");
  Driver().PruneLogFolders();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(log)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"2024-04-01", "2024-05-03", "2024-05-04", "2024-05-05",
                                            "keep.me"}));
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
}

}  // namespace
