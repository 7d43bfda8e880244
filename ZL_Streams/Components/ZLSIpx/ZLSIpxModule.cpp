// The class table of ZLSIpx.so: the IPX stream, registered in the
// stream transport category, and its page.
#include "CZLSPPIpx.h"
#include "CZLStreamIpx.h"
#include "TransportRegistration.h"
#include "platform/object.h"

namespace {

// Constants handed to StreamClassRegistration as a template argument, so the registration needs no
// object of this type.
struct IpxFacts {
  static constexpr const CLSID& kClsid = CLSID_CZLStreamIpx;
  static constexpr const char16_t* kLibrary = u"ZLSIpx";
  static constexpr const char16_t* kClassName = u"CZLStreamIpx";
  static constexpr const char16_t* kTypeName = u"ZLStreamIpx";
  static constexpr const GUID& kLibId = LIBID_ZLSIpxLib;
  static constexpr const char16_t* kLibraryName = u"ZLSIpx 1.0 Type Library";
};

// Has no kTypeName, unlike the stream's constants; PageClassRegistration does without one.
struct IpxPageFacts {
  static constexpr const CLSID& kClsid = CLSID_CZLSPPIpx;
  static constexpr const char16_t* kLibrary = u"ZLSIpx";
  static constexpr const char16_t* kClassName = u"CZLSPPIpx";
  static constexpr const GUID& kLibId = LIBID_ZLSIpxLib;
  static constexpr const char16_t* kLibraryName = u"ZLSIpx 1.0 Type Library";
};

// Pairs each class id with its registration. A further class of this library needs an entry here,
// since this table is all that the entry points below are given.
const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CZLStreamIpx>(IpxFacts::kClsid, &CZLStreamIpx::Registration()),
    platform::ClassEntryFor<CZLSPPIpx>(IpxPageFacts::kClsid, &CZLSPPIpx::Registration()),
};

}  // namespace

// Defined here rather than beside the class because IpxFacts is visible only in this translation
// unit.
const platform::ClassRegistration& CZLStreamIpx::Registration() noexcept {
  return zls_transport::StreamClassRegistration<IpxFacts>();
}

const platform::ClassRegistration& CZLSPPIpx::Registration() noexcept {
  return zls_transport::PageClassRegistration<IpxPageFacts>();
}

ZL_MODULE_ENTRY_POINTS(kClasses);
