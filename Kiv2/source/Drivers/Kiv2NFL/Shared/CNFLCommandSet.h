// CNFLCommandSet: the query commands of the football-type drivers. The
// texts of the seven command types their command page offers, the change
// query on NEWUPDATE that the framework watches for each, the schema a
// command carries and the builders that make the finished command.
//
// The set is made for one driver's tables: the NFL passes FB_COMPETITIONS,
// FB_STATS, its leaders order and "NFL Command"; a driver of another sport
// passes its own.
//
// Every value reaches the SQL checked: the command's name (also its group)
// is quoted with its quotes doubled; league, team, conference, division and
// competition ids must be decimal integers. A value that breaks a rule
// leaves the text empty and the builder answers E_INVALIDARG, so nothing is
// sent.
#pragma once

#include <string>
#include <vector>

#include "Kiv2.h"
#include "platform/types.h"
#include "platform/xmldom.h"

// What a command's texts are made from.
struct NFLCommandSelections {
  std::u16string name{};  // the command's name, also the group it lists
  std::u16string league{};
  std::u16string team{};
  std::u16string conference{};
  std::u16string division{};
  std::vector<std::u16string> competitions{};  // "Score by Competition"'s chosen games
};

class CNFLCommandSet {
 public:
  enum Type : LONG {
    kScoreByLeague = 1027,
    kScoreByCompetition = 1291,
    kScoreByRank = 2307,
    kScoreByTeam = 3847,
    kStatLeadersByLeague = 8195,
    kScoreByConference = 16451,
    kScoreByDivision = 20611,
  };

  // `leadersOrder`: the ORDER BY list of the leaders query, in the
  // statistics table's columns.
  CNFLCommandSet(std::u16string competitionsTable, std::u16string statisticsTable,
                 std::u16string leadersOrder, std::u16string defaultName);

  // The NFL's set.
  static const CNFLCommandSet& NFL();

  const std::u16string& DefaultName() const noexcept { return defaultName_; }

  // The query text of the type; empty for a type outside the seven or a
  // value that breaks the rules above. The name goes in as given.
  std::u16string BuildQuerySql(LONG type, const NFLCommandSelections& selections) const;
  // The NEWUPDATE query of the type; empty as above and for "Score by
  // Competition" without chosen games.
  std::u16string BuildChangeSql(LONG type, const NFLCommandSelections& selections) const;
  // The "Table" element of the client's schema for the league's sport
  // prefix with "COMPETITIONS" (with "STATS" for the leaders); E_FAIL for
  // a league whose sport has no prefix or a table the schema lacks.
  HRESULT BuildCommandSchema(LONG type, LPCOLESTR league, IXMLDOMNode** table) const;

  // The builders: E_INVALIDARG for a null out or a missing selection (what
  // out held is released first), or for a refused value; the command with
  // the texts, "UpdateSql", the name (the default for an empty one), the
  // type as CID and the schema of its table.
  HRESULT BuildCmdScoreByLeague(LPCOLESTR name, LPCOLESTR league, IZLCACommand** command) const;
  HRESULT BuildCmdScoreByCompetition(LPCOLESTR name, LPCOLESTR league,
                                     const std::vector<std::u16string>& competitions,
                                     IZLCACommand** command) const;
  HRESULT BuildCmdScoreByTeam(LPCOLESTR name, LPCOLESTR league, LPCOLESTR team,
                              IZLCACommand** command) const;
  HRESULT BuildCmdScoreByRank(LPCOLESTR name, LPCOLESTR league, IZLCACommand** command) const;
  HRESULT BuildCmdStatLeadersByLeague(LPCOLESTR name, LPCOLESTR league,
                                      IZLCACommand** command) const;
  HRESULT BuildCmdScoreByConference(LPCOLESTR name, LPCOLESTR league, LPCOLESTR conference,
                                    IZLCACommand** command) const;
  HRESULT BuildCmdScoreByDivision(LPCOLESTR name, LPCOLESTR league, LPCOLESTR division,
                                  IZLCACommand** command) const;

  // The builder of `type` for the selections; E_INVALIDARG for another type.
  HRESULT BuildCommand(LONG type, const NFLCommandSelections& selections,
                       IZLCACommand** command) const;

 private:
  std::u16string Tables(std::u16string_view text) const;

  std::u16string competitionsTable_;
  std::u16string statisticsTable_;
  std::u16string leadersOrder_;
  std::u16string defaultName_;
};
