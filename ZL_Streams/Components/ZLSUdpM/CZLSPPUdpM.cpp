/*
 * Shows the port, group address and time-to-live of one multicast stream in Qt controls and writes
 * edits back through IZLStreamUdpM. The page keeps no copy of the settings: loading and applying
 * each ask Stream() for the object again. CreatePageWidget gives the controls the ids by which
 * LoadPage and ApplyPage find them, so it has to run first. Once loaded, a change in a control
 * marks the page dirty, and ApplyPage checks both numbers before it stores port, address and TTL
 * in that order.
 */
#include "CZLSPPUdpM.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <utility>

#include "PageHelpers.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

using platform::Bstr;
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
  // Id 0 means "no id"; the labels pass it because nothing looks them up later.
  if (id != 0) platform::SetControlId(control, id);
  control->setGeometry(rect);
  return control;
}

QString FromBstr(BSTR text) {
  // The length comes from the BSTR itself, not from a terminator, and a null BSTR reads as empty
  // text.
  return text ? QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text))) : QString();
}

Bstr ToBstr(const QString& text) {
  Bstr result;
  result.Attach(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()),
                                  static_cast<UINT>(text.size())));
  return result;
}

// The number a box holds; preset texts are right-aligned, so the blanks are
// not part of it.
bool ReadNumber(const QComboBox& box, LONG* value) {
  // Text without a number gives false and sets *value to 0, so the result must be tested before
  // the value is used. "70000" passes: the range is left to the stream.
  bool ok = false;
  *value = box.currentText().trimmed().toInt(&ok);
  return ok;
}

}  // namespace

CZLSPPUdpM::CZLSPPUdpM() noexcept : CZLSPropertyPageImpl(kResources) {}

HRESULT CZLSPPUdpM::AcceptObjects(std::span<IUnknown* const> objects) {
  // Exactly one object is accepted, which is why Stream() can look at the front one alone.
  if (objects.size() != 1 || !objects[0]) return E_INVALIDARG;
  ComPtr<IZLStreamUdpM> stream;
  // The query only tests for the interface; its pointer is dropped on return.
  return SUCCEEDED(objects[0]->QueryInterface(IID_IZLStreamUdpM, stream.ReleaseAndGetVoidAddressOf()))
             ? S_OK
             : E_INVALIDARG;
}

ComPtr<IZLStreamUdpM> CZLSPPUdpM::Stream() const {
  ComPtr<IZLStreamUdpM> stream;
  // Without an object, or when the query fails, the result is null, and both callers test for
  // that.
  if (!Objects().empty() && Objects().front())
    Objects().front()->QueryInterface(IID_IZLStreamUdpM, stream.ReleaseAndGetVoidAddressOf());
  return stream;
}

QWidget* CZLSPPUdpM::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setFont(platform::MapFont(QStringLiteral("MS Sans Serif"), 8));
  auto* addressLabel =
      Place(new QLabel(QStringLiteral("Multicast &Address:"), page), 0, DialogRect(14, 14, 100, 8));
  auto* address = Place(new QLineEdit(page), kAddressId, DialogRect(14, 24, 100, 14));
  addressLabel->setBuddy(address);
  auto* portLabel = Place(new QLabel(QStringLiteral("&Port:"), page), 0, DialogRect(14, 46, 70, 8));
  auto* port = Place(new QComboBox(page), kPortId, DialogRect(14, 56, 70, 60));
  // Editable, so a value outside the list can be typed; ApplyPage therefore reads the text and not
  // the index.
  port->setEditable(true);
  portLabel->setBuddy(port);
  auto* ttlLabel = Place(new QLabel(QStringLiteral("&TTL:"), page), 0, DialogRect(100, 46, 50, 8));
  auto* ttl = Place(new QComboBox(page), kTtlId, DialogRect(100, 56, 50, 60));
  ttl->setEditable(true);
  ttlLabel->setBuddy(ttl);
  return page;
}

void CZLSPPUdpM::LoadPage(QWidget& page) {
  ComPtr<IZLStreamUdpM> stream = Stream();
  auto* port = platform::FindControl<QComboBox>(&page, kPortId);
  auto* address = platform::FindControl<QLineEdit>(&page, kAddressId);
  auto* ttl = platform::FindControl<QComboBox>(&page, kTtlId);
  if (!stream || !port || !address || !ttl) return;

  LONG portNumber = 0;
  stream->get_Port(&portNumber);
  LONG ttlValue = 0;
  stream->get_TTL(&ttlValue);
  Bstr group;
  stream->get_Address(group.Out());
  {
    // Filling the boxes changes their text and index. The blockers keep that from reaching a
    // connected handler, so that loading does not count as an edit.
    const QSignalBlocker portBlocker(port);
    const QSignalBlocker addressBlocker(address);
    const QSignalBlocker ttlBlocker(ttl);
    zls_pages::FillPortCombo(port);
    port->setEditText(QString::number(portNumber));
    address->setText(FromBstr(group.Get()));
    // Cleared first so that loading again does not add the 255 entries twice. The entry at index i
    // is the value i + 1.
    ttl->clear();
    for (int value = 1; value <= 255; ++value) ttl->addItem(QString::number(value));
    ttl->setEditText(QString::number(ttlValue));
  }
  // Typing changes the text without choosing a list entry, so each combo box needs both signals.
  // With the page as context, the connections end when its widget is destroyed.
  QObject::connect(port, &QComboBox::currentIndexChanged, &page, [this] { MarkDirty(); });
  QObject::connect(port, &QComboBox::editTextChanged, &page, [this] { MarkDirty(); });
  QObject::connect(ttl, &QComboBox::currentIndexChanged, &page, [this] { MarkDirty(); });
  QObject::connect(ttl, &QComboBox::editTextChanged, &page, [this] { MarkDirty(); });
  QObject::connect(address, &QLineEdit::textChanged, &page, [this] { MarkDirty(); });
}

// Both numbers are read before anything is stored: a box that holds none
// leaves the stream as it was.
HRESULT CZLSPPUdpM::ApplyPage(QWidget& page) {
  ComPtr<IZLStreamUdpM> stream = Stream();
  auto* port = platform::FindControl<QComboBox>(&page, kPortId);
  auto* address = platform::FindControl<QLineEdit>(&page, kAddressId);
  auto* ttl = platform::FindControl<QComboBox>(&page, kTtlId);
  if (!stream || !port || !address || !ttl) return E_UNEXPECTED;

  LONG portNumber = 0;
  LONG ttlValue = 0;
  // The pairs hold pointers, so the numbers land in portNumber and ttlValue. Port comes first:
  // with two bad boxes the focus goes to the port.
  for (auto [box, value] : {std::pair{port, &portNumber}, std::pair{ttl, &ttlValue}}) {
    if (!ReadNumber(*box, value)) {
      MessageBeep(MB_OK);
      box->setFocus();
      return E_INVALIDARG;
    }
  }
  // A value the stream refuses leaves what follows unwritten: the operator
  // sees the refusal and the page stays dirty.
  HRESULT hr = stream->put_Port(portNumber);
  // The range is checked here by the stream: 70000 was read as a number, but put_Port refuses it,
  // and address and TTL stay as they were.
  if (FAILED(hr)) {
    MessageBeep(MB_OK);
    port->setFocus();
    return hr;
  }
  // The stream stores the text without checking its form; an address it cannot parse is refused
  // when it opens.
  hr = stream->put_Address(ToBstr(address->text()).Get());
  if (FAILED(hr)) return hr;
  hr = stream->put_TTL(ttlValue);
  // Port and address are already stored at this point and stay so when the TTL is refused, as 256
  // would be.
  if (FAILED(hr)) {
    MessageBeep(MB_OK);
    ttl->setFocus();
    return hr;
  }
  return S_OK;
}
