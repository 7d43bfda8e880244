// Preloaded into the desktop program by its tests (LD_PRELOAD), with the
// descriptor of a pipe in ZL_WINDOW_PROBE_FD: writes "modal <title>" there
// whenever a modal window shows, so that a test knows what the program has
// open without looking at the screen. With ZL_WINDOW_PROBE_DO it also does
// what an operator would, once the main dialog has shown:
//   driver-configurations  clicks Driver Configurations (the driver's sheet)
//   edit-port              double-clicks the first output's row (Edit Port)
//   restore                chooses Restore in the window menu (its question)
// The program links nothing of this library: it reaches the program's
// windows through Qt alone, by their object names (the controls' ids).
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QMenu>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr char kDriverConfigurations[] = "1043";
constexpr char kOutputsList[] = "1014";
constexpr char kWindowMenu[] = "windowMenuItems";
constexpr int kRestoreCommand = 1110;

void Act(QWidget* dialog, const std::string& what) {
  if (what == "driver-configurations") {
    if (auto* button = dialog->findChild<QAbstractButton*>(kDriverConfigurations)) button->click();
  } else if (what == "edit-port") {
    if (QWidget* list = dialog->findChild<QWidget*>(kOutputsList))
      QMetaObject::invokeMethod(list, "gridDoubleClicked", Q_ARG(int, 0), Q_ARG(int, 0));
  } else if (what == "restore") {
    if (auto* menu = dialog->findChild<QMenu*>(kWindowMenu)) {
      for (QAction* action : menu->actions())
        if (action->data().toInt() == kRestoreCommand) action->trigger();
    }
  }
}

class WindowProbe final : public QObject {
 public:
  WindowProbe(int fd, std::string action) : fd_(fd), action_(std::move(action)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow()) return false;
    // Once shown: a dialog may set its title as it shows.
    if (widget->isModal()) {
      QTimer::singleShot(0, widget, [this, widget] {
        Say("modal " + widget->windowTitle().toStdString() + "\n");
      });
    }
    if (!action_.empty() && std::strcmp(widget->metaObject()->className(), "CRLMXDlg") == 0) {
      // From the program's loop, once the start-up that showed it is over.
      QTimer::singleShot(0, widget,
                         [widget, action = std::exchange(action_, {})] { Act(widget, action); });
    }
    return false;
  }

 private:
  void Say(const std::string& line) { static_cast<void>(::write(fd_, line.data(), line.size())); }

  int fd_;
  std::string action_;
};

void InstallProbe() {
  const char* fd = std::getenv("ZL_WINDOW_PROBE_FD");
  if (!fd || !*fd || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  const char* action = std::getenv("ZL_WINDOW_PROBE_DO");
  auto* probe = new WindowProbe(std::atoi(fd), action ? action : "");
  probe->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(probe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
