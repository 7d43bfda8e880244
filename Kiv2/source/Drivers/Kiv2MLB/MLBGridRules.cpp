/*
 * Says which editor opens for a page kind and column, as one table built on first use, and which
 * side's players a schedule row offers. The small makers at the top fill in table entries, and
 * MakeTable lists them page by page. The batter, base and save cells carry a function instead of a
 * fixed answer, because their team depends on the row's T/B, status and scores. The page rules
 * call the same two functions when they turn a player's name into an id, so the list offered and
 * the later lookup follow the same side.
 */
#include "MLBGridRules.h"

#include "MLBMessages.h"

namespace {

using namespace mlb_page_kind;
namespace col = mlb_schedule_column;

// The other makers start from this one; fields not set here keep the defaults of GridEditor.
GridEditor Kind(int kind, int column, GridEditorKind editor) {
  GridEditor entry;
  entry.pageKind = kind;
  entry.column = column;
  entry.kind = editor;
  return entry;
}
GridEditor Text(int kind, int column, int limit) {
  GridEditor entry = Kind(kind, column, GridEditorKind::Text);
  entry.limit = limit;
  return entry;
}
GridEditor Values(int kind, int column, std::vector<QString> values) {
  GridEditor entry = Kind(kind, column, GridEditorKind::Values);
  entry.values = std::move(values);
  return entry;
}
// Without a rule the team column is fixed, as for the two pitchers in columns 25 and 26; with one,
// the row's cells decide.
GridEditor Players(int column, int teamColumn, GridTeamColumnRule rule = nullptr) {
  GridEditor entry = Kind(kSchedule, column, GridEditorKind::PlayerList);
  entry.teamColumn = teamColumn;
  entry.teamColumnRule = rule;
  return entry;
}
// `last` is included: Digits(3) gives 0, 1, 2 and 3.
std::vector<QString> Digits(int last) {
  std::vector<QString> digits;
  for (int i = 0; i <= last; ++i) digits.push_back(QString::number(i));
  return digits;
}

// A cell read as an integer the way the runtime's _wtoi reads it: blanks, a
// sign, the leading digits; 0 without digits.
long long LeadingInteger(const QString& text) {
  // For example " 12x" gives 12, "-4" gives -4, and "" or "x" gives 0.
  qsizetype at = 0;
  while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
  long long value = 0;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    // Stops long digit runs before the multiplication could overflow: the value is at most
    // 1000000000000 when it is multiplied once more.
    if (value > 1000000000000LL) break;
    value = value * 10 + (text[at].unicode() - u'0');
  }
  return negative ? -value : value;
}

// A column without an entry has no editor in this table, such as the schedule's game id (2), hits
// and errors (13 to 16), ranks (30, 31) and status (33).
GridEditorTable MakeTable() {
  GridEditorTable table;
  // The schedule.
  table.push_back(Kind(kSchedule, 1, GridEditorKind::Toggle));
  table.push_back(Text(kSchedule, 3, 100));
  table.push_back(Text(kSchedule, 4, 2));
  table.push_back(Kind(kSchedule, col::kVisitor, GridEditorKind::TeamList));
  table.push_back(Text(kSchedule, col::kVisitorScore, 3));
  table.push_back(Kind(kSchedule, col::kHome, GridEditorKind::TeamList));
  table.push_back(Text(kSchedule, col::kHomeScore, 3));
  table.push_back(Text(kSchedule, 9, 16));
  table.push_back(Text(kSchedule, 10, 8));
  table.push_back(Text(kSchedule, 11, 2));
  table.push_back(Values(kSchedule, col::kTopBottom, {QStringLiteral("T"), QStringLiteral("B")}));
  table.push_back(Values(kSchedule, 17, Digits(3)));
  table.push_back(Values(kSchedule, 18, Digits(2)));
  table.push_back(Values(kSchedule, 19, Digits(2)));
  // The batter and the three runners belong to the side at bat, so the rule picks the team from
  // T/B.
  for (int column = 21; column <= 24; ++column)
    table.push_back(Players(column, col::kVisitor, &MLBBattingSideColumn));
  table.push_back(Players(25, col::kVisitor));
  table.push_back(Players(26, col::kHome));
  table.push_back(Players(27, col::kVisitor, &MLBSaveSideColumn));
  table.push_back(Text(kSchedule, 28, 10));
  table.push_back(Text(kSchedule, 29, 10));
  table.push_back(Text(kSchedule, 32, 250));
  // Leagues.
  table.push_back(Text(kLeagues, 2, 5));
  table.push_back(Text(kLeagues, 3, 25));
  table.push_back(Text(kLeagues, 4, 50));
  table.push_back(Text(kLeagues, 5, 100));
  table.push_back(Values(kLeagues, 6,
                         {QStringLiteral("Baseball"), QStringLiteral("Basketball"),
                          QStringLiteral("Football"), QStringLiteral("Hockey")}));
  // Teams.
  table.push_back(Text(kTeams, 2, 3));
  table.push_back(Text(kTeams, 3, 20));
  table.push_back(Text(kTeams, 4, 25));
  table.push_back(Text(kTeams, 5, 10));
  table.push_back(Text(kTeams, 6, 50));
  table.push_back(Text(kTeams, 7, 50));
  table.push_back(Kind(kTeams, 8, GridEditorKind::Toggle));
  table.push_back(Text(kTeams, 9, 6));
  // Rosters.
  table.push_back(Text(kRosters, 2, 20));
  table.push_back(Text(kRosters, 3, 25));
  table.push_back(Text(kRosters, 4, 3));
  table.push_back(Text(kRosters, 5, 10));
  table.push_back(Text(kRosters, 6, 25));
  table.push_back(Values(kRosters, 7, {QStringLiteral("R"), QStringLiteral("L"), QStringLiteral("S")}));
  table.push_back(Values(kRosters, 8, {QStringLiteral("R"), QStringLiteral("L")}));
  table.push_back(Text(kRosters, 9, 20));
  table.push_back(Text(kRosters, 10, 20));
  table.push_back(Text(kRosters, 11, 10));
  // The configuration page's feed list: column 0 asks the page for the
  // level's stream monitor.
  GridEditor monitor = Kind(kFeedList, 0, GridEditorKind::Action);
  // The function's address is stored, not its result: the message number comes from registration
  // at run time, and so this table does not depend on it being known already.
  monitor.actionMessage = &WM_SHOW_STREAM_MON;
  table.push_back(monitor);
  table.push_back(Kind(kFeedList, 1, GridEditorKind::Toggle));
  // Divisions.
  table.push_back(Text(kDivisions, 4, 20));
  return table;
}

}  // namespace

const GridEditorTable& MLBPageEditors() {
  static const GridEditorTable table = MakeTable();
  return table;
}

int MLBBattingSideColumn(const GridRowText& cell) {
  // A blank T/B cell counts as the home side, as does any text other than "T" or "t".
  return cell(col::kTopBottom).compare(u"T", Qt::CaseInsensitive) == 0 ? col::kVisitor : col::kHome;
}

int MLBSaveSideColumn(const GridRowText& cell) {
  if (cell(col::kStatus).compare(u"F", Qt::CaseInsensitive) != 0) return -1;
  // Compared as numbers, because as text "9" would rank above "10". With 3 to 5 the answer is the
  // home column 7, with 5 to 5 the visitor column 5; an empty score counts as 0.
  return LeadingInteger(cell(col::kVisitorScore)) < LeadingInteger(cell(col::kHomeScore)) ? col::kHome
                                                                                          : col::kVisitor;
}
