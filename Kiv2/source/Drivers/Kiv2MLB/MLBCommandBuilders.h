// The MLB driver's query commands: the SQL of each command type of its
// command page (the query the host runs and the change query on NEWUPDATE
// its watch carries), the result schema, and the command made from the
// operator's choices.
//
// Every value reaches the SQL checked: league, team and division ids must be
// decimal integers (an optional "-"), the name and each competition id are
// quoted with their quotes doubled; table names come only from the league's
// table prefix. A value that breaks a rule makes the text empty, which the
// builder answers with E_INVALIDARG.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Kiv2.h"
#include "platform/types.h"

// The command types the page offers.
enum MLBCommandType : LONG {
  kMLBScoreByLeague = 1027,
  kMLBScoreByCompetition = 1291,
  kMLBScoreByDivision = 2323,
  kMLBScoreByTeam = 4167,
  kMLBScoreByRank = 2307,
  kMLBStatLeadersByLeague = 8195,
};

struct MLBCommandChoices {
  std::u16string name;  // also the group id the score queries accept
  std::u16string league;
  std::u16string team;
  std::u16string division;
  std::optional<std::vector<std::u16string>> competitions;
};

// The shared head of the score queries (the module's "SQL" resource 240),
// with "{SAVE}" where a type's save-pitcher restriction goes.
const std::u16string& MLBScoreHeadTemplate();

// The query text of the type; empty for an unknown type, a refused value or
// (1291, 2323) a league without a table prefix.
std::u16string BuildMLBQuerySql(LONG type, const MLBCommandChoices& choices);
// The change text; empty where the type has none or a value is refused.
std::u16string BuildMLBChangeSql(LONG type, const MLBCommandChoices& choices);

// The result schema of the type on `command`: the prefix's COMPETITIONS
// table (STATS for 8195) of the client's schema document, a field named
// twice taken once. E_FAIL without a table prefix, E_POINTER without the
// table.
HRESULT PutMLBCommandSchema(IZLCACommand* command, LONG type, const std::u16string& league);

// The command of the type: E_POINTER for a type without a builder,
// E_INVALIDARG for a missing required choice, a refused value or an empty
// query; the half-made command is released on every failure.
HRESULT BuildMLBCommand(LONG type, const MLBCommandChoices& choices, IZLCACommand** command);
