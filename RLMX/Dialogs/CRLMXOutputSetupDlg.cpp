/*
 * Builds and runs a modal dialog that edits one output's settings and port. The settings are read
 * from the stream into model_ when the dialog is first shown, pass through the controls, and are
 * written back in OnOk. Rules about enabling and showing work on a snapshot: Capture takes it from
 * the controls, a rule changes it, and Apply puts it back. Port changes are made on a copy held in
 * port_, which CommitPort gives to the stream before the settings are written. Change handlers
 * stay idle until InitDialog sets initialized_.
 */
#include "CRLMXOutputSetupDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>

#include "CRLMXGridListCtrl.h"
#include "CShadedButton.h"
#include "CSpinnerIPE.h"
#include "CommandMap.h"
#include "FailureCause.h"
#include "OutputConstants.h"
#include "OutputSetupWrite.h"
#include "StreamPersistence.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/dialogrecord.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/registrar.h"
#include "platform/resources.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/wstring.h"

using namespace setup_ids;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace {

constexpr COLORREF kWhite = 0x00FFFFFF;
constexpr COLORREF kBlack = 0x00000000;
constexpr char16_t kWarningCaption[] = u"Relaymark 4000";

QRect Dlu(int x, int y, int w, int h) {
  return QRect(platform::DialogUnitsToPixelsX(x), platform::DialogUnitsToPixelsY(y),
               platform::DialogUnitsToPixelsX(w), platform::DialogUnitsToPixelsY(h));
}

QString Q(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
std::u16string U(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<size_t>(text.size()));
}

// An id of 0 marks a decoration that nothing looks up later: it gets a position but no control id.
// The pointer comes back so that creating, placing and storing fit in one expression.
template <class T>
T* Place(T* control, int id, const QRect& rect) {
  if (id != 0) platform::SetControlId(control, id);
  control->setGeometry(rect);
  return control;
}

// The command list keeps its check marks as cell text, "true" or "false"; this is the one test for
// a checked row.
bool IsTrue(const QString& text) { return text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0; }

// The numeric edits with their spins: edit id, spin id, range, text limit.
struct NumberField {
  int edit;
  int spin;
  int minimum;
  int maximum;
  // Counts characters, not value: the games edit takes two digits, so this limit alone would admit
  // 45 although the field's maximum is 28.
  int limit;
};
constexpr NumberField kNumberFields[] = {
    {kSignEdit, kSignSpin, 0, 99, 2},    {kGamesEdit, kGamesSpin, 1, 28, 2},
    {kHoldEdit, kHoldSpin, 1, 99, 2},    {kLinesEdit, kLinesSpin, 1, 99, 2},
    {kCharsEdit, kCharsSpin, 1, 999, 3}, {kLeadersEdit, kLeadersSpin, 1, 25, 2}};

// The ids whose state the rules read and set.
constexpr int kRuleControls[] = {
    kNotesDisabled, kNotesBasic, kNotesExpanded, kNotesGroup, kLinesLabel, kCharsLabel,
    kLinesEdit, kCharsEdit, kLinesSpin, kCharsSpin, kOneCommandPerFrame, kAllCommands,
    kGamesLabel, kGamesEdit, kGamesSpin, kBrightness, kLeadersEdit, kLeadersSpin, kLeadersLabel,
    kHoldEdit, kCommandList, kSignList, kPxgi, kSelectFrame, kUseSelectFrame, kUseStartSequence,
    kAllCaps, kInGameOnly, kSignLabel, kSignEdit, kSignSpin};

}  // namespace

// Only the widgets are made here. The stream is read at the first showEvent, which leaves the
// caller time to set the command map in between.
CRLMXOutputSetupDlg::CRLMXOutputSetupDlg(IZLStream* stream, std::u16string driverName,
                                         QWidget* parent)
    : QDialog(parent), stream_(stream), driver_(std::move(driverName)) {
  BuildControls();
}

CRLMXOutputSetupDlg::~CRLMXOutputSetupDlg() = default;

void CRLMXOutputSetupDlg::BuildControls() {
  // The record supplies just the size and the font; without it the size falls back to 297 by 350
  // dialog units. Control positions are the literal rectangles below, so a changed record does not
  // move them.
  const auto record = platform::LoadDialogRecord(ThisModule(), kDialogId);
  const int width = record ? record->width : 297;
  const int height = record ? record->height : 350;
  setFixedSize(platform::DialogUnitsToPixelsX(width), platform::DialogUnitsToPixelsY(height));
  if (record && !record->fontFace.empty())
    setFont(platform::MapFont(Q(record->fontFace), record->fontPoints));

  // Black behind everything, white text on the statics, boxes and radios;
  // the edits keep their own colours.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, platform::ToQColor(kBlack));
  palette.setColor(QPalette::WindowText, platform::ToQColor(kWhite));
  setPalette(palette);
  setAutoFillBackground(true);

  // Group boxes first, so the controls they frame lie above them.
  Place(new QGroupBox(QStringLiteral("Display Settings"), this), 0, Dlu(7, 77, 118, 124));
  Place(new QGroupBox(QStringLiteral("ERTD Configurations"), this), 0, Dlu(129, 88, 158, 78));
  controls_[kNotesGroup] =
      Place(new QGroupBox(QStringLiteral("Game Notes"), this), kNotesGroup, Dlu(129, 173, 158, 51));

  const auto check = [this](int id, const char* text, const QRect& rect) {
    auto* box = Place(new QCheckBox(QString::fromUtf8(text), this), id, rect);
    controls_[id] = box;
    return box;
  };
  // The radios all share this dialog as parent, and automatic exclusivity would treat such
  // siblings as one set. A button group for each group number, created on first use, keeps the
  // three choices independent of each other.
  const auto radio = [this](int id, int group, const char* text, const QRect& rect) {
    auto* button = Place(new QRadioButton(QString::fromUtf8(text), this), id, rect);
    button->setAutoExclusive(false);
    QButtonGroup*& buttons = radioGroups_[group];
    if (!buttons) buttons = new QButtonGroup(this);
    buttons->addButton(button);
    controls_[id] = button;
    return button;
  };
  const auto label = [this](int id, const char* text, const QRect& rect) {
    auto* l = Place(new QLabel(QString::fromUtf8(text), this), id, rect);
    if (id != 0) controls_[id] = l;
    return l;
  };
  // The pattern admits digits and also empty text, so no sign can be typed, but code that reads
  // the edit must cope with an empty one. TakeMembers and Capture pass a value to use in that
  // case.
  const auto numberEdit = [this](int id, const QRect& rect, bool right) {
    auto* edit = Place(new QLineEdit(this), id, rect);
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    if (right) edit->setAlignment(Qt::AlignRight);
    controls_[id] = edit;
    return edit;
  };
  // The partner edit is looked up in controls_, so numberEdit must already have run for it. The
  // range of 0 to 0 is a placeholder until InitDialog sets the real one.
  const auto spin = [this](int id, int partner, const QRect& rect) {
    auto* s = Place(new CSpinnerIPE(this, qobject_cast<QLineEdit*>(controls_[partner]), 0, 0), id,
                    rect);
    controls_[id] = s;
    return s;
  };

  check(kEnabled, "Enabled", Dlu(7, 9, 41, 10));
  label(0, "Name:", Dlu(7, 28, 22, 8));
  name_ = Place(new QLineEdit(this), kName, Dlu(30, 26, 196, 14));
  auto* port = Place(new CShadedButton(QStringLiteral("Port..."), this), kPort, Dlu(237, 26, 50, 14));
  label(0, "Output Type:", Dlu(7, 49, 44, 8));
  type_ = Place(new QComboBox(this), kTypeList, Dlu(52, 48, 173, 14));
  // The position in the combo box is the output type's number: InitDialog selects by it and OnOk
  // stores currentIndex as the type. The order of the names must therefore match the type
  // constants.
  for (const char16_t* typeName : kOutputTypeNames) type_->addItem(Q(typeName));
  // Adding the first item to an empty combo box selects it; -1 returns to no selection, so that no
  // type appears chosen before the settings are read.
  type_->setCurrentIndex(-1);

  radio(kOneCommandPerFrame, 1, "One Command Per Frame", Dlu(17, 93, 97, 10));
  radio(kAllCommands, 1, "All Commands Simultaneously", Dlu(17, 106, 109, 10));
  label(kLeadersLabel, "Total Leader Records to Show:", Dlu(10, 102, 57, 18))
      ->setAlignment(Qt::AlignRight | Qt::AlignTop);
  qobject_cast<QLabel*>(controls_[kLeadersLabel])->setWordWrap(true);
  numberEdit(kLeadersEdit, Dlu(68, 103, 40, 14), true);
  spin(kLeadersSpin, kLeadersEdit, Dlu(110, 103, 11, 14));
  gamesLabel_ = label(kGamesLabel, "Games To Show Per Command:", Dlu(9, 128, 58, 24));
  gamesLabel_->setAlignment(Qt::AlignRight | Qt::AlignTop);
  gamesLabel_->setWordWrap(true);
  numberEdit(kGamesEdit, Dlu(68, 129, 40, 14), true);
  gamesSpin_ = spin(kGamesSpin, kGamesEdit, Dlu(110, 130, 11, 14));
  label(0, "Hold Time:", Dlu(33, 159, 34, 8));
  numberEdit(kHoldEdit, Dlu(68, 156, 40, 14), true);
  spin(kHoldSpin, kHoldEdit, Dlu(110, 154, 11, 14));
  label(0, "Brightness:", Dlu(20, 175, 37, 8));
  brightness_ = Place(new QSlider(Qt::Horizontal, this), kBrightness, Dlu(13, 183, 104, 12));
  brightness_->setTickPosition(QSlider::TicksBelow);
  controls_[kBrightness] = brightness_;
  label(0, "Expanded Sign Configurations:", Dlu(8, 207, 100, 8));
  signList_ = Place(new CRLMXGridListCtrl(this), kSignList, Dlu(8, 218, 118, 100));
  controls_[kSignList] = signList_;

  check(kInGameOnly, "Show Only Final and in Progress Scores", Dlu(143, 65, 141, 10));
  check(kAllCaps, "Force Output Data to All Caps", Dlu(143, 77, 112, 10));
  check(kSelectFrame, "Enable Sequence/Frame Selection", Dlu(143, 98, 124, 10));
  radio(kUseSelectFrame, 2, "Use Select Frame (KRV-310)", Dlu(161, 109, 111, 10));
  radio(kUseStartSequence, 2, "Use Start Sequence (KRV-320)", Dlu(161, 120, 119, 10));
  check(kPxgi, "PXGI Mode", Dlu(143, 131, 52, 10));
  label(kSignLabel, "ERTD Sign Number:", Dlu(143, 145, 63, 8));
  numberEdit(kSignEdit, Dlu(209, 144, 40, 14), true);
  spin(kSignSpin, kSignEdit, Dlu(251, 145, 11, 14));
  radio(kNotesDisabled, 3, "Disabled", Dlu(140, 184, 43, 10));
  radio(kNotesBasic, 3, "Basic", Dlu(140, 197, 32, 10));
  radio(kNotesExpanded, 3, "Expanded", Dlu(140, 210, 48, 10));
  label(kLinesLabel, "Lines:", Dlu(216, 186, 20, 8));
  numberEdit(kLinesEdit, Dlu(237, 182, 32, 14), false);
  spin(kLinesSpin, kLinesEdit, Dlu(269, 182, 11, 14));
  label(kCharsLabel, "Chars/Line:", Dlu(198, 207, 38, 8));
  numberEdit(kCharsEdit, Dlu(237, 204, 32, 14), false);
  spin(kCharsSpin, kCharsEdit, Dlu(269, 204, 11, 14));
  label(0, "Choose Data For This Output:", Dlu(130, 234, 97, 8));
  commandList_ = Place(new CRLMXGridListCtrl(this), kCommandList, Dlu(130, 245, 157, 72));
  controls_[kCommandList] = commandList_;
  auto* ok = Place(new CShadedButton(QStringLiteral("OK"), this), IDOK, Dlu(86, 329, 50, 14));
  ok->setDefault(true);
  auto* cancel = Place(new CShadedButton(QStringLiteral("Cancel"), this), IDCANCEL,
                       Dlu(160, 329, 50, 14));
  // These three share space with the All Commands radio, so they start hidden. They are among the
  // rule controls, so a rule can change their visibility through the snapshot.
  for (int id : {kLeadersLabel, kLeadersEdit, kLeadersSpin}) controls_[id]->setVisible(false);

  connect(port, &QAbstractButton::clicked, this, [this] { OnPort(); });
  connect(ok, &QAbstractButton::clicked, this, [this] { OnOk(); });
  connect(cancel, &QAbstractButton::clicked, this, [this] { reject(); });
  // The sign list is not rebuilt here directly. When the rules change the number of games,
  // RunTypeRules writes it to the games edit, and that edit's textChanged signal rebuilds the
  // list.
  connect(type_, &QComboBox::currentIndexChanged, this, [this] {
    if (initialized_) RunTypeRules();
  });
  // This and the button handlers below listen to clicked rather than toggled: Apply calls
  // setChecked on the same buttons, and toggled would start the rules again from inside their own
  // result.
  connect(qobject_cast<QAbstractButton*>(controls_[kSelectFrame]), &QAbstractButton::clicked,
          this, [this] {
            OutputSetupControls c = Capture();
            OutputSetupRules::ApplySelectFrameRule(c);
            Apply(c);
          });
  connect(qobject_cast<QAbstractButton*>(controls_[kPxgi]), &QAbstractButton::clicked, this,
          [this] {
            OutputSetupControls c = Capture();
            OutputSetupRules::ApplyPxgiRule(c);
            Apply(c);
          });
  for (int id : {kNotesDisabled, kNotesBasic, kNotesExpanded}) {
    connect(qobject_cast<QAbstractButton*>(controls_[id]), &QAbstractButton::clicked, this,
            [this, id] {
              OutputSetupControls c = Capture();
              OutputSetupRules::ApplyGameNotesChoice(c, id == kNotesDisabled);
              Apply(c);
            });
  }
  for (int id : {kOneCommandPerFrame, kAllCommands}) {
    connect(qobject_cast<QAbstractButton*>(controls_[id]), &QAbstractButton::clicked, this,
            [this] {
              RunTypeRules();
              BuildSignList();
            });
  }
  connect(qobject_cast<QLineEdit*>(controls_[kGamesEdit]), &QLineEdit::textChanged, this,
          [this] { OnGamesChanged(); });
  // A changed check mark alters the number of checked commands, which feeds both the type rules
  // and the row count of the sign list, so both are worked out again, the rules first.
  connect(commandList_, &CRLMXGridListCtrl::itemChanged, this, [this] {
    if (filling_ || !initialized_) return;
    platform::WaitCursor wait;
    RunTypeRules();
    BuildSignList();
  });
}

void CRLMXOutputSetupDlg::showEvent(QShowEvent* event) {
  // A show event can come more than once in a dialog's life. Reading the settings again would
  // overwrite what the operator has typed, so the setup runs for the first one only.
  if (!initialized_) InitDialog();
  QDialog::showEvent(event);
}

void CRLMXOutputSetupDlg::InitDialog() {
  // 1. Caption and slider.
  setWindowTitle(QStringLiteral("Edit Port"));
  brightness_->setRange(0, 9);
  // 2. The settings, in the order the store is read.
  model_.Read(stream_.Get());
  qobject_cast<QAbstractButton*>(controls_[kSelectFrame])->setChecked(model_.selectFrame);
  qobject_cast<QAbstractButton*>(controls_[kPxgi])->setChecked(model_.pxgiMode);
  qobject_cast<QAbstractButton*>(controls_[kInGameOnly])->setChecked(model_.inGameOnly);
  qobject_cast<QAbstractButton*>(controls_[kAllCaps])->setChecked(model_.allCaps);
  {
    // A stored type outside the table is shown as no selection. OnOk then passes -1 to
    // TypeFitsDriver unless the operator picks a type.
    const QSignalBlocker blocker(type_);
    type_->setCurrentIndex(model_.outputType >= 0 && model_.outputType < OUTPUT_TYPE_COUNT
                               ? model_.outputType
                               : -1);
  }
  brightness_->setValue(model_.brightness);
  // 3. Spin ranges and text limits.
  for (const NumberField& field : kNumberFields) {
    qobject_cast<CSpinnerIPE*>(controls_[field.spin])->SetRange(field.minimum, field.maximum);
    qobject_cast<QLineEdit*>(controls_[field.edit])->setMaxLength(field.limit);
  }
  // 4, 5.
  OutputSetupControls c = Capture();
  OutputSetupRules::ApplyOpeningRules(c, model_.outputType);
  Apply(c);
  // 6. The stream's own name and enable flag (read with the settings).
  qobject_cast<QAbstractButton*>(controls_[kEnabled])->setChecked(model_.enabled);
  // 7. The command list.
  commandList_->SetKind(GRID_KIND_CHECKLIST);
  commandList_->SetOptions(GLO_ROWHEADER | GLO_EDITABLE | GLO_CHECKBOXES | GLO_ACTIVATEONFIRSTCLICK);
  commandList_->SetExtraRowHeight(3);
  // Column 0 is the row header. The code that reads this list relies on column 1 for the check
  // mark and column 2 for the command name, so a new column must not shift them.
  commandList_->InsertColumn(0, QString(), LVCFMT_LEFT, 20);
  commandList_->InsertColumn(1, QStringLiteral("Enabled"), LVCFMT_LEFT, 50);
  commandList_->InsertColumn(2, QStringLiteral("Command"), LVCFMT_LEFT, 160);
  FillCommandList();
  // 8. The sign list's columns, the members into the controls, the rules and
  // the sign list.
  signList_->SetKind(GRID_KIND_SIGNLIST);
  signList_->SetOptions(GLO_ROWHEADER | GLO_EDITABLE | GLO_ACTIVATEONFIRSTCLICK);
  signList_->SetExtraRowHeight(3);
  signList_->InsertColumn(0, QString(), LVCFMT_LEFT, 20);
  signList_->InsertColumn(1, QStringLiteral("Game"), LVCFMT_CENTER, 50);
  signList_->InsertColumn(2, QStringLiteral("Sign #"), LVCFMT_CENTER, 100);
  // Must be set before the next three calls, since BuildSignList returns at once while it is
  // false. PutMembers writes the games edit before the grouping radios, so the sign list built by
  // that edit's signal may rest on the old grouping; the BuildSignList call at the end settles it.
  initialized_ = true;
  PutMembers();
  RunTypeRules();
  BuildSignList();
  // 9. The drawn buttons.
  for (int id : {IDOK, IDCANCEL, kPort}) {
    // These three buttons are not kept in controls_, so they are looked up by their control id.
    if (auto* button = platform::FindControl<CShadedButton>(this, id)) {
      button->SetShade(CShadedButton::kShadeMetal, 8, 10, 0, 0);
      button->SetAlign(1);
    }
  }
  // 10. Drivers that write their own notes.
  c = Capture();
  OutputSetupRules::ApplyDriverNoteRule(c, driver_, false);
  Apply(c);
}

void CRLMXOutputSetupDlg::FillCommandList() {
  // Keeps the itemChanged handler from running the rules and rebuilding the sign list while the
  // rows are only partly written.
  filling_ = true;
  commandList_->DeleteAllItems();
  // Without a command map the list stays empty, which counts as 0 checked commands.
  if (commands_) {
    int row = 0;
    for (const auto& [cookie, entry] : *commands_) {
      Bstr name;
      if (entry.Command) static_cast<void>(entry.Command->get_Name(name.Out()));
      // SysStringLen gives 0 for a null BSTR, so a command that yields no name becomes a row with
      // empty text and no null pointer is read.
      const std::u16string command(name.Get() ? name.Get() : u"", SysStringLen(name.Get()));
      bool enabled = false;
      // The model's names are compared without regard to case, but the row shows the command's own
      // spelling, and that is what OnOk stores for a checked row.
      for (const std::u16string& own : model_.commandNames)
        enabled = enabled || platform::EqualsNoCase(own, command);
      commandList_->InsertItem(row, QString());
      commandList_->SetItemText(row, 1, enabled ? QStringLiteral("true") : QStringLiteral("false"));
      commandList_->SetItemText(row, 2, Q(command));
      ++row;
    }
  }
  filling_ = false;
}

// Copies the model into the edits and radios. It serves both the opening of the dialog and a
// refused OK, so the model must hold what the operator should see before it is called.
void CRLMXOutputSetupDlg::PutMembers() {
  name_->setText(Q(model_.name));
  const auto setNumber = [this](int id, LONG value) {
    qobject_cast<QLineEdit*>(controls_[id])->setText(QString::number(value));
  };
  setNumber(kHoldEdit, model_.holdTime);
  setNumber(kGamesEdit, model_.gamesToShow);
  setNumber(kSignEdit, model_.orrinSign);
  setNumber(kLinesEdit, model_.matrixLines);
  setNumber(kCharsEdit, model_.matrixChars);
  setNumber(kLeadersEdit, model_.topLeaders);
  // A radio's place in the list is its stored value: a grouping of 1 checks kAllCommands. An
  // exclusive group ignores the unchecking of its checked button, but checking another one
  // releases it. A value outside the list therefore leaves the group as it was.
  const auto setRadio = [this](std::initializer_list<int> ids, LONG value) {
    LONG n = 0;
    for (int id : ids) qobject_cast<QAbstractButton*>(controls_[id])->setChecked(n++ == value);
  };
  setRadio({kOneCommandPerFrame, kAllCommands}, model_.grouping);
  setRadio({kNotesDisabled, kNotesBasic, kNotesExpanded}, model_.gameNotes);
  setRadio({kUseSelectFrame, kUseStartSequence}, model_.seqSelFrame);
}

// The reverse of PutMembers. It overwrites the model before anything has been checked, which is
// why OnOk sets the old hold time and games number aside first.
void CRLMXOutputSetupDlg::TakeMembers() {
  model_.name = U(name_->text());
  const auto number = [this](int id, LONG whenEmpty) {
    return OutputSetupWrite::EditNumber(U(qobject_cast<QLineEdit*>(controls_[id])->text()),
                                        whenEmpty);
  };
  // An emptied hold time or games edit fails OK's check; the other numbers
  // keep what the dialog opened with.
  model_.holdTime = number(kHoldEdit, 0);
  model_.gamesToShow = number(kGamesEdit, 0);
  model_.orrinSign = number(kSignEdit, model_.orrinSign);
  model_.matrixLines = number(kLinesEdit, model_.matrixLines);
  model_.matrixChars = number(kCharsEdit, model_.matrixChars);
  model_.topLeaders = number(kLeadersEdit, model_.topLeaders);
  // Returns the place of the first checked radio. Apply can leave a group with none checked, and
  // then the value already in the model stays.
  const auto radioValue = [this](std::initializer_list<int> ids, LONG current) {
    LONG n = 0;
    for (int id : ids) {
      if (qobject_cast<QAbstractButton*>(controls_[id])->isChecked()) return n;
      ++n;
    }
    return current;
  };
  model_.grouping = radioValue({kOneCommandPerFrame, kAllCommands}, model_.grouping);
  model_.gameNotes = radioValue({kNotesDisabled, kNotesBasic, kNotesExpanded}, model_.gameNotes);
  model_.seqSelFrame = radioValue({kUseSelectFrame, kUseStartSequence}, model_.seqSelFrame);
}

OutputSetupControls CRLMXOutputSetupDlg::Capture() const {
  OutputSetupControls c;
  for (int id : kRuleControls) {
    const auto found = controls_.find(id);
    // A control that was not built gets no entry in the snapshot here.
    if (found == controls_.end()) continue;
    SetupControlState& state = c[id];
    state.enabled = found->second->isEnabled();
    // isHidden reports the control's own flag. isVisible is also false whenever the dialog itself
    // is not showing, and Apply would then hide each control captured in that state.
    state.visible = !found->second->isHidden();
    if (auto* button = qobject_cast<QAbstractButton*>(found->second)) state.checked = button->isChecked();
  }
  c.type = type_->currentIndex();
  c.checkedCommands = CheckedCommands();
  // An empty games edit counts as 0 here, the same value TakeMembers and BuildSignList use for it.
  c.games = OutputSetupWrite::EditNumber(
      U(qobject_cast<QLineEdit*>(controls_.at(kGamesEdit))->text()), 0);
  c.gamesMaximum = gamesSpin_->Maximum();
  c.gamesLabel = U(gamesLabel_->text());
  return c;
}

void CRLMXOutputSetupDlg::Apply(const OutputSetupControls& c) {
  for (const auto& [id, state] : c.controls) {
    QWidget* control = controls_.count(id) ? controls_.at(id) : nullptr;
    if (!control) continue;
    control->setEnabled(state.enabled);
    control->setVisible(state.visible);
    auto* button = qobject_cast<QAbstractButton*>(control);
    // Equal states are skipped, which spares the group handling below and needless signals.
    if (!button || button->isChecked() == state.checked) continue;
    // An exclusive group keeps its checked button: let go of it for the
    // moment so a rule can clear every radio of the group.
    QButtonGroup* group = button->group();
    if (group) group->setExclusive(false);
    button->setChecked(state.checked);
    if (group) group->setExclusive(true);
  }
  // The games number and its maximum are not put back here. RunTypeRules does that itself, so the
  // other callers of Apply leave the edit and its spin alone.
  gamesLabel_->setText(Q(c.gamesLabel));
}

void CRLMXOutputSetupDlg::RunTypeRules() {
  OutputSetupControls c = Capture();
  // Kept from before the rules so that the edit is rewritten only when they change the number; an
  // unconditional setText would disturb the cursor while the operator works.
  const LONG games = c.games;
  OutputSetupRules::ApplyTypeRules(c, driver_);
  Apply(c);
  gamesSpin_->SetRange(1, static_cast<int>(c.gamesMaximum));
  // If the edit reads 20 and the rules return 10, both the model and the edit become 10. The model
  // has to follow because OnOk puts its games number back after a refusal. With no type selected,
  // or with the type named here, the edit keeps its text.
  if (c.type >= 0 && c.type != OUTPUT_MLB_XML_TEXT_FILE && c.games != games) {
    model_.gamesToShow = c.games;
    qobject_cast<QLineEdit*>(controls_[kGamesEdit])->setText(QString::number(c.games));
  }
}

int CRLMXOutputSetupDlg::CheckedCommands() const {
  int checked = 0;
  for (int row = 0; row < commandList_->GetItemCount(); ++row)
    if (IsTrue(commandList_->GetItemText(row, 1))) ++checked;
  return checked;
}

// Starts the rows again from the model on each call. The row count comes from the games edit, the
// grouping and the number of checked commands, so a change to one of them calls for a rebuild.
void CRLMXOutputSetupDlg::BuildSignList() {
  if (!initialized_) return;
  signList_->DeleteAllItems();
  const LONG games = OutputSetupWrite::EditNumber(
      U(qobject_cast<QLineEdit*>(controls_[kGamesEdit])->text()), 0);
  const bool allCommands = qobject_cast<QAbstractButton*>(controls_[kAllCommands])->isChecked();
  const int rows = OutputSetupRules::SignRows(games, allCommands, CheckedCommands());
  for (int row = 0; row < rows; ++row) {
    signList_->InsertItem(row, QString());
    signList_->SetItemText(row, 1, QString::number(row + 1));
    // Rows beyond the stored sign numbers get their own game number. With 3 stored and 5 rows, the
    // first three show the stored texts and the last two show 4 and 5.
    signList_->SetItemText(row, 2, static_cast<size_t>(row) < model_.signNumbers.size()
                                       ? Q(model_.signNumbers[row])
                                       : QString::number(row + 1));
  }
}

void CRLMXOutputSetupDlg::OnGamesChanged() {
  // The sign list follows what is typed; the games member keeps the value
  // last shown, which a refused OK puts back.
  if (!initialized_) return;
  BuildSignList();
}

void CRLMXOutputSetupDlg::Warn(const std::u16string& text) {
  MessageBoxW(platform::HwndFromWidget(this), text.c_str(), kWarningCaption,
              MB_OK | MB_ICONEXCLAMATION);
}

void CRLMXOutputSetupDlg::OnPort() {
  CLSID clsid{};
  ComPtr<IZLSPropertySheet> sheet;
  // The property sheet is a separate COM object. If it cannot be created, or there is no stream to
  // copy, the method returns without a message and port_ is untouched.
  if (FAILED(CLSIDFromProgID(u"ZLStreams.ZLSConfig", &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSPropertySheet,
                              sheet.ReleaseAndGetVoidAddressOf())) ||
      !sheet || !stream_)
    return;
  Variant key(std::u16string_view(u"ShowValidPorts"));
  // -1 is the value of VARIANT_TRUE, passed as a short.
  static_cast<void>(sheet->PutNamedProperty(&key, Variant(static_cast<SHORT>(-1))));
  // The sheet works on a copy: its Apply must not reach the output's stream
  // before this dialog's OK. Each Port... edits a copy of what the last
  // finished one left (or of the output's stream), and only a Finish keeps
  // it: a cancelled sheet leaves the port as it was, and OK then leaves the
  // output's port alone.
  ComPtr<IZLStream> working;
  {
    ComPtr<IUnknown> copy;
    // A second visit continues from the port the last finished sheet left, so earlier changes are
    // not lost; the first visit starts from the output's own stream.
    IZLStream* from = port_ ? port_.Get() : stream_.Get();
    if (FAILED(CloneByStream(from, copy.ReleaseAndGetAddressOf(), IID_IZLStream)) ||
        FAILED(copy->QueryInterface(IID_IZLStream, working.ReleaseAndGetVoidAddressOf())))
      return;
  }
  const auto enabled = [this] {
    return qobject_cast<QAbstractButton*>(controls_[kEnabled])->isChecked() ? VARIANT_TRUE
                                                                            : VARIANT_FALSE;
  };
  // Lets the sheet open with the name and enable state now in this dialog, not those last saved.
  if (StreamHasType(working.Get())) {
    working->put_Name(Bstr(U(name_->text())).Get());
    working->put_Enable(enabled());
  }
  ComPtr<IUnknown> object;
  if (FAILED(working->QueryInterface(IID_IUnknown, object.ReleaseAndGetVoidAddressOf()))) return;
  IUnknown* objects[] = {object.Get()};
  if (FAILED(sheet->SetObjects(objects, 1))) return;
  // Anything but S_OK ends here, including success codes such as S_FALSE, so a FAILED test would
  // not be enough. The working copy is then released and port_ keeps its earlier value.
  if (sheet->Open(platform::HwndFromWidget(this), -1, -1, VARIANT_TRUE) != S_OK) return;
  port_ = std::move(working);
  // Finished: the name the sheet gave the port, when it gave one; otherwise
  // what the operator typed stays (a port that had no type before had no
  // name to show in the sheet). The other edits keep what was typed.
  Bstr name;
  if (SUCCEEDED(port_->get_Name(name.Out())) && SysStringLen(name.Get()) != 0) {
    model_.name.assign(name.Get(), SysStringLen(name.Get()));
    name_->setText(Q(model_.name));
  }
  // The sheet can tick the Enabled box but never clears it: a disabled port, or a failed read,
  // leaves the box as the operator set it.
  VARIANT_BOOL enable = VARIANT_FALSE;
  if (SUCCEEDED(port_->get_Enable(&enable)) && enable != VARIANT_FALSE)
    qobject_cast<QAbstractButton*>(controls_[kEnabled])->setChecked(true);
}

// Gives the port prepared in OnPort to the output's stream. True means there was nothing to copy
// or the copy succeeded; false means the operator has been told why and OnOk must stop before
// writing settings.
bool CRLMXOutputSetupDlg::CommitPort() {
  if (!port_) return true;
  // The output's port as it is: a copy that fails part way has already
  // replaced the transport, and this puts the earlier one back.
  ComPtr<IPersistStreamInit> persist;
  ComPtr<IStream> earlier;
  HRESULT kept = stream_->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf());
  // TRUE makes the memory stream own its memory, which is freed with the last reference.
  if (SUCCEEDED(kept)) kept = CreateStreamOnHGlobal(nullptr, TRUE, earlier.ReleaseAndGetAddressOf());
  // FALSE leaves the stream's dirty flag alone, since this copy is a fallback and not a real save.
  if (SUCCEEDED(kept)) kept = persist->Save(earlier.Get(), FALSE);
  // Success codes other than S_OK are refused too. FailureCause needs a failure to describe, so
  // E_FAIL stands in for them.
  if (kept != S_OK) {
    Warn(u"The output's port could not be kept aside while the new one is given to it (" +
         rlmx::FailureCause(FAILED(kept) ? kept : E_FAIL) + u"); nothing was changed.");
    return false;
  }
  VARIANT_BOOL open = VARIANT_FALSE;
  // Remembered because the stream is closed for the copy and should be reopened after a restore
  // only if it was open before. If get_IsOpen fails, the stream is treated as closed.
  const bool wasOpen = SUCCEEDED(stream_->get_IsOpen(&open)) && open != VARIANT_FALSE;
  // A stream changes its transport only while closed.
  if (wasOpen) stream_->Close();
  const HRESULT copied = CopyObjectState(stream_.Get(), port_.Get());
  if (FAILED(copied)) {
    // The output goes on with the port it had; the dialog stays, so the
    // operator can try again or cancel.
    const LARGE_INTEGER start{};
    // Save left the position at the end of the memory stream, so Load would find nothing without
    // this seek.
    earlier->Seek(start, STREAM_SEEK_SET, nullptr);
    const HRESULT restored = persist->Load(earlier.Get());
    if (FAILED(restored)) {
      Warn(u"The port that was set up could not be given to the output (" + rlmx::FailureCause(copied) +
           u"), nor its earlier port put back (" + rlmx::FailureCause(restored) +
           u"); set up the output's port again.");
      return false;
    }
    if (wasOpen) static_cast<void>(stream_->Open());
    Warn(u"The port that was set up could not be given to the output (" + rlmx::FailureCause(copied) +
         u"); the output keeps its earlier port.");
    return false;
  }
  // The output opens its new port itself (in the background where the
  // transport connects so, and logging a failure with its number).
  port_.Reset();
  return true;
}

void CRLMXOutputSetupDlg::OnOk() {
  // 1. The type against the driver.
  const LONG type = type_->currentIndex();
  // Comes first, before the model is touched, so a refusal here leaves nothing to put back.
  if (!OutputSetupWrite::TypeFitsDriver(type, driver_)) {
    Warn(kTypeDriverWarning);
    return;
  }
  // 2, 3. The numbers, with the two range checks.
  const LONG keptHold = model_.holdTime;
  const LONG keptGames = model_.gamesToShow;
  TakeMembers();
  model_.outputType = type;
  if (const auto warning = OutputSetupWrite::Validate(model_, driver_)) {
    Warn(warning->text);
    if (warning->focusId == kHoldEdit) model_.holdTime = keptHold;
    if (warning->focusId == kGamesEdit) model_.gamesToShow = keptGames;
    // Fields other than the refused one show what the operator typed, because TakeMembers has
    // already stored it in the model.
    PutMembers();
    if (auto* edit = qobject_cast<QLineEdit*>(controls_[warning->focusId])) {
      edit->setFocus(Qt::OtherFocusReason);
      edit->selectAll();
    }
    return;
  }
  // The port the sheet set up, then the settings, which live in its
  // transport: without one they would be dropped, so OK says so and stays.
  if (!CommitPort()) return;
  // Tested after CommitPort because a port set up in this session may be what gives the stream its
  // type.
  if (!StreamHasType(stream_.Get())) {
    Warn(kNoPortWarning);
    return;
  }
  // 4-6. Everything the controls hold, then the writes in their order.
  const auto checked = [this](int id) {
    return qobject_cast<QAbstractButton*>(controls_[id])->isChecked();
  };
  model_.enabled = checked(kEnabled);
  model_.selectFrame = checked(kSelectFrame);
  model_.pxgiMode = checked(kPxgi);
  model_.inGameOnly = checked(kInGameOnly);
  model_.allCaps = checked(kAllCaps);
  model_.brightness = brightness_->value();
  // The names are rebuilt from the checked rows, so unchecking a command removes it from the
  // model.
  model_.commandNames.clear();
  for (int row = 0; row < commandList_->GetItemCount(); ++row) {
    if (IsTrue(commandList_->GetItemText(row, 1)))
      model_.commandNames.push_back(U(commandList_->GetItemText(row, 2)));
  }
  model_.signNumbers.clear();
  for (int row = 0; row < signList_->GetItemCount(); ++row)
    model_.signNumbers.push_back(U(signList_->GetItemText(row, 2)));
  // Must follow CommitPort: the copy replaces the transport, and settings written to the old one
  // would go with it.
  OutputSetupWrite::Apply(stream_.Get(), model_);
  // 7.
  accept();
}

// Blocks until the dialog closes and returns what RunModal gives. The command map is set before
// the dialog is shown because InitDialog fills the list from it; the dialog holds only a pointer,
// so the map must stay alive during the call.
int RunOutputSetupDialogModal(QWidget* owner, IZLStream* stream, const std::u16string& driverName,
                              CommandMap* commands) {
  CRLMXOutputSetupDlg dialog(stream, driverName, owner);
  dialog.SetCommandMap(commands);
  return platform::RunModal(dialog);
}
