// The dialog runtime for Qt code: running dialogs for IDxx results, control
// ids, centring, keeping an object alive with its window, the wait cursor,
// font and colour mapping and the masked edit. Including this header makes a
// target a Qt Widgets user; code that never draws includes platform/winuser.h
// instead.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include "platform/types.h"
#include "platform/winuser.h"

class QDialog;
class QLineEdit;
struct IUnknown;

namespace platform {

// ---- Control ids -----------------------------------------------------------------
// Gives a control its id (its object name in decimal).
void SetControlId(QWidget* control, int id);
// The id of a control, 0 when its name is no id.
int ControlId(const QWidget* control) noexcept;

// The first descendant of `dialog` with that id and type, or null.
template <class T>
T* FindControl(QWidget* dialog, int id) {
  if (!dialog) return nullptr;
  return dialog->findChild<T*>(QString::number(id));
}

// ---- Modal dialogs -------------------------------------------------------------------
// The dialog property where EndDialog leaves its result for RunModal.
inline constexpr char kEndDialogResultProperty[] = "zlEndDialogResult";

// Runs dialog.exec() and answers the IDxx value it ended with: EndDialog's
// result, IDOK for accept(), IDCANCEL for reject(), the window frame's close
// button or Escape. While modal loops are ended (below) it shows nothing:
// the dialog is rejected and IDCANCEL answered at once.
int RunModal(QDialog& dialog);

// ---- The program's end -------------------------------------------------------------
// While one lives, no modal loop runs on the GUI thread. Those running when
// it is made end as their Cancel would, innermost first: popups closed,
// modal dialogs rejected (a dialog that refuses is ended as rejected all the
// same). One that begins later ends the same way: RunModal and the common
// dialogs answer Cancel and a message box its harmless answer (logged)
// without showing, and any other modal window or popup is ended as soon as
// it shows. For a program that is ending: nobody may be there to answer, and
// a loop left running would keep the program from its end. Made and
// destroyed on the GUI thread; they nest.
class ModalLoopsEnded {
 public:
  ModalLoopsEnded();
  ~ModalLoopsEnded();
  ModalLoopsEnded(const ModalLoopsEnded&) = delete;
  ModalLoopsEnded& operator=(const ModalLoopsEnded&) = delete;
};
// Whether a ModalLoopsEnded lives.
bool ModalLoopsAreEnded() noexcept;
// Whether a modal window or a popup is open on the GUI thread.
bool ModalWindowOpen() noexcept;

// The object holds one reference to itself while `window` exists; it is
// released when the window is destroyed. False for a null window or object.
bool KeepAliveWhileOpen(QWidget* window, IUnknown* object);

// Centres `dialog` over `owner`, kept inside the available geometry of the
// owner's screen; over the primary screen's available geometry when the
// owner is null, hidden or minimised.
void CenterOver(QWidget* dialog, QWidget* owner);

// Tab moves through the children of `container` in the order they were
// created (the control-parent behaviour of dialogs and pages).
void ChainFocusInCreationOrder(QWidget* container);

// ---- The wait cursor -------------------------------------------------------------------
// Shows the wait cursor while it lives; nested uses stack.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// ---- Fonts and colours ----------------------------------------------------------------
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;

// The font a dialog template's face stands for: the dialog faces ("MS Shell
// Dlg", "MS Shell Dlg 2", "MS Sans Serif") give the application font, the
// fixed faces ("Courier New", "Lucida Console") the system's fixed font,
// "Times New Roman" a serif font, any other face is asked of Qt by name.
// `points` <= 0 keeps the font's own size; weight >= FW_BOLD is bold.
QFont MapFont(const QString& face, int points, int weight = FW_NORMAL, bool italic = false,
              bool underline = false);

QColor ToQColor(COLORREF color);
COLORREF ToColorRef(const QColor& color);

// ---- Secrets -------------------------------------------------------------------------------
// Shows what is typed as bullets and keeps it off the clipboard's copy.
void MakeSecretEdit(QLineEdit* edit);

}  // namespace platform
