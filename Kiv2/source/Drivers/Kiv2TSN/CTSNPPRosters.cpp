#include "CTSNPPRosters.h"

#include "CSportsDBClient.h"
#include "CTSNDriver.h"
#include "DriverHelpers.h"
#include "Kiv2TSN.h"
#include "TsnPageEditors.h"
#include "TsnTrackedForms.h"
#include "TsnWebText.h"
#include "RecordSetDocument.h"
#include "PageHelpers.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

using page_helpers::FromBstr;
using page_helpers::IdNumber;
using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{137, 138, 140, 139};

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

CTSNPPRosters::CTSNPPRosters()
    : CRosterListPage(ThisModule(), kResources, Layout(),
                      {IDC_TSN_ROSTERS_LEAGUE, IDC_TSN_ROSTERS_TEAM, IDC_TSN_ROSTERS_LIST,
                       IDC_TSN_ROSTERS_ADD, IDC_TSN_ROSTERS_DELETE, IDC_TSN_ROSTERS_GET,
                       IDC_TSN_ROSTERS_GET_ALL, false}) {
  Grid().SetEditorTable(TsnPageEditors());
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
  const std::u16string host = ReadSettingText(CTSNDriver::kSettingsKey, u"WebHost");
  // The driver's own rule for the setting: a host it would not fetch the
  // team list from is none here either.
  return CheckWebHost(host) == S_OK ? QString::fromStdU16String(host) : QString();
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

HRESULT CTSNPPRosters::AppendStoredPlayer(RecordSetDocument& document, const char16_t* action,
                                          const std::vector<QString>& values) {
  ComPtr<IXMLDOMNode> player;
  HRESULT hr = LoadXmlRootNode(player.ReleaseAndGetAddressOf(), kRosterRecord);
  if (SUCCEEDED(hr)) hr = WriteRosterRecord(player.Get(), values);
  if (SUCCEEDED(hr))
    hr = AppendTrackedChange(document, TsnRostersForm(), player.Get(), action,
                             {{u"PLRID", values[1]}, {u"TMID", SelectedTeam()}});
  return hr;
}

HRESULT CTSNPPRosters::AppendNewPlayer(RecordSetDocument& document,
                                       const std::vector<QString>& values) {
  ComPtr<IXMLDOMNode> player;
  HRESULT hr = LoadXmlRootNode(player.ReleaseAndGetAddressOf(), kRosterRecord);
  if (SUCCEEDED(hr)) hr = WriteRosterRecord(player.Get(), values);
  if (SUCCEEDED(hr))
    hr = AppendTrackedNew(document, TsnRostersForm(), player.Get(),
                          {{u"LGID", SelectedLeague()},
                           {u"TMID", SelectedTeam()},
                           {u"FIRSTNAME", values[2]},
                           {u"LASTNAME", values[3]}});
  return hr;
}
