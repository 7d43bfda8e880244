/*
 * Derives a class's registration names: ZLSTcp and CZLStreamTcp give "ZLSTcp.ZLStreamTcp", the
 * same with ".1", and "CZLStreamTcp Object".
 */
#include "TransportRegistration.h"

namespace zls_transport {

ClassNames::ClassNames(const char16_t* library, const char16_t* className) {
  std::u16string_view name(className);
  if (!name.empty() && name.front() == u'C') name.remove_prefix(1);
  versionIndependentProgId = std::u16string(library) + u"." + std::u16string(name);
  progId = versionIndependentProgId + u".1";
  friendlyName = std::u16string(className) + u" Object";
}

}  // namespace zls_transport
