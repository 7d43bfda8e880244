// The class table of ZLSUdpM.so: the multicast stream, registered in the
// stream transport category, and its page.
#include "CZLSPPUdpM.h"
#include "CZLStreamUdpM.h"
#include "TransportRegistration.h"
#include "platform/object.h"

namespace {

struct UdpMFacts {
  static constexpr const CLSID& kClsid = CLSID_CZLStreamUdpM;
  static constexpr const char16_t* kLibrary = u"ZLSUdpM";
  static constexpr const char16_t* kClassName = u"CZLStreamUdpM";
  static constexpr const char16_t* kTypeName = u"ZLStreamUdpM";
  static constexpr const GUID& kLibId = LIBID_ZLSUdpMLib;
  static constexpr const char16_t* kLibraryName = u"ZLSUdpM 1.0 Type Library";
};

// The page keeps the stream library's ProgID prefix, as the configuration
// sheet's callers know it.
struct UdpMPageFacts {
  static constexpr const CLSID& kClsid = CLSID_CZLSPPUdpM;
  static constexpr const char16_t* kLibrary = u"ZLStreams";
  static constexpr const char16_t* kClassName = u"CZLSPPUdpM";
  static constexpr const GUID& kLibId = LIBID_ZLSUdpMLib;
  static constexpr const char16_t* kLibraryName = u"ZLSUdpM 1.0 Type Library";
};

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CZLStreamUdpM>(UdpMFacts::kClsid, &CZLStreamUdpM::Registration()),
    platform::ClassEntryFor<CZLSPPUdpM>(UdpMPageFacts::kClsid, &CZLSPPUdpM::Registration()),
};

}  // namespace

const platform::ClassRegistration& CZLStreamUdpM::Registration() noexcept {
  return zls_transport::StreamClassRegistration<UdpMFacts>();
}

const platform::ClassRegistration& CZLSPPUdpM::Registration() noexcept {
  return zls_transport::PageClassRegistration<UdpMPageFacts>();
}

ZL_MODULE_ENTRY_POINTS(kClasses);
