#include "NFLPageEditors.h"

#include "NFLScheduleColumns.h"

namespace {

// A fantasy page's columns 2 to `last`: first and last name, the team, the
// figures; `wide` (when not 0) is the one figure of five digits.
void AddFantasy(GridEditorTable& table, int kind, int last, int wide = 0) {
  table.push_back(grid_editors::Text(kind, 2, 15));
  table.push_back(grid_editors::Text(kind, 3, 20));
  table.push_back(grid_editors::Kind(kind, 4, GridEditorKind::TeamList));
  for (int column = 5; column <= last; ++column)
    table.push_back(grid_editors::Text(kind, column, column == wide ? 5 : 3));
}

GridEditorTable MakeNFLTable() {
  using namespace nfl_page_kind;
  GridEditorTable table;
  // The schedule's editors come with its columns.
  const LeagueSchedule& schedule = NFLSchedule();
  for (size_t k = 0; k < schedule.columns.size(); ++k) {
    const LeagueScheduleColumn& column = schedule.columns[k];
    if (!column.editor) continue;
    GridEditor entry = grid_editors::Kind(kSchedule, static_cast<int>(k), *column.editor);
    entry.limit = column.limit;
    entry.values = column.values;
    table.push_back(std::move(entry));
  }
  // The teams: the id (1) is the database's.
  table.push_back(grid_editors::Text(kTeams, 2, 3));
  table.push_back(grid_editors::Text(kTeams, 3, 20));
  table.push_back(grid_editors::Text(kTeams, 4, 25));
  table.push_back(grid_editors::Text(kTeams, 5, 10));
  table.push_back(grid_editors::Text(kTeams, 6, 50));
  table.push_back(grid_editors::Text(kTeams, 7, 50));
  table.push_back(grid_editors::Kind(kTeams, 8, GridEditorKind::Toggle));
  AddFantasy(table, kKicking, 9);
  AddFantasy(table, kPassing, 11, 11);
  AddFantasy(table, kReceiving, 8);
  AddFantasy(table, kRushing, 8);
  // Conferences and divisions: only the display name.
  table.push_back(grid_editors::Text(kConferences, 4, 20));
  table.push_back(grid_editors::Text(kDivisions, 4, 20));
  return table;
}

}  // namespace

const GridEditorTable& NFLPageEditors() {
  static const GridEditorTable table = MakeNFLTable();
  return table;
}
