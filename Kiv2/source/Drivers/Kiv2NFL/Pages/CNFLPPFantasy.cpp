/*
 * Lists the league's statistical leaders in a read-only grid, one category at a time. The combo
 * box position picks a category, which supplies the query condition and the columns after the five
 * fixed ones. A fill queries the statistics, reads the teams once, turns each record into a Leader
 * whose cells follow the grid's columns, and inserts them in the order the query returned.
 * Choosing another category rebuilds the columns first and then the rows, as both depend on the
 * selection.
 */
#include "CNFLPPFantasy.h"

#include <QComboBox>
#include <QLabel>
#include <QTableView>

#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "CSportsDBClient.h"
#include "NFLPageEditors.h"
#include "PageHelpers.h"
#include "RecordLookups.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/dialogrecord.h"
#include "platform/module.h"
#include "platform/qt_dialogs.h"
#include "platform/unicode.h"
#include "platform/winuser.h"
#include "platform/xmlelementview.h"

using page_helpers::FromBstr;
using page_helpers::IdNumber;
using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{120, 121, 123, 122};

struct StatColumn {
  const char* caption;
  const char16_t* field;
};

// The condition is the text after WHERE, sort order included. The columns pair a caption with the
// record field it shows, in grid order.
struct CategoryInfo {
  const char* name;
  const char16_t* condition;
  std::vector<StatColumn> columns;
};

// Built once, on first use. The order is that of the combo box, and CategoryOf relies on the
// rushing leaders being entry 3.
const std::vector<CategoryInfo>& Categories() {
  static const std::vector<CategoryInfo> categories = {
      {"Kicking Leaders",
       u"POINTS > 0 ORDER BY POINTS DESC",
       {{"Total Points", u"POINTS"},
        {"FG Made", u"FG_CONV"},
        {"FG Att", u"FG_ATT"},
        {"PAT Made", u"PA_CONV"},
        {"PAT Att", u"PA_ATT"}}},
      {"Passing Leaders",
       u"PASS_ATT > 0 ORDER BY PASS_YDS DESC",
       {{"Completions", u"PASS_COMP"},
        {"Attempts", u"PASS_ATT"},
        {"Yards", u"PASS_YDS"},
        {"TDs", u"PASS_TD"},
        {"INTs", u"PASS_INT"},
        {"Long", u"PASS_LONG"},
        {"Rating", u"PASS_RATING"}}},
      {"Receiving Leaders",
       u"REC > 0 ORDER BY REC_YDS DESC",
       {{"Receptions", u"REC"}, {"Yards", u"REC_YDS"}, {"TDs", u"REC_TD"}, {"Long", u"REC_LONG"}}},
      {"Rushing Leaders",
       u"RUSH_ATT > 0 ORDER BY RUSH_YDS DESC",
       {{"Attempts", u"RUSH_ATT"},
        {"Yards", u"RUSH_YDS"},
        {"TDs", u"RUSH_TD"},
        {"Long", u"RUSH_LONG"}}},
  };
  return categories;
}

// Any selection outside the first three is the rushing leaders.
const CategoryInfo& CategoryOf(int selection) {
  return Categories()[selection >= 0 && selection < 3 ? static_cast<size_t>(selection) : 3];
}

// A record's fields read in one walk over its children, straight from the
// tree: a fill reads about a dozen fields from each of thousands of records,
// and a path query or a node object per field costs more than the walk. The
// first element of a name counts, as for a path.
class RecordFields {
 public:
  explicit RecordFields(IXMLDOMNode* record) {
    platform::XmlElementView::Read(record, [this](const platform::XmlElementView& view) {
      for (auto child = view.FirstChildElement(); child; child = child.NextSiblingElement()) {
        const std::string name = child.Name();
        const std::string text = child.Text();
        fields_.emplace_back(platform::Utf8ToUtf16(name),
                             QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
      }
      return S_OK;
    });
  }
  // The field's text; nothing when the record has no such field.
  std::optional<QString> Find(std::u16string_view field) const {
    // Fields are kept in document order, so the scan meets the first of two equal names first.
    for (const auto& [name, text] : fields_)
      if (name == field) return text;
    return std::nullopt;
  }
  // A missing field and an empty one look the same here; Find tells them apart.
  QString Text(std::u16string_view field) const { return Find(field).value_or(QString()); }

 private:
  std::vector<std::pair<std::u16string, QString>> fields_;
};

}  // namespace

CNFLPPFantasy::CNFLPPFantasy() : DriverPageBase(ThisModule(), kResources) {
  grid_.SetEditorTable(NFLPageEditors());
}

// Category 1, for example, gives "SELECT * FROM FB_STATS WHERE PASS_ATT > 0 ORDER BY PASS_YDS
// DESC".
std::u16string CNFLPPFantasy::CategorySql(int category) {
  return std::u16string(u"SELECT * FROM FB_STATS WHERE ") + CategoryOf(category).condition;
}

QWidget* CNFLPPFantasy::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  const auto rect = [](int x, int y, int width, int height) {
    return QRect(platform::DialogUnitsToPixelsX(x), platform::DialogUnitsToPixelsY(y),
                 platform::DialogUnitsToPixelsX(width), platform::DialogUnitsToPixelsY(height));
  };
  (new QLabel(QStringLiteral("Choose Category:"), page))->setGeometry(rect(7, 9, 60, 9));
  auto* combo = new QComboBox(page);
  platform::SetControlId(combo, IDC_NFL_FANTASY_CATEGORY);
  combo->setGeometry(rect(69, 7, 153, 14));
  auto* list = new QTableView(page);
  platform::SetControlId(list, IDC_NFL_FANTASY_LIST);
  list->setGeometry(rect(7, 25, 416, 193));
  return page;
}

int CNFLPPFantasy::Selection() const {
  // Before the page widget exists the answer is 0, the kicking leaders. A combo box with nothing
  // selected gives -1, which CategoryOf turns into the rushing leaders.
  auto* combo = PageWidget()
                    ? platform::FindControl<QComboBox>(PageWidget(), IDC_NFL_FANTASY_CATEGORY)
                    : nullptr;
  return combo ? combo->currentIndex() : 0;
}

void CNFLPPFantasy::LoadPage(QWidget& page) {
  // Bound once; a second load keeps the binding.
  if (!grid_.IsBound())
    grid_.SubclassWindow(platform::FindControl<QTableView>(&page, IDC_NFL_FANTASY_LIST));
  auto* combo = platform::FindControl<QComboBox>(&page, IDC_NFL_FANTASY_CATEGORY);
  if (combo) {
    const QSignalBlocker block(combo);
    combo->clear();
    for (const CategoryInfo& category : Categories())
      combo->addItem(QString::fromLatin1(category.name));
    combo->setCurrentIndex(0);
  }
  grid_.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE);
  grid_.SetRowHeader(true);
  grid_.SetOptions(CGridListCtrl::kCheckBoxCells);
  // The combo box must be filled by now, since columns and rows both ask for its selection.
  SetupColumns();
  FillList();
  // Connected last, so the first fill runs once, from the calls above.
  if (combo)
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo,
                     [this] { OnCategoryChanged(); });
}

HRESULT CNFLPPFantasy::SetupColumns() {
  // Rows go before columns, and the current row is reset so that it names no removed row.
  grid_.DeleteAllItems();
  grid_.SetCurrentRow(-1);
  grid_.DeleteAllColumns();
  // These five columns match the first five cells of a Leader: blank, player ID, first name, last
  // name and team location. A change here needs the same change in ReadStatsRecord.
  grid_.InsertColumn(0, QString(), LVCFMT_LEFT, 15);
  grid_.InsertColumn(1, QStringLiteral("Player ID"), LVCFMT_LEFT, 75);
  grid_.InsertColumn(2, QStringLiteral("First Name"), LVCFMT_LEFT, 80);
  grid_.InsertColumn(3, QStringLiteral("Last Name"), LVCFMT_LEFT, 100);
  grid_.InsertColumn(4, QStringLiteral("Team"), LVCFMT_LEFT, 80);
  // A viewer: the category's editor rules (kinds 11 to 14) stay unused
  // until edits have a way into the database, so that nothing typed is
  // silently lost.
  grid_.m_nPageKind = stats_page_kind::kNone;
  // The category's columns follow the fixed ones: the passing leaders' seven take 5 to 11, from
  // Completions to Rating.
  int column = 5;
  for (const StatColumn& stat : CategoryOf(Selection()).columns)
    grid_.InsertColumn(column++, QString::fromLatin1(stat.caption), LVCFMT_CENTER, 60);
  return S_OK;
}

// Appends to leaders without clearing it. S_FALSE means the query gave no document to read; a
// failure further on can leave the records read before it in the list.
HRESULT CNFLPPFantasy::ReadLeaders(int category, std::vector<Leader>& leaders) {
  auto& client = CSportsDBClient::Instance();
  ComPtr<IXMLDOMDocument> stats;
  HRESULT hr = client.QueryDocument(CategorySql(category).c_str(), stats.ReleaseAndGetAddressOf());
  if (hr != S_OK || !stats) return FAILED(hr) ? hr : S_FALSE;
  // The teams once per fill, not once per player.
  ComPtr<IXMLDOMDocument> teams;
  ComPtr<IXMLDOMNode> teamsRoot;
  // Teams that cannot be read do not stop the fill: teamsRoot stays null and the Team column is
  // blank.
  if (client.SelectTeamsOfLeague(kNFLLeagueId, teams.ReleaseAndGetAddressOf()) == S_OK && teams)
    teams->selectSingleNode(Bstr(u"/child::node()").Get(), teamsRoot.ReleaseAndGetAddressOf());
  ComPtr<IXMLDOMNode> root;
  hr = stats->selectSingleNode(Bstr(u"/child::node()").Get(), root.ReleaseAndGetAddressOf());
  if (hr != S_OK || !root) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IXMLDOMNodeList> records;
  hr = root->selectNodes(Bstr(u"Record").Get(), records.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !records) return FAILED(hr) ? hr : E_FAIL;
  LONG count = 0;
  records->get_length(&count);
  leaders.reserve(leaders.size() + static_cast<size_t>(count));
  // Shared by all records of this fill and dropped with it, so the next fill sees changed
  // locations.
  std::map<QString, QString> locations;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    // The result is not checked: a record without a PLRID adds no leader, and the rest are still
    // read.
    ReadStatsRecord(category, record.Get(), teamsRoot.Get(), locations, leaders);
  }
  return S_OK;
}

// For a single record: the same reading with a team cache that lasts for this call only.
HRESULT CNFLPPFantasy::ReadStatsRecord(int category, IXMLDOMNode* record, IXMLDOMNode* teams,
                                       std::vector<Leader>& leaders) {
  std::map<QString, QString> locations;
  return ReadStatsRecord(category, record, teams, locations, leaders);
}

HRESULT CNFLPPFantasy::ReadStatsRecord(int category, IXMLDOMNode* record, IXMLDOMNode* teams,
                                       std::map<QString, QString>& locations,
                                       std::vector<Leader>& leaders) {
  if (!record) return E_POINTER;
  const RecordFields fields(record);
  const std::optional<QString> player = fields.Find(u"PLRID");
  // Only a missing PLRID is refused; one that is present but empty passes.
  if (!player) return E_FAIL;
  Leader leader;
  const QString& id = *player;
  leader.key = IdNumber(id);
  // Cell 0 stays blank for the row header column, so a cell's index is its grid column.
  leader.cells = {QString(), id, fields.Text(u"FIRST_NAME"), fields.Text(u"LAST_NAME")};
  const QString team = fields.Text(u"TMID");
  // Thousands of players share a few dozen teams: each team is looked up once.
  QString location;
  if (teams && !team.isEmpty()) {
    const auto known = locations.find(team);
    if (known != locations.end()) {
      location = known->second;
    } else {
      Bstr found;
      if (LookupTeamLocation(teams, team.toStdU16String().c_str(), found.Out()) == S_OK)
        location = FromBstr(found);
      // A failed lookup is remembered too, as an empty location, so an unknown team is not
      // searched for again with each of its players.
      locations.emplace(team, location);
    }
  }
  leader.cells.push_back(location);
  // A missing statistic still adds an empty cell; skipping it would shift the later values under
  // the wrong captions.
  for (const StatColumn& stat : CategoryOf(category).columns)
    leader.cells.push_back(fields.Text(stat.field));
  leaders.push_back(std::move(leader));
  return S_OK;
}

HRESULT CNFLPPFantasy::FillList() {
  grid_.DeleteAllItems();
  grid_.SetCurrentRow(-1);
  std::vector<Leader> leaders;
  // The result is held until the end, so leaders read before a failure are still shown and the
  // caller still learns of it.
  const HRESULT hr = ReadLeaders(Selection(), leaders);
  for (const Leader& leader : leaders) {
    const int row = grid_.InsertItem(grid_.GetItemCount(), QString());
    if (row < 0) return E_FAIL;
    // The numeric player ID becomes the row's item data, while column 1 shows its text.
    grid_.SetItemData(row, static_cast<LPARAM>(leader.key));
    for (size_t column = 1; column < leader.cells.size(); ++column)
      grid_.SetItemText(row, static_cast<int>(column), leader.cells[column]);
  }
  return hr;
}

HRESULT CNFLPPFantasy::OnCategoryChanged() {
  // Must come before the fill: it empties the grid and lays out the columns the new cells go into.
  SetupColumns();
  return FillList();
}

// Nothing is written, as the page is a viewer; Apply simply succeeds.
HRESULT CNFLPPFantasy::ApplyPage(QWidget&) {
  platform::WaitCursor wait;
  return S_OK;
}
