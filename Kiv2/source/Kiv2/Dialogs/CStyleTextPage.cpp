/*
 * Creates the page's single label, converting its edges (3 to 40 across, 4 to 12 down) from dialog
 * units to pixels.
 */
#include "CStyleTextPage.h"

#include <QLabel>

#include "platform/dialogrecord.h"

void CStyleTextPage::CreateControls(QWidget* window) {
  auto* label = new QLabel(QStringLiteral("Font:"), window);
  const int left = platform::DialogUnitsToPixelsX(3);
  const int top = platform::DialogUnitsToPixelsY(4);
  label->setGeometry(left, top, platform::DialogUnitsToPixelsX(40) - left,
                     platform::DialogUnitsToPixelsY(12) - top);
}
