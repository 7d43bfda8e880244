/*
 * Turns the operator's choices into a command the host can run. BuildMLBCommand checks the choices
 * a type needs, gets the query text and the change text, hands both to CreateDriverCommand and has
 * PutMLBCommandSchema give the command its result schema. An empty string is the sign of refusal
 * among the text builders: an empty query ends the build, while an empty change text is passed on
 * as it is. The score queries share one head, read from the module's resources, and differ in the
 * tail of joins and conditions put behind it.
 */
#include "MLBCommandBuilders.h"

#include <algorithm>

#include "CSportsDBClient.h"
#include "DriverCommands.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/module.h"
#include "platform/resources.h"
#include "platform/unicode.h"
#include "platform/xmldom.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr unsigned kScoreHeadResource = 240;

// Some ids go into the SQL without quotes, such as the team after B.NTMID, so this test is what
// keeps other text out of those places.
bool IsInteger(const std::u16string& value) { return CSportsDBClient::IsSqlInteger(value); }
std::u16string Quoted(const std::u16string& value) { return CSportsDBClient::SqlQuoted(value); }

// `text` with each "%s" replaced by the next value.
std::u16string Fill(std::u16string_view text, std::initializer_list<std::u16string> values) {
  // The text is read once from left to right and inserted values are not scanned again, so a "%s"
  // inside a command name stays as typed. With more marks than values the remaining marks are
  // copied unchanged; surplus values are ignored. Fill(u"%s = '%s'", {u"A", u"5"}) gives A = '5'.
  std::u16string out;
  auto value = values.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] == u's' && value != values.end()) {
      out += *value++;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A failed lookup and an empty prefix look the same to the callers, which take both as a refusal.
std::u16string Prefix(const std::u16string& league) {
  Bstr prefix;
  if (FAILED(GetLeagueTablePrefix(league.c_str(), prefix.Out()))) return {};
  return std::u16string(prefix.View());
}

// Ends in AND, so a condition must follow at once. As this is an inner join, that condition also
// decides which games are in the result.
constexpr char16_t kLeagueInfo[] =
    u" JOIN (SELECT LGID, DISP_NAME AS LGNAME FROM LEAGUES) LGINFO ON LGINFO.LGID = "
    u"BA_COMPETITIONS.LGID AND ";
// The NULL test is needed because a comparison with NULL is not true in SQL: without it, games
// whose DISABLED was never set would drop out. It starts with AND and therefore has to follow a
// condition.
constexpr char16_t kEnabledGame[] =
    u" AND (BA_COMPETITIONS.DISABLED <> 'true' OR BA_COMPETITIONS.DISABLED IS NULL)";
constexpr char16_t kUngrouped[] =
    u"(BA_COMPETITIONS.GROUPID='' OR BA_COMPETITIONS.GROUPID IS NULL)";
constexpr char16_t kOrder[] = u" ORDER BY BA_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

// The visitor and home team joins; `join` is "JOIN" or "LEFT JOIN".
std::u16string TeamJoins(std::u16string_view join, bool division) {
  // DIVID is selected only for the division query, whose later condition reads VTEAMINFO.DIVID and
  // HTEAMINFO.DIVID.
  const std::u16string divid = division ? u"DIVID, " : u"";
  std::u16string text;
  // The first pass joins TEAMS as VTEAMINFO on VTMID, with VNAME, VRANK and VLONGNAME; the second
  // does the same with H. The test for disabled teams belongs to the join condition: with "JOIN" a
  // disabled team removes its game, with "LEFT JOIN" the game stays and that team's columns are
  // null.
  for (const auto& [side, column] : {std::pair{u'V', u"VTMID"}, std::pair{u'H', u"HTMID"}}) {
    const std::u16string s(1, side);
    text += u" " + std::u16string(join) + u" (SELECT TMID, DISABLED, " + divid + u"SHORTNAME AS " + s +
            u"NAME, TMRANK as " + s + u"RANK, LONGNAME AS " + s + u"LONGNAME FROM TEAMS ) " + s +
            u"TEAMINFO ON " + s + u"TEAMINFO.TMID = BA_COMPETITIONS." + column + u" AND (" + s +
            u"TEAMINFO.DISABLED <> 'true' OR " + s + u"TEAMINFO.DISABLED IS NULL)";
  }
  return text;
}

std::u16string ScoreQuery(const std::u16string& saveRestriction, const std::u16string& tail) {
  // Works on a copy, since the template is shared by later queries.
  std::u16string head = MLBScoreHeadTemplate();
  const size_t at = head.find(u"{SAVE}");
  if (head.empty() || at == std::u16string::npos) return {};
  // The 6 is the length of "{SAVE}". An empty restriction just removes the mark. Nothing is put
  // between head and tail, so each tail has to start with a blank.
  head.replace(at, 6, saveRestriction);
  return head + tail;
}

}  // namespace

const std::u16string& MLBScoreHeadTemplate() {
  // Runs on the first call only and the result is kept, so a resource that was not found then
  // stays an empty head, and ScoreQuery goes on refusing.
  static const std::u16string head = [] {
    std::u16string text;
    const auto data = platform::FindResourceData(ThisModule(), "SQL", kScoreHeadResource);
    if (!data) return text;
    const std::string bytes(reinterpret_cast<const char*>(data->data()), data->size());
    size_t from = 0;
    while (from < bytes.size()) {
      size_t end = bytes.find('\n', from);
      // The last line may end without a line break.
      if (end == std::string::npos) end = bytes.size();
      std::string line = bytes.substr(from, end - from);
      from = end + 1;
      const size_t first = line.find_first_not_of(" \t\r");
      if (first == std::string::npos) continue;
      line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
      // The lines are joined into one, where a "--" would turn the rest of the statement into a
      // comment. Only lines that begin with it are dropped, so the resource must not put such a
      // comment behind SQL on the same line.
      if (line.rfind("--", 0) == 0) continue;
      if (!text.empty()) text += u' ';
      text += platform::Utf8ToUtf16(line);
    }
    return text;
  }();
  return head;
}

std::u16string BuildMLBQuerySql(LONG type, const MLBCommandChoices& c) {
  // The default name is the same one BuildMLBCommand gives the command, so the group id in the
  // query and the command's name agree even when no name was chosen.
  const std::u16string name = Quoted(c.name.empty() ? std::u16string(u"MLB Command") : c.name);
  switch (type) {
    case kMLBStatLeadersByLeague:
      // The joins to roster, game and teams are left joins, so a statistics row stays in the
      // result when one of them has no match; the inner join to LEAGUES is the one that limits the
      // rows to the league.
      if (!IsInteger(c.league)) return {};
      return Fill(
          u"SELECT BA_STATS.*, LEAGUE.LGNAME, PLR.PLAYERNUM, PLR.PLAYERNAME, COMP.VSCORE, "
          u"COMP.HSCORE, COMP.INNING, COMP.TOP_BOTTOM, COMP.DATE_TIME, VTEAM.VNAME, VTEAM.VLONGNAME, "
          u"HTEAM.HNAME, HTEAM.HLONGNAME, PLRTEAM.TMSHORTNAME, PLRTEAM.TMLONGNAME FROM BA_STATS JOIN "
          u"(SELECT LGID, DISP_NAME AS LGNAME FROM LEAGUES) LEAGUE ON LEAGUE.LGID = BA_STATS.LGID AND "
          u"BA_STATS.LGID = '%s' AND BA_STATS.PERIOD = '-1' LEFT JOIN (SELECT PLRID, TMID, JERSEY AS "
          u"PLAYERNUM, DISP_NAME AS PLAYERNAME FROM ROSTERS) PLR ON PLR.PLRID = BA_STATS.PLRID AND "
          u"PLR.TMID = BA_STATS.TMID LEFT JOIN (SELECT COMPID, VSCORE, HSCORE, INNING, TOP_BOTTOM, "
          u"GAMEDATETIME AS DATE_TIME FROM BA_COMPETITIONS) COMP ON COMP.COMPID = BA_STATS.COMPID "
          u"LEFT JOIN (SELECT COMPID, VTMID FROM BA_COMPETITIONS ) VTEAMINFO ON VTEAMINFO.COMPID = "
          u"BA_STATS.COMPID LEFT JOIN (SELECT TMID, SHORTNAME AS VNAME, LONGNAME AS VLONGNAME FROM "
          u"TEAMS) VTEAM ON VTEAM.TMID = VTEAMINFO.VTMID LEFT JOIN (SELECT COMPID, HTMID FROM "
          u"BA_COMPETITIONS ) HTEAMINFO ON HTEAMINFO.COMPID = BA_STATS.COMPID LEFT JOIN (SELECT TMID, "
          u"SHORTNAME AS HNAME, LONGNAME AS HLONGNAME FROM TEAMS) HTEAM ON HTEAM.TMID = "
          u"HTEAMINFO.HTMID LEFT JOIN (SELECT TMID, SHORTNAME AS TMSHORTNAME, LONGNAME AS TMLONGNAME "
          u"FROM TEAMS) PLRTEAM ON PLRTEAM.TMID = BA_STATS.TMID ORDER BY COMP.DATE_TIME ",
          {c.league});
    case kMLBScoreByLeague:
    case kMLBScoreByRank: {
      if (!IsInteger(c.league)) return {};
      // Takes the league's games without a group, plus the games whose group is the command's
      // name. For league 5 and the name Night this reads ((no group AND LGID = '5') OR GROUPID =
      // 'Night'), so a league game put in another group is left out.
      std::u16string tail = kLeagueInfo + Fill(u"((%s AND BA_COMPETITIONS.LGID = '%s') OR "
                                               u"BA_COMPETITIONS.GROUPID = '%s')",
                                               {kUngrouped, c.league, name}) +
                            kEnabledGame + TeamJoins(u"JOIN", false);
      // Keeps games with at least one ranked team, and the games of the group whether ranked or
      // not. The order goes by the visitor's rank if it compares below the home rank, else by the
      // home rank, a null rank being compared as 10000; date and home name settle ties.
      if (type == kMLBScoreByRank)
        tail += Fill(u" WHERE ((HTEAMINFO.HRANK <> '' and HTEAMINFO.HRANK is not null) or "
                     u"(VTEAMINFO.VRANK <> '' and VTEAMINFO.VRANK is not null )) or "
                     u"BA_COMPETITIONS.GROUPID='%s' ORDER BY case when IFNULL(VTEAMINFO.VRANK, "
                     u"10000) < IFNULL(HTEAMINFO.HRANK, 10000) then VTEAMINFO.VRANK else "
                     u"HTEAMINFO.HRANK end, BA_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME",
                     {name});
      else
        tail += kOrder;
      return ScoreQuery(Fill(u" WHERE B.LGID = '%s'", {c.league}), tail);
    }
    case kMLBScoreByTeam: {
      // The team is needed three times: quoted against HTMID and VTMID, and bare in the save
      // restriction. The left joins keep a game of this team when its opponent is disabled.
      if (!IsInteger(c.league) || !IsInteger(c.team)) return {};
      // NTMID is a CASE result without type affinity: it matches the
      // team id only unquoted.
      const std::u16string tail =
          kLeagueInfo +
          Fill(u"((%s AND BA_COMPETITIONS.LGID = '%s' AND (BA_COMPETITIONS.HTMID = '%s' OR "
               u"BA_COMPETITIONS.VTMID = '%s')) OR BA_COMPETITIONS.GROUPID = '%s')",
               {kUngrouped, c.league, c.team, c.team, name}) +
          kEnabledGame + TeamJoins(u"LEFT JOIN", false) + kOrder;
      return ScoreQuery(Fill(u" WHERE B.LGID = '%s' AND B.NTMID = %s", {c.league, c.team}), tail);
    }
    case kMLBScoreByCompetition: {
      // The prefix is only asked for here to refuse a league that has none; the query itself names
      // BA_COMPETITIONS directly.
      if (!IsInteger(c.league) || Prefix(c.league).empty()) return {};
      std::u16string clause;
      // Without a list, or with an empty one, the clause stays empty and the games of the league
      // or group are all taken. Ids 12 and 15 give AND (COMPID = '12' OR COMPID = '15' OR GROUPID
      // = name).
      if (c.competitions && !c.competitions->empty()) {
        clause = u"AND (";
        for (size_t i = 0; i < c.competitions->size(); ++i) {
          if (i) clause += u" OR ";
          clause += u"BA_COMPETITIONS.COMPID = '" + Quoted((*c.competitions)[i]) + u"'";
        }
        // The clause is added with AND to the condition before it, so the group has to be named
        // again; otherwise its games outside the list would be lost.
        clause += u" OR BA_COMPETITIONS.GROUPID = '" + name + u"') ";
      }
      const std::u16string tail =
          kLeagueInfo +
          Fill(u"(BA_COMPETITIONS.LGID = '%s' OR BA_COMPETITIONS.GROUPID = '%s')", {c.league, name}) +
          kEnabledGame + u" " + clause + TeamJoins(u"LEFT JOIN", false) + kOrder;
      return ScoreQuery(Fill(u" WHERE B.LGID = '%s'", {c.league}), tail);
    }
    case kMLBScoreByDivision: {
      if (!IsInteger(c.league) || !IsInteger(c.division) || Prefix(c.league).empty()) return {};
      // The team joins come first here because the condition on LGINFO reads their DIVID. LGINFO
      // is taken from DIVISIONS in place of LEAGUES, with the division's name as LGNAME. One team
      // in the division is enough for an ungrouped game to count.
      const std::u16string tail =
          TeamJoins(u"JOIN", true) +
          Fill(u" JOIN (SELECT DIVID, DISP_NAME AS LGNAME FROM DIVISIONS) LGINFO ON LGINFO.DIVID = "
               u"'%s' AND ((VTEAMINFO.DIVID = '%s' AND %s) OR (HTEAMINFO.DIVID = '%s' AND %s) OR "
               u"BA_COMPETITIONS.GROUPID = '%s')",
               {c.division, c.division, kUngrouped, c.division, kUngrouped, name}) +
          kEnabledGame + kOrder;
      return ScoreQuery(u"", tail);
    }
    default:
      return {};
  }
}

std::u16string BuildMLBChangeSql(LONG type, const MLBCommandChoices& c) {
  // Answered before the league is looked at, so this text is the same for each league.
  if (type == kMLBScoreByRank) return u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'RANK'";
  if (!IsInteger(c.league)) return {};
  const std::u16string prefix = Prefix(c.league);
  if (prefix.empty()) return {};
  // With the prefix BA_ the watched name is BA_COMPETITIONS.
  const std::u16string competitions = prefix + u"COMPETITIONS";
  switch (type) {
    case kMLBScoreByLeague:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND LGID = %s",
                  {competitions, c.league});
    case kMLBScoreByCompetition: {
      std::u16string text = Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s'", {competitions});
      // Without a list a change to the whole table counts; ids 12 and 15 add and (COMPID = '12' or
      // COMPID = '15').
      if (c.competitions && !c.competitions->empty()) {
        text += u" and (";
        for (size_t i = 0; i < c.competitions->size(); ++i) {
          if (i) text += u" or ";
          text += u"COMPID = '" + Quoted((*c.competitions)[i]) + u"'";
        }
        text += u")";
      }
      return text;
    }
    case kMLBScoreByDivision:
      if (!IsInteger(c.division)) return {};
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND DIVID = %s",
                  {competitions, c.division});
    case kMLBScoreByTeam:
      if (!IsInteger(c.team)) return {};
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND TMID = %s",
                  {competitions, c.team});
    case kMLBStatLeadersByLeague:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND LGID = %s",
                  {prefix + u"STATS", c.league});
    default:
      return {};
  }
}

HRESULT PutMLBCommandSchema(IZLCACommand* command, LONG type, const std::u16string& league) {
  if (!command) return E_POINTER;
  const std::u16string prefix = Prefix(league);
  if (prefix.empty()) return E_FAIL;
  const std::u16string name =
      prefix + (type == kMLBStatLeadersByLeague ? u"STATS" : u"COMPETITIONS");
  ComPtr<IXMLDOMNode> table;
  HRESULT hr = CSportsDBClient::Instance().GetSchemaTableNode(name.c_str(), table.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!table) return E_POINTER;
  // A copy without the fields named a second time (the database keeps the
  // first).
  ComPtr<IXMLDOMNode> copy;
  // A deep copy, with the Field children, so that the removals below do not reach into the
  // client's schema document.
  if (FAILED(hr = table->cloneNode(VARIANT_TRUE, copy.ReleaseAndGetAddressOf()))) return hr;
  if (!copy) return E_POINTER;
  ComPtr<IXMLDOMNodeList> fields;
  if (FAILED(hr = copy->selectNodes(Bstr(u"./Field").Get(), fields.ReleaseAndGetAddressOf()))) return hr;
  if (!fields) return E_POINTER;
  std::vector<std::u16string> seen;
  LONG count = 0;
  fields->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> field;
    if (fields->get_item(i, field.ReleaseAndGetAddressOf()) != S_OK || !field) continue;
    ComPtr<IXMLDOMNode> attribute;
    Bstr fieldName;
    if (field->selectSingleNode(Bstr(u"@name").Get(), attribute.ReleaseAndGetAddressOf()) == S_OK && attribute)
      attribute->get_text(fieldName.Out());
    const std::u16string text(fieldName.View());
    // Names are compared exactly, case included. COMPID, LGID, COMPID leaves the first two; a
    // second Field without a name is also dropped as a repeat.
    if (std::find(seen.begin(), seen.end(), text) != seen.end()) {
      ComPtr<IXMLDOMNode> removed;
      copy->removeChild(field.Get(), removed.ReleaseAndGetAddressOf());
      continue;
    }
    seen.push_back(text);
  }
  ComPtr<IZLCASchema> schema;
  if (FAILED(hr = command->CreateSchema(schema.ReleaseAndGetAddressOf()))) return hr;
  if (!schema) return E_POINTER;
  if (FAILED(hr = BuildSchemaFromTableNode(schema.Get(), copy.Get()))) return hr;
  return command->put_Schema(schema.Get());
}

HRESULT BuildMLBCommand(LONG type, const MLBCommandChoices& c, IZLCACommand** command) {
  // A command already in *command is released and replaced, so the caller must pass a valid
  // pointer or null there, not an uninitialized one. After that step each failure leaves *command
  // null.
  if (!command) return E_INVALIDARG;
  if (*command) {
    (*command)->Release();
    *command = nullptr;
  }
  switch (type) {
    case kMLBScoreByLeague: case kMLBScoreByCompetition: case kMLBScoreByRank:
    case kMLBStatLeadersByLeague:
      if (c.league.empty()) return E_INVALIDARG;
      break;
    case kMLBScoreByTeam:
      // Only the team is asked for here; the league of this type is tested by BuildMLBQuerySql.
      if (c.team.empty()) return E_INVALIDARG;
      break;
    case kMLBScoreByDivision:
      if (c.league.empty() || c.division.empty()) return E_INVALIDARG;
      break;
    default:
      return E_POINTER;
  }
  const std::u16string query = BuildMLBQuerySql(type, c);
  if (query.empty()) return E_INVALIDARG;
  const std::u16string change = BuildMLBChangeSql(type, c);
  // The plain name, without doubled quotes: the quoting belongs to the SQL text only.
  const std::u16string name = c.name.empty() ? std::u16string(u"MLB Command") : c.name;
  ComPtr<IZLCACommand> made;
  HRESULT hr = CreateDriverCommand(type, name.c_str(), c.league.c_str(), query.c_str(),
                                   change.c_str(), nullptr, nullptr, made.ReleaseAndGetAddressOf(), false);
  if (FAILED(hr)) return hr;
  if (!made) return E_POINTER;
  if (FAILED(hr = PutMLBCommandSchema(made.Get(), type, c.league))) return hr;
  *command = made.Detach();
  // Detach has passed the one reference to the caller. On the earlier returns `made` still holds
  // it and releases it.
  return S_OK;
}
