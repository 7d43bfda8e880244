// CNHLCommandSet: the NHL driver's query commands. The texts of the seven
// types its command page offers, the further types the framework knows
// (leagues, teams, rosters, news, standings) and the change query on
// NEWUPDATE that the framework watches for each command.
//
// Every value reaches the SQL checked: the group (the command's name) is
// quoted with its quotes doubled; league, team, conference, division and
// competition ids must be decimal integers. A value that breaks a rule
// leaves the text empty, and the builder answers E_INVALIDARG, so nothing
// is sent.
#pragma once

#include <string>
#include <vector>

#include "Kiv2.h"
#include "platform/types.h"

// The selections a command's texts are made from.
struct NHLCommandSelections {
  std::u16string league{};
  std::u16string team{};
  std::u16string conference{};
  std::u16string division{};
  // The chosen games of "Score by Competition"; null when none were chosen.
  const std::vector<std::u16string>* competitions = nullptr;
};

class CNHLCommandSet {
 public:
  // The name of a command the operator left unnamed, and so the group its
  // score queries also list.
  static constexpr const char16_t* kDefaultName = u"NHL Command";
  static constexpr const char16_t* kCompetitionsTable = u"HK_COMPETITIONS";
  static constexpr const char16_t* kStatisticsTable = u"HK_STATS";

  enum Type : LONG {
    kLeagues = 257,
    kTeams = 515,
    kRosters = 775,
    kScoreByLeague = 1027,
    kScoreByCompetition = 1291,
    kNews = 1539,
    kNewsByTeam = 1799,
    kScoreByRank = 2307,
    kScoreByTeam = 3847,
    kStandings = 4099,
    kStatsLeaders = 8195,
    kScoreByConference = 16451,
    kScoreByDivision = 20611,
  };

  // The query text of the type for the selections and the group `name`
  // (empty: the default name); empty for an unknown type, a type that can
  // never run (news by team: NEWS has no team column) or a refused value.
  static std::u16string BuildQuerySql(LONG type, const NHLCommandSelections& selections,
                                      std::u16string_view name);
  // The NEWUPDATE query the command's watch runs; empty when none is made
  // (as above, and "Score by Competition" without chosen games).
  static std::u16string BuildChangeSql(LONG type, const NHLCommandSelections& selections);
  // The table whose schema the command's records follow; null for a type
  // without one.
  static const char16_t* TableOf(LONG type);

  // The command of the type: E_INVALIDARG for a null out, a missing
  // selection the type needs or an empty query text (what out held is
  // released first); the text, "UpdateSql", the name, the type as CID and,
  // with `withSchema`, the schema of its table from the client's schema.
  static HRESULT BuildCommand(LONG type, LPCOLESTR name, const NHLCommandSelections& selections,
                              IZLCACommand** command, bool withSchema);
};
