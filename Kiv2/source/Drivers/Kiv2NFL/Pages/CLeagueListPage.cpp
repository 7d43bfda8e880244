#include "CLeagueListPage.h"

#include "CSportsDBClient.h"

CLeagueListPage::CLeagueListPage(HMODULE module, platform::PropertyPageResources resources,
                                 ListPageLayout layout, LeaguePages league)
    : CDriverListPage(module, resources, std::move(layout)), league_(std::move(league)) {
  if (league_.editors) Grid().SetEditorTable(*league_.editors);
  Grid().m_bstrLeagueId = QString::fromStdU16String(league_.league);
}

HRESULT CLeagueListPage::QueryStoredSet(IXMLDOMDocument** document) {
  // A TEAMS page shows the league's teams; the other tables are the
  // layout's select.
  if (Layout().table == u"TEAMS" && Layout().select.empty())
    return CSportsDBClient::Instance().SelectTeamsOfLeague(league_.league.c_str(), document);
  return CDriverListPage::QueryStoredSet(document);
}
