// The SQL texts of the TSN driver's query commands: the framework's texts
// for every type, except Score by Rank (the teams' ranks, a team without
// one counting last), Score by Conference and Score by Division (the
// conference or division of either team, whatever its league), all on the
// competitions table the caller chose from the league's sport.
//
// Values reach the SQL checked: league, conference and division must be
// decimal integers (conference and division stand between quotes and are
// checked all the same), the group (the command's name) has its quotes
// doubled; a refused value gives no text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "DriverCommands.h"

// The query text on `table` (e.g. "BB_COMPETITIONS"); empty when none can
// be made.
std::u16string TsnQuerySql(LONG type, std::u16string_view table, LPCOLESTR league, LPCOLESTR team,
                           LPCOLESTR conference, LPCOLESTR division, LPCOLESTR group,
                           const std::vector<std::u16string>* competitions,
                           const DriverFieldMap* fields, const DriverFormulaMap* formulas);
