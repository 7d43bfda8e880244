// The MLB Fantasy page: the season lines of one team with the players'
// names, the innings shown from outs, and "Delete All Stats" through the
// driver's command execution, offscreen on a connected driver's database.
#include <QComboBox>
#include <QPushButton>

#include <string>

#include "CMLBPPFantasy.h"
#include "mlb_pages_fixture.h"

namespace mlb_listpages_test {
namespace {

using platform::test::ScopedMessageBoxAnswers;

// The digit after the point counts leftover outs, not tenths: 20 outs are six full innings and two
// outs, "6.2", and 27 come out even as "9.0". An empty text must stay empty instead of becoming
// "0.0", so that a missing value can be told from zero outs.
TEST(MLBInnings, OutsShownAsInnings) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"0", "0.0"}, {"1", "0.1"}, {"2", "0.2"}, {"3", "1.0"}, {"20", "6.2"}, {"27", "9.0"}};
  for (const auto& [outs, shown] : cases)
    EXPECT_EQ(MLBInningsText(QString::fromLatin1(outs)), QString::fromLatin1(shown)) << outs;
}

// A line of BA_STATS with every field the page reads; `ip` the outs.
std::u16string Line(int player, int team, int league, int period, const char16_t* ip) {
  const auto n = [](int v) { return QString::number(v).toStdU16String(); };
  std::u16string line = u"<Record><PLRID>" + n(player) + u"</PLRID><COMPID>2013/04/21/nthmlb-sthmlb-1</COMPID>"
                        u"<TMID>" + n(team) + u"</TMID><LGID>" + n(league) + u"</LGID><PERIOD>" +
                        n(period) + u"</PERIOD>";
  const char16_t* fields[] = {u"B_HITS", u"B_AB", u"B_DOUBLES", u"B_TRIPLES", u"B_HR", u"B_RUNS",
                              u"B_RBI",  u"B_SB", u"B_BB",      u"B_K",       u"F_ERRORS",
                              u"F_ASSISTS", u"F_PO", u"P_W", u"P_L", u"P_S", u"P_HA", u"P_RA",
                              u"P_ER", u"P_BB", u"P_K"};
  // Each field gets its place in the list as its value, so B_HITS is 1, P_S 16 and P_K 21. A
  // column that shows the wrong field then shows a wrong number; inserting a field in the middle
  // shifts all values after it, and the numbers the tests expect.
  int value = 1;
  for (const char16_t* field : fields)
    line += u"<" + std::u16string(field) + u">" + n(value++) + u"</" + std::u16string(field) + u">";
  // P_IP stands outside the numbering because its value is the caller's; an empty `ip` gives an
  // empty element.
  return line + u"<P_IP>" + ip + u"</P_IP></Record>";
}

class MLBFantasy : public MLBPages {
 protected:
  void SetUp() override {
    MLBPages::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // seeding would go on with a fixture that is half built.
    if (HasFatalFailure()) return;
    // Team 901 of league 103 with one rostered player; lines of the season
    // (PERIOD -1), of a game (0) and of league 104.
    Seed(u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
         u"<Record><TMID>901</TMID><LGID>103</LGID><CODE>nth</CODE><LOC>North City</LOC></Record>"
         u"<Table name=\"ROSTERS\" action=\"Update\"/>"
         u"<Record><PLRID>5001</PLRID><TMID>901</TMID><DISP_NAME>North Starter</DISP_NAME></Record>"
         u"<Table name=\"BA_STATS\" action=\"Update\"/>" +
         Line(5001, 901, 103, -1, u"20") + Line(5002, 901, 103, -1, u"") +
         Line(5003, 901, 103, 0, u"3") + Line(5004, 33, 104, -1, u"27") + u"</Records>");
  }
  // The league is chosen before the team because the team ids searched are those the page holds
  // for the chosen league. A null team leaves the team box as it is. Forgetting the recorded calls
  // last means a test sees only what it causes itself.
  CMLBPPFantasy* OpenOn(const char16_t* league, const char16_t* team) {
    auto* page = Open<CMLBPPFantasy>(true);
    Choose(IDC_MLB_FANTASY_LEAGUE, page->LeagueIdArray, league);
    Choose(IDC_MLB_FANTASY_TEAM, page->TeamIdArray, team);
    Recorder().Forget();
    return page;
  }
  // Finds the position of the id and selects the entry at that position, which relies on the box
  // and the id array having the same order. An unknown id is a non-fatal failure: the test goes on
  // with the old selection.
  void Choose(int combo, const std::vector<QString>& ids, const char16_t* id) {
    if (!id) return;
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i].toStdU16String() == id) {
        Find<QComboBox>(combo)->setCurrentIndex(static_cast<int>(i));
        return;
      }
    ADD_FAILURE() << "no entry " << U8(id);
  }
  // The condition is pasted into the statement as it stands, and the count comes back as text,
  // hence comparisons such as u"3".
  std::u16string Lines(const char16_t* where) {
    return Value(std::u16string(u"SELECT COUNT(*) FROM BA_STATS WHERE ") + where);
  }
};

TEST_F(MLBFantasy, ShowsTheTeamsSeasonLines) {
  auto* page = OpenOn(u"103", u"901");
  CPageGridCtrl& grid = page->Grid();
  ASSERT_EQ(grid.GetColumnCount(), 26);
  // Two of the four seeded lines qualify: 5003 is a game's line with PERIOD 0, and 5004 belongs to
  // another team and league.
  ASSERT_EQ(grid.GetItemCount(), 2);
  const int starter = RowOf(grid, QStringLiteral("5001"));
  ASSERT_GE(starter, 0);
  EXPECT_EQ(grid.GetItemData(starter), 5001);
  EXPECT_EQ(grid.GetCellText(starter, 2), QStringLiteral("North Starter"));
  EXPECT_EQ(grid.GetCellText(starter, 3), QStringLiteral("2013/04/21/nthmlb-sthmlb-1"));
  EXPECT_EQ(grid.GetCellText(starter, 4), QStringLiteral("1"));    // B_HITS
  EXPECT_EQ(grid.GetCellText(starter, 19), QStringLiteral("16"));  // P_S
  // The seeded 20 outs. The innings sit between P_S and P_HA, so up to column 19 a column is the
  // field's value plus 3, and from column 21 on it is the value plus 4.
  EXPECT_EQ(grid.GetCellText(starter, 20), QStringLiteral("6.2"));
  EXPECT_EQ(grid.GetCellText(starter, 25), QStringLiteral("21"));  // P_K
  // Not on the roster: no name; no outs: no innings.
  const int other = RowOf(grid, QStringLiteral("5002"));
  ASSERT_GE(other, 0);
  EXPECT_EQ(grid.GetCellText(other, 2), QString());
  EXPECT_EQ(grid.GetCellText(other, 20), QString());
  // Nothing opens an editor; Apply writes nothing.
  grid.EditCell(starter, 4);
  EXPECT_EQ(grid.EditEditor(), nullptr);
  EXPECT_EQ(page->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(MLBFantasy, ALeagueWithoutTeamsShowsNothing) {
  Seed(u"<Records><Table name=\"LEAGUES\" action=\"Update\"/>"
       u"<Record><LGID>990</LGID><CODE>EMP</CODE><NAME>Empty</NAME><SPORT>Baseball</SPORT></Record>"
       u"</Records>");
  // No team is asked for, since league 990 was seeded without one and Choose would report a
  // failure.
  auto* page = OpenOn(u"990", nullptr);
  EXPECT_EQ(Find<QComboBox>(IDC_MLB_FANTASY_TEAM)->count(), 0);
  EXPECT_EQ(page->TeamIndex, -1);
  EXPECT_EQ(page->Grid().GetItemCount(), 0);
}

TEST_F(MLBFantasy, ATeamIdThatIsNoNumberSendsNoQuery) {
  auto* page = OpenOn(u"103", u"901");
  // Set directly on the page, past the team box, so that FillList itself has to turn the text down
  // before it becomes part of a statement.
  page->TeamIdArray = {QStringLiteral("1' OR '1'='1")};
  page->TeamIndex = 0;
  EXPECT_EQ(page->FillList(), E_INVALIDARG);
  // OpenOn had filled two rows, so zero shows that the refused fill also empties the list.
  EXPECT_EQ(page->Grid().GetItemCount(), 0);
  EXPECT_TRUE(Recorder().Statements().empty());
}

TEST_F(MLBFantasy, DeleteAllStatsOfTheLeague) {
  auto* page = OpenOn(u"103", u"901");
  ASSERT_EQ(page->Grid().GetItemCount(), 2);
  // No: nothing deleted, the list not filled again.
  Seed(Line(5005, 901, 103, -1, u"1").insert(0, u"<Records><Table name=\"BA_STATS\" action=\"Update\"/>") +
       u"</Records>");
  {
    ScopedMessageBoxAnswers boxes({{"Delete Fantasy Stats?", IDNO}});
    Find<QPushButton>(IDC_MLB_FANTASY_DELETE)->click();
    const auto asked = boxes.Requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, u"Are you sure you want to delete all fantasy stats?");
    EXPECT_EQ(asked[0].type, MB_YESNO | MB_ICONQUESTION);
  }
  // Players 5001, 5002 and the late 5005. The grid still holds two rows, which tells an untouched
  // list from one that was filled again.
  EXPECT_EQ(Lines(u"LGID = 103 AND PERIOD = -1"), u"3");
  EXPECT_EQ(page->Grid().GetItemCount(), 2);
  // Yes: the league's season lines go; a game's lines and league 104's stay.
  {
    ScopedMessageBoxAnswers boxes({{"Delete Fantasy Stats?", IDYES}});
    Find<QPushButton>(IDC_MLB_FANTASY_DELETE)->click();
  }
  EXPECT_EQ(Lines(u"LGID = 103 AND PERIOD = -1"), u"0");
  EXPECT_EQ(Lines(u"LGID = 103 AND PERIOD = 0"), u"1");
  // Player 5004's line is a season line too, so its survival shows that the delete is bound to the
  // league and not just to the period.
  EXPECT_EQ(Lines(u"LGID = 104"), u"1");
  EXPECT_EQ(page->Grid().GetItemCount(), 0);
}

}  // namespace
}  // namespace mlb_listpages_test
