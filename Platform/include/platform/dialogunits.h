// Dialog units over the font a dialog is drawn with, and drop-down combo
// boxes placed from their template rectangles.
//
// DialogUnitsToPixelsX/Y (platform/dialogrecord.h) convert as the dialog
// manager does: x = MulDiv(dlu, base x, 4), y = MulDiv(dlu, base y, 8), with
// the base units of the font the dialog is drawn with: the innermost
// DialogUnitScope open on this thread, else the dialog font (the
// application's face at 8 points, the font the templates name). Without a
// GUI application they are 6 x 13.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class QComboBox;
class QWidget;

namespace platform {

// The dialog base units of `font`, as the dialog manager computes them: the
// average width of the letters a-z A-Z (rounded) and the font's height.
QSize DialogBaseUnits(const QFont& font);

// While it lives, dialog units on this thread convert with the base units of
// `font` (or the given units): a dialog or page opens one with the font it is
// drawn with while it places its controls, so that its boxes grow with its
// text. Scopes nest; the innermost one counts.
class DialogUnitScope {
 public:
  explicit DialogUnitScope(const QFont& font);
  explicit DialogUnitScope(QSize baseUnits);
  ~DialogUnitScope();
  DialogUnitScope(const DialogUnitScope&) = delete;
  DialogUnitScope& operator=(const DialogUnitScope&) = delete;

 private:
  QSize previous_;
};

// A drop-down combo box's template rectangle holds its field and its open
// list: the box takes the rectangle's top, left and width and the standard
// field height, and its list opens below it with as many items as the rest
// of the rectangle holds.
void PlaceDropDown(QComboBox* combo, const QRect& rect);

// PlaceDropDown for each combo box in `container` (at its current geometry)
// that no layout or view places.
void FitDropDownsToFields(QWidget* container);

}  // namespace platform
