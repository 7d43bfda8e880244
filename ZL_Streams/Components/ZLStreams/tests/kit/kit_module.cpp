// The class table of ZLSTestKit.so.
#include "fake_pages.h"
#include "fake_protocol.h"
#include "fake_transport.h"
#include "kit_probe.h"
#include "platform/object.h"
#include "platform/registrar.h"

namespace {

// Defined here because KitProbe, unlike the fakes below, declares no Registration() of its own.
// The table takes its address, so it needs static storage.
constexpr platform::ClassRegistration kProbeRegistration{
    .friendlyName = u"KitProbe Object",
    .threadingModel = u"both",
};

// Each row ties a CLSID to the class that implements it and to its registration data. A class
// added to the kit needs a row here, since this table is what the entry points are given.
const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<FakeTransportA>(CLSID_FakeTransportA, &FakeTransportA::Registration()),
    platform::ClassEntryFor<FakeTransportB>(CLSID_FakeTransportB, &FakeTransportB::Registration()),
    platform::ClassEntryFor<FakeTransportC>(CLSID_FakeTransportC, &FakeTransportC::Registration()),
    platform::ClassEntryFor<FakeProtocol>(CLSID_FakeProtocol, &FakeProtocol::Registration()),
    platform::ClassEntryFor<FakeProtocol2>(CLSID_FakeProtocol2, &FakeProtocol2::Registration()),
    platform::ClassEntryFor<FakePageA>(CLSID_FakePageA, &FakePageA::Registration()),
    platform::ClassEntryFor<FakePageB>(CLSID_FakePageB, &FakePageB::Registration()),
    platform::ClassEntryFor<KitProbe>(CLSID_KitProbe, &kProbeRegistration),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
