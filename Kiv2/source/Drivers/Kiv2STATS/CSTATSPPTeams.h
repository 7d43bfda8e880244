// CSTATSPPTeams: the STATS driver's "Teams" page, the teams of one league.
// Conferences and divisions are shown by their short names and stored by
// their ids; DISABLED "0"/"1" show as "false"/"true". A cell the operator
// did not touch is written back as stored, so a team shown "false" for a
// stored "0" is not rewritten; a short name is mapped to its id only when its
// cell was edited, and one that names two entries of the league is refused.
#pragma once

#include <QString>

#include <span>
#include <vector>

#include "CDriverListPage.h"
#include "platform/comptr.h"
#include "platform/object.h"

class QComboBox;

constexpr int IDC_TEAMS_LEAGUE = 231;
constexpr int IDC_TEAMS_LIST = 230;
constexpr int IDC_TEAMS_ADD = 248;
constexpr int IDC_TEAMS_DELETE = 249;

class CSTATSPPTeams : public platform::ComObjectRoot<CSTATSPPTeams>, public CDriverListPage {
 public:
  CSTATSPPTeams();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();

  int LeagueIndex = -1;
  std::vector<QString> LeagueIdArray;

  BOOL OnInitDialog(QWidget& page) override;
  HRESULT FillLeagueCombo();
  HRESULT FillList() override;
  LRESULT OnAdd() override;
  HRESULT OnLeagueChanged();
  // The row's fields in stored form: TMID, CODE, LOC, SHORTNAME, LONGNAME,
  // NICKNAME, the ids of the conference and the division, DISABLED.
  HRESULT GetTeamRowFields(int row, QString& teamId, QString& code, QString& location,
                           QString& shortName, QString& longName, QString& nickname,
                           QString& conferenceId, QString& divisionId, QString& disabled);

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  HRESULT QueryStoredSet(IXMLDOMDocument** document) override;
  HRESULT FillNewRecord(IXMLDOMNode* record) override;
  QString ShownText(int column, const QString& stored) const override;
  HRESULT StoredText(int row, int column, const QString& shown, QString& stored) override;

 private:
  QString SelectedLeague() const;
  QComboBox* LeagueCombo() const;

  // The league's conferences and divisions as the last fill read them.
  platform::ComPtr<IXMLDOMDocument> conferences_;
  platform::ComPtr<IXMLDOMDocument> divisions_;
};
