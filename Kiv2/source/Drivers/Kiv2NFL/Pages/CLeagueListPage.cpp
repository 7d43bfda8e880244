/*
 * Binds a generic driver list page to one league: the league's ID and optional editor table go to
 * the grid, and a team page without its own select gets its rows by league. A helper builds the
 * column layout shared by tables whose rows carry short, long and display names and a league ID.
 */
#include "CLeagueListPage.h"

#include <utility>

#include "CSportsDBClient.h"

CLeagueListPage::CLeagueListPage(HMODULE module, platform::PropertyPageResources resources,
                                 ListPageLayout layout, LeaguePages league)
    : CDriverListPage(module, resources, std::move(layout)), league_(std::move(league)) {
  // Reads the member, since the parameter `league` has already been moved from.
  if (league_.editors) Grid().SetEditorTable(*league_.editors);
  Grid().m_bstrLeagueId = QString::fromStdU16String(league_.league);
}

HRESULT CLeagueListPage::QueryStoredSet(IXMLDOMDocument** document) {
  // A TEAMS page shows the league's teams; the other tables are the
  // layout's select.
  if (Layout().table == u"TEAMS" && Layout().select.empty())
    return CSportsDBClient::Instance().SelectTeamsOfLeague(league_.league.c_str(), document);
  // A layout with its own select comes here even when its table is TEAMS.
  return CDriverListPage::QueryStoredSet(document);
}

ListPageLayout LeagueGroupLayout(std::u16string table, std::u16string keyField,
                                 const QString& idCaption, const QString& caption) {
  ListPageLayout layout;
  // The select is built before `table` is moved away; a table "T" gives "SELECT * FROM T".
  // Likewise keyField is copied into the first column before its own move below.
  layout.select = u"SELECT * FROM " + table;
  layout.table = std::move(table);
  layout.columns = {{idCaption, keyField, LVCFMT_CENTER, 90},
                    {QStringLiteral("Short Name"), u"SHORTNAME", LVCFMT_CENTER, 80},
                    {QStringLiteral("Long Name"), u"LONGNAME", LVCFMT_CENTER, 120},
                    {QStringLiteral("Display Name"), u"DISP_NAME", LVCFMT_CENTER, 170},
                    {QStringLiteral("League ID"), u"LGID", LVCFMT_CENTER, 80}};
  layout.keyField = std::move(keyField);
  layout.buttonsHidden = true;
  layout.buttonHandlers = false;
  layout.caption = caption;
  return layout;
}
