/*
 * Describes the teams table to the framework's team list, which does the loading, editing and
 * saving from that description. Layout names the table, its key and the columns in order; the
 * constructor adds which columns hold the conference, the division and the disabled mark.
 * GetTeamRowFields hands out one row's values by name and depends on the column order in Layout.
 */
#include "CSTATSPPTeams.h"

#include <vector>

namespace {

constexpr platform::PropertyPageResources kResources{125, 126, 128, 127};
// These numbers are one higher than the positions in Layout's column list and in the fields of
// GetTeamRowFields: Conf is entry 6 there and column 7 here. Moving a column means changing all
// three places.
constexpr int kConferenceColumn = 7;
constexpr int kDivisionColumn = 8;
constexpr int kDisabledColumn = 9;

}  // namespace

ListPageLayout CSTATSPPTeams::Layout() {
  ListPageLayout layout;
  layout.table = u"TEAMS";
  layout.keyField = u"TMID";
  layout.pageKind = stats_page_kind::kTeams;
  layout.checkBoxes = true;
  layout.columns = {{QStringLiteral("Team ID"), u"TMID", LVCFMT_CENTER, 60},
                    {QStringLiteral("Code"), u"CODE", LVCFMT_CENTER, 50},
                    {QStringLiteral("Location"), u"LOC", LVCFMT_LEFT, 60},
                    {QStringLiteral("Short Name"), u"SHORTNAME", LVCFMT_CENTER, 60},
                    {QStringLiteral("Long Name"), u"LONGNAME", LVCFMT_LEFT, 80},
                    {QStringLiteral("Nickname"), u"NICKNAME", LVCFMT_LEFT, 80},
                    {QStringLiteral("Conf"), u"CONFID", LVCFMT_LEFT, 40},
                    {QStringLiteral("Div"), u"DIVID", LVCFMT_LEFT, 60},
                    {QStringLiteral("Disabled"), u"DISABLED", LVCFMT_CENTER, 60}};
  // The rank is the feed's: carried from the stored record, also when empty.
  layout.storedKeepFields = {u"TMRANK"};
  // A new team belongs to the selected league.
  layout.newRecordFields = {u"LGID"};
  layout.addText = QStringLiteral("New Team");
  layout.addColumn = 4;
  layout.listId = IDC_TEAMS_LIST;
  layout.addButtonId = IDC_TEAMS_ADD;
  layout.deleteButtonId = IDC_TEAMS_DELETE;
  layout.buttonsHidden = true;
  layout.caption = QStringLiteral("STATS Teams");
  return layout;
}

CSTATSPPTeams::CSTATSPPTeams()
    : CTeamListPage(ThisModule(), kResources, Layout(),
                    {kConferenceColumn, kDivisionColumn, kDisabledColumn, IDC_TEAMS_LEAGUE, 30}) {}

HRESULT CSTATSPPTeams::GetTeamRowFields(int row, QString& teamId, QString& code, QString& location,
                                        QString& shortName, QString& longName, QString& nickname,
                                        QString& conferenceId, QString& divisionId,
                                        QString& disabled) {
  std::vector<QString> fields;
  const HRESULT hr = GetRowFields(row, fields);
  if (FAILED(hr)) return hr;
  // The assignments below use indexes 0 to 8, one for each column in Layout, so any other count is
  // refused before an output is touched.
  if (fields.size() != 9) return E_UNEXPECTED;
  teamId = fields[0];
  code = fields[1];
  location = fields[2];
  shortName = fields[3];
  longName = fields[4];
  nickname = fields[5];
  conferenceId = fields[6];
  divisionId = fields[7];
  disabled = fields[8];
  return S_OK;
}
