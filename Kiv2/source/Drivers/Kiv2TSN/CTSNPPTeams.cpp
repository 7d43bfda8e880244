/*
 * Describes the teams list as data and leaves the running of the page to CTeamListPage. The
 * constructor passes it the layout and the numbers of the conference, division and disabled
 * columns, then gives the grid the TSN editor table, whose kTeams entries are numbered for these
 * columns.
 */
#include "CTSNPPTeams.h"

#include "TsnPageEditors.h"

namespace {

constexpr platform::PropertyPageResources kResources{125, 126, 128, 127};

}  // namespace

ListPageLayout CTSNPPTeams::Layout() {
  ListPageLayout layout;
  layout.table = u"TEAMS";
  layout.keyField = u"TMID";
  layout.pageKind = stats_page_kind::kTeams;
  layout.checkBoxes = true;
  // The order is a contract: counted from 1, Conf is 8, Div 9 and Disabled 10, as in the class
  // constants and in the kTeams entries of TsnPageEditors. A column added or moved here needs
  // those numbers changed too.
  layout.columns = {{QStringLiteral("Team ID"), u"TMID", LVCFMT_CENTER, 60},
                    {QStringLiteral("Rank"), u"TMRANK", LVCFMT_CENTER, 40},
                    {QStringLiteral("Code"), u"CODE", LVCFMT_CENTER, 50},
                    {QStringLiteral("Location"), u"LOC", LVCFMT_LEFT, 60},
                    {QStringLiteral("Short Name"), u"SHORTNAME", LVCFMT_CENTER, 60},
                    {QStringLiteral("Long Name"), u"LONGNAME", LVCFMT_LEFT, 80},
                    {QStringLiteral("Nickname"), u"NICKNAME", LVCFMT_LEFT, 80},
                    {QStringLiteral("Conf"), u"CONFID", LVCFMT_LEFT, 40},
                    {QStringLiteral("Div"), u"DIVID", LVCFMT_LEFT, 60},
                    {QStringLiteral("Disabled"), u"DISABLED", LVCFMT_CENTER, 60}};
  // The rank is the feed's and may be missing: it then reads as empty.
  layout.optionalFields = {u"TMRANK"};
  // A new team belongs to the selected league.
  layout.newRecordFields = {u"LGID"};
  layout.addText = QStringLiteral("New Team");
  layout.addColumn = 5;
  layout.listId = IDC_TSN_TEAMS_LIST;
  layout.addButtonId = IDC_TSN_TEAMS_ADD;
  layout.deleteButtonId = IDC_TSN_TEAMS_DELETE;
  layout.buttonsHidden = true;
  layout.caption = QStringLiteral("TSN Teams");
  return layout;
}

CTSNPPTeams::CTSNPPTeams()
    : CTeamListPage(
          ThisModule(), kResources, Layout(),
          {kConferenceColumn, kDivisionColumn, kDisabledColumn, IDC_TSN_TEAMS_LEAGUE, 30}) {
  Grid().SetEditorTable(TsnPageEditors());
}
