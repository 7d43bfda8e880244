// The steps the drivers' configuration pages share: controls and banners
// placed at the dialog units their layouts were drawn in, the driver interface of a bound
// object, and the daily clear time written on the driver's own date.
#pragma once

#include <QLabel>
#include <QRect>
#include <QTime>
#include <QWidget>

#include "ModuleImages.h"
#include "platform/comptr.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/systemtime.h"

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

// The module's bitmap `id` stretched over `rect` (a page's banner).
// The driver's picture (its pictogram and `name`) where a page keeps a
// place for one.
inline QLabel* PlaceDriverPicture(QWidget* page, HMODULE module, const QString& name,
                                  const QRect& rect) {
  auto* picture = Place(new QLabel(page), 0, rect);
  picture->setPixmap(
      DriverPicture(module, name, rect.size(), page->palette().color(QPalette::WindowText)));
  return picture;
}

// The object's `Driver` interface; null for a null object or one without it.
template <class Driver>
platform::ComPtr<Driver> DriverOf(IUnknown* object, REFIID iid) {
  platform::ComPtr<Driver> driver;
  if (!object || FAILED(object->QueryInterface(iid, driver.ReleaseAndGetVoidAddressOf())))
    driver.Reset();
  return driver;
}

// The driver's UpdateTime set to `time` (seconds cleared) on the date it
// holds; the first refusal is returned.
template <class Driver>
HRESULT PutClearTime(Driver& driver, const QTime& time) {
  SYSTEMTIME when{};
  HRESULT hr = driver.get_UpdateTime(&when);
  if (FAILED(hr)) return hr;
  when.wHour = static_cast<WORD>(time.hour());
  when.wMinute = static_cast<WORD>(time.minute());
  when.wSecond = 0;
  when.wMilliseconds = 0;
  return driver.put_UpdateTime(when);
}

}  // namespace page_helpers
