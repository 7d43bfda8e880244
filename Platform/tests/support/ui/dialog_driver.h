// Drives a modal dialog in a test: its exec() runs while a script of actions
// is performed from timer callbacks, and a dialog left open past the bound
// fails the test instead of hanging it.
#pragma once

#include <QDialog>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QLineEdit;

namespace platform::test {

// One step of a script; runs on the GUI thread inside the dialog's loop.
using DialogAction = std::function<void(QDialog&)>;

// Runs dialog.exec(), performing the actions in order, each from its own turn
// of the dialog's loop. Returns exec()'s result, or nothing after adding a
// test failure when the dialog was still open at `bound` (it is then
// rejected so that the test goes on).
std::optional<int> ExecDialog(QDialog& dialog, std::vector<DialogAction> script,
                              std::chrono::milliseconds bound = std::chrono::seconds(10));

// Common actions.
DialogAction Click(std::function<QAbstractButton*(QDialog&)> find);
DialogAction TypeInto(std::function<QLineEdit*(QDialog&)> find, QString text);
DialogAction Accept();
DialogAction Reject();

}  // namespace platform::test
