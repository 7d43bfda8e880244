// The class table of ZLSUdp.so: the UDP stream, registered in the stream
// transport category, and its page.
#include "CZLSPPUdp.h"
#include "CZLStreamUdp.h"
#include "TransportRegistration.h"
#include "platform/object.h"

namespace {

struct UdpFacts {
  static constexpr const CLSID& kClsid = CLSID_CZLStreamUdp;
  static constexpr const char16_t* kLibrary = u"ZLSUdp";
  static constexpr const char16_t* kClassName = u"CZLStreamUdp";
  static constexpr const char16_t* kTypeName = u"ZLStreamUdp";
  static constexpr const GUID& kLibId = LIBID_ZLSUdpLib;
  static constexpr const char16_t* kLibraryName = u"ZLSUdp 1.0 Type Library";
};

// The page keeps the stream library's ProgID prefix, as the configuration
// sheet's callers know it.
struct UdpPageFacts {
  static constexpr const CLSID& kClsid = CLSID_CZLSPPUdp;
  static constexpr const char16_t* kLibrary = u"ZLStreams";
  static constexpr const char16_t* kClassName = u"CZLSPPUdp";
  static constexpr const GUID& kLibId = LIBID_ZLSUdpLib;
  static constexpr const char16_t* kLibraryName = u"ZLSUdp 1.0 Type Library";
};

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CZLStreamUdp>(UdpFacts::kClsid, &CZLStreamUdp::Registration()),
    platform::ClassEntryFor<CZLSPPUdp>(UdpPageFacts::kClsid, &CZLSPPUdp::Registration()),
};

}  // namespace

const platform::ClassRegistration& CZLStreamUdp::Registration() noexcept {
  return zls_transport::StreamClassRegistration<UdpFacts>();
}

const platform::ClassRegistration& CZLSPPUdp::Registration() noexcept {
  return zls_transport::PageClassRegistration<UdpPageFacts>();
}

ZL_MODULE_ENTRY_POINTS(kClasses);
