/*
 * Lists and edits the teams of the league chosen in a combo, on top of the general list page.
 * LeagueIndex is the state that everything depends on: it enables "Add", limits the stored set to
 * one league and gives new records their league id. FillList first loads the league's conferences
 * and divisions, from which ShownText turns ids into short names; StoredText goes the other way
 * with a fresh query. The combo must therefore be filled before the base page fills the list, and
 * unsaved edits settled before the index changes.
 */
#include "CTeamListPage.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "CSportsDBClient.h"
#include "LeagueSelector.h"
#include "PageHelpers.h"
#include "RecordLookups.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/qt_dialogs.h"

using page_helpers::FromBstr;
using page_helpers::IdNumber;
using platform::Bstr;
using platform::ComPtr;

namespace {

// How many records of `answer` have the short name `name` (compared as the
// lookups compare it, exactly).
int CountShortName(IXMLDOMDocument* answer, const QString& name) {
  std::vector<std::u16string> names;
  if (!answer) return 0;
  CollectRecordShortNames(answer, names);
  const std::u16string wanted = name.toStdU16String();
  int count = 0;
  // The comparison is case-sensitive: among "East", "EAST" and "East", the name "East" counts 2.
  for (const auto& each : names) count += each == wanted ? 1 : 0;
  return count;
}

}  // namespace

CTeamListPage::CTeamListPage(HMODULE module, platform::PropertyPageResources resources,
                             ListPageLayout layout, TeamColumns columns)
    : CDriverListPage(module, resources, std::move(layout)), columns_(columns) {}

// Puts the league selector above what the base page built. The cast relies on the base page's top
// layout being a QVBoxLayout; another kind there would make it undefined behaviour.
QWidget* CTeamListPage::CreatePageWidget(QWidget* parent) {
  QWidget* page = CDriverListPage::CreatePageWidget(parent);
  auto* top = new QHBoxLayout;
  AddLeagueSelector(page, top, columns_.comboId, columns_.comboCharacters,
                    [this] { OnLeagueChanged(); });
  top->addStretch();
  static_cast<QVBoxLayout*>(page->layout())->insertLayout(0, top);
  return page;
}

QComboBox* CTeamListPage::LeagueCombo() const {
  return PageWidget() ? platform::FindControl<QComboBox>(PageWidget(), columns_.comboId) : nullptr;
}

QString CTeamListPage::SelectedLeague() const {
  return SelectedLeagueId(LeagueIdArray, LeagueIndex);
}

// The combo goes first because the list fill depends on LeagueIndex; at -1, FillList leaves the
// grid empty and returns E_FAIL.
BOOL CTeamListPage::OnInitDialog(QWidget& page) {
  LeagueIndex = -1;
  FillLeagueCombo();
  // The grid, the columns and the list of the selected league.
  return CDriverListPage::OnInitDialog(page);
}

HRESULT CTeamListPage::FillLeagueCombo() {
  // No array is passed for the sports, since the columns here are the same whatever the league.
  const HRESULT hr = FillLeagueSelector(LeagueCombo(), {.nameRequired = false}, LeagueIdArray,
                                        nullptr, LeagueIndex);
  Grid().m_bstrLeagueId = SelectedLeague();
  EnableAdd();
  return hr;
}

void CTeamListPage::EnableAdd() {
  // A team added without a league would belong to none.
  QWidget* page = PageWidget();
  if (auto* add = page ? platform::FindControl<QPushButton>(page, Layout().addButtonId) : nullptr)
    add->setEnabled(LeagueIndex >= 0);
}

// Answers S_OK where QueryStoredSet would answer E_FAIL for the same state, so a page without a
// league does not count as a failed save.
HRESULT CTeamListPage::ApplyPage(QWidget& page) {
  // Without a league no team can have been added or shown: nothing to write.
  if (LeagueIndex < 0) return S_OK;
  return CDriverListPage::ApplyPage(page);
}

// The grid and both lookups are emptied before the league is checked, so that with no league
// chosen nothing of the previous one stays on show.
HRESULT CTeamListPage::FillList() {
  Grid().DeleteAllItems();
  Grid().SetCurrentRow(-1);
  conferences_.Reset();
  divisions_.Reset();
  if (LeagueIndex < 0) return E_FAIL;
  const std::u16string league = SelectedLeague().toStdU16String();
  // Both lookups have to be loaded before the base fill, during which ShownText needs them. Their
  // results are deliberately not tested.
  auto& client = CSportsDBClient::Instance();
  // Missing answers leave the short names empty; the ids stay as stored.
  client.SelectConferences(league.c_str(), conferences_.ReleaseAndGetAddressOf(), true);
  client.SelectDivisions(league.c_str(), divisions_.ReleaseAndGetAddressOf(), true);
  return CDriverListPage::FillList();
}

// Gives the base page the stored teams to work with. S_FALSE means that the query succeeded
// without a document; `document` is set only together with S_OK.
HRESULT CTeamListPage::QueryStoredSet(IXMLDOMDocument** document) {
  if (!document) return E_POINTER;
  if (LeagueIndex < 0) return E_FAIL;
  const QString league = SelectedLeague();
  ComPtr<IXMLDOMDocument> teams;
  HRESULT hr = CSportsDBClient::Instance().SelectTeamsOfLeague(league.toStdU16String().c_str(),
                                                               teams.ReleaseAndGetAddressOf());
  if (hr != S_OK || !teams) return FAILED(hr) ? hr : S_FALSE;
  // Only the selected league's teams are listed and saved: a record of
  // another league in the answer is neither shown nor taken for deleted.
  ComPtr<IXMLDOMNode> root;
  hr = teams->selectSingleNode(Bstr(u"/child::node()").Get(), root.ReleaseAndGetAddressOf());
  if (hr == S_OK && root) {
    ComPtr<IXMLDOMNodeList> records;
    hr = root->selectNodes(Bstr(u"Record").Get(), records.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !records) return FAILED(hr) ? hr : E_FAIL;
    LONG count = 0;
    records->get_length(&count);
    // League ids are compared as numbers, not as texts. A record whose LGID cannot be read fails
    // the whole query instead of being dropped.
    const long long wanted = IdNumber(league);
    // Count and indexes date from before the first removal, so the loop needs a list that does not
    // shrink with removeChild. The removal touches the answer in memory, not the service's
    // records.
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> record;
      hr = records->get_item(i, record.ReleaseAndGetAddressOf());
      if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
      Bstr lgid;
      hr = GetXmlChildText(u"LGID", record.Get(), lgid.Out());
      if (FAILED(hr)) return hr;
      if (IdNumber(FromBstr(lgid)) == wanted) continue;
      ComPtr<IXMLDOMNode> removed;
      hr = root->removeChild(record.Get(), removed.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
    }
  }
  *document = teams.Detach();
  return S_OK;
}

// An id that is missing from the loaded answer shows as an empty cell, not as the bare id. A
// DISABLED text other than "0", "1", "false" and "true" is shown as it is stored.
QString CTeamListPage::ShownText(int column, const QString& stored) const {
  if (column == columns_.conference || column == columns_.division) {
    IXMLDOMDocument* answer = column == columns_.conference ? conferences_.Get() : divisions_.Get();
    if (!answer || stored.isEmpty()) return QString();
    Bstr name;
    const std::u16string id = stored.toStdU16String();
    const HRESULT hr = column == columns_.conference
                           ? LookupConferenceShortName(answer, id.c_str(), name.Out())
                           : LookupDivisionShortName(answer, id.c_str(), name.Out());
    return hr == S_OK ? FromBstr(name) : QString();
  }
  if (column == columns_.disabled) {
    if (stored == u"0" || stored == u"false") return QStringLiteral("false");
    if (stored == u"1" || stored == u"true") return QStringLiteral("true");
  }
  return stored;
}

// The way back from ShownText, though not an exact one: a stored "0" shows as "false" and comes
// back as "false". Columns other than the three special ones keep their text.
HRESULT CTeamListPage::StoredText(int, int column, const QString& shown, QString& stored) {
  stored = shown;
  if (column == columns_.disabled) {
    // The project's writers write these two texts.
    if (shown.compare(u"true", Qt::CaseInsensitive) == 0) stored = QStringLiteral("true");
    if (shown.compare(u"false", Qt::CaseInsensitive) == 0) stored = QStringLiteral("false");
    return S_OK;
  }
  if (column != columns_.conference && column != columns_.division) return S_OK;
  // Drops the copied text so that a short name can never be saved in place of an id; from here on
  // `stored` is either empty or an id that was found.
  stored.clear();
  if (shown.isEmpty()) return S_OK;
  // Read anew: the names offered may have changed since the fill.
  const bool conference = column == columns_.conference;
  const std::u16string league = SelectedLeague().toStdU16String();
  ComPtr<IXMLDOMDocument> answer;
  auto& client = CSportsDBClient::Instance();
  const HRESULT hr =
      conference ? client.SelectConferences(league.c_str(), answer.ReleaseAndGetAddressOf(), true)
                 : client.SelectDivisions(league.c_str(), answer.ReleaseAndGetAddressOf(), true);
  // Not found: an empty id, which the save leaves out, so the stored id stays.
  if (hr != S_OK || !answer) return S_OK;
  // Has to precede the lookup, which returns one id: with two conferences called "East" it could
  // not tell which was meant.
  if (CountShortName(answer.Get(), shown) > 1) return ReportAmbiguousText(shown);
  Bstr id;
  const std::u16string name = shown.toStdU16String();
  if ((conference ? LookupConferenceIdByShortName(answer.Get(), name.c_str(), id.Out())
                  : LookupDivisionIdByShortName(answer.Get(), name.c_str(), id.Out())) == S_OK)
    stored = FromBstr(id);
  return S_OK;
}

// Writes the chosen league into a new team's record. A record without an LGID element is left as
// it is and still counts as filled.
HRESULT CTeamListPage::FillNewRecord(IXMLDOMNode* record) {
  ComPtr<IXMLDOMNode> element;
  const HRESULT found =
      record->selectSingleNode(Bstr(u"LGID").Get(), element.ReleaseAndGetAddressOf());
  if (found != S_OK || !element) return S_OK;
  return element->put_text(Bstr(SelectedLeague().toStdU16String()).Get());
}

LRESULT CTeamListPage::OnAdd() {
  if (LeagueIndex < 0) return 0;
  CDriverListPage::OnAdd();
  // Relies on the base page adding its row at the end: with five teams listed, the new one is row
  // 5. Its Disabled cell starts with a definite "false" instead of an empty text.
  const int row = Grid().GetItemCount() - 1;
  if (row >= 0) Grid().SetItemText(row, columns_.disabled, QStringLiteral("false"));
  return 0;
}

HRESULT CTeamListPage::OnLeagueChanged() {
  // Runs while LeagueIndex still names the old league, because a save filters the stored teams and
  // fills new records by it. On failure neither the index nor the list changes.
  const HRESULT hr = ConfirmSaveOnChange(Layout().caption, LeagueCombo(), LeagueIndex);
  if (FAILED(hr)) return hr;
  QComboBox* combo = LeagueCombo();
  LeagueIndex = combo ? combo->currentIndex() : -1;
  Grid().m_bstrLeagueId = SelectedLeague();
  EnableAdd();
  FillList();
  return hr;
}

// TeamColumns refers to columns by position, so inserting or reordering entries here means
// adjusting the positions in the drivers that use this list.
std::vector<ListPageColumn> TeamListColumns() {
  return {{QStringLiteral("Team ID"), u"TMID", LVCFMT_CENTER, 60},
          {QStringLiteral("Rank"), u"TMRANK", LVCFMT_CENTER, 50},
          {QStringLiteral("Code"), u"CODE", LVCFMT_CENTER, 60},
          {QStringLiteral("Location"), u"LOC", LVCFMT_LEFT, 100},
          {QStringLiteral("Short Name"), u"SHORTNAME", LVCFMT_CENTER, 80},
          {QStringLiteral("Long Name"), u"LONGNAME", LVCFMT_LEFT, 130},
          {QStringLiteral("Nickname"), u"NICKNAME", LVCFMT_LEFT, 80},
          {QStringLiteral("Disabled"), u"DISABLED", LVCFMT_CENTER, 60}};
}
