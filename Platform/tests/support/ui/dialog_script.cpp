/*
 * Drives a modal dialog that the called code opens itself, and adds further actions for scripts.
 * RunWithDialogImpl sets an application-wide event filter, which catches the first modal dialog
 * shown and queues the script on it; RunNext then performs one action per timer turn. Filter,
 * timers and time limit share one Driven, whose seen flag tells a dialog that has come and gone
 * from one that never appeared.
 */
#include "dialog_script.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <memory>

#include "test_support.h"

namespace platform::test {
namespace {

struct Driven {
  QPointer<QDialog> dialog;
  std::vector<DialogAction> actions;
  size_t next = 0;
  bool seen = false;
};

void RunNext(const std::shared_ptr<Driven>& state) {
  if (!state->dialog || !state->dialog->isVisible() || state->next >= state->actions.size())
    return;
  DialogAction action = state->actions[state->next++];
  action(*state->dialog);
  // The action may have destroyed the dialog, in which case the QPointer is null by now.
  if (state->dialog)
    QTimer::singleShot(0, state->dialog.data(), [state] { RunNext(state); });
}

// Picks up the first modal dialog shown while the call runs.
class ModalWatcher final : public QObject {
 public:
  explicit ModalWatcher(std::shared_ptr<Driven> state) : state_(std::move(state)) {
    // A filter on the application object sees the events of all widgets, so the dialog need not be
    // known in advance.
    qApp->installEventFilter(this);
  }
  ~ModalWatcher() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Once seen is set, later dialogs are left alone, so a nested one opened by an action does not
    // take over the script.
    if (event->type() == QEvent::Show && !state_->seen) {
      auto* dialog = qobject_cast<QDialog*>(watched);
      if (dialog && dialog->isWindow() && dialog->isModal()) {
        state_->seen = true;
        state_->dialog = dialog;
        auto state = state_;
        // The dialog is only being shown at this point; the timer lets the first action wait until
        // an event loop runs, normally the dialog's own.
        QTimer::singleShot(0, dialog, [state] { RunNext(state); });
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::shared_ptr<Driven> state_;
};

}  // namespace

namespace detail {

void RunWithDialogImpl(const std::function<void()>& call, std::vector<DialogAction> script,
                       std::chrono::milliseconds bound) {
  auto state = std::make_shared<Driven>();
  state->actions = std::move(script);
  // Has to exist before call() runs, and takes its filter away when this function returns.
  ModalWatcher watcher(state);
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [state, bound] {
    if (!state->seen) {
      ADD_FAILURE() << "no modal dialog appeared within " << bound.count() << " ms";
      return;
    }
    if (state->dialog && state->dialog->isVisible()) {
      ADD_FAILURE() << "the dialog was still open after " << bound.count() << " ms";
      state->dialog->reject();
    }
  });
  guard.start(bound);
  // Blocks while the dialog is open; the script and the guard run from the event loop inside it.
  call();
  guard.stop();
  if (!state->seen) ADD_FAILURE() << "the call returned without showing a modal dialog";
}

}  // namespace detail

DialogAction SelectItem(std::function<QWidget*(QDialog&)> find, int index) {
  return [find = std::move(find), index](QDialog& dialog) {
    QWidget* widget = find(dialog);
    ASSERT_NE(widget, nullptr) << "no such list";
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      // With 3 items the highest index accepted is 2; -1 passes as well and clears the selection.
      ASSERT_LT(index, combo->count());
      combo->setCurrentIndex(index);
      return;
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
      ASSERT_NE(view->model(), nullptr);
      // Rows count from the view's root index, in column 0. A row the model does not have gives an
      // invalid index, which fails below.
      const QModelIndex item = view->model()->index(index, 0, view->rootIndex());
      ASSERT_TRUE(item.isValid()) << "no item " << index;
      view->setCurrentIndex(item);
      return;
    }
    ADD_FAILURE() << widget->metaObject()->className() << " is neither a combo box nor a list";
  };
}

DialogAction Do(std::function<void(QDialog&)> step) { return step; }

void SaveWidgetImage(QWidget* widget, const std::string& name) {
  ASSERT_NE(widget, nullptr);
  const auto path = TestDataRoot() / (name + ".png");
  // A failed save marks the test as failed but lets it go on.
  EXPECT_TRUE(widget->grab().save(QString::fromStdString(path.string()), "PNG")) << path;
}

}  // namespace platform::test
