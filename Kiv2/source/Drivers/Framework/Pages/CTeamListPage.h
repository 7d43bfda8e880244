// CTeamListPage: the "Teams" page of a driver, the teams of one league chosen
// in a league combo. Conferences and divisions are shown by their short
// names and stored by their ids; DISABLED "0"/"1" show as "false"/"true". A
// cell the operator did not touch is written back as stored, so a team shown
// "false" for a stored "0" is not rewritten; a short name is mapped to its id
// only when its cell was edited, and one that names two entries of the
// league is refused. Drivers differ in their columns, which the layout and
// TeamColumns give.
#pragma once

#include <QString>

#include <vector>

#include "CDriverListPage.h"
#include "platform/comptr.h"

class QComboBox;

struct TeamColumns {
  int conference = 0;  // the conference's short name (CONFID)
  int division = 0;    // the division's short name (DIVID)
  int disabled = 0;    // DISABLED, toggled
  int comboId = 0;     // the league combo
  int comboCharacters = 30;
};

// The columns the football, baseball and hockey Teams pages open with: Team
// ID, Rank, Code, Location, Short Name, Long Name, Nickname and Disabled.
std::vector<ListPageColumn> TeamListColumns();

class CTeamListPage : public CDriverListPage {
 public:
  int LeagueIndex = -1;
  std::vector<QString> LeagueIdArray;

  BOOL OnInitDialog(QWidget& page) override;
  HRESULT FillLeagueCombo();
  HRESULT FillList() override;
  LRESULT OnAdd() override;
  HRESULT OnLeagueChanged();
  const TeamColumns& Columns() const { return columns_; }

 protected:
  CTeamListPage(HMODULE module, platform::PropertyPageResources resources, ListPageLayout layout,
                TeamColumns columns);

  QWidget* CreatePageWidget(QWidget* parent) override;
  HRESULT ApplyPage(QWidget& page) override;
  HRESULT QueryStoredSet(IXMLDOMDocument** document) override;
  HRESULT FillNewRecord(IXMLDOMNode* record) override;
  QString ShownText(int column, const QString& stored) const override;
  HRESULT StoredText(int row, int column, const QString& shown, QString& stored) override;

  QString SelectedLeague() const;
  QComboBox* LeagueCombo() const;
  // "Add" only while a league is chosen.
  void EnableAdd();

 private:
  TeamColumns columns_;
  // The league's conferences and divisions as the last fill read them.
  platform::ComPtr<IXMLDOMDocument> conferences_;
  platform::ComPtr<IXMLDOMDocument> divisions_;
};
