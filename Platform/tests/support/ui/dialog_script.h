// More of the modal-dialog driver: dialogs that the code under test opens
// itself, finding controls by id, and selecting items.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "dialog_driver.h"

namespace platform::test {

namespace detail {
// Runs `call` while the script drives the first modal dialog shown meanwhile.
void RunWithDialogImpl(const std::function<void()>& call, std::vector<DialogAction> script,
                       std::chrono::milliseconds bound);
}  // namespace detail

// Runs `call`, which opens a modal dialog itself (OleCreatePropertyFrame,
// GetOpenFileNameW, a page's own dialog), performs `script` on that dialog,
// each action in its own turn of the loop, and answers call's result. Fails
// the test when no dialog appears or one is still open at `bound` (it is
// then rejected so that the test goes on).
template <class Call>
auto RunWithDialog(Call call, std::vector<DialogAction> script,
                   std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  using Result = std::invoke_result_t<Call&>;
  if constexpr (std::is_void_v<Result>) {
    detail::RunWithDialogImpl([&] { call(); }, std::move(script), bound);
  } else {
    Result result{};
    detail::RunWithDialogImpl([&] { result = call(); }, std::move(script), bound);
    return result;
  }
}

// The widget with control id `id` under `root`; fails the test (and answers
// null) when there is none or it is of another type.
template <class T>
T* Control(QWidget* root, int id) {
  if (!root) {
    ADD_FAILURE() << "no widget to look for control " << id << " in";
    return nullptr;
  }
  const QString name = QString::number(id);
  if (T* control = root->findChild<T*>(name)) return control;
  if (QWidget* other = root->findChild<QWidget*>(name)) {
    ADD_FAILURE() << "control " << id << " is a " << other->metaObject()->className()
                  << ", not the type asked for";
  } else {
    ADD_FAILURE() << "no control " << id << " in " << root->metaObject()->className();
  }
  return nullptr;
}

// A finder for the driver's actions: Click(ById<QAbstractButton>(IDOK)).
template <class T>
std::function<T*(QDialog&)> ById(int id) {
  return [id](QDialog& dialog) { return Control<T>(&dialog, id); };
}

// Selects item `index` of a combo box or an item view.
DialogAction SelectItem(std::function<QWidget*(QDialog&)> find, int index);

// An action that runs any code on the dialog (checks, a look at a page).
DialogAction Do(std::function<void(QDialog&)> step);

// Writes widget.grab() as <data root>/<name>.png, for looking at a page by
// eye (kept with ZL_KEEP_TEST_DIRS=1).
void SaveWidgetImage(QWidget* widget, const std::string& name);

}  // namespace platform::test
