/*
 * Builds a Qt property page with a check box and two number boxes, fills it from the one RTD
 * protocol object it is given, and writes the values back on apply. CreatePageWidget places the
 * controls under numeric ids, and LoadPage and ApplyPage find them again by those ids, so the ids
 * are the link between the three. The number boxes follow the check box: EnableLengths greys them
 * when text mode is off. Edits call MarkDirty, and ApplyPage pushes the values through the
 * protocol's put_ methods.
 */
#include "CZLSPPRtdProtocol.h"

#include <QCheckBox>
#include <QGroupBox>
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
    .progId = u"ZLSPRtd.ZLSPPRtdProtocol.1",
    .versionIndependentProgId = u"ZLSPRtd.ZLSPPRtdProtocol",
    .friendlyName = u"CZLSPPRtdProtocol Object",
    .threadingModel = u"apartment",
    .typeLibId = &LIBID_ZLSPRtdLib,
    .typeLibName = u"ZLSPRtd 1.0 Type Library",
};

constexpr platform::PropertyPageResources kResources{
    .dialogId = 102, .titleId = 103, .docStringId = 105, .helpFileId = 104};

constexpr int kTextModeId = 201;
constexpr int kTabId = 207;
constexpr int kLineId = 208;
constexpr int kTabUpDownId = 209;
constexpr int kLineUpDownId = 210;
constexpr int kTabLabelId = 211;
constexpr int kLineLabelId = 212;

constexpr ZLSUpDownAccel kLengthAccel[] = {{0, 1}, {3, 3}, {6, 6}};

}  // namespace

CZLSPPRtdProtocol::CZLSPPRtdProtocol() noexcept : CZLSPropertyPageImpl(kResources) {}

const platform::ClassRegistration& CZLSPPRtdProtocol::Registration() noexcept { return kRegistration; }

HRESULT CZLSPPRtdProtocol::AcceptObjects(std::span<IUnknown* const> objects) {
  return rtd_pages::AcceptOneProtocol(objects);
}

QWidget* CZLSPPRtdProtocol::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setFont(platform::MapFont(QStringLiteral("MS Sans Serif"), 8));
  Place(new QCheckBox(QStringLiteral("&Text Mode"), page), kTextModeId, DialogRect(64, 28, 50, 10));
  // Made before what it frames, so it stays behind them.
  Place(new QGroupBox(page), 0, DialogRect(44, 47, 111, 55));
  auto* tabLabel = Place(new QLabel(QStringLiteral("&Tab Length:"), page), kTabLabelId, DialogRect(59, 62, 40, 8));
  // PlaceNumber takes two ids. The CZLSUpDownEdit is looked up later under the second one, while
  // EnableLengths switches both.
  auto* tab = rtd_pages::PlaceNumber(page, kTabId, kTabUpDownId, DialogRect(102, 60, 38, 14));
  // The buddy link lets the label's & mnemonic move the focus to the number.
  tabLabel->setBuddy(tab);
  auto* lineLabel =
      Place(new QLabel(QStringLiteral("&Line Length:"), page), kLineLabelId, DialogRect(58, 83, 40, 8));
  auto* line = rtd_pages::PlaceNumber(page, kLineId, kLineUpDownId, DialogRect(102, 81, 38, 14));
  lineLabel->setBuddy(line);
  for (CZLSUpDownEdit* number : {tab, line}) {
    // The range is set for the arrows; ApplyPage makes no range check of its own on the number it
    // reads.
    number->SetArrowRange(1, 999);
    number->SetAccelerations({std::begin(kLengthAccel), std::end(kLengthAccel)});
  }
  return page;
}

void CZLSPPRtdProtocol::EnableLengths(QWidget& page, bool enabled) {
  for (int id : {kTabLabelId, kLineLabelId, kTabUpDownId, kLineUpDownId, kTabId, kLineId})
    if (QWidget* control = platform::FindControl<QWidget>(&page, id)) control->setEnabled(enabled);
}

void CZLSPPRtdProtocol::LoadPage(QWidget& page) {
  ComPtr<IZLSProtocolRtd> protocol = rtd_pages::Protocol(Objects());
  auto* textMode = platform::FindControl<QCheckBox>(&page, kTextModeId);
  auto* tab = platform::FindControl<CZLSUpDownEdit>(&page, kTabUpDownId);
  auto* line = platform::FindControl<CZLSUpDownEdit>(&page, kLineUpDownId);
  if (!protocol || !textMode || !tab || !line) return;

  // The getters' results are not checked, so each variable starts with the value to show if its
  // getter writes nothing.
  VARIANT_BOOL mode = VARIANT_FALSE;
  protocol->get_TextMode(&mode);
  LONG tabLength = 0;
  protocol->get_TabLength(&tabLength);
  LONG lineLength = 0;
  protocol->get_LineLength(&lineLength);
  textMode->setChecked(mode != VARIANT_FALSE);
  tab->Edit()->setText(QString::number(tabLength));
  line->Edit()->setText(QString::number(lineLength));
  EnableLengths(page, textMode->isChecked());

  // The signals are connected after the controls are filled, so that loading does not mark the
  // page dirty. The page is the context object, which ends the connections when it is destroyed.
  QObject::connect(textMode, &QCheckBox::clicked, &page, [this, &page, textMode] {
    EnableLengths(page, textMode->isChecked());
    MarkDirty();
  });
  for (CZLSUpDownEdit* number : {tab, line})
    QObject::connect(number->Edit(), &QLineEdit::textChanged, &page, [this] { MarkDirty(); });
}

HRESULT CZLSPPRtdProtocol::ApplyPage(QWidget& page) {
  ComPtr<IZLSProtocolRtd> protocol = rtd_pages::Protocol(Objects());
  auto* textMode = platform::FindControl<QCheckBox>(&page, kTextModeId);
  auto* tab = platform::FindControl<CZLSUpDownEdit>(&page, kTabUpDownId);
  auto* line = platform::FindControl<CZLSUpDownEdit>(&page, kLineUpDownId);
  if (!protocol || !textMode || !tab || !line) return E_UNEXPECTED;
  // Every box is read before anything is written: a box without a number
  // leaves the protocol as it was.
  const std::optional<LONG> tabLength = rtd_pages::ReadNumber(tab->Edit());
  if (!tabLength) return E_INVALIDARG;
  const std::optional<LONG> lineLength = rtd_pages::ReadNumber(line->Edit());
  if (!lineLength) return E_INVALIDARG;
  // The puts stop at the first failure without undoing earlier ones: if put_TabLength fails, the
  // new text mode stays and the line length is not written.
  HRESULT hr = protocol->put_TextMode(textMode->isChecked() ? VARIANT_TRUE : VARIANT_FALSE);
  if (SUCCEEDED(hr)) hr = protocol->put_TabLength(*tabLength);
  if (SUCCEEDED(hr)) hr = protocol->put_LineLength(*lineLength);
  // Other success codes, such as S_FALSE, are turned into S_OK.
  return FAILED(hr) ? hr : S_OK;
}
