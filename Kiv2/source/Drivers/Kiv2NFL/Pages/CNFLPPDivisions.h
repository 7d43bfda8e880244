// CNFLPPDivisions: the NFL driver's "Divisions" page, the DIVISIONS table in the page
// grid. Only the display name is edited; Add and Delete are hidden and do
// nothing, as the league's divisions are the provider's.
#pragma once

#include <span>

#include "CLeagueListPage.h"
#include "platform/object.h"

class CNFLPPDivisions : public platform::ComObjectRoot<CNFLPPDivisions>, public CLeagueListPage {
 public:
  CNFLPPDivisions();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();
  static LeaguePages League();
};
