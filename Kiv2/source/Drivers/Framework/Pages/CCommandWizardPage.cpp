/*
 * Drives a property page that leads the operator through steps to a finished command. The wizard
 * object keeps the current step and the choices made, while this page shows a list for each step,
 * passes clicks and formula edits back, and refreshes the buttons and guide text from the wizard's
 * state. Lists are filled from an XML resource, from the sports database client or from the
 * wizard's own formulas. A successful build is kept in built_ and marks the page dirty; applying
 * the page then copies that command's state into the first object being edited.
 */
#include "CCommandWizardPage.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

#include <algorithm>

#include "CSportsDBClient.h"
#include "ModuleImages.h"
#include "StreamPersistence.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/dialogrecord.h"
#include "platform/errors.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

// The length is passed along, so the text is converted whole and does not end at an embedded null.
QString Q(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Takes dialog units and answers pixels, so the layout scales with the dialog's base units.
QRect DialogRect(int x, int y, int width, int height) {
  return QRect(platform::DialogUnitsToPixelsX(x), platform::DialogUnitsToPixelsY(y),
               platform::DialogUnitsToPixelsX(width), platform::DialogUnitsToPixelsY(height));
}

// The control already has its parent from its constructor; this only sets its id and place. An id
// of 0 sets none, for labels that are not looked up later.
template <class T>
T* Place(QWidget*, T* control, int id, const QRect& rect) {
  if (id) platform::SetControlId(control, id);
  control->setGeometry(rect);
  return control;
}

}  // namespace

CCommandWizardPage::CCommandWizardPage(HMODULE module, platform::PropertyPageResources resources,
                                       CommandWizardResources wizard)
    : DriverPageBase(module, resources),
      wizard_(*this, *wizard.layout),
      grid_(std::make_unique<CPageGridCtrl>()),
      resources_(std::move(wizard)) {
  // The grid is both sender and context, so the connection ends with the grid.
  QObject::connect(grid_.get(), &CPageGridCtrl::cellChanged, grid_.get(),
                   [this](int row, int column) { OnChangeData(row, column); });
}

CCommandWizardPage::~CCommandWizardPage() = default;

// Must succeed before a step of kind Type can be listed, because FillCommandTypeList answers
// E_POINTER without this document. The wizard is put back to step 0 with no more than a type of 0;
// OnInitDialog sets the values a shown page starts from.
HRESULT CCommandWizardPage::LoadCommandTypes() {
  const HRESULT hr =
      LoadXmlResource(resources_.commandTypes, "XML", commandTypes_.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!commandTypes_) return E_POINTER;
  wizard_.SetStep(0);
  wizard_.SetCommandType(0);
  return S_OK;
}

// Builds the controls only; the grid is bound and the buttons connected later in OnInitDialog,
// which finds them by the ids given here.
QWidget* CCommandWizardPage::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  Place(page, new QLabel(QStringLiteral("Command Name"), page), 0, DialogRect(1, 3, 61, 9));
  Place(page, new QLineEdit(page), IDC_WIZARD_NAME, DialogRect(67, 3, 193, 14));
  Place(page, new QTableView(page), resources_.listId, DialogRect(1, 19, 260, 116));
  auto* back = Place(page, new QPushButton(QStringLiteral("Back"), page), IDC_WIZARD_BACK,
                     DialogRect(265, 31, 59, 14));
  back->setEnabled(false);
  Place(page, new QPushButton(QStringLiteral("Next"), page), IDC_WIZARD_NEXT,
        DialogRect(265, 54, 59, 14));
  // Both formula buttons start hidden and are shown by UpdateWizardButtons when the wizard's state
  // asks for them.
  Place(page, new QPushButton(QStringLiteral("Add Formula"), page), IDC_WIZARD_ADD_FORMULA,
        DialogRect(265, 76, 59, 14))
      ->hide();
  Place(page, new QPushButton(QStringLiteral("Remove Formula"), page), IDC_WIZARD_REMOVE_FORMULA,
        DialogRect(265, 97, 59, 14))
      ->hide();
  // The bitmap setting only decides whether there is a picture; the image itself comes from
  // DriverPicture, drawn in the page's text colour.
  if (resources_.bitmap) {
    auto* picture = Place(page, new QLabel(page), 0, DialogRect(276, 128, 32, 30));
    // The driver's pictogram, whole, in the picture's place.
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(DriverPicture(PageModule(), QString(), picture->size(),
                                     page->palette().color(QPalette::WindowText)));
  }
  auto* guide = Place(page, new QPlainTextEdit(page), IDC_WIZARD_GUIDE, DialogRect(1, 137, 260, 29));
  guide->setReadOnly(true);
  guide->setPlainText(Q(wizard_.GuideText(wizard_.Step())));
  return page;
}

void CCommandWizardPage::LoadPage(QWidget& page) { OnInitDialog(page); }

// Prepares the wizard for a newly shown page. The order matters: the grid is bound and the buttons
// connected before NextStep moves the wizard off step 0. TRUE means the leagues were read;
// LoadPage drops the result, so the page opens either way and a missing league document shows up
// as E_POINTER in FillLeagueList.
BOOL CCommandWizardPage::OnInitDialog(QWidget& page) {
  if (!grid_->IsBound())
    grid_->SubclassWindow(platform::FindControl<QTableView>(&page, resources_.listId));
  if (QTableView* list = grid_->View())
    QObject::connect(list, &QTableView::clicked, list, [this] { OnListClick(); });
  // A button that is not on the page is skipped. Each button is also the context of its
  // connection, so the handler goes when the button does.
  const auto connect = [&](int id, auto handler) {
    if (auto* button = platform::FindControl<QPushButton>(&page, id))
      QObject::connect(button, &QPushButton::clicked, button, handler);
  };
  connect(IDC_WIZARD_BACK, [this] { OnBack(); });
  connect(IDC_WIZARD_NEXT, [this] { OnNext(); });
  connect(IDC_WIZARD_ADD_FORMULA, [this] { OnAddFormula(); });
  connect(IDC_WIZARD_REMOVE_FORMULA, [this] { OnRemoveFormula(); });
  // A new activation starts over.
  wizard_.SetStep(0);
  wizard_.SetCommandType(1);
  wizard_.NextStep();
  // Dropped before the query so that a failed one cannot leave the leagues of an earlier
  // activation in place.
  leagues_.Reset();
  const HRESULT hr = CSportsDBClient::Instance().SelectLeagues(leagues_.ReleaseAndGetAddressOf());
  return hr == S_OK && leagues_ ? TRUE : FALSE;
}

// Moving to a step other than the last forgets the finished name, so coming back to the last step
// shows its guide text again until another build succeeds.
void CCommandWizardPage::StepChanged(int step) {
  if (step != wizard_.LastStep()) finishedName_.clear();
  // Only the formula step edits its list; leaving it makes the list read
  // only again (the last step keeps the list it shows).
  grid_->m_nPageKind = wizard_.KindOf(step) == CommandWizard::StepKind::Formulas
                           ? stats_page_kind::kFormulas
                           : stats_page_kind::kNone;
  if (QWidget* page = PageWidget()) {
    if (auto* guide = platform::FindControl<QPlainTextEdit>(page, IDC_WIZARD_GUIDE))
      guide->setPlainText(Q(wizard_.GuideText(step)));
  }
}

// The buttons are refreshed whatever NextStep answers. The click handler ignores the result, so
// what the operator sees of a refusal is the page's state and the message boxes.
HRESULT CCommandWizardPage::OnNext() {
  platform::WaitCursor wait;
  const HRESULT hr = wizard_.NextStep();
  // A layout that stays at the last step after a refused build shows it.
  UpdateWizardButtons();
  return hr;
}

HRESULT CCommandWizardPage::OnBack() {
  platform::WaitCursor wait;
  const HRESULT hr = wizard_.PrevStep();
  UpdateWizardButtons();
  return hr;
}

// Copies the wizard's button state and guide text to the controls. Without a page widget there is
// nothing to update, and each control is looked up afresh rather than kept as a pointer.
void CCommandWizardPage::UpdateWizardButtons() {
  QWidget* page = PageWidget();
  if (!page) return;
  const auto buttons = wizard_.WizardButtons();
  if (auto* next = platform::FindControl<QPushButton>(page, IDC_WIZARD_NEXT)) {
    next->setEnabled(buttons.nextEnabled);
    next->setText(Q(buttons.nextCaption));
  }
  if (auto* back = platform::FindControl<QPushButton>(page, IDC_WIZARD_BACK))
    back->setEnabled(buttons.backEnabled);
  // A chosen type can make this the step that finishes; a finished command
  // is confirmed until the operator goes back.
  if (auto* guide = platform::FindControl<QPlainTextEdit>(page, IDC_WIZARD_GUIDE)) {
    // Both conditions are needed: the last step can be on show before a build has succeeded, and
    // only BuildCommand sets the name.
    const bool finished = wizard_.Step() == wizard_.LastStep() && !finishedName_.empty();
    guide->setPlainText(finished ? Q(u"The command \"" + finishedName_ +
                                     u"\" is built. Click OK or Apply to add it, or Back to change it.")
                                 : Q(wizard_.GuideText(wizard_.Step())));
  }
  for (int id : {IDC_WIZARD_ADD_FORMULA, IDC_WIZARD_REMOVE_FORMULA}) {
    if (auto* button = platform::FindControl<QPushButton>(page, id))
      button->setVisible(buttons.formulaButtons);
  }
}

// Hands the wizard the two data columns of every selected row. Column 0 is the row header, so the
// first value, mostly an id, is in column 1 and the second in column 2. The buttons follow because
// the selection can change what Next does.
void CCommandWizardPage::OnListClick() {
  std::vector<int> rows;
  grid_->GetSelectedItems(rows);
  std::vector<CommandWizard::Row> selected;
  for (int row : rows) {
    selected.push_back({grid_->GetCellText(row, 1).toStdU16String(),
                        grid_->GetCellText(row, 2).toStdU16String()});
  }
  wizard_.CollectSelection(selected);
  UpdateWizardButtons();
}

// Appends an empty row for typing. The wizard hears nothing of it yet: OnChangeData passes
// formulas on once a row has both a name and an expression.
LRESULT CCommandWizardPage::OnAddFormula() {
  const int row = grid_->InsertItem(grid_->GetItemCount(), QString());
  if (row < 0) return 0;
  grid_->EnsureCellVisible(row, 2);
  grid_->SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
  return 0;
}

LRESULT CCommandWizardPage::OnRemoveFormula() {
  std::vector<int> rows;
  grid_->GetSelectedItems(rows);
  // Goes from the back because a deletion moves up the rows below it: with rows 1 and 3 in
  // ascending order, deleting 1 first would turn 3 into 2. The name is read before its row goes,
  // as the wizard removes formulas by name.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const std::u16string name = grid_->GetCellText(*it, 1).toStdU16String();
    grid_->DeleteItem(*it);
    wizard_.RemoveFormula(name);
  }
  // With four rows and current row 3, removing one leaves a count of 3, so row 3 no longer exists
  // and the current row is cleared.
  if (grid_->CurrentRow() >= grid_->GetItemCount()) grid_->SetCurrentRow(-1);
  return 0;
}

std::vector<CommandWizard::Row> CCommandWizardPage::ListRows() const {
  std::vector<CommandWizard::Row> rows;
  for (int row = 0; row < grid_->GetItemCount(); ++row) {
    rows.push_back({grid_->GetCellText(row, 1).toStdU16String(),
                    grid_->GetCellText(row, 2).toStdU16String()});
  }
  return rows;
}

// Runs for a changed cell but acts only in the formula step. A row with an empty name or
// expression is still being typed and is passed over. An expression with invalid parts is reported
// and nothing is collected, so the wizard keeps the formulas it had; otherwise the whole list is
// handed over, not just this row.
void CCommandWizardPage::OnChangeData(int row, int) {
  if (wizard_.KindOf(wizard_.Step()) != CommandWizard::StepKind::Formulas) return;
  const std::u16string name = grid_->GetCellText(row, 1).toStdU16String();
  const std::u16string expression = grid_->GetCellText(row, 2).toStdU16String();
  if (name.empty() || expression.empty()) return;
  const auto invalid = wizard_.InvalidFormulaParts(expression);
  if (!invalid.empty()) {
    const std::u16string message = CommandWizard::InvalidFormulaMessage(invalid);
    MessageBoxW(PageWindow(), message.c_str(), u"Error", MB_OK);
    return;
  }
  wizard_.CollectFormulas(ListRows());
}

// ---- Lists ----------------------------------------------------------------------------------

HRESULT CCommandWizardPage::FillList(int step) {
  using Kind = CommandWizard::StepKind;
  // The step's kind, not its number, picks the list, so layouts may order their steps differently.
  // A kind without a list answers E_UNEXPECTED.
  switch (wizard_.KindOf(step)) {
    case Kind::Type:
      return FillCommandTypeList();
    case Kind::League:
      return FillLeagueList();
    case Kind::Team:
      return FillTeamList();
    case Kind::Competitions:
      return FillCompetitionList();
    case Kind::Fields:
      return FillFieldList();
    case Kind::Formulas:
      return FillFormulaList();
    case Kind::Conference:
      return FillConferenceList();
    case Kind::Division:
      return FillDivisionList();
    default:
      return E_UNEXPECTED;
  }
}

// Every fill method starts here, so the grid is emptied even when the query that follows fails.
// The current row is cleared before the rows go, so it does not point at a deleted one. Column 0
// is the blank row header; the two named columns are 1 and 2, the ones AddRow writes and
// OnListClick reads.
HRESULT CCommandWizardPage::ResetList(const QString& first, const QString& second) {
  CPageGridCtrl& grid = *grid_;
  grid.SetCurrentRow(-1);
  grid.DeleteAllItems();
  grid.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  // Only the formula step edits its list; every other list is read only.
  grid.m_nPageKind = wizard_.KindOf(wizard_.Step()) == CommandWizard::StepKind::Formulas
                         ? stats_page_kind::kFormulas
                         : stats_page_kind::kNone;
  grid.SetRowHeader(true);
  grid.DeleteAllColumns();
  if (!grid.InsertColumn(0, QString(), LVCFMT_CENTER, 30) ||
      !grid.InsertColumn(1, first, LVCFMT_CENTER, 100) ||
      !grid.InsertColumn(2, second, LVCFMT_CENTER, 200))
    return E_FAIL;
  return S_OK;
}

int CCommandWizardPage::AddRow(const std::u16string& first, const std::u16string& second) {
  const int row = grid_->InsertItem(grid_->GetItemCount(), QString());
  grid_->SetItemText(row, 1, Q(first));
  grid_->SetItemText(row, 2, Q(second));
  return row;
}

// Success guarantees a list: a null one becomes E_FAIL, so callers may use records without a
// check. A list of length 0 is still a success.
HRESULT CCommandWizardPage::RecordsOf(IXMLDOMNode* answer, const char16_t* xpath,
                                      ComPtr<IXMLDOMNodeList>& records) {
  if (!answer) return E_POINTER;
  const HRESULT hr = answer->selectNodes(Bstr(xpath).Get(), records.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  return records ? S_OK : E_FAIL;
}

// A field that cannot be read comes back as empty text, the same as an empty one; callers cannot
// tell the two apart.
std::u16string CCommandWizardPage::Text(IXMLDOMNode* record, const char16_t* field) {
  Bstr text;
  if (GetXmlNodeText(text.Out(), field, record) != S_OK) return {};
  return std::u16string(text.View());
}

// Answers S_OK after showing the message, so a fill method that returns this result counts as
// successful and keeps the rows added so far. Fill methods that should stop the wizard return
// their own failure instead.
HRESULT CCommandWizardPage::ReportFillError(HRESULT hr) {
  const std::u16string text = platform::GetSystemMessageText(hr);
  const std::u16string message =
      u"COM Error:\nDescription:\t" + text + u"\nError Message:\t" + text + u"\n";
  MessageBoxW(PageWindow(), message.c_str(), u"", MB_OK);
  return S_OK;
}

HRESULT CCommandWizardPage::FillCommandTypeList() {
  HRESULT hr = ResetList(QStringLiteral("ID"), QStringLiteral("Command Type"));
  if (FAILED(hr)) return hr;
  if (!commandTypes_) return E_POINTER;
  ComPtr<IXMLDOMNodeList> records;
  hr = RecordsOf(commandTypes_.Get(), u".//Record", records);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    if (records->get_item(i, record.ReleaseAndGetAddressOf()) != S_OK || !record) return E_FAIL;
    Bstr number;
    Bstr name;
    GetXmlAttribute(record.Get(), u"enum", number.Out());
    GetXmlAttribute(record.Get(), u"name", name.Out());
    AddRow(std::u16string(number.View()), std::u16string(name.View()));
  }
  return S_OK;
}

// Uses the document read by OnInitDialog instead of asking again. Failures while reading the
// records are shown to the operator, but a missing document is answered as E_POINTER.
HRESULT CCommandWizardPage::FillLeagueList() {
  HRESULT hr = ResetList(QStringLiteral("ID"), QStringLiteral("League Name"));
  if (FAILED(hr)) return hr;
  if (!leagues_) return E_POINTER;
  ComPtr<IXMLDOMNodeList> records;
  hr = RecordsOf(leagues_.Get(), u".//Record", records);
  if (FAILED(hr)) return ReportFillError(hr);
  auto& client = CSportsDBClient::Instance();
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) return ReportFillError(FAILED(hr) ? hr : E_FAIL);
    const std::u16string id = Text(record.Get(), u"LGID");
    // A type with a division (conference) step offers only leagues that
    // have them.
    if (wizard_.TypeVisits(CommandWizard::StepKind::Division) &&
        client.CountDivisions(id.c_str()) != S_OK)
      continue;
    // Anything but S_OK drops the league, so a failed count hides it just as a league without
    // conferences is hidden.
    if (wizard_.TypeVisits(CommandWizard::StepKind::Conference) &&
        client.CountConferences(id.c_str()) != S_OK)
      continue;
    AddRow(id, Text(record.Get(), u"DISP_NAME"));
  }
  return S_OK;
}

// Needs the league chosen in an earlier step. A success code other than S_OK, or a missing
// document, means no teams: the list stays empty and the step still succeeds, while a real failure
// is passed on.
HRESULT CCommandWizardPage::FillTeamList() {
  HRESULT hr = ResetList(QStringLiteral("ID"), QStringLiteral("Team Name"));
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMDocument> teams;
  hr = CSportsDBClient::Instance().SelectTeamsOfLeague(wizard_.league.c_str(),
                                                       teams.ReleaseAndGetAddressOf());
  if (hr != S_OK || !teams) return FAILED(hr) ? hr : S_OK;
  ComPtr<IXMLDOMNodeList> records;
  // This path takes Record elements directly below the root element, whatever the root is called;
  // the type and league lists search at any depth.
  hr = RecordsOf(teams.Get(), u"/child::node()/Record", records);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    if (records->get_item(i, record.ReleaseAndGetAddressOf()) != S_OK || !record) return E_FAIL;
    AddRow(Text(record.Get(), u"TMID"), Text(record.Get(), u"SHORTNAME"));
  }
  return S_OK;
}

HRESULT CCommandWizardPage::FillCompetitionList() {
  HRESULT hr = ResetList(QStringLiteral("ID"), QStringLiteral("Competition"));
  if (FAILED(hr)) return hr;
  auto& client = CSportsDBClient::Instance();
  ComPtr<IXMLDOMDocument> teams;
  hr = client.SelectTeamsOfLeague(wizard_.league.c_str(), teams.ReleaseAndGetAddressOf());
  // The teams serve only as a gate here: without them the list stays empty and the competitions
  // are not asked for.
  if (hr != S_OK || !teams) return FAILED(hr) ? hr : S_OK;
  ComPtr<IXMLDOMDocument> competitions;
  hr = client.SelectCompetitions(wizard_.league.c_str(), competitions.ReleaseAndGetAddressOf());
  if (hr != S_OK || !competitions) return FAILED(hr) ? hr : S_OK;
  ComPtr<IXMLDOMNodeList> records;
  hr = RecordsOf(competitions.Get(), u"/child::node()/Record", records);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    if (records->get_item(i, record.ReleaseAndGetAddressOf()) != S_OK || !record) return E_FAIL;
    const std::u16string home = Text(record.Get(), u"HNAME");
    const std::u16string visitor = Text(record.Get(), u"VNAME");
    // A competition lacking either name is left out, since its row text needs both: Lions at home
    // to Bears reads "Lions vs Bears".
    if (home.empty() || visitor.empty()) continue;
    AddRow(Text(record.Get(), u"COMPID"), home + u" vs " + visitor);
  }
  return S_OK;
}

// Lists the columns of the league's statistics table, whose name is the sport prefix followed by
// STATS; a prefix of FB would give FBSTATS. Without a prefix there is no table to look up, so an
// empty one fails like a failed lookup.
HRESULT CCommandWizardPage::FillFieldList() {
  HRESULT hr = ResetList(QStringLiteral("Table Name"), QStringLiteral("Field Name"));
  if (FAILED(hr)) return hr;
  auto& client = CSportsDBClient::Instance();
  Bstr prefix;
  hr = client.GetSportPrefix(wizard_.league.c_str(), prefix.Out());
  if (FAILED(hr) || prefix.View().empty()) return E_FAIL;
  const std::u16string table = std::u16string(prefix.View()) + u"STATS";
  ComPtr<IXMLDOMNode> node;
  hr = client.GetSchemaTableNode(table.c_str(), node.ReleaseAndGetAddressOf());
  if (hr != S_OK || !node) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IXMLDOMNodeList> names;
  // Selects the name attributes themselves, so each node's text is a field name.
  hr = RecordsOf(node.Get(), u".//Field/@name", names);
  if (FAILED(hr)) return hr;
  std::vector<std::u16string> fields;
  LONG count = 0;
  names->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> name;
    Bstr text;
    if (names->get_item(i, name.ReleaseAndGetAddressOf()) != S_OK || !name) return E_FAIL;
    name->get_text(text.Out());
    if (text.View().empty()) continue;
    fields.emplace_back(text.View());
    AddRow(table, fields.back());
  }
  // Reached only when every name was read, so a failure halfway leaves the wizard's fields as they
  // were although the grid already shows some rows.
  wizard_.ResetFields(fields);
  return S_OK;
}

HRESULT CCommandWizardPage::FillFormulaList() {
  HRESULT hr = ResetList(QStringLiteral("Field Name"), QStringLiteral("Formula"));
  if (FAILED(hr)) return hr;
  // The rows come from the wizard's collection, not from the grid just emptied, so formulas
  // collected earlier reappear when the operator returns to this step. A row that was never
  // completed does not.
  wizard_.Formulas().ForEach(
      [this](const std::u16string& name, const std::u16string& expression) { AddRow(name, expression); });
  return S_OK;
}

HRESULT CCommandWizardPage::FillConferenceList() {
  return FillGroupList(QStringLiteral("Conference Name"), &CSportsDBClient::SelectConferences,
                       u"CONFID");
}

HRESULT CCommandWizardPage::FillDivisionList() {
  return FillGroupList(QStringLiteral("Division Name"), &CSportsDBClient::SelectDivisions, u"DIVID");
}

// Shared by the conference and division lists, which differ in the client method called, the id
// field and the header. A failed query or read is shown in a message box and then counts as
// success; an answer other than S_OK that is no failure leaves the list empty without a message.
HRESULT CCommandWizardPage::FillGroupList(
    const QString& nameHeader,
    HRESULT (CSportsDBClient::*select)(LPCOLESTR, IXMLDOMDocument**, bool),
    const char16_t* idField) {
  HRESULT hr = ResetList(QStringLiteral("ID"), nameHeader);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMDocument> answer;
  hr = (CSportsDBClient::Instance().*select)(wizard_.league.c_str(),
                                             answer.ReleaseAndGetAddressOf(), true);
  if (FAILED(hr)) return ReportFillError(hr);
  if (hr != S_OK || !answer) return S_OK;
  ComPtr<IXMLDOMNodeList> records;
  hr = RecordsOf(answer.Get(), u"/child::node()/Record", records);
  if (FAILED(hr)) return ReportFillError(hr);
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    if (records->get_item(i, record.ReleaseAndGetAddressOf()) != S_OK || !record)
      return ReportFillError(E_FAIL);
    AddRow(Text(record.Get(), idField), Text(record.Get(), u"LONGNAME"));
  }
  return S_OK;
}

// ---- Building and applying ------------------------------------------------------------------

HRESULT CCommandWizardPage::CheckBuild() {
  // Only statistics types need a field or a formula; the others pass at once.
  if (!IsStatisticsType(wizard_.CommandType())) return S_OK;
  bool chosen = false;
  wizard_.Fields().ForEach([&](const std::u16string&, BYTE mark) {
    // The mark is tested by bit, so other bits in it do not matter, and one chosen field is
    // enough.
    chosen = chosen || (mark & CommandWizard::kChosen) != 0;
  });
  if (chosen || !wizard_.Formulas().Empty()) return S_OK;
  MessageBoxW(PageWindow(), u"Please choose at least one field or enter a formula.", u"Error", MB_OK);
  return E_INVALIDARG;
}

// Builds the command under the typed name, or the default name when the box is empty; a name of
// blanks counts as typed. built_ and finishedName_ change only after a complete success, so a
// failed build keeps the earlier command. MarkDirty is what lets ApplyPage act.
HRESULT CCommandWizardPage::BuildCommand() {
  std::u16string name;
  if (QWidget* page = PageWidget()) {
    if (auto* edit = platform::FindControl<QLineEdit>(page, IDC_WIZARD_NAME))
      name = edit->text().toStdU16String();
  }
  if (name.empty()) name = resources_.defaultName;
  ComPtr<IZLCACommand> command;
  const HRESULT hr = BuildWizardCommand(name.c_str(), command.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!command) return E_POINTER;
  built_ = std::move(command);
  finishedName_ = name;
  MarkDirty();
  return S_OK;
}

// Nothing to do is S_OK on a page that is not dirty, and S_FALSE when no object is being edited.
// Only the first object receives the command. The E_POINTER case comes before MarkClean, so the
// page stays dirty and can be applied again.
HRESULT CCommandWizardPage::ApplyPage(QWidget&) {
  if (!IsDirty()) return S_OK;
  if (Objects().empty()) return S_FALSE;
  ComPtr<IZLCACommand> target;
  if (!Objects().front() ||
      FAILED(Objects().front()->QueryInterface(IID_IZLCACommand, target.ReleaseAndGetVoidAddressOf())) ||
      !target || !built_)
    return E_POINTER;
  MarkClean();
  return CopyObjectState(target.Get(), built_.Get());
}
