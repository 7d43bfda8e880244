// CNFLPPTeams: the NFL driver's "Teams" page, the teams of league "1".
// DISABLED "0"/"1" show as "false"/"true" and an untouched cell is written
// back as stored; an update is a copy of the stored record, so a team keeps
// its division, conference and roster code. A new team travels in one
// tracked document with its change row for NEWUPDATE, the database giving
// both their keys; it names no division, as the page has no column for it.
#pragma once

#include <span>

#include "CLeagueListPage.h"
#include "TrackedChange.h"
#include "platform/object.h"

constexpr int IDC_NFL_TEAMS_LIST = 214;
constexpr int IDC_NFL_TEAMS_ADD = 1007;
constexpr int IDC_NFL_TEAMS_DELETE = 1008;

// How a league's new team is sent: the tracked form of its document (the
// record's own text is the layout's newRecordTemplate).
struct NewTeamForm {
  TrackedForm form;
};

class CNFLPPTeams : public platform::ComObjectRoot<CNFLPPTeams>, public CLeagueListPage {
 public:
  CNFLPPTeams();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();
  static LeaguePages League();
  static const NewTeamForm& NewTeam();
  // What a DISABLED value shows: exactly "0" or "false" "false", exactly "1"
  // or "true" "true", any other text itself.
  static QString DisabledText(const QString& stored);

  LRESULT OnAdd() override;

 protected:
  CNFLPPTeams(HMODULE module, platform::PropertyPageResources resources, ListPageLayout layout,
              LeaguePages league, const NewTeamForm& newTeam);
  QString ShownText(int column, const QString& stored) const override;
  HRESULT FillNewRecord(IXMLDOMNode* record) override;
  HRESULT AppendNewRecord(RecordSetDocument& document, IXMLDOMNode* record,
                          const std::vector<QString>& fields) override;

 private:
  const NewTeamForm& newTeam_;
};
