/*
 * Helpers that turn dialog units into pixel geometry, check and fetch the protocol object behind a
 * page, and read numbers typed by the user. AcceptOneProtocol tests a selection, and Protocol
 * later fetches the interface from the first object held. PlaceNumber builds a number box whose
 * edit part ReadNumber can read.
 */
#include "RtdPageControls.h"

#include <QLineEdit>

#include "CZLSUpDownEdit.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

namespace rtd_pages {

QRect DialogRect(int x, int y, int width, int height) {
  return QRect(platform::DialogUnitsToPixelsX(x), platform::DialogUnitsToPixelsY(y),
               platform::DialogUnitsToPixelsX(width), platform::DialogUnitsToPixelsY(height));
}

void PlaceControl(QWidget* control, int id, const QRect& rect) {
  if (id != 0) platform::SetControlId(control, id);
  control->setGeometry(rect);
}

HRESULT AcceptOneProtocol(std::span<IUnknown* const> objects) {
  if (objects.size() != 1 || !objects[0]) return E_INVALIDARG;
  platform::ComPtr<IZLSProtocolRtd> protocol;
  return SUCCEEDED(objects[0]->QueryInterface(IID_IZLSProtocolRtd, protocol.ReleaseAndGetVoidAddressOf()))
             ? S_OK
             : E_INVALIDARG;
}

// The result is null when the list is empty, its first entry is null or the query fails, so
// callers test it before use.
platform::ComPtr<IZLSProtocolRtd> Protocol(std::span<const platform::ComPtr<IUnknown>> objects) {
  platform::ComPtr<IZLSProtocolRtd> protocol;
  if (!objects.empty() && objects.front())
    objects.front()->QueryInterface(IID_IZLSProtocolRtd, protocol.ReleaseAndGetVoidAddressOf());
  return protocol;
}

CZLSUpDownEdit* PlaceNumber(QWidget* page, int editId, int upDownId, const QRect& rect) {
  auto* number = Place(new CZLSUpDownEdit(page), upDownId, rect);
  platform::SetControlId(number->Edit(), editId);
  return number;
}

// Surrounding blanks are trimmed; empty text fails to convert and gives nullopt, which keeps it
// distinct from a typed 0.
std::optional<LONG> ReadNumber(QLineEdit* edit) {
  bool ok = false;
  const LONG value = edit->text().trimmed().toInt(&ok);
  if (ok) return value;
  MessageBeep(MB_OK);
  edit->setFocus();
  return std::nullopt;
}

}  // namespace rtd_pages
