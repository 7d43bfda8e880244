// CNHLPPTeams: the NHL driver's "Teams" page, the teams of league "1".
// DISABLED "0"/"1" show as "false"/"true"; a cell the operator did not touch
// is written back as stored, and an update is a copy of the stored record,
// so a team keeps its conference and division. A new team's key comes from
// the database; its change row for NEWUPDATE follows once it has one.
#pragma once

#include <span>

#include "CNHLListPage.h"
#include "platform/object.h"

constexpr int IDC_NHL_TEAMS_LIST = 214;
constexpr int IDC_NHL_TEAMS_ADD = 1007;
constexpr int IDC_NHL_TEAMS_DELETE = 1008;

class CNHLPPTeams : public platform::ComObjectRoot<CNHLPPTeams>, public CNHLListPage {
 public:
  CNHLPPTeams();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();
  LRESULT OnAdd() override;

 protected:
  HRESULT FillNewRecord(IXMLDOMNode* record) override;
  HRESULT ApplyPage(QWidget& page) override;
  QString ShownText(int column, const QString& stored) const override;
  HRESULT StoredText(int row, int column, const QString& shown, QString& stored) override;

 private:
  // The NEWUPDATE row of a new team, its UPDATEID resolved by the database.
  HRESULT SendNewTeamChange(const QString& team);
};
