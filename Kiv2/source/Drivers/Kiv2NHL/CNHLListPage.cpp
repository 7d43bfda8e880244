/*
 * Binds the framework's list page to league `kNHLLeagueId`: the grid gets its editors and league
 * id before the base class initialises the page, and three tables are queried through
 * CSportsDBClient while any other falls to the base.
 */
#include "CNHLListPage.h"

#include "CSportsDBClient.h"
#include "NHLPageEditors.h"

BOOL CNHLListPage::OnInitDialog(QWidget& page) {
  Grid().SetEditorTable(NHLPageEditors());
  Grid().m_bstrLeagueId = QString::fromUtf16(kNHLLeagueId);
  return CDriverListPage::OnInitDialog(page);
}

HRESULT CNHLListPage::QueryStoredSet(IXMLDOMDocument** document) {
  auto& client = CSportsDBClient::Instance();
  const std::u16string& table = Layout().table;
  if (table == u"CONFERENCES") return client.SelectConferences(kNHLLeagueId, document, true);
  if (table == u"DIVISIONS") return client.SelectDivisions(kNHLLeagueId, document, true);
  if (table == u"TEAMS") return client.SelectTeamsOfLeague(kNHLLeagueId, document);
  return CDriverListPage::QueryStoredSet(document);
}
