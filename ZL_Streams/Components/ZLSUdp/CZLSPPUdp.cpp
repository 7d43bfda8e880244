#include "CZLSPPUdp.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "PageHelpers.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{
    .dialogId = 110, .titleId = 111, .docStringId = 113, .helpFileId = 112};

QRect DialogRect(int x, int y, int width, int height) {
  return QRect(platform::DialogUnitsToPixelsX(x), platform::DialogUnitsToPixelsY(y),
               platform::DialogUnitsToPixelsX(width), platform::DialogUnitsToPixelsY(height));
}

template <class T>
T* Place(T* control, int id, const QRect& rect) {
  if (id != 0) platform::SetControlId(control, id);
  control->setGeometry(rect);
  return control;
}

QString FromBstr(BSTR text) {
  return text ? QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text))) : QString();
}

Bstr ToBstr(const QString& text) {
  Bstr result;
  result.Attach(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()),
                                  static_cast<UINT>(text.size())));
  return result;
}

}  // namespace

CZLSPPUdp::CZLSPPUdp() noexcept : CZLSPropertyPageImpl(kResources) {}

HRESULT CZLSPPUdp::AcceptObjects(std::span<IUnknown* const> objects) {
  if (objects.size() != 1 || !objects[0]) return E_INVALIDARG;
  ComPtr<IZLStreamUdp> stream;
  return SUCCEEDED(objects[0]->QueryInterface(IID_IZLStreamUdp, stream.ReleaseAndGetVoidAddressOf()))
             ? S_OK
             : E_INVALIDARG;
}

ComPtr<IZLStreamUdp> CZLSPPUdp::Stream() const {
  ComPtr<IZLStreamUdp> stream;
  if (!Objects().empty() && Objects().front())
    Objects().front()->QueryInterface(IID_IZLStreamUdp, stream.ReleaseAndGetVoidAddressOf());
  return stream;
}

QWidget* CZLSPPUdp::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setFont(platform::MapFont(QStringLiteral("MS Sans Serif"), 8));
  auto* portLabel = Place(new QLabel(QStringLiteral("&Udp Port:"), page), 0, DialogRect(14, 14, 70, 8));
  auto* port = Place(new QComboBox(page), kPortId, DialogRect(14, 24, 70, 60));
  port->setEditable(true);
  portLabel->setBuddy(port);
  Place(new QGroupBox(QStringLiteral("Output:"), page), 0, DialogRect(7, 44, 186, 62));
  // The radios share the page as parent, so Qt keeps them one exclusive group.
  Place(new QRadioButton(QStringLiteral("&Broadcast"), page), kBroadcastId, DialogRect(14, 56, 80, 10));
  Place(new QRadioButton(QStringLiteral("&Send To:"), page), kSendToId, DialogRect(14, 70, 80, 10));
  Place(new QLineEdit(page), kOutputsId, DialogRect(14, 84, 172, 14));
  return page;
}

void CZLSPPUdp::LoadPage(QWidget& page) {
  ComPtr<IZLStreamUdp> stream = Stream();
  auto* port = platform::FindControl<QComboBox>(&page, kPortId);
  auto* broadcast = platform::FindControl<QRadioButton>(&page, kBroadcastId);
  auto* sendTo = platform::FindControl<QRadioButton>(&page, kSendToId);
  auto* outputs = platform::FindControl<QLineEdit>(&page, kOutputsId);
  if (!stream || !port || !broadcast || !sendTo || !outputs) return;

  LONG portNumber = 0;
  stream->get_Port(&portNumber);
  VARIANT_BOOL broadcastOn = VARIANT_TRUE;
  stream->get_Broadcast(&broadcastOn);
  LONG count = 0;
  stream->get_OutputCount(&count);
  QStringList addresses;
  for (LONG i = 0; i < count; ++i) {
    Bstr address;
    if (SUCCEEDED(stream->get_OutputList(i, address.Out()))) addresses.push_back(FromBstr(address.Get()));
  }
  {
    const QSignalBlocker portBlocker(port);
    const QSignalBlocker outputsBlocker(outputs);
    const QSignalBlocker broadcastBlocker(broadcast);
    const QSignalBlocker sendToBlocker(sendTo);
    port->setEditText(QString::number(portNumber));
    zls_pages::FillPortCombo(port);
    (broadcastOn != VARIANT_FALSE ? broadcast : sendTo)->setChecked(true);
    outputs->setText(zls_pages::JoinAddressList(addresses));
    outputs->setEnabled(!broadcast->isChecked());
  }

  QObject::connect(port, &QComboBox::currentIndexChanged, &page, [this] { MarkDirty(); });
  QObject::connect(port, &QComboBox::editTextChanged, &page, [this] { MarkDirty(); });
  QObject::connect(outputs, &QLineEdit::textChanged, &page, [this] { MarkDirty(); });
  for (QRadioButton* radio : {broadcast, sendTo}) {
    QObject::connect(radio, &QRadioButton::clicked, &page, [this, broadcast, outputs] {
      outputs->setEnabled(!broadcast->isChecked());
      MarkDirty();
    });
  }
}

// The port is read before anything is stored; the addresses are stored even
// in broadcast mode, so the list survives a switch back to "Send To".
HRESULT CZLSPPUdp::ApplyPage(QWidget& page) {
  ComPtr<IZLStreamUdp> stream = Stream();
  auto* port = platform::FindControl<QComboBox>(&page, kPortId);
  auto* broadcast = platform::FindControl<QRadioButton>(&page, kBroadcastId);
  auto* outputs = platform::FindControl<QLineEdit>(&page, kOutputsId);
  if (!stream || !port || !broadcast || !outputs) return E_UNEXPECTED;

  // Preset texts are right-aligned: the blanks are not part of the number.
  bool ok = false;
  const LONG portNumber = port->currentText().trimmed().toInt(&ok);
  if (!ok) {
    MessageBeep(MB_OK);
    port->setFocus();
    return E_INVALIDARG;
  }
  // A value the stream refuses leaves what follows unwritten: the operator
  // sees the refusal and the page stays dirty.
  HRESULT hr = stream->put_Port(portNumber);
  if (FAILED(hr)) {
    MessageBeep(MB_OK);
    port->setFocus();
    return hr;
  }
  hr = stream->put_Broadcast(broadcast->isChecked() ? VARIANT_TRUE : VARIANT_FALSE);
  if (FAILED(hr)) return hr;
  const QStringList addresses = zls_pages::SplitAddressList(outputs->text());
  hr = stream->put_OutputCount(0);
  if (FAILED(hr)) return hr;
  for (qsizetype i = 0; i < addresses.size(); ++i) {
    hr = stream->put_OutputList(static_cast<LONG>(i), ToBstr(addresses[i]).Get());
    if (FAILED(hr)) {
      outputs->setFocus();
      return hr;
    }
  }
  return S_OK;
}
