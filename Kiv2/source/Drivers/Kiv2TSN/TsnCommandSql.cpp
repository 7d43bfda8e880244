/*
 * Builds the query text for a command by filling the %s places of a template. Most types go
 * straight to the framework's BuildQuerySqlOnTable; rank, conference and division have their own
 * templates here, which take the table name, the extra columns and joins for that table, the
 * checked ids and the quoted group. Fill matches arguments to places by position alone, so a
 * template and its argument list must be changed together.
 */
#include "TsnCommandSql.h"

#include <initializer_list>

#include "CSportsDBClient.h"
#include "DriverCommands.h"
#include "StatsCommandBuilders.h"

namespace {

using driver_commands::Fill;

// A game is kept when it has no group and belongs to the league, or when its group is the one
// asked for. The last join also demands a rank on at least one side, so a game between two
// unranked teams drops out. DISABLED is tested for null separately because in SQL null <> 'true'
// is not true, and such rows would be lost. For the order a null rank is compared as 10000; equal
// ranks fall back to game time, then home name.
constexpr const char16_t* kQueryRank =
    u"select %s.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK %s from %s %sjoin (select LGID, "
    u"DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = %s.LGID and (((%s.GROUPID='' or "
    u"%s.GROUPID is null) and %s.LGID = '%s') or %s.GROUPID='%s') and (%s.DISABLED <> 'true' or "
    u"%s.DISABLED is null) join (select TMID, DISABLED, SHORTNAME as VNAME, TMRANK as VRANK, "
    u"LONGNAME as VLONGNAME from TEAMS ) VTEAMINFO on VTEAMINFO.TMID = %s.VTMID and "
    u"(VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) join (select TMID, DISABLED, "
    u"SHORTNAME as HNAME, TMRANK as HRANK, LONGNAME as HLONGNAME from TEAMS ) HTEAMINFO on "
    u"HTEAMINFO.TMID = %s.HTMID and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null) "
    u"and ((HTEAMINFO.HRANK <> '' and HTEAMINFO.HRANK is not null) or (VTEAMINFO.VRANK <> '' and "
    u"VTEAMINFO.VRANK is not null )) order by case when IFNULL(VTEAMINFO.VRANK, 10000) < "
    u"IFNULL(HTEAMINFO.HRANK, 10000) then VTEAMINFO.VRANK else HTEAMINFO.HRANK end, "
    u"%s.GAMEDATETIME, HTEAMINFO.HNAME";

// The conference's name is returned as LGNAME, the column that holds the league's name in the rank
// query. Either team's conference may match, and both tests stand in one condition, so a game
// between two of its teams is not listed twice on that account. LGINFO is joined on the id alone:
// without a row for it in CONFERENCES the result is empty, even for games of the group.
constexpr const char16_t* kQueryConference =
    u"select %s.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK %s from %s %sjoin (select TMID, "
    u"CONFID, DISABLED, SHORTNAME as VNAME, TMRANK as VRANK, LONGNAME as VLONGNAME from TEAMS ) "
    u"VTEAMINFO on VTEAMINFO.TMID = %s.VTMID and (VTEAMINFO.DISABLED <> 'true' or "
    u"VTEAMINFO.DISABLED is null) join (select TMID, CONFID, DISABLED, SHORTNAME as HNAME, TMRANK "
    u"as HRANK, LONGNAME as HLONGNAME from TEAMS ) HTEAMINFO on HTEAMINFO.TMID = %s.HTMID and "
    u"(HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null) join (select CONFID, DISP_NAME "
    u"as LGNAME from CONFERENCES) LGINFO on LGINFO.CONFID = '%s' and ((VTEAMINFO.CONFID = '%s' and "
    u"(%s.GROUPID='' or %s.GROUPID is null)) or (HTEAMINFO.CONFID = '%s' and (%s.GROUPID='' or "
    u"%s.GROUPID is null)) or %s.GROUPID='%s') and (%s.DISABLED <> 'true' or %s.DISABLED is null) "
    u"order by %s.GAMEDATETIME, HTEAMINFO.HNAME";

// The places come in the same order as in kQueryConference, since both are filled from one
// argument list.
constexpr const char16_t* kQueryDivision =
    u"select %s.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK %s from %s %sjoin (select TMID, DIVID, "
    u"DISABLED, SHORTNAME as VNAME, TMRANK as VRANK, LONGNAME as VLONGNAME from TEAMS ) VTEAMINFO "
    u"on VTEAMINFO.TMID = %s.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, DIVID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, LONGNAME as "
    u"HLONGNAME from TEAMS ) HTEAMINFO on HTEAMINFO.TMID = %s.HTMID and (HTEAMINFO.DISABLED <> "
    u"'true' or HTEAMINFO.DISABLED is null) join (select DIVID, DISP_NAME as LGNAME from "
    u"DIVISIONS) LGINFO on LGINFO.DIVID = '%s' and ((VTEAMINFO.DIVID = '%s' and (%s.GROUPID='' or "
    u"%s.GROUPID is null)) or (HTEAMINFO.DIVID = '%s' and (%s.GROUPID='' or %s.GROUPID is null)) "
    u"or %s.GROUPID='%s') and (%s.DISABLED <> 'true' or %s.DISABLED is null) order by "
    u"%s.GAMEDATETIME, HTEAMINFO.HNAME";

// Turns a null into an empty view; building a string_view from a null pointer directly is
// undefined.
std::u16string_view View(LPCOLESTR text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace

std::u16string TsnQuerySql(LONG type, std::u16string_view table, LPCOLESTR league, LPCOLESTR team,
                           LPCOLESTR conference, LPCOLESTR division, LPCOLESTR group,
                           const std::vector<std::u16string>* competitions,
                           const DriverFieldMap* fields, const DriverFormulaMap* formulas) {
  // The team, competitions, fields and formulas arguments matter only on this path; the three
  // texts below do not use them.
  if (type != kCmdScoreByRank && type != kCmdScoreByConference && type != kCmdScoreByDivision)
    return BuildQuerySqlOnTable(type, table, league, team, conference, division, group,
                                competitions, fields, formulas);
  const std::u16string_view L = View(league);
  // The league must pass for all three types, though only the rank text contains it.
  if (table.empty() || !CSportsDBClient::IsSqlInteger(L)) return {};
  const std::u16string_view T = table;
  const std::u16string X = ScoreExtraColumns(table), J = ScoreExtraJoins(table);
  const std::u16string N = CSportsDBClient::SqlQuoted(View(group));
  if (type == kCmdScoreByRank)
    return Fill(kQueryRank, {T, X, T, J, T, T, T, T, L, T, N, T, T, T, T, T});
  // From here on C is the one id that differs, and it fills three places: the name lookup, the
  // visitors' test and the home team's test.
  const std::u16string_view C = View(type == kCmdScoreByConference ? conference : division);
  if (!CSportsDBClient::IsSqlInteger(C)) return {};
  return Fill(type == kCmdScoreByConference ? kQueryConference : kQueryDivision,
              {T, X, T, J, T, T, C, C, T, T, C, T, T, T, N, T, T, T});
}
