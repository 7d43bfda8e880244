#include "CTSNPPRosters.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>

#include "CSportsDBClient.h"
#include "CTSNDriver.h"
#include "DriverHelpers.h"
#include "Kiv2TSN.h"
#include "TsnPageEditors.h"
#include "TsnTrackedForms.h"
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
constexpr const char16_t* kDownloadFailed =
    u"Team download failed. Failed to download the team roster page.";

}  // namespace

ListPageLayout CTSNPPRosters::Layout() {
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
  layout.listId = IDC_TSN_ROSTERS_LIST;
  layout.addButtonId = IDC_TSN_ROSTERS_ADD;
  layout.deleteButtonId = IDC_TSN_ROSTERS_DELETE;
  layout.caption = QStringLiteral("TSN Rosters");
  return layout;
}

CTSNPPRosters::CTSNPPRosters() : CDriverListPage(ThisModule(), kResources, Layout()) {
  Grid().SetEditorTable(TsnPageEditors());
}

QWidget* CTSNPPRosters::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* top = new QHBoxLayout;
  AddLeagueSelector(page, top, IDC_TSN_ROSTERS_LEAGUE, 24, [this] { OnLeagueChanged(); });
  top->addWidget(new QLabel(QStringLiteral("Team:"), page));
  auto* team = new QComboBox(page);
  platform::SetControlId(team, IDC_TSN_ROSTERS_TEAM);
  team->setMinimumContentsLength(24);
  top->addWidget(team);
  top->addStretch();
  layout->addLayout(top);
  auto* list = new QTableView(page);
  platform::SetControlId(list, IDC_TSN_ROSTERS_LIST);
  layout->addWidget(list, 1);
  auto* bottom = new QHBoxLayout;
  const std::pair<int, const char*> buttons[] = {{IDC_TSN_ROSTERS_GET, "Get Roster"},
                                                 {IDC_TSN_ROSTERS_GET_ALL, "Get All Rosters"},
                                                 {IDC_TSN_ROSTERS_ADD, "Add"},
                                                 {IDC_TSN_ROSTERS_DELETE, "Delete"}};
  for (const auto& [id, text] : buttons) {
    auto* button = new QPushButton(QString::fromLatin1(text), page);
    platform::SetControlId(button, id);
    bottom->addWidget(button);
    if (id == IDC_TSN_ROSTERS_GET_ALL) bottom->addStretch();
  }
  layout->addLayout(bottom);

  QObject::connect(team, &QComboBox::currentIndexChanged, team, [this](int) { OnTeamChanged(); });
  const auto connect = [&](int id, auto handler) {
    auto* button = platform::FindControl<QPushButton>(page, id);
    QObject::connect(button, &QPushButton::clicked, button,
                     [this, handler] { (this->*handler)(); });
  };
  connect(IDC_TSN_ROSTERS_GET, &CTSNPPRosters::OnGetRoster);
  connect(IDC_TSN_ROSTERS_GET_ALL, &CTSNPPRosters::OnGetAllRosters);
  connect(IDC_TSN_ROSTERS_ADD, &CTSNPPRosters::OnAdd);
  connect(IDC_TSN_ROSTERS_DELETE, &CTSNPPRosters::DeleteSelectedRows);
  return page;
}

QComboBox* CTSNPPRosters::Combo(int id) const {
  return PageWidget() ? platform::FindControl<QComboBox>(PageWidget(), id) : nullptr;
}
QString CTSNPPRosters::SelectedLeague() const {
  return SelectedLeagueId(LeagueIdArray, LeagueIndex);
}
QString CTSNPPRosters::SelectedTeam() const { return SelectedLeagueId(TeamIdArray, TeamIndex); }

BOOL CTSNPPRosters::OnInitDialog(QWidget& page) {
  if (!Grid().IsBound())
    Grid().SubclassWindow(platform::FindControl<QTableView>(&page, IDC_TSN_ROSTERS_LIST));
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

void CTSNPPRosters::UpdateButtons() {
  QWidget* page = PageWidget();
  if (!page) return;
  const bool team = TeamIndex >= 0;
  const bool addresses = LeagueIndex >= 0 && IdNumber(SelectedLeague()) == kAddressLeague;
  for (const auto& [id, enabled] :
       {std::pair{IDC_TSN_ROSTERS_GET, addresses}, std::pair{IDC_TSN_ROSTERS_GET_ALL, addresses},
        std::pair{IDC_TSN_ROSTERS_ADD, team}, std::pair{IDC_TSN_ROSTERS_DELETE, team}}) {
    if (auto* button = platform::FindControl<QPushButton>(page, id)) button->setEnabled(enabled);
  }
}

HRESULT CTSNPPRosters::FillLeagueCombo() {
  return FillLeagueSelector(Combo(IDC_TSN_ROSTERS_LEAGUE), {}, LeagueIdArray, nullptr, LeagueIndex);
}

HRESULT CTSNPPRosters::FillTeamCombo() {
  QComboBox* combo = Combo(IDC_TSN_ROSTERS_TEAM);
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

HRESULT CTSNPPRosters::ReadRosterRecord(IXMLDOMNode* record, std::vector<QString>& values) {
  values.assign(1, QString());
  if (!record) return E_POINTER;
  for (const char16_t* field : kFields) {
    Bstr text;
    if (FAILED(GetXmlChildText(field, record, text.Out()))) return E_FAIL;
    values.push_back(FromBstr(text));
  }
  return S_OK;
}

HRESULT CTSNPPRosters::WriteRosterRecord(IXMLDOMNode* record,
                                           const std::vector<QString>& values) {
  if (!record || values.size() < kValueCount) return E_INVALIDARG;
  HRESULT hr = SetChild(record, u"PLRID", values[1]);
  if (SUCCEEDED(hr)) hr = SetChild(record, u"TMID", SelectedTeam());
  for (size_t k = 1; k < std::size(kFields) && SUCCEEDED(hr); ++k)
    hr = SetChild(record, kFields[k], values[k + 1]);
  return hr;
}

HRESULT CTSNPPRosters::FillList() {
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

std::vector<QString> CTSNPPRosters::GetRowStrings(int row) {
  std::vector<QString> values(kValueCount);
  CPageGridCtrl& grid = Grid();
  if (row < 0 || row >= grid.GetItemCount()) return values;
  for (size_t k = 1; k < kValueCount; ++k) {
    const int column = static_cast<int>(k);
    values[k] = grid.GetCellStoredValue(row, column).value_or(grid.GetCellText(row, column));
  }
  return values;
}

LRESULT CTSNPPRosters::OnAdd() {
  if (TeamIndex < 0) return 0;
  CDriverListPage::OnAdd();
  const int row = Grid().GetItemCount() - 1;
  if (row >= 0) Grid().SetItemText(row, 3, QStringLiteral("Player"));
  return 0;
}

HRESULT CTSNPPRosters::OnLeagueChanged() {
  const HRESULT hr =
      ConfirmSaveOnChange(QStringLiteral("TSN Rosters"), Combo(IDC_TSN_ROSTERS_LEAGUE), LeagueIndex);
  if (FAILED(hr)) return hr;
  QComboBox* combo = Combo(IDC_TSN_ROSTERS_LEAGUE);
  LeagueIndex = combo ? combo->currentIndex() : -1;
  FillTeamCombo();
  FillList();
  UpdateButtons();
  return hr;
}

HRESULT CTSNPPRosters::OnTeamChanged() {
  const HRESULT hr =
      ConfirmSaveOnChange(QStringLiteral("TSN Rosters"), Combo(IDC_TSN_ROSTERS_TEAM), TeamIndex);
  if (FAILED(hr)) return hr;
  QComboBox* combo = Combo(IDC_TSN_ROSTERS_TEAM);
  TeamIndex = combo ? combo->currentIndex() : -1;
  if (TeamIndex >= static_cast<int>(TeamIdArray.size())) TeamIndex = -1;
  FillList();
  UpdateButtons();
  return hr;
}

void CTSNPPRosters::ShowFailure(const QString& text) {
  const std::u16string message = text.toStdU16String();
  MessageBoxW(PageWindow(), message.c_str(), u"Download Failed", MB_OK | MB_ICONERROR);
}

HRESULT CTSNPPRosters::LoadAddresses(ComPtr<IXMLDOMNode>& table) {
  ComPtr<IXMLDOMDocument> document;
  if (FAILED(LoadXmlResource(IDR_ROSTER_ADDRESSES, "XML", document.ReleaseAndGetAddressOf())) ||
      !document) {
    ShowFailure(QStringLiteral("Team download failed. Could not find URL lookup file."));
    return E_FAIL;
  }
  if (document->selectSingleNode(Bstr(u"/child::node()").Get(), table.ReleaseAndGetAddressOf()) !=
          S_OK ||
      !table) {
    ShowFailure(QStringLiteral("Team download failed."));
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CTSNPPRosters::FindAddress(IXMLDOMNode* table, const QString& team, QString& address) {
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

HRESULT CTSNPPRosters::PageAddress(const QString& lookupAddress, const QString& webHost,
                                   QString& address) {
  address.clear();
  const QString host = webHost.trimmed();
  if (host.isEmpty()) return S_FALSE;
  const qsizetype scheme = lookupAddress.indexOf(QStringLiteral("://"));
  if (scheme <= 0) return E_INVALIDARG;
  const qsizetype path = lookupAddress.indexOf(QLatin1Char('/'), scheme + 3);
  address = QStringLiteral("http://") + host +
            (path < 0 ? QStringLiteral("/") : lookupAddress.mid(path));
  return S_OK;
}

QString CTSNPPRosters::WebHost() {
  return QString::fromStdU16String(ReadSettingText(CTSNDriver::kSettingsKey, u"WebHost"))
      .trimmed();
}

HRESULT CTSNPPRosters::Download(const QString& lookupAddress, const QString& team) {
  QString address;
  // Without a configured web host nothing is fetched.
  HRESULT hr = PageAddress(lookupAddress, WebHost(), address);
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  Bstr url(address.toStdU16String());
  Bstr id(team.toStdU16String());
  for (const auto& object : Objects()) {
    ComPtr<ITSNDriver> driver;
    if (!object ||
        FAILED(object->QueryInterface(IID_ITSNDriver, driver.ReleaseAndGetVoidAddressOf())) ||
        !driver)
      return E_POINTER;
    hr = driver->DownloadRoster(url.Get(), id.Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CTSNPPRosters::OnGetRoster() {
  if (TeamIndex < 0) return S_FALSE;
  ComPtr<IXMLDOMNode> table;
  if (FAILED(LoadAddresses(table))) return S_OK;
  QString address;
  const QString team = SelectedTeam();
  HRESULT hr = FindAddress(table.Get(), team, address);
  if (hr == S_FALSE) {
    ShowFailure(QStringLiteral("Team download failed. Could not find URL to download rosters from."));
    return S_OK;
  }
  if (FAILED(hr)) {
    ShowFailure(QStringLiteral("Team download failed. An error occurred trying to find the URL."));
    return S_OK;
  }
  hr = Download(address, team);
  if (hr == E_POINTER) return hr;
  if (FAILED(hr)) {
    ShowFailure(QString::fromUtf16(kDownloadFailed));
    return S_OK;
  }
  FillList();
  return S_OK;
}

HRESULT CTSNPPRosters::OnGetAllRosters() {
  if (TeamIndex < 0) return S_FALSE;
  ComPtr<IXMLDOMNode> table;
  if (FAILED(LoadAddresses(table))) return S_OK;
  // The teams as they stand when the button is pressed.
  if (WebHost().isEmpty()) {
    ShowFailure(QString::fromUtf16(kDownloadFailed));
    return S_OK;
  }
  const std::vector<QString> teams = TeamIdArray;
  const QString selected = SelectedTeam();
  for (const QString& team : teams) {
    QString address;
    HRESULT hr = FindAddress(table.Get(), team, address);
    if (hr != S_OK) {
      ShowFailure(hr == S_FALSE
                      ? QStringLiteral("Roster download failed. Could not find URL to download "
                                       "rosters from for TeamID %1.")
                            .arg(team)
                      : QStringLiteral("Roster download failed. An error occurred trying to find "
                                       "the URL for TeamID %1.")
                            .arg(team));
      return S_OK;
    }
    hr = Download(address, team);
    if (hr == E_POINTER) return hr;
    if (FAILED(hr)) {
      ShowFailure(QStringLiteral("League Roster download failed. Failed to download the team "
                                 "roster page for TeamID %1.")
                      .arg(team));
      return S_OK;
    }
    if (team == selected) FillList();
  }
  return S_OK;
}

HRESULT CTSNPPRosters::ApplyPage(QWidget&) {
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

HRESULT CTSNPPRosters::SaveStoredPlayers(RecordSetDocument& document) {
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
    if (SUCCEEDED(hr))
      hr = AppendTrackedChange(document, TsnRostersForm(), player.Get(), action,
                               {{u"PLRID", values[1]}, {u"TMID", SelectedTeam()}});
    if (FAILED(hr)) return hr;
    hr = SendDocument(document);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CTSNPPRosters::SaveNewPlayers(RecordSetDocument& document) {
  CPageGridCtrl& grid = Grid();
  for (int row = 0; row < grid.GetItemCount(); ++row) {
    const std::vector<QString> values = GetRowStrings(row);
    if (!values[1].isEmpty()) continue;
    ComPtr<IXMLDOMNode> player;
    HRESULT hr = LoadXmlRootNode(player.ReleaseAndGetAddressOf(), kRosterRecord);
    if (SUCCEEDED(hr)) hr = WriteRosterRecord(player.Get(), values);
    if (SUCCEEDED(hr))
      hr = AppendTrackedNew(document, TsnRostersForm(), player.Get(),
                            {{u"LGID", SelectedLeague()},
                             {u"TMID", SelectedTeam()},
                             {u"FIRSTNAME", values[2]},
                             {u"LASTNAME", values[3]}});
    if (FAILED(hr)) return hr;
    hr = SendDocument(document);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
