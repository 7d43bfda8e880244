// DriverPageBase: what every driver page adds to the platform's page base:
// the message that tells the host that data was saved, and the save prompt.
#pragma once

#include <QString>

class QComboBox;

#include "platform/messages.h"
#include "platform/propertypage.h"

// Posted to the top-level window above a page after every successful Apply;
// the desktop program refreshes all its data on it. The number crosses from
// the driver modules to the program, which declares the same name and value.
constexpr UINT WM_REFRESH_ALL_DATA = WM_USER + 15;
static_assert(WM_REFRESH_ALL_DATA == 1039);

class DriverPageBase : public platform::PropertyPageBase {
 public:
  // The host calls it on its window thread: watched for how long it holds it.
  HRESULT Apply() override;

 protected:
  using PropertyPageBase::PropertyPageBase;

  // The page widget's window handle; null without a widget.
  HWND PageWindow() const;
  // WM_REFRESH_ALL_DATA (0, 0) to the top-level window above the page.
  BOOL PostDataSaved();
  // A dirty page asks "Data in the list has changed.  Do you want to save
  // changes?" under `caption`; Yes applies it, No gives the changes up (the
  // page is marked clean). S_OK without a box on a clean page; the Apply's
  // result after Yes. When that Apply fails the page stays dirty with its
  // edits, `selector` (when given) shows `previous` again without signalling,
  // and the failure is returned: the caller must not load another selection.
  HRESULT ConfirmSaveOnChange(const QString& caption, QComboBox* selector = nullptr,
                              int previous = -1);
};
