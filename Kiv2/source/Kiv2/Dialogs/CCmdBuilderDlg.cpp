/*
 * Edits a working copy of one command in a modal dialog. The constructor builds the controls and
 * Fill loads them from the copy. Parameter and schema changes reach the copy at once, whereas
 * type, language, identifier and text are written to it only in OnOK; the caller's own command is
 * never changed here. The parameter handlers share setIndex_, the zero-based set on show, and a
 * change of it must be followed by FillParameters and RefreshSetControls, or the list and the
 * labels show different sets.
 */
#include "CCmdBuilderDlg.h"

#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "PageHelpers.h"
#include "TypeValueText.h"
#include "platform/bstr.h"
#include "platform/conversions.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/resources.h"
#include "platform/variant.h"
#include "platform/wstring.h"

namespace {

// The list's rows are as wide as the parameter page's fields.
constexpr int kColumnWidth = 150;
// A row's name is compared as far as the platform's path limit reads it.
constexpr int kNameLimit = 259;

// One combo box entry. The value travels as the item's data, so selection goes by value and not by
// position in the table.
struct Choice {
  const char16_t* text;
  LONG value;
};

// The first entry matters: SelectChoice falls back to it, so a type missing from this table is
// shown as Query.
constexpr Choice kCommandTypes[] = {
    {u"Query", ZLCACmdQuery},
    {u"Stored Command", ZLCACmdStored},
    {u"Method", ZLCACmdMethod},
    {u"Custom", ZLCACmdCustom},
};

// As with the types, the first entry is what an unlisted language is shown as.
constexpr Choice kLanguages[] = {
    {u"None", ZLCACmdLangNone}, {u"SQL", ZLCACmdLangSQL},       {u"XPath", ZLCACmdLangXPath},
    {u"XSLT", ZLCACmdLangXSLT}, {u"Custom", ZLCACmdLangCustom},
};

// A row of the parameter list; it holds one reference to its parameter for
// as long as it exists.
class ParameterRow : public QTreeWidgetItem {
 public:
  explicit ParameterRow(IZLCAParameter* parameter) : parameter_(parameter) {}
  // Borrowed: the pointer is good only while the row exists, unless the caller adds a reference.
  IZLCAParameter* Parameter() const { return parameter_.Get(); }

 private:
  platform::ComPtr<IZLCAParameter> parameter_;
};

// Accepts null, for which dynamic_cast yields null, so callers may pass a current item that does
// not exist. No reference is added to the result.
IZLCAParameter* ParameterOf(QTreeWidgetItem* row) {
  auto* parameterRow = dynamic_cast<ParameterRow*>(row);
  return parameterRow ? parameterRow->Parameter() : nullptr;
}

// Both edges are converted and then subtracted, so rounding cannot open a gap between neighbours.
// At 1.5 pixels a unit, rounded down, x 3 and width 3 give the edges 4 and 9, a width of 5.
QRect Units(int x, int y, int width, int height) {
  const int left = platform::DialogUnitsToPixelsX(x);
  const int top = platform::DialogUnitsToPixelsY(y);
  return QRect(left, top, platform::DialogUnitsToPixelsX(x + width) - left,
               platform::DialogUnitsToPixelsY(y + height) - top);
}

// An id of 0 is for controls that nothing looks up; the others can be found by their id, as OnAdd
// does with the value field.
template <class Widget>
Widget* Place(Widget* widget, int id, const QRect& geometry) {
  if (id) platform::SetControlId(widget, id);
  widget->setGeometry(geometry);
  return widget;
}

// Uses the stored length, so text after an embedded null character is kept; a null BSTR reads as
// an empty string.
QString FromBstr(BSTR text) {
  return text ? QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text))) : QString();
}

// The view borrows the string's buffer and carries its length, so an embedded null character does
// not cut the text short.
platform::Bstr ToBstr(const QString& text) {
  return platform::Bstr(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                            static_cast<std::size_t>(text.size())));
}

// The data is stored as int, and SelectChoice must wrap its value in the same type for findData to
// match.
void FillChoices(QComboBox* combo, std::span<const Choice> choices) {
  for (const Choice& choice : choices)
    combo->addItem(QString::fromUtf16(choice.text), QVariant::fromValue<int>(choice.value));
}

// The item whose data is `value`, else the first.
void SelectChoice(QComboBox* combo, LONG value) {
  const int index = combo->findData(QVariant::fromValue<int>(value));
  combo->setCurrentIndex(index >= 0 ? index : 0);
}

// A combo box without a current item has index -1 and answers 0.
LONG SelectedChoice(const QComboBox* combo) {
  return combo->currentIndex() >= 0 ? combo->currentData().toInt() : 0;
}

// The parameter's name and value into its row; a value that has no text
// keeps the row's earlier one.
void WriteRow(QTreeWidgetItem* row) {
  // A VT_EMPTY value converts to an empty string and so clears the cell; only a failed conversion
  // leaves the cell alone.
  IZLCAParameter* parameter = ParameterOf(row);
  if (!parameter) return;
  platform::Bstr name;
  parameter->get_Name(name.Out());
  row->setText(0, FromBstr(name.Get()));
  platform::Variant value;
  parameter->get_Value(value.Out());
  platform::Variant text;
  if (SUCCEEDED(VariantChangeType(text.Out(), &value, 0, VT_BSTR)) && text.vt == VT_BSTR)
    row->setText(1, FromBstr(text.bstrVal));
}

}  // namespace

// setIndex and identifierType are the builder's own fields, passed by reference, so they must
// outlive the dialog. What the dialog leaves in setIndex is the set the next Open starts with.
CCmdBuilderDlg::CCmdBuilderDlg(QWidget* owner, platform::ComPtr<IZLCACommand> command,
                               platform::ComPtr<IZLCACommand> working, LONG& setIndex,
                               VARTYPE& identifierType)
    : QDialog(owner),
      command_(std::move(command)),
      working_(std::move(working)),
      setIndex_(setIndex),
      identifierType_(identifierType) {
  // Caption, font and size come from the dialog record; without one the dialog keeps the inherited
  // font and measures 305 by 281 units.
  const auto record = platform::LoadDialogRecord(ThisModule(), kDialogId);
  setWindowTitle(record ? QString::fromStdU16String(record->caption)
                        : QStringLiteral("Command Builder"));
  if (record && !record->fontFace.empty())
    setFont(platform::MapFont(QString::fromStdU16String(record->fontFace), record->fontPoints));
  setFixedSize(platform::DialogUnitsToPixelsX(record ? record->width : 305),
               platform::DialogUnitsToPixelsY(record ? record->height : 281));

  Place(new QLabel(QStringLiteral("Command Type:"), this), 0, Units(7, 9, 58, 8));
  type_ = Place(new QComboBox(this), kTypeId, Units(68, 7, 100, 14));
  Place(new QLabel(QStringLiteral("Language:"), this), 0, Units(7, 27, 58, 8));
  language_ = Place(new QComboBox(this), kLanguageId, Units(68, 25, 100, 14));
  auto* icon = Place(new QLabel(this), 0, Units(277, 7, 21, 20));
  // Stays a null pixmap when the icon is missing or unreadable, which leaves the label blank.
  QPixmap picture;
  if (const auto data = platform::FindResourceData(ThisModule(), "ICON", kIconId))
    picture.loadFromData(data->data(), static_cast<uint>(data->size()));
  icon->setPixmap(picture);
  icon->setAlignment(Qt::AlignRight | Qt::AlignTop);

  Place(new QLabel(QStringLiteral("Command ID:"), this), 0, Units(7, 45, 58, 8));
  identifier_ = Place(new QLineEdit(this), kIdentifierId, Units(68, 43, 100, 12));
  Place(new QLabel(QStringLiteral("Command Text:"), this), 0, Units(7, 61, 60, 8));
  text_ = Place(new QPlainTextEdit(this), kTextId, Units(7, 71, 291, 54));
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab moves on to the next control instead of being typed into the command text.
  text_->setTabChangesFocus(true);

  Place(new QLabel(QStringLiteral("Parameters:"), this), 0, Units(7, 131, 60, 8));
  auto* frame = Place(new QFrame(this), 0, Units(7, 141, 291, 112));
  frame->setFrameStyle(QFrame::Box | QFrame::Plain);
  frame->setForegroundRole(QPalette::Mid);
  Place(new QLabel(QStringLiteral("Name:"), this), 0, Units(13, 150, 24, 8));
  paramName_ = Place(new QLineEdit(this), kParamNameId, Units(39, 148, 82, 12));
  Place(new QLabel(QStringLiteral("Value:"), this), 0, Units(127, 150, 24, 8));
  paramValue_ = Place(new QLineEdit(this), kParamValueId, Units(153, 148, 82, 12));
  auto* add = Place(new QPushButton(QStringLiteral("Add"), this), kAddId, Units(243, 147, 49, 14));
  auto* remove =
      Place(new QPushButton(QStringLiteral("Remove"), this), kRemoveId, Units(243, 165, 49, 14));
  auto* edit =
      Place(new QPushButton(QStringLiteral("Edit..."), this), kEditId, Units(243, 183, 49, 14));
  parameters_ = Place(new QTreeWidget(this), kParamListId, Units(13, 165, 222, 66));
  parameters_->setColumnCount(2);
  parameters_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
  parameters_->setHeaderHidden(true);
  parameters_->setRootIsDecorated(false);
  // Several rows may be selected for OnRemove, while OnEdit takes the current row alone.
  parameters_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  parameters_->setSelectionBehavior(QAbstractItemView::SelectRows);
  parameters_->setAllColumnsShowFocus(true);
  parameters_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  parameters_->header()->setStretchLastSection(false);
  parameters_->setColumnWidth(0, kColumnWidth);
  parameters_->setColumnWidth(1, kColumnWidth);
  parameters_->setFont(BoldFontOf(this));

  Place(new QLabel(QStringLiteral("Set:"), this), kSetLabelId, Units(13, 237, 16, 8));
  previousSet_ =
      Place(new QPushButton(QStringLiteral("<"), this), kPreviousSetId, Units(31, 235, 14, 12));
  // The number here and the count below are placeholders; RefreshSetControls replaces them when
  // Fill runs.
  setNumber_ = Place(new QLabel(QStringLiteral("9999"), this), kSetNumberId, Units(47, 237, 24, 8));
  setNumber_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  auto* nextSet =
      Place(new QPushButton(QStringLiteral(">"), this), kNextSetId, Units(73, 235, 14, 12));
  setCount_ =
      Place(new QLabel(QStringLiteral("of 9999"), this), kSetCountId, Units(91, 237, 50, 8));

  auto* schema =
      Place(new QPushButton(QStringLiteral("Schema"), this), kSchemaId, Units(7, 260, 50, 14));
  auto* ok = Place(new QPushButton(QStringLiteral("OK"), this), IDOK, Units(194, 260, 50, 14));
  auto* cancel =
      Place(new QPushButton(QStringLiteral("Cancel"), this), IDCANCEL, Units(248, 260, 50, 14));
  ok->setDefault(true);
  // With auto-default off, Enter does not press one of these just because it has the focus; it
  // goes to OK.
  for (QPushButton* button : {add, remove, edit, previousSet_, nextSet, schema, cancel})
    button->setAutoDefault(false);

  connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
  connect(edit, &QPushButton::clicked, this, [this] { OnEdit(); });
  connect(previousSet_, &QPushButton::clicked, this, [this] { OnPreviousSet(); });
  connect(nextSet, &QPushButton::clicked, this, [this] { OnNextSet(); });
  connect(schema, &QPushButton::clicked, this, [this] { OnSchema(); });
  // OK passes through OnOK, which gathers the fields before it accepts. Cancel rejects directly,
  // and the builder then writes nothing back.
  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // As the Edit... button's own command would arrive: after the click is done.
  connect(parameters_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) {
    QMetaObject::invokeMethod(
        this, [this] { OnEdit(); }, Qt::QueuedConnection);
  });

  // The combo boxes need their items before Fill can select one, and the focus chain needs the
  // controls to exist.
  FillChoices(type_, kCommandTypes);
  FillChoices(language_, kLanguages);
  Fill();
  platform::ChainFocusInCreationOrder(this);
}

CCmdBuilderDlg::~CCmdBuilderDlg() {
  // The rows and their references go before Qt takes the children apart.
  parameters_->blockSignals(true);
  // Destroying the rows releases their parameters. With signals blocked, no handler can run on a
  // dialog that is being taken apart.
  parameters_->clear();
}

// Loads the controls from the working copy. The locals start at Query and None, so a getter that
// sets nothing leaves a valid choice selected.
void CCmdBuilderDlg::Fill() {
  if (!working_) return;
  ZLCACommandType type = ZLCACmdQuery;
  working_->get_CommandType(&type);
  SelectChoice(type_, type);
  ZLCACommandLanguage language = ZLCACmdLangNone;
  working_->get_CommandLanguage(&language);
  SelectChoice(language_, language);

  platform::Variant identifier;
  working_->get_ElementID(identifier.Out());
  // Remembered before the identifier becomes text, because the field holds only characters. A
  // VT_I4 identifier 42 is shown as "42", and OnOK uses this type to turn it back into a number.
  identifierType_ = identifier.vt;
  platform::Variant shown;
  // An identifier that has no text form leaves the field as it is.
  if (SUCCEEDED(VariantChangeType(shown.Out(), &identifier, 0, VT_BSTR)) && shown.vt == VT_BSTR &&
      shown.bstrVal)
    identifier_->setText(FromBstr(shown.bstrVal));

  platform::Bstr text;
  working_->get_CommandText(text.Out());
  text_->setPlainText(FromBstr(text.Get()));

  FillParameters();
  RefreshSetControls();
}

// Rebuilds the list for the set in setIndex_; clearing first releases the parameters of the set
// shown before.
void CCmdBuilderDlg::FillParameters() {
  parameters_->clear();
  if (!working_) return;
  // Starts at 0, so a set for which no count is delivered shows an empty list.
  LONG count = 0;
  working_->get_ParamCount(setIndex_, &count);
  for (LONG i = 0; i < count; ++i) {
    // A parameter that cannot be fetched gets no row. A row's position is therefore no reliable
    // parameter index, and the handlers work with the row's own parameter or its name.
    platform::ComPtr<IZLCAParameter> parameter;
    if (SUCCEEDED(working_->get_ParamByIndex(setIndex_, i, parameter.ReleaseAndGetAddressOf())) &&
        parameter)
      AppendRow(parameter.Get());
  }
}

// The list owns the new row, and the row holds its own reference, so the caller may release the
// parameter afterwards.
QTreeWidgetItem* CCmdBuilderDlg::AppendRow(IZLCAParameter* parameter) {
  auto* row = new ParameterRow(parameter);
  parameters_->addTopLevelItem(row);
  WriteRow(row);
  return row;
}

// Turns the zero-based index into the number shown, and allows for a set that is on show but not
// stored yet.
void CCmdBuilderDlg::RefreshSetControls() {
  previousSet_->setEnabled(setIndex_ > 0);
  // Widened before 1 is added, so the largest LONG does not overflow.
  setNumber_->setText(QString::number(static_cast<qlonglong>(setIndex_) + 1));
  LONG sets = 0;
  // A command without sets, or one that cannot tell, counts as having one.
  if (!working_ || FAILED(working_->get_ParamSets(&sets)) || sets < 1) sets = 1;
  // The total is never below the number on show: with 2 sets stored and index 2, the labels read
  // "3" and "of 3".
  const qlonglong shown = std::max<qlonglong>(sets, static_cast<qlonglong>(setIndex_) + 1);
  setCount_->setText(QStringLiteral("of %1").arg(shown));
}

// At the first set the index stays at 0, and the list and labels are merely refreshed.
void CCmdBuilderDlg::OnPreviousSet() {
  if (setIndex_ > 0) --setIndex_;
  FillParameters();
  RefreshSetControls();
}

// Moving on creates nothing in the working copy. Past the last set the list is empty until OnAdd
// stores a parameter there, and the total follows the index.
void CCmdBuilderDlg::OnNextSet() {
  // The set past the last one is where a new set is started.
  if (setIndex_ < std::numeric_limits<LONG>::max()) ++setIndex_;
  FillParameters();
  RefreshSetControls();
}

// Gives an existing parameter a new value or creates one in the current set, depending on whether
// the list already shows the name. An empty name does nothing and keeps the typed value.
void CCmdBuilderDlg::OnAdd() {
  if (!working_) return;
  const QString name = paramName_->text();
  if (name.isEmpty()) return;
  platform::Variant value;
  // Must come before the fields are cleared, since it reads the value from the control itself; the
  // name was copied above.
  TypeValueField(this, kParamValueId, value.Out());
  paramName_->clear();
  paramValue_->clear();

  const platform::Bstr wanted = ToBstr(name);
  for (int i = 0; i < parameters_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = parameters_->topLevelItem(i);
    const platform::Bstr shown = ToBstr(row->text(0).left(kNameLimit));
    // Case is ignored: typing "ID" changes the row "Id" and adds no second parameter.
    if (_wcsicmp(shown.View().data(), wanted.View().data()) != 0) continue;
    // The value goes to the parameter the row holds, and the row is then read back from it, so the
    // list shows what the parameter accepted.
    if (IZLCAParameter* parameter = ParameterOf(row)) parameter->put_Value(value);
    WriteRow(row);
    return;
  }

  // Refused values leave the list unchanged. The set labels need no refresh after a success: with
  // index 2 on show they already counted 3 sets.
  if (FAILED(working_->put_ParamValue(setIndex_, wanted.Get(), value))) return;
  platform::ComPtr<IZLCAParameter> parameter;
  // Storing the value does not hand out the parameter, so it is fetched by name for the row to
  // hold.
  if (SUCCEEDED(working_->get_Param(setIndex_, wanted.Get(), parameter.ReleaseAndGetAddressOf())) &&
      parameter)
    AppendRow(parameter.Get());
}

// Removes the selected parameters from the working copy and their rows from the list.
void CCmdBuilderDlg::OnRemove() {
  if (!working_) return;
  // The first selected row again after each deletion: the rows move up.
  for (;;) {
    QTreeWidgetItem* selected = nullptr;
    for (int i = 0; i < parameters_->topLevelItemCount() && !selected; ++i)
      if (parameters_->topLevelItem(i)->isSelected()) selected = parameters_->topLevelItem(i);
    if (!selected) return;
    if (IZLCAParameter* parameter = ParameterOf(selected)) {
      // The parameter is asked for its name, because the row's text is only a copy made when the
      // row was last written.
      platform::Bstr name;
      parameter->get_Name(name.Out());
      working_->RemoveParam(setIndex_, name.Get());
    }
    // Deleting the item takes it out of the list and releases its parameter. Each pass removes one
    // row, so the loop ends.
    delete selected;
  }
}

// Serves the button and the double click. The latter arrives queued, so the current row is looked
// up when the call runs, and there may be none by then.
void CCmdBuilderDlg::OnEdit() {
  QTreeWidgetItem* row = parameters_->currentItem();
  IZLCAParameter* parameter = ParameterOf(row);
  if (!parameter) return;
  // The row's own reference keeps the parameter while the frame shows it.
  ShowObjectPropertyFrame(this, parameter, u"Parameter");
  // Read again in any case, since the frame's outcome is not examined.
  WriteRow(row);
}

// Edits the schema of the working copy, creating one if it has none; if neither step yields a
// schema, nothing is shown.
void CCmdBuilderDlg::OnSchema() {
  if (!working_) return;
  platform::ComPtr<IZLCASchema> schema;
  working_->get_Schema(schema.ReleaseAndGetAddressOf());
  if (!schema) working_->CreateSchema(schema.ReleaseAndGetAddressOf());
  if (!schema) return;
  ShowObjectPropertyFrame(this, schema.Get(), u"Schema");
  // Handed back whether it was fetched or created, so the working copy holds the schema that was
  // edited.
  working_->put_Schema(schema.Get());
}

// Moves the remaining fields into the working copy, drops empty sets and closes the dialog.
void CCmdBuilderDlg::OnOK() {
  if (command_ && working_) {
    working_->put_CommandType(static_cast<ZLCACommandType>(SelectedChoice(type_)));
    working_->put_CommandLanguage(static_cast<ZLCACommandLanguage>(SelectedChoice(language_)));
    // The temporary string lives until the end of the statement, long enough for the call.
    working_->put_CommandText(ToBstr(text_->toPlainText()).Get());

    platform::Variant identifier(ToBstr(identifier_->text()));
    // Text cannot usefully return to an empty, null or error type, so it stays a string then.
    // Otherwise the earlier type is tried: for VT_I4, "42" becomes the number 42, while "abc" does
    // not convert and is stored as a string.
    if (identifierType_ != VT_EMPTY && identifierType_ != VT_NULL && identifierType_ != VT_ERROR) {
      platform::Variant typed;
      if (SUCCEEDED(VariantChangeType(typed.Out(), &identifier, 0, identifierType_)))
        identifier = std::move(typed);
    }
    working_->put_ElementID(identifier);

    LONG sets = 0;
    working_->get_ParamSets(&sets);
    // Runs from the last set to the first, so that a removal can only shift sets already visited.
    // Going forward, removing set 1 of 0 to 2 could move set 2 into its place and skip it.
    for (LONG set = sets - 1; set >= 0; --set) {
      LONG count = 0;
      working_->get_ParamCount(set, &count);
      // A set may be empty because OnRemove took its last parameter; such sets are not passed on
      // to the caller's command.
      if (count < 1) working_->RemoveParams(set);
    }
  }
  // Ends the modal loop with the result on which CCmdBuilder::Open writes the working copy back.
  accept();
}
