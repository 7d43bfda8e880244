#include "CSTATSPPRosters.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>

#include "CSportsDBClient.h"
#include "RecordSetDocument.h"
#include "LeagueSelector.h"
#include "PageHelpers.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"
#include "platform/xpathliteral.h"

using page_helpers::FromBstr;
using page_helpers::IdNumber;
using page_helpers::Resolve;
using page_helpers::SetChild;
using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{137, 138, 140, 139};
constexpr size_t kValueCount = 12;
// The stored fields of values 1 to 11.
constexpr const char16_t* kFields[] = {u"PLRID",    u"FIRSTNAME", u"LASTNAME", u"JERSEY",
                                       u"POSITION", u"DISP_NAME", u"BATS",     u"THROWS",
                                       u"DOB",      u"HOMETOWN",  u"YEAR"};

constexpr const char16_t* kRosterRecord =
    u"<Record Table=\"\"><TMID/><PLRID/><FIRSTNAME/><LASTNAME/><DISP_NAME/><DOB/><POSITION/>"
    u"<HOMETOWN/><YEAR/><BATS/><THROWS/><JERSEY/></Record>";
constexpr const char16_t* kChangeRecord =
    u"<Record Table=\"NEWUPDATE\"><UPDATEID/><TABLENAME>ROSTERS</TABLENAME><FIRSTNAME/><LASTNAME/>"
    u"<TMID/><LGID/><TIME_STAMP/><FLAG>1</FLAG><PLRID/></Record>";

}  // namespace

ListPageLayout CSTATSPPRosters::Layout() {
  ListPageLayout layout;
  layout.table = u"ROSTERS";
  layout.keyField = u"PLRID";
  layout.pageKind = stats_page_kind::kRosters;
  layout.columns = {{QStringLiteral("ID"), u"PLRID", LVCFMT_LEFT, 60},
                    {QStringLiteral("First Name"), u"FIRSTNAME", LVCFMT_LEFT, 100},
                    {QStringLiteral("Last Name"), u"LASTNAME", LVCFMT_LEFT, 100},
                    {QStringLiteral("#"), u"JERSEY", LVCFMT_CENTER, 30},
                    {QStringLiteral("Pos"), u"POSITION", LVCFMT_CENTER, 40},
                    {QStringLiteral("Display Name"), u"DISP_NAME", LVCFMT_LEFT, 150},
                    {QStringLiteral("Bats"), u"BATS", LVCFMT_CENTER, 40},
                    {QStringLiteral("Throws"), u"THROWS", LVCFMT_CENTER, 60},
                    {QStringLiteral("DOB"), u"DOB", LVCFMT_LEFT, 80},
                    {QStringLiteral("Hometown"), u"HOMETOWN", LVCFMT_LEFT, 150},
                    {QStringLiteral("Year"), u"YEAR", LVCFMT_CENTER, 40}};
  layout.addText = QStringLiteral("New");
  layout.addColumn = 2;
  layout.listId = IDC_ROSTERS_LIST;
  layout.addButtonId = IDC_ROSTERS_ADD;
  layout.deleteButtonId = IDC_ROSTERS_DELETE;
  layout.caption = QStringLiteral("STATS Rosters");
  return layout;
}

CSTATSPPRosters::CSTATSPPRosters() : CDriverListPage(ThisModule(), kResources, Layout()) {}

QWidget* CSTATSPPRosters::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* top = new QHBoxLayout;
  AddLeagueSelector(page, top, IDC_ROSTERS_LEAGUE, 24, [this] { OnLeagueChanged(); });
  top->addWidget(new QLabel(QStringLiteral("Team:"), page));
  auto* team = new QComboBox(page);
  platform::SetControlId(team, IDC_ROSTERS_TEAM);
  team->setMinimumContentsLength(24);
  top->addWidget(team);
  top->addStretch();
  layout->addLayout(top);
  auto* list = new QTableView(page);
  platform::SetControlId(list, IDC_ROSTERS_LIST);
  layout->addWidget(list, 1);
  auto* bottom = new QHBoxLayout;
  const std::pair<int, const char*> buttons[] = {{IDC_ROSTERS_GET, "Get Roster"},
                                                 {IDC_ROSTERS_GET_ALL, "Get All Rosters"},
                                                 {IDC_ROSTERS_ADD, "Add"},
                                                 {IDC_ROSTERS_DELETE, "Delete"}};
  for (const auto& [id, text] : buttons) {
    auto* button = new QPushButton(QString::fromLatin1(text), page);
    platform::SetControlId(button, id);
    bottom->addWidget(button);
    if (id == IDC_ROSTERS_GET_ALL) bottom->addStretch();
  }
  layout->addLayout(bottom);

  QObject::connect(team, &QComboBox::currentIndexChanged, team, [this](int) { OnTeamChanged(); });
  const auto connect = [&](int id, auto handler) {
    auto* button = platform::FindControl<QPushButton>(page, id);
    QObject::connect(button, &QPushButton::clicked, button,
                     [this, handler] { (this->*handler)(); });
  };
  connect(IDC_ROSTERS_GET, &CSTATSPPRosters::OnGetRoster);
  connect(IDC_ROSTERS_GET_ALL, &CSTATSPPRosters::OnGetAllRosters);
  connect(IDC_ROSTERS_ADD, &CSTATSPPRosters::OnAdd);
  connect(IDC_ROSTERS_DELETE, &CSTATSPPRosters::DeleteSelectedRows);
  return page;
}

QComboBox* CSTATSPPRosters::Combo(int id) const {
  return PageWidget() ? platform::FindControl<QComboBox>(PageWidget(), id) : nullptr;
}
QString CSTATSPPRosters::SelectedLeague() const {
  return SelectedLeagueId(LeagueIdArray, LeagueIndex);
}
QString CSTATSPPRosters::SelectedTeam() const { return SelectedLeagueId(TeamIdArray, TeamIndex); }

BOOL CSTATSPPRosters::OnInitDialog(QWidget& page) {
  if (!Grid().IsBound())
    Grid().SubclassWindow(platform::FindControl<QTableView>(&page, IDC_ROSTERS_LIST));
  LeagueIndex = -1;
  TeamIndex = -1;
  SetupColumns();
  FillLeagueCombo();
  FillTeamCombo();
  FillList();
  // The buttons follow the selection from the start.
  UpdateButtons();
  return TRUE;
}

void CSTATSPPRosters::UpdateButtons() {
  QWidget* page = PageWidget();
  if (!page) return;
  const bool team = TeamIndex >= 0;
  const bool addresses = team && IdNumber(SelectedLeague()) == kAddressLeague;
  for (const auto& [id, enabled] :
       {std::pair{IDC_ROSTERS_GET, addresses}, std::pair{IDC_ROSTERS_GET_ALL, addresses},
        std::pair{IDC_ROSTERS_ADD, team}, std::pair{IDC_ROSTERS_DELETE, team}}) {
    if (auto* button = platform::FindControl<QPushButton>(page, id)) button->setEnabled(enabled);
  }
}

HRESULT CSTATSPPRosters::FillLeagueCombo() {
  return FillLeagueSelector(Combo(IDC_ROSTERS_LEAGUE), {}, LeagueIdArray, nullptr, LeagueIndex);
}

HRESULT CSTATSPPRosters::FillTeamCombo() {
  QComboBox* combo = Combo(IDC_ROSTERS_TEAM);
  TeamIdArray.clear();
  TeamIndex = -1;
  if (!combo) return E_POINTER;
  const QSignalBlocker blocker(combo);
  combo->clear();
  if (LeagueIndex < 0) return E_FAIL;
  ComPtr<IXMLDOMDocument> teams;
  HRESULT hr = CSportsDBClient::Instance().SelectTeamsOfLeague(
      SelectedLeague().toStdU16String().c_str(), teams.ReleaseAndGetAddressOf());
  if (hr != S_OK || !teams) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IXMLDOMNodeList> records;
  hr = teams->selectNodes(Bstr(u"/child::node()/Record").Get(), records.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !records) return FAILED(hr) ? hr : E_FAIL;
  LONG count = 0;
  records->get_length(&count);
  HRESULT result = S_OK;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) {
      result = FAILED(hr) ? hr : E_FAIL;
      break;
    }
    Bstr id;
    Bstr code;
    Bstr location;
    hr = GetXmlChildText(u"TMID", record.Get(), id.Out());
    if (SUCCEEDED(hr)) hr = GetXmlChildText(u"CODE", record.Get(), code.Out());
    if (SUCCEEDED(hr)) hr = GetXmlChildText(u"LOC", record.Get(), location.Out());
    if (FAILED(hr)) {
      result = hr;
      break;
    }
    const int before = combo->count();
    combo->addItem(
        QStringLiteral("%1 %2 -- %3").arg(FromBstr(id), FromBstr(code), FromBstr(location)));
    if (combo->count() > before) TeamIdArray.push_back(FromBstr(id));
  }
  if (combo->count() > 0) {
    combo->setCurrentIndex(0);
    if (combo->currentIndex() == 0) TeamIndex = 0;
  }
  return result;
}

HRESULT CSTATSPPRosters::ReadRosterRecord(IXMLDOMNode* record, std::vector<QString>& values) {
  values.assign(1, QString());
  if (!record) return E_POINTER;
  for (const char16_t* field : kFields) {
    Bstr text;
    if (FAILED(GetXmlChildText(field, record, text.Out()))) return E_FAIL;
    values.push_back(FromBstr(text));
  }
  return S_OK;
}

HRESULT CSTATSPPRosters::WriteRosterRecord(IXMLDOMNode* record,
                                           const std::vector<QString>& values) {
  if (!record || values.size() < kValueCount) return E_INVALIDARG;
  HRESULT hr = SetChild(record, u"PLRID", values[1]);
  if (SUCCEEDED(hr)) hr = SetChild(record, u"TMID", SelectedTeam());
  for (size_t k = 1; k < std::size(kFields) && SUCCEEDED(hr); ++k)
    hr = SetChild(record, kFields[k], values[k + 1]);
  return hr;
}

HRESULT CSTATSPPRosters::FillList() {
  CPageGridCtrl& grid = Grid();
  grid.DeleteAllItems();
  grid.SetCurrentRow(-1);
  if (TeamIndex < 0) return E_FAIL;
  ComPtr<IXMLDOMDocument> roster;
  HRESULT hr = CSportsDBClient::Instance().SelectRostersOfTeam(
      SelectedTeam().toStdU16String().c_str(), roster.ReleaseAndGetAddressOf());
  if (hr != S_OK || !roster) return FAILED(hr) ? hr : S_FALSE;
  ComPtr<IXMLDOMNodeList> records;
  hr = roster->selectNodes(Bstr(u"/child::node()/Record").Get(), records.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !records) return FAILED(hr) ? hr : E_FAIL;
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    Bstr id;
    if (FAILED(GetXmlChildText(u"PLRID", record.Get(), id.Out()))) continue;
    const int row = grid.InsertItem(grid.GetItemCount(), QString());
    if (row < 0) return E_FAIL;
    grid.SetItemText(row, 1, FromBstr(id));
    grid.SetCellStoredValue(row, 1, FromBstr(id));
    grid.SetItemData(row, static_cast<LPARAM>(IdNumber(FromBstr(id))));
    std::vector<QString> values;
    hr = ReadRosterRecord(record.Get(), values);
    if (FAILED(hr)) return hr;
    for (size_t k = 2; k < kValueCount; ++k) {
      grid.SetItemText(row, static_cast<int>(k), values[k]);
      grid.SetCellStoredValue(row, static_cast<int>(k), values[k]);
    }
  }
  return S_OK;
}

std::vector<QString> CSTATSPPRosters::GetRowStrings(int row) {
  std::vector<QString> values(kValueCount);
  CPageGridCtrl& grid = Grid();
  if (row < 0 || row >= grid.GetItemCount()) return values;
  for (size_t k = 1; k < kValueCount; ++k) {
    const int column = static_cast<int>(k);
    values[k] = grid.GetCellStoredValue(row, column).value_or(grid.GetCellText(row, column));
  }
  return values;
}

LRESULT CSTATSPPRosters::OnAdd() {
  if (TeamIndex < 0) return 0;
  CDriverListPage::OnAdd();
  const int row = Grid().GetItemCount() - 1;
  if (row >= 0) Grid().SetItemText(row, 3, QStringLiteral("Player"));
  return 0;
}

HRESULT CSTATSPPRosters::OnLeagueChanged() {
  const HRESULT hr =
      ConfirmSaveOnChange(QStringLiteral("STATS Rosters"), Combo(IDC_ROSTERS_LEAGUE), LeagueIndex);
  if (FAILED(hr)) return hr;
  QComboBox* combo = Combo(IDC_ROSTERS_LEAGUE);
  LeagueIndex = combo ? combo->currentIndex() : -1;
  FillTeamCombo();
  FillList();
  UpdateButtons();
  return hr;
}

HRESULT CSTATSPPRosters::OnTeamChanged() {
  const HRESULT hr =
      ConfirmSaveOnChange(QStringLiteral("STATS Rosters"), Combo(IDC_ROSTERS_TEAM), TeamIndex);
  if (FAILED(hr)) return hr;
  QComboBox* combo = Combo(IDC_ROSTERS_TEAM);
  TeamIndex = combo ? combo->currentIndex() : -1;
  if (TeamIndex >= static_cast<int>(TeamIdArray.size())) TeamIndex = -1;
  FillList();
  UpdateButtons();
  return hr;
}

HRESULT CSTATSPPRosters::LoadAddresses(ComPtr<IXMLDOMNode>& table, const char16_t* failure) {
  ComPtr<IXMLDOMDocument> document;
  if (FAILED(LoadXmlResource(IDR_ROSTER_ADDRESSES, "XML", document.ReleaseAndGetAddressOf())) ||
      !document) {
    MessageBoxW(PageWindow(), u"Team download failed. Could not find URL lookup file.",
                u"Download Failed", MB_OK | MB_ICONHAND);
    return E_FAIL;
  }
  if (document->selectSingleNode(Bstr(u"/child::node()").Get(), table.ReleaseAndGetAddressOf()) !=
          S_OK ||
      !table) {
    MessageBoxW(PageWindow(), failure, u"Download Failed", MB_OK | MB_ICONHAND);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CSTATSPPRosters::FindAddress(IXMLDOMNode* table, const QString& team, QString& address) {
  // Only a plain number goes into the path; anything else has no address.
  const std::u16string key = team.toStdU16String();
  if (!platform::IsXPathNumberKey(key)) return S_FALSE;
  ComPtr<IXMLDOMNode> node;
  const std::u16string path = u".//Record[TMID=" + key + u"]/ADDRESS";
  if (table->selectSingleNode(Bstr(path).Get(), node.ReleaseAndGetAddressOf()) != S_OK || !node)
    return S_FALSE;
  Bstr text;
  const HRESULT hr = node->get_text(text.Out());
  if (FAILED(hr)) return hr;
  address = FromBstr(text);
  return S_OK;
}

HRESULT CSTATSPPRosters::OnGetRoster() {
  if (TeamIndex < 0) return S_FALSE;
  ComPtr<IXMLDOMNode> table;
  HRESULT hr = LoadAddresses(table, u"Team download failed.");
  if (FAILED(hr)) return hr;
  QString address;
  hr = FindAddress(table.Get(), SelectedTeam(), address);
  if (hr == S_FALSE) {
    MessageBoxW(PageWindow(), u"Team download failed. Could not find URL to download rosters from.",
                u"Download Failed", MB_OK | MB_ICONHAND);
    return E_FAIL;
  }
  if (FAILED(hr)) {
    MessageBoxW(PageWindow(), u"Team download failed. An error occurred trying to find the URL.",
                u"Download Failed", MB_OK | MB_ICONHAND);
    return hr;
  }
  // The driver downloads no rosters: the list shows what is stored now.
  return FillList();
}

HRESULT CSTATSPPRosters::OnGetAllRosters() {
  if (TeamIndex < 0) return S_FALSE;
  ComPtr<IXMLDOMNode> table;
  HRESULT hr = LoadAddresses(table, u"Team download failed.");
  if (FAILED(hr)) return hr;
  const std::vector<QString> teams = TeamIdArray;
  for (size_t i = 0; i < teams.size(); ++i) {
    QString address;
    hr = FindAddress(table.Get(), teams[i], address);
    if (hr != S_OK) {
      const QString text =
          hr == S_FALSE
              ? QStringLiteral(
                    "Roster download failed. Could not find URL to download rosters from "
                    "for TeamID %1.")
                    .arg(teams[i])
              : QStringLiteral(
                    "Roster download failed. An error occurred trying to find the URL for "
                    "TeamID %1.")
                    .arg(teams[i]);
      const std::u16string message = text.toStdU16String();
      MessageBoxW(PageWindow(), message.c_str(), u"Download Failed", MB_OK | MB_ICONHAND);
      return FAILED(hr) ? hr : E_FAIL;
    }
    if (static_cast<int>(i) == TeamIndex) FillList();
  }
  return S_OK;
}

HRESULT CSTATSPPRosters::ApplyPage(QWidget&) {
  platform::WaitCursor wait;
  if (!IsDirty()) return S_OK;
  // Without a team nothing can have been edited.
  if (TeamIndex < 0) return S_OK;
  RecordSetDocument document;
  HRESULT hr = document.Create();
  if (FAILED(hr)) return hr;
  hr = SaveStoredPlayers(document);
  if (FAILED(hr)) return hr;
  hr = SaveNewPlayers(document);
  if (FAILED(hr)) return hr;
  // New players carry their generated PLRID from now on.
  FillList();
  PostDataSaved();
  return S_OK;
}

HRESULT CSTATSPPRosters::SaveStoredPlayers(RecordSetDocument& document) {
  ComPtr<IXMLDOMDocument> stored;
  HRESULT hr = CSportsDBClient::Instance().SelectRostersOfTeam(
      SelectedTeam().toStdU16String().c_str(), stored.ReleaseAndGetAddressOf());
  if (hr != S_OK || !stored) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IXMLDOMNodeList> records;
  hr = stored->selectNodes(Bstr(u"/child::node()/Record").Get(), records.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !records) return FAILED(hr) ? hr : E_FAIL;
  LONG count = 0;
  records->get_length(&count);
  CPageGridCtrl& grid = Grid();
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    std::vector<QString> storedValues;
    hr = ReadRosterRecord(record.Get(), storedValues);
    if (FAILED(hr)) return hr;
    const QString& storedId = storedValues[1];
    const int row = grid.FindItemByData(static_cast<LPARAM>(IdNumber(storedId)), -1);
    std::vector<QString> values = GetRowStrings(row);
    if (row < 0) {
      values[1] = storedId;
    } else if (values[1].compare(storedId, Qt::CaseInsensitive) != 0) {
      continue;  // the row shows another player
    }
    const char16_t* action = u"Update";
    if (row < 0)
      action = u"Delete";
    else if (values == storedValues)
      continue;
    ComPtr<IXMLDOMNode> player;
    hr = LoadXmlRootNode(player.ReleaseAndGetAddressOf(), kRosterRecord);
    if (SUCCEEDED(hr)) hr = WriteRosterRecord(player.Get(), values);
    if (SUCCEEDED(hr)) hr = SetXmlAttributeText(u"Table", player.Get(), u"ROSTERS");
    if (SUCCEEDED(hr)) hr = RemoveEmptyFieldNodes(player.Get(), {});
    ComPtr<IXMLDOMNode> resolve;
    if (SUCCEEDED(hr))
      hr = Resolve(u"UPDATEID", u"NEWUPDATE", {u"TABLENAME", u"PLRID", u"TMID"}, resolve);
    ComPtr<IXMLDOMNode> change;
    if (SUCCEEDED(hr)) hr = LoadXmlRootNode(change.ReleaseAndGetAddressOf(), kChangeRecord);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"PLRID", values[1]);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"TMID", SelectedTeam());
    if (SUCCEEDED(hr)) hr = RemoveEmptyFieldNodes(change.Get(), {u"PLRID", u"TMID", u"UPDATEID"});
    hr = document.AppendChange(hr, u"ROSTERS", action, {player.Get(), resolve.Get(), change.Get()},
                               u"Resolve");
    if (FAILED(hr)) return hr;
    hr = SendDocument(document);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CSTATSPPRosters::SaveNewPlayers(RecordSetDocument& document) {
  CPageGridCtrl& grid = Grid();
  for (int row = 0; row < grid.GetItemCount(); ++row) {
    const std::vector<QString> values = GetRowStrings(row);
    if (!values[1].isEmpty()) continue;
    ComPtr<IXMLDOMNode> player;
    HRESULT hr = LoadXmlRootNode(player.ReleaseAndGetAddressOf(), kRosterRecord);
    if (SUCCEEDED(hr)) hr = WriteRosterRecord(player.Get(), values);
    if (SUCCEEDED(hr)) hr = SetXmlAttributeText(u"Table", player.Get(), u"ROSTERS");
    if (SUCCEEDED(hr)) hr = RemoveEmptyFieldNodes(player.Get(), {u"PLRID", u"TMID"});
    ComPtr<IXMLDOMNode> changeId;
    if (SUCCEEDED(hr))
      hr = Resolve(u"UPDATEID", u"NEWUPDATE", {u"TABLENAME", u"PLRID", u"TMID"}, changeId);
    ComPtr<IXMLDOMNode> change;
    if (SUCCEEDED(hr)) hr = LoadXmlRootNode(change.ReleaseAndGetAddressOf(), kChangeRecord);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"LGID", SelectedLeague());
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"TMID", SelectedTeam());
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"FIRSTNAME", values[2]);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"LASTNAME", values[3]);
    if (SUCCEEDED(hr)) hr = RemoveEmptyFieldNodes(change.Get(), {u"PLRID", u"TMID", u"UPDATEID"});
    ComPtr<IXMLDOMNode> playerId;
    if (SUCCEEDED(hr))
      hr = Resolve(u"PLRID", u"ROSTERS", {u"TMID", u"FIRSTNAME", u"LASTNAME"}, playerId);
    hr = document.AppendChange(hr, u"ROSTERS", u"Resolve",
                               {player.Get(), changeId.Get(), change.Get(), playerId.Get()},
                               u"Update");
    if (FAILED(hr)) return hr;
    hr = SendDocument(document);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
