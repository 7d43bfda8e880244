// Helpers shared by the core's dialogs and property pages.
#pragma once

#include <QFont>

class QWidget;

// The widget's font with a bold weight: the title lines and headings of the
// core's dialogs and pages.
QFont BoldFontOf(QWidget* widget);
