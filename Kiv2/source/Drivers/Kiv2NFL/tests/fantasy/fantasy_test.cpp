// The NFL fantasy page offscreen on the NFL database with a few FB_STATS
// rows: each category's players, order and columns, the Team cell, the row
// keys, and that the page edits and writes nothing.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "CNFLPPFantasy.h"
#include "nfl_database_fixture.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "test_support.h"

namespace {

using namespace nfl_pages_test;

// Kickers 101 (team 7) and 102 (the disabled team 24); passers 201 (team
// 40 of league 2: no Team) and 202, who threw more for fewer yards;
// receivers "x7" and 301, fewer catches for more yards first; nobody rushed.
constexpr const char16_t* kStats =
    u"<Records><Table name=\"FB_STATS\" action=\"Update\"/>"
    u"<Record Table=\"FB_STATS\"><PLRID>101</PLRID><FIRST_NAME>Adam</FIRST_NAME>"
    u"<LAST_NAME>Kick</LAST_NAME><TMID>7</TMID><POINTS>80</POINTS><FG_CONV>20</FG_CONV>"
    u"<FG_ATT>24</FG_ATT><PA_CONV>20</PA_CONV><PA_ATT>21</PA_ATT><PASS_ATT>0</PASS_ATT>"
    u"<REC>0</REC><RUSH_ATT>0</RUSH_ATT></Record>"
    u"<Record Table=\"FB_STATS\"><PLRID>102</PLRID><FIRST_NAME>Bob</FIRST_NAME>"
    u"<LAST_NAME>Boot</LAST_NAME><TMID>24</TMID><POINTS>95</POINTS><FG_CONV>25</FG_CONV>"
    u"<FG_ATT>27</FG_ATT><PA_CONV>20</PA_CONV><PA_ATT>20</PA_ATT><PASS_ATT>0</PASS_ATT>"
    u"<REC>0</REC><RUSH_ATT>0</RUSH_ATT></Record>"
    u"<Record Table=\"FB_STATS\"><PLRID>201</PLRID><FIRST_NAME>Carl</FIRST_NAME>"
    u"<LAST_NAME>Arm</LAST_NAME><TMID>40</TMID><POINTS>0</POINTS><PASS_ATT>300</PASS_ATT>"
    u"<PASS_COMP>200</PASS_COMP><PASS_YDS>2500</PASS_YDS><PASS_TD>20</PASS_TD>"
    u"<PASS_INT>5</PASS_INT><PASS_LONG>70</PASS_LONG><PASS_RATING>101.5</PASS_RATING>"
    u"<REC>0</REC><RUSH_ATT>0</RUSH_ATT></Record>"
    u"<Record Table=\"FB_STATS\"><PLRID>202</PLRID><FIRST_NAME>Dan</FIRST_NAME>"
    u"<LAST_NAME>Toss</LAST_NAME><TMID>7</TMID><POINTS>0</POINTS><PASS_ATT>400</PASS_ATT>"
    u"<PASS_COMP>250</PASS_COMP><PASS_YDS>2000</PASS_YDS><PASS_TD>10</PASS_TD>"
    u"<PASS_INT>12</PASS_INT><PASS_LONG>50</PASS_LONG><PASS_RATING>75.0</PASS_RATING>"
    u"<REC>0</REC><RUSH_ATT>0</RUSH_ATT></Record>"
    u"<Record Table=\"FB_STATS\"><PLRID>x7</PLRID><FIRST_NAME>Eve</FIRST_NAME>"
    u"<LAST_NAME>Hands</LAST_NAME><TMID>7</TMID><POINTS>0</POINTS><PASS_ATT>0</PASS_ATT>"
    u"<REC>50</REC><REC_YDS>700</REC_YDS><REC_TD>6</REC_TD><REC_LONG>60</REC_LONG>"
    u"<RUSH_ATT>0</RUSH_ATT></Record>"
    u"<Record Table=\"FB_STATS\"><PLRID>301</PLRID><FIRST_NAME>Fay</FIRST_NAME>"
    u"<LAST_NAME>Catch</LAST_NAME><TMID>2</TMID><POINTS>0</POINTS><PASS_ATT>0</PASS_ATT>"
    u"<REC>60</REC><REC_YDS>600</REC_YDS><REC_TD>4</REC_TD><REC_LONG>40</REC_LONG>"
    u"<RUSH_ATT>0</RUSH_ATT></Record>"
    u"</Records>";

// Stores the six players above in the NFL database and gives the page a shown host widget. SetUp
// leaves the page uncreated so that a test can first change the database, or close it, and then
// call Open(). The helpers return cells as plain strings, so a whole row or column compares in one
// expectation.
class NFLFantasy : public NFLDatabase {
 protected:
  void SetUp() override {
    NFLDatabase::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so its failure has to
    // be tested here before anything is stored.
    if (HasFatalFailure()) return;
    ASSERT_EQ(Store(kStats), S_OK);
    owner_ = std::make_unique<QWidget>();
    owner_->resize(900, 600);
    // Qt reports a child widget as visible only while its ancestors are. With a hidden host, the
    // checks that no cell editor is visible would pass whatever the grid did.
    owner_->show();
  }
  void TearDown() override {
    // The page's window sits in the host widget, so the page is deactivated and released before
    // the host goes. page_ is null when a test or SetUp ended before Open().
    if (page_) page_->Deactivate();
    page_.Reset();
    owner_.reset();
    NFLDatabase::TearDown();
  }
  // Creates the page, activates it in the host widget and keeps it in two forms: page_ holds the
  // reference, while fantasy_ and the returned pointer are plain pointers to the same object, good
  // only as long as page_ holds it.
  CNFLPPFantasy* Open() {
    platform::ComObject<CNFLPPFantasy>* page = nullptr;
    EXPECT_EQ(platform::ComObject<CNFLPPFantasy>::CreateInstance(&page), S_OK);
    page_ = ComPtr<IPropertyPage>(static_cast<IPropertyPage*>(page));
    RECT rect{0, 0, 880, 560};
    EXPECT_EQ(page_->Activate(platform::HwndFromWidget(owner_.get()), &rect, FALSE), S_OK);
    fantasy_ = page;
    return page;
  }
  // Needs Open() first: fantasy_ is null until then.
  CPageGridCtrl& Grid() { return fantasy_->Grid(); }
  // Cell texts from the top row down, so comparing them checks both which players are listed and
  // their order.
  std::vector<std::string> Column(int column) {
    std::vector<std::string> texts;
    for (int row = 0; row < Grid().GetItemCount(); ++row)
      texts.push_back(Grid().GetCellText(row, column).toStdString());
    return texts;
  }
  // Read from the view's model, since it is the model that changes its columns with the category.
  std::vector<std::string> Headers() {
    std::vector<std::string> headers;
    auto* model = Grid().View()->model();
    for (int column = 0; column < model->columnCount(); ++column)
      headers.push_back(model->headerData(column, Qt::Horizontal).toString().toStdString());
    return headers;
  }
  std::vector<std::string> Row(int row) {
    std::vector<std::string> cells;
    for (int column = 0; column < Grid().View()->model()->columnCount(); ++column)
      cells.push_back(Grid().GetCellText(row, column).toStdString());
    return cells;
  }

  std::unique_ptr<QWidget> owner_;
  ComPtr<IPropertyPage> page_;
  CNFLPPFantasy* fantasy_ = nullptr;
};

TEST_F(NFLFantasy, EachCategoryListsItsLeadersWithItsColumns) {
  const std::vector<std::string> common = {"", "Player ID", "First Name", "Last Name", "Team"};
  // Puts a category's own columns behind the five shared ones; the kickers' five make ten in all.
  const auto with = [&](std::vector<std::string> stats) {
    std::vector<std::string> all = common;
    all.insert(all.end(), stats.begin(), stats.end());
    return all;
  };
  // The Team cell is compared with what the TEAMS table holds, not with a name written here. Team
  // 24 is looked up the same way, because its name must appear although the team is disabled.
  const std::string dallas = Value(u"SELECT LOC FROM TEAMS WHERE TMID = 7");
  const std::string disabled = Value(u"SELECT LOC FROM TEAMS WHERE TMID = 24");
  // One entry per category, at the index it has in the combo box. "first" is the expected top row
  // and stays empty where no player is listed.
  const struct Case {
    std::vector<std::string> headers;
    std::vector<std::string> players;
    std::vector<std::string> first;
  } cases[] = {
      {with({"Total Points", "FG Made", "FG Att", "PAT Made", "PAT Att"}),
       {"102", "101"},
       {"", "102", "Bob", "Boot", disabled, "95", "25", "27", "20", "20"}},
      {with({"Completions", "Attempts", "Yards", "TDs", "INTs", "Long", "Rating"}),
       {"201", "202"},
       {"", "201", "Carl", "Arm", "", "200", "300", "2500", "20", "5", "70", "101.5"}},
      {with({"Receptions", "Yards", "TDs", "Long"}),
       {"x7", "301"},
       {"", "x7", "Eve", "Hands", dallas, "50", "700", "6", "60"}},
      {with({"Attempts", "Yards", "TDs", "Long"}), {}, {}},
  };
  Open();
  auto* combo = platform::FindControl<QComboBox>(owner_.get(), IDC_NFL_FANTASY_CATEGORY);
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->count(), 4);
  EXPECT_EQ(combo->itemText(3).toStdString(), "Rushing Leaders");
  for (int category = 0; category < 4; ++category) {
    SCOPED_TRACE(category);
    const Case& c = cases[category];
    // In the first round the combo box may already stand at 0. Qt then sends no change signal, and
    // the list checked is the one that activation filled.
    combo->setCurrentIndex(category);
    EXPECT_EQ(Headers(), c.headers);
    EXPECT_EQ(Column(1), c.players);
    // The rushing list has no row 0 to compare.
    if (!c.first.empty()) {
      EXPECT_EQ(Row(0), c.first);
    }
    EXPECT_EQ(Grid().m_nPageKind, -1);
  }
  // Back to the kickers: the list is read again, its keys the players' ids.
  combo->setCurrentIndex(0);
  EXPECT_EQ(Grid().GetItemData(0), 102);
  combo->setCurrentIndex(2);
  // A player id that is not a number gives the key 0, while column 1 still shows its text.
  EXPECT_EQ(Grid().GetItemData(0), 0);  // "x7"
}

TEST_F(NFLFantasy, AViewerThatNeitherEditsNorWrites) {
  Open();
  ASSERT_EQ(Grid().GetItemCount(), 2);
  const std::string before = Value(u"SELECT COUNT(*) FROM FB_STATS WHERE FIRST_NAME = 'Bob'");
  // Seeding has already stored documents; forgetting them leaves the recorder with what the edits
  // and Apply() below cause.
  Recorder().Forget();
  // First name, last name, Team and the first figure.
  for (int column : {2, 3, 4, 5}) {
    Grid().EditCell(0, column);
    // The grid may have no editor at all or keep a hidden one; both count as not editing.
    EXPECT_TRUE(!Grid().EditEditor() || !Grid().EditEditor()->isVisible()) << column;
  }
  QTableView* view = Grid().View();
  const QModelIndex index = view->model()->index(0, 2);
  // The same cell is tried with the mouse, since a click reaches the view by another way than
  // EditCell(). visualRect() is in viewport coordinates, so the events go to the viewport.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
  EXPECT_TRUE(!Grid().EditEditor() || !Grid().EditEditor()->isVisible());
  // S_FALSE is the answer of a page without changes; Apply() must still succeed on it.
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_TRUE(Recorder().Documents().empty());
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM FB_STATS WHERE FIRST_NAME = 'Bob'"), before);
}

// The client is closed before the page is activated, so its first read already finds no database.
TEST_F(NFLFantasy, WithoutADatabaseTheListIsEmptyAndNothingIsSaid) {
  Client().Close();
  Open();
  EXPECT_EQ(Grid().GetItemCount(), 0);
  // The first category's columns are set up without any rows: five shared and five for the
  // kickers.
  EXPECT_EQ(Headers().size(), 10u);
}

}  // namespace
