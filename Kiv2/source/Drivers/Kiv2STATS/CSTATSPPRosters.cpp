#include "CSTATSPPRosters.h"

#include "CSportsDBClient.h"
#include "RecordSetDocument.h"
#include "PageHelpers.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

using page_helpers::FromBstr;
using page_helpers::IdNumber;
using page_helpers::Resolve;
using page_helpers::SetChild;
using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{137, 138, 140, 139};

constexpr const char16_t* kChangeRecord =
    u"<Record Table=\"NEWUPDATE\"><UPDATEID/><TABLENAME>ROSTERS</TABLENAME><FIRSTNAME/><LASTNAME/>"
    u"<TMID/><LGID/><TIME_STAMP/><FLAG>1</FLAG><PLRID/></Record>";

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
  ComPtr<IXMLDOMNode> player;
  HRESULT hr = LoadXmlRootNode(player.ReleaseAndGetAddressOf(), kRosterRecord);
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
  return hr;
}

HRESULT CSTATSPPRosters::AppendNewPlayer(RecordSetDocument& document,
                                         const std::vector<QString>& values) {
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
  return hr;
}
