#include "CPointstreakPPLeagues.h"

#include <algorithm>

#include "CSportsDBClient.h"
#include "PointstreakPageEditors.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

namespace {

constexpr platform::PropertyPageResources kResources{103, 104, 106, 105};
constexpr int kNameColumn = 3;

}  // namespace

ListPageLayout CPointstreakPPLeagues::Layout() {
  ListPageLayout layout;
  layout.table = u"LEAGUES";
  layout.keyField = u"LGID";
  layout.pageKind = pointstreak_page_kind::kLeagues;
  layout.checkBoxes = true;
  layout.columns = {{QStringLiteral("ID"), u"LGID", LVCFMT_LEFT, 60},
                    {QStringLiteral("Code"), u"CODE", LVCFMT_CENTER, 60},
                    {QStringLiteral("Name"), u"NAME", LVCFMT_LEFT, 100},
                    {QStringLiteral("Description"), u"DESCRIPTION", LVCFMT_LEFT, 200},
                    {QStringLiteral("Display Name"), u"DISP_NAME", LVCFMT_LEFT, 170}};
  layout.addText = QStringLiteral("NEW");
  layout.addColumn = 2;
  layout.listId = IDC_POINTSTREAK_LEAGUES_LIST;
  layout.addButtonId = IDC_POINTSTREAK_LEAGUES_ADD;
  layout.deleteButtonId = IDC_POINTSTREAK_LEAGUES_DELETE;
  layout.caption = QStringLiteral("Pointstreak Leagues");
  return layout;
}

const PointstreakListForm& CPointstreakPPLeagues::Form() {
  static const PointstreakListForm form = [] {
    PointstreakListForm made;
    made.table = u"LEAGUES";
    made.written = {u"LGID", u"CODE", u"NAME", u"DESCRIPTION", u"DISP_NAME", u"SPORT"};
    made.newRecordTemplate =
        u"<Record Table=\"\"><LGID/><CODE/><NAME/><DISP_NAME/><DESCRIPTION/><SPORT/></Record>";
    made.newForm = NewLeaguesTrackedForm();
    return made;
  }();
  return form;
}

CPointstreakPPLeagues::CPointstreakPPLeagues()
    : CDriverListPage(ThisModule(), kResources, Layout()) {
  Grid().SetEditorTable(PointstreakPageEditors());
}

HRESULT CPointstreakPPLeagues::QueryStoredSet(IXMLDOMDocument** document) {
  return CSportsDBClient::Instance().SelectLeagues(document);
}

LRESULT CPointstreakPPLeagues::OnAddLeague() {
  const int row = Grid().GetItemCount();
  CDriverListPage::OnAdd();
  if (Grid().GetItemCount() > row)
    Grid().SetItemText(row, kNameColumn, QStringLiteral("New League"));
  return 0;
}

HRESULT CPointstreakPPLeagues::ApplyPage(QWidget&) {
  platform::WaitCursor wait;
  if (!IsDirty()) return S_OK;
  platform::ComPtr<IXMLDOMDocument> stored;
  HRESULT hr = QueryStoredSet(stored.ReleaseAndGetAddressOf());
  if (hr != S_OK || !stored) return FAILED(hr) ? hr : E_POINTER;
  PointstreakListHooks hooks;
  hooks.newFixed = {{u"SPORT", QStringLiteral("Hockey")}};
  hooks.change = [](const std::vector<QString>& cells) -> TrackedValues {
    return {{u"LGID", cells[0]}, {u"CODE", cells[1]}};
  };
  // The IDs stored when the save began: a league deleted in this save is
  // still taken.
  hooks.duplicate = [this](const std::vector<QString>& cells, const std::vector<QString>& ids,
                           bool& duplicate) {
    duplicate = std::find(ids.begin(), ids.end(), cells[0]) != ids.end();
    if (!duplicate) return S_OK;
    const std::u16string text =
        QStringLiteral(
            "League '%1' was not added:  The League ID '%2' already exists in the "
            "database.")
            .arg(cells[kNameColumn - 1], cells[0])
            .toStdU16String();
    MessageBoxW(PageWindow(), text.c_str(), u"Database Error", MB_OK | MB_ICONERROR);
    return S_OK;
  };
  hooks.send = [this](RecordSetDocument& document) { return SendDocument(document); };
  std::vector<int> refused;
  hr = CPointstreakListSave(Form()).Save(*this, stored.Get(), hooks, refused);
  if (FAILED(hr)) return hr;
  const auto kept = CPointstreakListSave::RowTexts(Grid(), refused);
  // Saved: new rows show the IDs the database gave them.
  ForgetRemovedRows();
  FillList();
  CPointstreakListSave::AppendRows(Grid(), kept);
  PostDataSaved();
  return S_OK;
}
