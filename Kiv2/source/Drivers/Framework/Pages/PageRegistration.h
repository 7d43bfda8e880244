// The registration of a driver page class: from the library and class names
// the versioned ProgID "<library>.<class without its leading C>.1", the
// version-independent one (whose CurVer names the versioned), the friendly
// name "<class> Object", ThreadingModel "apartment", the module's AppID and
// type library. An explicit version-independent ProgID replaces the rule.
// Kept as a static object of the module's class table.
#pragma once

#include <string>
#include <string_view>

#include "platform/registrar.h"

class PageRegistration {
 public:
  PageRegistration(std::u16string_view library, std::u16string_view className, const GUID* typeLib,
                   const GUID* appId, std::u16string_view progId = {});
  PageRegistration(const PageRegistration&) = delete;
  PageRegistration& operator=(const PageRegistration&) = delete;

  const platform::ClassRegistration* Get() const { return &registration_; }
  const std::u16string& ProgId() const { return progId_; }
  const std::u16string& VersionIndependentProgId() const { return versionIndependent_; }
  const std::u16string& FriendlyName() const { return friendlyName_; }

 private:
  std::u16string progId_;
  std::u16string versionIndependent_;
  std::u16string friendlyName_;
  std::u16string appName_;
  platform::ClassRegistration registration_;
};
