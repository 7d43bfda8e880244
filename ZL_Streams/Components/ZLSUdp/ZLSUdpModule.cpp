// The class table of ZLSUdp.so: the UDP stream, registered in the stream
// transport category.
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

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CZLStreamUdp>(UdpFacts::kClsid, &CZLStreamUdp::Registration()),
};

}  // namespace

const platform::ClassRegistration& CZLStreamUdp::Registration() noexcept {
  return zls_transport::StreamClassRegistration<UdpFacts>();
}

ZL_MODULE_ENTRY_POINTS(kClasses);
