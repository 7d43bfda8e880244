// Creation through the registry against a direct factory call: the cost of
// CoCreateInstance for a class whose module is loaded is the cache look-up
// and the one identity check of HKEY_CLASSES_ROOT, never reading the file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/comptr.h"
#include "platform/module.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "widgets.h"

namespace {

struct RegisteredWidget {
  RegisteredWidget() {
    char pattern[] = "/tmp/zlbench-XXXXXX";
    home = mkdtemp(pattern);
    setenv("ZANOVAR_HOME", home.c_str(), 1);
    platform::RegistryResetForTesting();
    ok = SUCCEEDED(platform::RegisterModule(ZL_MODULE_A, false));
    classesRoot = platform::RegistryFolder() + "/HKEY_CLASSES_ROOT.reg";
  }
  ~RegisteredWidget() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  std::string home;
  std::string classesRoot;
  bool ok = false;
};

RegisteredWidget& Setup() {
  static RegisteredWidget setup;
  return setup;
}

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
    CLSID clsid{};
    CLSIDFromProgID(u"ZLTest.Widget", &clsid);
    IWidget* widget = nullptr;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWidget, reinterpret_cast<void**>(&widget));
    widget->Release();
  }
}
BENCHMARK(CreateByProgId);

}  // namespace
