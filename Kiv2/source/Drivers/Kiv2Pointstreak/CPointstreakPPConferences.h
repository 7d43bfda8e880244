// CPointstreakPPConferences: the Pointstreak driver's "Conferences" page, the NFL
// driver's conference page on this driver's database, dialog and strings: every
// stored conference of every league, only the display name edited, Add and
// Delete hidden.
#pragma once

#include <span>

#include "CLeagueListPage.h"
#include "platform/object.h"

class CPointstreakPPConferences : public platform::ComObjectRoot<CPointstreakPPConferences>,
                                  public CLeagueListPage {
 public:
  CPointstreakPPConferences();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();
};
