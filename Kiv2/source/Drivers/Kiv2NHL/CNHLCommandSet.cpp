/*
 * Builds the query and change-query texts of the NHL command types and turns them into driver
 * commands. Both text builders first check that the selections they are about to insert are
 * integers, then pass the six score types to a football command set configured with the NHL's
 * tables and fill in the remaining types themselves. An empty text means refusal, and BuildCommand
 * reports an empty query as E_INVALIDARG. BuildCommand checks the required selections first, has
 * the framework create the command without a schema, and then attaches the schema of the table the
 * type reads.
 */
#include "CNHLCommandSet.h"

#include <initializer_list>
#include <string_view>

#include "CNFLCommandSet.h"
#include "CSportsDBClient.h"
#include "DriverCommands.h"
#include "platform/bstr.h"
#include "platform/comptr.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

using driver_commands::Fill;

// The leaders' text, whose "%s" is the league: unlike the football set's,
// it counts a team whose DISABLED is NULL as enabled, as the score texts
// do.
constexpr const char16_t* kQueryLeaders =
    u"select HK_STATS.*, SHORTNAME, LONGNAME from HK_STATS join (select TMID, LGID, "
    u"DISABLED, SHORTNAME, LONGNAME from TEAMS) T on T.TMID = HK_STATS.TMID and (T.DISABLED "
    u"<> 'true' or T.DISABLED is null) and T.LGID = '%s' order by HK_STATS.POINTS DESC";

// The six score types are the football set's on the NHL's tables: the
// same texts, checks and change queries. Its leaders order is never used,
// the NHL keeps its own leaders text.
const CNFLCommandSet& ScoreSet() {
  // Built on the first call and shared by all later ones; the language guards that first
  // construction against concurrent callers.
  static const CNFLCommandSet set(CNHLCommandSet::kCompetitionsTable,
                                  CNHLCommandSet::kStatisticsTable, u"HK_STATS.POINTS DESC",
                                  CNHLCommandSet::kDefaultName);
  return set;
}

// TableOf lists the same six types, so a score type added to one has to be added to the other.
bool IsScoreType(LONG type) {
  using T = CNHLCommandSet;
  switch (type) {
    case T::kScoreByLeague:
    case T::kScoreByCompetition:
    case T::kScoreByRank:
    case T::kScoreByTeam:
    case T::kScoreByConference:
    case T::kScoreByDivision:
      return true;
    default:
      return false;
  }
}

// The score set's selections for the NHL's, under the group `name`.
NFLCommandSelections ScoreSelections(const NHLCommandSelections& s, std::u16string_view name) {
  // Filled by position, so the order here has to follow the members of NFLCommandSelections.
  NFLCommandSelections selections{std::u16string(name), s.league, s.team, s.conference, s.division};
  // A null list leaves the field at its default.
  if (s.competitions) selections.competitions = *s.competitions;
  return selections;
}

bool IsInteger(const std::u16string& value) { return CSportsDBClient::IsSqlInteger(value); }

bool AllIntegers(const std::vector<std::u16string>* ids) {
  // A null list passes, as an empty one does: there is nothing in it that could reach a text.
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
    // Covers the remaining types, which select by league, and also unknown type numbers. Those
    // need a valid league here and are turned down later for want of a text.
    default:
      return IsInteger(s.league);
  }
}

}  // namespace

std::u16string CNHLCommandSet::BuildQuerySql(LONG type, const NHLCommandSelections& s,
                                             std::u16string_view name) {
  if (!SelectionsAreSafe(type, s)) return {};
  // The name matters only to the score texts, which use it as their group. An empty one falls back
  // to the default name.
  if (IsScoreType(type))
    return ScoreSet().BuildQuerySql(
        type, ScoreSelections(s, name.empty() ? std::u16string_view(kDefaultName) : name));
  const std::u16string_view L = s.league, M = s.team;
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
    case kStatsLeaders:
      return Fill(kQueryLeaders, {L});
    default:
      // News by team among them: NEWS has no team column, so its query
      // could never run.
      return {};
  }
}

std::u16string CNHLCommandSet::BuildChangeSql(LONG type, const NHLCommandSelections& s) {
  // News by team is refused before the check, which it would pass with a valid team, so that it
  // gets no change query either.
  if (type == kNewsByTeam || !SelectionsAreSafe(type, s)) return {};
  // There is no name parameter here, so the default stands in and a caller's own name has no
  // effect on the change query.
  if (IsScoreType(type)) return ScoreSet().BuildChangeSql(type, ScoreSelections(s, kDefaultName));
  const std::u16string_view L = s.league, M = s.team;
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
    case kStatsLeaders:
      // The placeholders are filled in order, first the table and then the league.
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND LGID = %s",
                  {kStatisticsTable, L});
    default:
      return {};
  }
}

// Names the table whose schema a command carries. An unknown type gives null, which BuildCommand
// has to test before asking for the schema.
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
  // Whatever the caller passes in is released, so the pointer must be null or a valid command on
  // entry. Clearing it now means that every later failure leaves the caller with null.
  if (*command) {
    (*command)->Release();
    *command = nullptr;
  }
  // These three types go without a league. An unknown type counts as needing one.
  const bool needsLeague = type != kLeagues && type != kRosters && type != kNewsByTeam;
  if (needsLeague && selections.league.empty()) return E_INVALIDARG;
  if ((type == kRosters || type == kNewsByTeam || type == kScoreByTeam) && selections.team.empty())
    return E_INVALIDARG;
  if (type == kScoreByConference && selections.conference.empty()) return E_INVALIDARG;
  if (type == kScoreByDivision && selections.division.empty()) return E_INVALIDARG;
  // Null and empty names both become the default. The result serves as the command's name and as
  // the group in the score texts.
  const std::u16string shownName = name && *name ? name : kDefaultName;
  const std::u16string query = BuildQuerySql(type, selections, shownName);
  // News by team with a valid team gets past the checks above and ends here, as does an unknown
  // type with a valid league.
  if (query.empty()) return E_INVALIDARG;
  const std::u16string change = BuildChangeSql(type, selections);
  // The framework's command, without its schema: the schema is the NHL
  // table's, whatever type number the framework gives that table.
  ComPtr<IZLCACommand> created;
  HRESULT hr = CreateDriverCommand(type, shownName.c_str(), selections.league.c_str(),
                                   query.c_str(), change.c_str(), nullptr, nullptr,
                                   created.ReleaseAndGetAddressOf(), false);
  // The new command stays in the local pointer until the end, so each early return from here on
  // releases it and the caller never receives one that is half set up.
  if (FAILED(hr)) return hr;
  if (!created) return E_POINTER;
  if (withSchema) {
    const char16_t* table = TableOf(type);
    if (!table) return E_INVALIDARG;
    ComPtr<IXMLDOMNode> node;
    hr = CSportsDBClient::Instance().GetSchemaTableNode(table, node.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    // The lookup can succeed without giving a node, and there is then nothing to build the schema
    // from.
    if (!node) return E_FAIL;
    ComPtr<IZLCASchema> schema;
    hr = created->CreateSchema(schema.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!schema) return E_POINTER;
    if (FAILED(hr = BuildSchemaFromTableNode(schema.Get(), node.Get()))) return hr;
    // Attached only after it has been filled from the table node.
    if (FAILED(hr = created->put_Schema(schema.Get()))) return hr;
  }
  *command = created.Detach();
  return S_OK;
}
