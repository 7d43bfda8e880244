// StreamIO GET of a 64 KiB body, 200 times on one HTTP stream, against the
// same 200 requests with raw libcurl on one easy handle into a string, both
// on the in-process HTTP fixture. main prints the ratio (stream / baseline)
// and fails when it exceeds 1.5. Run by hand on an idle machine:
//   taskset -c 0,1 build/dev/bin/zlshttp_streamio_bench
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CZLStreamHttp.h"
#include "http_fixture.h"
#include "platform/unicode.h"
#include "ratios.h"
#include "test_support.h"

namespace {

using platform::bench::Ratio;
using platform::test::HttpFixture;

constexpr double kFigure = 1.5;
constexpr int kRequests = 200;
constexpr size_t kBody = 64 * 1024;

Ratio gStreamIo{"200 StreamIO GETs of a 64 KiB body"};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "StreamIO benchmark: %s failed\n", what);
  std::exit(2);
}

template <typename Fn>
double Elapsed(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

size_t Append(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_StreamIo(benchmark::State& state) {
  HttpFixture server;
  HttpFixture::Route route;
  route.body = std::string(kBody, 'b');
  server.AddRoute("/doc", route);
  const std::string url = server.Url("/doc");

  platform::ComObject<CZLStreamHttp>* made = nullptr;
  if (platform::ComObject<CZLStreamHttp>::CreateInstance(&made) != S_OK) Fail("creation");
  platform::ComPtr<IZLStreamHttp> stream;
  made->InternalQueryInterface(IID_IZLStreamHttp, stream.ReleaseAndGetVoidAddressOf());
  stream->put_EnableRx(VARIANT_FALSE);
  stream->put_Url(platform::Bstr(platform::Utf8ToUtf16(url)).Get());
  stream->put_Verb(platform::Bstr(u"GET").Get());
  if (stream->Open() != S_OK) Fail("open");

  CURL* easy = curl_easy_init();
  if (!easy) Fail("curl_easy_init");
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Elapsed([&] {
      for (int i = 0; i < kRequests; ++i) {
        platform::Variant data;
        platform::Variant size(0L);
        if (stream->StreamIO(platform::Variant(u""), data.Out(), &size, platform::Variant()) != S_OK ||
            size.lVal != static_cast<LONG>(kBody))
          Fail("StreamIO");
      }
    });
    baseline += Elapsed([&] {
      for (int i = 0; i < kRequests; ++i) {
        std::string body;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Append);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(easy) != CURLE_OK || body.size() != kBody) Fail("curl");
      }
    });
  }
  curl_easy_cleanup(easy);
  stream->Close();
  platform::bench::Report(state, gStreamIo, measured, baseline);
}
BENCHMARK(BM_StreamIo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  platform::test::TempDir home;
  platform::test::ScopedEnv env("ZANOVAR_HOME", home.path().string());
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int result = platform::bench::RunAndCheck(argc, argv, {&gStreamIo}, kFigure);
  curl_global_cleanup();
  return result;
}
