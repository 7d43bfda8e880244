/*
 * Turns a request for football scores or statistics leaders into SQL texts and a framework command
 * object. A BuildCmd method packs its arguments into selections for BuildCommand, which checks
 * them, settles the name, builds a query text and a change text, creates the command and attaches
 * a schema read through the sports database client. The query templates carry the NFL table names,
 * which Tables swaps for the set's own before Fill puts in values. The SQL builders answer
 * unusable selections with an empty text; the command builders answer with an HRESULT.
 */
#include "CNFLCommandSet.h"

#include <initializer_list>
#include <string_view>

#include "CSportsDBClient.h"
#include "DriverCommands.h"
#include "DriverHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

using driver_commands::CompetitionIds;
using driver_commands::Fill;
using driver_helpers::ReplaceAll;

// The texts of the seven types in the NFL's tables; "%s" are filled in
// order, FB_COMPETITIONS and FB_STATS become the set's own tables and
// {ORDER} its leaders order. The leaders leave out the players of a team
// whose DISABLED is NULL: the condition has no NULL case, unlike the
// score texts', and the pages always write the column.
constexpr const char16_t* kQueryLeague =
    u"select FB_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from "
    u"FB_COMPETITIONS join (select TMID, DISABLED, SHORTNAME AS VNAME, TMRANK as VRANK, "
    u"LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"FB_COMPETITIONS.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS "
    u"HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = FB_COMPETITIONS.HTMID and "
    u"(HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null)  join (select LGID, "
    u"DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = FB_COMPETITIONS.LGID and "
    u"(((FB_COMPETITIONS.GROUPID='' OR FB_COMPETITIONS.GROUPID is null) and "
    u"FB_COMPETITIONS.LGID = '%s') or FB_COMPETITIONS.GROUPID = '%s') and "
    u"(FB_COMPETITIONS.DISABLED <> 'true' or FB_COMPETITIONS.DISABLED is null) ORDER BY "
    u"FB_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

// The values are league, group name and an optional filter that must end in a space, because
// "order by" follows it directly. Unlike the league text, this one takes the league's games
// whether or not they carry a GROUPID.
constexpr const char16_t* kQueryCompetition =
    u"select FB_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from "
    u"FB_COMPETITIONS join (select TMID, DISABLED, SHORTNAME AS VNAME, TMRANK as VRANK, "
    u"LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"FB_COMPETITIONS.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS "
    u"HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = FB_COMPETITIONS.HTMID and "
    u"(HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null)join (select LGID, "
    u"DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = FB_COMPETITIONS.LGID AND "
    u"(FB_COMPETITIONS.LGID = '%s' OR FB_COMPETITIONS.GROUPID = '%s') AND "
    u"(FB_COMPETITIONS.DISABLED <> 'true' OR FB_COMPETITIONS.DISABLED IS NULL) %sorder by "
    u"FB_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

// The values are league, team, team and group name: the team id appears twice because it may be
// the home or the visiting side. The league and team conditions apply to games without a group; a
// game whose GROUPID is the name comes in whatever its league or teams.
constexpr const char16_t* kQueryTeam =
    u"select FB_COMPETITIONS.*, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK, LGINFO.LGNAME from "
    u"FB_COMPETITIONS join (select TMID, CONFID, DISABLED, SHORTNAME as VNAME, TMRANK as "
    u"VRANK, LONGNAME as VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"FB_COMPETITIONS.VTMID\tand (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, CONFID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, "
    u"LONGNAME as HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = "
    u"FB_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is "
    u"null) join (select LGID, DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = "
    u"FB_COMPETITIONS.LGID and (((FB_COMPETITIONS.GROUPID='' or FB_COMPETITIONS.GROUPID "
    u"is null) and FB_COMPETITIONS.LGID = '%s' and (FB_COMPETITIONS.HTMID='%s' or "
    u"FB_COMPETITIONS.VTMID='%s')) or FB_COMPETITIONS.GROUPID='%s') and "
    u"(FB_COMPETITIONS.DISABLED <> 'true' or FB_COMPETITIONS.DISABLED IS null) order by "
    u"FB_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

// The values are league, group name and group name again. The join condition and the WHERE both
// need the group: without the second test, a group's game between two unranked teams would be
// dropped. The order uses the smaller rank of the two, with NULL compared as 10000, so for numeric
// ranks a visitor of 5 against an unranked home team sorts by 5.
constexpr const char16_t* kQueryRank =
    u"select FB_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from "
    u"FB_COMPETITIONS join (select TMID, DISABLED, SHORTNAME AS VNAME, TMRANK as VRANK, "
    u"LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"FB_COMPETITIONS.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS "
    u"HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = FB_COMPETITIONS.HTMID and "
    u"(HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null)  join (select LGID, "
    u"DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = FB_COMPETITIONS.LGID and "
    u"(((FB_COMPETITIONS.GROUPID='' or FB_COMPETITIONS.GROUPID is null) and "
    u"FB_COMPETITIONS.LGID = '%s') or FB_COMPETITIONS.GROUPID='%s') and "
    u"(FB_COMPETITIONS.DISABLED <> 'true' or FB_COMPETITIONS.DISABLED is null) WHERE "
    u"((HTEAMINFO.HRANK <> '' and HTEAMINFO.HRANK is not null) or (VTEAMINFO.VRANK <> '' "
    u"and VTEAMINFO.VRANK is not null )) or FB_COMPETITIONS.GROUPID='%s' ORDER BY case "
    u"when IFNULL(VTEAMINFO.VRANK, 10000) < IFNULL(HTEAMINFO.HRANK, 10000) then "
    u"VTEAMINFO.VRANK else HTEAMINFO.HRANK end, FB_COMPETITIONS.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

// The league is matched on the player's team, not on the statistics row. No group name enters this
// text.
constexpr const char16_t* kQueryLeaders =
    u"select FB_STATS.*, SHORTNAME, LONGNAME from FB_STATS join (select TMID, LGID, "
    u"DISABLED, SHORTNAME, LONGNAME from TEAMS) T on T.TMID = FB_STATS.TMID and "
    u"T.DISABLED <> 'true' and T.LGID = '%s' order by {ORDER}";

// The values are the conference three times and then the group name. The inner join picks the
// conference's own row, whose DISP_NAME becomes LGNAME, so an id missing from CONFERENCES gives no
// rows, not even the group's games. One side in the conference is enough, and a game with both
// sides in it still comes once, since the two tests are joined by "or".
constexpr const char16_t* kQueryConference =
    u"select FB_COMPETITIONS.*, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK, LGINFO.LGNAME from "
    u"FB_COMPETITIONS join (select TMID, CONFID, DISABLED, SHORTNAME as VNAME, TMRANK as "
    u"VRANK, LONGNAME as VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"FB_COMPETITIONS.VTMID\tand (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, CONFID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, "
    u"LONGNAME as HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = "
    u"FB_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is "
    u"null) join (select CONFID, DISP_NAME as LGNAME from CONFERENCES) LGINFO on "
    u"LGINFO.CONFID = '%s' and ((VTEAMINFO.CONFID = '%s' and (FB_COMPETITIONS.GROUPID='' "
    u"or FB_COMPETITIONS.GROUPID is null)) or (HTEAMINFO.CONFID = '%s' and "
    u"(FB_COMPETITIONS.GROUPID='' or FB_COMPETITIONS.GROUPID is null)) or "
    u"FB_COMPETITIONS.GROUPID='%s' ) and (FB_COMPETITIONS.DISABLED <> 'true' or "
    u"FB_COMPETITIONS.DISABLED IS null) order by FB_COMPETITIONS.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

// The same plan as the conference text, with DIVID in place of CONFID and the value order
// division, division, division, group name. The division's DISP_NAME is returned under the name
// LGNAME, so the column keeps its name across the score texts.
constexpr const char16_t* kQueryDivision =
    u"select FB_COMPETITIONS.*, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK, D.LGNAME from "
    u"FB_COMPETITIONS join (select TMID, DIVID, DISABLED, SHORTNAME as VNAME, TMRANK as "
    u"VRANK, LONGNAME as VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"FB_COMPETITIONS.VTMID\tand (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, DIVID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, "
    u"LONGNAME as HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = "
    u"FB_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is "
    u"null) join (select DIVID, DISP_NAME as LGNAME from DIVISIONS) D on D.DIVID = '%s' "
    u"and ((VTEAMINFO.DIVID = '%s' and (FB_COMPETITIONS.GROUPID='' or "
    u"FB_COMPETITIONS.GROUPID is null)) or (HTEAMINFO.DIVID = '%s' and "
    u"(FB_COMPETITIONS.GROUPID='' or FB_COMPETITIONS.GROUPID is null)) or "
    u"FB_COMPETITIONS.GROUPID='%s' ) and (FB_COMPETITIONS.DISABLED <> 'true' or "
    u"FB_COMPETITIONS.DISABLED IS null) order by FB_COMPETITIONS.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

// These two names are search keys for Tables and must match the spelling in the templates above.
constexpr std::u16string_view kNFLCompetitions = u"FB_COMPETITIONS";
constexpr std::u16string_view kNFLStatistics = u"FB_STATS";

// Selections are written into the SQL as they stand, and the change texts even put some ids
// outside quotes, so anything but an integer could alter the statement.
bool IsInteger(const std::u16string& value) { return CSportsDBClient::IsSqlInteger(value); }

// The selections a type puts into its texts must be decimal integers; the
// ones it does not use are not looked at.
bool SelectionsAreSafe(LONG type, const NFLCommandSelections& s) {
  using T = CNFLCommandSet;
  switch (type) {
    case T::kScoreByTeam:
      return IsInteger(s.league) && IsInteger(s.team);
    case T::kScoreByCompetition:
      // The league is checked even when ids are given, because the query text uses both. An empty
      // id list passes and leaves the query unfiltered.
      if (!IsInteger(s.league)) return false;
      for (const std::u16string& id : s.competitions)
        if (!IsInteger(id)) return false;
      return true;
    case T::kScoreByConference:
      // The league does not appear in the conference or division texts, so it is not checked here;
      // BuildCommand still requires one for the schema.
      return IsInteger(s.conference);
    case T::kScoreByDivision:
      return IsInteger(s.division);
    // Covers the league, rank and leaders types. An unknown type may pass here too, but the
    // switches in the SQL builders then return an empty text.
    default:
      return IsInteger(s.league);
  }
}

// A null pointer becomes an empty string, so a null name falls back to the default name and a null
// required id is caught by the emptiness checks in BuildCommand.
std::u16string Text(LPCOLESTR value) { return value ? std::u16string(value) : std::u16string(); }

}  // namespace

// The leaders order goes into the SQL word for word after the table names have been swapped, so it
// must already name this set's own statistics table.
CNFLCommandSet::CNFLCommandSet(std::u16string competitionsTable, std::u16string statisticsTable,
                               std::u16string leadersOrder, std::u16string defaultName)
    : competitionsTable_(std::move(competitionsTable)),
      statisticsTable_(std::move(statisticsTable)),
      leadersOrder_(std::move(leadersOrder)),
      defaultName_(std::move(defaultName)) {}

const CNFLCommandSet& CNFLCommandSet::NFL() {
  // Built on the first call and shared from then on; callers receive a reference that they must
  // not free.
  static const CNFLCommandSet set(
      u"FB_COMPETITIONS", u"FB_STATS",
      u"FB_STATS.POINTS DESC, FB_STATS.PASS_YDS DESC, FB_STATS.REC_YDS DESC, "
      u"FB_STATS.RUSH_YDS DESC",
      u"NFL Command");
  return set;
}

std::u16string CNFLCommandSet::Tables(std::u16string_view text) const {
  // The statistics pass runs over the result of the competitions pass, so a competitions table
  // name containing "FB_STATS" would itself be changed. Run this on templates before Fill, or a
  // command name that happens to contain a table name would be rewritten as well.
  return ReplaceAll(ReplaceAll(std::u16string(text), kNFLCompetitions, competitionsTable_),
                    kNFLStatistics, statisticsTable_);
}

std::u16string CNFLCommandSet::BuildQuerySql(LONG type, const NFLCommandSelections& s) const {
  // An empty text tells BuildCommand to refuse the request with E_INVALIDARG.
  if (!SelectionsAreSafe(type, s)) return {};
  // The name is free text rather than an integer, so it goes through SqlQuoted before it is placed
  // between the template's quotes.
  const std::u16string N = CSportsDBClient::SqlQuoted(s.name);
  // These are views into the caller's selections; they are used up by Fill before this method
  // returns.
  const std::u16string_view L = s.league, M = s.team, C = s.conference, D = s.division;
  switch (type) {
    case kScoreByLeague:
      return Fill(Tables(kQueryLeague), {L, N});
    case kScoreByCompetition: {
      std::u16string filter;
      // Given ids, the filter narrows the league to those games but repeats the group test, since
      // otherwise the group's games would be cut by the id condition. For ids 501 and 502 and the
      // name W1 it reads "AND (", the id condition, then " OR FB_COMPETITIONS.GROUPID = 'W1') ".
      // Without ids it stays empty and the league's games all remain.
      if (!s.competitions.empty())
        filter = u"AND (" + CompetitionIds(s.competitions) +
                 Fill(Tables(u" OR FB_COMPETITIONS.GROUPID = '%s'"), {N}) + u") ";
      return Fill(Tables(kQueryCompetition), {L, N, filter});
    }
    case kScoreByTeam:
      return Fill(Tables(kQueryTeam), {L, M, M, N});
    case kScoreByRank:
      return Fill(Tables(kQueryRank), {L, N, N});
    case kStatLeadersByLeague:
      // The order is put in after Tables has run, so the swap does not touch it.
      return Fill(ReplaceAll(Tables(kQueryLeaders), u"{ORDER}", leadersOrder_), {L});
    case kScoreByConference:
      return Fill(Tables(kQueryConference), {C, C, C, N});
    case kScoreByDivision:
      return Fill(Tables(kQueryDivision), {D, D, D, N});
    default:
      return {};
  }
}

// The watched table is the set's own: the schema step refuses a league of
// another sport, so no command is made with a text for the wrong table.
std::u16string CNFLCommandSet::BuildChangeSql(LONG type, const NFLCommandSelections& s) const {
  // The ids below stand unquoted in the statement, as in "LGID = 1", so this check has to come
  // before any of them is filled in.
  if (!SelectionsAreSafe(type, s)) return {};
  const std::u16string_view L = s.league, M = s.team, C = s.conference, D = s.division;
  const std::u16string_view games = competitionsTable_;
  switch (type) {
    case kScoreByLeague:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND LGID = %s", {games, L});
    case kScoreByCompetition:
      // Without ids there is no game to name, so the change text is empty. BuildCommand does not
      // treat that as an error and passes it on.
      if (s.competitions.empty()) return {};
      // The parentheses keep the id condition together as one operand of the "and".
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s'", {games}) + u" and (" +
             CompetitionIds(s.competitions) + u")";
    case kScoreByTeam:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND TMID = %s", {games, M});
    case kScoreByRank:
      // Nothing writes this table name; the database's own watch of the
      // query's result keeps such a command current.
      return u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'RANK'";
    // Leaders watch the statistics table; the other types that fill in a table name use the
    // competitions table.
    case kStatLeadersByLeague:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND LGID = %s",
                  {statisticsTable_, L});
    case kScoreByConference:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND CONFID = %s", {games, C});
    case kScoreByDivision:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND DIVID = %s", {games, D});
    default:
      return {};
  }
}

// Finds the schema node of the table that belongs to the league's sport. On success the caller
// owns one reference to the node; on failure after the first check the output is null.
HRESULT CNFLCommandSet::BuildCommandSchema(LONG type, LPCOLESTR league, IXMLDOMNode** table) const {
  if (!table) return E_POINTER;
  *table = nullptr;
  if (!league) return E_POINTER;
  CSportsDBClient& client = CSportsDBClient::Instance();
  Bstr prefix;
  HRESULT hr = client.GetSportPrefix(league, prefix.Out());
  if (FAILED(hr)) return hr;
  // A call that succeeds without giving a prefix is still a failure here, because the bare suffix
  // would name no sport's table.
  if (prefix.Length() == 0) return E_FAIL;
  // The parts are joined without a separator, so the prefix must bring its own: "FB_" gives
  // "FB_STATS" for leaders and "FB_COMPETITIONS" for the other types.
  const std::u16string name =
      std::u16string(prefix.View()) + (type == kStatLeadersByLeague ? u"STATS" : u"COMPETITIONS");
  ComPtr<IXMLDOMNode> node;
  hr = client.GetSchemaTableNode(name.c_str(), node.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  // Guards against a success code that comes with no node.
  if (!node) return E_FAIL;
  *table = node.Detach();
  return S_OK;
}

// The output is also an input: it must hold null or a command whose reference this method may
// release. The old command is let go before the selections are checked, so a refused request
// leaves null and not the earlier command.
HRESULT CNFLCommandSet::BuildCommand(LONG type, const NFLCommandSelections& selections,
                                     IZLCACommand** command) const {
  if (!command) return E_INVALIDARG;
  if (*command) {
    (*command)->Release();
    *command = nullptr;
  }
  switch (type) {
    case kScoreByLeague: case kScoreByCompetition: case kScoreByRank: case kStatLeadersByLeague:
      // The league is needed both for the texts and for finding the schema.
      if (selections.league.empty()) return E_INVALIDARG;
      break;
    case kScoreByTeam:
      // An empty league is not refused at this point; the integer check in BuildQuerySql decides
      // about it.
      if (selections.team.empty()) return E_INVALIDARG;
      break;
    case kScoreByConference:
      // The SQL uses the conference alone, but the schema lookup needs the league to find the
      // sport.
      if (selections.league.empty() || selections.conference.empty()) return E_INVALIDARG;
      break;
    case kScoreByDivision:
      if (selections.league.empty() || selections.division.empty()) return E_INVALIDARG;
      break;
    default:
      return E_INVALIDARG;
  }
  // The name is resolved first: the group the texts list is the name the
  // command carries.
  NFLCommandSelections resolved = selections;
  // Left empty, the name would make the group test in the score texts match games with an empty
  // GROUPID, and so let in ungrouped games of other leagues.
  if (resolved.name.empty()) resolved.name = defaultName_;
  const std::u16string query = BuildQuerySql(type, resolved);
  // This is where a selection that is present but not an integer ends, for example a team "12a".
  if (query.empty()) return E_INVALIDARG;
  const std::u16string change = BuildChangeSql(type, resolved);
  // The framework's command without its schema, which it would look up by
  // its own type table; the schema is this set's table for the league.
  ComPtr<IZLCACommand> created;
  HRESULT hr = CreateDriverCommand(type, resolved.name.c_str(), resolved.league.c_str(),
                                   query.c_str(), change.c_str(), nullptr, nullptr,
                                   created.ReleaseAndGetAddressOf(), false);
  if (FAILED(hr)) return hr;
  if (!created) return E_POINTER;
  ComPtr<IXMLDOMNode> table;
  // From here on an early return drops the new command through its ComPtr, so the caller never
  // gets one without a schema.
  if (FAILED(hr = BuildCommandSchema(type, resolved.league.c_str(), table.ReleaseAndGetAddressOf())))
    return hr;
  ComPtr<IZLCASchema> schema;
  if (FAILED(hr = created->CreateSchema(schema.ReleaseAndGetAddressOf()))) return hr;
  if (!schema) return E_POINTER;
  // The schema is filled from the table node before it is attached, so a failure here leaves the
  // command without a half-built one.
  if (FAILED(hr = BuildSchemaFromTableNode(schema.Get(), table.Get()))) return hr;
  if (FAILED(hr = created->put_Schema(schema.Get()))) return hr;
  *command = created.Detach();
  return S_OK;
}

HRESULT CNFLCommandSet::BuildCmdScoreByLeague(LPCOLESTR name, LPCOLESTR league,
                                              IZLCACommand** command) const {
  // Members not named in the braces keep their defaults, which BuildCommand sees as selections
  // that were not given.
  return BuildCommand(kScoreByLeague, {.name = Text(name), .league = Text(league)}, command);
}

HRESULT CNFLCommandSet::BuildCmdScoreByCompetition(LPCOLESTR name, LPCOLESTR league,
                                                   const std::vector<std::u16string>& competitions,
                                                   IZLCACommand** command) const {
  // An empty list is allowed and asks for the league's games without an id filter.
  return BuildCommand(kScoreByCompetition,
                      {.name = Text(name), .league = Text(league), .competitions = competitions},
                      command);
}

HRESULT CNFLCommandSet::BuildCmdScoreByTeam(LPCOLESTR name, LPCOLESTR league, LPCOLESTR team,
                                            IZLCACommand** command) const {
  return BuildCommand(kScoreByTeam, {.name = Text(name), .league = Text(league), .team = Text(team)},
                      command);
}

HRESULT CNFLCommandSet::BuildCmdScoreByRank(LPCOLESTR name, LPCOLESTR league,
                                            IZLCACommand** command) const {
  return BuildCommand(kScoreByRank, {.name = Text(name), .league = Text(league)}, command);
}

HRESULT CNFLCommandSet::BuildCmdStatLeadersByLeague(LPCOLESTR name, LPCOLESTR league,
                                                    IZLCACommand** command) const {
  // The name labels the command but has no effect on which leaders are returned, since their text
  // has no group test.
  return BuildCommand(kStatLeadersByLeague, {.name = Text(name), .league = Text(league)}, command);
}

HRESULT CNFLCommandSet::BuildCmdScoreByConference(LPCOLESTR name, LPCOLESTR league,
                                                  LPCOLESTR conference,
                                                  IZLCACommand** command) const {
  // The league serves the command and its schema; the conference selects the games.
  return BuildCommand(kScoreByConference,
                      {.name = Text(name), .league = Text(league), .conference = Text(conference)},
                      command);
}

HRESULT CNFLCommandSet::BuildCmdScoreByDivision(LPCOLESTR name, LPCOLESTR league,
                                                LPCOLESTR division, IZLCACommand** command) const {
  // As with a conference, both ids must be present, though the division alone selects the games.
  return BuildCommand(kScoreByDivision,
                      {.name = Text(name), .league = Text(league), .division = Text(division)},
                      command);
}
