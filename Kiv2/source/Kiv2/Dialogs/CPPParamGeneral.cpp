/*
 * Shows the first held parameter's name and value as text and writes both back to every held
 * parameter on Apply. Loading turns the value into a string; applying goes the other way through
 * TypeValueField, which makes a typed variant from the edit's text. Both directions find the edits
 * by control id, so the ids set in CreatePageWidget must match the ones looked up later.
 */
#include "CPPParamGeneral.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "Kiv2.h"
#include "TypeValueText.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/conversions.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/variant.h"

namespace {

// The size is the difference of two converted edges, so rounding can't open a gap between controls
// that touch in dialog units.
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

// A null BSTR is a valid empty string and becomes an empty QString; otherwise the stored length is
// used, not the first terminator.
QString FromBstr(BSTR text) {
  return text ? QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text))) : QString();
}

// QString holds 16-bit units just as char16_t does, so the cast changes only the type; the length
// goes along explicitly.
platform::Bstr ToBstr(const QString& text) {
  return platform::Bstr(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                            static_cast<std::size_t>(text.size())));
}

}  // namespace

CPPParamGeneral::CPPParamGeneral() : PropertyPageBase(ThisModule(), {kDialogId, kTitleId}) {}

QWidget* CPPParamGeneral::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  Place(new QLabel(QStringLiteral("Name:"), page), 0, Units(7, 9, 40, 8));
  Place(new QLineEdit(page), kNameId, Units(50, 7, 152, 12));
  Place(new QLabel(QStringLiteral("Value:"), page), 0, Units(7, 29, 40, 8));
  Place(new QLineEdit(page), kValueId, Units(7, 41, 231, 26));
  // Shown as it always was; nothing reads or writes it.
  auto* optional = Place(new QCheckBox(QStringLiteral("Optional"), page), kOptionalId,
                         Units(7, 75, 60, 10));
  optional->setEnabled(false);
  platform::ChainFocusInCreationOrder(page);
  return page;
}

void CPPParamGeneral::LoadPage(QWidget& page) {
  auto* name = platform::FindControl<QLineEdit>(&page, kNameId);
  auto* value = platform::FindControl<QLineEdit>(&page, kValueId);
  // Both edits and an object must be there before anything is read; otherwise the page stays as it
  // was built.
  if (!name || !value || Objects().empty() || !Objects().front()) return;
  platform::ComPtr<IZLCAParameter> parameter;
  if (FAILED(Objects().front()->QueryInterface(IID_IZLCAParameter,
                                               parameter.ReleaseAndGetVoidAddressOf())) ||
      !parameter)
    return;
  platform::Bstr text;
  parameter->get_Name(text.Out());
  name->setText(FromBstr(text.Get()));
  platform::Variant current;
  parameter->get_Value(current.Out());
  // The conversion goes into a second variant, so the value read stays as it came. A 32-bit
  // integer 42 shows as "42"; a value with no string form leaves the edit alone.
  platform::Variant shown;
  if (SUCCEEDED(VariantChangeType(shown.Out(), &current, 0, VT_BSTR)) && shown.vt == VT_BSTR)
    value->setText(FromBstr(shown.bstrVal));
}

HRESULT CPPParamGeneral::ApplyPage(QWidget& page) {
  auto* name = platform::FindControl<QLineEdit>(&page, kNameId);
  if (!name) return S_OK;
  const platform::Bstr nameText = ToBstr(name->text());
  platform::Variant value;
  // The text is typed once, before the loop, so every parameter gets the same value. If that
  // fails, no parameter is touched, not even its name.
  if (FAILED(TypeValueField(&page, kValueId, value.Out()))) return S_OK;
  for (const auto& object : Objects()) {
    platform::ComPtr<IZLCAParameter> parameter;
    if (!object ||
        FAILED(object->QueryInterface(IID_IZLCAParameter, parameter.ReleaseAndGetVoidAddressOf())) ||
        !parameter)
      continue;
    parameter->put_Name(nameText.Get());
    parameter->put_Value(value);
  }
  return S_OK;
}
