// Creation through the registry against a direct factory call: the cost of
// CoCreateInstance for a class whose module is loaded is the cache look-up
// and the one identity check of HKEY_CLASSES_ROOT, never reading the file.
// And reading a root file whose one key holds 100,000 values against only
// parsing the same file's lines, each into its name and data: main prints
// that ratio and fails when it is above its figure.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/comptr.h"
#include "platform/module.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "ratios.h"
#include "widgets.h"

namespace {

// Registers the widget module in a registry of its own under a temporary folder. ZANOVAR_HOME must
// be set before the reset and the registration, so that both work on that folder.
struct RegisteredWidget {
  RegisteredWidget() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zlbench-XXXXXX";
    home = mkdtemp(pattern);
    setenv("ZANOVAR_HOME", home.c_str(), 1);
    platform::RegistryResetForTesting();
    ok = SUCCEEDED(platform::RegisterModule(ZL_MODULE_A, false));
    classesRoot = platform::RegistryFolder() + "/HKEY_CLASSES_ROOT.reg";
  }
  ~RegisteredWidget() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  std::string home;
  std::string classesRoot;
  bool ok = false;
};

RegisteredWidget& Setup() {
  // Built on first use and shared by the three creation benchmarks, so registration happens once
  // and outside their timed loops.
  static RegisteredWidget setup;
  return setup;
}

// The baseline for the two benchmarks below: a factory fetched once before the loop, then one stat
// of the root file and one CreateInstance per iteration. The stat stands for the identity check.
void FactoryPlusStat(benchmark::State& state) {
  RegisteredWidget& setup = Setup();
  platform::ComPtr<IClassFactory> factory;
  if (!setup.ok || FAILED(CoGetClassObject(CLSID_Widget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                           factory.ReleaseAndGetVoidAddressOf()))) {
    state.SkipWithError("registration failed");
    return;
  }
  for (auto _ : state) {
    struct stat st{};
    ::stat(setup.classesRoot.c_str(), &st);
    benchmark::DoNotOptimize(st);
    IWidget* widget = nullptr;
    factory->CreateInstance(nullptr, IID_IWidget, reinterpret_cast<void**>(&widget));
    widget->Release();
  }
}
BENCHMARK(FactoryPlusStat);

void CreateByClsid(benchmark::State& state) {
  if (!Setup().ok) {
    state.SkipWithError("registration failed");
    return;
  }
  // Each iteration releases its widget, so destruction is timed here just as it is in
  // FactoryPlusStat.
  for (auto _ : state) {
    IWidget* widget = nullptr;
    CoCreateInstance(CLSID_Widget, nullptr, CLSCTX_INPROC_SERVER, IID_IWidget, reinterpret_cast<void**>(&widget));
    widget->Release();
  }
}
BENCHMARK(CreateByClsid);

void CreateByProgId(benchmark::State& state) {
  if (!Setup().ok) {
    state.SkipWithError("registration failed");
    return;
  }
  for (auto _ : state) {
    // The ProgID is resolved anew in every iteration, so the extra time over CreateByClsid is the
    // cost of that lookup.
    CLSID clsid{};
    CLSIDFromProgID(u"ZLTest.Widget", &clsid);
    IWidget* widget = nullptr;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWidget, reinterpret_cast<void**>(&widget));
    widget->Release();
  }
}
BENCHMARK(CreateByProgId);

constexpr double kFigure = 3.0;
constexpr int kValues = 100000;

using platform::bench::Seconds;

platform::bench::Ratio gManyValues{"read a key of 100,000 values"};

std::string ReadWhole(const std::string& path) {
  // A file that can't be opened yields an empty string, for which ParseLines returns 0.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The baseline: the file read and each line parsed alone, into its name as
// UTF-16 and its data as bytes, with nothing kept.
unsigned long ParseLines(const std::string& text) {
  // The sum depends on every parsed name and value, so the compiler can't drop the parsing once
  // the caller uses it.
  unsigned long sum = 0;
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // A last line without a newline gives npos; the whole rest is then consumed, which ends the
    // loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // This skips the REGEDIT4 header, blank lines and [key] lines, since only value lines begin
    // with a quote.
    if (line.empty() || line.front() != '"') continue;
    const size_t close = line.find('"', 1);
    if (close == std::string_view::npos || close + 1 >= line.size() || line[close + 1] != '=') continue;
    // For "Value10"=dword:0000000a the closing quote is at index 8: the name is the 7 characters
    // from index 1, and the data starts at index 10, after the equals sign.
    const std::string_view quoted = line.substr(1, close - 1);
    const std::u16string name(quoted.begin(), quoted.end());
    const std::string_view data = line.substr(close + 2);
    // strtoul needs a terminated string, hence the copy. Without a colon, npos + 1 wraps to 0 and
    // the data is parsed from its start.
    const auto value = static_cast<uint32_t>(std::strtoul(std::string(data.substr(data.find(':') + 1)).c_str(), nullptr, 16));
    // Lowest byte first: 0000000a becomes 0a 00 00 00.
    const std::vector<BYTE> bytes = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                                     static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
    sum += name.size() + bytes[0];
  }
  return sum;
}

void BM_ReadKeyOfManyValues(benchmark::State& state) {
  const char* previous = getenv("ZANOVAR_HOME");
  // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
  // pointer only tells whether the variable was set.
  const std::string previousHome = previous ? previous : "";
  char pattern[] = "/tmp/zlbench-XXXXXX";
  const std::string home = mkdtemp(pattern);
  setenv("ZANOVAR_HOME", home.c_str(), 1);
  // An earlier benchmark may have loaded the tree of another home, so it is dropped before the new
  // folder is used.
  platform::RegistryResetForTesting();
  std::filesystem::create_directories(platform::RegistryFolder());
  const std::string path = platform::RegistryFolder() + "/HKEY_CURRENT_USER.reg";
  {
    std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER]\n\n[HKEY_CURRENT_USER\\Many]\n";
    // The longest line, for Value99999, takes 28 characters with its newline, so 64 is ample.
    char line[64];
    for (int i = 0; i < kValues; ++i) {
      std::snprintf(line, sizeof line, "\"Value%d\"=dword:%08x\n", i, static_cast<unsigned>(i));
      text += line;
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first read.
    std::ofstream(path, std::ios::binary) << text << "\n";
  }
  // This must name the value numbered kValues - 1. It is the last line of the file, and its data,
  // 99999, is checked below.
  const std::u16string last = u"Value" + std::u16string(u"99999");
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    // Dropping the tree read last time is not part of reading.
    platform::RegistryResetForTesting();
    // The open and the query are timed together, as the reset above leaves the tree to be read
    // again. Seconds counts the thread's processor time, so time spent waiting for the disk is
    // left out.
    measured += Seconds([&] {
      HKEY key = nullptr;
      DWORD value = 0;
      DWORD size = sizeof value;
      if (RegOpenKeyEx(HKEY_CURRENT_USER, u"Many", 0, KEY_READ, &key) != ERROR_SUCCESS ||
          RegQueryValueEx(key, last.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
              ERROR_SUCCESS ||
          value != kValues - 1)
        state.SkipWithError("the value was not read");
      RegCloseKey(key);
    });
    baseline += Seconds([&] { benchmark::DoNotOptimize(ParseLines(ReadWhole(path))); });
  }
  gManyValues.measured += measured;
  gManyValues.baseline += baseline;
  state.counters["ratio"] = gManyValues.Value();
  if (previous)
    setenv("ZANOVAR_HOME", previousHome.c_str(), 1);
  else
    unsetenv("ZANOVAR_HOME");
  // Reset only after the variable is restored, so that later registry calls start from the
  // previous home and not from the folder removed next.
  platform::RegistryResetForTesting();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}
BENCHMARK(BM_ReadKeyOfManyValues)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // Only this ratio decides the exit status; the creation benchmarks just report their times. If a
  // filter leaves this benchmark out, its baseline stays 0 and RunAndCheck skips it.
  return platform::bench::RunAndCheck(argc, argv, {&gManyValues}, kFigure);
}
