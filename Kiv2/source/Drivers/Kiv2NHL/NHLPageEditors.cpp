/*
 * Builds the table that tells the page grid which cells of the NHL pages open an editor: each
 * entry ties a page kind and a column to an editor and, for text cells, a limit. The teams'
 * columns are numbered as in CNHLPPTeams, so 3 is Code and 8 is Disabled, and a change in that
 * page's layout has to be followed here.
 */
#include "NHLPageEditors.h"

namespace {

GridEditor Kind(int kind, int column, GridEditorKind editor, int limit = 0) {
  GridEditor entry;
  entry.pageKind = kind;
  entry.column = column;
  entry.kind = editor;
  entry.limit = limit;
  return entry;
}

GridEditorTable MakeNHLTable() {
  using namespace nhl_page_kind;
  constexpr auto Text = GridEditorKind::Text;
  GridEditorTable table;
  // The schedule: Game ID (2) and Status (13) are the feed's.
  table.push_back(Kind(kSchedule, 1, GridEditorKind::Toggle));
  table.push_back(Kind(kSchedule, 3, Text, 100));
  table.push_back(Kind(kSchedule, 4, Text, 3));
  table.push_back(Kind(kSchedule, 5, GridEditorKind::TeamList));
  table.push_back(Kind(kSchedule, 6, Text, 3));
  table.push_back(Kind(kSchedule, 7, GridEditorKind::TeamList));
  table.push_back(Kind(kSchedule, 8, Text, 3));
  table.push_back(Kind(kSchedule, 9, Text, 16));
  table.push_back(Kind(kSchedule, 10, Text, 8));
  table.push_back(Kind(kSchedule, 11, Text, 2));
  table.push_back(Kind(kSchedule, 12, Text, 250));
  // The teams: the id (1) is the database's.
  table.push_back(Kind(kTeams, 2, Text, 3));
  table.push_back(Kind(kTeams, 3, Text, 20));
  table.push_back(Kind(kTeams, 4, Text, 25));
  table.push_back(Kind(kTeams, 5, Text, 10));
  table.push_back(Kind(kTeams, 6, Text, 50));
  table.push_back(Kind(kTeams, 7, Text, 50));
  table.push_back(Kind(kTeams, 8, GridEditorKind::Toggle));
  // Conferences and divisions: only the display name.
  table.push_back(Kind(kConferences, 4, Text, 20));
  table.push_back(Kind(kDivisions, 4, Text, 20));
  return table;
}

}  // namespace

const GridEditorTable& NHLPageEditors() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const GridEditorTable table = MakeNHLTable();
  return table;
}
