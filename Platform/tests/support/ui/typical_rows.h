// Lists as an operator sees them on a game day: every empty list of a window
// gets one or two rows of typical texts (a long team name, a 12:05 PM game,
// a two-digit score), so that a look at the window (the fit check, the
// gallery) sees its cells as well as its captions.
#pragma once

#include <QString>

class QWidget;

namespace platform::test {

// The text a cell under `caption` typically holds in row `row` (0 or 1); an
// empty caption (a row-header column) gives an empty text.
QString TypicalCellText(const QString& caption, int row);

// Fills each shown, empty list view under `root` whose model takes rows
// through the item-model interface with two typical rows; answers how many
// lists it filled.
int FillTypicalRows(QWidget& root);

}  // namespace platform::test
