/*
 * Edits one schema element through two edits and two combo boxes, loading from the first held
 * object and applying to every held one. The combo boxes carry the numeric value of each choice as
 * item data, so the visible words are only labels and the numbers are what travels to and from the
 * element. The occurrence choices are fixed when the page is built, while the data type choices
 * wait for LoadPage because they depend on the element.
 */
#include "CPPSchemaElem.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"

namespace {

// An element with this data type gets a locked list with one entry in place of the usual choices.
constexpr long kRecordType = 36;

// Edges are converted first and subtracted afterwards, which keeps adjoining controls aligned
// after rounding.
QRect Units(int x, int y, int width, int height) {
  const int left = platform::DialogUnitsToPixelsX(x);
  const int top = platform::DialogUnitsToPixelsY(y);
  return QRect(left, top, platform::DialogUnitsToPixelsX(x + width) - left,
               platform::DialogUnitsToPixelsY(y + height) - top);
}

template <class Widget>
Widget* Place(Widget* widget, int id, const QRect& geometry) {
  if (id) platform::SetControlId(widget, id);
  widget->setGeometry(geometry);
  return widget;
}

// Passes the length along, so an empty name needs no special case and an embedded null doesn't cut
// the text.
QString FromBstr(const platform::Bstr& text) {
  return QString::fromUtf16(text.View().data(), static_cast<qsizetype>(text.Length()));
}

platform::Bstr ToBstr(const QString& text) {
  return platform::Bstr(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                            static_cast<std::size_t>(text.size())));
}

// Finds the entry by its number, not its text. A value that no entry carries selects the first
// one, so a data type missing from the list shows as "none". The entries must already be in the
// list when this runs.
void SelectByData(QComboBox* list, long value) {
  const int index = list->findData(QVariant::fromValue(value));
  list->setCurrentIndex(index >= 0 ? index : 0);
}

// Reads the number back as long, the type the entries were stored with. A combo box without a
// selection, such as a data type list that was never filled, gives 0.
long SelectedData(QComboBox* list) {
  return list->currentIndex() >= 0 ? list->currentData().value<long>() : 0;
}

}  // namespace

CPPSchemaElem::CPPSchemaElem() : PropertyPageBase(ThisModule(), {kDialogId, kTitleId}) {}

QWidget* CPPSchemaElem::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  Place(new QLabel(QStringLiteral("Name:"), page), 0, Units(7, 9, 50, 8));
  Place(new QLineEdit(page), kNameId, Units(60, 7, 173, 12));
  Place(new QLabel(QStringLiteral("Display Name:"), page), 0, Units(7, 29, 50, 8));
  Place(new QLineEdit(page), kDisplayNameId, Units(60, 27, 173, 12));
  Place(new QLabel(QStringLiteral("Data Type:"), page), 0, Units(7, 49, 50, 8));
  Place(new QComboBox(page), kDataTypeId, Units(60, 47, 100, 60));
  Place(new QLabel(QStringLiteral("Occurs:"), page), 0, Units(7, 69, 50, 8));
  auto* occurs = Place(new QComboBox(page), kOccursId, Units(60, 67, 100, 60));
  // The numbers are handed to the element as ZLCASchemaOccurs on Apply, so they must stay in step
  // with that enumeration.
  occurs->addItem(QStringLiteral("single"), QVariant::fromValue(0L));
  occurs->addItem(QStringLiteral("multiple"), QVariant::fromValue(1L));
  platform::ChainFocusInCreationOrder(page);
  return page;
}

void CPPSchemaElem::LoadPage(QWidget& page) {
  auto* name = platform::FindControl<QLineEdit>(&page, kNameId);
  auto* display = platform::FindControl<QLineEdit>(&page, kDisplayNameId);
  auto* dataTypes = platform::FindControl<QComboBox>(&page, kDataTypeId);
  auto* occurs = platform::FindControl<QComboBox>(&page, kOccursId);
  if (!name || !display || !dataTypes || !occurs || Objects().empty()) return;
  platform::ComPtr<IZLCASchemaElement> element;
  if (!Objects().front() ||
      FAILED(Objects().front()->QueryInterface(IID_IZLCASchemaElement,
                                               element.ReleaseAndGetVoidAddressOf())) ||
      !element)
    return;
  platform::Bstr text;
  element->get_Name(text.Out());
  name->setText(FromBstr(text));
  platform::Bstr displayText;
  element->get_DisplayName(displayText.Out());
  display->setText(FromBstr(displayText));
  // Starts at single, so the list has a value to select even if the element doesn't supply one.
  ZLCASchemaOccurs occurrence = ZLCAOccursSingle;
  element->get_Occurrence(&occurrence);
  SelectByData(occurs, static_cast<long>(occurrence));
  LONG dataType = 0;
  element->get_DataType(&dataType);
  // Loading may happen more than once on the same page; without this the choices would pile up.
  dataTypes->clear();
  if (dataType == kRecordType) {
    // A record's type is fixed.
    dataTypes->addItem(QStringLiteral("record"), QVariant::fromValue(kRecordType));
    // The entry still carries the record number, so Apply reads that same number back from the
    // locked list.
    dataTypes->setCurrentIndex(0);
    dataTypes->setEnabled(false);
    return;
  }
  const struct {
    const char* text;
    long value;
  } types[] = {{"none", 0}, {"string", 8}, {"number", 3}, {"decimal", 5}, {"yes/no", 11}};
  for (const auto& type : types)
    dataTypes->addItem(QString::fromUtf8(type.text), QVariant::fromValue(type.value));
  // Data type 3, for example, is found at index 2 and shows "number".
  SelectByData(dataTypes, dataType);
}

HRESULT CPPSchemaElem::ApplyPage(QWidget& page) {
  auto* name = platform::FindControl<QLineEdit>(&page, kNameId);
  auto* display = platform::FindControl<QLineEdit>(&page, kDisplayNameId);
  auto* dataTypes = platform::FindControl<QComboBox>(&page, kDataTypeId);
  auto* occurs = platform::FindControl<QComboBox>(&page, kOccursId);
  if (!name || !display || !dataTypes || !occurs) return S_OK;
  const platform::Bstr nameText = ToBstr(name->text());
  const platform::Bstr displayText = ToBstr(display->text());
  // The controls are read once, before the loop, so all held elements receive the same four
  // values.
  const long occurrence = SelectedData(occurs);
  const long dataType = SelectedData(dataTypes);
  for (const auto& object : Objects()) {
    platform::ComPtr<IZLCASchemaElement> element;
    if (!object ||
        FAILED(object->QueryInterface(IID_IZLCASchemaElement,
                                      element.ReleaseAndGetVoidAddressOf())) ||
        !element)
      continue;
    // A record refuses a new data type and keeps its own: nothing to report.
    element->put_Name(nameText.Get());
    element->put_DisplayName(displayText.Get());
    element->put_Occurrence(static_cast<ZLCASchemaOccurs>(occurrence));
    element->put_DataType(dataType);
  }
  return S_OK;
}
