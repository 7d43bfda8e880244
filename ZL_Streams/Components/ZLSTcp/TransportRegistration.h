// The registration of a transport's classes: what a transport's module puts
// in its class table, built from the class's facts so that every transport
// registers the same way.
//
//   struct ComFacts {
//     static constexpr const CLSID& kClsid = CLSID_CZLStreamCom;
//     static constexpr const char16_t* kLibrary = u"ZLSCom";          // ProgID prefix
//     static constexpr const char16_t* kClassName = u"CZLStreamCom";
//     static constexpr const char16_t* kTypeName = u"ZLStreamCom";    // category entry
//     static constexpr const GUID& kLibId = LIBID_ZLSComLib;
//     static constexpr const char16_t* kLibraryName = u"ZLSCom 1.0 Type Library";
//   };
//   platform::ClassEntryFor<CZLStreamCom>(ComFacts::kClsid, &StreamClassRegistration<ComFacts>())
//
// A stream class gets the ProgIDs "<library>.<class name without its C>.1"
// and "<library>.<class name without its C>", the friendly name
// "<class name> Object", the threading model "both", the type library, and
// the stream categories: the transport category, safe for scripting and
// safe for initializing, each written with the class's type name under
// "Component Categories" (the stream configuration lists that key) and
// removed with everything below it on unregistration. A page class gets the
// same names with the threading model "apartment" and no category.
#pragma once

#include <string>

#include "CZLCategoryClasses.h"
#include "Zls.h"
#include "platform/categories.h"
#include "platform/registrar.h"

namespace zls_transport {

// The stream categories, in the order they are registered.
inline constexpr ZLCategoryMapEntry kStreamCategories[] = {
    {ZL_CATEGORY_IMPLEMENTED, &CATID_ZLStream},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_SafeForScripting},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_SafeForInitializing},
    {0, nullptr},
};

// The names a class registers under; they live as long as the module.
struct ClassNames {
  ClassNames(const char16_t* library, const char16_t* className);
  std::u16string progId;
  std::u16string versionIndependentProgId;
  std::u16string friendlyName;
};

template <class Facts>
HRESULT UpdateStreamCategories(REFCLSID clsid, bool registering) {
  return CZLCategoryClasses::UpdateRegistry(clsid, kStreamCategories, Facts::kTypeName, registering);
}

template <class Facts>
platform::ClassRegistration MakeRegistration(const ClassNames& names, const char16_t* threading,
                                             HRESULT (*hook)(REFCLSID, bool)) {
  platform::ClassRegistration registration;
  registration.progId = names.progId.c_str();
  registration.versionIndependentProgId = names.versionIndependentProgId.c_str();
  registration.friendlyName = names.friendlyName.c_str();
  registration.threadingModel = threading;
  registration.typeLibId = &Facts::kLibId;
  registration.typeLibMajor = 1;
  registration.typeLibMinor = 0;
  registration.typeLibName = Facts::kLibraryName;
  registration.hook = hook;
  return registration;
}

// Built on first use (thread-safe) and kept for the module's life.
template <class Facts>
const platform::ClassRegistration& StreamClassRegistration() {
  static const ClassNames names(Facts::kLibrary, Facts::kClassName);
  static const platform::ClassRegistration registration =
      MakeRegistration<Facts>(names, u"both", &UpdateStreamCategories<Facts>);
  return registration;
}

template <class Facts>
const platform::ClassRegistration& PageClassRegistration() {
  static const ClassNames names(Facts::kLibrary, Facts::kClassName);
  static const platform::ClassRegistration registration =
      MakeRegistration<Facts>(names, u"apartment", nullptr);
  return registration;
}

}  // namespace zls_transport
