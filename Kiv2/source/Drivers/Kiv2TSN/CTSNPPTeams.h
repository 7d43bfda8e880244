// CTSNPPTeams: the TSN driver's "Teams" page, the teams of one league with
// their rank (the framework's team list with the TSN columns: the rank in
// column 2 moves the later columns one place right).
#pragma once

#include <QString>

#include <span>
#include <vector>

#include "CTeamListPage.h"
#include "platform/object.h"

constexpr int IDC_TSN_TEAMS_LEAGUE = 231;
constexpr int IDC_TSN_TEAMS_LIST = 230;
constexpr int IDC_TSN_TEAMS_ADD = 248;
constexpr int IDC_TSN_TEAMS_DELETE = 249;

class CTSNPPTeams : public platform::ComObjectRoot<CTSNPPTeams>, public CTeamListPage {
 public:
  CTSNPPTeams();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();
  static constexpr int kConferenceColumn = 8;
  static constexpr int kDivisionColumn = 9;
  static constexpr int kDisabledColumn = 10;

  // The row's ten fields in stored form: TMID, TMRANK, CODE, LOC,
  // SHORTNAME, LONGNAME, NICKNAME, CONFID, DIVID, DISABLED.
  using CDriverListPage::GetRowFields;
};
