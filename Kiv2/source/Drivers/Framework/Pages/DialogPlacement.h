// The steps the drivers' fixed-layout pages (the configuration pages) share:
// controls placed at the dialog units their layouts were drawn in, and the
// driver interface of a bound object.
#pragma once

#include <QRect>
#include <QWidget>

#include "platform/comptr.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"

namespace page_helpers {

inline QRect DialogRect(int x, int y, int width, int height) {
  return QRect(platform::DialogUnitsToPixelsX(x), platform::DialogUnitsToPixelsY(y),
               platform::DialogUnitsToPixelsX(width), platform::DialogUnitsToPixelsY(height));
}

// `control` at `rect`, known by `id` (0: a control no code looks up).
template <class T>
T* Place(T* control, int id, const QRect& rect) {
  if (id) platform::SetControlId(control, id);
  control->setGeometry(rect);
  return control;
}

// The object's `Driver` interface; null for a null object or one without it.
template <class Driver>
platform::ComPtr<Driver> DriverOf(IUnknown* object, REFIID iid) {
  platform::ComPtr<Driver> driver;
  if (!object || FAILED(object->QueryInterface(iid, driver.ReleaseAndGetVoidAddressOf())))
    driver.Reset();
  return driver;
}

}  // namespace page_helpers
