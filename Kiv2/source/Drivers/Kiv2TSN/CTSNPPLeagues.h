// CTSNPPLeagues: the TSN driver's "Leagues" page, the LEAGUES table in the
// page grid. Operators correct the short name, description, display name and
// sport of the feed's leagues; Add and Delete stay hidden.
#pragma once

#include <span>

#include "CDriverListPage.h"
#include "platform/object.h"

constexpr int IDC_TSN_LEAGUES_LIST = 229;
constexpr int IDC_TSN_LEAGUES_ADD = 244;
constexpr int IDC_TSN_LEAGUES_DELETE = 245;

class CTSNPPLeagues : public platform::ComObjectRoot<CTSNPPLeagues>, public CDriverListPage {
 public:
  CTSNPPLeagues();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();
};
