/*
 * Supplies the static data behind the collection class: its registration record and the criteria
 * for the objects it takes as items.
 */
#include "CZLSProtocols.h"

#include "platform/categories.h"
#include "platform/registrar.h"

namespace {

// Hosts that check these categories take them as a promise that scripts may drive the object and
// initialise it with untrusted data.
constexpr CATID kSafeCategories[] = {CATID_SafeForScripting, CATID_SafeForInitializing};

constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLStreams.ZLSProtocols.1",
    .versionIndependentProgId = u"ZLStreams.ZLSProtocols",
    .friendlyName = u"CZLSProtocols Object",
    .threadingModel = u"both",
    .typeLibId = &LIBID_Zls,
    .typeLibName = u"ZLStreams 1.0 Type Library",
    .implementedCategories = kSafeCategories,
};

constexpr CATID kProtocolCategories[] = {CATID_ZLSProtocol};
constexpr CZLAllowedClasses kItemClasses{{}, kProtocolCategories, &IID_IZLSProtocol, false};

}  // namespace

const platform::ClassRegistration& CZLSProtocols::Registration() noexcept { return kRegistration; }

const CZLAllowedClasses& CZLSProtocols::ItemClasses() noexcept { return kItemClasses; }
