/*
 * Turns the wizard's choices into SQL texts and wraps them in a command object with its schema.
 * BuildWizardCommand copies the choices and passes them to BuildPointstreakCommand, which takes
 * the query from BuildQuerySql, the change query from BuildChangeSql and the schema from the table
 * that GetResultTableCommand names. Each score type has a query template whose places Fill
 * replaces. The text builders answer a refused value or a missing table prefix with an empty
 * string, the command builders report failure as an HRESULT.
 */
#include "CPointstreakPPCommand.h"

#include "CSportsDBClient.h"
#include "DriverCommands.h"
#include "DriverHelpers.h"
#include "PointstreakPageEditors.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/module.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{119, 120, 122, 121};
constexpr UINT kCommandTypes = 208;
constexpr UINT kBitmap = 207;

using Type = CPointstreakPPCommand::Type;

// Each id must pass this before it goes into a text, because some places take it without SQL
// quotes, such as "COMPID = 5" or "D.DIVID = 7".
bool IsInteger(const std::u16string& value) { return CSportsDBClient::IsSqlInteger(value); }

// The builders turn away a type that is not listed here. A new type needs its case here as well as
// in the switches of BuildQuerySql and BuildChangeSql.
bool IsScoreType(LONG type) {
  switch (type) {
    case Type::kScoreByLeague:
    case Type::kScoreByCompetition:
    case Type::kScoreByTeam:
    case Type::kScoreByRank:
    case Type::kScoreByConference:
    case Type::kScoreByDivision:
      return true;
    default:
      return false;
  }
}

// `text` with each "%s" replaced by the next value; empty when the count of
// values is not the count of places.
std::u16string Fill(std::u16string_view text, std::initializer_list<std::u16string_view> values) {
  // The template is read once and inserted values are not searched again, so a command name that
  // contains "%s" stays as typed and uses up no value.
  std::u16string out;
  auto value = values.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] == u's') {
      if (value == values.end()) return {};
      out += *value++;
      ++i;
    } else {
      out += text[i];
    }
  }
  // Only the count is checked: values given in the wrong order pass unnoticed.
  return value == values.end() ? out : std::u16string();
}

// The league's competitions table ("HK_COMPETITIONS"); empty without a
// table prefix.
std::u16string CompetitionsTable(const std::u16string& league) {
  Bstr prefix;
  // A result other than S_OK, even a success code such as S_FALSE, counts as no prefix.
  if (GetLeagueTablePrefix(league.c_str(), prefix.Out()) != S_OK || prefix.View().empty())
    return {};
  return std::u16string(prefix.View()) + u"COMPETITIONS";
}

// The score queries name the league's (conference's, division's) display
// name "LGINFO.LGNAME", the column the score writers of the outputs read, as
// the other drivers' score queries do; under the derived table's own name
// ("L.LGNAME") every block's league field stayed blank.
constexpr char16_t kScoreByLeagueText[] =
    u"select %s.*, L.LGNAME as \"LGINFO.LGNAME\", VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from %s join (select TMID, DISABLED, "
    u"SHORTNAME AS VNAME, TMRANK as VRANK, LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on "
    u"VTEAMINFO.TMID = %s.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) "
    u"join (select TMID, DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS HLONGNAME from "
    u"TEAMS) HTEAMINFO on HTEAMINFO.TMID = %s.HTMID and (HTEAMINFO.DISABLED <> 'true' or "
    u"HTEAMINFO.DISABLED is null)  join (select LGID, DISP_NAME as LGNAME from LEAGUES) L on "
    u"L.LGID "
    u"= %s.LGID and (((%s.GROUPID='' or %s.GROUPID is null) and %s.LGID='%s') or %s.GROUPID='%s') "
    u"and (%s.DISABLED <> 'true' or %s.DISABLED is null) ORDER BY %s.GAMEDATETIME, HNAME";

// Unlike the league query, this one takes the league's games whatever their GROUPID, plus those
// grouped under the command's name. The place before ORDER BY takes the game filter, which may be
// empty. As in the other templates, the inner joins on TEAMS drop a game whose visiting or home
// team is missing or disabled.
constexpr char16_t kScoreByCompetitionText[] =
    u"select %s.*, L.LGNAME as \"LGINFO.LGNAME\", VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from %s join (select TMID, DISABLED, "
    u"SHORTNAME AS VNAME, TMRANK as VRANK, LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on "
    u"VTEAMINFO.TMID = %s.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) "
    u"join (select TMID, DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS HLONGNAME from "
    u"TEAMS) HTEAMINFO on HTEAMINFO.TMID = %s.HTMID and (HTEAMINFO.DISABLED <> 'true' or "
    u"HTEAMINFO.DISABLED is null) join (select LGID, DISP_NAME as LGNAME from LEAGUES) L on L.LGID "
    u"= %s.LGID AND (%s.LGID = '%s' OR %s.GROUPID = '%s') AND (%s.DISABLED <> 'true' OR "
    u"%s.DISABLED IS NULL) %sORDER BY %s.GAMEDATETIME, HNAME";

// Chooses games as the league query does, then keeps those where at least one team has a rank.
// They sort by the smaller rank, a null one counting as 10000: visitor 3 against a home team with
// a null rank sorts as 3, visitor 8 against home 5 sorts as 5.
constexpr char16_t kScoreByRankText[] =
    u"select %s.*, L.LGNAME as \"LGINFO.LGNAME\", VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from %s join (select TMID, DISABLED, "
    u"SHORTNAME AS VNAME, TMRANK as VRANK, LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on "
    u"VTEAMINFO.TMID = %s.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) "
    u"join (select TMID, DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS HLONGNAME from "
    u"TEAMS) HTEAMINFO on HTEAMINFO.TMID = %s.HTMID and (HTEAMINFO.DISABLED <> 'true' or "
    u"HTEAMINFO.DISABLED is null)  join (select LGID, DISP_NAME as LGNAME from LEAGUES) L on "
    u"L.LGID "
    u"= %s.LGID and (((%s.GROUPID='' or %s.GROUPID is null) and %s.LGID = '%s') or "
    u"%s.GROUPID='%s') "
    u"and (%s.DISABLED <> 'true' or %s.DISABLED is null) WHERE ((HTEAMINFO.HRANK <> '' and "
    u"HTEAMINFO.HRANK is not null) or (VTEAMINFO.VRANK <> '' and VTEAMINFO.VRANK is not null )) "
    u"ORDER BY case when IFNULL(VTEAMINFO.VRANK, 10000) < IFNULL(HTEAMINFO.HRANK, 10000) then "
    u"VTEAMINFO.VRANK else HTEAMINFO.HRANK end, %s.GAMEDATETIME, HTEAMINFO.HNAME";

// A game counts when it has no GROUPID, belongs to the league and has the team on either side, or
// when its GROUPID is the command's name. The second way tests neither the league id nor the team.
constexpr char16_t kScoreByTeamText[] =
    u"select %s.*, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, "
    u"VTEAMINFO.VRANK, HTEAMINFO.HRANK, L.LGNAME as \"LGINFO.LGNAME\" from %s join (select TMID, "
    u"DIVID, DISABLED, "
    u"SHORTNAME as VNAME, TMRANK as VRANK, LONGNAME as VLONGNAME from TEAMS) VTEAMINFO on "
    u"VTEAMINFO.TMID = %s.VTMID\tand (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) "
    u"join (select TMID, DIVID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, LONGNAME as "
    u"HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = %s.HTMID and (HTEAMINFO.DISABLED <> "
    u"'true' or HTEAMINFO.DISABLED is null) join (select LGID, DISP_NAME as LGNAME from LEAGUES) L "
    u"on L.LGID = %s.LGID and (((%s.GROUPID='' or %s.GROUPID is null ) and L.LGID='%s' and "
    u"(%s.VTMID = '%s' or %s.HTMID = '%s')) or %s.GROUPID='%s') and (%s.DISABLED <> 'true' or "
    u"%s.DISABLED IS null) order by %s.GAMEDATETIME, HTEAMINFO.HNAME";

// The conference is joined by its id alone, so its display name labels each row, grouped games
// included. For an ungrouped game one team from the conference, on either side, is enough. The
// text does not test the league id; the league only picks the table.
constexpr char16_t kScoreByConferenceText[] =
    u"select %s.*, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, "
    u"VTEAMINFO.VRANK, HTEAMINFO.HRANK, C.LGNAME as \"LGINFO.LGNAME\" from %s join (select TMID, "
    u"CONFID, DISABLED, "
    u"SHORTNAME as VNAME, TMRANK as VRANK, LONGNAME as VLONGNAME from TEAMS) VTEAMINFO on "
    u"VTEAMINFO.TMID = %s.VTMID\tand (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) "
    u"join (select TMID, CONFID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, LONGNAME as "
    u"HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = %s.HTMID and (HTEAMINFO.DISABLED <> "
    u"'true' or HTEAMINFO.DISABLED is null) join (select CONFID, DISP_NAME as LGNAME from "
    u"CONFERENCES) C on C.CONFID = '%s' and ((VTEAMINFO.CONFID = '%s' and (%s.GROUPID='' or "
    u"%s.GROUPID is null)) or (HTEAMINFO.CONFID = '%s' and (%s.GROUPID='' or %s.GROUPID is null)) "
    u"or %s.GROUPID='%s') and (%s.DISABLED <> 'true' or %s.DISABLED IS null) order by "
    u"%s.GAMEDATETIME, HTEAMINFO.HNAME";

// Works like the conference query, with DIVID in place of CONFID.
constexpr char16_t kScoreByDivisionText[] =
    u"select %s.*, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, "
    u"VTEAMINFO.VRANK, HTEAMINFO.HRANK, D.LGNAME as \"LGINFO.LGNAME\" from %s join (select TMID, "
    u"DIVID, DISABLED, "
    u"SHORTNAME as VNAME, TMRANK as VRANK, LONGNAME as VLONGNAME from TEAMS) VTEAMINFO on "
    u"VTEAMINFO.TMID = %s.VTMID\tand (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) "
    u"join (select TMID, DIVID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, LONGNAME as "
    u"HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = %s.HTMID and (HTEAMINFO.DISABLED <> "
    u"'true' or HTEAMINFO.DISABLED is null) join (select DIVID, DISP_NAME as LGNAME from "
    u"DIVISIONS) "
    u"D on D.DIVID = %s and ((VTEAMINFO.DIVID = '%s' and (%s.GROUPID='' or %s.GROUPID is null)) or "
    u"(HTEAMINFO.DIVID = '%s' and (%s.GROUPID='' or %s.GROUPID is null)) or %s.GROUPID='%s') and "
    u"(%s.DISABLED <> 'true' or %s.DISABLED IS null) order by %s.GAMEDATETIME, HTEAMINFO.HNAME";

// "COMPID = a or COMPID = b"; empty when an id is not a decimal integer.
std::u16string CompetitionTerms(const std::vector<std::u16string>& ids) {
  std::u16string terms;
  for (const std::u16string& id : ids) {
    // One bad id empties the whole result, rather than leaving a query for fewer games than were
    // chosen.
    if (!IsInteger(id)) return {};
    if (!terms.empty()) terms += u" or ";
    terms += u"COMPID = " + id;
  }
  return terms;
}

// An absent list and an empty one both mean that no game was chosen.
bool HasCompetitions(const PointstreakCommandChoices& c) {
  return c.competitions && !c.competitions->empty();
}

}  // namespace

CPointstreakPPCommand::CPointstreakPPCommand()
    : CCommandWizardPage(
          ThisModule(), kResources,
          CommandWizardResources{kCommandTypes, kBitmap, kDefaultName, IDC_POINTSTREAK_COMMAND_LIST,
                                 &CommandWizard::kStatsLayout}) {}

HRESULT CPointstreakPPCommand::FinalConstruct() noexcept {
  // An exception leaving a noexcept function would end the process, so anything LoadCommandTypes
  // throws becomes E_OUTOFMEMORY, whatever its cause.
  try {
    return LoadCommandTypes();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

BOOL CPointstreakPPCommand::OnInitDialog(QWidget& page) {
  // The editors are set first so that they are in place when the base class sets up the page.
  Grid().SetEditorTable(PointstreakPageEditors());
  return CCommandWizardPage::OnInitDialog(page);
}

std::u16string CPointstreakPPCommand::BuildCompetitionFilter(
    const std::vector<std::u16string>& ids) {
  const std::u16string terms = CompetitionTerms(ids);
  return terms.empty() ? std::u16string() : u"(" + terms + u") ";
}

std::u16string CPointstreakPPCommand::BuildQuerySql(LONG type, const PointstreakCommandChoices& c) {
  // The league is checked for each type, since its prefix names the table even where the text
  // holds no league id, as in the conference query.
  if (!IsScoreType(type) || !IsInteger(c.league)) return {};
  const std::u16string t = CompetitionsTable(c.league);
  if (t.empty()) return {};
  // The name doubles as the GROUPID, so renaming a command changes which grouped games it returns.
  // An empty name becomes the same default that BuildPointstreakCommand gives the command.
  const std::u16string g = CSportsDBClient::SqlQuoted(c.name.empty() ? kDefaultName : c.name);
  switch (type) {
    case kScoreByLeague:
      // The values follow the order of the template's places: 14 for 14 here, the league id ninth
      // and the group eleventh. A place added to the template needs its value in this list, or
      // Fill returns an empty text.
      return Fill(kScoreByLeagueText, {t, t, t, t, t, t, t, t, c.league, t, g, t, t, t});
    case kScoreByRank:
      return Fill(kScoreByRankText, {t, t, t, t, t, t, t, t, c.league, t, g, t, t, t});
    case kScoreByCompetition: {
      std::u16string filter;
      // Without chosen games the filter stays empty but still counts as a value for Fill, and the
      // query covers the whole league.
      if (HasCompetitions(c)) {
        const std::u16string ids = BuildCompetitionFilter(*c.competitions);
        // Games were chosen, so an empty filter means a bad id; going on would return the whole
        // league instead.
        if (ids.empty()) return {};
        // Games 5 and 7 of HK_COMPETITIONS give "AND ((COMPID = 5 or COMPID = 7)  OR
        // HK_COMPETITIONS.GROUPID = '...') ". The outer parentheses let grouped games in beside
        // the chosen ones, and the last blank keeps ORDER BY apart.
        filter = u"AND (" + ids + Fill(u" OR %s.GROUPID = '%s'", {t, g}) + u") ";
      }
      return Fill(kScoreByCompetitionText, {t, t, t, t, t, t, c.league, t, g, t, t, filter, t});
    }
    case kScoreByTeam:
      if (!IsInteger(c.team)) return {};
      return Fill(kScoreByTeamText,
                  {t, t, t, t, t, t, t, c.league, t, c.team, t, c.team, t, g, t, t, t});
    case kScoreByConference:
      if (!IsInteger(c.conference)) return {};
      // The conference id goes in three times: for the joined conference row, the visiting team
      // and the home team.
      return Fill(kScoreByConferenceText, {t, t, t, t, c.conference, c.conference, t, t,
                                           c.conference, t, t, t, g, t, t, t});
    case kScoreByDivision:
      if (!IsInteger(c.division)) return {};
      return Fill(kScoreByDivisionText,
                  {t, t, t, t, c.division, c.division, t, t, c.division, t, t, t, g, t, t, t});
    default:
      return {};
  }
}

std::u16string CPointstreakPPCommand::BuildChangeSql(LONG type,
                                                     const PointstreakCommandChoices& c) {
  // The rank query watches a table name of its own, whatever the league.
  if (type == kScoreByRank) return u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'RANK'";
  if (!IsScoreType(type) || !IsInteger(c.league)) return {};
  const std::u16string t = CompetitionsTable(c.league);
  if (t.empty()) return {};
  switch (type) {
    case kScoreByLeague:
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND LGID = %s", {t, c.league});
    case kScoreByCompetition: {
      // No chosen games means no change query, although BuildQuerySql still makes one for the
      // whole league.
      if (!HasCompetitions(c)) return {};
      const std::u16string terms = CompetitionTerms(*c.competitions);
      if (terms.empty()) return {};
      // Without the parentheses "and" would bind only to the first term, and rows for the other
      // games would match whatever their TABLENAME.
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s'", {t}) + u" and (" + terms +
             u")";
    }
    case kScoreByTeam:
      if (!IsInteger(c.team)) return {};
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND TMID = %s", {t, c.team});
    case kScoreByConference:
      if (!IsInteger(c.conference)) return {};
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND CONFID = '%s'",
                  {t, c.conference});
    case kScoreByDivision:
      if (!IsInteger(c.division)) return {};
      return Fill(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = '%s' AND DIVID = '%s'",
                  {t, c.division});
    default:
      return {};
  }
}

HRESULT CPointstreakPPCommand::GetResultTableCommand(LONG type, LPCOLESTR league,
                                                     IZLCACommand** command) {
  // The old value of *command is overwritten, not released, so the caller must not pass a pointer
  // that still holds a reference.
  if (!command || !league) return E_POINTER;
  *command = nullptr;
  if (!IsScoreType(type)) return E_POINTER;
  Bstr prefix;
  const HRESULT hr = GetLeagueTablePrefix(league, prefix.Out());
  // The lookup's own failure is passed on here, where CompetitionsTable would turn it into an
  // empty name.
  if (FAILED(hr)) return hr;
  if (prefix.View().empty()) return E_FAIL;
  const std::u16string table = std::u16string(prefix.View()) + u"COMPETITIONS";
  return CreateTextCommand(table.c_str(), command);
}

HRESULT CPointstreakPPCommand::BuildPointstreakCommand(LONG type,
                                                       const PointstreakCommandChoices& c,
                                                       IZLCACommand** command) {
  if (!command) return E_POINTER;
  // Unlike GetResultTableCommand, this releases what is passed in: *command must be null or a
  // reference the caller gives up, never an uninitialised pointer.
  if (*command) {
    (*command)->Release();
    *command = nullptr;
  }
  if (!IsScoreType(type)) return E_POINTER;
  if (c.league.empty()) return E_INVALIDARG;
  // Only left-out choices are caught here; a malformed id shows up later as an empty text from the
  // builders.
  if ((type == kScoreByTeam && c.team.empty()) ||
      (type == kScoreByConference && c.conference.empty()) ||
      (type == kScoreByDivision && c.division.empty()))
    return E_INVALIDARG;
  const std::u16string name = c.name.empty() ? std::u16string(kDefaultName) : c.name;
  const std::u16string query = BuildQuerySql(type, c);
  const std::u16string change = BuildChangeSql(type, c);
  // The schema is put below from the league's own table, not the STATS way
  // the shared builder looks it up.
  ComPtr<IZLCACommand> made;
  HRESULT hr =
      CreateDriverCommand(type, name.c_str(), c.league.c_str(), query.c_str(), change.c_str(),
                          nullptr, nullptr, made.ReleaseAndGetAddressOf(), false);
  if (FAILED(hr)) return hr;
  if (!made) return E_POINTER;

  ComPtr<IZLCACommand> tableCommand;
  hr = GetResultTableCommand(type, c.league.c_str(), tableCommand.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!tableCommand) return E_POINTER;
  Bstr table;
  // The table command only carries the table name to the schema lookup and is released when this
  // method returns.
  if (FAILED(hr = tableCommand->get_CommandText(table.Out()))) return hr;
  ComPtr<IXMLDOMNode> node;
  hr = CSportsDBClient::Instance().GetSchemaTableNode(table.Get(), node.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!node) return E_POINTER;
  ComPtr<IZLCASchema> schema;
  if (FAILED(hr = made->CreateSchema(schema.ReleaseAndGetAddressOf()))) return hr;
  if (!schema) return E_POINTER;
  if (FAILED(hr = BuildSchemaFromTableNode(schema.Get(), node.Get()))) return hr;
  // This is the last step that can fail. Until it succeeds *command stays null, and an early
  // return lets `made` release the command.
  if (FAILED(hr = made->put_Schema(schema.Get()))) return hr;
  *command = made.Detach();
  return S_OK;
}

HRESULT CPointstreakPPCommand::BuildWizardCommand(LPCOLESTR name, IZLCACommand** command) {
  CommandWizard& wizard = Wizard();
  PointstreakCommandChoices choices;
  // A null name becomes an empty one, which the builders replace with the default.
  choices.name = name ? name : u"";
  // The choices are copied whatever the type; the builders read those the type needs, so a team
  // that is set does not affect a league query.
  choices.league = wizard.league;
  choices.team = wizard.team;
  choices.conference = wizard.conference;
  choices.division = wizard.division;
  choices.competitions = wizard.competitions;
  return BuildPointstreakCommand(wizard.CommandType(), choices, command);
}
