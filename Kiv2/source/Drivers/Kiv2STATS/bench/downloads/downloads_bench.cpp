// The STATS driver's downloads against an HTTP server on 127.0.0.1, each
// measured against the same requests made with plain libcurl in the same
// run on the same server:
// - a scores pass that finds every file unchanged (the connection check and
//   40 header requests), which runs every ten seconds;
// - the body of a 2 MiB scores file, with its conversion to text.
// Run by hand:
//   taskset -c 0,1 kiv2stats_downloads_bench
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CSTATSDriver.h"
#include "http_fixture.h"
#include "platform/bstr.h"
#include "platform/curlglobal.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "ratios.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;
using platform::test::HttpFixture;

constexpr double kScoresPassFigure = 1.5;
constexpr double kBodyFigure = 2.0;
constexpr size_t kBigFileBytes = 2u * 1024u * 1024u;
const char kUser[] = "op";
const char kPassword[] = "s3cret pw";
const char kModified[] = "Mon, 06 May 2024 10:05:00 GMT";

Ratio gScoresPass{"Unchanged scores pass, 41 requests"};
Ratio gBody{"FetchBody of a 2 MiB scores file"};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void SetRegistryText(const char16_t* name, const std::u16string& text) {
  HKEY key = nullptr;
  RegCreateKeyEx(HKEY_LOCAL_MACHINE, CSTATSDriver::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                 nullptr, &key, nullptr);
  RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}

HttpFixture::Route File(std::string body, const std::string& modified) {
  HttpFixture::Route route;
  route.body = std::move(body);
  route.contentType = "text/xml";
  route.lastModified = modified;
  return route;
}

// A scores file of `size` bytes in the form the service sends: UTF-8 by
// its declaration, one element per game, a few names beyond ASCII.
std::string BigScoresFile(size_t size) {
  std::string file = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<scores league=\"NBA\" league-id=\"1\">\n";
  const std::string tail = "</scores>\n";
  for (long game = 1; file.size() < size - tail.size() - 200; ++game)
    file += "  <game id=\"" + std::to_string(game) +
            "\" visitor=\"1002\" home=\"1001\" visitor-score=\"" + std::to_string(game % 120) +
            "\" home-score=\"91\" period=\"4\" status=\"Final\" venue=\"Centre Montr\xC3\xA9" "al\"/>\n";
  const std::string open = "  <!-- ", close = " -->\n";
  file += open + std::string(size - file.size() - tail.size() - open.size() - close.size(), ' ') + close;
  file += tail;
  return file;
}

// A fresh data root with the modules registered, the HTTP server serving the
// driver's user folder and the 40 scores files, and one connected driver
// made from the linked code: its connection ran a scores pass that fetched,
// stored and recorded every file, so the passes measured find them unchanged.
struct Setup {
  fs::path home;
  HttpFixture server;
  ComPtr<ISTATSDriver> driver;
  std::string folderAddress;
  std::vector<std::string> scoresAddresses;
  std::string bigAddress;

  Setup() {
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      unsetenv(proxy);
    home = fs::temp_directory_path() / ("stats_downloads_bench_" + std::to_string(::getpid()));
    fs::create_directories(home / "driver");
    fs::copy_file(fs::path(STATS_RULES), home / "driver" / "trans_statsinc.xml");
    setenv("ZANOVAR_HOME", home.c_str(), 1);
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSTCP_MODULE})
      if (FAILED(platform::RegisterModule(module, false))) std::abort();
    SetRegistryText(u"DriverFolder", platform::Utf8ToUtf16((home / "driver").string()));
    SetRegistryText(u"ServiceHost", u"127.0.0.1:" + platform::Utf8ToUtf16(std::to_string(server.Port())));

    server.RequireBasic(kUser, kPassword);
    server.AddRoute("/op/", File("<files/>", ""));
    folderAddress = server.Url("/op/");
    const std::string scores = ReadFile(fs::path(STATS_TEST_DATA) / "NBA_SCORES.XML");
    if (scores.empty()) std::abort();
    for (const std::u16string& code : CSTATSDriver::StatsLeagueCodes())
      for (const char* kind : {"LIVE", "LIVE_PRE", "SCORES", "SCORES_PRE"}) {
        const std::string path = "/op/" + platform::Utf16ToUtf8(code) + "_" + kind + ".XML";
        server.AddRoute(path, File(scores, kModified));
        scoresAddresses.push_back(server.Url(path));
      }
    if (scoresAddresses.size() != 40) std::abort();
    server.AddRoute("/op/BIG_SCORES.XML", File(BigScoresFile(kBigFileBytes), kModified));
    bigAddress = server.Url("/op/BIG_SCORES.XML");

    if (FAILED(platform::MakeComObject<CSTATSDriver>(&driver))) std::abort();
    if (FAILED(driver->put_Usn(Bstr(u"op").Get())) || FAILED(driver->put_Psw(Bstr(u"s3cret pw").Get())))
      std::abort();
    LONG error = 0;
    if (FAILED(driver->Connect(&error))) std::abort();
    // The connection's own scores pass stored every file; one more proves
    // the measured passes will find all 40 unchanged.
    const size_t before = server.Requests().size();
    if (!Driver().RefreshScores()) std::abort();
    const auto requests = server.Requests();
    if (requests.size() != before + 41) std::abort();
    for (size_t i = before + 1; i < requests.size(); ++i)
      if (requests[i].method != "HEAD") std::abort();
  }
  ~Setup() {
    driver->Disconnect();
    driver.Reset();
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
  CSTATSDriver& Driver() { return *static_cast<CSTATSDriver*>(driver.Get()); }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

size_t AppendTo(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The baseline's one easy handle, set up once as a plain client would:
// Basic authentication, the answers into strings.
struct RawClient {
  CURL* curl = curl_easy_init();
  std::string header, body;

  RawClient() {
    if (!curl) std::abort();
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, kUser);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, kPassword);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &AppendTo);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &header);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendTo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  }
  ~RawClient() { curl_easy_cleanup(curl); }

  long Get(const std::string& address) { return Perform(address, false); }
  long Head(const std::string& address) { return Perform(address, true); }

 private:
  long Perform(const std::string& address, bool headOnly) {
    header.clear();
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    if (headOnly)
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    long code = 0;
    if (curl_easy_perform(curl) != CURLE_OK) return 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
};

void BM_UnchangedScoresPass(benchmark::State& state) {
  Setup& setup = TheSetup();
  platform::CurlGlobalScope curlGlobal(CURL_GLOBAL_DEFAULT);
  RawClient raw;
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    bool passed = false;
    measured += Seconds([&] { passed = setup.Driver().RefreshScores(); });
    if (!passed) {
      state.SkipWithError("the scores pass failed");
      break;
    }
    bool answered = true;
    baseline += Seconds([&] {
      answered = raw.Get(setup.folderAddress) == 200 && !raw.body.empty();
      for (const std::string& address : setup.scoresAddresses)
        answered = raw.Head(address) == 200 && answered;
    });
    if (!answered) {
      state.SkipWithError("a raw request failed");
      break;
    }
  }
  Report(state, gScoresPass, measured, baseline);
}
BENCHMARK(BM_UnchangedScoresPass)->Unit(benchmark::kMillisecond);

void BM_FetchBody2MiB(benchmark::State& state) {
  Setup& setup = TheSetup();
  platform::CurlGlobalScope curlGlobal(CURL_GLOBAL_DEFAULT);
  RawClient raw;
  double measured = 0;
  double baseline = 0;
  double conversion = 0;
  for (auto _ : state) {
    std::string bytes;
    std::u16string text;
    HRESULT hr = E_FAIL;
    measured += Seconds([&] { hr = setup.Driver().FetchBody(setup.bigAddress, bytes, text); });
    if (FAILED(hr) || bytes.size() != kBigFileBytes || text.empty()) {
      state.SkipWithError("FetchBody failed or answered other than the served file");
      break;
    }
    long code = 0;
    baseline += Seconds([&] { code = raw.Get(setup.bigAddress); });
    if (code != 200 || raw.body.size() != kBigFileBytes) {
      state.SkipWithError("the raw GET failed");
      break;
    }
    benchmark::DoNotOptimize(text.data());
    // The conversion alone, outside the figure: the share of the body's
    // time that is text rather than transfer.
    conversion += Seconds([&] { benchmark::DoNotOptimize(CSTATSDriver::BodyText(raw.body).data()); });
  }
  if (state.iterations() > 0) {
    state.counters["driver_ms"] = measured * 1e3 / static_cast<double>(state.iterations());
    state.counters["raw_ms"] = baseline * 1e3 / static_cast<double>(state.iterations());
    state.counters["text_ms"] = conversion * 1e3 / static_cast<double>(state.iterations());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigFileBytes));
  Report(state, gBody, measured, baseline);
}
BENCHMARK(BM_FetchBody2MiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  int status = platform::bench::RunAndCheck(argc, argv, {&gScoresPass}, kScoresPassFigure);
  if (gBody.baseline > 0) {
    std::printf("%s: %.2f (figure %.2f)\n", gBody.name, gBody.Value(), kBodyFigure);
    if (gBody.Value() > kBodyFigure) status = 1;
  }
  return status;
}
