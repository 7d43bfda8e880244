// The MLB grid rules as data: which editor each page kind and column opens,
// and whose players the batter and save-pitcher cells of the schedule offer.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "MLBGridRules.h"

namespace {

using namespace mlb_page_kind;

struct Expected {
  int kind;
  int column;
  GridEditorKind editor;
  int limit = 0;
  std::vector<const char*> values = {};
};

TEST(MLBGridRules, EachKindAndColumnOpensItsEditor) {
  using K = GridEditorKind;
  const std::vector<Expected> cases = {
      {kSchedule, 1, K::Toggle}, {kSchedule, 3, K::Text, 100}, {kSchedule, 4, K::Text, 2},
      {kSchedule, 5, K::TeamList}, {kSchedule, 6, K::Text, 3}, {kSchedule, 7, K::TeamList},
      {kSchedule, 8, K::Text, 3}, {kSchedule, 9, K::Text, 16}, {kSchedule, 10, K::Text, 8},
      {kSchedule, 11, K::Text, 2}, {kSchedule, 12, K::Values, 0, {"T", "B"}},
      {kSchedule, 17, K::Values, 0, {"0", "1", "2", "3"}}, {kSchedule, 18, K::Values, 0, {"0", "1", "2"}},
      {kSchedule, 19, K::Values, 0, {"0", "1", "2"}}, {kSchedule, 21, K::PlayerList},
      {kSchedule, 22, K::PlayerList}, {kSchedule, 23, K::PlayerList}, {kSchedule, 24, K::PlayerList},
      {kSchedule, 25, K::PlayerList}, {kSchedule, 26, K::PlayerList}, {kSchedule, 27, K::PlayerList},
      {kSchedule, 28, K::Text, 10}, {kSchedule, 29, K::Text, 10}, {kSchedule, 32, K::Text, 250},
      {kLeagues, 2, K::Text, 5}, {kLeagues, 3, K::Text, 25}, {kLeagues, 4, K::Text, 50},
      {kLeagues, 5, K::Text, 100}, {kLeagues, 6, K::Values, 0, {"Baseball", "Basketball", "Football", "Hockey"}},
      {kTeams, 2, K::Text, 3}, {kTeams, 3, K::Text, 20}, {kTeams, 4, K::Text, 25}, {kTeams, 5, K::Text, 10},
      {kTeams, 6, K::Text, 50}, {kTeams, 7, K::Text, 50}, {kTeams, 8, K::Toggle}, {kTeams, 9, K::Text, 6},
      {kRosters, 2, K::Text, 20}, {kRosters, 3, K::Text, 25}, {kRosters, 4, K::Text, 3},
      {kRosters, 5, K::Text, 10}, {kRosters, 6, K::Text, 25}, {kRosters, 7, K::Values, 0, {"R", "L", "S"}},
      {kRosters, 8, K::Values, 0, {"R", "L"}}, {kRosters, 9, K::Text, 20}, {kRosters, 10, K::Text, 20},
      {kRosters, 11, K::Text, 10}, {kFeedList, 0, K::Action}, {kFeedList, 1, K::Toggle},
      {kDivisions, 4, K::Text, 20},
  };
  const GridEditorTable& table = MLBPageEditors();
  for (const Expected& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " column " << c.column);
    const GridEditor* editor = FindGridEditor(table, c.kind, c.column);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->kind, c.editor);
    EXPECT_EQ(editor->limit, c.limit);
    EXPECT_EQ(editor->editStyles, 0u);
    std::vector<QString> values;
    for (const char* value : c.values) values.push_back(QString::fromUtf8(value));
    EXPECT_EQ(editor->values, values);
  }
  // Every entry of the table is one of the cases above: nothing else opens.
  EXPECT_EQ(table.size(), cases.size());
}

TEST(MLBGridRules, ReadOnlyColumnsAndKindsOpenNothing) {
  const GridEditorTable& table = MLBPageEditors();
  for (int column : {0, 2, 13, 14, 15, 16, 20, 30, 31, 33})
    EXPECT_EQ(FindGridEditor(table, kSchedule, column), nullptr) << column;
  for (int column = 0; column < 12; ++column) {
    EXPECT_EQ(FindGridEditor(table, kFormulas, column), nullptr) << column;
    EXPECT_EQ(FindGridEditor(table, kNone, column), nullptr) << column;
  }
  EXPECT_EQ(FindGridEditor(table, kLeagues, 1), nullptr);
  EXPECT_EQ(FindGridEditor(table, kDivisions, 3), nullptr);
}

GridRowText Row(std::map<int, QString> cells) {
  return [cells](int column) {
    const auto found = cells.find(column);
    return found == cells.end() ? QString() : found->second;
  };
}

TEST(MLBGridRules, PlayerCellsOfferTheRightSide) {
  namespace col = mlb_schedule_column;
  struct Batting {
    const char* topBottom;
    int side;
  };
  for (const Batting& c : {Batting{"T", col::kVisitor}, Batting{"t", col::kVisitor},
                           Batting{"B", col::kHome}, Batting{"", col::kHome}})
    EXPECT_EQ(MLBBattingSideColumn(Row({{col::kTopBottom, QString::fromUtf8(c.topBottom)}})), c.side)
        << c.topBottom;

  struct Save {
    const char* status;
    const char* visitor;
    const char* home;
    int side;
  };
  for (const Save& c : {Save{"F", "2", "3", col::kHome}, Save{"f", "3", "2", col::kVisitor},
                        Save{"F", "3", "3", col::kVisitor}, Save{"F", " 10", "9x", col::kVisitor},
                        Save{"", "2", "3", -1}, Save{"I", "2", "3", -1}, Save{"Final", "2", "3", -1}}) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.visitor << "-" << c.home);
    EXPECT_EQ(MLBSaveSideColumn(Row({{col::kStatus, QString::fromUtf8(c.status)},
                                     {col::kVisitorScore, QString::fromUtf8(c.visitor)},
                                     {col::kHomeScore, QString::fromUtf8(c.home)}})),
              c.side);
  }
  const GridEditorTable& table = MLBPageEditors();
  EXPECT_EQ(FindGridEditor(table, 0, 21)->teamColumnRule, &MLBBattingSideColumn);
  EXPECT_EQ(FindGridEditor(table, 0, 27)->teamColumnRule, &MLBSaveSideColumn);
  EXPECT_EQ(FindGridEditor(table, 0, 25)->teamColumn, col::kVisitor);
  EXPECT_EQ(FindGridEditor(table, 0, 26)->teamColumn, col::kHome);
}

}  // namespace
