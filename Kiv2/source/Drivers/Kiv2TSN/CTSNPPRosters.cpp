/*
 * Connects the shared roster page to the TSN driver and downloads rosters from the configured web
 * host. Both download handlers look a team's address up in the address resource and pass it to
 * `Download`, which moves it to that host through `PageAddress` and calls each bound driver in
 * turn. Failures in the lookup or the download are shown to the operator and then answered with
 * S_OK, while an object that is no TSN driver comes back as E_POINTER without a message. Player
 * records are saved by the tracked-form helpers with the rosters form.
 */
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

// Shared by the single download and by the check for a web host before a league download.
constexpr const char16_t* kDownloadFailed =
    u"Team download failed. Failed to download the team roster page.";

}  // namespace

ListPageLayout CTSNPPRosters::Layout() {
  return RostersLayout(stats_page_kind::kRosters, IDC_TSN_ROSTERS_LIST, IDC_TSN_ROSTERS_ADD,
                       IDC_TSN_ROSTERS_DELETE, QStringLiteral("TSN Rosters"));
}

CTSNPPRosters::CTSNPPRosters()
    : CRosterListPage(ThisModule(), kResources, Layout(),
                      {IDC_TSN_ROSTERS_LEAGUE, IDC_TSN_ROSTERS_TEAM, IDC_TSN_ROSTERS_LIST,
                       IDC_TSN_ROSTERS_ADD, IDC_TSN_ROSTERS_DELETE, IDC_TSN_ROSTERS_GET,
                       IDC_TSN_ROSTERS_GET_ALL, false}) {
  Grid().SetEditorTable(TsnPageEditors());
}

void CTSNPPRosters::ShowFailure(const QString& text) {
  // The converted text needs a name of its own, since the pointer from `c_str()` must stay valid
  // while the box is open.
  const std::u16string message = text.toStdU16String();
  MessageBoxW(PageWindow(), message.c_str(), u"Download Failed", MB_OK | MB_ICONERROR);
}

HRESULT CTSNPPRosters::PageAddress(const QString& lookupAddress, const QString& webHost,
                                   QString& address) {
  // Cleared first, so the caller never sees an old address beside S_FALSE or an error.
  address.clear();
  const QString host = webHost.trimmed();
  if (host.isEmpty()) return S_FALSE;
  const qsizetype scheme = lookupAddress.indexOf(QStringLiteral("://"));
  // Refuses both a missing marker (-1) and one with no scheme before it (0).
  if (scheme <= 0) return E_INVALIDARG;
  // The search starts behind the three characters of the marker, or its own slashes would be taken
  // for the path. With a four-letter scheme the marker is at 4 and the search starts at 7. An
  // address with no further slash gets "/" as its path.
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
  // S_FALSE, meaning no web host, becomes E_FAIL here; callers test with `FAILED` and would
  // otherwise take it for a finished download.
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  Bstr url(address.toStdU16String());
  Bstr id(team.toStdU16String());
  for (const auto& object : Objects()) {
    ComPtr<ITSNDriver> driver;
    if (!object ||
        FAILED(object->QueryInterface(IID_ITSNDriver, driver.ReleaseAndGetVoidAddressOf())) ||
        !driver)
      return E_POINTER;
    // Drivers are served one after another, so those before a failing one have already been asked
    // to download.
    hr = driver->DownloadRoster(url.Get(), id.Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CTSNPPRosters::OnGetRoster() {
  if (TeamIndex < 0) return S_FALSE;
  ComPtr<IXMLDOMNode> table;
  if (FAILED(LoadAddresses(IDR_ROSTER_ADDRESSES, table))) return S_OK;
  QString address;
  const QString team = SelectedTeam();
  HRESULT hr = FindAddress(table.Get(), team, address);
  // S_FALSE must be tested before `FAILED`, which does not catch it: it means the table has no
  // address for the team, as opposed to a lookup that broke.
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
  // Reads the list again so that the grid shows the downloaded players.
  FillList();
  return S_OK;
}

HRESULT CTSNPPRosters::OnGetAllRosters() {
  if (TeamIndex < 0) return S_FALSE;
  ComPtr<IXMLDOMNode> table;
  if (FAILED(LoadAddresses(IDR_ROSTER_ADDRESSES, table))) return S_OK;
  // The teams as they stand when the button is pressed.
  if (WebHost().isEmpty()) {
    // Checked once before the loop, so a missing host gives the general message and not one that
    // blames the first team.
    ShowFailure(QString::fromUtf16(kDownloadFailed));
    return S_OK;
  }
  // A copy, so the loop does not depend on `TeamIdArray` staying unchanged while drivers run and
  // the list is refilled.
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
      // The first team that fails ends the whole run; teams before it keep what was downloaded.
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
    // Only the selected team's players are in the grid, so the other teams need no refill. Doing
    // it inside the loop shows them even if a later team fails.
    if (team == selected) FillList();
  }
  return S_OK;
}

// The base class decides which players to write; this override only adds the TSN rosters form, as
// does the one for new players below.
HRESULT CTSNPPRosters::AppendStoredPlayer(RecordSetDocument& document, const char16_t* action,
                                          const std::vector<QString>& values) {
  return AppendTrackedPlayer(document, TsnRostersForm(), action, values);
}

HRESULT CTSNPPRosters::AppendNewPlayer(RecordSetDocument& document,
                                       const std::vector<QString>& values) {
  return AppendTrackedNewPlayer(document, TsnRostersForm(), values);
}
