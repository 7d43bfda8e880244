#include "CAboutDlg.h"

#include "CAboutDlgWindow.h"
#include "platform/log.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"

HRESULT CAboutDlg::Open(HWND hwndParent, ULONG, IUnknown**) {
  // Qt's widgets live on the GUI thread alone: elsewhere no dialog can be
  // made, which ends Open as a dialog that failed to start does.
  if (!platform::IsGuiThread()) {
    platform::PlatformLog(platform::LogLevel::Error,
                          "The about box was opened off the GUI thread; no dialog was shown");
    return S_FALSE;
  }
  CAboutDlgWindow dialog(platform::WidgetFromHwnd(hwndParent));
  return platform::RunModal(dialog) == IDOK ? S_OK : S_FALSE;
}
