// Which in-place editor a page grid opens for a cell, as data: one entry per
// (page kind, column). A column not in a grid's table opens nothing. Every
// driver supplies its own table; the STATS pages' table is the first.
#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "platform/types.h"

enum class GridEditorKind {
  Text,            // the edit editor; `limit` characters (0: no limit)
  Toggle,          // "true" <-> "false", with the check-box option only
  Values,          // a drop-down list of `values`
  TeamList,        // the league's teams by location
  PlayerList,      // the roster of the team named in `teamColumn`
  ConferenceList,  // the league's conferences by short name
  DivisionList,    // the league's divisions by short name
  Action,          // no editor: the grid signals cellAction (another window opens)
};

// A row's cell texts by column, as a rule reads them.
using GridRowText = std::function<QString(int column)>;
// Chooses, from the row's texts, the column naming the team whose players a
// PlayerList offers; a negative answer opens no editor.
using GridTeamColumnRule = int (*)(const GridRowText& cell);

struct GridEditor {
  int pageKind = 0;
  int column = 0;
  GridEditorKind kind = GridEditorKind::Text;
  int limit = 0;
  std::vector<QString> values;
  int teamColumn = 0;
  DWORD editStyles = 0;      // added to the edit editor (ES_RIGHT)
  bool newRowsOnly = false;  // only in a row whose item data is 0
  bool integerKey = false;   // the text must start with a number above 0
  GridTeamColumnRule teamColumnRule = nullptr;  // PlayerList: replaces teamColumn
  // Action: also posted (row, column) to the grid's notify window; a function,
  // as registered message numbers exist only once their module has loaded.
  UINT (*actionMessage)() = nullptr;
};

using GridEditorTable = std::vector<GridEditor>;

// The page kinds of the STATS pages.
namespace stats_page_kind {
constexpr int kNone = -1;  // no editor: the grid's kind before a page sets it
constexpr int kScheduleBaseball = 0;
constexpr int kScheduleBasketball = 1;
constexpr int kScheduleFootball = 2;
constexpr int kScheduleHockey = 3;
constexpr int kLeagues = 4;
constexpr int kTeams = 5;
constexpr int kRosters = 6;
constexpr int kNews = 7;
constexpr int kFormulas = 8;
constexpr int kConferences = 12;
constexpr int kDivisions = 13;
}  // namespace stats_page_kind

// The entries of a driver's table.
namespace grid_editors {
GridEditor Kind(int pageKind, int column, GridEditorKind editor);
GridEditor Text(int pageKind, int column, int limit);
GridEditor Values(int pageKind, int column, std::vector<QString> values);
GridEditor Players(int pageKind, int column, int teamColumn);
}  // namespace grid_editors

// The STATS pages' editors.
const GridEditorTable& StatsPageEditors();

// The entry for (kind, column), or null.
const GridEditor* FindGridEditor(const GridEditorTable& table, int pageKind, int column);
