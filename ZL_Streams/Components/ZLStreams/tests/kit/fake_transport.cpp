/*
 * Supplies the parts of the fake transports that do not depend on the template: their registration
 * records, the rule for which protocol classes may be created, and the icon picture. The three
 * records share one hook, which also lists or unlists the class under the stream category when it
 * is registered or unregistered.
 */
#include "fake_transport.h"

#include "CZLCategoryClasses.h"

#include "platform/olectl.h"
#include "platform/registrar.h"
#include "platform/resources.h"

namespace {

constexpr CATID kTransportCategory[] = {CATID_ZLStream};
constexpr CATID kProtocolCategory[] = {CATID_ZLSProtocol};
constexpr CZLAllowedClasses kProtocolClasses{{}, kProtocolCategory, &IID_IZLSProtocol, false};

// The {0, nullptr} row marks the end of the table.
constexpr ZLCategoryMapEntry kTransportListing[] = {
    {ZL_CATEGORY_IMPLEMENTED, &CATID_ZLStream},
    {0, nullptr},
};

// Also lists the class under its category, where the stream types are read.
HRESULT ListTransport(REFCLSID clsid, bool registering) {
  return CZLCategoryClasses::UpdateRegistry(clsid, kTransportListing, u"FakeTransport",
                                            registering);
}

constexpr platform::ClassRegistration kRegistrationA{
    .progId = u"ZLSTestKit.FakeTransportA.1",
    .versionIndependentProgId = u"ZLSTestKit.FakeTransportA",
    .friendlyName = u"FakeTransportA Object",
    .threadingModel = u"both",
    .implementedCategories = kTransportCategory,
    .hook = &ListTransport,
};

constexpr platform::ClassRegistration kRegistrationB{
    .progId = u"ZLSTestKit.FakeTransportB.1",
    .versionIndependentProgId = u"ZLSTestKit.FakeTransportB",
    .friendlyName = u"FakeTransportB Object",
    .threadingModel = u"both",
    .implementedCategories = kTransportCategory,
    .hook = &ListTransport,
};

// No ProgID: its `Type` is its CLSID text.
constexpr platform::ClassRegistration kRegistrationC{
    .friendlyName = u"FakeTransportC Object",
    .threadingModel = u"both",
    .implementedCategories = kTransportCategory,
    .hook = &ListTransport,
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

// Wraps the module's icon resource 220 in a new picture object, whose reference goes to the
// caller. The output is cleared first, so it is null when the icon cannot be loaded.
HRESULT kit::TransportPicture(IPicture** picture) noexcept {
  if (!picture) return E_POINTER;
  *picture = nullptr;
  HICON icon = LoadIconW(ThisModule(), MAKEINTRESOURCEW(220));
  if (!icon) return E_FAIL;
  PICTDESC description{};
  // OleCreatePictureIndirect reads the structure's size and type first to know which union member
  // is valid, so both must be set.
  description.cbSizeofstruct = sizeof description;
  description.picType = PICTYPE_ICON;
  description.icon.hicon = icon;
  return OleCreatePictureIndirect(&description, IID_IPicture, TRUE,
                                  reinterpret_cast<void**>(picture));
}
