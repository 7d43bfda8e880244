#include "CPPStatsCmd.h"

#include "DriverCommands.h"
#include "StatsCommandBuilders.h"
#include "platform/module.h"

namespace {

constexpr platform::PropertyPageResources kResources{146, 147, 149, 148};
constexpr UINT kCommandTypes = 215;
constexpr UINT kBitmap = 217;

}  // namespace

CPPStatsCmd::CPPStatsCmd()
    : CCommandWizardPage(ThisModule(), kResources,
                         CommandWizardResources{kCommandTypes, kBitmap, u"STATS Command"}) {}

HRESULT CPPStatsCmd::FinalConstruct() noexcept {
  try {
    return LoadCommandTypes();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

bool CPPStatsCmd::IsStatisticsType(LONG type) const {
  return type == kCmdStatsLeaders || type == kCmdStatsLeadersCompetition;
}

HRESULT CPPStatsCmd::BuildWizardCommand(LPCOLESTR name, IZLCACommand** command) {
  CommandWizard& wizard = Wizard();
  const std::u16string& league = wizard.league;
  const auto* competitions = wizard.competitions ? &*wizard.competitions : nullptr;
  constexpr bool kWithSchema = true;
  switch (wizard.CommandType()) {
    case kCmdLeagues:
      return BuildCmdAllLeagues(name, command, kWithSchema);
    case kCmdTeams:
      return BuildCmdTeamsByLeague(name, league.c_str(), command, kWithSchema);
    case kCmdRosters:
      return BuildCmdRostersByTeam(name, wizard.team.c_str(), command, kWithSchema);
    case kCmdScoreByLeague:
      // The two baseball leagues stand for the conferences of league 7.
      if (league == u"99999" || league == u"99998")
        return BuildCmdScoreByConference(name, u"7", league.c_str(), command, kWithSchema);
      return BuildCmdScoreByLeague(name, league.c_str(), command, kWithSchema);
    case kCmdScoreByCompetition:
      return BuildCmdScoreByCompetition(name, league.c_str(), competitions, command, kWithSchema);
    case kCmdNews:
      return BuildCmdNewsByLeague(name, league.c_str(), command, kWithSchema);
    case kCmdNewsByTeam:
      return BuildCmdNewsByTeam(name, wizard.team.c_str(), command, kWithSchema);
    case kCmdScoreByRank:
      return BuildCmdScoreByRank(name, league.c_str(), command, kWithSchema);
    case kCmdStandings:
      return BuildCmdStandingsByLeague(name, league.c_str(), command, kWithSchema);
    case kCmdScoreByTeam:
      return BuildCmdScoreByTeam(name, league.c_str(), wizard.team.c_str(), command, kWithSchema);
    case kCmdStatsLeaders:
      return BuildCmdStatLeadersByLeague(name, league.c_str(), &wizard.Fields(), &wizard.Formulas(),
                                         command, kWithSchema);
    case kCmdStatsLeadersCompetition:
      return BuildCmdStatLeadersByCompetition(name, league.c_str(), competitions, &wizard.Fields(),
                                              &wizard.Formulas(), command, kWithSchema);
    case kCmdScoreByConference:
      return BuildCmdScoreByConference(name, league.c_str(), wizard.conference.c_str(), command,
                                       kWithSchema);
    case kCmdScoreByDivision:
      return BuildCmdScoreByDivision(name, league.c_str(), wizard.division.c_str(), command,
                                     kWithSchema);
    default:
      return E_POINTER;
  }
}
