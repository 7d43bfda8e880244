// Dialog units over the font a dialog is drawn with, and drop-down combo
// boxes placed from template rectangles.
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>

#include <algorithm>

#include "platform/dialogrecord.h"
#include "platform/dialogunits.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

namespace platform {
namespace {

// The base units of the innermost open scope; empty when none is open.
thread_local QSize scopeUnits;

// The dialog font's base units, computed again only when the application's
// font changes.
QSize DialogFontUnits() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QSize(6, 13);
  thread_local QString key;
  thread_local QSize units;
  const QFont font = MapFont(QStringLiteral("MS Shell Dlg"), 8);
  if (units.isEmpty() || key != font.key()) {
    key = font.key();
    units = DialogBaseUnits(font);
  }
  return units;
}

QSize CurrentUnits() { return scopeUnits.isEmpty() ? DialogFontUnits() : scopeUnits; }

// A layout places the widget: its template rectangle no longer counts.
// A layout or a view (a cell's editor) places the widget: its template
// rectangle no longer counts.
bool PlacedByOthers(const QWidget* widget) {
  const QWidget* parent = widget->parentWidget();
  if (!parent) return true;
  if (parent->layout() && parent->layout()->indexOf(widget) >= 0) return true;
  return qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) != nullptr;
}

}  // namespace

QSize DialogBaseUnits(const QFont& font) {
  static const QString letters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const QFontMetrics metrics(font);
  // The dialog manager's rounding: half the width of 26 letters, rounded.
  const int width = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
  return QSize(std::max(width, 1), std::max(metrics.height(), 1));
}

DialogUnitScope::DialogUnitScope(const QFont& font) : DialogUnitScope(DialogBaseUnits(font)) {}

DialogUnitScope::DialogUnitScope(QSize baseUnits) : previous_(scopeUnits) {
  scopeUnits = baseUnits;
}

DialogUnitScope::~DialogUnitScope() { scopeUnits = previous_; }

int DialogUnitsToPixelsX(int units) noexcept { return MulDiv(units, CurrentUnits().width(), 4); }
int DialogUnitsToPixelsY(int units) noexcept { return MulDiv(units, CurrentUnits().height(), 8); }

void PlaceDropDown(QComboBox* combo, const QRect& rect) {
  if (!combo) return;
  const int field = combo->sizeHint().height();
  if (rect.height() <= field) {
    combo->setGeometry(rect);
    return;
  }
  const int item = std::max(combo->view() ? combo->view()->sizeHintForRow(0) : 0,
                            combo->fontMetrics().height() + 2);
  // A rectangle a little taller than the field gives the field alone: the
  // list keeps the style's own length rather than a single row.
  if (rect.height() - field < 2 * item) {
    combo->setGeometry(rect.x(), rect.y(), rect.width(), field);
    return;
  }
  // Some styles open a list of every item over the field; the template asks
  // for a list below it.
  if (combo->styleSheet().isEmpty())
    combo->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
  combo->setMaxVisibleItems(std::max(2, (rect.height() - field) / item));
  combo->setGeometry(rect.x(), rect.y(), rect.width(), field);
}

void FitDropDownsToFields(QWidget* container) {
  if (!container) return;
  for (QComboBox* combo : container->findChildren<QComboBox*>())
    if (!PlacedByOthers(combo)) PlaceDropDown(combo, combo->geometry());
}

}  // namespace platform
