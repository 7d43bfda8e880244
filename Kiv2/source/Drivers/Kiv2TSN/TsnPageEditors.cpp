/*
 * Lists which editor each grid column of the TSN pages opens, keyed by page kind and column
 * number. MakeTsnTable writes the entries for the TSN pages itself and copies only the kFormulas
 * entries from the framework's table, so a change to the framework's editors for another kind does
 * not reach these pages. TsnPageEditors builds the table once and hands out the same one to every
 * caller.
 */
#include "TsnPageEditors.h"

namespace {

// Columns count from 1 in the order of the page's layout: for kTeams, 2 is TMRANK, the second
// column of CTSNPPTeams::Layout. A column without an entry, such as the team id in column 1, gets
// no editor from this table.
GridEditorTable MakeTsnTable() {
  using namespace stats_page_kind;
  using namespace grid_editors;
  GridEditorTable table;
  // The baseball schedule.
  table.push_back(Kind(kScheduleBaseball, 1, GridEditorKind::Toggle));
  table.push_back(Text(kScheduleBaseball, 3, 100));
  table.push_back(Text(kScheduleBaseball, 4, 2));
  table.push_back(Kind(kScheduleBaseball, 5, GridEditorKind::TeamList));
  table.push_back(Text(kScheduleBaseball, 6, 3));
  table.push_back(Kind(kScheduleBaseball, 7, GridEditorKind::TeamList));
  table.push_back(Text(kScheduleBaseball, 8, 3));
  table.push_back(Text(kScheduleBaseball, 9, 16));
  table.push_back(Text(kScheduleBaseball, 10, 10));
  table.push_back(Text(kScheduleBaseball, 11, 2));
  table.push_back(Values(kScheduleBaseball, 12, {QStringLiteral("T"), QStringLiteral("B")}));
  table.push_back(
      Values(kScheduleBaseball, 13,
             {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
  // These two stop at 2 while column 13 goes up to 3, so they cannot share its list.
  for (int column : {14, 15})
    table.push_back(Values(kScheduleBaseball, column,
                           {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
  // The last number is a TeamList column of this same kind: 21 goes with the team in column 5 and
  // 22 with the one in column 7. If a team column moves, these must follow.
  table.push_back(Players(kScheduleBaseball, 21, 5));
  table.push_back(Players(kScheduleBaseball, 22, 7));
  table.push_back(Text(kScheduleBaseball, 24, 10));
  table.push_back(Text(kScheduleBaseball, 25, 10));
  table.push_back(Text(kScheduleBaseball, 28, 250));
  // The other schedules.
  for (int kind : {kScheduleBasketball, kScheduleFootball, kScheduleHockey}) {
    // Columns 1 and 4 to 11 have the same editors as in baseball; column 3 has a different number,
    // and from column 12 on the layouts part.
    table.push_back(Kind(kind, 1, GridEditorKind::Toggle));
    table.push_back(Text(kind, 3, 4));
    table.push_back(Text(kind, 4, 2));
    table.push_back(Kind(kind, 5, GridEditorKind::TeamList));
    table.push_back(Text(kind, 6, 3));
    table.push_back(Kind(kind, 7, GridEditorKind::TeamList));
    table.push_back(Text(kind, 8, 3));
    table.push_back(Text(kind, 9, 16));
    table.push_back(Text(kind, 10, 10));
    table.push_back(Text(kind, 11, 2));
    table.push_back(Text(kind, 12, 15));
    table.push_back(Text(kind, 13, 15));
    table.push_back(Text(kind, 16, 100));
  }
  // Leagues.
  table.push_back(Text(kLeagues, 3, 25));
  table.push_back(Text(kLeagues, 4, 50));
  table.push_back(Text(kLeagues, 5, 100));
  // The choices are the four sports that CTSNPPSchedule can edit; a league with any other text has
  // its games shown only.
  table.push_back(Values(kLeagues, 6,
                         {QStringLiteral("Baseball"), QStringLiteral("Basketball"),
                          QStringLiteral("Football"), QStringLiteral("Hockey")}));
  // Teams: the rank in column 2; the code (3) is the feed's and not edited.
  table.push_back(Text(kTeams, 2, 3));
  table.push_back(Text(kTeams, 4, 25));
  table.push_back(Text(kTeams, 5, 10));
  table.push_back(Text(kTeams, 6, 50));
  table.push_back(Text(kTeams, 7, 50));
  // Columns 8, 9 and 10 must agree with kConferenceColumn, kDivisionColumn and kDisabledColumn in
  // CTSNPPTeams.
  table.push_back(Kind(kTeams, 8, GridEditorKind::ConferenceList));
  table.push_back(Kind(kTeams, 9, GridEditorKind::DivisionList));
  table.push_back(Kind(kTeams, 10, GridEditorKind::Toggle));
  // Rosters.
  table.push_back(Text(kRosters, 2, 20));
  table.push_back(Text(kRosters, 3, 25));
  table.push_back(Text(kRosters, 4, 3));
  table.push_back(Text(kRosters, 5, 10));
  table.push_back(Text(kRosters, 6, 25));
  // Column 7 accepts S besides R and L, column 8 does not.
  table.push_back(
      Values(kRosters, 7, {QStringLiteral("R"), QStringLiteral("L"), QStringLiteral("S")}));
  table.push_back(Values(kRosters, 8, {QStringLiteral("R"), QStringLiteral("L")}));
  table.push_back(Text(kRosters, 9, 20));
  table.push_back(Text(kRosters, 10, 20));
  table.push_back(Text(kRosters, 11, 10));
  // News.
  table.push_back(Text(kNews, 2, 50));
  // Conferences and divisions.
  table.push_back(Text(kConferences, 4, 20));
  table.push_back(Text(kDivisions, 4, 20));
  // The command wizard's formula grid is the framework's.
  for (const GridEditor& editor : StatsPageEditors())
    if (editor.pageKind == kFormulas) table.push_back(editor);
  return table;
}

}  // namespace

const GridEditorTable& TsnPageEditors() {
  // Built on the first call, which C++ makes safe when several threads arrive together.
  // StatsPageEditors is therefore not needed during the start-up of statics, whose order across
  // source files is not fixed.
  static const GridEditorTable table = MakeTsnTable();
  return table;
}
