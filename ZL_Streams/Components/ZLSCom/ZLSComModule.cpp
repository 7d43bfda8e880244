// The class table of ZLSCom.so: the serial-port stream, registered in the
// stream transport category, and its page.
#include "CZLSPPCom.h"
#include "CZLStreamCom.h"
#include "TransportRegistration.h"
#include "platform/object.h"

namespace {

// Passed as a type: StreamClassRegistration takes these constants as its template argument, so
// they need no object.
struct ComFacts {
  static constexpr const CLSID& kClsid = CLSID_CZLStreamCom;
  static constexpr const char16_t* kLibrary = u"ZLSCom";
  static constexpr const char16_t* kClassName = u"CZLStreamCom";
  static constexpr const char16_t* kTypeName = u"ZLStreamCom";
  static constexpr const GUID& kLibId = LIBID_ZLSComLib;
  static constexpr const char16_t* kLibraryName = u"ZLSCom 1.0 Type Library";
};

// The page's facts have no kTypeName, unlike the stream's; the library id and names must agree
// with those of ComFacts, as both classes belong to one library.
struct ComPageFacts {
  static constexpr const CLSID& kClsid = CLSID_CZLSPPCom;
  static constexpr const char16_t* kLibrary = u"ZLSCom";
  static constexpr const char16_t* kClassName = u"CZLSPPCom";
  static constexpr const GUID& kLibId = LIBID_ZLSComLib;
  static constexpr const char16_t* kLibraryName = u"ZLSCom 1.0 Type Library";
};

// Pairs each CLSID with its class's registration. Both Registration functions are called while
// this table is initialised, so they must not depend on the table.
const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CZLStreamCom>(ComFacts::kClsid, &CZLStreamCom::Registration()),
    platform::ClassEntryFor<CZLSPPCom>(ComPageFacts::kClsid, &CZLSPPCom::Registration()),
};

}  // namespace

// Defined here because ComFacts is visible only in this source file.
const platform::ClassRegistration& CZLStreamCom::Registration() noexcept {
  return zls_transport::StreamClassRegistration<ComFacts>();
}

const platform::ClassRegistration& CZLSPPCom::Registration() noexcept {
  return zls_transport::PageClassRegistration<ComPageFacts>();
}

ZL_MODULE_ENTRY_POINTS(kClasses);
