/*
 * Runs the football command wizard on top of the framework's step page. Each list step asks the
 * sports database for the rows of the chosen league and shows them as an ID and a name. The IDs
 * picked along the way collect in the shared wizard state, and the build step copies them into one
 * selection record for the command set that the page was constructed with. COM errors thrown while
 * a list fills or the command is built are shown in a box and then handed back as result codes.
 */
#include "CFootballCommandPage.h"

#include "CSportsDBClient.h"
#include "platform/errors.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

using platform::ComPtr;

namespace {

using Kind = CommandWizard::StepKind;

// The first of `fields` the record holds.
std::u16string FirstText(IXMLDOMNode* record, std::initializer_list<const char16_t*> fields,
                         std::u16string (*text)(IXMLDOMNode*, const char16_t*)) {
  // An empty text counts as a missing field, so the order of the names is their priority.
  for (const char16_t* field : fields) {
    std::u16string value = text(record, field);
    if (!value.empty()) return value;
  }
  return {};
}

}  // namespace

// A step's number is the bit of its place in this list: place 0 is 1 (type), place 2 is 4 (team),
// place 6 is 64 (conference). The two None entries hold places 4 and 5, steps 16 and 32, so that
// conference and division keep 64 and 128; removing them would shift both.
const CommandWizard::StepLayout CFootballCommandPage::kLayout = {
    {Kind::Type, Kind::League, Kind::Team, Kind::Competitions, Kind::None, Kind::None,
     Kind::Conference, Kind::Division},
    256,
    true,
    false};

FootballCommandPage CFootballCommandPage::NFL() {
  return FootballCommandPage{platform::PropertyPageResources{116, 117, 119, 118},
                             CommandWizardResources{211, 0, CNFLCommandSet::NFL().DefaultName(),
                                                    IDC_NFL_COMMAND_LIST, &kLayout},
                             &CNFLCommandSet::NFL(),
                             u"COM Error:\nDescription: %s \nError Message: %s"};
}

// The base class is initialised before page_, so it reads the resources and wizard parts while
// `page` is still whole; only then is the rest moved into the member.
CFootballCommandPage::CFootballCommandPage(HMODULE module, FootballCommandPage page)
    : CCommandWizardPage(module, page.resources, page.wizard), page_(std::move(page)) {}

// The function is noexcept, so an exception that escaped here would end the process; each one
// becomes a failure code instead.
HRESULT CFootballCommandPage::FinalConstruct() noexcept {
  try {
    return LoadCommandTypes();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

std::u16string CFootballCommandPage::MoveErrorText(const std::u16string& description,
                                                   const std::u16string& message) const {
  // Works on a copy, so the stored format serves the next error too. A format with fewer than two
  // placeholders ends the loop early, and the values left over are not shown.
  std::u16string text = page_.moveErrorFormat;
  for (const std::u16string* value : {&description, &message}) {
    const size_t at = text.find(u"%s");
    if (at == std::u16string::npos) break;
    text.replace(at, 2, *value);
  }
  return text;
}

void CFootballCommandPage::ShowMoveError(HRESULT hr, const std::u16string& description) {
  const platform::ComError error(hr, description);
  const std::u16string text = MoveErrorText(error.Description(), error.ErrorMessage());
  MessageBoxW(PageWindow(), text.c_str(), u"", MB_OK);
}

// A ComError brings its own description, whereas for a ComException only the code is passed on,
// with an empty description. Either way the caller receives the error's code after the box is
// closed.
HRESULT CFootballCommandPage::FillList(int step) {
  try {
    return CCommandWizardPage::FillList(step);
  } catch (const platform::ComError& error) {
    ShowMoveError(error.Error(), error.Description());
    return error.Error();
  } catch (const platform::ComException& error) {
    ShowMoveError(error.Error(), {});
    return error.Error();
  }
}

HRESULT CFootballCommandPage::BuildCommand() {
  try {
    return CCommandWizardPage::BuildCommand();
  } catch (const platform::ComError& error) {
    ShowMoveError(error.Error(), error.Description());
    return error.Error();
  } catch (const platform::ComException& error) {
    ShowMoveError(error.Error(), {});
    return error.Error();
  }
}

HRESULT CFootballCommandPage::OnNext() {
  platform::WaitCursor wait;
  // Step() is read after the move, so the test below sees the step the wizard ended on, not the
  // one it left.
  const HRESULT hr = Wizard().NextStep();
  // A list that failed to fill leaves the buttons as they were.
  if (SUCCEEDED(hr) || Wizard().Step() == Wizard().LastStep()) UpdateWizardButtons();
  return hr;
}

HRESULT CFootballCommandPage::BuildWizardCommand(LPCOLESTR name, IZLCACommand** command) {
  if (!page_.commands) return E_POINTER;
  CommandWizard& wizard = Wizard();
  NFLCommandSelections selections;
  selections.name = name ? name : u"";
  selections.league = wizard.league;
  selections.team = wizard.team;
  selections.conference = wizard.conference;
  selections.division = wizard.division;
  // The competitions are held by pointer and may be absent; the selection then keeps its default.
  // The other selections are copied as they are, even when empty.
  if (wizard.competitions) selections.competitions = *wizard.competitions;
  return page_.commands->BuildCommand(wizard.CommandType(), selections, command);
}

HRESULT CFootballCommandPage::FillFromAnswer(const QString& nameHeader, HRESULT query,
                                             IXMLDOMDocument* answer, const char16_t* idField,
                                             const char16_t* nameField) {
  // The list is reset before the query's result is looked at, so a failed query cannot leave the
  // previous step's rows on screen under the new heading.
  HRESULT hr = ResetList(QStringLiteral("ID"), nameHeader);
  if (FAILED(hr)) return ReportFillError(hr);
  if (FAILED(query)) return query;
  // A success code other than S_OK, or a missing document, means no rows: the list stays empty and
  // the move still succeeds.
  if (query != S_OK || !answer) return S_OK;
  ComPtr<IXMLDOMNodeList> records;
  // The path takes Record elements directly below the top element, whatever that element is
  // called.
  hr = RecordsOf(answer, u"/child::node()/Record", records);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    // A null record reported with a success code becomes E_FAIL. Rows added before the failure
    // stay in the list.
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    AddRow(Text(record.Get(), idField), Text(record.Get(), nameField));
  }
  return S_OK;
}

HRESULT CFootballCommandPage::FillTeamList() {
  ComPtr<IXMLDOMDocument> teams;
  const HRESULT hr = CSportsDBClient::Instance().SelectTeamsOfLeague(
      Wizard().league.c_str(), teams.ReleaseAndGetAddressOf());
  // The query's result is passed on unchecked because FillFromAnswer must reset the list before it
  // acts on a failure.
  return FillFromAnswer(QStringLiteral("Team Name"), hr, teams.Get(), u"TMID", u"SHORTNAME");
}

HRESULT CFootballCommandPage::FillConferenceList() {
  ComPtr<IXMLDOMDocument> conferences;
  const HRESULT hr = CSportsDBClient::Instance().SelectConferences(
      Wizard().league.c_str(), conferences.ReleaseAndGetAddressOf(), true);
  return FillFromAnswer(QStringLiteral("Conference Name"), hr, conferences.Get(), u"CONFID",
                        u"SHORTNAME");
}

HRESULT CFootballCommandPage::FillDivisionList() {
  ComPtr<IXMLDOMDocument> divisions;
  const HRESULT hr = CSportsDBClient::Instance().SelectDivisions(
      Wizard().league.c_str(), divisions.ReleaseAndGetAddressOf(), true);
  return FillFromAnswer(QStringLiteral("Division Name"), hr, divisions.Get(), u"DIVID",
                        u"SHORTNAME");
}

// The league's games as "<visitor> vs <home>".
HRESULT CFootballCommandPage::FillCompetitionList() {
  // Filled here rather than through FillFromAnswer because the shown name is joined from two
  // fields. The order is the same: reset first, then query.
  HRESULT hr = ResetList(QStringLiteral("ID"), QStringLiteral("Competition"));
  if (FAILED(hr)) return ReportFillError(hr);
  ComPtr<IXMLDOMDocument> games;
  hr = CSportsDBClient::Instance().SelectCompetitions(Wizard().league.c_str(),
                                                      games.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (hr != S_OK || !games) return S_OK;
  ComPtr<IXMLDOMNodeList> records;
  hr = RecordsOf(games.Get(), u"/child::node()/Record", records);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    // The team names may come under a plain or a prefixed field name. With VNAME empty, VIS.VNAME
    // "A" and HNAME "B", the row reads "A vs B".
    const std::u16string visitor = FirstText(record.Get(), {u"VNAME", u"VIS.VNAME"}, &Text);
    const std::u16string home = FirstText(record.Get(), {u"HNAME", u"HOME.HNAME"}, &Text);
    AddRow(Text(record.Get(), u"COMPID"), visitor + u" vs " + home);
  }
  return S_OK;
}
