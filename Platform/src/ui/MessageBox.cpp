// Message boxes: a responder when one is installed, a QMessageBox on the GUI
// thread, and a log line with the harmless answer anywhere else (and while
// the program ends its modal loops), so that neither a worker thread nor a
// program that is ending waits for an operator who may not be there.
#include <QMessageBox>
#include <QPushButton>

#include <mutex>
#include <string>

#include "platform/log.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/threads.h"
#include "platform/unicode.h"
#include "platform/winuser.h"

namespace platform {
namespace {

std::mutex& ResponderMutex() {
  static std::mutex mutex;
  return mutex;
}

MessageBoxResponder& Responder() {
  static MessageBoxResponder responder;
  return responder;
}

std::string LogText(const MessageBoxRequest& request) {
  std::string text = Utf16ToUtf8(request.caption) + ": " + Utf16ToUtf8(request.text);
  std::string flat;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      flat += " / ";
    } else if (text[i] == '\n') {
      flat += " / ";
    } else {
      flat += text[i];
    }
  }
  return flat;
}

struct ButtonSet {
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton defaultButton;
  QMessageBox::StandardButton escapeButton;
};

ButtonSet ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Cancel};
    case MB_YESNOCANCEL:
      return {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes,
              QMessageBox::Cancel};
    case MB_YESNO:
      return {QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, QMessageBox::No};
    case MB_RETRYCANCEL:
      return {QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry, QMessageBox::Cancel};
    default:
      return {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok};
  }
}

QMessageBox::Icon IconOf(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

int ResultOf(QMessageBox::StandardButton button, UINT type) {
  switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Retry: return IDRETRY;
    default: return DefaultMessageBoxAnswer(type);
  }
}

int ShowBox(const MessageBoxRequest& request) {
  const ButtonSet set = ButtonsOf(request.type);
  QMessageBox box(IconOf(request.type), QString::fromStdU16String(request.caption),
                  QString::fromStdU16String(request.text), set.buttons,
                  WidgetFromHwnd(OwnerOrActive(request.owner)));
  box.setDefaultButton(set.defaultButton);
  box.setEscapeButton(set.escapeButton);
  box.exec();
  auto* clicked = box.clickedButton();
  if (!clicked) return DefaultMessageBoxAnswer(request.type);
  return ResultOf(box.standardButton(clicked), request.type);
}

}  // namespace

int DefaultMessageBoxAnswer(UINT type) noexcept {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;
  }
}

MessageBoxResponder SetMessageBoxResponder(MessageBoxResponder responder) {
  std::lock_guard lock(ResponderMutex());
  std::swap(Responder(), responder);
  return responder;
}

}  // namespace platform

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) noexcept {
  using namespace platform;
  try {
    const MessageBoxRequest request{owner, caption ? caption : u"Error", text ? text : u"", type,
                                    GetCurrentThreadId()};
    MessageBoxResponder responder;
    {
      std::lock_guard lock(ResponderMutex());
      responder = Responder();
    }
    if (responder) return responder(request);
    // Nobody is there to answer a box off the GUI thread, or once the
    // program has ended its modal loops.
    if (!IsGuiThread() || ModalLoopsAreEnded()) {
      PlatformLog(LogLevel::Warning, LogText(request));
      return DefaultMessageBoxAnswer(type);
    }
    return ShowBox(request);
  } catch (...) {
    return platform::DefaultMessageBoxAnswer(type);
  }
}
