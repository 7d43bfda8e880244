// The class table of ZLSHttp.so: the HTTP stream, registered in the stream
// transport category, and its page.
#include "CZLSPPHttp.h"
#include "CZLStreamHttp.h"
#include "TransportRegistration.h"
#include "platform/object.h"

namespace {

struct HttpFacts {
  static constexpr const CLSID& kClsid = CLSID_CZLStreamHttp;
  static constexpr const char16_t* kLibrary = u"ZLSHttp";
  static constexpr const char16_t* kClassName = u"CZLStreamHttp";
  static constexpr const char16_t* kTypeName = u"ZLStreamHttp";
  static constexpr const GUID& kLibId = LIBID_ZLSHttpLib;
  static constexpr const char16_t* kLibraryName = u"ZLSHttp 1.0 Type Library";
};

struct HttpPageFacts {
  static constexpr const CLSID& kClsid = CLSID_CZLSPPHttp;
  static constexpr const char16_t* kLibrary = u"ZLSHttp";
  static constexpr const char16_t* kClassName = u"CZLSPPHttp";
  static constexpr const GUID& kLibId = LIBID_ZLSHttpLib;
  static constexpr const char16_t* kLibraryName = u"ZLSHttp 1.0 Type Library";
};

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CZLStreamHttp>(HttpFacts::kClsid, &CZLStreamHttp::Registration()),
    platform::ClassEntryFor<CZLSPPHttp>(HttpPageFacts::kClsid, &CZLSPPHttp::Registration()),
};

}  // namespace

const platform::ClassRegistration& CZLStreamHttp::Registration() noexcept {
  return zls_transport::StreamClassRegistration<HttpFacts>();
}

const platform::ClassRegistration& CZLSPPHttp::Registration() noexcept {
  return zls_transport::PageClassRegistration<HttpPageFacts>();
}

ZL_MODULE_ENTRY_POINTS(kClasses);
