// CNHLPPConferences: the NHL driver's "Conferences" page, the CONFERENCES of
// league "1" in the page grid. Only the display name is edited; Add and
// Delete are hidden and do nothing.
#pragma once

#include <span>

#include "CNHLListPage.h"
#include "platform/object.h"

class CNHLPPConferences : public platform::ComObjectRoot<CNHLPPConferences>, public CNHLListPage {
 public:
  CNHLPPConferences();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();
};
