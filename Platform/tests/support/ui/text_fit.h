// The look of a dialog or page, checked the way an operator sees it: every
// label, button, check box, radio button and group box shows its whole text
// in its own rectangle (measured with the widget's own font), and no two
// sibling controls lie on each other (a group box and the controls it frames
// excepted), every control lies inside the window or container holding it,
// and each list's columns show their whole captions and the whole texts of
// their first row's cells (a column of fixed width elides them with a
// tooltip instead).
#pragma once

#include <QString>

#include <string>
#include <vector>

class QWidget;

namespace platform::test {

// One line per fault, naming `window`, the control's id (or class) and its
// text; empty when everything fits. Hidden controls are left out. The
// controls `framingIds` frame the controls over them as a group box does (a
// tab window whose pages' controls are the dialog's own).
std::vector<std::string> TextFitFaults(QWidget& root, const QString& window,
                                       const std::vector<int>& framingIds = {});

}  // namespace platform::test
