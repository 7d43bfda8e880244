/*
 * Shows one number of a stream object in an editable combo box and writes it back when the page is
 * applied. AcceptObjects admits exactly one object, which must answer for IZLStreamIpx; LoadPage
 * and ApplyPage each fetch that interface again through Stream, so no stream pointer is kept
 * between calls. The combo box is likewise looked up by its control id each time.
 */
#include "CZLSPPIpx.h"

#include <QComboBox>
#include <QLabel>

#include "PageHelpers.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{
    .dialogId = 102, .titleId = 103, .docStringId = 105, .helpFileId = 104};

QRect DialogRect(int x, int y, int width, int height) {
  return QRect(platform::DialogUnitsToPixelsX(x), platform::DialogUnitsToPixelsY(y),
               platform::DialogUnitsToPixelsX(width), platform::DialogUnitsToPixelsY(height));
}

template <class T>
T* Place(T* control, int id, const QRect& rect) {
  // Id 0 leaves the control without an id, as for the label, which is not looked up later.
  if (id != 0) platform::SetControlId(control, id);
  control->setGeometry(rect);
  return control;
}

}  // namespace

CZLSPPIpx::CZLSPPIpx() noexcept : CZLSPropertyPageImpl(kResources) {}

HRESULT CZLSPPIpx::AcceptObjects(std::span<IUnknown* const> objects) {
  if (objects.size() != 1 || !objects[0]) return E_INVALIDARG;
  ComPtr<IZLStreamIpx> stream;
  return SUCCEEDED(objects[0]->QueryInterface(IID_IZLStreamIpx, stream.ReleaseAndGetVoidAddressOf()))
             ? S_OK
             : E_INVALIDARG;
}

ComPtr<IZLStreamIpx> CZLSPPIpx::Stream() const {
  ComPtr<IZLStreamIpx> stream;
  if (!Objects().empty() && Objects().front())
    Objects().front()->QueryInterface(IID_IZLStreamIpx, stream.ReleaseAndGetVoidAddressOf());
  return stream;
}

QWidget* CZLSPPIpx::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setFont(platform::MapFont(QStringLiteral("MS Sans Serif"), 8));
  auto* label = Place(new QLabel(QStringLiteral("IPX &Socket:"), page), 0, DialogRect(14, 22, 70, 8));
  auto* socket = Place(new QComboBox(page), kSocketId, DialogRect(14, 32, 70, 60));
  socket->setEditable(true);
  label->setBuddy(socket);
  return page;
}

void CZLSPPIpx::LoadPage(QWidget& page) {
  ComPtr<IZLStreamIpx> stream = Stream();
  auto* socket = platform::FindControl<QComboBox>(&page, kSocketId);
  if (!stream || !socket) return;
  LONG number = 0;
  stream->get_Socket(&number);
  {
    // Filling the list and setting the text would emit change signals; blocked here and connected
    // only below, they cannot mark a freshly loaded page dirty.
    const QSignalBlocker blocker(socket);
    zls_pages::FillPortCombo(socket);
    // Set after the filling, because a combo box that gets its first item may select it and
    // replace the text.
    socket->setEditText(QString::number(number));
  }
  // With the page as context the connections end when it is destroyed.
  QObject::connect(socket, &QComboBox::currentIndexChanged, &page, [this] { MarkDirty(); });
  QObject::connect(socket, &QComboBox::editTextChanged, &page, [this] { MarkDirty(); });
}

HRESULT CZLSPPIpx::ApplyPage(QWidget& page) {
  ComPtr<IZLStreamIpx> stream = Stream();
  auto* socket = platform::FindControl<QComboBox>(&page, kSocketId);
  if (!stream || !socket) return E_UNEXPECTED;
  // Preset texts are right-aligned: the blanks are not part of the number.
  bool ok = false;
  // "  452" gives 452; empty text or "12a" clears ok. The range is left to put_Socket, so 70000
  // parses here and is refused there.
  const LONG number = socket->currentText().trimmed().toInt(&ok);
  if (!ok) {
    MessageBeep(MB_OK);
    socket->setFocus();
    return E_INVALIDARG;
  }
  // A number the stream refuses is the operator's to see: the page stays
  // dirty with it.
  const HRESULT hr = stream->put_Socket(number);
  if (FAILED(hr)) {
    MessageBeep(MB_OK);
    socket->setFocus();
  }
  return hr;
}
