/*
 * Shows and edits the roster of one team, chosen through a league box and a team box. LeagueIndex
 * and TeamIndex point into LeagueIdArray and TeamIdArray, with -1 for no choice, and a change at
 * one level refills those below: league, team, grid, buttons. Value k of a player, grid column k
 * and kFields[k - 1] belong together throughout, so the three must be changed together. ApplyPage
 * reads the roster again, compares it with the grid and sends one change per player, then refills
 * the grid from the database.
 */
#include "CRosterListPage.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>

#include <iterator>
#include <utility>

#include "CSportsDBClient.h"
#include "LeagueSelector.h"
#include "PageHelpers.h"
#include "RecordSetDocument.h"
#include "TrackedChange.h"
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

// The stored fields of values 1 to 11.
constexpr const char16_t* kFields[] = {u"PLRID",    u"FIRSTNAME", u"LASTNAME", u"JERSEY",
                                       u"POSITION", u"DISP_NAME", u"BATS",     u"THROWS",
                                       u"DOB",      u"HOMETOWN",  u"YEAR"};

}  // namespace

// An empty record with TMID and the eleven fields of kFields. WriteRosterRecord sets each child by
// name, so the order here may differ from that of kFields.
const char16_t* const CRosterListPage::kRosterRecord =
    u"<Record Table=\"\"><TMID/><PLRID/><FIRSTNAME/><LASTNAME/><DISP_NAME/><DOB/><POSITION/>"
    u"<HOMETOWN/><YEAR/><BATS/><THROWS/><JERSEY/></Record>";

ListPageLayout CRosterListPage::RostersLayout(int pageKind, int listId, int addButtonId,
                                              int deleteButtonId, const QString& caption) {
  ListPageLayout layout;
  layout.table = u"ROSTERS";
  layout.keyField = u"PLRID";
  layout.pageKind = pageKind;
  // These follow the order of kFields, because FillList writes values[k] to column k and the save
  // reads it back from there. The first entry, PLRID, is column 1.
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
  // Column 2 is the first name; OnAdd puts "Player" in column 3 beside it.
  layout.addColumn = 2;
  layout.listId = listId;
  layout.addButtonId = addButtonId;
  layout.deleteButtonId = deleteButtonId;
  layout.caption = caption;
  return layout;
}

CRosterListPage::CRosterListPage(HMODULE module, platform::PropertyPageResources resources,
                                 ListPageLayout layout, RosterPageIds ids)
    : CDriverListPage(module, resources, std::move(layout)), ids_(ids) {}

QWidget* CRosterListPage::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* top = new QHBoxLayout;
  AddLeagueSelector(page, top, ids_.league, 24, [this] { OnLeagueChanged(); });
  top->addWidget(new QLabel(QStringLiteral("Team:"), page));
  auto* team = new QComboBox(page);
  platform::SetControlId(team, ids_.team);
  team->setMinimumContentsLength(24);
  top->addWidget(team);
  top->addStretch();
  layout->addLayout(top);
  auto* list = new QTableView(page);
  platform::SetControlId(list, ids_.list);
  layout->addWidget(list, 1);
  auto* bottom = new QHBoxLayout;
  // An id of 0 leaves a button out. Only Delete All Rosters is treated as optional where the
  // handlers are connected, so the other four ids must name real buttons.
  const std::pair<int, const char*> buttons[] = {{ids_.get, "Get Roster"},
                                                 {ids_.getAll, "Get All Rosters"},
                                                 {ids_.deleteAll, "Delete All Rosters"},
                                                 {ids_.add, "Add"},
                                                 {ids_.remove, "Delete"}};
  for (const auto& [id, text] : buttons) {
    if (id == 0) continue;
    auto* button = new QPushButton(QString::fromLatin1(text), page);
    platform::SetControlId(button, id);
    bottom->addWidget(button);
    // The stretch follows the last of the roster-wide buttons, Delete All Rosters if the page has
    // it and Get All Rosters otherwise, and so pushes Add and Delete to the far side.
    if (id == (ids_.deleteAll ? ids_.deleteAll : ids_.getAll)) bottom->addStretch();
  }
  layout->addLayout(bottom);

  QObject::connect(team, &QComboBox::currentIndexChanged, team, [this](int) { OnTeamChanged(); });
  // The handler is a member pointer called through this, so an override in a derived page is
  // reached when the method is virtual. The button is the context object, which ends the
  // connection with it.
  const auto connect = [&](int id, auto handler) {
    auto* button = platform::FindControl<QPushButton>(page, id);
    QObject::connect(button, &QPushButton::clicked, button,
                     [this, handler] { (this->*handler)(); });
  };
  connect(ids_.get, &CRosterListPage::OnGetRoster);
  connect(ids_.getAll, &CRosterListPage::OnGetAllRosters);
  if (ids_.deleteAll) connect(ids_.deleteAll, &CRosterListPage::OnDeleteAllRosters);
  connect(ids_.add, &CRosterListPage::OnAdd);
  connect(ids_.remove, &CRosterListPage::DeleteSelectedRows);
  return page;
}

// Null until the page widget exists; the fill and change methods test for that.
QComboBox* CRosterListPage::Combo(int id) const {
  return PageWidget() ? platform::FindControl<QComboBox>(PageWidget(), id) : nullptr;
}

QString CRosterListPage::SelectedLeague() const {
  return SelectedLeagueId(LeagueIdArray, LeagueIndex);
}

// The league lookup only needs an array and an index, so it serves the teams as well.
QString CRosterListPage::SelectedTeam() const { return SelectedLeagueId(TeamIdArray, TeamIndex); }

BOOL CRosterListPage::OnInitDialog(QWidget& page) {
  // The grid is bound once; a repeated initialization keeps the binding and only fills again.
  if (!Grid().IsBound())
    Grid().SubclassWindow(platform::FindControl<QTableView>(&page, ids_.list));
  // Both indexes are reset before the fills, which run from the top down because each reads the
  // choice made by the one before. Their results are not tested here, so the page also opens when
  // there is no team to show.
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

void CRosterListPage::UpdateButtons() {
  QWidget* page = PageWidget();
  if (!page) return;
  const bool team = TeamIndex >= 0;
  // Downloading needs a team or only a league, depending on getNeedsTeam, and a league that has
  // addresses. With getNeedsTeam false, a league chosen and no team, the two download buttons can
  // be enabled while the other three stay disabled.
  const bool addresses = (ids_.getNeedsTeam ? team : LeagueIndex >= 0) &&
                         (ids_.everyLeagueHasAddresses ||
                          IdNumber(SelectedLeague()) == kAddressLeague);
  for (const auto& [id, enabled] :
       {std::pair{ids_.get, addresses}, std::pair{ids_.getAll, addresses},
        std::pair{ids_.deleteAll, team}, std::pair{ids_.add, team},
        std::pair{ids_.remove, team}}) {
    if (id == 0) continue;
    if (auto* button = platform::FindControl<QPushButton>(page, id)) button->setEnabled(enabled);
  }
}

HRESULT CRosterListPage::FillLeagueCombo() {
  return FillLeagueSelector(Combo(ids_.league), {}, LeagueIdArray, nullptr, LeagueIndex);
}

// Arrays and index are reset before the first exit, so after an early failure no team counts as
// selected. If a record fails midway, the teams read until then stay usable and the first is
// selected, while the error is still returned.
HRESULT CRosterListPage::FillTeamCombo() {
  QComboBox* combo = Combo(ids_.team);
  TeamIdArray.clear();
  TeamClubArray.clear();
  TeamIndex = -1;
  if (!combo) return E_POINTER;
  // Clearing, adding the first item and setting the index would each emit currentIndexChanged and
  // run OnTeamChanged, with its save question, in the middle of the fill.
  const QSignalBlocker blocker(combo);
  combo->clear();
  if (LeagueIndex < 0) return E_FAIL;
  ComPtr<IXMLDOMDocument> teams;
  HRESULT hr = CSportsDBClient::Instance().SelectTeamsOfLeague(
      SelectedLeague().toStdU16String().c_str(), teams.ReleaseAndGetAddressOf());
  // A success code other than S_OK also means that there is no list, and is turned into E_FAIL so
  // the caller does not take it for success.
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
    Bstr club;
    hr = GetXmlChildText(u"TMID", record.Get(), id.Out());
    if (SUCCEEDED(hr)) hr = GetXmlChildText(u"CODE", record.Get(), code.Out());
    if (SUCCEEDED(hr)) hr = GetXmlChildText(u"LOC", record.Get(), location.Out());
    // Pages without a club field leave the text empty; it is still pushed below, so TeamClubArray
    // stays as long as TeamIdArray.
    if (SUCCEEDED(hr) && ids_.clubField) hr = GetXmlChildText(ids_.clubField, record.Get(), club.Out());
    if (FAILED(hr)) {
      result = hr;
      break;
    }
    const int before = combo->count();
    combo->addItem(
        QStringLiteral("%1 %2 -- %3").arg(FromBstr(id), FromBstr(code), FromBstr(location)));
    // QComboBox ignores an item beyond its maximum count. The arrays grow only when the box did,
    // so one index names the same team in all three.
    if (combo->count() > before) {
      TeamIdArray.push_back(FromBstr(id));
      TeamClubArray.push_back(FromBstr(club));
    }
  }
  if (combo->count() > 0) {
    combo->setCurrentIndex(0);
    if (combo->currentIndex() == 0) TeamIndex = 0;
  }
  return result;
}

// Index 0 is an empty filler that makes the value numbers equal the column numbers: PLRID lands in
// values[1], YEAR in values[11]. After a failure the vector is only partly filled and must not be
// used.
HRESULT CRosterListPage::ReadRosterRecord(IXMLDOMNode* record, std::vector<QString>& values) {
  values.assign(1, QString());
  if (!record) return E_POINTER;
  for (const char16_t* field : kFields) {
    Bstr text;
    if (FAILED(GetXmlChildText(field, record, text.Out()))) return E_FAIL;
    values.push_back(FromBstr(text));
  }
  return S_OK;
}

// The reverse of ReadRosterRecord. TMID is not among the values and comes from the selected team,
// so the record must be written while that team is still selected.
HRESULT CRosterListPage::WriteRosterRecord(IXMLDOMNode* record,
                                           const std::vector<QString>& values) {
  if (!record || values.size() < kValueCount) return E_INVALIDARG;
  HRESULT hr = SetChild(record, u"PLRID", values[1]);
  if (SUCCEEDED(hr)) hr = SetChild(record, u"TMID", SelectedTeam());
  // Starts at 1 because kFields[0], PLRID, is already written. At k = 3, JERSEY takes values[4].
  for (size_t k = 1; k < std::size(kFields) && SUCCEEDED(hr); ++k)
    hr = SetChild(record, kFields[k], values[k + 1]);
  return hr;
}

// Fills a fresh record from the template and appends it with PLRID and TMID as its keys, the pair
// that names an existing player on the selected team.
HRESULT CRosterListPage::AppendTrackedPlayer(RecordSetDocument& document, const TrackedForm& form,
                                             const char16_t* action,
                                             const std::vector<QString>& values) {
  ComPtr<IXMLDOMNode> player;
  HRESULT hr = LoadXmlRootNode(player.ReleaseAndGetAddressOf(), kRosterRecord);
  if (SUCCEEDED(hr)) hr = WriteRosterRecord(player.Get(), values);
  if (SUCCEEDED(hr))
    hr = AppendTrackedChange(document, form, player.Get(), action,
                             {{u"PLRID", values[1]}, {u"TMID", SelectedTeam()}});
  return hr;
}

// A new player has no PLRID to be named by, so league, team, first name and last name are given
// instead.
HRESULT CRosterListPage::AppendTrackedNewPlayer(RecordSetDocument& document,
                                                const TrackedForm& form,
                                                const std::vector<QString>& values) {
  ComPtr<IXMLDOMNode> player;
  HRESULT hr = LoadXmlRootNode(player.ReleaseAndGetAddressOf(), kRosterRecord);
  if (SUCCEEDED(hr)) hr = WriteRosterRecord(player.Get(), values);
  if (SUCCEEDED(hr))
    hr = AppendTrackedNew(document, form, player.Get(),
                          {{u"LGID", SelectedLeague()},
                           {u"TMID", SelectedTeam()},
                           {u"FIRSTNAME", values[2]},
                           {u"LASTNAME", values[3]}});
  return hr;
}

HRESULT CRosterListPage::LoadAddresses(UINT resource, ComPtr<IXMLDOMNode>& table) {
  // Tells the operator at once and returns E_FAIL, so a caller needs only to stop and should not
  // show a second message.
  const auto fail = [this](const char16_t* text) {
    MessageBoxW(PageWindow(), text, u"Download Failed", MB_OK | MB_ICONERROR);
    return E_FAIL;
  };
  ComPtr<IXMLDOMDocument> document;
  if (FAILED(LoadXmlResource(resource, "XML", document.ReleaseAndGetAddressOf())) || !document)
    return fail(u"Team download failed. Could not find URL lookup file.");
  if (document->selectSingleNode(Bstr(u"/child::node()").Get(), table.ReleaseAndGetAddressOf()) !=
          S_OK ||
      !table)
    return fail(u"Team download failed.");
  return S_OK;
}

// Grid, current row and the memory of removed rows are cleared before any exit. A removal
// remembered from the previous fill would otherwise be taken by SaveStoredPlayers for one made in
// this roster.
HRESULT CRosterListPage::FillList() {
  CPageGridCtrl& grid = Grid();
  grid.DeleteAllItems();
  grid.SetCurrentRow(-1);
  ForgetRemovedRows();
  if (TeamIndex < 0) return E_FAIL;
  ComPtr<IXMLDOMDocument> roster;
  HRESULT hr = CSportsDBClient::Instance().SelectRostersOfTeam(
      SelectedTeam().toStdU16String().c_str(), roster.ReleaseAndGetAddressOf());
  // A successful call without a roster gives S_FALSE and an empty grid; only a failed call passes
  // its error on.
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
    // Without a readable PLRID the record gets no row, since a row with an empty id would be saved
    // as a new player.
    if (FAILED(GetXmlChildText(u"PLRID", record.Get(), id.Out()))) continue;
    const int row = grid.InsertItem(grid.GetItemCount(), QString());
    if (row < 0) return E_FAIL;
    grid.SetItemText(row, 1, FromBstr(id));
    grid.SetCellStoredValue(row, 1, FromBstr(id));
    // SaveStoredPlayers finds the row by this number, and a nonzero value keeps editors meant for
    // new rows closed in CPageGridCtrl::EditCell.
    grid.SetItemData(row, static_cast<LPARAM>(IdNumber(FromBstr(id))));
    std::vector<QString> values;
    hr = ReadRosterRecord(record.Get(), values);
    if (FAILED(hr)) return hr;
    // Column 1 is already set. Text and stored value start out equal here; GetRowStrings later
    // prefers the stored one.
    for (size_t k = 2; k < kValueCount; ++k) {
      grid.SetItemText(row, static_cast<int>(k), values[k]);
      grid.SetCellStoredValue(row, static_cast<int>(k), values[k]);
    }
  }
  return S_OK;
}

// Takes the stored value of a cell where there is one and the shown text otherwise. A row out of
// range gives kValueCount empty strings, which SaveStoredPlayers relies on for players without a
// row.
std::vector<QString> CRosterListPage::GetRowStrings(int row) {
  std::vector<QString> values(kValueCount);
  CPageGridCtrl& grid = Grid();
  if (row < 0 || row >= grid.GetItemCount()) return values;
  for (size_t k = 1; k < kValueCount; ++k) {
    const int column = static_cast<int>(k);
    values[k] = grid.GetCellStoredValue(row, column).value_or(grid.GetCellText(row, column));
  }
  return values;
}

LRESULT CRosterListPage::OnAdd() {
  if (TeamIndex < 0) return 0;
  CDriverListPage::OnAdd();
  // The last row is taken as the one the base class has just added, so that step must come first.
  const int row = Grid().GetItemCount() - 1;
  if (row >= 0) Grid().SetItemText(row, 3, QStringLiteral("Player"));
  return 0;
}

HRESULT CRosterListPage::OnLeagueChanged() {
  // Asked while LeagueIndex and TeamIndex still name the old choice, because saving writes to
  // SelectedTeam. On failure nothing is refilled and the index stays.
  const HRESULT hr =
      ConfirmSaveOnChange(Layout().caption, Combo(ids_.league), LeagueIndex);
  if (FAILED(hr)) return hr;
  QComboBox* combo = Combo(ids_.league);
  LeagueIndex = combo ? combo->currentIndex() : -1;
  FillTeamCombo();
  FillList();
  UpdateButtons();
  return hr;
}

HRESULT CRosterListPage::OnTeamChanged() {
  // As with the league, the question comes before TeamIndex moves, so that pending edits go to the
  // team they were made for.
  const HRESULT hr =
      ConfirmSaveOnChange(Layout().caption, Combo(ids_.team), TeamIndex);
  if (FAILED(hr)) return hr;
  QComboBox* combo = Combo(ids_.team);
  TeamIndex = combo ? combo->currentIndex() : -1;
  // Keeps the index within the ids; -1 then empties the grid and disables the buttons that need a
  // team.
  if (TeamIndex >= static_cast<int>(TeamIdArray.size())) TeamIndex = -1;
  FillList();
  UpdateButtons();
  return hr;
}

// S_FALSE means that the team has no address, and address is then left untouched. Team "12" gives
// the path .//Record[TMID=12]/ADDRESS.
HRESULT CRosterListPage::FindAddress(IXMLDOMNode* table, const QString& team, QString& address) {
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

// Both passes read edits and removals from the grid, so the refill has to come after them. Any
// failure returns before the refill and leaves the operator's rows as they are.
HRESULT CRosterListPage::ApplyPage(QWidget&) {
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

// Walks the roster as the database holds it now, not as it was at the fill. A stored player whose
// row differs is updated, one whose row was removed is deleted, and the rest are passed over.
HRESULT CRosterListPage::SaveStoredPlayers(RecordSetDocument& document) {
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
    // The number only locates the row; the id text is compared below before anything is sent. With
    // no match row is -1 and GetRowStrings returns empty strings.
    const int row = grid.FindItemByData(static_cast<LPARAM>(IdNumber(storedId)), -1);
    std::vector<QString> values = GetRowStrings(row);
    if (row < 0) {
      // Only a player the operator removed is deleted: one the roster
      // download added after the fill has no row and stays.
      if (!WasRemoved(1, storedId)) continue;
      // A delete thus carries the PLRID alone, with the other player fields empty.
      values[1] = storedId;
    } else if (values[1].compare(storedId, Qt::CaseInsensitive) != 0) {
      continue;  // the row shows another player
    }
    // The comparison covers the whole vector, index 0 being empty on both sides. A jersey changed
    // from 7 to 8 gives an Update; an untouched row sends nothing.
    const char16_t* action = u"Update";
    if (row < 0)
      action = u"Delete";
    else if (values == storedValues)
      continue;
    hr = AppendStoredPlayer(document, action, values);
    if (FAILED(hr)) return hr;
    // Each player is sent before the next is looked at, and a failed send ends the pass, so later
    // players are not tried.
    hr = SendDocument(document);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// An empty PLRID marks a row as new, since FillList gives the rows it loads their id. The rows go
// out in grid order, one at a time, and the first failure stops the pass.
HRESULT CRosterListPage::SaveNewPlayers(RecordSetDocument& document) {
  CPageGridCtrl& grid = Grid();
  for (int row = 0; row < grid.GetItemCount(); ++row) {
    const std::vector<QString> values = GetRowStrings(row);
    if (!values[1].isEmpty()) continue;
    const HRESULT hr = AppendNewPlayer(document, values);
    if (FAILED(hr)) return hr;
    const HRESULT sent = SendDocument(document);
    if (FAILED(sent)) return sent;
  }
  return S_OK;
}
