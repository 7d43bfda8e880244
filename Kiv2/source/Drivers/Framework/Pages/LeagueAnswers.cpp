/*
 * Answers questions about one league's teams and players from XML documents it holds. The
 * constructor reads the teams, while Roster reads a team's roster on first request and keeps it in
 * rosters_ for later calls. Lookups that find nothing give an empty text instead of an error.
 */
#include "LeagueAnswers.h"

#include <utility>

#include "CSportsDBClient.h"
#include "PageHelpers.h"
#include "RecordLookups.h"
#include "platform/bstr.h"

using page_helpers::FromBstr;
using platform::Bstr;
using platform::ComPtr;

// The result is not kept: without a document teams_ is null, which TeamText and Disabled both
// check.
LeagueAnswers::LeagueAnswers(const QString& league) {
  CSportsDBClient::Instance().SelectTeamsOfLeague(league.toStdU16String().c_str(),
                                                  teams_.ReleaseAndGetAddressOf());
}

// The pointer is borrowed from rosters_ and stays valid as long as this object; callers must not
// release it.
IXMLDOMDocument* LeagueAnswers::Roster(const QString& team) {
  if (team.isEmpty()) return nullptr;
  auto found = rosters_.find(team);
  if (found == rosters_.end()) {
    ComPtr<IXMLDOMDocument> roster;
    CSportsDBClient::Instance().SelectRostersOfTeam(team.toStdU16String().c_str(),
                                                    roster.ReleaseAndGetAddressOf());
    // A null roster is stored too, so a failed read is not repeated for that team.
    found = rosters_.emplace(team, std::move(roster)).first;
  }
  return found->second.Get();
}

QString LeagueAnswers::TeamText(HRESULT (*lookup)(IXMLDOMNode*, LPCOLESTR, BSTR*),
                                const QString& team) const {
  Bstr text;
  if (!teams_ || lookup(teams_.Get(), team.toStdU16String().c_str(), text.Out()) != S_OK) return {};
  return FromBstr(text);
}

QString LeagueAnswers::PlayerName(const QString& team, const QString& player) {
  return PlayerNameOn(Roster(team), player);
}

QString LeagueAnswers::PlayerNameOn(IXMLDOMNode* roster, const QString& player) {
  Bstr name;
  if (!roster || player.isEmpty() ||
      LookupPlayerName(roster, player.toStdU16String().c_str(), name.Out()) != S_OK)
    return {};
  return FromBstr(name);
}

bool LeagueAnswers::Disabled(const QString& team) const {
  // Starts as disabled, so a missing team list, or a lookup that writes nothing, gives true.
  int disabled = 1;
  if (teams_) IsTeamDisabled(teams_.Get(), team.toStdU16String().c_str(), &disabled);
  return disabled != 0;
}
