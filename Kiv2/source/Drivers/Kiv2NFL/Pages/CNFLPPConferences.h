// CNFLPPConferences: the NFL driver's "Conferences" page, the CONFERENCES table in the page
// grid. Only the display name is edited; Add and Delete are hidden and do
// nothing, as the league's conferences are the provider's.
#pragma once

#include <span>

#include "CLeagueListPage.h"
#include "platform/object.h"

class CNFLPPConferences : public platform::ComObjectRoot<CNFLPPConferences>,
                          public CLeagueListPage {
 public:
  CNFLPPConferences();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();
  static LeaguePages League();
};
