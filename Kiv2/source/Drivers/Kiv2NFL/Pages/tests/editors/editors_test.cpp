// The NFL editor table and the schedule's column table, as data.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "NFLPageEditors.h"
#include "NFLScheduleColumns.h"
#include "platform/winuser.h"

namespace {

using K = GridEditorKind;

// Looks up single cells in the finished table. The schedule's cases also check that each editor
// sits at its column's index, since those entries are generated from the column table.
TEST(NFLPageEditors, EachCellOpensItsEditor) {
  using namespace nfl_page_kind;
  struct Case {
    int kind;
    int column;
    // nullopt means that the table has no entry for the cell, as for the game id and the status.
    // The cases just past a page's last column, such as 10 for kicking and 9 for rushing, catch a
    // loop that runs too far.
    std::optional<K> editor;
    // Stays 0 for toggles, team lists and value lists, which are expected to carry no text limit.
    int limit = 0;
  } cases[] = {
      {kSchedule, 1, K::Toggle},
      {kSchedule, 2, std::nullopt},
      {kSchedule, 3, K::Text, 100},
      {kSchedule, 4, K::Text, 3},
      {kSchedule, 5, K::TeamList},
      {kSchedule, 6, K::Text, 3},
      {kSchedule, 7, K::Values},
      {kSchedule, 8, K::TeamList},
      {kSchedule, 9, K::Text, 3},
      {kSchedule, 10, K::Values},
      {kSchedule, 11, K::Text, 16},
      {kSchedule, 12, K::Text, 8},
      {kSchedule, 13, K::Text, 2},
      {kSchedule, 14, K::Text, 1},
      {kSchedule, 15, K::Text, 6},
      {kSchedule, 16, K::Text, 16},
      {kSchedule, 17, K::Text, 20},
      {kSchedule, 18, K::Text, 20},
      {kSchedule, 19, K::Text, 2},
      {kSchedule, 21, K::Text, 3},
      {kSchedule, 32, K::Text, 3},
      {kSchedule, 75, K::Text, 20},
      {kSchedule, 77, K::Text, 3},
      {kSchedule, 78, K::Text, 2},
      {kSchedule, 79, K::Text, 250},
      {kSchedule, 80, std::nullopt},
      {kTeams, 1, std::nullopt},
      {kTeams, 2, K::Text, 3},
      {kTeams, 3, K::Text, 20},
      {kTeams, 4, K::Text, 25},
      {kTeams, 5, K::Text, 10},
      {kTeams, 7, K::Text, 50},
      {kTeams, 8, K::Toggle},
      {kKicking, 2, K::Text, 15},
      {kKicking, 4, K::TeamList},
      {kKicking, 9, K::Text, 3},
      {kKicking, 10, std::nullopt},
      {kPassing, 3, K::Text, 20},
      {kPassing, 10, K::Text, 3},
      {kPassing, 11, K::Text, 5},
      {kReceiving, 8, K::Text, 3},
      {kRushing, 4, K::TeamList},
      {kRushing, 9, std::nullopt},
      {kConferences, 4, K::Text, 20},
      {kConferences, 2, std::nullopt},
      {kDivisions, 4, K::Text, 20},
      {kDivisions, 1, std::nullopt},
      {stats_page_kind::kNone, 1, std::nullopt},
      {stats_page_kind::kNone, 4, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << "/" << c.column);
    const GridEditor* editor = FindGridEditor(NFLPageEditors(), c.kind, c.column);
    // Compares presence before anything is dereferenced. A mismatch ends the whole test, and the
    // trace names the kind and column it stopped at.
    ASSERT_EQ(editor != nullptr, c.editor.has_value());
    if (!editor) continue;
    EXPECT_EQ(editor->kind, *c.editor);
    EXPECT_EQ(editor->limit, c.limit);
  }
  // The value list is copied into the editor table separately from kind and limit, so it gets its
  // own check. The second choice is a space, which an empty text would not match.
  const GridEditor* possession = FindGridEditor(NFLPageEditors(), kSchedule, 7);
  ASSERT_NE(possession, nullptr);
  EXPECT_EQ(possession->values, (std::vector<QString>{QStringLiteral("*"), QStringLiteral(" ")}));
}

// Samples the generated columns at the edges of their blocks. A leader block with a column too
// many or too few shifts each later index: the second home rusher starts at 29 + 3 * 5 = 44, and
// the third home receiver's yards are at 49 + 5 * 5 + 3 = 77.
TEST(NFLSchedule, ColumnsAndRecordFollowTheGameRecord) {
  const LeagueSchedule& schedule = NFLSchedule();
  // Fatal on purpose, as the cases below index the vector up to 80 without a range check.
  ASSERT_EQ(schedule.columns.size(), 81u);
  struct Case {
    int column;
    const char* caption;
    int format;
    int width;
    const char16_t* field;
  } cases[] = {
      {0, "", LVCFMT_LEFT, 15, u""},
      {1, "Disabled", LVCFMT_CENTER, 55, u"DISABLED"},
      {5, "Visitor", LVCFMT_CENTER, 100, u"VTMID"},
      {10, "Poss", LVCFMT_CENTER, 35, u"HPOSS"},
      {16, "Ball On", LVCFMT_LEFT, 65, u"BALLON"},
      {17, "Visitor Leading Passer First Name", LVCFMT_LEFT, 120, u"GPASS_FNAME"},
      {21, "Visitor Yards", LVCFMT_CENTER, 50, u"GPASS_YARDS"},
      {28, "Home TD", LVCFMT_CENTER, 40, u"HPASS_TD"},
      {31, "Visitor 1st Rushing Att", LVCFMT_CENTER, 40, u"GRUSH1_ATT"},
      {44, "Home 2nd Leading Rusher First Name", LVCFMT_LEFT, 120, u"HRUSH2_FNAME"},
      {51, "Visitor 1st Receiver Rec", LVCFMT_CENTER, 40, u"GREC1_REC"},
      {77, "Home 3rd Receiving Yards", LVCFMT_CENTER, 50, u"HREC3_YARDS"},
      {78, "Home 3rd Receiving TD", LVCFMT_CENTER, 40, u"HREC3_TD"},
      {79, "Last Scoring Play", LVCFMT_LEFT, 220, u"GAMENOTE"},
      {80, "Status", LVCFMT_LEFT, 30, u"GAMESTATUS"},
  };
  // Caption and field are compared together because they are built from separate parts: a block
  // given the wrong prefix would still show the right caption while writing another leader's
  // field.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    const LeagueScheduleColumn& column = schedule.columns[static_cast<size_t>(c.column)];
    EXPECT_EQ(column.caption.toStdString(), c.caption);
    EXPECT_EQ(column.format, c.format);
    EXPECT_EQ(column.width, c.width);
    EXPECT_EQ(column.field, c.field);
  }
  // The game record: DISABLED, COMPID, LGID, the game's fields, the 62
  // leaders in column order, the note and the status.
  ASSERT_EQ(schedule.recordFields.size(), 81u);
  // Index 2 is LGID, which has no column, and index 6 is HTMID, though the home team is column 8.
  // From 17 on, a record index equals its column index, so GAMESTATUS is 80 in both.
  EXPECT_EQ(schedule.recordFields[2], u"LGID");
  EXPECT_EQ(schedule.recordFields[6], u"HTMID");
  EXPECT_EQ(schedule.recordFields[9], u"GPOSS");
  EXPECT_EQ(schedule.recordFields[17], u"GPASS_FNAME");
  EXPECT_EQ(schedule.recordFields[80], u"GAMESTATUS");
  EXPECT_EQ(schedule.caption.toStdString(), "MLB Competitions");
}

}  // namespace
