/*
 * Shows one team's stored season lines in a grid that takes no edits, and deletes those lines for
 * a whole league on request. Selection runs one way: the league index decides the team list, and
 * the team index decides the rows, so a change handler reruns the fills that depend on it. Queries
 * read the index members and id vectors, not the combos, which makes keeping them in step the main
 * rule here. LoadPage has to bind the grid and create its columns before the first fill.
 */
#include "CMLBPPFantasy.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>

#include <iterator>

#include "CSportsDBClient.h"
#include "DriverHelpers.h"
#include "Kiv2MLB.h"
#include "LeagueSelector.h"
#include "MLBGridRules.h"
#include "PageHelpers.h"
#include "RecordLookups.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/qt_dialogs.h"
#include "platform/variant.h"
#include "platform/winuser.h"

using page_helpers::FromBstr;
using page_helpers::IdNumber;
using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{149, 153, 157, 155};

struct FantasyColumn {
  const char* caption;
  int width;
  int format;
};

// Column k shows value k of a line (value 2, the PLRID again, stands for the
// name).
constexpr FantasyColumn kColumns[] = {
    {"", 15, LVCFMT_LEFT},        {"ID", 60, LVCFMT_LEFT},      {"Name", 100, LVCFMT_LEFT},
    {"Competition", 150, LVCFMT_LEFT}, {"H", 40, LVCFMT_CENTER},  {"AB", 40, LVCFMT_CENTER},
    {"2B", 40, LVCFMT_CENTER},    {"3B", 40, LVCFMT_CENTER},    {"HR", 40, LVCFMT_CENTER},
    {"Runs", 40, LVCFMT_CENTER},  {"RBI", 40, LVCFMT_CENTER},   {"SB", 40, LVCFMT_CENTER},
    {"BB", 40, LVCFMT_CENTER},    {"K", 40, LVCFMT_CENTER},     {"E", 40, LVCFMT_CENTER},
    {"A", 40, LVCFMT_CENTER},     {"PO", 40, LVCFMT_CENTER},    {"W", 40, LVCFMT_CENTER},
    {"L", 40, LVCFMT_CENTER},     {"Save", 40, LVCFMT_CENTER},  {"IP", 40, LVCFMT_CENTER},
    {"HA", 40, LVCFMT_CENTER},    {"RA", 40, LVCFMT_CENTER},    {"ER", 40, LVCFMT_CENTER},
    {"P_BB", 40, LVCFMT_CENTER},  {"P_K", 40, LVCFMT_CENTER}};
// Ties the table to the count that the loops use: a column added without raising kColumnCount
// fails to compile.
static_assert(std::size(kColumns) == CMLBPPFantasy::kColumnCount);

// The fields of values 3 to 25 of a line.
constexpr const char16_t* kLineFields[] = {
    u"COMPID",  u"B_HITS",   u"B_AB",      u"B_DOUBLES", u"B_TRIPLES", u"B_HR",
    u"B_RUNS",  u"B_RBI",    u"B_SB",      u"B_BB",      u"B_K",       u"F_ERRORS",
    u"F_ASSISTS", u"F_PO",   u"P_W",       u"P_L",       u"P_S",       u"P_IP",
    u"P_HA",    u"P_RA",     u"P_ER",      u"P_BB",      u"P_K"};
// The 3 stands for the columns in front of COMPID, which are filled separately: the blank one, the
// id and the name. Field k therefore lands in column k + 3; P_IP is field 17 and so column 20,
// which is kInningsColumn.
static_assert(std::size(kLineFields) + 3 == CMLBPPFantasy::kColumnCount);

// Takes the first node below the document as the root, then the Record children of that root. A
// success code other than S_OK, or a null node, becomes E_FAIL, so a caller that tests only FAILED
// does not go on with a null list.
HRESULT RecordsOf(IXMLDOMDocument* document, ComPtr<IXMLDOMNode>& root,
                  ComPtr<IXMLDOMNodeList>& records) {
  HRESULT hr =
      document->selectSingleNode(Bstr(u"/child::node()").Get(), root.ReleaseAndGetAddressOf());
  if (hr != S_OK || !root) return FAILED(hr) ? hr : E_FAIL;
  hr = root->selectNodes(Bstr(u"Record").Get(), records.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !records) return FAILED(hr) ? hr : E_FAIL;
  return S_OK;
}

}  // namespace

// Three outs make an inning, so the quotient is the full innings and the remainder, 0 to 2, is the
// digit after the point. That digit is not a decimal fraction: "17" gives 17 / 3 = 5 and 17 % 3 =
// 2, so "5.2", and "18" gives "6.0".
QString MLBInningsText(const QString& outs) {
  if (outs.isEmpty()) return outs;
  bool number = false;
  const long long count = outs.trimmed().toLongLong(&number);
  if (!number || count < 0) return outs;
  return QStringLiteral("%1.%2").arg(count / 3).arg(count % 3);
}

CMLBPPFantasy::CMLBPPFantasy() : DriverPageBase(ThisModule(), kResources) {
  grid_.SetEditorTable(MLBPageEditors());
}

CMLBPPFantasy::~CMLBPPFantasy() = default;

// Builds the controls only; the data comes in LoadPage. The control ids set here are how LoadPage
// and Combo find the widgets again, since the page keeps no pointers to them. Qt's parent chain
// owns what is created here.
QWidget* CMLBPPFantasy::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* top = new QHBoxLayout;
  const auto addCombo = [&](const QString& label, int id) {
    top->addWidget(new QLabel(label, page));
    auto* combo = new QComboBox(page);
    platform::SetControlId(combo, id);
    combo->setMinimumContentsLength(30);
    top->addWidget(combo, 1);
    return combo;
  };
  QComboBox* league = addCombo(QStringLiteral("League:"), IDC_MLB_FANTASY_LEAGUE);
  QComboBox* team = addCombo(QStringLiteral("Team:"), IDC_MLB_FANTASY_TEAM);
  layout->addLayout(top);
  auto* list = new QTableView(page);
  platform::SetControlId(list, IDC_MLB_FANTASY_LIST);
  layout->addWidget(list, 1);
  auto* bottom = new QHBoxLayout;
  auto* refresh = new QPushButton(QStringLiteral("Refresh"), page);
  platform::SetControlId(refresh, IDC_MLB_FANTASY_REFRESH);
  auto* remove = new QPushButton(QStringLiteral("Delete All Stats"), page);
  platform::SetControlId(remove, IDC_MLB_FANTASY_DELETE);
  bottom->addWidget(refresh);
  bottom->addWidget(remove);
  bottom->addStretch();
  layout->addLayout(bottom);
  // The page widget is the context object, so Qt drops these connections when it is destroyed. The
  // lambdas ignore the index the signal carries, and the handlers read the combo again.
  QObject::connect(league, &QComboBox::currentIndexChanged, page, [this] { OnLeagueChanged(); });
  QObject::connect(team, &QComboBox::currentIndexChanged, page, [this] { OnTeamChanged(); });
  QObject::connect(refresh, &QPushButton::clicked, page, [this] { FillList(); });
  QObject::connect(remove, &QPushButton::clicked, page, [this] { OnDeleteAllStats(); });
  return page;
}

void CMLBPPFantasy::LoadPage(QWidget& page) {
  // A later load finds the grid already bound and skips this step, but the columns below are
  // dropped and rebuilt each time.
  if (!grid_.IsBound()) grid_.SubclassWindow(platform::FindControl<QTableView>(&page, IDC_MLB_FANTASY_LIST));
  LeagueIndex = -1;
  TeamIndex = -1;
  grid_.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE);
  // No page kind: no cell opens an editor.
  grid_.m_nPageKind = mlb_page_kind::kNone;
  grid_.SetRowHeader(true);
  grid_.DeleteAllColumns();
  for (int k = 0; k < kColumnCount; ++k) {
    const FantasyColumn& column = kColumns[k];
    grid_.InsertColumn(k, QString::fromLatin1(column.caption), column.format, column.width);
  }
  // The order matters: FillTeams needs LeagueIndex and FillList needs TeamIndex. The results are
  // dropped, so a page without leagues still opens, with an empty list.
  FillLeagues();
  FillTeams();
  FillList();
}

HRESULT CMLBPPFantasy::ApplyPage(QWidget&) { return S_OK; }

// Gives null while the page has no widget; FillTeams and the two change handlers test for that.
QComboBox* CMLBPPFantasy::Combo(int id) const {
  return PageWidget() ? platform::FindControl<QComboBox>(PageWidget(), id) : nullptr;
}

QString CMLBPPFantasy::SelectedLeague() const { return SelectedLeagueId(LeagueIdArray, LeagueIndex); }

QString CMLBPPFantasy::SelectedTeam() const {
  return TeamIndex >= 0 && TeamIndex < static_cast<int>(TeamIdArray.size())
             ? TeamIdArray[static_cast<size_t>(TeamIndex)]
             : QString();
}

HRESULT CMLBPPFantasy::FillLeagues() {
  return FillLeagueSelector(Combo(IDC_MLB_FANTASY_LEAGUE), {.nameRequired = true}, LeagueIdArray,
                            nullptr, LeagueIndex);
}

// Rebuilds the combo and TeamIdArray together, one id for each item, so a position means the same
// team in both. An unreadable field stops the loop, yet the first team added is still selected
// before the error is returned.
HRESULT CMLBPPFantasy::FillTeams() {
  if (LeagueIndex < 0) return E_FAIL;
  QComboBox* combo = Combo(IDC_MLB_FANTASY_TEAM);
  if (!combo) return E_FAIL;
  // Keeps currentIndexChanged quiet while the items change; otherwise OnTeamChanged would run
  // against half-built lists. For the same reason TeamIndex is set by hand below.
  const QSignalBlocker blocker(combo);
  combo->clear();
  TeamIdArray.clear();
  TeamIndex = -1;
  ComPtr<IXMLDOMDocument> teams;
  HRESULT hr = CSportsDBClient::Instance().SelectTeamsOfLeague(
      SelectedLeague().toStdU16String().c_str(), teams.ReleaseAndGetAddressOf());
  if (hr != S_OK || !teams) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IXMLDOMNode> root;
  ComPtr<IXMLDOMNodeList> records;
  hr = RecordsOf(teams.Get(), root, records);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    Bstr id, code, location;
    hr = GetXmlChildText(u"TMID", record.Get(), id.Out());
    if (SUCCEEDED(hr)) hr = GetXmlChildText(u"CODE", record.Get(), code.Out());
    if (SUCCEEDED(hr)) hr = GetXmlChildText(u"LOC", record.Get(), location.Out());
    if (FAILED(hr)) break;  // what was added stays
    // One arg call takes all three values, so a "%1" inside a team's own text is not replaced, as
    // it could be with chained calls.
    combo->addItem(QStringLiteral("%1 %2 -- %3").arg(FromBstr(id), FromBstr(code), FromBstr(location)));
    TeamIdArray.push_back(FromBstr(id));
  }
  if (combo->count() > 0) {
    combo->setCurrentIndex(0);
    TeamIndex = 0;
  }
  return FAILED(hr) ? hr : S_OK;
}

// Joins two queries: the roster, used only for names, and the season lines. The rows are cleared
// before any check, so a failure cannot leave another team's lines on the screen. An error midway
// keeps the rows inserted so far.
HRESULT CMLBPPFantasy::FillList() {
  grid_.DeleteAllItems();
  grid_.SetCurrentRow(-1);
  if (TeamIndex < 0) return E_FAIL;
  const QString team = SelectedTeam();
  // The id goes between quotes into the statement: only a number does.
  if (!CSportsDBClient::IsSqlInteger(team.toStdU16String())) return E_INVALIDARG;
  auto& client = CSportsDBClient::Instance();
  ComPtr<IXMLDOMDocument> roster;
  HRESULT hr = client.SelectRostersOfTeam(team.toStdU16String().c_str(), roster.ReleaseAndGetAddressOf());
  if (hr != S_OK || !roster) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IXMLDOMNode> rosterRoot;
  // A call that succeeds without finding a root is no error: rosterRoot stays null and the lines
  // appear without names.
  hr = roster->selectSingleNode(Bstr(u"/child::node()").Get(), rosterRoot.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  const std::u16string sql =
      u"SELECT * FROM BA_STATS WHERE PERIOD = '-1' AND TMID = '" + team.toStdU16String() + u"'";
  ComPtr<IXMLDOMDocument> lines;
  hr = client.QueryDocument(sql.c_str(), lines.ReleaseAndGetAddressOf());
  if (hr != S_OK || !lines) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IXMLDOMNode> root;
  ComPtr<IXMLDOMNodeList> records;
  hr = RecordsOf(lines.Get(), root, records);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    Bstr player;
    // A line without a player id is skipped before its row is inserted, so it leaves no blank row
    // and the loop goes on.
    if (FAILED(GetXmlChildText(u"PLRID", record.Get(), player.Out()))) continue;
    const int row = grid_.InsertItem(grid_.GetItemCount(), QString());
    if (row < 0) return E_FAIL;
    const QString id = FromBstr(player);
    grid_.SetItemText(row, 1, id);
    grid_.SetItemData(row, static_cast<LPARAM>(IdNumber(id)));
    // Collected in full before any is written, so a row shows either all its statistics or none.
    std::vector<QString> values;
    for (const char16_t* field : kLineFields) {
      Bstr text;
      // A line without one of the fields ends the list; its row keeps its id.
      hr = GetXmlChildText(field, record.Get(), text.Out());
      if (FAILED(hr)) return hr;
      values.push_back(FromBstr(text));
    }
    // A player who is not found in the roster keeps an empty name cell; the line is still shown.
    Bstr name;
    if (rosterRoot &&
        LookupPlayerName(rosterRoot.Get(), player.Get(), name.Out()) == S_OK)
      grid_.SetItemText(row, 2, FromBstr(name));
    for (int column = 3; column < kColumnCount; ++column) {
      const QString& value = values[static_cast<size_t>(column - 3)];
      grid_.SetItemText(row, column, column == kInningsColumn ? MLBInningsText(value) : value);
    }
  }
  return S_OK;
}

// Refills the list itself, because FillTeams blocks the team combo's signal and OnTeamChanged does
// not run. A position beyond the id array counts as no selection.
HRESULT CMLBPPFantasy::OnLeagueChanged() {
  QComboBox* combo = Combo(IDC_MLB_FANTASY_LEAGUE);
  LeagueIndex = combo ? combo->currentIndex() : -1;
  if (LeagueIndex >= static_cast<int>(LeagueIdArray.size())) LeagueIndex = -1;
  FillTeams();
  return FillList();
}

// An empty combo reports -1, and FillList then clears the grid and returns E_FAIL.
HRESULT CMLBPPFantasy::OnTeamChanged() {
  QComboBox* combo = Combo(IDC_MLB_FANTASY_TEAM);
  TeamIndex = combo ? combo->currentIndex() : -1;
  if (TeamIndex >= static_cast<int>(TeamIdArray.size())) TeamIndex = -1;
  return FillList();
}

// Works on the chosen league, whichever team is shown; lines of other leagues and other periods
// stay. A missing driver or league is noticed only after the question and ends with S_OK and
// nothing deleted.
HRESULT CMLBPPFantasy::OnDeleteAllStats() {
  if (MessageBoxW(PageWindow(), u"Are you sure you want to delete all fantasy stats?",
                  u"Delete Fantasy Stats?", MB_YESNO | MB_ICONQUESTION) != IDYES)
    return S_OK;
  if (Objects().empty() || !Objects().front()) return S_OK;
  ComPtr<IMLBDriver> driver;
  if (FAILED(Objects().front()->QueryInterface(IID_IMLBDriver, driver.ReleaseAndGetVoidAddressOf())) ||
      !driver)
    return S_OK;
  if (LeagueIndex < 0) return S_OK;
  const QString league = SelectedLeague();
  // The id becomes part of the statement text, so anything but an integer stops here, before a
  // command is created.
  if (!CSportsDBClient::IsSqlInteger(league.toStdU16String())) return E_INVALIDARG;
  const std::u16string sql =
      u"DELETE FROM BA_STATS WHERE PERIOD = '-1' AND LGID = '" + league.toStdU16String() + u"'";
  ComPtr<IZLCACommand> command;
  HRESULT hr = CreateTextCommand(sql.c_str(), command.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  Bstr mime;
  platform::Variant answer;
  // A failed delete shows in the list filled again.
  driver->ExecuteCommand(command.Get(), mime.Out(), answer.Out());
  FillList();
  return S_OK;
}
