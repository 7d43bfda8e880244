#include "CRLMXApp.h"

#include <unistd.h>

#include <QApplication>
#include <QEventLoop>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "CRLMXDlg.h"
#include "RlmxController.h"
#include "RlmxQtUi.h"
#include "platform/com.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Qt's messages while the application starts: shown once it has started,
// left out when the platform cannot start, so the line below stands alone.
std::vector<QString>& HeldMessages() {
  static std::vector<QString> messages;
  return messages;
}

void NoDisplayHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtFatalMsg) {
    HeldMessages().push_back(message);
    return;
  }
  static_cast<void>(
      ::write(STDERR_FILENO, CRLMXApp::kNoDisplayLine, sizeof CRLMXApp::kNoDisplayLine - 1));
  ::_exit(CRLMXApp::kNoDisplayExitCode);
}

}  // namespace

CRLMXApp::CRLMXApp(int& argc, char** argv)
    : CRLMXApp(argc, argv, nullptr, RlmxConfigPaths()) {}

CRLMXApp::CRLMXApp(int& argc, char** argv, std::unique_ptr<RlmxQtUi> ui, RlmxConfigPaths paths)
    : ui_(ui ? std::move(ui) : std::make_unique<RlmxQtUi>()) {
  if (!QApplication::instance()) {
    const QtMessageHandler previous = qInstallMessageHandler(NoDisplayHandler);
    ownApplication_ = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    for (const QString& message : HeldMessages())
      std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    HeldMessages().clear();
  }
  platform::RegisterGuiThreadLoop();
  comInitialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  controller_ = std::make_unique<RlmxController>(*ui_, std::move(paths));
}

CRLMXApp::~CRLMXApp() {
  dialog_.reset();
  loopsEnded_.reset();
  controller_.reset();
  ui_.reset();
  if (comInitialised_) CoUninitialize();
  if (ownApplication_) {
    platform::UnregisterGuiThreadLoop();
    ownApplication_.reset();
  }
}

bool CRLMXApp::DisplayAvailable() {
  return Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

bool CRLMXApp::Initialise() {
  dialog_ = std::make_unique<CRLMXDlg>(*controller_);
  // Its close waits for the start-up below.
  if (loopsEnded_) dialog_->OnSignal();
  ui_->SetOwner(dialog_.get());
  static_cast<void>(dialog_->Initialise());
  if (!dialog_->IsEnded()) dialog_->show();
  return dialog_->Handle() != nullptr;
}

int CRLMXApp::Run() {
  if (!dialog_) return 1;
  for (;;) {
    // Only this loop is on the stack here: the code after each modal loop a
    // signal ended (its window's Cancel path) has run, on a driver the
    // close had not yet let go.
    dialog_->RunPendingClose();
    if (dialog_->IsEnded()) return 0;
    QEventLoop loop;
    QObject::connect(dialog_.get(), &CRLMXDlg::ended, &loop, &QEventLoop::quit);
    QObject::connect(dialog_.get(), &CRLMXDlg::closePending, &loop, &QEventLoop::quit);
    loop.exec();
    // Ended, or the application's loops were told to quit.
    if (!dialog_->ClosePending()) return 0;
  }
}

void CRLMXApp::OnSignal() {
  if (dialog_) {
    dialog_->OnSignal();
  } else if (!loopsEnded_) {
    loopsEnded_ = std::make_unique<platform::ModalLoopsEnded>();
  }
}
