// The stream library's shared test fixture: a fresh data root and registry
// with ZLStreams.so and the kit registered, a transport class whose module
// file does not exist, and the kit's probe.
#pragma once

#include <gtest/gtest.h>

#include "ZLSTestKit.h"
#include "platform/comptr.h"
#include "registry_support.h"

namespace zls_kit {

// In the transport category, its module file missing: creating it fails.
inline constexpr CLSID CLSID_MissingTransport =
    platform::MakeGuid("6A7B8C9D-0E1F-4A2B-9C3D-4E5F607182B0");

class KitRegistry : public platform::test::FreshRegistry {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Created and live objects of a kind (kit::Kind).
  static LONG Created(LONG kind);
  static LONG Live(LONG kind);
  static platform::ComPtr<IZLSKitProbe> Probe();
};

}  // namespace zls_kit
