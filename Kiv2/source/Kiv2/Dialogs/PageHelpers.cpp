#include "PageHelpers.h"

#include <QWidget>

QFont BoldFontOf(QWidget* widget) {
  QFont font = widget ? widget->font() : QFont();
  font.setWeight(QFont::Bold);
  return font;
}
