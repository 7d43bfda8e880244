/*
 * Turns a command type and its selections into two SQL texts, one that reads the data and one that
 * reads the matching rows of NEWUPDATE, and creates a driver command from them. The public command
 * builders name a type and its selections and go through one shared helper, which checks what is
 * required and makes both texts. The texts come from two parallel switches over the type; both
 * check the selections first and look up the sport's table only for types that need it. An empty
 * text means that no statement was made. The OnTable variants take the table from the caller
 * instead.
 */
#include "StatsCommandBuilders.h"

#include <initializer_list>
#include <string_view>

#include "CSportsDBClient.h"
#include "DriverCommands.h"
#include "platform/bstr.h"

using platform::Bstr;

namespace {

using driver_commands::Fill;

// The query templates; their "%s" are filled in order. The save pitcher's
// derived table is joined on the game, so the pitcher is found whichever
// team won and each game stays one row.
constexpr const char16_t* kQueryLeague =
    u"select %s.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK %s from %s %sjoin (select LGID, "
    u"DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = %s.LGID and (((%s.GROUPID='' "
    u"or %s.GROUPID is null) and %s.LGID = '%s') or %s.GROUPID='%s') and (%s.DISABLED <> "
    u"'true' or %s.DISABLED is null) join (select TMID, DISABLED, SHORTNAME as VNAME, TMRANK "
    u"as VRANK, LONGNAME as VLONGNAME from TEAMS ) VTEAMINFO on VTEAMINFO.TMID = %s.VTMID and "
    u"(VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) join (select TMID, "
    u"DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, LONGNAME as HLONGNAME from TEAMS ) "
    u"HTEAMINFO on HTEAMINFO.TMID = %s.HTMID and (HTEAMINFO.DISABLED <> 'true' or "
    u"HTEAMINFO.DISABLED is null) order by %s.GAMEDATETIME, HTEAMINFO.HNAME";

// Has a filter slot after the DISABLED test, which QuerySql fills with an AND clause or with
// nothing. The "is null" tests on DISABLED, here and in the other score templates, are needed
// because comparing null with <> does not yield true in SQL, so rows without a value would be
// dropped. Teams come in through inner joins, so a game disappears when either of its teams is
// missing or disabled.
constexpr const char16_t* kQueryCompetition =
    u"select %s.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK %s from %s %sjoin (select LGID, "
    u"DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = %s.LGID and (%s.LGID = '%s' "
    u"or %s.GROUPID='%s') and (%s.DISABLED <> 'true' or %s.DISABLED is null) %s join (select "
    u"TMID, DISABLED, CONFID, SHORTNAME as VNAME, TMRANK as VRANK, LONGNAME as VLONGNAME from "
    u"TEAMS ) VTEAMINFO on VTEAMINFO.TMID = %s.VTMID and (VTEAMINFO.DISABLED <> 'true' or "
    u"VTEAMINFO.DISABLED is null) join (select TMID, DISABLED, CONFID, SHORTNAME as HNAME, "
    u"TMRANK as HRANK, LONGNAME as HLONGNAME from TEAMS ) HTEAMINFO on HTEAMINFO.TMID = "
    u"%s.HTMID and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null) order by "
    u"%s.GAMEDATETIME, HTEAMINFO.HNAME";

// LOWRANK is the better of the two ranks, with 0 read as unranked: ranks 5 and 12 give 5, 0 and 12
// give 12, 5 and 0 give 5. The WHERE clause keeps a game when at least one side has a rank above
// 0. The team subselects carry no TMRANK here, unlike in the other score templates, so VRANK and
// HRANK have to come from the table of games itself.
constexpr const char16_t* kQueryRank =
    u"select case when VRANK > 0 then (case when HRANK = 0 or VRANK < HRANK then VRANK else "
    u"HRANK end) else HRANK end as LOWRANK, %s.*, LGINFO.LGNAME, VTEAMINFO.VNAME, "
    u"HTEAMINFO.HNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HLONGNAME %s from %s %sjoin (select "
    u"LGID, DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = %s.LGID and "
    u"(((%s.GROUPID='' or %s.GROUPID is null) and %s.LGID = '%s') or %s.GROUPID='%s') and "
    u"(%s.DISABLED <> 'true' or %s.DISABLED is null) join (select TMID, DISABLED, SHORTNAME "
    u"as VNAME, LONGNAME as VLONGNAME from TEAMS ) VTEAMINFO on VTEAMINFO.TMID = %s.VTMID and "
    u"(VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) join (select TMID, "
    u"DISABLED, SHORTNAME as HNAME, LONGNAME as HLONGNAME from TEAMS ) HTEAMINFO on "
    u"HTEAMINFO.TMID = %s.HTMID and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is "
    u"null) where ((HRANK <> '' and HRANK is not null and HRANK > 0) or (VRANK <> '' and "
    u"VRANK is not null and VRANK > 0)) order by LOWRANK, %s.GAMEDATETIME, HTEAMINFO.HNAME";

// Both teams are joined before LGINFO, because the condition on LGINFO compares their TMID and can
// name only tables already joined. A game qualifies when the team plays on either side, which is
// why the team fills two slots, or when its GROUPID is the command's name.
constexpr const char16_t* kQueryTeam =
    u"select %s.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK %s from %s %sjoin (select TMID, "
    u"DIVID, DISABLED, SHORTNAME as VNAME, TMRANK as VRANK, LONGNAME as VLONGNAME from TEAMS "
    u") VTEAMINFO on VTEAMINFO.TMID = %s.VTMID and (VTEAMINFO.DISABLED <> 'true' or "
    u"VTEAMINFO.DISABLED is null) join (select TMID, DIVID, DISABLED, SHORTNAME as HNAME, "
    u"TMRANK as HRANK, LONGNAME as HLONGNAME from TEAMS ) HTEAMINFO on HTEAMINFO.TMID = "
    u"%s.HTMID and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null) join (select "
    u"LGID, DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = %s.LGID and "
    u"(((%s.GROUPID='' or %s.GROUPID is null) and LGINFO.LGID = '%s' and (VTEAMINFO.TMID = "
    u"'%s' or HTEAMINFO.TMID = '%s')) or %s.GROUPID = '%s') and (%s.DISABLED <> 'true' or "
    u"%s.DISABLED is null) order by %s.GAMEDATETIME, HTEAMINFO.HNAME";

// LGINFO is pinned to the one chosen conference instead of to the game's league, so LGNAME carries
// the conference's display name. One team from the conference is enough for a game to qualify. The
// GROUPID test sits inside both team branches, so a game that belongs to another group is left out
// even when its teams match, while a game grouped under the command's name comes in whatever its
// teams are.
constexpr const char16_t* kQueryConference =
    u"select %s.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK %s from %s %sjoin (select TMID, "
    u"LGID, CONFID, DISABLED, SHORTNAME as VNAME, TMRANK as VRANK, LONGNAME as VLONGNAME from "
    u"TEAMS ) VTEAMINFO on VTEAMINFO.TMID = %s.VTMID and (VTEAMINFO.DISABLED <> 'true' or "
    u"VTEAMINFO.DISABLED is null) join (select TMID, LGID, CONFID, DISABLED, SHORTNAME as "
    u"HNAME, TMRANK as HRANK, LONGNAME as HLONGNAME from TEAMS ) HTEAMINFO on HTEAMINFO.TMID "
    u"= %s.HTMID and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null) join "
    u"(select LGID, CONFID, DISP_NAME as LGNAME from CONFERENCES) LGINFO on LGINFO.LGID = "
    u"'%s' and LGINFO.CONFID = '%s' and ((VTEAMINFO.LGID = '%s' and VTEAMINFO.CONFID = '%s' "
    u"and (%s.GROUPID='' or %s.GROUPID is null)) or (HTEAMINFO.LGID = '%s' and "
    u"HTEAMINFO.CONFID = '%s' and (%s.GROUPID='' or %s.GROUPID is null)) or %s.GROUPID='%s') "
    u"and (%s.DISABLED <> 'true' or %s.DISABLED is null) order by %s.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

// Built like kQueryConference with DIVISIONS and DIVID in place of CONFERENCES and CONFID. Its
// slots come in the same order, so a change to one template's slots usually has to be made in the
// other and in both argument lists.
constexpr const char16_t* kQueryDivision =
    u"select %s.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK %s from %s %sjoin (select TMID, "
    u"LGID, DIVID, DISABLED, SHORTNAME as VNAME, TMRANK as VRANK, LONGNAME as VLONGNAME from "
    u"TEAMS ) VTEAMINFO on VTEAMINFO.TMID = %s.VTMID and (VTEAMINFO.DISABLED <> 'true' or "
    u"VTEAMINFO.DISABLED is null) join (select TMID, LGID, DIVID, DISABLED, SHORTNAME as "
    u"HNAME, TMRANK as HRANK, LONGNAME as HLONGNAME from TEAMS ) HTEAMINFO on HTEAMINFO.TMID "
    u"= %s.HTMID and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null) join "
    u"(select LGID, DIVID, DISP_NAME as LGNAME from DIVISIONS) LGINFO on LGINFO.LGID = '%s' "
    u"and LGINFO.DIVID = '%s' and ((VTEAMINFO.LGID = '%s' and VTEAMINFO.DIVID = '%s' and "
    u"(%s.GROUPID='' or %s.GROUPID is null)) or (HTEAMINFO.LGID = '%s' and HTEAMINFO.DIVID = "
    u"'%s' and (%s.GROUPID='' or %s.GROUPID is null)) or %s.GROUPID='%s') and (%s.DISABLED <> "
    u"'true' or %s.DISABLED is null) order by %s.GAMEDATETIME, HTEAMINFO.HNAME";

// The league goes in without quotes, so it must already be known to be an integer. Only rows with
// COMPID 0 are read; the competition variant leaves that condition out.
constexpr const char16_t* kQueryLeadersLeague =
    u"SELECT %s, FIRSTNAME, LASTNAME FROM %s, ROSTERS WHERE LGID = %s AND COMPID = 0 AND "
    u"%s.PLRID = ROSTERS.PLRID";

// Ends inside its WHERE clause so that QuerySql can append " and (...)" with the competition
// filter. It has no league condition: the league only decides which table is read.
constexpr const char16_t* kQueryLeadersCompetition =
    u"SELECT %s, FIRSTNAME, LASTNAME FROM %s, ROSTERS WHERE %s.PLRID = ROSTERS.PLRID";

// Adds the pitchers, the runners on base and the batter. Players are matched on team as well as
// PLRID, so the team is worked out first: a save goes to VTMID when VSCORE is higher, as in 5 to
// 3, otherwise to HTMID; batter and runners belong to VTMID when TOP_BOTTOM is 'T', otherwise to
// HTMID. The left joins keep a game whose players are not found. One condition names
// BA_COMPETITIONS itself, so the text fits only that table. The trailing space separates it from
// the template's next join.
constexpr const char16_t* kBaseballJoins =
    u"left join (select PLRID, TMID, JERSEY as VPITCHNUM, DISP_NAME as VPITCHNAME from "
    u"ROSTERS) VPITCH on VPITCH.TMID = %s.VTMID and VPITCH.PLRID = %s.VPITCHID left join "
    u"(select PLRID, TMID, JERSEY as HPITCHNUM, DISP_NAME as HPITCHNAME from ROSTERS) HPITCH "
    u"on HPITCH.TMID = %s.HTMID and HPITCH.PLRID = %s.HPITCHID left join (select B.COMPID, "
    u"B.LGID, B.SAVEPITCHID, B.NTMID, R.PLRID, R.TMID, R.JERSEY as SAVEPITCHNUM, R.DISP_NAME "
    u"as SAVEPITCHNAME from (select COMPID, LGID, SAVEPITCHID, case when B.VSCORE > B.HSCORE "
    u"then B.VTMID else B.HTMID end as NTMID from %s B ) B left join ROSTERS R on "
    u"B.SAVEPITCHID = R.PLRID and B.NTMID = R.TMID ) SAVEPITCH on SAVEPITCH.COMPID = "
    u"%s.COMPID and SAVEPITCH.PLRID = %s.SAVEPITCHID inner join (select B.COMPID, ONBASE1, "
    u"ONBASE2, ONBASE3, BATTERID, B.LGID, B.TOP_BOTTOM, case when B.TOP_BOTTOM = 'T' then "
    u"B.VTMID else B.HTMID end as NTMID from %s B) T_B on T_B.COMPID = %s.COMPID and T_B.LGID "
    u"= BA_COMPETITIONS.LGID left join (select TMID, PLRID, JERSEY as OB1NUM, DISP_NAME as "
    u"OB1NAME from ROSTERS) OB1 on OB1.PLRID = T_B.ONBASE1 and OB1.TMID = T_B.NTMID left join "
    u"(select TMID, PLRID, JERSEY as OB2NUM, DISP_NAME as OB2NAME from ROSTERS) OB2 on "
    u"OB2.PLRID = T_B.ONBASE2 and OB2.TMID = T_B.NTMID left join (select TMID, PLRID, JERSEY "
    u"as OB3NUM, DISP_NAME as OB3NAME from ROSTERS) OB3 on OB3.PLRID = T_B.ONBASE3 and "
    u"OB3.TMID = T_B.NTMID left join (select TMID, PLRID, JERSEY as BATTERNUM, DISP_NAME as "
    u"BATTERNAME from ROSTERS) BATTER on BATTER.PLRID = T_B.BATTERID and BATTER.TMID = "
    u"T_B.NTMID ";

// Starts with a comma because it lands right after the last fixed column of a score template. The
// names exist only when kBaseballJoins is in the same statement, so the two must be used together.
constexpr const char16_t* kBaseballColumns =
    u", VPITCH.VPITCHNAME, VPITCH.VPITCHNUM, HPITCH.HPITCHNAME, HPITCH.HPITCHNUM, "
    u"SAVEPITCH.SAVEPITCHNAME, SAVEPITCH.SAVEPITCHNUM, OB1.OB1NUM, OB1.OB1NAME, OB2.OB2NUM, "
    u"OB2.OB2NAME, OB3.OB3NUM, OB3.OB3NAME, BATTER.BATTERNUM, BATTER.BATTERNAME";

// Null becomes an empty view, since a string_view must not be built from a null pointer.
std::u16string_view View(LPCOLESTR text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

bool IsEmpty(LPCOLESTR text) { return !text || !*text; }

bool IsInteger(LPCOLESTR text) { return CSportsDBClient::IsSqlInteger(View(text)); }

// A missing or empty list passes, as it puts no id into the text. One bad id rejects the whole
// list instead of being skipped, because the ids are later joined into the SQL without quotes.
bool AllIntegers(const std::vector<std::u16string>* ids) {
  if (!ids) return true;
  for (const std::u16string& id : *ids)
    if (!CSportsDBClient::IsSqlInteger(id)) return false;
  return true;
}

// Asked only after the types with a fixed table, such as TEAMS or NEWS, have been answered, so
// false here ends in an empty text.
bool NeedsTable(LONG type) {
  return IsCompetitionCommandType(type) || type == kCmdStatsLeaders ||
         type == kCmdStatsLeadersCompetition;
}

// The selections a type puts into its texts must be decimal integers; a
// type's unused selections are not looked at.
bool SelectionsAreSafe(LONG type, LPCOLESTR league, LPCOLESTR team, LPCOLESTR conference,
                       LPCOLESTR division, const std::vector<std::u16string>* competitions) {
  switch (type) {
    case kCmdLeagues:
      return true;
    case kCmdRosters:
    case kCmdNewsByTeam:
      return IsInteger(team);
    case kCmdScoreByTeam:
      return IsInteger(league) && IsInteger(team);
    // A null competition list is accepted here; what it means is decided separately where each
    // text is built.
    case kCmdScoreByCompetition:
    case kCmdStatsLeadersCompetition:
      return IsInteger(league) && AllIntegers(competitions);
    case kCmdScoreByConference:
      return IsInteger(league) && IsInteger(conference);
    case kCmdScoreByDivision:
      return IsInteger(league) && IsInteger(division);
    // Covers the types selected by league alone, such as teams, news, standings, rank and league
    // leaders. A new type that puts another selection into its SQL needs its own case above, or
    // that selection goes in unchecked.
    default:
      return IsInteger(league);
  }
}

// The table the type reads: the league's sport prefix and COMPETITIONS or
// STATS; empty when the sport has no prefix.
std::u16string SportTable(LONG type, LPCOLESTR league) {
  Bstr prefix;
  // A failed lookup and an empty prefix are treated alike, and the callers turn the empty table
  // name into an empty SQL text.
  if (FAILED(CSportsDBClient::Instance().GetSportPrefix(league, prefix.Out())) ||
      prefix.Length() == 0)
    return {};
  const bool statistics = type == kCmdStatsLeaders || type == kCmdStatsLeadersCompetition;
  // No separator is added, so the prefix must bring its own underscore: "BA_" gives
  // BA_COMPETITIONS for scores and BA_STATS for leaders.
  return std::u16string(prefix.View()) + (statistics ? u"STATS" : u"COMPETITIONS");
}

// Compares without regard to ASCII case, so "ba_competitions" also counts. BA_STATS does not
// match, which keeps the pitcher and batter joins out of the leader queries.
bool IsBaseball(std::u16string_view table) {
  constexpr std::u16string_view kBaseball = u"BA_COMPETITIONS";
  // Equal lengths are settled first, so the loop can index both texts with the same i.
  if (table.size() != kBaseball.size()) return false;
  for (size_t i = 0; i < table.size(); ++i) {
    char16_t c = table[i];
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    if (c != kBaseball[i]) return false;
  }
  return true;
}

// `table` given: the caller's table for the types that read one.
std::u16string QuerySql(LONG type, const std::u16string* table, LPCOLESTR league, LPCOLESTR team,
                        LPCOLESTR conference, LPCOLESTR division, LPCOLESTR name,
                        const std::vector<std::u16string>* competitions,
                        const DriverFieldMap* fields, const DriverFormulaMap* formulas) {
  // News by team has no SQL text of its own, and ChangeSql answers it the same way.
  if (type == kCmdNewsByTeam) return {};
  // Must stay ahead of every Fill below, since several templates take the ids without quotes, as
  // in LGID = 4.
  if (!SelectionsAreSafe(type, league, team, conference, division, competitions)) return {};
  const std::u16string_view L = View(league), M = View(team), C = View(conference),
                            D = View(division);
  // These types read a fixed table and return before any sport prefix is asked for. That matters
  // for leagues and rosters, whose builders pass no league to look one up with.
  switch (type) {
    case kCmdLeagues:
      return u"SELECT * FROM LEAGUES";
    case kCmdTeams:
      return Fill(u"SELECT * FROM TEAMS WHERE LGID = %s", {L});
    case kCmdRosters:
      return Fill(u"SELECT * FROM ROSTERS WHERE TMID = %s", {M});
    case kCmdNews:
      return Fill(u"SELECT * FROM NEWS WHERE LGID = %s", {L});
    case kCmdStandings:
      return Fill(u"SELECT * FROM STANDINGS WHERE LGID = %s", {L});
    default:
      break;
  }
  if (!NeedsTable(type)) return {};
  // A table handed in by the caller skips the prefix lookup. An empty one is not replaced by the
  // league's table; it ends in an empty text like a failed lookup.
  const std::u16string T = table ? *table : SportTable(type, league);
  if (T.empty()) return {};
  // The command's name is free text, so it is not held to the integer rule and goes through
  // SqlQuoted instead. The templates supply the surrounding quote marks and compare it with
  // GROUPID.
  const std::u16string N = CSportsDBClient::SqlQuoted(View(name));
  const bool baseball = IsBaseball(T);
  const std::u16string X = baseball ? kBaseballColumns : u"";
  // The joins need the table name in nine slots. Other sports leave both X and J empty, and the
  // score templates still read correctly without them.
  const std::u16string J =
      baseball ? Fill(kBaseballJoins, {T, T, T, T, T, T, T, T, T}) : std::u16string();
  switch (type) {
    case kCmdScoreByLeague:
      // The arguments follow the template's slots one by one: X is second, J fourth, the league
      // ninth and the name eleventh. Adding or moving a "%s" in a template means changing its list
      // here as well.
      return Fill(kQueryLeague, {T, X, T, J, T, T, T, T, L, T, N, T, T, T, T, T});
    case kCmdScoreByCompetition: {
      const std::u16string filter = BuildCompetitionFilter(competitions, T.c_str());
      // The group test is repeated inside the filter because the template joins both conditions
      // with AND; without it, a game grouped under the name would be dropped unless its
      // competition was also listed. With no filter the slot stays empty and the league and group
      // condition alone decides.
      const std::u16string F =
          filter.empty() ? std::u16string()
                         : u"AND (" + filter + Fill(u" OR %s.GROUPID = '%s'", {T, N}) + u") ";
      return Fill(kQueryCompetition, {T, X, T, J, T, T, L, T, N, T, T, F, T, T, T});
    }
    case kCmdScoreByRank:
      return Fill(kQueryRank, {T, X, T, J, T, T, T, T, L, T, N, T, T, T, T, T});
    case kCmdScoreByTeam:
      // The team is passed twice, for the visiting and the home side.
      return Fill(kQueryTeam, {T, X, T, J, T, T, T, T, T, L, M, M, T, N, T, T, T});
    case kCmdScoreByConference:
      // League and conference go in three times as a pair: to pin LGINFO, to test the visitors and
      // to test the home team.
      return Fill(kQueryConference,
                  {T, X, T, J, T, T, L, C, L, C, T, T, L, C, T, T, T, N, T, T, T});
    case kCmdScoreByDivision:
      return Fill(kQueryDivision, {T, X, T, J, T, T, L, D, L, D, T, T, L, D, T, T, T, N, T, T, T});
    case kCmdStatsLeaders: {
      const std::u16string S = BuildSelectColumns(fields, formulas, T.c_str());
      // The template continues with ", FIRSTNAME" right after the columns, so an empty list would
      // leave a malformed SELECT.
      if (S.empty()) return {};
      return Fill(kQueryLeadersLeague, {S, T, L, T});
    }
    case kCmdStatsLeadersCompetition: {
      const std::u16string S = BuildSelectColumns(fields, formulas, T.c_str());
      if (S.empty()) return {};
      std::u16string query = Fill(kQueryLeadersCompetition, {S, T, T});
      const std::u16string filter = BuildCompetitionFilter(competitions, T.c_str());
      // The parentheses hold the filter together, so an "or" inside it cannot bypass the PLRID
      // join condition before it.
      if (!filter.empty()) query += u" and (" + filter + u")";
      return query;
    }
    default:
      return {};
  }
}

// Mirrors QuerySql, but its statements select rows of NEWUPDATE by table name and selection. It
// takes no command name, so GROUPID plays no part, and no formulas, as the leaders are narrowed by
// changed fields. A type added to one function needs its case in the other too.
std::u16string ChangeSql(LONG type, const std::u16string* table, LPCOLESTR league, LPCOLESTR team,
                         LPCOLESTR conference, LPCOLESTR division,
                         const std::vector<std::u16string>* competitions,
                         const DriverFieldMap* fields) {
  if (type == kCmdNewsByTeam) return {};
  if (!SelectionsAreSafe(type, league, team, conference, division, competitions)) return {};
  const std::u16string_view L = View(league), M = View(team), C = View(conference),
                            D = View(division);
  switch (type) {
    case kCmdLeagues:
      return u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'LEAGUES'";
    case kCmdTeams:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'TEAMS' AND LGID = %s", {L});
    case kCmdRosters:
      // Roster changes are picked by TMID, matching the roster query, so no league is needed.
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'ROSTERS' AND TMID = %s", {M});
    case kCmdNews:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'NEWS' AND LGID = %s", {L});
    case kCmdStandings:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'STANDINGS' AND LGID = %s", {L});
    default:
      break;
  }
  if (!NeedsTable(type)) return {};
  const std::u16string T = table ? *table : SportTable(type, league);
  if (T.empty()) return {};
  switch (type) {
    case kCmdScoreByLeague:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND LGID = %s", {T, L});
    case kCmdScoreByCompetition: {
      // A null list gives no text at all, while an empty list leaves out the COMPID condition and
      // so selects each change recorded for the table.
      if (!competitions) return {};
      std::u16string change = Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s'", {T});
      if (!competitions->empty()) {
        std::u16string ids;
        // Ids 12 and 15 give " and (COMPID = 12 or COMPID = 15)". The parentheses are required
        // because "and" binds tighter than "or": without them, COMPID 15 would match under other
        // table names too.
        for (const std::u16string& id : *competitions) {
          if (!ids.empty()) ids += u" or ";
          ids += u"COMPID = " + id;
        }
        change += u" and (" + ids + u")";
      }
      return change;
    }
    case kCmdScoreByRank:
      // Neither the league nor its table appears in this text, yet the table must still have been
      // found above, or an empty text has already been returned.
      return u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'RANK'";
    case kCmdScoreByTeam:
      // Only the team narrows the rows; the league's part was to choose the table T.
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND TMID = %s", {T, M});
    case kCmdStatsLeaders: {
      // Without a changed-fields filter no text is made, since the statement would end in a bare
      // "AND".
      const std::u16string G = BuildChangedFieldsFilter(fields);
      if (G.empty()) return {};
      return Fill(
          u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND LGID = %s AND COMPID = 0 AND %s",
          {T, L, G});
    }
    case kCmdStatsLeadersCompetition: {
      const std::u16string G = BuildChangedFieldsFilter(fields);
      if (G.empty()) return {};
      // Unlike the league variant, this one has no COMPID = 0 condition; the competition filter
      // follows when there is one.
      std::u16string change =
          Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND %s", {T, G});
      const std::u16string filter = BuildCompetitionFilter(competitions, T.c_str());
      if (!filter.empty()) change += u" and (" + filter + u")";
      return change;
    }
    case kCmdScoreByConference:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND CONFID = %s", {T, C});
    case kCmdScoreByDivision:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND DIVID = %s", {T, D});
    default:
      return {};
  }
}

}  // namespace

// The null table makes QuerySql derive the table from the league's sport prefix.
std::u16string BuildQuerySql(LONG type, LPCOLESTR league, LPCOLESTR team, LPCOLESTR conference,
                             LPCOLESTR division, LPCOLESTR name,
                             const std::vector<std::u16string>* competitions,
                             const DriverFieldMap* fields, const DriverFormulaMap* formulas) {
  return QuerySql(type, nullptr, league, team, conference, division, name, competitions, fields,
                  formulas);
}

// Gives out the same columns a baseball score query carries, leading comma included, and an empty
// text for other tables. Pair it with ScoreExtraJoins on the same table, which supplies the
// aliases these columns refer to.
std::u16string ScoreExtraColumns(std::u16string_view table) {
  return IsBaseball(table) ? std::u16string(kBaseballColumns) : std::u16string();
}

// The table fills the same nine slots as in QuerySql, so a slot added to kBaseballJoins has to be
// served in both places.
std::u16string ScoreExtraJoins(std::u16string_view table) {
  return IsBaseball(table) ? Fill(kBaseballJoins, {table, table, table, table, table, table, table,
                                                   table, table})
                           : std::u16string();
}

std::u16string BuildQuerySqlOnTable(LONG type, std::u16string_view table, LPCOLESTR league,
                                    LPCOLESTR team, LPCOLESTR conference, LPCOLESTR division,
                                    LPCOLESTR name, const std::vector<std::u16string>* competitions,
                                    const DriverFieldMap* fields,
                                    const DriverFormulaMap* formulas) {
  // QuerySql takes a pointer to a string, where null would mean "look it up", so the view is
  // copied into a local that lives through the call.
  const std::u16string T(table);
  return QuerySql(type, &T, league, team, conference, division, name, competitions, fields,
                  formulas);
}

std::u16string BuildChangeSql(LONG type, LPCOLESTR league, LPCOLESTR team, LPCOLESTR conference,
                              LPCOLESTR division, const std::vector<std::u16string>* competitions,
                              const DriverFieldMap* fields) {
  return ChangeSql(type, nullptr, league, team, conference, division, competitions, fields);
}

std::u16string BuildChangeSqlOnTable(LONG type, std::u16string_view table, LPCOLESTR league,
                                     LPCOLESTR team, LPCOLESTR conference, LPCOLESTR division,
                                     const std::vector<std::u16string>* competitions,
                                     const DriverFieldMap* fields) {
  const std::u16string T(table);
  return ChangeSql(type, &T, league, team, conference, division, competitions, fields);
}

namespace {

// The builders' shared steps: the out pointer checked and emptied, the
// required selections present, both texts made, the command created.
struct Selections {
  // All members are borrowed pointers that need to live only for the builder's call. The builders
  // use designated initializers, which must follow the order of declaration, so reordering members
  // breaks them.
  LPCOLESTR league = nullptr;
  LPCOLESTR team = nullptr;
  LPCOLESTR conference = nullptr;
  LPCOLESTR division = nullptr;
  const std::vector<std::u16string>* competitions = nullptr;
  const DriverFieldMap* fields = nullptr;
  const DriverFormulaMap* formulas = nullptr;
};

HRESULT BuildCommand(LONG type, LPCOLESTR name, const Selections& s,
                     std::initializer_list<LPCOLESTR> required, IZLCACommand** command,
                     bool withSchema) {
  if (!command) return E_INVALIDARG;
  // The old command is released before the selections are checked, so a refused call leaves null
  // behind and not the previous command. On entry *command must be null or a reference the caller
  // gives up.
  if (*command) {
    (*command)->Release();
    *command = nullptr;
  }
  // Tests only that a selection is present. Whether it is an integer is decided while the texts
  // are made: "12x" passes here but gives two empty texts, which still go on to
  // CreateDriverCommand.
  for (LPCOLESTR selection : required)
    if (IsEmpty(selection)) return E_INVALIDARG;
  const std::u16string query = BuildQuerySql(type, s.league, s.team, s.conference, s.division, name,
                                             s.competitions, s.fields, s.formulas);
  const std::u16string change =
      BuildChangeSql(type, s.league, s.team, s.conference, s.division, s.competitions, s.fields);
  // A missing league is passed on as an empty string, as happens for leagues, rosters and news by
  // team.
  return CreateDriverCommand(type, name, s.league ? s.league : u"", query.c_str(), change.c_str(),
                             s.fields, s.formulas, command, withSchema);
}

}  // namespace

HRESULT BuildCmdAllLeagues(LPCOLESTR name, IZLCACommand** command, bool withSchema) {
  return BuildCommand(kCmdLeagues, name, {}, {}, command, withSchema);
}

HRESULT BuildCmdTeamsByLeague(LPCOLESTR name, LPCOLESTR league, IZLCACommand** command,
                              bool withSchema) {
  return BuildCommand(kCmdTeams, name, {.league = league}, {league}, command, withSchema);
}

HRESULT BuildCmdRostersByTeam(LPCOLESTR name, LPCOLESTR team, IZLCACommand** command,
                              bool withSchema) {
  return BuildCommand(kCmdRosters, name, {.team = team}, {team}, command, withSchema);
}

HRESULT BuildCmdScoreByLeague(LPCOLESTR name, LPCOLESTR league, IZLCACommand** command,
                              bool withSchema) {
  return BuildCommand(kCmdScoreByLeague, name, {.league = league}, {league}, command, withSchema);
}

// Only the league is required. A null competition list is not refused here, but the change text
// then comes out empty.
HRESULT BuildCmdScoreByCompetition(LPCOLESTR name, LPCOLESTR league,
                                   const std::vector<std::u16string>* competitions,
                                   IZLCACommand** command, bool withSchema) {
  return BuildCommand(kCmdScoreByCompetition, name,
                      {.league = league, .competitions = competitions}, {league}, command,
                      withSchema);
}

HRESULT BuildCmdNewsByLeague(LPCOLESTR name, LPCOLESTR league, IZLCACommand** command,
                             bool withSchema) {
  return BuildCommand(kCmdNews, name, {.league = league}, {league}, command, withSchema);
}

// Both SQL texts are empty for this type, so the command is created from its type, name and schema
// flag.
HRESULT BuildCmdNewsByTeam(LPCOLESTR name, LPCOLESTR team, IZLCACommand** command,
                           bool withSchema) {
  return BuildCommand(kCmdNewsByTeam, name, {.team = team}, {team}, command, withSchema);
}

HRESULT BuildCmdScoreByRank(LPCOLESTR name, LPCOLESTR league, IZLCACommand** command,
                            bool withSchema) {
  return BuildCommand(kCmdScoreByRank, name, {.league = league}, {league}, command, withSchema);
}

HRESULT BuildCmdStandingsByLeague(LPCOLESTR name, LPCOLESTR league, IZLCACommand** command,
                                  bool withSchema) {
  return BuildCommand(kCmdStandings, name, {.league = league}, {league}, command, withSchema);
}

// The league is not in the required list, so it is left to the integer check made while the texts
// are built.
HRESULT BuildCmdScoreByTeam(LPCOLESTR name, LPCOLESTR league, LPCOLESTR team,
                            IZLCACommand** command, bool withSchema) {
  return BuildCommand(kCmdScoreByTeam, name, {.league = league, .team = team}, {team}, command,
                      withSchema);
}

// The fields serve both texts, as selected columns in the query and as the changed-fields filter;
// the formulas go only into the query's columns. Both maps are also handed to the new command.
HRESULT BuildCmdStatLeadersByLeague(LPCOLESTR name, LPCOLESTR league, const DriverFieldMap* fields,
                                    const DriverFormulaMap* formulas, IZLCACommand** command,
                                    bool withSchema) {
  return BuildCommand(kCmdStatsLeaders, name,
                      {.league = league, .fields = fields, .formulas = formulas}, {league}, command,
                      withSchema);
}

HRESULT BuildCmdStatLeadersByCompetition(LPCOLESTR name, LPCOLESTR league,
                                         const std::vector<std::u16string>* competitions,
                                         const DriverFieldMap* fields,
                                         const DriverFormulaMap* formulas, IZLCACommand** command,
                                         bool withSchema) {
  return BuildCommand(
      kCmdStatsLeadersCompetition, name,
      {.league = league, .competitions = competitions, .fields = fields, .formulas = formulas},
      {league}, command, withSchema);
}

// League and conference are both required, since the query matches teams on the pair.
HRESULT BuildCmdScoreByConference(LPCOLESTR name, LPCOLESTR league, LPCOLESTR conference,
                                  IZLCACommand** command, bool withSchema) {
  return BuildCommand(kCmdScoreByConference, name, {.league = league, .conference = conference},
                      {league, conference}, command, withSchema);
}

// Needs league and division together for the same reason; the change text then uses the division
// alone, with the league choosing the table.
HRESULT BuildCmdScoreByDivision(LPCOLESTR name, LPCOLESTR league, LPCOLESTR division,
                                IZLCACommand** command, bool withSchema) {
  return BuildCommand(kCmdScoreByDivision, name, {.league = league, .division = division},
                      {league, division}, command, withSchema);
}
