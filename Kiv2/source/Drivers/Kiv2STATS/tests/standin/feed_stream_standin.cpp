// Stands in for the stream library's TCP transport, which gives the STATS
// driver its feed stream, until that transport is built: the stream kit's
// fake TCP transport served under the transport's class id.
#include "fake_transport.h"
#include "platform/registrar.h"

namespace {

constexpr CLSID kTcpTransport = {0xBDDDF081, 0x8FE7, 0x456D,
                                 {0x90, 0x0C, 0x6A, 0x09, 0xFA, 0x21, 0xD4, 0x6E}};

constexpr platform::ClassRegistration kStandIn = {
    .friendlyName = u"Feed stream stand-in",
    .threadingModel = u"both"};

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<FakeTransportA>(kTcpTransport, &kStandIn),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
