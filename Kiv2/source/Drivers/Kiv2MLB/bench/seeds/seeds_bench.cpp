// The teams seed every Connect stores (361 records) through the driver
// module's client on an open "MLBSports", against the sports database's own
// Apply of the same document text in the same run. Run by hand:
//   taskset -c 0,1 kiv2mlb_seeds_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "CMLBDriver.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "ratios.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

Ratio gSeed{"PersistDocument of the teams seed"};

// A fresh data root with one connected driver from the linked code, so
// that the client here is the driver's.
struct Setup {
  std::filesystem::path home;
  ComPtr<IMLBDriver> driver;
  ComPtr<IZanSportsDB> db;
  ComPtr<IXMLDOMDocument> teams;
  Bstr text;

  Setup() {
    home = std::filesystem::temp_directory_path() / ("mlb_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "driver");
    setenv("ZANOVAR_HOME", home.c_str(), 1);
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE})
      if (FAILED(platform::RegisterModule(module, false))) std::abort();
    HKEY key = nullptr;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, CMLBDriver::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                   nullptr, &key, nullptr);
    const std::u16string folder = platform::Utf8ToUtf16((home / "driver").string());
    RegSetValueEx(key, u"DriverFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                  static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    if (FAILED(platform::MakeComObject<CMLBDriver>(&driver))) std::abort();
    LONG error = 0;
    if (FAILED(driver->Connect(&error))) std::abort();
    if (CSportsDBClient::Instance().GetDatabase(db.ReleaseAndGetAddressOf()) != S_OK) std::abort();
    if (FAILED(LoadXmlResource(216, "XML", teams.ReleaseAndGetAddressOf())) || !teams) std::abort();
    if (FAILED(teams->get_xml(text.Out()))) std::abort();
  }
  ~Setup() {
    driver->Disconnect();
    driver.Reset();
    db.Reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void BM_PersistTeamsSeed(benchmark::State& state) {
  Setup& setup = TheSetup();
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      benchmark::DoNotOptimize(CSportsDBClient::Instance().PersistDocument(setup.teams.Get()));
    });
    baseline += Seconds([&] { benchmark::DoNotOptimize(setup.db->Apply(setup.text.Get())); });
  }
  Report(state, gSeed, measured, baseline);
}
BENCHMARK(BM_PersistTeamsSeed)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return platform::bench::RunAndCheck(argc, argv, {&gSeed}, 1.3); }
