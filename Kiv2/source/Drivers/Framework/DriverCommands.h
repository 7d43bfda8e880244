// The parts of a driver's query commands that every driver shares: the
// command itself (its text, its change query in the element attribute
// "UpdateSql", its name, type and schema), the table of the schema document
// it reads, and the schema built from that table.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "CZLHashMap.h"
#include "Kiv2.h"
#include "platform/types.h"
#include "platform/xmldom.h"

// Field name -> mark: bit 0 chosen, bit 1 used by a formula.
using DriverFieldMap = CZLHashMap<BYTE>;
// Formula name -> expression.
using DriverFormulaMap = CZLHashMap<std::u16string>;

// The command types whose commands carry a table.
enum DriverCommandType : LONG {
  kCmdLeagues = 257,
  kCmdTeams = 515,
  kCmdRosters = 775,
  kCmdScoreByLeague = 1027,
  kCmdScoreByCompetition = 1291,
  kCmdNews = 1539,
  kCmdNewsByTeam = 1799,
  kCmdScoreByRank = 2307,
  kCmdStandings = 4099,
  kCmdScoreByTeam = 4103,
  kCmdStatsLeaders = 8243,
  kCmdStatsLeadersCompetition = 12347,
  kCmdScoreByConference = 16451,
  kCmdScoreByDivision = 20611,
};

// The table prefix of the league's sport as a driver's own tables name it:
// "BA_" for "Baseball", "BB_" for "Basketball", "FB_" for "Football", "HK_"
// for "Hockey" (any case), read from a fresh answer of the leagues; S_OK and
// an empty prefix for any other sport, an unknown league or a league id that
// is not digits only. S_FALSE (empty prefix) without a database, E_POINTER
// for a null argument, else the failure of the leagues' query. Unlike the
// client's GetSportPrefix, Soccer has no prefix here.
HRESULT GetLeagueTablePrefix(LPCOLESTR league, BSTR* prefix);

// Whether the command type reads the sport's competitions table.
bool IsCompetitionCommandType(LONG type);

// The schema document's `Table` element for the command type (the client's
// schema): S_OK and null for a type without a table; E_FAIL when the league's
// sport has no table prefix; for the statistics types a deep copy whose
// fields follow the maps (UpdateSchemaFields).
HRESULT GetCommandTableNode(LONG type, LPCOLESTR league, const DriverFieldMap* fields,
                            const DriverFormulaMap* formulas, IXMLDOMNode** table);

// Removes the fields the field map lists unchosen and adds one integer
// field per formula. E_POINTER for a missing argument.
HRESULT UpdateSchemaFields(const DriverFieldMap* fields, const DriverFormulaMap* formulas,
                           IXMLDOMNode* table);

// A "Record" element (multiple) with one simple element per field (single),
// typed VT_I4 for the integer field types and VT_BSTR otherwise.
HRESULT BuildSchemaFromTableNode(IZLCASchema* schema, IXMLDOMNode* table);

// Whether a schema field type names an integer ("DBTYPE_I4", "int",
// "integer", "long", "short", "i4", without regard to case).
bool IsIntegerFieldType(std::u16string_view type);

// A new command: the query text, the change text (when not empty) as the
// element attribute "UpdateSql", the name ("STATS Command" when empty), the
// type as CID and, with `withSchema`, the schema of its table. E_INVALIDARG
// for an empty query or a null out; the half-made command is released on
// every failure.
HRESULT CreateDriverCommand(LONG type, LPCOLESTR name, LPCOLESTR league, LPCOLESTR query,
                            LPCOLESTR change, const DriverFieldMap* fields,
                            const DriverFormulaMap* formulas, IZLCACommand** command,
                            bool withSchema);

// "<table>.COMPID = <id>" for each id, joined by " or "; empty without ids
// and when an id is not a decimal integer (an optional "-" and digits).
std::u16string BuildCompetitionFilter(const std::vector<std::u16string>* ids, LPCOLESTR table);

// " FIELDS LIKE '%<name>%' " for each field marked chosen or used by a
// formula, joined by " AND " (quotes doubled); empty without a map.
std::u16string BuildChangedFieldsFilter(const DriverFieldMap* fields);

// The select list: the chosen fields, then "( <expression> ) AS '<name>'"
// per formula, in the maps' own order. Empty when a map is missing or a value
// breaks a rule: chosen fields and formula identifiers must be fields of
// `table` in the client's schema, an expression holds only them, the
// characters + - * / ( ) and blanks. A field ROSTERS also has is qualified
// with the table ("T.name AS name"; "T.name" inside a formula), since the
// leaders' queries join ROSTERS.
std::u16string BuildSelectColumns(const DriverFieldMap* fields, const DriverFormulaMap* formulas,
                                  LPCOLESTR table);

// The pieces the drivers' query texts are put together with, named as the
// command sets use them: a set takes them into its own file with a
// using-declaration.
namespace driver_commands {

// `text` with each "%s" replaced in turn by the next value; a count that
// does not agree gives no text rather than a wrong one.
std::u16string Fill(std::u16string_view text, std::initializer_list<std::u16string_view> values);
// "COMPID = <id>" for each chosen game, joined by " or ".
std::u16string CompetitionIds(const std::vector<std::u16string>& ids);

}  // namespace driver_commands
