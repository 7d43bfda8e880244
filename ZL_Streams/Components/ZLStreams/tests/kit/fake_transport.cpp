#include "fake_transport.h"

#include "platform/registrar.h"

namespace {

constexpr CATID kTransportCategory[] = {CATID_ZLStream};
constexpr CATID kProtocolCategory[] = {CATID_ZLSProtocol};
constexpr CZLAllowedClasses kProtocolClasses{{}, kProtocolCategory, &IID_IZLSProtocol, false};

constexpr platform::ClassRegistration kRegistrationA{
    .progId = u"ZLSTestKit.FakeTransportA.1",
    .versionIndependentProgId = u"ZLSTestKit.FakeTransportA",
    .friendlyName = u"FakeTransportA Object",
    .threadingModel = u"both",
    .implementedCategories = kTransportCategory,
};

constexpr platform::ClassRegistration kRegistrationB{
    .progId = u"ZLSTestKit.FakeTransportB.1",
    .versionIndependentProgId = u"ZLSTestKit.FakeTransportB",
    .friendlyName = u"FakeTransportB Object",
    .threadingModel = u"both",
    .implementedCategories = kTransportCategory,
};

// No ProgID: its `Type` is its CLSID text.
constexpr platform::ClassRegistration kRegistrationC{
    .friendlyName = u"FakeTransportC Object",
    .threadingModel = u"both",
    .implementedCategories = kTransportCategory,
};

}  // namespace

const CZLAllowedClasses& kit::ProtocolClasses() noexcept { return kProtocolClasses; }

const platform::ClassRegistration& FakeTransportA::Registration() noexcept {
  return kRegistrationA;
}
const platform::ClassRegistration& FakeTransportB::Registration() noexcept {
  return kRegistrationB;
}
const platform::ClassRegistration& FakeTransportC::Registration() noexcept {
  return kRegistrationC;
}
