#include "CNHLCommandSet.h"

#include <initializer_list>
#include <string_view>

#include "CSportsDBClient.h"
#include "DriverCommands.h"
#include "platform/bstr.h"
#include "platform/comptr.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

using driver_commands::CompetitionIds;
using driver_commands::Fill;

// The texts of the seven offered types; their "%s" are filled in order.
// The leaders count a team whose DISABLED is NULL as enabled, as the score
// texts do.
constexpr const char16_t* kQueryLeague =
    u"select HK_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from "
    u"HK_COMPETITIONS join (select TMID, DISABLED, SHORTNAME AS VNAME, TMRANK as VRANK, "
    u"LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = HK_COMPETITIONS.VTMID "
    u"and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) join (select TMID, "
    u"DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS HLONGNAME from TEAMS) "
    u"HTEAMINFO on HTEAMINFO.TMID = HK_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' "
    u"or HTEAMINFO.DISABLED is null)  join (select LGID, DISP_NAME as LGNAME from LEAGUES) "
    u"LGINFO on LGINFO.LGID = HK_COMPETITIONS.LGID and (((HK_COMPETITIONS.GROUPID='' OR "
    u"HK_COMPETITIONS.GROUPID is null) and HK_COMPETITIONS.LGID = '%s') or "
    u"HK_COMPETITIONS.GROUPID = '%s') and (HK_COMPETITIONS.DISABLED <> 'true' or "
    u"HK_COMPETITIONS.DISABLED is null) ORDER BY HK_COMPETITIONS.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

constexpr const char16_t* kQueryCompetition =
    u"select HK_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from "
    u"HK_COMPETITIONS join (select TMID, DISABLED, SHORTNAME AS VNAME, TMRANK as VRANK, "
    u"LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = HK_COMPETITIONS.VTMID "
    u"and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) join (select TMID, "
    u"DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS HLONGNAME from TEAMS) "
    u"HTEAMINFO on HTEAMINFO.TMID = HK_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' "
    u"or HTEAMINFO.DISABLED is null)join (select LGID, DISP_NAME as LGNAME from LEAGUES) "
    u"LGINFO on LGINFO.LGID = HK_COMPETITIONS.LGID AND (HK_COMPETITIONS.LGID = '%s' OR "
    u"HK_COMPETITIONS.GROUPID = '%s') AND (HK_COMPETITIONS.DISABLED <> 'true' OR "
    u"HK_COMPETITIONS.DISABLED IS NULL) %sorder by HK_COMPETITIONS.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

constexpr const char16_t* kQueryRank =
    u"select HK_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from "
    u"HK_COMPETITIONS join (select TMID, DISABLED, SHORTNAME AS VNAME, TMRANK as VRANK, "
    u"LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = HK_COMPETITIONS.VTMID "
    u"and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) join (select TMID, "
    u"DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS HLONGNAME from TEAMS) "
    u"HTEAMINFO on HTEAMINFO.TMID = HK_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' "
    u"or HTEAMINFO.DISABLED is null)  join (select LGID, DISP_NAME as LGNAME from LEAGUES) "
    u"LGINFO on LGINFO.LGID = HK_COMPETITIONS.LGID and (((HK_COMPETITIONS.GROUPID='' or "
    u"HK_COMPETITIONS.GROUPID is null) and HK_COMPETITIONS.LGID = '%s') or "
    u"HK_COMPETITIONS.GROUPID='%s') and (HK_COMPETITIONS.DISABLED <> 'true' or "
    u"HK_COMPETITIONS.DISABLED is null) WHERE ((HTEAMINFO.HRANK <> '' and HTEAMINFO.HRANK "
    u"is not null) or (VTEAMINFO.VRANK <> '' and VTEAMINFO.VRANK is not null )) or "
    u"HK_COMPETITIONS.GROUPID='%s' ORDER BY case when IFNULL(VTEAMINFO.VRANK, 10000) < "
    u"IFNULL(HTEAMINFO.HRANK, 10000) then VTEAMINFO.VRANK else HTEAMINFO.HRANK end, "
    u"HK_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

constexpr const char16_t* kQueryTeam =
    u"select HK_COMPETITIONS.*, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK, LGINFO.LGNAME from "
    u"HK_COMPETITIONS join (select TMID, CONFID, DISABLED, SHORTNAME as VNAME, TMRANK as "
    u"VRANK, LONGNAME as VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"HK_COMPETITIONS.VTMID\tand (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, CONFID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, "
    u"LONGNAME as HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = HK_COMPETITIONS.HTMID "
    u"and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null) join (select LGID, "
    u"DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = HK_COMPETITIONS.LGID and "
    u"(((HK_COMPETITIONS.GROUPID='' or HK_COMPETITIONS.GROUPID is null) and "
    u"HK_COMPETITIONS.LGID = '%s' and (HK_COMPETITIONS.HTMID='%s' or "
    u"HK_COMPETITIONS.VTMID='%s')) or HK_COMPETITIONS.GROUPID='%s') and "
    u"(HK_COMPETITIONS.DISABLED <> 'true' or HK_COMPETITIONS.DISABLED IS null) order by "
    u"HK_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

constexpr const char16_t* kQueryLeaders =
    u"select HK_STATS.*, SHORTNAME, LONGNAME from HK_STATS join (select TMID, LGID, "
    u"DISABLED, SHORTNAME, LONGNAME from TEAMS) T on T.TMID = HK_STATS.TMID and (T.DISABLED "
    u"<> 'true' or T.DISABLED is null) and T.LGID = '%s' order by HK_STATS.POINTS DESC";

constexpr const char16_t* kQueryConference =
    u"select HK_COMPETITIONS.*, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK, LGINFO.LGNAME from "
    u"HK_COMPETITIONS join (select TMID, CONFID, DISABLED, SHORTNAME as VNAME, TMRANK as "
    u"VRANK, LONGNAME as VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"HK_COMPETITIONS.VTMID\tand (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, CONFID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, "
    u"LONGNAME as HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = HK_COMPETITIONS.HTMID "
    u"and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null) join (select CONFID, "
    u"DISP_NAME as LGNAME from CONFERENCES) LGINFO on LGINFO.CONFID = '%s' and "
    u"((VTEAMINFO.CONFID = '%s' and (HK_COMPETITIONS.GROUPID='' or HK_COMPETITIONS.GROUPID "
    u"is null)) or (HTEAMINFO.CONFID = '%s' and (HK_COMPETITIONS.GROUPID='' or "
    u"HK_COMPETITIONS.GROUPID is null)) or HK_COMPETITIONS.GROUPID='%s' ) and "
    u"(HK_COMPETITIONS.DISABLED <> 'true' or HK_COMPETITIONS.DISABLED IS null) order by "
    u"HK_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

constexpr const char16_t* kQueryDivision =
    u"select HK_COMPETITIONS.*, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK, D.LGNAME from HK_COMPETITIONS "
    u"join (select TMID, DIVID, DISABLED, SHORTNAME as VNAME, TMRANK as VRANK, LONGNAME as "
    u"VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = HK_COMPETITIONS.VTMID\tand "
    u"(VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) join (select TMID, "
    u"DIVID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, LONGNAME as HLONGNAME from "
    u"TEAMS) HTEAMINFO on HTEAMINFO.TMID = HK_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> "
    u"'true' or HTEAMINFO.DISABLED is null) join (select DIVID, DISP_NAME as LGNAME from "
    u"DIVISIONS) D on D.DIVID = '%s' and ((VTEAMINFO.DIVID = '%s' and "
    u"(HK_COMPETITIONS.GROUPID='' or HK_COMPETITIONS.GROUPID is null)) or (HTEAMINFO.DIVID "
    u"= '%s' and (HK_COMPETITIONS.GROUPID='' or HK_COMPETITIONS.GROUPID is null)) or "
    u"HK_COMPETITIONS.GROUPID='%s' ) and (HK_COMPETITIONS.DISABLED <> 'true' or "
    u"HK_COMPETITIONS.DISABLED IS null) order by HK_COMPETITIONS.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

bool IsInteger(const std::u16string& value) { return CSportsDBClient::IsSqlInteger(value); }

bool AllIntegers(const std::vector<std::u16string>* ids) {
  if (!ids) return true;
  for (const std::u16string& id : *ids)
    if (!IsInteger(id)) return false;
  return true;
}

// The selections a type puts into its texts must be decimal integers; the
// ones it does not use are not looked at.
bool SelectionsAreSafe(LONG type, const NHLCommandSelections& s) {
  using T = CNHLCommandSet;
  switch (type) {
    case T::kLeagues:
      return true;
    case T::kRosters:
    case T::kNewsByTeam:
      return IsInteger(s.team);
    case T::kScoreByTeam:
      return IsInteger(s.league) && IsInteger(s.team);
    case T::kScoreByCompetition:
      return IsInteger(s.league) && AllIntegers(s.competitions);
    case T::kScoreByConference:
      return IsInteger(s.conference);
    case T::kScoreByDivision:
      return IsInteger(s.division);
    default:
      return IsInteger(s.league);
  }
}

}  // namespace

std::u16string CNHLCommandSet::BuildQuerySql(LONG type, const NHLCommandSelections& s,
                                             std::u16string_view name) {
  if (!SelectionsAreSafe(type, s)) return {};
  const std::u16string N = CSportsDBClient::SqlQuoted(name.empty() ? kDefaultName : name);
  const std::u16string_view L = s.league, M = s.team, C = s.conference, D = s.division;
  switch (type) {
    case kLeagues:
      return u"SELECT * FROM LEAGUES";
    case kTeams:
      return Fill(u"SELECT * FROM TEAMS WHERE LGID = %s", {L});
    case kRosters:
      return Fill(u"SELECT * FROM ROSTERS WHERE TMID = %s", {M});
    case kNews:
      return Fill(u"SELECT * FROM NEWS WHERE LGID = %s", {L});
    case kStandings:
      return Fill(u"SELECT * FROM STANDINGS WHERE LGID = %s", {L});
    case kScoreByLeague:
      return Fill(kQueryLeague, {L, N});
    case kScoreByCompetition: {
      std::u16string clause;
      if (s.competitions && !s.competitions->empty())
        clause = u"AND (" + CompetitionIds(*s.competitions) +
                 Fill(u" OR HK_COMPETITIONS.GROUPID = '%s'", {N}) + u") ";
      return Fill(kQueryCompetition, {L, N, clause});
    }
    case kScoreByRank:
      return Fill(kQueryRank, {L, N, N});
    case kScoreByTeam:
      return Fill(kQueryTeam, {L, M, M, N});
    case kStatsLeaders:
      return Fill(kQueryLeaders, {L});
    case kScoreByConference:
      return Fill(kQueryConference, {C, C, C, N});
    case kScoreByDivision:
      return Fill(kQueryDivision, {D, D, D, N});
    default:
      // News by team among them: NEWS has no team column, so its query
      // could never run.
      return {};
  }
}

std::u16string CNHLCommandSet::BuildChangeSql(LONG type, const NHLCommandSelections& s) {
  if (type == kNewsByTeam || !SelectionsAreSafe(type, s)) return {};
  const std::u16string_view L = s.league, M = s.team, C = s.conference, D = s.division;
  const std::u16string_view games = kCompetitionsTable;
  switch (type) {
    case kLeagues:
      return u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'LEAGUES'";
    case kTeams:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'TEAMS' AND LGID = %s", {L});
    case kRosters:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'ROSTERS' AND TMID = %s", {M});
    case kNews:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'NEWS' AND LGID = %s", {L});
    case kStandings:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'STANDINGS' AND LGID = %s", {L});
    case kScoreByLeague:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND LGID = %s", {games, L});
    case kScoreByCompetition:
      if (!s.competitions || s.competitions->empty()) return {};
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s'", {games}) + u" and (" +
             CompetitionIds(*s.competitions) + u")";
    case kScoreByRank:
      return u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'RANK'";
    case kScoreByTeam:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND TMID = %s", {games, M});
    case kStatsLeaders:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND LGID = %s",
                  {kStatisticsTable, L});
    case kScoreByConference:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND CONFID = %s", {games, C});
    case kScoreByDivision:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND DIVID = %s", {games, D});
    default:
      return {};
  }
}

const char16_t* CNHLCommandSet::TableOf(LONG type) {
  switch (type) {
    case kLeagues: return u"LEAGUES";
    case kTeams: return u"TEAMS";
    case kRosters: return u"ROSTERS";
    case kNews: case kNewsByTeam: return u"NEWS";
    case kStandings: return u"STANDINGS";
    case kStatsLeaders: return kStatisticsTable;
    case kScoreByLeague: case kScoreByCompetition: case kScoreByRank: case kScoreByTeam:
    case kScoreByConference: case kScoreByDivision:
      return kCompetitionsTable;
    default: return nullptr;
  }
}

HRESULT CNHLCommandSet::BuildCommand(LONG type, LPCOLESTR name,
                                     const NHLCommandSelections& selections,
                                     IZLCACommand** command, bool withSchema) {
  if (!command) return E_INVALIDARG;
  if (*command) {
    (*command)->Release();
    *command = nullptr;
  }
  const bool needsLeague = type != kLeagues && type != kRosters && type != kNewsByTeam;
  if (needsLeague && selections.league.empty()) return E_INVALIDARG;
  if ((type == kRosters || type == kNewsByTeam || type == kScoreByTeam) && selections.team.empty())
    return E_INVALIDARG;
  if (type == kScoreByConference && selections.conference.empty()) return E_INVALIDARG;
  if (type == kScoreByDivision && selections.division.empty()) return E_INVALIDARG;
  const std::u16string shownName = name && *name ? name : kDefaultName;
  const std::u16string query = BuildQuerySql(type, selections, shownName);
  if (query.empty()) return E_INVALIDARG;
  const std::u16string change = BuildChangeSql(type, selections);
  // The framework's command, without its schema: the schema is the NHL
  // table's, whatever type number the framework gives that table.
  ComPtr<IZLCACommand> created;
  HRESULT hr = CreateDriverCommand(type, shownName.c_str(), selections.league.c_str(),
                                   query.c_str(), change.c_str(), nullptr, nullptr,
                                   created.ReleaseAndGetAddressOf(), false);
  if (FAILED(hr)) return hr;
  if (!created) return E_POINTER;
  if (withSchema) {
    const char16_t* table = TableOf(type);
    if (!table) return E_INVALIDARG;
    ComPtr<IXMLDOMNode> node;
    hr = CSportsDBClient::Instance().GetSchemaTableNode(table, node.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!node) return E_FAIL;
    ComPtr<IZLCASchema> schema;
    hr = created->CreateSchema(schema.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!schema) return E_POINTER;
    if (FAILED(hr = BuildSchemaFromTableNode(schema.Get(), node.Get()))) return hr;
    if (FAILED(hr = created->put_Schema(schema.Get()))) return hr;
  }
  *command = created.Detach();
  return S_OK;
}
