// CNHLPPDivisions: the NHL driver's "Divisions" page, the DIVISIONS of
// league "1" in the page grid. Only the display name is edited; Add and
// Delete are hidden and do nothing.
#pragma once

#include <span>

#include "CNHLListPage.h"
#include "platform/object.h"

class CNHLPPDivisions : public platform::ComObjectRoot<CNHLPPDivisions>, public CNHLListPage {
 public:
  CNHLPPDivisions();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();
};
