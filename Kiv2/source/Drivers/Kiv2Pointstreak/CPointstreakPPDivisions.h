// CPointstreakPPDivisions: the Pointstreak driver's "Divisions" page, the NFL
// driver's division page on this driver's database, dialog and strings: every
// stored division of every league, only the display name edited, Add and
// Delete hidden.
#pragma once

#include <span>

#include "CLeagueListPage.h"
#include "platform/object.h"

class CPointstreakPPDivisions : public platform::ComObjectRoot<CPointstreakPPDivisions>,
                                public CLeagueListPage {
 public:
  CPointstreakPPDivisions();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();
};
