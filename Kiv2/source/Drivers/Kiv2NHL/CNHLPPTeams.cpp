#include "CNHLPPTeams.h"

#include "NHLPageEditors.h"
#include "platform/bstr.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{107, 109, 120, 121};
constexpr int kCodeColumn = 3;
constexpr int kLocationColumn = 4;
constexpr int kDisabledColumn = 8;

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
  if (shown.compare(u"true", Qt::CaseInsensitive) == 0) stored = QStringLiteral("true");
  if (shown.compare(u"false", Qt::CaseInsensitive) == 0) stored = QStringLiteral("false");
  return S_OK;
}

HRESULT CNHLPPTeams::FillNewRecord(IXMLDOMNode* record) {
  ComPtr<IXMLDOMNode> element;
  const HRESULT found =
      record->selectSingleNode(Bstr(u"LGID").Get(), element.ReleaseAndGetAddressOf());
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
