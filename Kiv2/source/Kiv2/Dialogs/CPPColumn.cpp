/*
 * Builds a one-field form in code, fills its edit from the first held object and, on Apply, offers
 * the text to each held object that answers for IKiv2Column. The edit isn't kept in a member:
 * loading and applying look it up again by the control id it got at creation, so that id ties the
 * three steps together.
 */
#include "CPPColumn.h"

#include <QLabel>
#include <QLineEdit>

#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"

namespace {

// Converts both edges and takes the size as their difference, so controls that meet in dialog
// units also meet in pixels despite rounding. For x 7 and width 22 the right edge is the
// conversion of 29.
QRect Units(int x, int y, int width, int height) {
  const int left = platform::DialogUnitsToPixelsX(x);
  const int top = platform::DialogUnitsToPixelsY(y);
  return QRect(left, top, platform::DialogUnitsToPixelsX(x + width) - left,
               platform::DialogUnitsToPixelsY(y + height) - top);
}

template <class Widget>
Widget* Place(Widget* widget, int id, const QRect& geometry) {
  // Id 0 means a control nobody looks up, such as the label.
  if (id) platform::SetControlId(widget, id);
  widget->setGeometry(geometry);
  return widget;
}

// A null object or one without the interface gives a null pointer, which both callers test for.
platform::ComPtr<IKiv2Column> AsColumn(IUnknown* object) {
  platform::ComPtr<IKiv2Column> column;
  if (object) object->QueryInterface(IID_IKiv2Column, column.ReleaseAndGetVoidAddressOf());
  return column;
}

}  // namespace

CPPColumn::CPPColumn() : PropertyPageBase(ThisModule(), {kDialogId, kTitleId}) {}

QWidget* CPPColumn::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  Place(new QLabel(QStringLiteral("Name:"), page), 0, Units(7, 7, 22, 8));
  Place(new QLineEdit(page), kNameId, Units(7, 16, 152, 12));
  platform::ChainFocusInCreationOrder(page);
  return page;
}

void CPPColumn::LoadPage(QWidget& page) {
  auto* name = platform::FindControl<QLineEdit>(&page, kNameId);
  if (!name || Objects().empty()) return;
  const platform::ComPtr<IKiv2Column> column = AsColumn(Objects().front().Get());
  if (!column) return;
  platform::Bstr text;
  if (FAILED(column->get_Name(text.Out()))) return;
  name->setText(QString::fromUtf16(text.View().data(), static_cast<qsizetype>(text.Length())));
}

HRESULT CPPColumn::ApplyPage(QWidget& page) {
  auto* name = platform::FindControl<QLineEdit>(&page, kNameId);
  const std::u16string text = name ? name->text().toStdU16String() : std::u16string();
  const platform::Bstr value(text);
  // Each column answers for itself: one that refuses the name keeps its own.
  for (const auto& object : Objects())
    if (const platform::ComPtr<IKiv2Column> column = AsColumn(object.Get()))
      column->put_Name(value.Get());
  return S_OK;
}
