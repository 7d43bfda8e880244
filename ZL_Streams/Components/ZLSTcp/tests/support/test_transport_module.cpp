// The fixture module that registers CTestTransport in the transport
// category, for tests that bind it by `Type` through the stream object.
#include "test_transport.h"
#include "platform/object.h"

namespace {

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CTestTransport>(CLSID_CTestTransport, &CTestTransport::Registration()),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
