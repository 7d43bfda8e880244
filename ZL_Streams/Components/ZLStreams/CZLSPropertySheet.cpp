/*
 * Builds the general sheet's window and connects its controls to the base class's page operations.
 * BuildWindow draws the fixed controls first, because the step list has to exist before pages are
 * added to it. BuildPages then adds the pages, lays the window out around their sizes and
 * activates them in the area that is left. After that the buttons drive the base: Finish and Apply
 * go through ApplyPages, a chosen step through SelectPage, and a page's status comes back through
 * UpdateButtons.
 */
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
// Places are x, y, width and height in dialog units, and ToPixels converts them. The banner, frame
// and Apply button share a right edge at 293 (7+286, 115+178, 243+50).
constexpr CZLSPropertySheetImpl::SheetTemplate kControls{
    .bannerId = 224,
    .stepListId = 225,
    .frameId = 226,
    .finishId = 201,
    .applyId = 3,  // ID_APPLY_NOW
    .banner = {7, 7, 286, 46},
    .stepList = {7, 62, 102, 40},
    .frame = {115, 62, 178, 20},
    .finish = {133, 90, 50, 14},
    .cancel = {188, 90, 50, 14},
    .apply = {243, 90, 50, 14},
};

}  // namespace

const platform::ClassRegistration& CZLSPropertySheet::Registration() noexcept {
  return kRegistration;
}

HRESULT CZLSPropertySheet::BuildWindow(QDialog& window) {
  // The record supplies only the font here; the places come from kControls. Without a record the
  // build fails, and the base then takes the window down.
  const auto record = platform::LoadDialogRecord(ThisModule(), kDialogId);
  if (!record) return E_FAIL;
  window.setFont(platform::MapFont(QString::fromStdU16String(record->fontFace), record->fontPoints));
  window.setWindowTitle(QStringLiteral("ZLStreams Wizard"));

  const SheetControls controls = MakeSheetControls(window, kControls);
  CZLSBanner* banner = controls.banner;
  CZLSStepList* stepList = controls.stepList;
  frame_ = controls.frame;
  finish_ = controls.finish;
  cancel_ = controls.cancel;
  apply_ = controls.apply;

  // The title is read once, here, so it has to be put before the sheet is opened.
  banner->SetTitle(TitleText());
  QObject::connect(finish_, &QPushButton::clicked, &window, [this] {
    if (ApplyPages()) EndWindow(IDOK);
  });
  QObject::connect(cancel_, &QPushButton::clicked, &window, [this] { EndWindow(IDCANCEL); });
  QObject::connect(apply_, &QPushButton::clicked, &window, [this] { ApplyPages(); });
  QObject::connect(stepList, &CZLSStepList::stepSelected, &window,
                   [this](int index) { SelectPage(index); });

  BuildPages(window);
  // This comes after BuildPages because a page may report itself dirty while it is activated. The
  // sheet still starts with Apply off.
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
    AddSpecifiedPages(Objects().front().Get());
  }
  // A page that gave no information counts here with a size of 0 by 0.
  for (const SheetPage& entry : Pages()) sizes.push_back(entry.size);

  if (stepList) stepList->Layout();
  const SheetLayoutResult layout = SheetLayout({
      .banner = ToPixels(kControls.banner),
      .stepList = ToPixels(kControls.stepList),
      .finish = ToPixels(kControls.finish),
      .cancel = ToPixels(kControls.cancel),
      .apply = ToPixels(kControls.apply),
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

  // The other pages are hidden by selecting the first. With no pages the selection does nothing.
  ActivatePages(window, layout.page);
  SelectPage(0);
}

void CZLSPropertySheet::UpdateButtons() {
  if (apply_) apply_->setEnabled(ApplyEnabled());
}

void CZLSPropertySheet::OnWindowDestroying() {
  // The controls are forgotten first, so the base's ClearPages leaves the step list alone while
  // the window goes.
  SetDrawnControls(nullptr, nullptr);
  CZLSPropertySheetImpl::OnWindowDestroying();
}
