// The TSN pages' editor table: which editor a (page kind, column) opens.
#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <vector>

#include "TsnPageEditors.h"
#include "platform/winuser.h"

namespace {

struct Case {
  int kind;
  int column;
  const char* editor;  // "none", "edit N", "toggle", "list A,B", "teams", "players N", ...
};

std::string Describe(const GridEditor* editor) {
  if (!editor) return "none";
  switch (editor->kind) {
    case GridEditorKind::Text:
      return "edit " + std::to_string(editor->limit) +
             (editor->editStyles & ES_RIGHT ? " right" : "");
    case GridEditorKind::Toggle:
      return "toggle";
    case GridEditorKind::Values: {
      std::string text = "list ";
      for (size_t i = 0; i < editor->values.size(); ++i)
        text += (i ? "," : "") + editor->values[i].toStdString();
      return text;
    }
    case GridEditorKind::TeamList:
      return "teams";
    case GridEditorKind::PlayerList:
      return "players " + std::to_string(editor->teamColumn);
    case GridEditorKind::ConferenceList:
      return "conferences";
    case GridEditorKind::DivisionList:
      return "divisions";
    case GridEditorKind::Action:
      return "action";
  }
  return "?";
}

class TsnEditors : public testing::TestWithParam<Case> {};

TEST_P(TsnEditors, OpensTheEditorOfItsKindAndColumn) {
  const Case& c = GetParam();
  EXPECT_EQ(Describe(FindGridEditor(TsnPageEditors(), c.kind, c.column)), c.editor)
      << "kind " << c.kind << " column " << c.column;
}

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      // The baseball schedule.
      {0, 1, "toggle"},
      {0, 2, "none"},
      {0, 3, "edit 100"},
      {0, 4, "edit 2"},
      {0, 11, "edit 2"},
      {0, 5, "teams"},
      {0, 7, "teams"},
      {0, 6, "edit 3"},
      {0, 8, "edit 3"},
      {0, 9, "edit 16"},
      {0, 10, "edit 10"},
      {0, 24, "edit 10"},
      {0, 25, "edit 10"},
      {0, 12, "list T,B"},
      {0, 13, "list 0,1,2,3"},
      {0, 14, "list 0,1,2"},
      {0, 15, "list 0,1,2"},
      {0, 21, "players 5"},
      {0, 22, "players 7"},
      {0, 28, "edit 250"},
      {0, 16, "none"},
      {0, 23, "none"},
      // Leagues.
      {4, 1, "none"},
      {4, 2, "none"},
      {4, 3, "edit 25"},
      {4, 4, "edit 50"},
      {4, 5, "edit 100"},
      {4, 6, "list Baseball,Basketball,Football,Hockey"},
      {4, 7, "none"},
      // Teams: the rank shifts the columns; the code is not edited; Disabled toggles.
      {5, 1, "none"},
      {5, 2, "edit 3"},
      {5, 3, "none"},
      {5, 4, "edit 25"},
      {5, 5, "edit 10"},
      {5, 6, "edit 50"},
      {5, 7, "edit 50"},
      {5, 8, "conferences"},
      {5, 9, "divisions"},
      {5, 10, "toggle"},
      {5, 11, "none"},
      // Rosters.
      {6, 1, "none"},
      {6, 2, "edit 20"},
      {6, 3, "edit 25"},
      {6, 6, "edit 25"},
      {6, 4, "edit 3"},
      {6, 5, "edit 10"},
      {6, 11, "edit 10"},
      {6, 7, "list R,L,S"},
      {6, 8, "list R,L"},
      {6, 9, "edit 20"},
      {6, 10, "edit 20"},
      {6, 12, "none"},
      // News.
      {7, 1, "none"},
      {7, 2, "edit 50"},
      {7, 3, "none"},
      // The wizard's formulas stay the framework's.
      {8, 1, "edit 0 right"},
      {8, 2, "edit 0 right"},
      // Conferences and divisions: only the display name.
      {12, 3, "none"},
      {12, 4, "edit 20"},
      {12, 5, "none"},
      {13, 4, "edit 20"},
      {13, 1, "none"},
      // A kind no page has.
      {9, 1, "none"},
      {-1, 1, "none"}};
  for (int kind : {1, 2, 3}) {
    const std::vector<Case> others = {
        {kind, 1, "toggle"},    {kind, 3, "edit 4"},   {kind, 4, "edit 2"},   {kind, 11, "edit 2"},
        {kind, 5, "teams"},     {kind, 7, "teams"},    {kind, 6, "edit 3"},   {kind, 8, "edit 3"},
        {kind, 9, "edit 16"},   {kind, 10, "edit 10"}, {kind, 12, "edit 15"}, {kind, 13, "edit 15"},
        {kind, 16, "edit 100"}, {kind, 14, "none"},    {kind, 21, "none"}};
    cases.insert(cases.end(), others.begin(), others.end());
  }
  // Column 0 opens nothing on any page.
  for (int kind : {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 13}) cases.push_back({kind, 0, "none"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, TsnEditors, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           const int kind = info.param.kind;
                           return "Kind" + (kind < 0 ? std::string("None") : std::to_string(kind)) +
                                  "Column" + std::to_string(info.param.column);
                         });

// Every entry of the table is one of the listed ones: no (kind, column)
// appears twice, so the first match is the only one.
TEST(TsnEditorTable, HoldsEachKindAndColumnOnce) {
  const GridEditorTable& table = TsnPageEditors();
  for (size_t i = 0; i < table.size(); ++i)
    for (size_t j = i + 1; j < table.size(); ++j)
      EXPECT_FALSE(table[i].pageKind == table[j].pageKind && table[i].column == table[j].column)
          << table[i].pageKind << "," << table[i].column;
}

}  // namespace
