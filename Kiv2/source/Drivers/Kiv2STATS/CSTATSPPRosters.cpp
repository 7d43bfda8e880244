#include "CSTATSPPRosters.h"

#include "CSportsDBClient.h"
#include "PageHelpers.h"
#include "RecordSetDocument.h"
#include "TrackedChange.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{137, 138, 140, 139};

// A new player's ROSTERS element resolves its PLRID.
const TrackedForm& RostersForm() {
  static const TrackedForm form = RostersTrackedForm(u"Resolve");
  return form;
}

}  // namespace

ListPageLayout CSTATSPPRosters::Layout() {
  return RostersLayout(stats_page_kind::kRosters, IDC_ROSTERS_LIST, IDC_ROSTERS_ADD,
                       IDC_ROSTERS_DELETE, QStringLiteral("STATS Rosters"));
}

CSTATSPPRosters::CSTATSPPRosters()
    : CRosterListPage(ThisModule(), kResources, Layout(),
                      {IDC_ROSTERS_LEAGUE, IDC_ROSTERS_TEAM, IDC_ROSTERS_LIST,
                       IDC_ROSTERS_ADD, IDC_ROSTERS_DELETE, IDC_ROSTERS_GET,
                       IDC_ROSTERS_GET_ALL, true}) {}

HRESULT CSTATSPPRosters::OnGetRoster() {
  if (TeamIndex < 0) return S_FALSE;
  ComPtr<IXMLDOMNode> table;
  HRESULT hr = LoadAddresses(IDR_ROSTER_ADDRESSES, table);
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
  HRESULT hr = LoadAddresses(IDR_ROSTER_ADDRESSES, table);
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

HRESULT CSTATSPPRosters::AppendStoredPlayer(RecordSetDocument& document, const char16_t* action,
                                            const std::vector<QString>& values) {
  return AppendTrackedPlayer(document, RostersForm(), action, values);
}

HRESULT CSTATSPPRosters::AppendNewPlayer(RecordSetDocument& document,
                                         const std::vector<QString>& values) {
  return AppendTrackedNewPlayer(document, RostersForm(), values);
}
