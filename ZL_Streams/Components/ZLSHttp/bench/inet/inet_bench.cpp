// The internet client's own cost per request beside the transfer, against
// raw libcurl on the same fixture routes in the same run:
// - SendRequest of a GET with a 64 KiB answer, 200 times on one connection,
//   against 200 raw GETs on one easy handle into a std::string;
// - GetFile of an 8 MiB file, against a raw GET written with fwrite.
// Each figure is the time ratio (1.5).
// Run by hand: taskset -c 0,1 build/dev/bin/zlshttp_inet_bench
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "CZLInetConnection.h"
#include "http_fixture.h"
#include "platform/curlglobal.h"
#include "platform/unicode.h"
#include "ratios.h"
#include "test_support.h"

namespace {

using namespace platform::bench;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 200;
constexpr size_t kAnswer = 64 << 10;
constexpr size_t kFile = 8 << 20;
constexpr double kFigure = 1.5;

Ratio gRequests{"200 GETs of 64 KiB, SendRequest over raw libcurl"};
Ratio gDownload{"GetFile of 8 MiB, over raw libcurl with fwrite"};

platform::test::HttpFixture& Fixture() {
  static auto* fixture = [] {
    auto* f = new platform::test::HttpFixture;
    platform::test::HttpFixture::Route answer;
    answer.body.assign(kAnswer, 'a');
    f->AddRoute("/answer", answer);
    platform::test::HttpFixture::Route file;
    file.body.assign(kFile, 'f');
    f->AddRoute("/file", file);
    return f;
  }();
  return *fixture;
}

size_t ToString(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}
size_t ToFile(char* data, size_t size, size_t count, void* user) {
  return std::fwrite(data, size, count, static_cast<FILE*>(user)) * size;
}

void RawOptions(CURL* easy, const std::string& url) {
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "CZLInetConnection");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 300L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
}

void BM_Requests(benchmark::State& state) {
  const std::string url = Fixture().Url("/answer");
  platform::CurlGlobalScope scope(CURL_GLOBAL_DEFAULT);
  CURL* easy = curl_easy_init();
  CZLInetConnection connection;
  connection.Open(platform::Utf8ToUtf16(url).c_str(), nullptr, nullptr);
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
      std::string body;
      RawOptions(easy, url);
      curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, ToString);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
      if (curl_easy_perform(easy) != CURLE_OK || body.size() != kAnswer) state.SkipWithError("raw");
    }
    gRequests.baseline += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
      std::vector<BYTE> body;
      if (connection.SendRequest(u"GET", nullptr, 0, &body, {}) != S_OK || body.size() != kAnswer)
        state.SkipWithError("client");
    }
    gRequests.measured += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["ratio"] = gRequests.Value();
  curl_easy_cleanup(easy);
}
BENCHMARK(BM_Requests)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Download(benchmark::State& state) {
  const std::string url = Fixture().Url("/file");
  platform::test::TempDir dir;
  const std::string rawPath = (dir / "raw.bin").string();
  const std::u16string localPath = platform::Utf8ToUtf16((dir / "local.bin").string());
  platform::CurlGlobalScope scope(CURL_GLOBAL_DEFAULT);
  CURL* easy = curl_easy_init();
  CZLInetConnection connection;
  connection.Open(platform::Utf8ToUtf16(url).c_str(), nullptr, nullptr);
  for (auto _ : state) {
    auto start = Clock::now();
    FILE* file = std::fopen(rawPath.c_str(), "wb");
    RawOptions(easy, url);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, ToFile);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("raw");
    std::fclose(file);
    gDownload.baseline += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    if (connection.GetFile(localPath.c_str()) != S_OK) state.SkipWithError("client");
    gDownload.measured += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["ratio"] = gDownload.Value();
  curl_easy_cleanup(easy);
}
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // A private data root and no proxy variables, so both sides go direct.
  platform::test::TempDir home;
  setenv("ZANOVAR_HOME", home.path().c_str(), 1);
  for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy",
                           "ALL_PROXY"})
    unsetenv(name);
  return RunAndCheck(argc, argv, {&gRequests, &gDownload}, kFigure);
}
