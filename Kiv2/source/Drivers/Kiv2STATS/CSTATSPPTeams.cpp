#include "CSTATSPPTeams.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include "CSportsDBClient.h"
#include "RecordLookups.h"
#include "STATSLeagueCombo.h"
#include "STATSPageHelpers.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/qt_dialogs.h"

using platform::Bstr;
using platform::ComPtr;
using stats_pages::FromBstr;
using stats_pages::IdNumber;

namespace {

constexpr platform::PropertyPageResources kResources{125, 126, 128, 127};
constexpr int kConferenceColumn = 7;
constexpr int kDivisionColumn = 8;
constexpr int kDisabledColumn = 9;

// How many records of `answer` have the short name `name` (compared as the
// lookups compare it, exactly).
int CountShortName(IXMLDOMDocument* answer, const QString& name) {
  std::vector<std::u16string> names;
  if (!answer) return 0;
  CollectRecordShortNames(answer, names);
  const std::u16string wanted = name.toStdU16String();
  int count = 0;
  for (const auto& each : names) count += each == wanted ? 1 : 0;
  return count;
}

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

CSTATSPPTeams::CSTATSPPTeams() : CDriverListPage(ThisModule(), kResources, Layout()) {}

QWidget* CSTATSPPTeams::CreatePageWidget(QWidget* parent) {
  QWidget* page = CDriverListPage::CreatePageWidget(parent);
  auto* top = new QHBoxLayout;
  AddStatsLeagueCombo(page, top, IDC_TEAMS_LEAGUE, 30, [this] { OnLeagueChanged(); });
  top->addStretch();
  static_cast<QVBoxLayout*>(page->layout())->insertLayout(0, top);
  return page;
}

QComboBox* CSTATSPPTeams::LeagueCombo() const {
  return PageWidget() ? platform::FindControl<QComboBox>(PageWidget(), IDC_TEAMS_LEAGUE) : nullptr;
}

QString CSTATSPPTeams::SelectedLeague() const {
  return SelectedLeagueId(LeagueIdArray, LeagueIndex);
}

BOOL CSTATSPPTeams::OnInitDialog(QWidget& page) {
  LeagueIndex = -1;
  FillLeagueCombo();
  // The grid, the columns and the list of the selected league.
  return CDriverListPage::OnInitDialog(page);
}

HRESULT CSTATSPPTeams::FillLeagueCombo() {
  const HRESULT hr = FillStatsLeagueCombo(LeagueCombo(), {.nameRequired = false}, LeagueIdArray,
                                          nullptr, LeagueIndex);
  Grid().m_bstrLeagueId = SelectedLeague();
  return hr;
}

HRESULT CSTATSPPTeams::FillList() {
  Grid().DeleteAllItems();
  Grid().SetCurrentRow(-1);
  conferences_.Reset();
  divisions_.Reset();
  if (LeagueIndex < 0) return E_FAIL;
  const std::u16string league = SelectedLeague().toStdU16String();
  auto& client = CSportsDBClient::Instance();
  // Missing answers leave the short names empty; the ids stay as stored.
  client.SelectConferences(league.c_str(), conferences_.ReleaseAndGetAddressOf(), true);
  client.SelectDivisions(league.c_str(), divisions_.ReleaseAndGetAddressOf(), true);
  return CDriverListPage::FillList();
}

HRESULT CSTATSPPTeams::QueryStoredSet(IXMLDOMDocument** document) {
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
    const long long wanted = IdNumber(league);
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

QString CSTATSPPTeams::ShownText(int column, const QString& stored) const {
  if (column == kConferenceColumn || column == kDivisionColumn) {
    IXMLDOMDocument* answer = column == kConferenceColumn ? conferences_.Get() : divisions_.Get();
    if (!answer || stored.isEmpty()) return QString();
    Bstr name;
    const std::u16string id = stored.toStdU16String();
    const HRESULT hr = column == kConferenceColumn
                           ? LookupConferenceShortName(answer, id.c_str(), name.Out())
                           : LookupDivisionShortName(answer, id.c_str(), name.Out());
    return hr == S_OK ? FromBstr(name) : QString();
  }
  if (column == kDisabledColumn) {
    if (stored == u"0" || stored == u"false") return QStringLiteral("false");
    if (stored == u"1" || stored == u"true") return QStringLiteral("true");
  }
  return stored;
}

HRESULT CSTATSPPTeams::StoredText(int row, int column, const QString& shown, QString& stored) {
  stored = shown;
  if (column == kDisabledColumn) {
    // The project's writers write these two texts.
    if (shown.compare(u"true", Qt::CaseInsensitive) == 0) stored = QStringLiteral("true");
    if (shown.compare(u"false", Qt::CaseInsensitive) == 0) stored = QStringLiteral("false");
    return S_OK;
  }
  if (column != kConferenceColumn && column != kDivisionColumn) return S_OK;
  stored.clear();
  if (shown.isEmpty()) return S_OK;
  // Read anew: the names offered may have changed since the fill.
  const bool conference = column == kConferenceColumn;
  const std::u16string league = SelectedLeague().toStdU16String();
  ComPtr<IXMLDOMDocument> answer;
  auto& client = CSportsDBClient::Instance();
  const HRESULT hr =
      conference ? client.SelectConferences(league.c_str(), answer.ReleaseAndGetAddressOf(), true)
                 : client.SelectDivisions(league.c_str(), answer.ReleaseAndGetAddressOf(), true);
  // Not found: an empty id, which the save leaves out, so the stored id stays.
  if (hr != S_OK || !answer) return S_OK;
  if (CountShortName(answer.Get(), shown) > 1) return ReportAmbiguousText(shown);
  Bstr id;
  const std::u16string name = shown.toStdU16String();
  if ((conference ? LookupConferenceIdByShortName(answer.Get(), name.c_str(), id.Out())
                  : LookupDivisionIdByShortName(answer.Get(), name.c_str(), id.Out())) == S_OK)
    stored = FromBstr(id);
  static_cast<void>(row);
  return S_OK;
}

HRESULT CSTATSPPTeams::FillNewRecord(IXMLDOMNode* record) {
  ComPtr<IXMLDOMNode> element;
  const HRESULT found =
      record->selectSingleNode(Bstr(u"LGID").Get(), element.ReleaseAndGetAddressOf());
  if (found != S_OK || !element) return S_OK;
  return element->put_text(Bstr(SelectedLeague().toStdU16String()).Get());
}

LRESULT CSTATSPPTeams::OnAdd() {
  CDriverListPage::OnAdd();
  const int row = Grid().GetItemCount() - 1;
  if (row >= 0) Grid().SetItemText(row, kDisabledColumn, QStringLiteral("false"));
  return 0;
}

HRESULT CSTATSPPTeams::OnLeagueChanged() {
  const HRESULT hr = ConfirmSaveOnChange(QStringLiteral("STATS Teams"));
  QComboBox* combo = LeagueCombo();
  LeagueIndex = combo ? combo->currentIndex() : -1;
  Grid().m_bstrLeagueId = SelectedLeague();
  FillList();
  return hr;
}

HRESULT CSTATSPPTeams::GetTeamRowFields(int row, QString& teamId, QString& code, QString& location,
                                        QString& shortName, QString& longName, QString& nickname,
                                        QString& conferenceId, QString& divisionId,
                                        QString& disabled) {
  std::vector<QString> fields;
  const HRESULT hr = GetRowFields(row, fields);
  if (FAILED(hr)) return hr;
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
