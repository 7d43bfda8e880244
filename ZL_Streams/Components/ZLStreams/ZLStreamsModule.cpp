// The class table of ZLStreams.so and its four entry points.
#include "CZLSBuffer.h"
#include "CZLSConfig.h"
#include "CZLSPPGeneral.h"
#include "CZLSPPMntrBuffer.h"
#include "CZLSPPMntrEvents.h"
#include "CZLSPPMonitor.h"
#include "CZLSPPProtocols.h"
#include "CZLSPSMonitor.h"
#include "CZLSPropertySheet.h"
#include "CZLSProtocolCommand.h"
#include "CZLSProtocols.h"
#include "CZLSScriptUtil.h"
#include "CZLStream.h"
#include "CZLStreams.h"
#include "platform/object.h"
#include "platform/registrar.h"

namespace {

// Each row names its class three times: as the template argument, in the CLSID and in the
// Registration call. The three must agree, because a CLSID copied from another row still compiles.
// A row takes the address of the object that Registration() refers to, not a copy of it. A new
// class needs its header included above and a row here; the array takes its length from the rows,
// so there is no count to keep in step.
const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CZLStream>(CLSID_CZLStream, &CZLStream::Registration()),
    platform::ClassEntryFor<CZLStreams>(CLSID_CZLStreams, &CZLStreams::Registration()),
    platform::ClassEntryFor<CZLSProtocols>(CLSID_CZLSProtocols, &CZLSProtocols::Registration()),
    platform::ClassEntryFor<CZLSScriptUtil>(CLSID_CZLSScriptUtil, &CZLSScriptUtil::Registration()),
    platform::ClassEntryFor<CZLSProtocolCommand>(CLSID_CZLSProtocolCommand,
                                                 &CZLSProtocolCommand::Registration()),
    platform::ClassEntryFor<CZLSBuffer>(CLSID_CZLSBuffer, &CZLSBuffer::Registration()),
    platform::ClassEntryFor<CZLSConfig>(CLSID_CZLSConfig, &CZLSConfig::Registration()),
    platform::ClassEntryFor<CZLSPPGeneral>(CLSID_CZLSPPGeneral, &CZLSPPGeneral::Registration()),
    platform::ClassEntryFor<CZLSPPMntrBuffer>(CLSID_CZLSPPMntrBuffer,
                                              &CZLSPPMntrBuffer::Registration()),
    platform::ClassEntryFor<CZLSPPMntrEvents>(CLSID_CZLSPPMntrEvents,
                                              &CZLSPPMntrEvents::Registration()),
    platform::ClassEntryFor<CZLSPPMonitor>(CLSID_CZLSPPMonitor, &CZLSPPMonitor::Registration()),
    platform::ClassEntryFor<CZLSPSMonitor>(CLSID_CZLSPSMonitor, &CZLSPSMonitor::Registration()),
    platform::ClassEntryFor<CZLSPPProtocols>(CLSID_CZLSPPProtocols,
                                             &CZLSPPProtocols::Registration()),
    platform::ClassEntryFor<CZLSPropertySheet>(CLSID_CZLSPropertySheet,
                                               &CZLSPropertySheet::Registration()),
};

}  // namespace

// Stands outside the unnamed namespace, since entry points need external linkage to be found from
// outside the module; the table itself stays private to this source and is reached by name.
ZL_MODULE_ENTRY_POINTS(kClasses);
