#include "DriverPageBase.h"

#include <QComboBox>
#include <QSignalBlocker>

#include "CHoldWatch.h"
#include "platform/qt_loop.h"
#include "platform/window.h"
#include "platform/winuser.h"

HRESULT DriverPageBase::Apply() {
  CHoldWatch watch("Apply");
  return PropertyPageBase::Apply();
}

HWND DriverPageBase::PageWindow() const {
  QWidget* page = PageWidget();
  return page ? platform::HwndFromWidget(page) : nullptr;
}

BOOL DriverPageBase::PostDataSaved() {
  const HWND page = PageWindow();
  if (!page) return FALSE;
  const HWND top = platform::TopLevelWindow(page);
  return top ? PostMessageW(top, WM_REFRESH_ALL_DATA, 0, 0) : FALSE;
}

HRESULT DriverPageBase::ConfirmSaveOnChange(const QString& caption, QComboBox* selector,
                                            int previous) {
  if (!IsDirty()) return S_OK;
  const std::u16string title = caption.toStdU16String();
  const int answer =
      MessageBoxW(PageWindow(), u"Data in the list has changed.  Do you want to save changes?",
                  title.c_str(), MB_YESNO | MB_ICONQUESTION);
  HRESULT hr = S_OK;
  if (answer == IDYES) hr = Apply();
  // S_FALSE saved nothing either.
  if (hr == S_FALSE) hr = E_FAIL;
  if (FAILED(hr)) {
    // The operator asked to keep the edits and the database refused them
    // (the box said why): they stay on the page, under the selection they
    // belong to.
    if (selector) {
      const QSignalBlocker blocker(selector);
      selector->setCurrentIndex(previous);
    }
    return hr;
  }
  if (IsDirty()) MarkClean();
  return hr;
}
