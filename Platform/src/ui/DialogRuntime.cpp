// The dialog runtime of platform/qt_dialogs.h, beeps and the beep hook.
#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/com.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "ui/GuiThreadCheck.h"

namespace platform {
namespace {

std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}

BeepHook& Hook() {
  static BeepHook hook;
  return hook;
}

// How many ModalLoopsEnded live.
std::atomic<int> endedLoops{0};

bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// Ends the open popups and modal windows, the innermost first: a popup
// above any modal window, then the modal window on top.
void EndOpenModalWindows() {
  if (!HaveWidgets()) return;
  // A window that would not go is hidden, so no round comes back to it.
  for (int round = 0; round < 1000; ++round) {
    QWidget* top = QApplication::activePopupWidget();
    if (!top) top = QApplication::activeModalWidget();
    if (!top) return;
    // Its own Cancel may delete it.
    const QPointer<QWidget> window(top);
    if (auto* dialog = qobject_cast<QDialog*>(top)) {
      dialog->reject();
      if (window && window->isVisible()) dialog->done(QDialog::Rejected);
    } else {
      top->close();
    }
    if (window && window->isVisible()) window->hide();
  }
}

// Ends a modal window or popup that shows while modal loops are ended. Not
// while it shows: exec() shows its dialog before it makes the loop that
// done() ends, so a dialog ended then would leave exec() in a loop nothing
// ends.
class ModalWindowWatch final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      const auto* widget = static_cast<QWidget*>(watched);
      if (widget->isWindow() && (widget->isModal() || widget->windowType() == Qt::Popup))
        QMetaObject::invokeMethod(
            this, [] { EndOpenModalWindows(); }, Qt::QueuedConnection);
    }
    return false;
  }
};

std::unique_ptr<ModalWindowWatch>& Watch() {
  static std::unique_ptr<ModalWindowWatch> watch;
  return watch;
}

}  // namespace

void SetControlId(QWidget* control, int id) {
  if (control) control->setObjectName(QString::number(id));
}

int ControlId(const QWidget* control) noexcept {
  if (!control) return 0;
  bool ok = false;
  const int id = control->objectName().toInt(&ok);
  return ok ? id : 0;
}

int RunModal(QDialog& dialog) {
  dialog.setProperty(kEndDialogResultProperty, QVariant());
  if (ModalLoopsAreEnded()) {
    dialog.reject();
    return IDCANCEL;
  }
  const int result = dialog.exec();
  const QVariant ended = dialog.property(kEndDialogResultProperty);
  if (ended.isValid()) return static_cast<int>(ended.toLongLong());
  return result == QDialog::Accepted ? IDOK : IDCANCEL;
}

ModalLoopsEnded::ModalLoopsEnded() {
  if (endedLoops.fetch_add(1) == 0 && HaveWidgets()) {
    Watch() = std::make_unique<ModalWindowWatch>();
    QCoreApplication::instance()->installEventFilter(Watch().get());
  }
  EndOpenModalWindows();
}

ModalLoopsEnded::~ModalLoopsEnded() {
  if (endedLoops.fetch_sub(1) == 1) Watch().reset();
}

bool ModalLoopsAreEnded() noexcept { return endedLoops.load() > 0; }

bool ModalWindowOpen() noexcept {
  return HaveWidgets() && (QApplication::activePopupWidget() || QApplication::activeModalWidget());
}

bool KeepAliveWhileOpen(QWidget* window, IUnknown* object) {
  if (!window || !object) return false;
  object->AddRef();
  QObject::connect(window, &QObject::destroyed, [object] { object->Release(); });
  return true;
}

void CenterOver(QWidget* dialog, QWidget* owner) {
  if (!dialog) return;
  const bool useOwner = owner && owner->isVisible() && !owner->isMinimized();
  QScreen* screen = useOwner ? owner->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QPoint centre = useOwner ? owner->frameGeometry().center() : area.center();
  const QSize size = dialog->frameGeometry().size().expandedTo(dialog->size());
  QPoint topLeft(centre.x() - size.width() / 2, centre.y() - size.height() / 2);
  // Keep it on the screen: the right and bottom edges first, so that a dialog
  // larger than the area shows its top-left corner.
  topLeft.setX(std::max(area.left(), std::min(topLeft.x(), area.right() + 1 - size.width())));
  topLeft.setY(std::max(area.top(), std::min(topLeft.y(), area.bottom() + 1 - size.height())));
  dialog->move(topLeft);
}

void ChainFocusInCreationOrder(QWidget* container) {
  if (!container) return;
  QWidget* previous = nullptr;
  for (QWidget* child : container->findChildren<QWidget*>()) {
    // A combo box's popup list is a window of its own: Tab never goes there.
    if (!(child->focusPolicy() & Qt::TabFocus) || child->window() != container->window()) continue;
    if (previous) QWidget::setTabOrder(previous, child);
    previous = child;
  }
}

WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }

QFont MapFont(const QString& face, int points, int weight, bool italic, bool underline) {
  QFont font;
  const QString name = face.trimmed();
  if (name.compare(u"MS Shell Dlg", Qt::CaseInsensitive) == 0 ||
      name.compare(u"MS Shell Dlg 2", Qt::CaseInsensitive) == 0 ||
      name.compare(u"MS Sans Serif", Qt::CaseInsensitive) == 0 || name.isEmpty()) {
    font = QApplication::font();
  } else if (name.compare(u"Courier New", Qt::CaseInsensitive) == 0 ||
             name.compare(u"Lucida Console", Qt::CaseInsensitive) == 0) {
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  } else if (name.compare(u"Times New Roman", Qt::CaseInsensitive) == 0) {
    font = QFont(name);
    font.setStyleHint(QFont::Serif);
  } else {
    font = QFont(name);
  }
  if (points > 0) font.setPointSize(points);
  if (weight > 0) font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
  font.setItalic(italic);
  font.setUnderline(underline);
  return font;
}

QColor ToQColor(COLORREF color) {
  return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

COLORREF ToColorRef(const QColor& color) {
  const QColor rgb = color.toRgb();
  return RGB(static_cast<BYTE>(rgb.red()), static_cast<BYTE>(rgb.green()),
             static_cast<BYTE>(rgb.blue()));
}

void MakeSecretEdit(QLineEdit* edit) {
  if (!edit) return;
  edit->setEchoMode(QLineEdit::Password);
  edit->setInputMethodHints(edit->inputMethodHints() | Qt::ImhHiddenText | Qt::ImhSensitiveData |
                            Qt::ImhNoPredictiveText);
}

BeepHook SetBeepHook(BeepHook hook) {
  std::lock_guard lock(HookMutex());
  std::swap(Hook(), hook);
  return hook;
}

}  // namespace platform

BOOL MessageBeep(UINT type) noexcept {
  try {
    platform::BeepHook hook;
    {
      std::lock_guard lock(platform::HookMutex());
      hook = platform::Hook();
    }
    if (hook) hook(type);
  } catch (...) {
  }
  if (qApp && platform::IsGuiThread()) QApplication::beep();
  return TRUE;
}
