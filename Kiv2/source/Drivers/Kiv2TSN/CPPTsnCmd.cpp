#include "CPPTsnCmd.h"

#include "CSportsDBClient.h"
#include "DriverCommands.h"
#include "StatsCommandBuilders.h"
#include "TsnCommandSql.h"
#include "platform/bstr.h"
#include "platform/module.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{146, 147, 149, 148};
constexpr UINT kCommandTypes = 215;
constexpr UINT kBitmap = 217;

}  // namespace

CPPTsnCmd::CPPTsnCmd()
    : CCommandWizardPage(ThisModule(), kResources,
                         CommandWizardResources{kCommandTypes, kBitmap, u"TSN Command"}) {}

HRESULT CPPTsnCmd::FinalConstruct() noexcept {
  try {
    return LoadCommandTypes();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

bool CPPTsnCmd::IsStatisticsType(LONG type) const {
  return type == kCmdStatsLeaders || type == kCmdStatsLeadersCompetition;
}

HRESULT CPPTsnCmd::BuildCommandSql(LONG type, LPCOLESTR league, LPCOLESTR team,
                                   LPCOLESTR conference, LPCOLESTR division, LPCOLESTR group,
                                   const std::vector<std::u16string>* competitions,
                                   const DriverFieldMap* fields, const DriverFormulaMap* formulas,
                                   std::u16string& query, std::u16string& change) {
  query.clear();
  change.clear();
  // The league also keys the lookup of its sport: only digits reach it.
  if (!league || !CSportsDBClient::IsSqlInteger(league)) return E_INVALIDARG;
  Bstr prefix;
  if (FAILED(GetLeagueTablePrefix(league, prefix.Out())) || prefix.Length() == 0)
    return E_INVALIDARG;
  const std::u16string table = std::u16string(prefix.View()) + u"COMPETITIONS";
  query = TsnQuerySql(type, table, league, team, conference, division, group, competitions, fields,
                      formulas);
  if (query.empty()) return E_INVALIDARG;
  change = BuildChangeSqlOnTable(type, table, league, team, conference, division, competitions,
                                 fields);
  return S_OK;
}

// The name arrives resolved: an empty "Command Name" is "TSN Command".
HRESULT CPPTsnCmd::BuildWizardCommand(LPCOLESTR name, IZLCACommand** command) {
  if (!command) return E_INVALIDARG;
  CommandWizard& wizard = Wizard();
  const auto* competitions = wizard.competitions ? &*wizard.competitions : nullptr;
  std::u16string query, change;
  const HRESULT hr = BuildCommandSql(
      wizard.CommandType(), wizard.league.c_str(), wizard.team.c_str(), wizard.conference.c_str(),
      wizard.division.c_str(), name, competitions, &wizard.Fields(), &wizard.Formulas(), query,
      change);
  if (FAILED(hr)) {
    if (*command) {
      (*command)->Release();
      *command = nullptr;
    }
    return hr;
  }
  return CreateDriverCommand(wizard.CommandType(), name, wizard.league.c_str(), query.c_str(),
                             change.c_str(), &wizard.Fields(), &wizard.Formulas(), command, true);
}
