/*
 * Puts the MLB command page on the shared command wizard: the base class runs the steps, and the
 * overrides here fill the lists and build the finished command. A list is filled by one query
 * through the CSportsDBClient singleton, whose XML records become rows of an id and a display
 * text. Teams and divisions share FillFromAnswer, while competitions combine two names in a row
 * and are handled separately. The wizard object carries the choices between steps, so the league
 * has to be set before a list that depends on it is filled.
 */
#include "CMLBPPCommand.h"

#include "CSportsDBClient.h"
#include "MLBCommandBuilders.h"
#include "platform/bstr.h"
#include "platform/errors.h"
#include "platform/winuser.h"
#include "platform/module.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{127, 128, 0, 0};
constexpr UINT kCommandTypes = 4;
constexpr UINT kBitmap = 209;

}  // namespace

CMLBPPCommand::CMLBPPCommand()
    : CCommandWizardPage(ThisModule(), kResources,
                         CommandWizardResources{kCommandTypes, kBitmap, u"MLB Command",
                                                IDC_MLB_COMMAND_LIST, &CommandWizard::kScoreLayout}) {}

// The page object empties the stored scores when it goes, as the driver's
// own command page always has.
CMLBPPCommand::~CMLBPPCommand() { CSportsDBClient::Instance().PurgeScores(); }

// Nothing may be thrown out of a noexcept function, so an exception is turned into E_OUTOFMEMORY
// here; a failed HRESULT from the loading passes through unchanged.
HRESULT CMLBPPCommand::FinalConstruct() noexcept {
  try {
    return LoadCommandTypes();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CMLBPPCommand::BuildWizardCommand(LPCOLESTR name, IZLCACommand** command) {
  CommandWizard& wizard = Wizard();
  MLBCommandChoices choices;
  // A null name becomes empty text before it is assigned.
  choices.name = name ? name : u"";
  choices.league = wizard.league;
  choices.team = wizard.team;
  choices.division = wizard.division;
  choices.competitions = wizard.competitions;
  return BuildMLBCommand(wizard.CommandType(), choices, command);
}

HRESULT CMLBPPCommand::OnNext() {
  const HRESULT hr = CCommandWizardPage::OnNext();
  // The step is read after the base has run, so it is the step the page ended on that decides
  // whether the message appears. The failure is returned in both cases.
  if (FAILED(hr) && Wizard().Step() != Wizard().LastStep()) {
    const std::u16string text = platform::GetSystemMessageText(hr);
    const std::u16string message =
        u"COM Error:\nDescription: " + text + u" \nError Message: " + text;
    MessageBoxW(PageWindow(), message.c_str(), u"", MB_OK);
  }
  return hr;
}

// A failed query is shown and the list stays as it was.
HRESULT CMLBPPCommand::FillFromAnswer(const QString& nameHeader, HRESULT query,
                                      IXMLDOMDocument* answer, const char16_t* idField,
                                      const char16_t* nameField) {
  if (FAILED(query)) return ReportFillError(query);
  ComPtr<IXMLDOMNodeList> records;
  // A success other than S_OK, or an answer without a document, leaves `records` null. The list is
  // then reset and gets no rows, which shows an empty result instead of an error.
  if (query == S_OK && answer) {
    const HRESULT hr = RecordsOf(answer, u"/child::node()/Record", records);
    if (FAILED(hr)) return ReportFillError(hr);
  }
  HRESULT hr = ResetList(QStringLiteral("ID"), nameHeader);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  if (records) records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    // An index past the end gives S_FALSE, which SUCCEEDED would accept, hence the comparison with
    // S_OK. A record that cannot be read is skipped and the rest still follow.
    if (records->get_item(i, record.ReleaseAndGetAddressOf()) != S_OK || !record) continue;
    AddRow(Text(record.Get(), idField), Text(record.Get(), nameField));
  }
  return S_OK;
}

HRESULT CMLBPPCommand::FillTeamList() {
  ComPtr<IXMLDOMDocument> teams;
  // The query needs its own statement: the order in which arguments are evaluated is not fixed, so
  // inside the call below `teams.Get()` could be read before the query had filled it.
  const HRESULT hr = CSportsDBClient::Instance().SelectTeamsOfLeague(Wizard().league.c_str(),
                                                                     teams.ReleaseAndGetAddressOf());
  return FillFromAnswer(QStringLiteral("Team Name"), hr, teams.Get(), u"TMID", u"SHORTNAME");
}

HRESULT CMLBPPCommand::FillDivisionList() {
  ComPtr<IXMLDOMDocument> divisions;
  const HRESULT hr = CSportsDBClient::Instance().SelectDivisions(
      Wizard().league.c_str(), divisions.ReleaseAndGetAddressOf(), true);
  return FillFromAnswer(QStringLiteral("Division Name"), hr, divisions.Get(), u"DIVID",
                        u"SHORTNAME");
}

// The league's games, "home vs visitor"; the league goes into the statement
// unquoted, so only a decimal integer runs the query.
HRESULT CMLBPPCommand::FillCompetitionList() {
  const std::u16string& league = Wizard().league;
  ComPtr<IXMLDOMDocument> games;
  // With a league that is not an integer this S_FALSE stands: it passes the failure check, skips
  // the records and ends in an empty list.
  HRESULT hr = S_FALSE;
  if (CSportsDBClient::IsSqlInteger(league)) {
    // TEAMS is joined twice, once for each side of the game, and the aliases keep the two short
    // names apart. The same "HOME.HNAME" and "VIS.VNAME" are the field names read from the records
    // below, so both places must change together.
    const std::u16string sql =
        u"SELECT BA_COMPETITIONS.*, VIS.VNAME, HOME.HNAME FROM BA_COMPETITIONS JOIN (SELECT TMID, "
        u"SHORTNAME AS VNAME FROM TEAMS) VIS ON BA_COMPETITIONS.VTMID = VIS.TMID JOIN (SELECT TMID, "
        u"SHORTNAME AS HNAME FROM TEAMS) HOME ON BA_COMPETITIONS.HTMID = HOME.TMID AND "
        u"BA_COMPETITIONS.LGID = " +
        league + u" ORDER BY GAMEDATETIME";
    hr = CSportsDBClient::Instance().QueryDocument(sql.c_str(), games.ReleaseAndGetAddressOf());
  }
  if (FAILED(hr)) return ReportFillError(hr);
  ComPtr<IXMLDOMNodeList> records;
  if (hr == S_OK && games) {
    const HRESULT found = RecordsOf(games.Get(), u"/child::node()/Record", records);
    if (FAILED(found)) return ReportFillError(found);
  }
  hr = ResetList(QStringLiteral("ID"), QStringLiteral("Competition"));
  if (FAILED(hr)) return hr;
  LONG count = 0;
  if (records) records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    if (records->get_item(i, record.ReleaseAndGetAddressOf()) != S_OK || !record) continue;
    const std::u16string home = Text(record.Get(), u"HOME.HNAME");
    const std::u16string visitor = Text(record.Get(), u"VIS.VNAME");
    // A game lacking either name gets no row, as the text would be half empty; "East" and "West"
    // give "East vs West".
    if (home.empty() || visitor.empty()) continue;
    AddRow(Text(record.Get(), u"COMPID"), home + u" vs " + visitor);
  }
  return S_OK;
}
