/*
 * Edits the port and the output addresses of one TCP stream. CreatePageWidget builds an editable
 * port list and one text line for all addresses; LoadPage fills them from the stream and then
 * connects the signals that mark the page dirty. ApplyPage goes the other way, port first and then
 * the address list, and returns the first error it meets. The page keeps no values of its own:
 * between loading and applying, they exist only in the controls, which are found by id.
 */
#include "CZLSPPTcp.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "PageHelpers.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/registrar.h"
#include "platform/winuser.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLSTcp.ZLSPPTcp.1",
    .versionIndependentProgId = u"ZLSTcp.ZLSPPTcp",
    .friendlyName = u"CZLSPPTcp Object",
    .threadingModel = u"apartment",
    .typeLibId = &LIBID_ZLSTcpLib,
    .typeLibName = u"ZLSTcp 1.0 Type Library",
};

constexpr platform::PropertyPageResources kResources{
    .dialogId = 102, .titleId = 103, .docStringId = 105, .helpFileId = 104};

// CreatePageWidget gives these ids to the controls and LoadPage and ApplyPage search by them, so
// both sides must use the same constants.
constexpr int kPortId = 201;
constexpr int kOutputsId = 202;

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
  // A null BSTR means an empty string. The stored length is used instead of a search for the
  // terminator.
  return text ? QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text))) : QString();
}

Bstr ToBstr(const QString& text) {
  Bstr result;
  // The Bstr takes ownership of the allocated string, so callers can pass a temporary's Get() to a
  // method: the temporary lives until the full call expression ends.
  result.Attach(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()),
                                  static_cast<UINT>(text.size())));
  return result;
}

}  // namespace

CZLSPPTcp::CZLSPPTcp() noexcept : CZLSPropertyPageImpl(kResources) {}

const platform::ClassRegistration& CZLSPPTcp::Registration() noexcept { return kRegistration; }

HRESULT CZLSPPTcp::AcceptObjects(std::span<IUnknown* const> objects) {
  // One stream per page: the controls have no way to show values that differ between several
  // objects.
  if (objects.size() != 1 || !objects[0]) return E_INVALIDARG;
  ComPtr<IZLStreamTcp> stream;
  return SUCCEEDED(objects[0]->QueryInterface(IID_IZLStreamTcp, stream.ReleaseAndGetVoidAddressOf()))
             ? S_OK
             : E_INVALIDARG;
}

ComPtr<IZLStreamTcp> CZLSPPTcp::Stream() const {
  ComPtr<IZLStreamTcp> stream;
  // A failed query leaves the pointer null, which LoadPage and ApplyPage test together with their
  // controls.
  if (!Objects().empty() && Objects().front())
    Objects().front()->QueryInterface(IID_IZLStreamTcp, stream.ReleaseAndGetVoidAddressOf());
  return stream;
}

QWidget* CZLSPPTcp::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setFont(platform::MapFont(QStringLiteral("MS Sans Serif"), 8));
  auto* portLabel = Place(new QLabel(QStringLiteral("Tcp &Port:"), page), 0, DialogRect(14, 22, 70, 8));
  auto* port = Place(new QComboBox(page), kPortId, DialogRect(14, 32, 70, 60));
  // Editable, so a port that is not among the presets can be typed.
  port->setEditable(true);
  portLabel->setBuddy(port);
  auto* outputsLabel =
      Place(new QLabel(QStringLiteral("&Output To Addresses:"), page), 0, DialogRect(14, 56, 170, 8));
  auto* outputs = Place(new QLineEdit(page), kOutputsId, DialogRect(14, 66, 172, 14));
  outputsLabel->setBuddy(outputs);
  return page;
}

void CZLSPPTcp::LoadPage(QWidget& page) {
  ComPtr<IZLStreamTcp> stream = Stream();
  auto* port = platform::FindControl<QComboBox>(&page, kPortId);
  auto* outputs = platform::FindControl<QLineEdit>(&page, kOutputsId);
  if (!stream || !port || !outputs) return;

  LONG portNumber = 0;
  stream->get_Port(&portNumber);
  LONG count = 0;
  stream->get_OutputCount(&count);
  QStringList addresses;
  for (LONG i = 0; i < count; ++i) {
    Bstr address;
    if (SUCCEEDED(stream->get_OutputList(i, address.Out()))) addresses.push_back(FromBstr(address.Get()));
  }
  {
    // Filling the controls is not an edit, so their signals are blocked until this block ends.
    // This matters if handlers are already connected to them when the page is loaded.
    const QSignalBlocker portBlocker(port);
    const QSignalBlocker outputsBlocker(outputs);
    port->setEditText(QString::number(portNumber));
    outputs->setText(zls_pages::JoinAddressList(addresses));
    zls_pages::FillPortCombo(port);
  }

  // Two signals are needed for the port: the index changes when a preset is picked, the edit text
  // when a number is typed.
  QObject::connect(port, &QComboBox::currentIndexChanged, &page, [this] { MarkDirty(); });
  QObject::connect(port, &QComboBox::editTextChanged, &page, [this] { MarkDirty(); });
  QObject::connect(outputs, &QLineEdit::textChanged, &page, [this] { MarkDirty(); });
}

HRESULT CZLSPPTcp::ApplyPage(QWidget& page) {
  ComPtr<IZLStreamTcp> stream = Stream();
  auto* port = platform::FindControl<QComboBox>(&page, kPortId);
  auto* outputs = platform::FindControl<QLineEdit>(&page, kOutputsId);
  // Without the stream or a control there is nothing to apply, and the caller gets an error rather
  // than a silent success.
  if (!stream || !port || !outputs) return E_UNEXPECTED;

  // Preset texts are right-aligned: the blanks are not part of the number.
  bool ok = false;
  const LONG portNumber = port->currentText().trimmed().toInt(&ok);
  // An empty box or text such as 80a does not convert. The focus goes back to the box and the
  // stream has not been touched yet.
  if (!ok) {
    MessageBeep(MB_OK);
    port->setFocus();
    return E_INVALIDARG;
  }
  // A port the stream refuses leaves everything as it was: the operator
  // sees the refusal and the page stays dirty.
  HRESULT hr = stream->put_Port(portNumber);
  if (FAILED(hr)) {
    MessageBeep(MB_OK);
    port->setFocus();
    return hr;
  }
  const QStringList addresses = zls_pages::SplitAddressList(outputs->text());
  // The old list is emptied first and then written again from index 0. Otherwise, replacing three
  // addresses with one would leave the second and third in place. The loop relies on
  // put_OutputList accepting an index just past the current end.
  hr = stream->put_OutputCount(0);
  if (FAILED(hr)) return hr;
  for (qsizetype i = 0; i < addresses.size(); ++i) {
    hr = stream->put_OutputList(static_cast<LONG>(i), ToBstr(addresses[i]).Get());
    // Stops at the first address the stream refuses; the port and the addresses before it have
    // already been put.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
