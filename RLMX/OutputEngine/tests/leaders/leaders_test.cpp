// The fantasy leader readers on real documents: which lists a player
// enters, what each copy carries, the order of each list and the baseball
// scores.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "output_fixture.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/xmldom.h"

namespace rlmx_test {
namespace {

using platform::Bstr;
using platform::ComPtr;

using Elements = RecordElementList;


// The tests hand record elements to the two leader readers on the output's core and then inspect
// the lists kept there. The lists build up over the calls of one test, so the order of the calls
// matters for equal keys and for counts, while a fresh output per test keeps cases apart.
class LeaderTest : public OutputFixture {
 protected:
  void SetUp() override {
    // The base fixture is set up before the output is made and torn down after the output is
    // released, so the output lives wholly within the fixture's lifetime.
    OutputFixture::SetUp();
    output = MakeOutput();
  }
  void TearDown() override {
    output.reset();
    OutputFixture::TearDown();
  }

  HRESULT Football(const Elements& elements) {
    // The node is a temporary that lives to the end of this full expression, so the raw pointer
    // from Get() stays valid for the reader's whole call.
    return Core().ReadFantasyFootballLeader(MakeRecordNode(elements).Get());
  }
  HRESULT Baseball(const Elements& elements) {
    return Core().ReadFantasyBaseballLeader(MakeRecordNode(elements).Get());
  }
  CRLMXOutputCore& Core() { return output->Core(); }

  // Takes a pointer to member, so one helper can list any text field of a leader in list order;
  // comparing that column checks order and size at once.
  template <typename Leader, typename Field>
  static std::vector<std::u16string> Column(const std::vector<Leader>& list, Field field) {
    std::vector<std::u16string> values;
    for (const Leader& leader : list) values.push_back(leader.*field);
    return values;
  }

  std::unique_ptr<CRLMXOutput> output;
};

TEST_F(LeaderTest, AFootballPlayerEntersTheListsOfHisCategoriesWithWhatWasReadBefore) {
  // POINTS 9 and RUSH_YDS 12 are above zero, PASS_YDS 0 and REC_YDS -3 are not, so this one record
  // makes exactly two entries.
  EXPECT_EQ(Football({{u"PLRID", u"p1"},
                      {u"FIRST_NAME", u"A"},
                      {u"LAST_NAME", u"B"},
                      {u"TMID", u"12x"},
                      {u"LONGNAME", u"North"},
                      {u"SHORTNAME", u"NTH"},
                      {u"POINTS", u"9"},
                      {u"PA_CONV", u"3"},
                      {u"PA_ATT", u"3"},
                      {u"FG_CONV", u"2"},
                      {u"FG_ATT", u"4"},
                      {u"PASS_YDS", u"0"},
                      {u"PASS_COMP", u"1"},
                      {u"REC_YDS", u"-3"},
                      {u"REC", u"1"},
                      {u"RUSH_YDS", u"12"},
                      {u"RUSH_ATT", u"2"},
                      {u"RUSH_TD", u"0"},
                      {u"RUSH_LONG", u"8"}}),
            S_OK);
  ASSERT_EQ(Core().KickerLeaders.size(), 1u);
  ASSERT_EQ(Core().RusherLeaders.size(), 1u);
  EXPECT_TRUE(Core().PasserLeaders.empty());
  EXPECT_TRUE(Core().ReceiverLeaders.empty());

  const FantasyFootballLeader& kicker = Core().KickerLeaders[0];
  // Joining the fields checks them all in one comparison: a missing or swapped one changes the
  // joined text.
  EXPECT_EQ(kicker.PLRID + kicker.FIRST_NAME + kicker.LAST_NAME + kicker.LONGNAME +
                kicker.SHORTNAME,
            u"p1ABNorthNTH");
  // "12x" reads as 12: the leading digits count and the rest is dropped.
  EXPECT_EQ(kicker.TMID, 12);
  EXPECT_EQ(kicker.POINTS + u"," + kicker.PA_CONV + u"," + kicker.PA_ATT + u"," +
                kicker.FG_CONV + u"," + kicker.FG_ATT,
            u"9,3,3,2,4");
  // The kicker's copy carries no rushing fields although the record has them: each copy holds only
  // what had been read when it entered its list.
  EXPECT_TRUE(kicker.RUSH_YDS.empty());
  EXPECT_TRUE(kicker.RUSH_ATT.empty());

  const FantasyFootballLeader& rusher = Core().RusherLeaders[0];
  // The rusher's copy comes later and so still carries the kicking fields.
  EXPECT_EQ(rusher.POINTS, u"9");
  EXPECT_EQ(rusher.FG_ATT, u"4");
  EXPECT_EQ(rusher.RUSH_YDS + u"," + rusher.RUSH_ATT + u"," + rusher.RUSH_TD + u"," +
                rusher.RUSH_LONG,
            u"12,2,0,8");
  // A category with a key of 0 or less leaves its fields, the key too, empty.
  EXPECT_TRUE(rusher.PASS_YDS.empty());
  EXPECT_TRUE(rusher.PASS_COMP.empty());
  EXPECT_TRUE(rusher.REC_YDS.empty());
  EXPECT_TRUE(rusher.REC.empty());

  // A player of no category enters nothing.
  EXPECT_EQ(Football({{u"PLRID", u"p2"}, {u"POINTS", u"0"}}), S_OK);
  // The sum over the four lists is still the 2 entries of the first player, so the second call
  // added none, though it returned S_OK.
  EXPECT_EQ(Core().KickerLeaders.size() + Core().PasserLeaders.size() +
                Core().ReceiverLeaders.size() + Core().RusherLeaders.size(),
            2u);
}

TEST_F(LeaderTest, FootballListsAreInDescendingOrderWithEqualKeysInReadingOrder) {
  // As numbers these are 250, 250, 300, 1 and 40: reading stops at the comma of "1,250", while the
  // blank and the plus sign of " +40" are accepted. Hence C, then A before B as read, then E, and
  // D last.
  const std::pair<const char16_t*, const char16_t*> passers[] = {
      {u"A", u"250"}, {u"B", u"250"}, {u"C", u"300"}, {u"D", u"1,250"}, {u"E", u" +40"}};
  for (const auto& [id, yards] : passers)
    ASSERT_EQ(Football({{u"PLRID", id}, {u"PASS_YDS", yards}}), S_OK);
  EXPECT_EQ(Column(Core().PasserLeaders, &FantasyFootballLeader::PLRID),
            (std::vector<std::u16string>{u"C", u"A", u"B", u"E", u"D"}));
  // The key is kept as its text; only the order reads its number.
  EXPECT_EQ(Core().PasserLeaders[4].PASS_YDS, u"1,250");
}

// The nines in P_L, P_HA, P_BB, B_RUNS, B_K and F_ERRORS belong to no term of the scores. They are
// there so that a reader counting one of them would miss the expected 24 or 10.
TEST_F(LeaderTest, BaseballPlayersAreScoredPerListAndOrderedByScore) {
  // 5 × 1 + 2 × 7 − 3 / 2 + 20 / 3 = 5 + 14 − 1 + 6.
  const Elements pitcher = {{u"PLR.PLAYERNAME", u"Pitcher"}, {u"LGID", u"3"},
                            {u"P_W", u"1"},   {u"P_S", u"0"},  {u"P_K", u"7"},
                            {u"P_ER", u"3"},  {u"P_IP", u"20"}, {u"P_L", u"9"},
                            {u"P_HA", u"9"},  {u"P_BB", u"9"}};
  // 2 + 1 + 0 + 3 + 3 + 1 + 0.
  const Elements batter = {{u"PLR.PLAYERNAME", u"Batter"}, {u"B_AB", u"4"},  {u"B_HITS", u"2"},
                           {u"B_DOUBLES", u"1"},           {u"B_HR", u"1"},  {u"B_RBI", u"3"},
                           {u"B_BB", u"1"},                {u"B_RUNS", u"9"}, {u"B_K", u"9"},
                           {u"F_ERRORS", u"9"}};
  // Element 0 is the player's name, so only that is replaced. The added 2 at-bats and 1 hit give a
  // batting score of 1 and leave the pitching score at 24.
  Elements twoWay = pitcher;
  twoWay[0].second = u"Two-way";
  twoWay.emplace_back(u"B_AB", u"2");
  twoWay.emplace_back(u"B_HITS", u"1");
  ASSERT_EQ(Baseball(pitcher), S_OK);
  ASSERT_EQ(Baseball(batter), S_OK);
  ASSERT_EQ(Baseball(twoWay), S_OK);
  // Walks alone make a batter; nothing makes no entry.
  ASSERT_EQ(Baseball({{u"PLR.PLAYERNAME", u"Walker"}, {u"B_BB", u"2"}}), S_OK);
  ASSERT_EQ(Baseball({{u"PLR.PLAYERNAME", u"Bench"}}), S_OK);

  std::vector<std::pair<std::u16string, LONG>> pitchers, batters;
  for (const FantasyBaseballLeader& l : Core().PitcherLeaders)
    pitchers.emplace_back(l.PLR_PLAYERNAME, l.FANTASYPOINTS);
  for (const FantasyBaseballLeader& l : Core().BatterLeaders)
    batters.emplace_back(l.PLR_PLAYERNAME, l.FANTASYPOINTS);
  // Both pitchers score 24, so the one read first stays in front.
  EXPECT_EQ(pitchers, (std::vector<std::pair<std::u16string, LONG>>{{u"Pitcher", 24},
                                                                    {u"Two-way", 24}}));
  // Walker was read after Two-way but scores 2 for two walks against 1, so he is placed ahead of
  // him.
  EXPECT_EQ(batters, (std::vector<std::pair<std::u16string, LONG>>{
                         {u"Batter", 10}, {u"Walker", 2}, {u"Two-way", 1}}));
  EXPECT_EQ(Core().PitcherLeaders[0].LGID, 3);
  // Figures that do not score are still stored with the entry.
  EXPECT_EQ(Core().PitcherLeaders[0].P_L, 9);
  EXPECT_EQ(Core().BatterLeaders[0].B_RUNS, 9);
  EXPECT_EQ(Core().BatterLeaders[0].F_ERRORS, 9);
}

// S_FALSE tells this record from one with a name but no figures, which returns S_OK and also
// enters nothing. A player number does not stand in for the name.
TEST_F(LeaderTest, ABaseballRecordWithoutAPlayerNameEntersNothing) {
  EXPECT_EQ(Baseball({{u"PLR.PLAYERNUM", u"12"}, {u"P_IP", u"30"}, {u"P_K", u"15"},
                      {u"B_AB", u"5"}, {u"B_HR", u"3"}}),
            S_FALSE);
  EXPECT_TRUE(Core().PitcherLeaders.empty());
  EXPECT_TRUE(Core().BatterLeaders.empty());
}

TEST_F(LeaderTest, ScoresPastTheLimitsStopAtThem) {
  ASSERT_EQ(Baseball({{u"PLR.PLAYERNAME", u"Huge"}, {u"P_IP", u"1"}, {u"P_W", u"99999999999"},
                      {u"P_S", u"99999999999"}, {u"B_AB", u"1"}, {u"B_RBI", u"-99999999999"},
                      {u"B_BB", u"-99999999999"}}),
            S_OK);
  ASSERT_EQ(Core().PitcherLeaders.size(), 1u);
  // 99999999999 is beyond a 32-bit LONG; the score stays at the largest value instead of wrapping
  // to a negative one, which would upset the descending order.
  EXPECT_EQ(Core().PitcherLeaders[0].FANTASYPOINTS, 2147483647);
  ASSERT_EQ(Core().BatterLeaders.size(), 1u);
  // Written as a subtraction because 2147483648 does not fit a 32-bit signed integer, so the
  // smallest value cannot be spelled as one literal.
  EXPECT_EQ(Core().BatterLeaders[0].FANTASYPOINTS, -2147483647 - 1);

  // Three times the largest home-run count stops at the limit too.
  ASSERT_EQ(Baseball({{u"PLR.PLAYERNAME", u"Slugger"}, {u"B_AB", u"4"},
                      {u"B_HR", u"2147483647"}}),
            S_OK);
  ASSERT_EQ(Core().BatterLeaders.size(), 2u);
  // The earlier batter sits at the smallest score, so the new entry goes in front of him.
  EXPECT_EQ(Core().BatterLeaders[0].PLR_PLAYERNAME, u"Slugger");
  EXPECT_EQ(Core().BatterLeaders[0].FANTASYPOINTS, 2147483647);
}

}  // namespace
}  // namespace rlmx_test
