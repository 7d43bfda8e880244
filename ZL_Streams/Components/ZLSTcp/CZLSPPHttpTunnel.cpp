/*
 * Carries proxy settings between a page of Qt controls and the tunnel object of one stream.
 * CreatePageWidget builds the controls and gives them ids, by which LoadPage and ApplyPage find
 * them again. LoadPage fills the boxes and only then connects the signals that mark the page
 * dirty; ApplyPage writes the boxes to the tunnel and hands it to the stream as the last step.
 * Both reach the stream through Stream(), which asks the page's first object for the interface
 * that AcceptObjects checked. useSystemSettings_ follows the check box and decides whether the
 * proxy boxes are enabled.
 */
#include "CZLSPPHttpTunnel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/registrar.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLSTcp.ZLSPPHttpTunnel.1",
    .versionIndependentProgId = u"ZLSTcp.ZLSPPHttpTunnel",
    .friendlyName = u"CZLSPPHttpTunnel Object",
    .threadingModel = u"apartment",
    .typeLibId = &LIBID_ZLSTcpLib,
    .typeLibName = u"ZLSTcp 1.0 Type Library",
};

constexpr platform::PropertyPageResources kResources{
    .dialogId = 103, .titleId = 101, .docStringId = 106, .helpFileId = 102};

constexpr int kAddressId = 202;
constexpr int kPortId = 203;
constexpr int kUserId = 204;
constexpr int kPasswordId = 205;
constexpr int kSystemSettingsId = 206;
// The boxes disabled while the system's settings are in use. The check box itself is not among
// them, or it could not be cleared again.
constexpr int kProxyControls[] = {kAddressId, kPortId, kUserId, kPasswordId};

// Takes dialog units, which scale with the dialog font, and converts each axis separately because
// the two have different ratios.
QRect DialogRect(int x, int y, int width, int height) {
  return QRect(platform::DialogUnitsToPixelsX(x), platform::DialogUnitsToPixelsY(y),
               platform::DialogUnitsToPixelsX(width), platform::DialogUnitsToPixelsY(height));
}

template <class T>
T* Place(T* control, int id, const QRect& rect) {
  // Id 0 marks a control that is not looked up later, such as a label or the group frame.
  if (id != 0) platform::SetControlId(control, id);
  control->setGeometry(rect);
  return control;
}

QString FromBstr(BSTR text) {
  // The length comes from the BSTR's own count, so embedded null characters do not cut the text
  // short. A null BSTR is a valid empty string and gives an empty QString.
  return text ? QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text))) : QString();
}

Bstr ToBstr(const QString& text) {
  Bstr result;
  // Attach hands the new string to the Bstr without a second copy. The size leaves out the
  // terminator, which SysAllocStringLen adds itself.
  result.Attach(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()),
                                  static_cast<UINT>(text.size())));
  return result;
}

QString Placeholder() { return QString::fromUtf16(CZLSPPHttpTunnel::kPasswordPlaceholder); }

}  // namespace

CZLSPPHttpTunnel::CZLSPPHttpTunnel() noexcept : CZLSPropertyPageImpl(kResources) {}

const platform::ClassRegistration& CZLSPPHttpTunnel::Registration() noexcept { return kRegistration; }

HRESULT CZLSPPHttpTunnel::AcceptObjects(std::span<IUnknown* const> objects) {
  // The page edits exactly one stream, so an empty selection, several objects or a null entry is
  // refused.
  if (objects.size() != 1 || !objects[0]) return E_INVALIDARG;
  ComPtr<IZLStreamTcp> stream;
  return SUCCEEDED(objects[0]->QueryInterface(IID_IZLStreamTcp, stream.ReleaseAndGetVoidAddressOf()))
             ? S_OK
             : E_INVALIDARG;
}

// Gives a null pointer when the page has no object or the object lacks the interface, so callers
// must test the result before use.
ComPtr<IZLStreamTcp> CZLSPPHttpTunnel::Stream() const {
  ComPtr<IZLStreamTcp> stream;
  if (!Objects().empty() && Objects().front())
    Objects().front()->QueryInterface(IID_IZLStreamTcp, stream.ReleaseAndGetVoidAddressOf());
  return stream;
}

QWidget* CZLSPPHttpTunnel::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setFont(platform::MapFont(QStringLiteral("MS Shell Dlg"), 8));
  auto* addressLabel =
      Place(new QLabel(QStringLiteral("Pro&xy Address:"), page), 0, DialogRect(12, 14, 60, 8));
  auto* address = Place(new QLineEdit(page), kAddressId, DialogRect(74, 12, 112, 14));
  addressLabel->setBuddy(address);
  auto* portLabel = Place(new QLabel(QStringLiteral("&Port:"), page), 0, DialogRect(12, 32, 60, 8));
  auto* port = Place(new QLineEdit(page), kPortId, DialogRect(74, 30, 40, 14));
  // Limits typing to digits but not their number, and lets the box be empty; ApplyPage reads an
  // empty box as port 0.
  port->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), port));
  portLabel->setBuddy(port);
  // Made before the controls it frames, so it stays behind them.
  Place(new QGroupBox(QStringLiteral("&Authentication"), page), 0, DialogRect(7, 48, 186, 46));
  auto* userLabel = Place(new QLabel(QStringLiteral("&User Name:"), page), 0, DialogRect(14, 62, 56, 8));
  auto* user = Place(new QLineEdit(page), kUserId, DialogRect(74, 60, 112, 14));
  userLabel->setBuddy(user);
  auto* passwordLabel =
      Place(new QLabel(QStringLiteral("Pa&ssword:"), page), 0, DialogRect(14, 78, 56, 8));
  auto* password = Place(new QLineEdit(page), kPasswordId, DialogRect(74, 76, 112, 14));
  platform::MakeSecretEdit(password);
  passwordLabel->setBuddy(password);
  Place(new QCheckBox(QStringLiteral("Use the &system's proxy settings"), page), kSystemSettingsId,
        DialogRect(12, 100, 176, 10));
  return page;
}

void CZLSPPHttpTunnel::EnableProxyControls(QWidget& page, bool enable) {
  for (int id : kProxyControls)
    if (QWidget* control = platform::FindControl<QWidget>(&page, id)) control->setEnabled(enable);
}

void CZLSPPHttpTunnel::LoadPage(QWidget& page) {
  ComPtr<IZLStreamTcp> stream = Stream();
  auto* address = platform::FindControl<QLineEdit>(&page, kAddressId);
  auto* port = platform::FindControl<QLineEdit>(&page, kPortId);
  auto* user = platform::FindControl<QLineEdit>(&page, kUserId);
  auto* password = platform::FindControl<QLineEdit>(&page, kPasswordId);
  auto* systemSettings = platform::FindControl<QCheckBox>(&page, kSystemSettingsId);
  // If the stream or one control is missing, nothing is filled and no signal is connected.
  if (!stream || !address || !port || !user || !password || !systemSettings) return;

  useSystemSettings_ = false;
  ComPtr<IZLStreamTcpTunnel> tunnel;
  stream->get_Tunnel(tunnel.ReleaseAndGetAddressOf());
  // A stream without a tunnel leaves the text boxes as they were created, and the check box is
  // cleared below.
  if (tunnel) {
    Bstr addressText;
    Bstr userText;
    LONG portNumber = 0;
    tunnel->get_Address(addressText.Out());
    tunnel->get_Port(&portNumber);
    tunnel->get_UserName(userText.Out());
    ComPtr<IZLStreamTcpHttpTunnel> http;
    // Only a tunnel with the HTTP interface has this setting; for another kind the check box stays
    // clear.
    if (SUCCEEDED(tunnel->QueryInterface(IID_IZLStreamTcpHttpTunnel, http.ReleaseAndGetVoidAddressOf())) &&
        http) {
      VARIANT_BOOL system = VARIANT_FALSE;
      if (SUCCEEDED(http->get_IESettings(&system))) useSystemSettings_ = system != VARIANT_FALSE;
    }
    address->setText(FromBstr(addressText.Get()));
    // Shown unsigned, since the box accepts digits only and a minus sign would not fit its
    // validator.
    port->setText(QString::number(static_cast<ULONG>(portNumber)));
    user->setText(FromBstr(userText.Get()));
    // Set for every tunnel found, whether or not it has a password, because the page does not ask.
    // ApplyPage compares the box with this same text to tell whether the user typed anything.
    password->setText(Placeholder());
  }
  systemSettings->setChecked(useSystemSettings_);
  EnableProxyControls(page, !useSystemSettings_);

  // Connected after the boxes are filled, so loading the values does not mark the page dirty.
  for (QLineEdit* edit : {address, port, user, password})
    QObject::connect(edit, &QLineEdit::textChanged, &page, [this] { MarkDirty(); });
  // clicked comes from the user and not from setChecked, so the flag, set equal to the box above,
  // flips in step with it. Giving page as the context ends the connection when the page is
  // destroyed, which keeps the captured reference valid.
  QObject::connect(systemSettings, &QCheckBox::clicked, &page, [this, &page] {
    useSystemSettings_ = !useSystemSettings_;
    EnableProxyControls(page, !useSystemSettings_);
    MarkDirty();
  });
}

HRESULT CZLSPPHttpTunnel::ApplyPage(QWidget& page) {
  ComPtr<IZLStreamTcp> stream = Stream();
  auto* address = platform::FindControl<QLineEdit>(&page, kAddressId);
  auto* port = platform::FindControl<QLineEdit>(&page, kPortId);
  auto* user = platform::FindControl<QLineEdit>(&page, kUserId);
  auto* password = platform::FindControl<QLineEdit>(&page, kPasswordId);
  auto* systemSettings = platform::FindControl<QCheckBox>(&page, kSystemSettingsId);
  if (!stream || !address || !port || !user || !password || !systemSettings) return E_UNEXPECTED;

  // Disabled boxes still return their text, so a proxy entered earlier is written back even while
  // the system's settings are chosen.
  const QString addressText = address->text();
  bool ok = false;
  ULONG portNumber = port->text().toULong(&ok);
  if (!ok) portNumber = 0;
  const QString userText = user->text();
  const QString passwordText = password->text();
  const bool system = systemSettings->isChecked();
  // False when the stream had no tunnel and the box was left empty; a new tunnel is then given the
  // empty text as its password.
  const bool passwordKept = passwordText == Placeholder();

  // A page with nothing on it takes the tunnel off the stream. The untouched placeholder counts as
  // empty here; otherwise clearing the other boxes would not be enough to remove a tunnel.
  if (addressText.isEmpty() && userText.isEmpty() && (passwordText.isEmpty() || passwordKept) &&
      portNumber == 0 && !system)
    return stream->put_Tunnel(nullptr);

  ComPtr<IZLStreamTcpTunnel> tunnel;
  HRESULT hr = stream->get_Tunnel(tunnel.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  // An existing tunnel is changed in place, which is how a password left untouched survives; a new
  // one is made only when the stream has none.
  if (!tunnel) {
    hr = CoCreateInstance(CLSID_CZLStreamTcpHttpTunnel, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamTcpTunnel,
                          tunnel.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
    if (!tunnel) return E_FAIL;
  }
  // A typed password replaces the tunnel's, new or existing; the
  // placeholder left as it was changes nothing.
  if (!passwordKept) {
    hr = tunnel->SetPassword(ToBstr(passwordText).Get());
    if (FAILED(hr)) return hr;
  }
  // The first failure skips the remaining puts and is returned, while values already put stay in
  // the tunnel object.
  hr = tunnel->put_Address(ToBstr(addressText).Get());
  if (SUCCEEDED(hr)) hr = tunnel->put_Port(static_cast<LONG>(portNumber));
  if (SUCCEEDED(hr)) hr = tunnel->put_UserName(ToBstr(userText).Get());
  if (FAILED(hr)) return hr;
  ComPtr<IZLStreamTcpHttpTunnel> http;
  if (SUCCEEDED(tunnel->QueryInterface(IID_IZLStreamTcpHttpTunnel, http.ReleaseAndGetVoidAddressOf())) && http) {
    hr = http->put_IESettings(system ? VARIANT_TRUE : VARIANT_FALSE);
    if (FAILED(hr)) return hr;
  }
  // Done last, so a newly made tunnel reaches the stream only after all its settings were
  // accepted.
  return stream->put_Tunnel(tunnel.Get());
}
