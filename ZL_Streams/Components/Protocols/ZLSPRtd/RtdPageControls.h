// What the RTD protocol's two pages share: placing their controls in
// dialog units, the one-protocol rule and reading a number box.
#pragma once

#include <QRect>
#include <QWidget>

#include <optional>
#include <span>

#include "Zls.h"
#include "platform/comptr.h"

class CZLSUpDownEdit;
class QLineEdit;

namespace rtd_pages {

QRect DialogRect(int x, int y, int width, int height);

// Gives the control its id (0: none) and its place.
void PlaceControl(QWidget* control, int id, const QRect& rect);
template <class T>
T* Place(T* control, int id, const QRect& rect) {
  PlaceControl(control, id, rect);
  return control;
}

// Exactly one object, and it answers IZLSProtocolRtd.
HRESULT AcceptOneProtocol(std::span<IUnknown* const> objects);
platform::ComPtr<IZLSProtocolRtd> Protocol(std::span<const platform::ComPtr<IUnknown>> objects);

// A number edit with its arrows: the arrows get `upDownId`, the edit part
// `editId`.
CZLSUpDownEdit* PlaceNumber(QWidget* page, int editId, int upDownId, const QRect& rect);

// The signed number in an edit; without one the page beeps and the focus
// goes to the edit.
std::optional<LONG> ReadNumber(QLineEdit* edit);

}  // namespace rtd_pages
