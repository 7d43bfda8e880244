/*
 * Shows the league's games in an editable grid and writes the differences back to the database.
 * FillList reads games and teams and keeps, for each row it adds, both the stored and the shown
 * values in `filled_`; GetRowValues uses them to turn a row back into stored form. ApplyPage reads
 * back all rows, sends changed, deleted and new games, and fills the grid again. Rows and records
 * meet through the item data, which is COMPID as a number. Grid columns, `kColumns` and the value
 * vectors share one index and must stay in step.
 */
#include "CNHLPPSchedule.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "CSportsDBClient.h"
#include "NHLPageEditors.h"
#include "RecordLookups.h"
#include "RecordSetDocument.h"
#include "ScheduleHelpers.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/qt_dialogs.h"
#include "platform/systemtime.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{108, 113, 120, 121};
constexpr const char16_t* kTable = u"HK_COMPETITIONS";
// These are positions in `kColumns`; inserting or moving a column there means changing them too.
constexpr int kDisabledColumn = 1;
constexpr int kGameIdColumn = 2;
constexpr int kPriorityColumn = 4;
constexpr int kVisitorColumn = 5;
constexpr int kHomeColumn = 7;
constexpr int kDateColumn = 9;
constexpr int kTimeColumn = 10;

struct Column {
  const char16_t* caption;
  int format;
  int width;
  const char16_t* field;
};

// Entry 0 is the row header and has no field, which is why the loops over fields start at 1. The
// two "Score" columns differ by field alone: VSCORE belongs to the visitor, HSCORE to the home
// team.
constexpr Column kColumns[] = {
    {u"", LVCFMT_LEFT, 15, nullptr},
    {u"Disabled", LVCFMT_CENTER, 55, u"DISABLED"},
    {u"Game ID", LVCFMT_LEFT, 80, u"COMPID"},
    {u"Group", LVCFMT_LEFT, 60, u"GROUPID"},
    {u"Priority", LVCFMT_LEFT, 50, u"PRIORITY"},
    {u"Visitor", LVCFMT_CENTER, 100, u"VTMID"},
    {u"Score", LVCFMT_CENTER, 45, u"VSCORE"},
    {u"Home", LVCFMT_CENTER, 100, u"HTMID"},
    {u"Score", LVCFMT_CENTER, 45, u"HSCORE"},
    {u"Date/Time", LVCFMT_LEFT, 120, u"GAMEDATETIME"},
    {u"Game Time", LVCFMT_LEFT, 60, u"GAMETIME"},
    {u"Period", LVCFMT_CENTER, 50, u"PERIOD"},
    {u"Last Scoring Play", LVCFMT_LEFT, 220, u"GAMENOTE"},
    {u"Status", LVCFMT_LEFT, 30, u"GAMESTATUS"}};
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

// Has to contain the field of each column: SetChild skips a child that is not there and still
// returns S_OK, so a field missing here would be lost without an error. LGID is extra, as it has
// no column.
constexpr const char16_t* kRecordTemplate =
    u"<Record Table=\"\"><DISABLED/><COMPID/><LGID/><GROUPID/><PRIORITY/><VTMID/><HTMID/>"
    u"<VSCORE/><HSCORE/><GAMEDATETIME/><GAMETIME/><PERIOD/><GAMENOTE/><GAMESTATUS/></Record>";
// The NEWUPDATE record sent along with a changed game. FLAG comes preset to 1; the save methods
// fill in the fields that identify the game.
constexpr const char16_t* kChangeTemplate =
    u"<Record Table=\"NEWUPDATE\"><COMPID/><UPDATEID/><TABLENAME/><LGID/><FLAG>1</FLAG>"
    u"<TIME_STAMP/><VTMID/><HTMID/><GAMEDATETIME/></Record>";

QString FromBstr(const Bstr& text) {
  return QString::fromUtf16(text.View().data(), static_cast<qsizetype>(text.View().size()));
}

// A column without a field, a missing child and a failed read all come back as an empty string, so
// callers cannot tell them from an empty value.
QString ChildText(IXMLDOMNode* record, const char16_t* field) {
  Bstr text;
  if (!field || GetXmlChildText(field, record, text.Out()) != S_OK) return {};
  return FromBstr(text);
}

// Makes the item data of a row: " 42 " gives 42, while an empty or non-numeric id gives 0.
// GetRowValues therefore does not treat 0 as a known game.
long long IdNumber(const QString& id) {
  bool ok = false;
  const long long value = id.trimmed().toLongLong(&ok);
  return ok ? value : 0;
}

// Takes the Record elements directly below the document's root element. An answer with no records
// is a success with an empty list, not a failure.
HRESULT Records(IXMLDOMDocument* answer, ComPtr<IXMLDOMNodeList>& records) {
  const HRESULT hr =
      answer->selectNodes(Bstr(u"/child::node()/Record").Get(), records.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !records) return FAILED(hr) ? hr : E_FAIL;
  return S_OK;
}

// Sets the text of the child `name` of `record`; a record without that
// child is left as it is.
HRESULT SetChild(IXMLDOMNode* record, const char16_t* name, const QString& value) {
  ComPtr<IXMLDOMNode> element;
  const HRESULT found =
      record->selectSingleNode(Bstr(name).Get(), element.ReleaseAndGetAddressOf());
  if (found != S_OK || !element) return S_OK;
  return element->put_text(Bstr(value.toStdU16String()).Get());
}

// Turns the request element into the node type that AppendChange is given. A success without an
// element counts as a failure, so callers can use `node` whenever the result succeeded.
HRESULT Resolve(const char16_t* field, const char16_t* table,
                const std::vector<std::u16string>& parameters, ComPtr<IXMLDOMNode>& node) {
  ComPtr<IXMLDOMElement> element;
  HRESULT hr = BuildResolveRequest(field, table, parameters, element.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!element) return E_FAIL;
  return element->QueryInterface(IID_IXMLDOMNode, node.ReleaseAndGetVoidAddressOf());
}

// A game record from row values: the template's fields by column, LGID the
// league's.
HRESULT GameRecord(const std::vector<QString>& values, ComPtr<IXMLDOMNode>& game) {
  HRESULT hr = LoadXmlRootNode(game.ReleaseAndGetAddressOf(), kRecordTemplate);
  if (FAILED(hr)) return hr;
  if (!game) return E_FAIL;
  // A vector shorter than the column list is allowed; the fields beyond its end stay empty.
  for (int k = 1; k < kColumnCount && static_cast<size_t>(k) < values.size(); ++k)
    if (FAILED(hr = SetChild(game.Get(), kColumns[k].field, values[static_cast<size_t>(k)])))
      return hr;
  if (FAILED(hr = SetChild(game.Get(), u"LGID", QString::fromUtf16(kNHLLeagueId)))) return hr;
  return SetXmlAttributeText(u"Table", game.Get(), kTable);
}

// Lets MapTeam tell a unique location from a shared one. The comparison is exact and
// case-sensitive, and a missing team list counts as no match.
int CountLocation(IXMLDOMDocument* teams, const QString& location) {
  ComPtr<IXMLDOMNodeList> records;
  if (!teams || FAILED(Records(teams, records))) return 0;
  LONG count = 0;
  records->get_length(&count);
  int matches = 0;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    if (FAILED(records->get_item(i, record.ReleaseAndGetAddressOf())) || !record) break;
    if (ChildText(record.Get(), u"LOC") == location) ++matches;
  }
  return matches;
}

}  // namespace

// Sets no columns, unlike the conference and division pages: SetupColumns inserts them from
// `kColumns`.
ListPageLayout CNHLPPSchedule::Layout() {
  ListPageLayout layout;
  layout.table = kTable;
  layout.keyField = u"COMPID";
  layout.pageKind = nhl_page_kind::kSchedule;
  layout.checkBoxes = true;
  layout.listId = IDC_NHL_SCHEDULE_LIST;
  layout.addButtonId = IDC_NHL_SCHEDULE_ADD;
  layout.deleteButtonId = IDC_NHL_SCHEDULE_DELETE;
  layout.caption = QStringLiteral("NHL Competitions");
  return layout;
}

CNHLPPSchedule::CNHLPPSchedule() : CNHLListPage(ThisModule(), kResources, Layout()) {}

QWidget* CNHLPPSchedule::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* list = new QTableView(page);
  platform::SetControlId(list, IDC_NHL_SCHEDULE_LIST);
  layout->addWidget(list, 1);
  auto* bottom = new QHBoxLayout;
  const std::pair<int, const char*> buttons[] = {{IDC_NHL_SCHEDULE_ADD, "Add"},
                                                 {IDC_NHL_SCHEDULE_DELETE, "Delete"},
                                                 {IDC_NHL_SCHEDULE_REFRESH, "Refresh"}};
  // The ids must be set before the connections below, which find the buttons by id.
  for (const auto& [id, text] : buttons) {
    auto* button = new QPushButton(QString::fromLatin1(text), page);
    platform::SetControlId(button, id);
    bottom->addWidget(button);
  }
  bottom->addStretch();
  layout->addLayout(bottom);
  // The handler's type is left open because the three differ in signature: OnAdd returns LRESULT
  // and OnRefresh HRESULT. The result is dropped.
  const auto connect = [&](int id, auto handler) {
    auto* button = platform::FindControl<QPushButton>(page, id);
    QObject::connect(button, &QPushButton::clicked, button,
                     [this, handler] { (this->*handler)(); });
  };
  connect(IDC_NHL_SCHEDULE_ADD, &CNHLPPSchedule::OnAdd);
  connect(IDC_NHL_SCHEDULE_DELETE, &CNHLPPSchedule::DeleteSelectedRows);
  connect(IDC_NHL_SCHEDULE_REFRESH, &CNHLPPSchedule::OnRefresh);
  return page;
}

// Replaces the inherited initialisation without calling it, so editors and league id are set here
// again. Columns come before rows because FillList writes into cells that must already exist.
BOOL CNHLPPSchedule::OnInitDialog(QWidget& page) {
  // Binds the grid to the view once; a second initialisation keeps the existing binding.
  if (!Grid().IsBound())
    Grid().SubclassWindow(platform::FindControl<QTableView>(&page, IDC_NHL_SCHEDULE_LIST));
  Grid().SetEditorTable(NHLPageEditors());
  Grid().m_bstrLeagueId = QString::fromUtf16(kNHLLeagueId);
  SetupColumns();
  FillList();
  return TRUE;
}

HRESULT CNHLPPSchedule::SetupColumns() {
  CPageGridCtrl& grid = Grid();
  grid.DeleteAllItems();
  grid.DeleteAllColumns();
  // The entries describe rows that have just been deleted, so they go with them.
  filled_.clear();
  grid.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE);
  grid.SetRowHeader(true);
  grid.SetOptions(grid.Options() | CGridListCtrl::kCheckBoxCells);
  grid.m_nPageKind = nhl_page_kind::kSchedule;
  for (int k = 0; k < kColumnCount; ++k)
    if (!grid.InsertColumn(k, QString::fromUtf16(kColumns[k].caption), kColumns[k].format,
                           kColumns[k].width))
      return E_FAIL;
  return S_OK;
}

HRESULT CNHLPPSchedule::FillList() {
  CPageGridCtrl& grid = Grid();
  grid.DeleteAllItems();
  grid.SetCurrentRow(-1);
  filled_.clear();
  auto& client = CSportsDBClient::Instance();
  ComPtr<IXMLDOMDocument> games;
  HRESULT hr = client.SelectCompetitions(kNHLLeagueId, games.ReleaseAndGetAddressOf());
  // Anything other than S_OK with a document is an error, and the grid stays empty because it was
  // cleared above.
  if (hr != S_OK || !games) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IXMLDOMDocument> teams;
  // The result is not needed: if `teams` stays null the games are still listed, with blank team
  // cells and "true" under Disabled.
  client.SelectTeamsOfLeague(kNHLLeagueId, teams.ReleaseAndGetAddressOf());
  // In the order the games are played, whatever form each date came in.
  std::vector<ComPtr<IXMLDOMNode>> records;
  if (FAILED(hr = schedule::RecordsByStart(games.Get(), records))) return hr;
  for (const ComPtr<IXMLDOMNode>& record : records) AddScheduleRow(record.Get(), teams.Get());
  return S_OK;
}

// Builds two versions of the record: `stored` as the database has it and `shown` as the operator
// sees it. A team id such as "12" stays in `stored`, while `shown` gets the team's location.
HRESULT CNHLPPSchedule::AddScheduleRow(IXMLDOMNode* record, IXMLDOMDocument* teams) {
  Bstr compId;
  HRESULT hr = GetXmlChildText(u"COMPID", record, compId.Out());
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  FilledRow filled;
  filled.stored.assign(kColumnCount, QString());
  for (int k = 1; k < kColumnCount; ++k)
    filled.stored[static_cast<size_t>(k)] = ChildText(record, kColumns[k].field);
  filled.shown = filled.stored;
  std::vector<QString>& shown = filled.shown;
  const std::vector<QString>& stored = filled.stored;
  for (int column : {kVisitorColumn, kHomeColumn}) {
    Bstr location;
    // Cleared first, so that a team that cannot be looked up shows as blank and not as a bare id.
    shown[static_cast<size_t>(column)].clear();
    if (teams && !stored[static_cast<size_t>(column)].isEmpty() &&
        LookupTeamLocation(teams, stored[static_cast<size_t>(column)].toStdU16String().c_str(),
                           location.Out()) == S_OK)
      shown[static_cast<size_t>(column)] = FromBstr(location);
  }
  // A game of a disabled or unknown team shows disabled; that is derived
  // and never written back unless the operator changes the cell.
  int visitorDisabled = 1;
  // Both flags start at 1, so a game shows as disabled when there is no team list to ask.
  int homeDisabled = 1;
  if (teams) {
    IsTeamDisabled(teams, stored[kVisitorColumn].toStdU16String().c_str(), &visitorDisabled);
    IsTeamDisabled(teams, stored[kHomeColumn].toStdU16String().c_str(), &homeDisabled);
  }
  if (visitorDisabled || homeDisabled)
    shown[kDisabledColumn] = QStringLiteral("true");
  else if (shown[kDisabledColumn].isEmpty())
    shown[kDisabledColumn] = QStringLiteral("false");
  // A priority of "0" is displayed as blank. `stored` keeps the "0", which GetRowValues returns as
  // long as the cell still shows blank.
  if (shown[kPriorityColumn] == u"0") shown[kPriorityColumn].clear();

  CPageGridCtrl& grid = Grid();
  const int row = grid.InsertItem(grid.GetItemCount(), QString());
  if (row < 0) return E_FAIL;
  const LPARAM data = static_cast<LPARAM>(IdNumber(FromBstr(compId)));
  grid.SetItemData(row, data);
  for (int k = 1; k < kColumnCount; ++k) {
    grid.SetItemText(row, k, shown[static_cast<size_t>(k)]);
    grid.SetCellStoredValue(row, k, stored[static_cast<size_t>(k)]);
  }
  // Moved last, because `shown` and `stored` are references into `filled` and are read up to this
  // point.
  filled_[data] = std::move(filled);
  return S_OK;
}

// Adds a row with a blank Game ID and no entry in `filled_`. The blank id is what makes
// SaveNewGames pick the row up at the next Apply.
LRESULT CNHLPPSchedule::OnAdd() {
  CPageGridCtrl& grid = Grid();
  const int row = grid.InsertItem(grid.GetItemCount(), QString());
  if (row < 0) return 0;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // Converts to a 12-hour clock: 0 becomes 12, 12 stays 12 and 13 becomes 1. At 13:05 the date
  // cell ends in "13:05" and the time cell reads "1:05 PM".
  const int hour12 = now.wHour % 12 == 0 ? 12 : now.wHour % 12;
  grid.SetItemText(row, kDisabledColumn, QStringLiteral("false"));
  grid.SetItemText(row, kDateColumn,
                   QString::asprintf("%d-%02d-%02d %d:%02d", now.wYear, now.wMonth, now.wDay,
                                     now.wHour, now.wMinute));
  grid.SetItemText(row, kTimeColumn,
                   QString::asprintf("%d:%02d %s", hour12, now.wMinute,
                                     now.wHour < 12 ? "AM" : "PM"));
  grid.EnsureCellVisible(row, kDateColumn);
  grid.SelectCell(row, kDateColumn);
  grid.EditCell(row, kDateColumn);
  // Without this an Apply straight after Add would return early, since ApplyPage does nothing on a
  // clean page.
  MarkDirty();
  return 0;
}

HRESULT CNHLPPSchedule::OnRefresh() {
  const HRESULT hr = ConfirmSaveOnChange(QStringLiteral("NHL Competitions"));
  // Reads the grid again whatever the confirmation returned; the caller gets the confirmation's
  // result, not that of the refill.
  FillList();
  return hr;
}

// Turns a location typed into a team cell into a team id. An empty or unknown location is no error
// and gives an empty id.
HRESULT CNHLPPSchedule::MapTeam(IXMLDOMDocument* teams, const QString& location, QString& id) {
  id.clear();
  if (!teams || location.isEmpty()) return S_OK;
  // Counted before the lookup, which yields a single id and so could not show that two teams share
  // the location. The result of the report goes back to the caller.
  if (CountLocation(teams, location) > 1) return ReportAmbiguousText(location);
  Bstr team;
  if (LookupTeamIdByLocation(teams, location.toStdU16String().c_str(), team.Out()) == S_OK)
    id = FromBstr(team);
  return S_OK;
}

// Gives the row's values in the form the database stores, indexed by column. A row out of range,
// such as -1, gives a full-length vector of empty strings, which SaveStoredGames relies on for
// deleted games.
HRESULT CNHLPPSchedule::GetRowValues(int row, std::vector<QString>& values) {
  CPageGridCtrl& grid = Grid();
  values.assign(kColumnCount, QString());
  if (row < 0 || row >= grid.GetItemCount()) return S_OK;
  // Item data 0 is excluded below, since it stands for an id that is missing or not a number and
  // may be shared by several rows.
  const auto found = filled_.find(grid.GetItemData(row));
  const FilledRow* filled =
      found != filled_.end() && grid.GetItemData(row) != 0 ? &found->second : nullptr;
  // Fetched only when an edited team cell has to be mapped, and then used for both team columns of
  // the row.
  ComPtr<IXMLDOMDocument> teams;
  for (int column = 1; column < kColumnCount; ++column) {
    const QString text = grid.GetCellText(row, column);
    const size_t k = static_cast<size_t>(column);
    // A team chosen from the list is that team, also where two teams share
    // the location shown.
    if (column == kVisitorColumn || column == kHomeColumn) {
      if (auto chosen = grid.GetCellChosenId(row, column)) {
        values[k] = *chosen;
        continue;
      }
    }
    // A cell shown as it was filled holds its stored value, edited or not
    // (a toggle clicked twice is back where it was).
    if (filled && (!grid.IsCellEdited(row, column) || text == filled->shown[k])) {
      // This undoes the display changes: a blank priority returns "0", a location returns its team
      // id, and a derived "true" under Disabled returns what was stored. An untouched row
      // therefore equals its record.
      values[k] = filled->stored[k];
      continue;
    }
    if (column == kVisitorColumn || column == kHomeColumn) {
      if (!teams)
        CSportsDBClient::Instance().SelectTeamsOfLeague(kNHLLeagueId,
                                                        teams.ReleaseAndGetAddressOf());
      const HRESULT hr = MapTeam(teams.Get(), text, values[k]);
      if (FAILED(hr)) return hr;
    } else {
      values[k] = text;
    }
  }
  return S_OK;
}

HRESULT CNHLPPSchedule::ApplyPage(QWidget&) {
  platform::WaitCursor wait;
  if (!IsDirty()) return S_OK;
  // Every row is read back before anything is sent, so a refused location
  // leaves the database as it was.
  std::vector<std::vector<QString>> rows(static_cast<size_t>(Grid().GetItemCount()));
  for (size_t row = 0; row < rows.size(); ++row) {
    const HRESULT hr = GetRowValues(static_cast<int>(row), rows[row]);
    if (FAILED(hr)) return hr;
  }
  RecordSetDocument document;
  HRESULT hr = document.Create();
  if (FAILED(hr)) return hr;
  // Both methods send one document per game, so after a failure the games sent earlier remain
  // saved. The early return keeps the page dirty.
  if (FAILED(hr = SaveStoredGames(document, rows))) return hr;
  if (FAILED(hr = SaveNewGames(document, rows))) return hr;
  // New games carry their generated COMPID from now on, so a second Apply
  // does not insert them again.
  FillList();
  PostDataSaved();
  return S_OK;
}

// Walks the database's records and not the grid's rows, because a deleted game can be noticed only
// as a record that no longer has a row.
HRESULT CNHLPPSchedule::SaveStoredGames(RecordSetDocument& document,
                                        const std::vector<std::vector<QString>>& rows) {
  const QString league = QString::fromUtf16(kNHLLeagueId);
  ComPtr<IXMLDOMDocument> stored;
  HRESULT hr =
      CSportsDBClient::Instance().SelectCompetitions(kNHLLeagueId, stored.ReleaseAndGetAddressOf());
  if (hr != S_OK || !stored) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IXMLDOMNodeList> records;
  if (FAILED(hr = Records(stored.Get(), records))) return hr;
  LONG count = 0;
  records->get_length(&count);
  CPageGridCtrl& grid = Grid();
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    std::vector<QString> storedValues(kColumnCount);
    for (int k = 1; k < kColumnCount; ++k)
      storedValues[static_cast<size_t>(k)] = ChildText(record.Get(), kColumns[k].field);
    const QString& storedId = storedValues[kGameIdColumn];
    // The row number also indexes `rows`, which holds because ApplyPage filled it in grid order
    // and the grid has not changed since.
    const int row = grid.FindItemByData(static_cast<LPARAM>(IdNumber(storedId)), -1);
    std::vector<QString> values;
    if (row < 0) {
      GetRowValues(-1, values);
      // A deleted game is sent with its id and league; its other fields are empty.
      values[kGameIdColumn] = storedId;
    } else {
      values = rows[static_cast<size_t>(row)];
      // Item data compares ids as numbers, so the text is checked as well: "7" and "007" both give
      // 7 but are different games.
      if (values[kGameIdColumn].compare(storedId, Qt::CaseInsensitive) != 0) continue;
      // Nothing is sent for a game whose values all match its record.
      if (values == storedValues) continue;
    }
    ComPtr<IXMLDOMNode> game;
    // From here on a step runs only if `hr` is still a success. AppendChange takes `hr` as its
    // first argument, and its result is checked once for the whole chain.
    hr = GameRecord(values, game);
    if (SUCCEEDED(hr)) hr = RemoveEmptyFieldNodes(game.Get(), {u"PRIORITY", u"GROUPID"});
    ComPtr<IXMLDOMNode> resolve;
    if (SUCCEEDED(hr))
      hr = Resolve(u"UPDATEID", u"NEWUPDATE", {u"TABLENAME", u"COMPID", u"LGID"}, resolve);
    ComPtr<IXMLDOMNode> change;
    if (SUCCEEDED(hr)) hr = LoadXmlRootNode(change.ReleaseAndGetAddressOf(), kChangeTemplate);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"COMPID", values[kGameIdColumn]);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"LGID", league);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"TABLENAME", QString::fromUtf16(kTable));
    if (SUCCEEDED(hr)) hr = RemoveEmptyFieldNodes(change.Get(), {u"COMPID", u"UPDATEID"});
    hr = document.AppendChange(hr, kTable, row < 0 ? u"Delete" : u"Update",
                               {game.Get(), resolve.Get(), change.Get()}, u"Resolve");
    if (FAILED(hr)) return hr;
    // Sent inside the loop, before the next game is added to the shared document.
    if (FAILED(hr = SendDocument(document))) return hr;
  }
  return S_OK;
}

HRESULT CNHLPPSchedule::SaveNewGames(RecordSetDocument& document,
                                     const std::vector<std::vector<QString>>& rows) {
  const QString league = QString::fromUtf16(kNHLLeagueId);
  for (const std::vector<QString>& values : rows) {
    // A row with a Game ID belongs to SaveStoredGames, so no row is handled by both methods.
    if (!values[kGameIdColumn].isEmpty()) continue;
    ComPtr<IXMLDOMNode> game;
    HRESULT hr = GameRecord(values, game);
    if (SUCCEEDED(hr)) hr = RemoveEmptyFieldNodes(game.Get(), {u"LGID", u"COMPID"});
    ComPtr<IXMLDOMNode> changeId;
    if (SUCCEEDED(hr))
      hr = Resolve(u"UPDATEID", u"NEWUPDATE", {u"TABLENAME", u"LGID", u"COMPID"}, changeId);
    ComPtr<IXMLDOMNode> change;
    if (SUCCEEDED(hr)) hr = LoadXmlRootNode(change.ReleaseAndGetAddressOf(), kChangeTemplate);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"LGID", league);
    // A new game has no COMPID to name it, so the change record carries teams and start time
    // instead. With LGID these are the four fields that the COMPID request below names.
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"VTMID", values[kVisitorColumn]);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"HTMID", values[kHomeColumn]);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"GAMEDATETIME", values[kDateColumn]);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"TABLENAME", QString::fromUtf16(kTable));
    if (SUCCEEDED(hr)) hr = RemoveEmptyFieldNodes(change.Get(), {u"COMPID", u"UPDATEID"});
    // This fourth node has no counterpart in SaveStoredGames, where the game's id is already
    // known.
    ComPtr<IXMLDOMNode> gameId;
    if (SUCCEEDED(hr))
      hr = Resolve(u"COMPID", kTable, {u"LGID", u"VTMID", u"HTMID", u"GAMEDATETIME"}, gameId);
    // New games go out as "Update" too; what sets them apart is the missing id and the added
    // COMPID request.
    hr = document.AppendChange(hr, kTable, u"Update",
                               {game.Get(), changeId.Get(), change.Get(), gameId.Get()},
                               u"Resolve");
    if (FAILED(hr)) return hr;
    if (FAILED(hr = SendDocument(document))) return hr;
  }
  return S_OK;
}
