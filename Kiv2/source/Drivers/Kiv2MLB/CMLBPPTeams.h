// CMLBPPTeams: the MLB driver's "Teams" page, the teams of the league chosen
// in the combo. Where a team has no location, names or MLB id the list shows
// its code; such a cell is written only when the operator edits it, so the
// roster downloads keep reading an empty MLB id as none. A new team is
// written with its change record and the database assigns its TMID.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "CTeamListPage.h"
#include "platform/object.h"

constexpr int IDC_MLB_TEAMS_LIST = 218;
constexpr int IDC_MLB_TEAMS_LEAGUE = 229;
constexpr int IDC_MLB_TEAMS_ADD = 1007;
constexpr int IDC_MLB_TEAMS_DELETE = 1008;

class CMLBPPTeams : public platform::ComObjectRoot<CMLBPPTeams>, public CTeamListPage {
 public:
  CMLBPPTeams();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();

  // "new" in the code, "New Team" in the location, "false" in Disabled.
  LRESULT OnAdd() override;

 protected:
  QString ShownText(int column, const QString& stored) const override;
  std::optional<QString> FillText(int column, const std::vector<QString>& stored,
                                  const std::vector<bool>& present) const override;
  HRESULT AppendNewRecord(RecordSetDocument& document, IXMLDOMNode* record,
                          const std::vector<QString>& fields) override;
};
