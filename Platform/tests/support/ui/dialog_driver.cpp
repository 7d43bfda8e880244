/*
 * Runs a dialog's exec() while zero-delay timers carry out a script on it. ExecDialog queues the
 * first step beforehand, because exec() blocks, and RunNext queues each further step from inside
 * the dialog's loop. The pending callbacks share one Script, which holds the position reached. A
 * single timer bounds the whole run, not each action.
 */
#include "dialog_driver.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace platform::test {
namespace {

struct Script {
  QPointer<QDialog> dialog;
  std::vector<DialogAction> actions;
  size_t next = 0;
};

// Each action gets its own turn of the loop, so what the previous one
// started (a click's signals, a nested dialog) has run before it.
void RunNext(const std::shared_ptr<Script>& script) {
  if (!script->dialog || script->next >= script->actions.size()) return;
  DialogAction action = script->actions[script->next++];
  action(*script->dialog);
  // Queued after the last action too; that extra turn ends at the check above. The dialog is the
  // timer's context, so destroying it cancels the turn.
  QTimer::singleShot(0, script->dialog.data(), [script] { RunNext(script); });
}

}  // namespace

std::optional<int> ExecDialog(QDialog& dialog, std::vector<DialogAction> script,
                              std::chrono::milliseconds bound) {
  auto state = std::make_shared<Script>(Script{&dialog, std::move(script), 0});
  bool timedOut = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &dialog, [&] {
    if (!dialog.isVisible()) return;
    timedOut = true;
    ADD_FAILURE() << "the dialog was still open after " << bound.count() << " ms";
    dialog.reject();
  });
  guard.start(bound);
  QTimer::singleShot(0, &dialog, [state] { RunNext(state); });
  const int result = dialog.exec();
  // The guard's reject() makes exec() return like a user's cancel; the flag tells the two apart.
  if (timedOut) return std::nullopt;
  return result;
}

DialogAction Click(std::function<QAbstractButton*(QDialog&)> find) {
  return [find = std::move(find)](QDialog& dialog) {
    QAbstractButton* button = find(dialog);
    // A failed ASSERT leaves only this lambda, so the script goes on with its next action.
    ASSERT_NE(button, nullptr) << "no such button";
    // Does nothing on a disabled button, as with a real click.
    button->click();
  };
}

DialogAction TypeInto(std::function<QLineEdit*(QDialog&)> find, QString text) {
  return [find = std::move(find), text = std::move(text)](QDialog& dialog) {
    QLineEdit* edit = find(dialog);
    ASSERT_NE(edit, nullptr) << "no such edit";
    // Replaces the whole text and emits textChanged, but not textEdited as real typing would.
    edit->setText(text);
  };
}

DialogAction Accept() {
  return [](QDialog& dialog) { dialog.accept(); };
}

DialogAction Reject() {
  return [](QDialog& dialog) { dialog.reject(); };
}

}  // namespace platform::test
