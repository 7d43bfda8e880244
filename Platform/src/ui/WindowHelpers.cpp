// The window helpers of platform/winuser.h over widgets.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/winuser.h"
#include "ui/GuiThreadCheck.h"

using platform::ui::RequireGuiThread;
using platform::ui::RequireWidget;

namespace {

// Carries out Win32 window calls on Qt widgets. Calls that take a handle to act on resolve it
// through RequireWidget, and without a widget they return FALSE, 0 or nullptr. Window text depends
// on the widget's kind: WindowText reads it and SetWindowTextW writes it, so a class added to one
// belongs in the other. GetSysColor needs no widget; it reads the application palette, or fixed
// colours while no application object exists.
QString FromWide(LPCWSTR text) {
  return text ? QString::fromUtf16(text) : QString();
}

// RECT's right and bottom lie one past the last pixel, while QRect::right() is the last pixel
// itself. With left 10 and width 100 this gives 110, where QRect::right() would give 109.
RECT ToRect(const QRect& r) {
  return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// The window test comes first, so a label or edit shown as a window of its own reports its title,
// not its content.
QString WindowText(QWidget* widget) {
  if (widget->isWindow()) return widget->windowTitle();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) return edit->toPlainText();
  if (auto* edit = qobject_cast<QTextEdit*>(widget)) return edit->toPlainText();
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
  return widget->windowTitle();
}

}  // namespace

// The result is the earlier visibility, not success: FALSE means the widget was hidden or the
// handle gave no widget.
BOOL ShowWindow(HWND window, int command) noexcept {
  QWidget* widget = RequireWidget(window, "ShowWindow");
  if (!widget) return FALSE;
  const bool wasVisible = widget->isVisible();
  widget->setVisible(command != SW_HIDE);
  return wasVisible ? TRUE : FALSE;
}

// Qt counts ancestors too: a child that was never hidden itself is still not visible while its
// parent is hidden.
BOOL IsWindowVisible(HWND window) noexcept {
  QWidget* widget = RequireWidget(window, "IsWindowVisible");
  return widget && widget->isVisible() ? TRUE : FALSE;
}

// TRUE means the widget was disabled before the call, so enabling an already enabled widget
// returns FALSE although it succeeded.
BOOL EnableWindow(HWND window, BOOL enable) noexcept {
  QWidget* widget = RequireWidget(window, "EnableWindow");
  if (!widget) return FALSE;
  const bool wasDisabled = !widget->isEnabled();
  widget->setEnabled(enable != FALSE);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) noexcept {
  QWidget* widget = RequireWidget(window, "IsWindowEnabled");
  return widget && widget->isEnabled() ? TRUE : FALSE;
}

// Fills screen coordinates. A top-level window includes its frame; a child has none, so its own
// origin is mapped to the screen and joined with its size.
BOOL GetWindowRect(HWND window, RECT* rect) noexcept {
  QWidget* widget = RequireWidget(window, "GetWindowRect");
  if (!widget) return FALSE;
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *rect = ToRect(widget->isWindow() ? widget->frameGeometry()
                                    : QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
  return TRUE;
}

// The widget's own coordinates, so the origin is 0, 0: a 200 by 100 widget gives {0, 0, 200, 100}.
BOOL GetClientRect(HWND window, RECT* rect) noexcept {
  QWidget* widget = RequireWidget(window, "GetClientRect");
  if (!widget) return FALSE;
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *rect = ToRect(widget->rect());
  return TRUE;
}

BOOL SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags) noexcept {
  QWidget* widget = RequireWidget(window, "SetWindowPos");
  if (!widget) return FALSE;
  // Each SWP_NO flag switches its step off, so flags of 0 do them all. Negative sizes are clamped
  // to 0.
  if (!(flags & SWP_NOSIZE)) widget->resize(std::max(cx, 0), std::max(cy, 0));
  if (!(flags & SWP_NOMOVE)) widget->move(x, y);
  if (!(flags & SWP_NOZORDER)) widget->raise();
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) noexcept {
  QWidget* widget = RequireWidget(window, "MoveWindow");
  if (!widget) return FALSE;
  widget->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
  // Only schedules a paint; the widget is redrawn when control returns to the event loop.
  if (repaint) widget->update();
  return TRUE;
}

HWND SetFocus(HWND window) noexcept {
  QWidget* widget = RequireWidget(window, "SetFocus");
  if (!widget) return nullptr;
  // Read before setFocus, which may change it, because the caller is owed the earlier holder.
  QWidget* previous = QApplication::focusWidget();
  widget->setFocus(Qt::OtherFocusReason);
  return platform::HwndFromWidget(previous);
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL) noexcept {
  QWidget* widget = RequireWidget(window, "InvalidateRect");
  if (!widget) return FALSE;
  // QRect's two-point constructor takes the last pixel inside, hence the minus one: left 0 and
  // right 10 become 0 to 9, width 10. A rectangle with equal edges becomes empty.
  if (rect)
    widget->update(QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)));
  else
    widget->update();
  return TRUE;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) noexcept {
  QWidget* widget = RequireWidget(window, "SetWindowTextW");
  if (!widget) return FALSE;
  const QString value = FromWide(text);
  if (widget->isWindow()) {
    widget->setWindowTitle(value);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(value);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(value);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(value);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
    plain->setPlainText(value);
  } else if (auto* rich = qobject_cast<QTextEdit*>(widget)) {
    // Set as plain text, so markup characters appear literally and WindowText reads them back.
    rich->setPlainText(value);
  } else if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo->isEditable()) {
    combo->setEditText(value);
  } else {
    widget->setWindowTitle(value);
  }
  return TRUE;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int size) noexcept {
  if (!buffer || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Terminated before the lookup, so a bad handle still leaves the caller a valid empty string.
  buffer[0] = 0;
  QWidget* widget = RequireWidget(window, "GetWindowTextW");
  if (!widget) return 0;
  const QString text = WindowText(widget);
  // One unit is kept for the terminator: "Hello" with size 4 copies "Hel" and returns 3.
  const int count = std::min<int>(static_cast<int>(text.size()), size - 1);
  std::memcpy(buffer, text.utf16(), static_cast<size_t>(count) * sizeof(WCHAR));
  buffer[count] = 0;
  return count;
}

// Counts UTF-16 units without the terminator; a buffer for the full text needs one more.
int GetWindowTextLengthW(HWND window) noexcept {
  QWidget* widget = RequireWidget(window, "GetWindowTextLengthW");
  return widget ? static_cast<int>(WindowText(widget).size()) : 0;
}

HWND GetActiveWindow() noexcept {
  if (!RequireGuiThread("GetActiveWindow")) return nullptr;
  return platform::HwndFromWidget(QApplication::activeWindow());
}

HWND GetDlgItem(HWND dialog, int id) noexcept {
  QWidget* widget = RequireWidget(dialog, "GetDlgItem");
  if (!widget) return nullptr;
  QWidget* control = platform::FindControl<QWidget>(widget, id);
  if (!control) {
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
  }
  return platform::HwndFromWidget(control);
}

int GetDlgCtrlID(HWND control) noexcept {
  QWidget* widget = RequireWidget(control, "GetDlgCtrlID");
  return widget ? platform::ControlId(widget) : 0;
}

BOOL EndDialog(HWND dialog, INT_PTR result) noexcept {
  // The cast passes null through, so a failed lookup and a widget that is no dialog share the
  // failure path below.
  auto* widget = qobject_cast<QDialog*>(RequireWidget(dialog, "EndDialog"));
  if (!widget) {
    // A wrong-thread error is kept, as it tells the caller more than an invalid handle would.
    if (GetLastError() != ERROR_INVALID_THREAD_ID) SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Stored before done(), which takes only an int and ends the dialog: a result of 0x100000001
  // would reach done() as 1, while the property keeps all 64 bits.
  widget->setProperty(platform::kEndDialogResultProperty, QVariant::fromValue<qlonglong>(result));
  widget->done(static_cast<int>(result));
  return TRUE;
}

COLORREF GetSysColor(int index) noexcept {
  if (!qApp) {
    switch (index) {
      case COLOR_WINDOW:
      case COLOR_HIGHLIGHTTEXT:
      case COLOR_BTNHIGHLIGHT:
        return RGB(255, 255, 255);
      case COLOR_BTNFACE:
        return RGB(240, 240, 240);
      default:
        return RGB(0, 0, 0);
    }
  }
  const QPalette palette = QGuiApplication::palette();
  // These defaults answer any index the switch does not list.
  QPalette::ColorRole role = QPalette::Window;
  QPalette::ColorGroup group = QPalette::Active;
  switch (index) {
    case COLOR_WINDOW: role = QPalette::Base; break;
    case COLOR_WINDOWTEXT: role = QPalette::Text; break;
    case COLOR_WINDOWFRAME: role = QPalette::WindowText; break;
    case COLOR_HIGHLIGHT: role = QPalette::Highlight; break;
    case COLOR_HIGHLIGHTTEXT: role = QPalette::HighlightedText; break;
    case COLOR_BTNFACE: role = QPalette::Button; break;
    case COLOR_BTNSHADOW: role = QPalette::Mid; break;
    // Grey text has no role of its own; it is the ordinary text colour from the disabled group.
    case COLOR_GRAYTEXT: role = QPalette::Text; group = QPalette::Disabled; break;
    case COLOR_BTNTEXT: role = QPalette::ButtonText; break;
    case COLOR_BTNHIGHLIGHT: role = QPalette::Light; break;
    case COLOR_3DDKSHADOW: role = QPalette::Shadow; break;
    default: break;
  }
  return platform::ToColorRef(palette.color(group, role));
}

namespace platform {

// A null handle, or one that no longer leads to a widget, falls back to the active window.
HWND OwnerOrActive(HWND window) noexcept {
  if (!RequireGuiThread("OwnerOrActive")) return nullptr;
  if (window && WidgetFromHwnd(window)) return window;
  return GetActiveWindow();
}

BOOL SetRedraw(HWND window, bool redraw) noexcept {
  QWidget* widget = RequireWidget(window, "SetRedraw");
  if (!widget) return FALSE;
  // Turning updates off suppresses painting during a batch of changes; turning them on again
  // schedules a repaint of the whole widget.
  widget->setUpdatesEnabled(redraw);
  if (redraw) widget->update();
  return TRUE;
}

}  // namespace platform
