#include "PointstreakPageEditors.h"

namespace {

// A key column of the rows a page adds: edited only before the row is
// stored, and only with a number above 0.
GridEditor Key(int kind, int column) {
  GridEditor entry = grid_editors::Text(kind, column, 0);
  entry.newRowsOnly = true;
  entry.integerKey = true;
  return entry;
}

GridEditorTable MakeTable() {
  using namespace pointstreak_page_kind;
  using namespace grid_editors;
  GridEditorTable table;
  // The schedule.
  table.push_back(Kind(kSchedule, 1, GridEditorKind::Toggle));
  table.push_back(Key(kSchedule, 2));
  table.push_back(Text(kSchedule, 3, 0));
  for (int column : {4, 6, 8}) table.push_back(Text(kSchedule, column, 3));
  for (int column : {5, 7}) table.push_back(Kind(kSchedule, column, GridEditorKind::TeamList));
  table.push_back(Text(kSchedule, 9, 16));
  for (int column : {10, 11}) table.push_back(Text(kSchedule, column, 10));
  for (int column : {12, 13}) table.push_back(Text(kSchedule, column, 15));
  table.push_back(Text(kSchedule, 16, 250));
  // Leagues.
  table.push_back(Key(kLeagues, 1));
  table.push_back(Text(kLeagues, 2, 5));
  table.push_back(Text(kLeagues, 3, 25));
  table.push_back(Text(kLeagues, 4, 50));
  table.push_back(Text(kLeagues, 5, 100));
  // Teams.
  table.push_back(Key(kTeams, 1));
  table.push_back(Text(kTeams, 2, 3));
  table.push_back(Text(kTeams, 3, 20));
  table.push_back(Text(kTeams, 4, 25));
  table.push_back(Text(kTeams, 5, 10));
  for (int column : {6, 7}) table.push_back(Text(kTeams, column, 50));
  table.push_back(Kind(kTeams, 8, GridEditorKind::Toggle));
  // The configuration page's league list: column 0 asks the page for the
  // league's stream monitor.
  table.push_back(Kind(kConfiguration, 0, GridEditorKind::Action));
  table.push_back(Kind(kConfiguration, 1, GridEditorKind::Toggle));
  // Conferences and divisions.
  table.push_back(Text(kConferences, 4, 20));
  table.push_back(Text(kDivisions, 4, 20));
  // The command wizard's formula grid is the framework's.
  for (const GridEditor& editor : StatsPageEditors())
    if (editor.pageKind == kFormulas) table.push_back(editor);
  return table;
}

}  // namespace

const GridEditorTable& PointstreakPageEditors() {
  static const GridEditorTable table = MakeTable();
  return table;
}
