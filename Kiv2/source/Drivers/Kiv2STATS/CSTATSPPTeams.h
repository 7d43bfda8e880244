// CSTATSPPTeams: the STATS driver's "Teams" page, the teams of one league
// (the framework's team list with the STATS columns).
#pragma once

#include <QString>

#include <span>

#include "CTeamListPage.h"
#include "platform/object.h"

constexpr int IDC_TEAMS_LEAGUE = 231;
constexpr int IDC_TEAMS_LIST = 230;
constexpr int IDC_TEAMS_ADD = 248;
constexpr int IDC_TEAMS_DELETE = 249;

class CSTATSPPTeams : public platform::ComObjectRoot<CSTATSPPTeams>, public CTeamListPage {
 public:
  CSTATSPPTeams();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();

  // The row's fields in stored form: TMID, CODE, LOC, SHORTNAME, LONGNAME,
  // NICKNAME, the ids of the conference and the division, DISABLED.
  HRESULT GetTeamRowFields(int row, QString& teamId, QString& code, QString& location,
                           QString& shortName, QString& longName, QString& nickname,
                           QString& conferenceId, QString& divisionId, QString& disabled);
};
