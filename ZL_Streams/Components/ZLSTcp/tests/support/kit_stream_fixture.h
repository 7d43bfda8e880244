// The stream fixture with the stream library and the test kit registered,
// and the kit's probe, reset before and after each case: the fixture of the
// tests that put the kit's protocols and transports on a stream.
#pragma once

#include "ZLSTestKit.h"
#include "platform/com.h"
#include "registry_support.h"
#include "stream_test_support.h"

namespace zlstcp_test {

class KitStreamFixture : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTREAMS_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTESTKIT_MODULE), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_KitProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSKitProbe,
                               probe_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    probe_->Reset();
  }
  void TearDown() override {
    if (stream_) stream_->Close();
    StreamFixture::TearDown();
    if (probe_) probe_->Reset();
    probe_.Reset();
  }

  platform::ComPtr<IZLSKitProbe> probe_;
};

}  // namespace zlstcp_test
