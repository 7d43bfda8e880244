// What the core benchmarks start from: the core module registered on a
// registry of its own under a fresh temporary data root, as the tests do,
// and its objects made through that registry.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Kiv2.h"
#include "platform/comptr.h"
#include "platform/module.h"
#include "platform/registrar.h"
#include "platform/registry.h"

namespace kiv2_bench {

struct RegisteredCore {
  RegisteredCore() {
    char pattern[] = "/tmp/zlbench-XXXXXX";
    home = mkdtemp(pattern);
    setenv("ZANOVAR_HOME", home.c_str(), 1);
    platform::RegistryResetForTesting();
    ok = SUCCEEDED(platform::RegisterModule(KIV2_CORE_MODULE, false));
  }
  ~RegisteredCore() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  RegisteredCore(const RegisteredCore&) = delete;
  RegisteredCore& operator=(const RegisteredCore&) = delete;

  std::string home;
  bool ok = false;
};

// A new object of `clsid` through the registry; empty when it cannot be made.
template <class I>
platform::ComPtr<I> New(REFCLSID clsid, REFIID iid) {
  platform::ComPtr<I> object;
  CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object.ReleaseAndGetVoidAddressOf());
  return object;
}

}  // namespace kiv2_bench
