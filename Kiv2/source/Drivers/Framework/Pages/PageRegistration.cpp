#include "PageRegistration.h"

PageRegistration::PageRegistration(std::u16string_view library, std::u16string_view className,
                                   const GUID* typeLib, const GUID* appId,
                                   std::u16string_view progId) {
  if (progId.empty()) {
    std::u16string_view bare = className;
    if (!bare.empty() && bare.front() == u'C') bare.remove_prefix(1);
    versionIndependent_ = std::u16string(library) + u"." + std::u16string(bare);
  } else {
    versionIndependent_ = progId;
  }
  progId_ = versionIndependent_ + u".1";
  friendlyName_ = std::u16string(className) + u" Object";
  registration_.progId = progId_.c_str();
  registration_.versionIndependentProgId = versionIndependent_.c_str();
  registration_.friendlyName = friendlyName_.c_str();
  registration_.threadingModel = u"apartment";
  registration_.typeLibId = typeLib;
  registration_.appId = appId;
  // The application is the module's: its name stays the library's, not the
  // file name the registrar would put there for a page registered last.
  if (appId) {
    appName_ = library;
    registration_.appName = appName_.c_str();
  }
}
