// The STATS driver's query commands: the SQL texts of each command type
// (the query the host runs and the change query on NEWUPDATE its watch
// carries) and one builder per type that makes the command from the
// operator's selections.
//
// Every value reaches the SQL checked: league, team, conference, division
// and competition ids must be decimal integers, the name and formula names
// are quoted with their quotes doubled, and fields and formula identifiers
// must be fields of the table. A value that breaks a rule makes the text
// empty, which the builders answer with E_INVALIDARG.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "DriverCommands.h"

// The query text of the command type; empty when none can be made (an
// unknown type, a league whose sport has no table prefix, a refused value,
// an empty statistics column list).
std::u16string BuildQuerySql(LONG type, LPCOLESTR league, LPCOLESTR team, LPCOLESTR conference,
                             LPCOLESTR division, LPCOLESTR name,
                             const std::vector<std::u16string>* competitions,
                             const DriverFieldMap* fields, const DriverFormulaMap* formulas);

// The change query of the command type; empty when none can be made (as
// above, and for the competition type without an id array or the statistics
// types without a changed-fields condition).
std::u16string BuildChangeSql(LONG type, LPCOLESTR league, LPCOLESTR team, LPCOLESTR conference,
                              LPCOLESTR division, const std::vector<std::u16string>* competitions,
                              const DriverFieldMap* fields);

// The same texts read from the caller's `table` (a driver that maps its
// leagues to tables its own way) for the types that read a competitions
// table; an empty `table` gives no text for them.
std::u16string BuildQuerySqlOnTable(LONG type, std::u16string_view table, LPCOLESTR league,
                                    LPCOLESTR team, LPCOLESTR conference, LPCOLESTR division,
                                    LPCOLESTR name, const std::vector<std::u16string>* competitions,
                                    const DriverFieldMap* fields, const DriverFormulaMap* formulas);
std::u16string BuildChangeSqlOnTable(LONG type, std::u16string_view table, LPCOLESTR league,
                                     LPCOLESTR team, LPCOLESTR conference, LPCOLESTR division,
                                     const std::vector<std::u16string>* competitions,
                                     const DriverFieldMap* fields);

// The baseball table's extra result columns (X) and joins (J) of the score
// texts, on `table`; empty for every other table.
std::u16string ScoreExtraColumns(std::u16string_view table);
std::u16string ScoreExtraJoins(std::u16string_view table);

// One builder per command type. E_INVALIDARG for a null out or an empty
// required selection (what out held is released first), else the result of
// CreateDriverCommand.
HRESULT BuildCmdAllLeagues(LPCOLESTR name, IZLCACommand** command, bool withSchema);
HRESULT BuildCmdTeamsByLeague(LPCOLESTR name, LPCOLESTR league, IZLCACommand** command,
                              bool withSchema);
HRESULT BuildCmdRostersByTeam(LPCOLESTR name, LPCOLESTR team, IZLCACommand** command,
                              bool withSchema);
HRESULT BuildCmdScoreByLeague(LPCOLESTR name, LPCOLESTR league, IZLCACommand** command,
                              bool withSchema);
HRESULT BuildCmdScoreByCompetition(LPCOLESTR name, LPCOLESTR league,
                                   const std::vector<std::u16string>* competitions,
                                   IZLCACommand** command, bool withSchema);
HRESULT BuildCmdNewsByLeague(LPCOLESTR name, LPCOLESTR league, IZLCACommand** command,
                             bool withSchema);
// NEWS has no team column, so this type never makes a command.
HRESULT BuildCmdNewsByTeam(LPCOLESTR name, LPCOLESTR team, IZLCACommand** command, bool withSchema);
HRESULT BuildCmdScoreByRank(LPCOLESTR name, LPCOLESTR league, IZLCACommand** command,
                            bool withSchema);
HRESULT BuildCmdStandingsByLeague(LPCOLESTR name, LPCOLESTR league, IZLCACommand** command,
                                  bool withSchema);
HRESULT BuildCmdScoreByTeam(LPCOLESTR name, LPCOLESTR league, LPCOLESTR team,
                            IZLCACommand** command, bool withSchema);
HRESULT BuildCmdStatLeadersByLeague(LPCOLESTR name, LPCOLESTR league, const DriverFieldMap* fields,
                                    const DriverFormulaMap* formulas, IZLCACommand** command,
                                    bool withSchema);
HRESULT BuildCmdStatLeadersByCompetition(LPCOLESTR name, LPCOLESTR league,
                                         const std::vector<std::u16string>* competitions,
                                         const DriverFieldMap* fields,
                                         const DriverFormulaMap* formulas, IZLCACommand** command,
                                         bool withSchema);
HRESULT BuildCmdScoreByConference(LPCOLESTR name, LPCOLESTR league, LPCOLESTR conference,
                                  IZLCACommand** command, bool withSchema);
HRESULT BuildCmdScoreByDivision(LPCOLESTR name, LPCOLESTR league, LPCOLESTR division,
                                IZLCACommand** command, bool withSchema);
