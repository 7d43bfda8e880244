/*
 * Lays out a label and an empty combo box for a page with no state: it overrides no loading step,
 * and applying reports success without touching any held object.
 */
#include "CPPTimeDriver.h"

#include <QComboBox>
#include <QLabel>

#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"

namespace {

// Sizes are differences of converted edges, so rounding can't pull apart controls that touch in
// dialog units.
QRect Units(int x, int y, int width, int height) {
  const int left = platform::DialogUnitsToPixelsX(x);
  const int top = platform::DialogUnitsToPixelsY(y);
  return QRect(left, top, platform::DialogUnitsToPixelsX(x + width) - left,
               platform::DialogUnitsToPixelsY(y + height) - top);
}

}  // namespace

CPPTimeDriver::CPPTimeDriver() : PropertyPageBase(ThisModule(), {kDialogId, kTitleId}) {}

QWidget* CPPTimeDriver::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* label = new QLabel(QStringLiteral("Resolution:"), page);
  label->setGeometry(Units(7, 9, 50, 8));
  auto* list = new QComboBox(page);
  // Sorted, as the list was meant to be; nothing fills it.
  list->setInsertPolicy(QComboBox::InsertAlphabetically);
  platform::SetControlId(list, kResolutionListId);
  list->setGeometry(Units(60, 7, 100, 60));
  return page;
}

HRESULT CPPTimeDriver::ApplyPage(QWidget&) { return S_OK; }
