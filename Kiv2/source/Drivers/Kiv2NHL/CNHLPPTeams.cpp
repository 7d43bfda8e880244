/*
 * Gives the shared list page what is special to the teams: the layout of its columns, the two-way
 * conversion of the Disabled cell, the league of a new record and the first cells of an added row.
 * Applying leaves the writing to the base page, then compares the list read again with the keys
 * noted before to find the teams that were added. Each of them gets a second document with its
 * NEWUPDATE row, as its id is not known before that.
 */
#include "CNHLPPTeams.h"

#include <set>

#include "NHLPageEditors.h"
#include "RecordSetDocument.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{107, 109, 120, 121};
// Grid columns count from 1 in the order of Layout's columns: Team ID is the first entry (1), Code
// the third (3), Disabled the eighth (8). Moving an entry there means changing these numbers and
// the teams' rows of the editor table.
constexpr int kCodeColumn = 3;
constexpr int kLocationColumn = 4;
constexpr int kDisabledColumn = 8;
constexpr int kTeamIdColumn = 1;
constexpr const char16_t* kChangeTemplate =
    u"<Record Table=\"NEWUPDATE\"><TMID/><UPDATEID/><LGID/><TABLENAME>TEAMS</TABLENAME>"
    u"<FLAG>1</FLAG><TIME_STAMP/></Record>";

}  // namespace

ListPageLayout CNHLPPTeams::Layout() {
  ListPageLayout layout;
  layout.table = u"TEAMS";
  layout.keyField = u"TMID";
  layout.pageKind = nhl_page_kind::kTeams;
  layout.checkBoxes = true;
  layout.columns = {{QStringLiteral("Team ID"), u"TMID", LVCFMT_CENTER, 60},
                    {QStringLiteral("Rank"), u"TMRANK", LVCFMT_CENTER, 50},
                    {QStringLiteral("Code"), u"CODE", LVCFMT_CENTER, 60},
                    {QStringLiteral("Location"), u"LOC", LVCFMT_LEFT, 100},
                    {QStringLiteral("Short Name"), u"SHORTNAME", LVCFMT_CENTER, 80},
                    {QStringLiteral("Long Name"), u"LONGNAME", LVCFMT_LEFT, 130},
                    {QStringLiteral("Nickname"), u"NICKNAME", LVCFMT_LEFT, 80},
                    {QStringLiteral("Disabled"), u"DISABLED", LVCFMT_CENTER, 60}};
  layout.caseInsensitiveFields = {u"DISABLED"};
  // A new team keeps its (empty) rank; it belongs to league "1".
  layout.keepFields = {u"TMRANK"};
  layout.storedKeepFields = {u"TMRANK"};
  layout.newRecordFields = {u"LGID"};
  layout.addText = QStringLiteral("new");
  layout.addColumn = kCodeColumn;
  layout.listId = IDC_NHL_TEAMS_LIST;
  layout.addButtonId = IDC_NHL_TEAMS_ADD;
  layout.deleteButtonId = IDC_NHL_TEAMS_DELETE;
  layout.caption = QStringLiteral("NHL Teams");
  return layout;
}

CNHLPPTeams::CNHLPPTeams() : CNHLListPage(ThisModule(), kResources, Layout()) {}

QString CNHLPPTeams::ShownText(int column, const QString& stored) const {
  if (column == kDisabledColumn) {
    // A stored "0" or "False" shows as "false", "1" or "TRUE" as "true". Other texts, an empty one
    // included, fall through and show as they are.
    if (stored == u"0" || stored.compare(u"false", Qt::CaseInsensitive) == 0)
      return QStringLiteral("false");
    if (stored == u"1" || stored.compare(u"true", Qt::CaseInsensitive) == 0)
      return QStringLiteral("true");
  }
  return stored;
}

HRESULT CNHLPPTeams::StoredText(int, int column, const QString& shown, QString& stored) {
  stored = shown;
  if (column != kDisabledColumn) return S_OK;
  // Only the case is evened out: "True" gives "true", while a typed "0" stays "0". A "false" shown
  // for a stored "0" comes back as "false", not as "0".
  if (shown.compare(u"true", Qt::CaseInsensitive) == 0) stored = QStringLiteral("true");
  if (shown.compare(u"false", Qt::CaseInsensitive) == 0) stored = QStringLiteral("false");
  return S_OK;
}

HRESULT CNHLPPTeams::FillNewRecord(IXMLDOMNode* record) {
  ComPtr<IXMLDOMNode> element;
  const HRESULT found =
      record->selectSingleNode(Bstr(u"LGID").Get(), element.ReleaseAndGetAddressOf());
  // MSXML answers S_FALSE when nothing matches, which SUCCEEDED would accept, hence the comparison
  // with S_OK.
  if (found != S_OK || !element) return S_OK;
  return element->put_text(Bstr(kNHLLeagueId).Get());
}

LRESULT CNHLPPTeams::OnAdd() {
  CNHLListPage::OnAdd();
  const int row = Grid().GetItemCount() - 1;
  if (row < 0) return 0;
  Grid().SetItemText(row, kLocationColumn, QStringLiteral("New Team"));
  Grid().SetItemText(row, kDisabledColumn, QStringLiteral("false"));
  Grid().EditCell(row, kCodeColumn);
  return 0;
}

HRESULT CNHLPPTeams::ApplyPage(QWidget& page) {
  CPageGridCtrl& grid = Grid();
  // The keys must be noted before the base page applies, because afterwards a new row looks like
  // the others. With rows 1, 2 and one without an id, `known` holds two keys; if the list then
  // shows 1, 2 and 54, only 54 gets a change row.
  std::set<LPARAM> known;
  bool adding = false;
  for (int row = 0; row < grid.GetItemCount(); ++row) {
    if (grid.GetCellText(row, kTeamIdColumn).isEmpty())
      adding = true;
    else
      known.insert(grid.GetItemData(row));
  }
  HRESULT hr = CNHLListPage::ApplyPage(page);
  if (FAILED(hr) || !adding) return hr;
  // The list was read again: the rows with keys not listed before are the
  // teams just added.
  for (int row = 0; row < grid.GetItemCount(); ++row) {
    if (known.count(grid.GetItemData(row))) continue;
    if (FAILED(hr = SendNewTeamChange(grid.GetCellText(row, kTeamIdColumn)))) return hr;
  }
  return S_OK;
}

HRESULT CNHLPPTeams::SendNewTeamChange(const QString& team) {
  if (team.isEmpty()) return S_OK;
  RecordSetDocument document;
  HRESULT hr = document.Create();
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMNode> change;
  hr = LoadXmlRootNode(change.ReleaseAndGetAddressOf(), kChangeTemplate);
  // A success without a node becomes a failure here, since the following steps use `change`
  // unchecked.
  if (SUCCEEDED(hr) && !change) hr = E_FAIL;
  ComPtr<IXMLDOMNode> element;
  if (SUCCEEDED(hr)) hr = change->selectSingleNode(Bstr(u"TMID").Get(), element.ReleaseAndGetAddressOf());
  if (SUCCEEDED(hr) && element) hr = element->put_text(Bstr(team.toStdU16String()).Get());
  if (SUCCEEDED(hr)) hr = change->selectSingleNode(Bstr(u"LGID").Get(), element.ReleaseAndGetAddressOf());
  if (SUCCEEDED(hr) && element) hr = element->put_text(Bstr(kNHLLeagueId).Get());
  if (SUCCEEDED(hr)) hr = RemoveEmptyFieldNodes(change.Get(), {u"UPDATEID"});
  ComPtr<IXMLDOMElement> request;
  if (SUCCEEDED(hr))
    hr = BuildResolveRequest(u"UPDATEID", u"NEWUPDATE", {u"TMID", u"TABLENAME"},
                             request.ReleaseAndGetAddressOf());
  ComPtr<IXMLDOMNode> resolve;
  if (SUCCEEDED(hr) && request)
    hr = request->QueryInterface(IID_IXMLDOMNode, resolve.ReleaseAndGetVoidAddressOf());
  if (SUCCEEDED(hr) && !resolve) hr = E_FAIL;
  // The first failure of the chain above skips the later steps and arrives here in hr. The resolve
  // request goes in ahead of the change row that needs its UPDATEID.
  hr = document.AppendChange(hr, u"TEAMS", u"Update", {resolve.Get(), change.Get()}, u"Resolve");
  if (FAILED(hr)) return hr;
  return SendDocument(document);
}
