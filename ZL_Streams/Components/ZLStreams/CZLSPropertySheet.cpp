#include "CZLSPropertySheet.h"

#include <QDialog>
#include <QFrame>
#include <QPushButton>

#include "CZLSBanner.h"
#include "CZLSStepList.h"
#include "SheetLayout.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/registrar.h"
#include "platform/winuser.h"

namespace {

constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLStreams.ZLSPropertySheet.1",
    .versionIndependentProgId = u"ZLStreams.ZLSPropertySheet",
    .friendlyName = u"CZLSPropertySheet Object",
    .threadingModel = u"both",
    .typeLibId = &LIBID_Zls,
    .typeLibName = u"ZLStreams 1.0 Type Library",
};

constexpr unsigned kDialogId = 126;
constexpr int kBannerId = 224;
constexpr int kStepListId = 225;
constexpr int kPageFrameId = 226;
constexpr int kFinishId = 201;
constexpr int kApplyId = 3;  // ID_APPLY_NOW

// The controls' places in the dialog template, in dialog units.
struct TemplateRect {
  int x, y, width, height;
};
constexpr TemplateRect kBannerRect{7, 7, 286, 46};
constexpr TemplateRect kStepListRect{7, 62, 102, 40};
constexpr TemplateRect kPageFrameRect{115, 62, 178, 20};
constexpr TemplateRect kFinishRect{133, 90, 50, 14};
constexpr TemplateRect kCancelRect{188, 90, 50, 14};
constexpr TemplateRect kApplyRect{243, 90, 50, 14};

QRect ToPixels(const TemplateRect& rect) {
  return QRect(platform::DialogUnitsToPixelsX(rect.x), platform::DialogUnitsToPixelsY(rect.y),
               platform::DialogUnitsToPixelsX(rect.width),
               platform::DialogUnitsToPixelsY(rect.height));
}

QPushButton* MakeButton(QDialog& window, const QString& text, int id, const TemplateRect& rect) {
  auto* button = new QPushButton(text, &window);
  platform::SetControlId(button, id);
  button->setAutoDefault(false);
  button->setGeometry(ToPixels(rect));
  return button;
}

}  // namespace

const platform::ClassRegistration& CZLSPropertySheet::Registration() noexcept {
  return kRegistration;
}

HRESULT CZLSPropertySheet::BuildWindow(QDialog& window) {
  const auto record = platform::LoadDialogRecord(ThisModule(), kDialogId);
  if (!record) return E_FAIL;
  window.setFont(platform::MapFont(QString::fromStdU16String(record->fontFace), record->fontPoints));
  window.setWindowTitle(QStringLiteral("ZLStreams Wizard"));

  auto* banner = new CZLSBanner(&window);
  platform::SetControlId(banner, kBannerId);
  banner->setGeometry(ToPixels(kBannerRect));
  auto* stepList = new CZLSStepList(&window);
  platform::SetControlId(stepList, kStepListId);
  stepList->setGeometry(ToPixels(kStepListRect));
  auto* frame = new QFrame(&window);
  frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
  platform::SetControlId(frame, kPageFrameId);
  frame->setGeometry(ToPixels(kPageFrameRect));
  frame_ = frame;
  finish_ = MakeButton(window, QStringLiteral("&Finish"), kFinishId, kFinishRect);
  cancel_ = MakeButton(window, QStringLiteral("&Cancel"), IDCANCEL, kCancelRect);
  apply_ = MakeButton(window, QStringLiteral("&Apply"), kApplyId, kApplyRect);
  SetDrawnControls(banner, stepList);

  banner->SetTitle(TitleText());
  QObject::connect(finish_, &QPushButton::clicked, &window, [this] {
    if (ApplyPages()) EndWindow(IDOK);
  });
  QObject::connect(cancel_, &QPushButton::clicked, &window, [this] { EndWindow(IDCANCEL); });
  QObject::connect(apply_, &QPushButton::clicked, &window, [this] { ApplyPages(); });
  QObject::connect(stepList, &CZLSStepList::stepSelected, &window,
                   [this](int index) { SelectPage(index); });

  BuildPages(window);
  SetApplyEnabled(false);
  apply_->setEnabled(false);
  return S_OK;
}

void CZLSPropertySheet::BuildPages(QDialog& window) {
  CZLSStepList* stepList = StepList();
  std::vector<QSize> sizes;
  // Pages are built for the first object only, and only when it names them.
  if (!Objects().empty() && Objects().front()) {
    ClearPages();
    platform::ComPtr<IZLSSpecifyPropPages> specify;
    if (SUCCEEDED(Objects().front()->QueryInterface(IID_IZLSSpecifyPropPages,
                                                    specify.ReleaseAndGetVoidAddressOf()))) {
      CAUUID list{0, nullptr};
      if (FAILED(specify->GetPagesAdvanced(&list, AdvancedLevel()))) {
        CoTaskMemFree(list.pElems);
        list = CAUUID{0, nullptr};
      }
      for (ULONG i = 0; i < list.cElems && list.pElems; ++i) AddPage(list.pElems[i]);
      CoTaskMemFree(list.pElems);
    }
  }
  for (const SheetPage& entry : Pages()) sizes.push_back(entry.size);

  if (stepList) stepList->Layout();
  const SheetLayoutResult layout = SheetLayout({
      .banner = ToPixels(kBannerRect),
      .stepList = ToPixels(kStepListRect),
      .finish = ToPixels(kFinishRect),
      .cancel = ToPixels(kCancelRect),
      .apply = ToPixels(kApplyRect),
      .pageSizes = sizes,
  });
  if (frame_) frame_->setGeometry(layout.frame);
  if (Banner()) Banner()->setGeometry(layout.banner);
  if (stepList) stepList->setGeometry(layout.stepList);
  if (finish_) finish_->setGeometry(layout.finish);
  if (cancel_) cancel_->setGeometry(layout.cancel);
  if (apply_) apply_->setGeometry(layout.apply);
  window.resize(layout.client);
  if (const auto topLeft = SheetPlacement(RequestedX(), RequestedY()))
    window.move(*topLeft);
  else
    platform::CenterOver(&window, Owner());

  ActivatePages(window, layout.page);
  SelectPage(0);
}

void CZLSPropertySheet::UpdateButtons() {
  if (apply_) apply_->setEnabled(ApplyEnabled());
}

void CZLSPropertySheet::OnWindowDestroying() {
  SetDrawnControls(nullptr, nullptr);
  CZLSPropertySheetImpl::OnWindowDestroying();
}
