// The NFL pages' rules without widgets: the week a season change keeps and
// the leaders' statements as the fantasy page sends them.
#include <gtest/gtest.h>

#include <string>

#include "CNFLPPConfig.h"
#include "CNFLPPFantasy.h"
#include "platform/unicode.h"

namespace {

TEST(NFLPageLogic, ASeasonChangeKeepsTheWeekWhileTheNewListHasIt) {
  const struct Case {
    int previous;
    LONG season;
    int expected;
  } cases[] = {
      {4, 2, 3},    // pre-season week 5 -> the Super Bowl, the last round
      {1, 2, 1},    // week 2 -> the divisional playoff
      {-1, 2, 0},   // none -> the first
      {16, 0, 4},   // regular week 17 -> pre-season week 5
      {3, 1, 3},    // fits: kept
      {16, 1, 16},  // the last regular week
      {2, 3, -1},   // no such season: no week
      {2, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.previous) + " -> season " + std::to_string(c.season));
    EXPECT_EQ(CNFLPPConfig::WeekAfterSeasonChange(c.previous, c.season), c.expected);
  }
}

TEST(NFLPageLogic, EachCategorySelectsByItsKeyAndOrdersByItsYards) {
  const char16_t* expected[] = {
      u"SELECT * FROM FB_STATS WHERE POINTS > 0 ORDER BY POINTS DESC",
      u"SELECT * FROM FB_STATS WHERE PASS_ATT > 0 ORDER BY PASS_YDS DESC",
      u"SELECT * FROM FB_STATS WHERE REC > 0 ORDER BY REC_YDS DESC",
      u"SELECT * FROM FB_STATS WHERE RUSH_ATT > 0 ORDER BY RUSH_YDS DESC",
  };
  for (int category = 0; category < 4; ++category)
    EXPECT_EQ(platform::Utf16ToUtf8(CNFLPPFantasy::CategorySql(category)),
              platform::Utf16ToUtf8(expected[category]));
  // Anything past the passing and receiving lists is the rushing list.
  EXPECT_EQ(platform::Utf16ToUtf8(CNFLPPFantasy::CategorySql(7)),
            platform::Utf16ToUtf8(expected[3]));
  EXPECT_EQ(platform::Utf16ToUtf8(CNFLPPFantasy::CategorySql(-1)),
            platform::Utf16ToUtf8(expected[3]));
}

}  // namespace
