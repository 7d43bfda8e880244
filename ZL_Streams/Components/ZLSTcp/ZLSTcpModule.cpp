// The class table of ZLSTcp.so: the TCP stream, registered in the stream
// transport category, its HTTP tunnel and their pages.
#include "CZLSPPHttpTunnel.h"
#include "CZLSPPTcp.h"
#include "CZLStreamTcp.h"
#include "CZLStreamTcpHttpTunnel.h"
#include "TransportRegistration.h"
#include "platform/object.h"

namespace {

// Compile-time facts for the StreamClassRegistration template: kClassName shapes the ProgIDs and
// friendly name, while kTypeName goes into the category entries.
struct TcpFacts {
  static constexpr const CLSID& kClsid = CLSID_CZLStreamTcp;
  static constexpr const char16_t* kLibrary = u"ZLSTcp";
  static constexpr const char16_t* kClassName = u"CZLStreamTcp";
  static constexpr const char16_t* kTypeName = u"ZLStreamTcp";
  static constexpr const GUID& kLibId = LIBID_ZLSTcpLib;
  static constexpr const char16_t* kLibraryName = u"ZLSTcp 1.0 Type Library";
};

// The entries are given the address of what each Registration() returns, so it must return a
// reference to a lasting object, not a temporary.
const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CZLStreamTcp>(TcpFacts::kClsid, &CZLStreamTcp::Registration()),
    platform::ClassEntryFor<CZLStreamTcpHttpTunnel>(CLSID_CZLStreamTcpHttpTunnel,
                                                    &CZLStreamTcpHttpTunnel::Registration()),
    platform::ClassEntryFor<CZLSPPTcp>(CLSID_CZLSPPTcp, &CZLSPPTcp::Registration()),
    platform::ClassEntryFor<CZLSPPHttpTunnel>(CLSID_CZLSPPHttpTunnel, &CZLSPPHttpTunnel::Registration()),
};

}  // namespace

// TcpFacts is visible in this file alone, so the definition has to stand here. The first call,
// made while kClasses is initialized, builds the function statics; later calls return the same
// object.
const platform::ClassRegistration& CZLStreamTcp::Registration() noexcept {
  return zls_transport::StreamClassRegistration<TcpFacts>();
}

ZL_MODULE_ENTRY_POINTS(kClasses);
