/*
 * Builds a Qt property page with two number boxes and a check box for the protocol's transmission
 * length limit, timeout and checksum use. CreatePageWidget gives the controls ids by which
 * LoadPage and ApplyPage find them again. LoadPage copies the values from the protocol object and
 * then hooks the change signals to MarkDirty; ApplyPage reads the boxes and calls the put_ methods
 * in turn. The page keeps no copy of the settings, so both fetch the protocol from Objects() when
 * they run.
 */
#include "CZLSPPRtdProtocolAdv.h"

#include <QCheckBox>
#include <QLabel>

#include <optional>

#include "CZLSUpDownEdit.h"
#include "RtdPageControls.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/registrar.h"

using platform::ComPtr;
using rtd_pages::DialogRect;
using rtd_pages::Place;

namespace {

constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLSPRtd.ZLSPPRtdProtocolAdv.1",
    .versionIndependentProgId = u"ZLSPRtd.ZLSPPRtdProtocolAdv",
    .friendlyName = u"CZLSPPRtdProtocolAdv Object",
    .threadingModel = u"apartment",
    .typeLibId = &LIBID_ZLSPRtdLib,
    .typeLibName = u"ZLSPRtd 1.0 Type Library",
};

constexpr platform::PropertyPageResources kResources{
    .dialogId = 106, .titleId = 107, .docStringId = 109, .helpFileId = 108};

// Each number box has two ids: one for the edit and one for the up-down control, which is the id
// LoadPage and ApplyPage search for.
constexpr int kMaxLengthId = 202;
constexpr int kMaxLengthUpDownId = 203;
constexpr int kTimeoutId = 204;
constexpr int kTimeoutUpDownId = 205;
constexpr int kChecksumId = 206;

constexpr ZLSUpDownAccel kMaxLengthAccel[] = {{0, 1}, {3, 256}, {6, 1024}};
constexpr ZLSUpDownAccel kTimeoutAccel[] = {{0, 1}, {3, 100}, {6, 500}};

}  // namespace

CZLSPPRtdProtocolAdv::CZLSPPRtdProtocolAdv() noexcept : CZLSPropertyPageImpl(kResources) {}

const platform::ClassRegistration& CZLSPPRtdProtocolAdv::Registration() noexcept {
  return kRegistration;
}

HRESULT CZLSPPRtdProtocolAdv::AcceptObjects(std::span<IUnknown* const> objects) {
  return rtd_pages::AcceptOneProtocol(objects);
}

QWidget* CZLSPPRtdProtocolAdv::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setFont(platform::MapFont(QStringLiteral("MS Sans Serif"), 8));
  // The labels get id 0 because nothing looks them up; unlike on the basic page, they are not
  // enabled or disabled.
  auto* maxLabel =
      Place(new QLabel(QStringLiteral("&Max Transmission Length:"), page), 0, DialogRect(22, 31, 82, 8));
  auto* maxLength = rtd_pages::PlaceNumber(page, kMaxLengthId, kMaxLengthUpDownId, DialogRect(108, 29, 51, 14));
  maxLabel->setBuddy(maxLength);
  auto* timeoutLabel =
      Place(new QLabel(QStringLiteral("&Standard RTD Timeout:"), page), 0, DialogRect(28, 57, 76, 8));
  auto* timeout = rtd_pages::PlaceNumber(page, kTimeoutId, kTimeoutUpDownId, DialogRect(108, 55, 51, 14));
  timeoutLabel->setBuddy(timeout);
  Place(new QCheckBox(QStringLiteral("&Use ERtd Checksum"), page), kChecksumId, DialogRect(55, 80, 82, 10));
  maxLength->SetArrowRange(1, 1000000);
  maxLength->SetAccelerations({std::begin(kMaxLengthAccel), std::end(kMaxLengthAccel)});
  timeout->SetArrowRange(1, 1000000);
  timeout->SetAccelerations({std::begin(kTimeoutAccel), std::end(kTimeoutAccel)});
  return page;
}

void CZLSPPRtdProtocolAdv::LoadPage(QWidget& page) {
  ComPtr<IZLSProtocolRtd> protocol = rtd_pages::Protocol(Objects());
  auto* maxLength = platform::FindControl<CZLSUpDownEdit>(&page, kMaxLengthUpDownId);
  auto* timeout = platform::FindControl<CZLSUpDownEdit>(&page, kTimeoutUpDownId);
  auto* checksum = platform::FindControl<QCheckBox>(&page, kChecksumId);
  if (!protocol || !maxLength || !timeout || !checksum) return;

  // The defaults of 0 and VARIANT_FALSE are shown when a getter fails without writing its result.
  LONG maxTrans = 0;
  protocol->get_MaxTransLength(&maxTrans);
  LONG srtdTimeout = 0;
  protocol->get_SRtdTimeout(&srtdTimeout);
  VARIANT_BOOL useChecksum = VARIANT_FALSE;
  protocol->get_UseERtdCS(&useChecksum);
  maxLength->Edit()->setText(QString::number(maxTrans));
  timeout->Edit()->setText(QString::number(srtdTimeout));
  checksum->setChecked(useChecksum != VARIANT_FALSE);

  // Hooked up after the setText calls above, which would otherwise emit textChanged and mark a
  // freshly loaded page as changed.
  for (CZLSUpDownEdit* number : {maxLength, timeout})
    QObject::connect(number->Edit(), &QLineEdit::textChanged, &page, [this] { MarkDirty(); });
  QObject::connect(checksum, &QCheckBox::clicked, &page, [this] { MarkDirty(); });
}

HRESULT CZLSPPRtdProtocolAdv::ApplyPage(QWidget& page) {
  ComPtr<IZLSProtocolRtd> protocol = rtd_pages::Protocol(Objects());
  auto* maxLength = platform::FindControl<CZLSUpDownEdit>(&page, kMaxLengthUpDownId);
  auto* timeout = platform::FindControl<CZLSUpDownEdit>(&page, kTimeoutUpDownId);
  auto* checksum = platform::FindControl<QCheckBox>(&page, kChecksumId);
  if (!protocol || !maxLength || !timeout || !checksum) return E_UNEXPECTED;
  // Both numbers are read before the first put, so a box without a number returns E_INVALIDARG
  // with the protocol untouched.
  const std::optional<LONG> maxTrans = rtd_pages::ReadNumber(maxLength->Edit());
  if (!maxTrans) return E_INVALIDARG;
  const std::optional<LONG> srtdTimeout = rtd_pages::ReadNumber(timeout->Edit());
  if (!srtdTimeout) return E_INVALIDARG;
  // A failing put skips the ones after it, and its code is returned; values already put stay in
  // the protocol.
  HRESULT hr = protocol->put_MaxTransLength(*maxTrans);
  if (SUCCEEDED(hr)) hr = protocol->put_SRtdTimeout(*srtdTimeout);
  if (SUCCEEDED(hr)) hr = protocol->put_UseERtdCS(checksum->isChecked() ? VARIANT_TRUE : VARIANT_FALSE);
  return FAILED(hr) ? hr : S_OK;
}
