/*
 * Lets an operator edit a clone of a stream and writes the clone's state back on Apply or Finish.
 * SetObjects has to supply the stream before Open, which returns E_POINTER without one. BuildPages
 * is the shared step behind SetObjects, BuildWindow and Retype: it hands the clone to the pages
 * and activates them. A picked type comes in as one message and is acted on in a second, posted
 * one that runs Retype. The flag reopen_ remembers a closed stream until CopyIntoCaller opens the
 * caller's again.
 */
#include "CZLSConfig.h"

#include <QDialog>
#include <QFrame>
#include <QPushButton>

#include <string>

#include "CZLSBanner.h"
#include "CZLSStepList.h"
#include "StreamPersistence.h"
#include "ZLSWizardMessages.h"
#include "platform/dialogrecord.h"
#include "platform/errors.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/registrar.h"
#include "platform/stream.h"
#include "platform/variant.h"
#include "platform/window.h"
#include "platform/winuser.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace {

constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLStreams.ZLSConfig.1",
    .versionIndependentProgId = u"ZLStreams.ZLSConfig",
    .friendlyName = u"CZLSConfig Object",
    .threadingModel = u"apartment",
    .typeLibId = &LIBID_Zls,
    .typeLibName = u"ZLStreams 1.0 Type Library",
};

constexpr unsigned kDialogId = 102;
constexpr CZLSPropertySheetImpl::SheetTemplate kControls{
    .bannerId = 223,
    .stepListId = 208,
    .frameId = 210,
    .finishId = 201,
    .applyId = 3,
    .banner = {7, 7, 317, 46},
    .stepList = {7, 66, 110, 140},
    .frame = {124, 66, 200, 120},
    .finish = {161, 192, 50, 14},
    .cancel = {217, 192, 50, 14},
    .apply = {274, 192, 50, 14},
};

constexpr char16_t kCaption[] = u"ZLStream Configuration Wizard";

// A stream that fails to answer counts as closed, so the callers then skip Close.
bool IsStreamOpen(IZLStream& stream) {
  VARIANT_BOOL open = VARIANT_FALSE;
  return SUCCEEDED(stream.get_IsOpen(&open)) && open != VARIANT_FALSE;
}

}  // namespace

const platform::ClassRegistration& CZLSConfig::Registration() noexcept { return kRegistration; }

// Level 1 is above the zero that BuildPages tests for, so the Protocols page is added unless a
// caller lowers the level.
HRESULT CZLSConfig::FinalConstruct() noexcept { return put_Advanced(1); }

// Both members are assigned only after the clone exists and has answered for IZLStream, so a
// failure on the way leaves the former pair in place.
HRESULT CZLSConfig::SetObjects(IUnknown** ppUnk, LONG nObjects) {
  if (!ppUnk || nObjects != 1 || !ppUnk[0]) return E_INVALIDARG;
  ComPtr<IZLStream> caller;
  if (FAILED(ppUnk[0]->QueryInterface(IID_IZLStream, caller.ReleaseAndGetVoidAddressOf())))
    return E_INVALIDARG;
  ComPtr<IUnknown> clone;
  HRESULT hr = CloneByStream(caller.Get(), clone.ReleaseAndGetAddressOf(), IID_IZLStream);
  if (FAILED(hr)) return hr;
  ComPtr<IZLStream> copy;
  if (!clone || FAILED(clone->QueryInterface(IID_IZLStream, copy.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  caller_ = caller;
  copy_ = copy;

  QDialog* window = Window();
  if (window && platform::IsGuiThread()) {
    const HWND handle = platform::HwndFromWidget(window);
    platform::SetRedraw(handle, false);
    // BuildPages deactivates only the pages behind the first. The first is deactivated here, so
    // that its next Activate comes after it has been given the new clone.
    if (!Pages().empty()) Pages().front().page->Deactivate();
    BuildPages(*window);
    SelectPage(0);
    SetApplyEnabled(false);
    UpdateButtons();
    platform::SetRedraw(handle, true);
    window->update();
  }
  return S_OK;
}

HRESULT CZLSConfig::Open(HWND hwndParent, LONG lXPos, LONG lYPos, VARIANT_BOOL vbModal) {
  if (!OnGuiThread("Open")) return E_UNEXPECTED;
  if (Window()) return S_OK;
  // A retype in an earlier, cancelled session may have left this flag set; the next apply would
  // then open a caller's stream that had been closed all along.
  reopen_ = false;
  if (!copy_) return E_POINTER;
  return OpenSheet(hwndParent, lXPos, lYPos, vbModal);
}

HRESULT CZLSConfig::BuildWindow(QDialog& window) {
  // Only font, caption and size come from the dialog record. The controls are placed by kControls.
  const auto record = platform::LoadDialogRecord(ThisModule(), kDialogId);
  if (!record) return E_FAIL;
  window.setFont(platform::MapFont(QString::fromStdU16String(record->fontFace), record->fontPoints));
  window.setWindowTitle(QString::fromStdU16String(record->caption));
  window.resize(platform::DialogUnitsToPixelsX(record->width),
                platform::DialogUnitsToPixelsY(record->height));

  const SheetControls controls = MakeSheetControls(window, kControls);
  CZLSBanner* banner = controls.banner;
  CZLSStepList* stepList = controls.stepList;
  QPushButton* cancel = controls.cancel;
  // These three are set before the calls further down: BuildPages reads the geometry of pageArea_,
  // and UpdateButtons works on finish_ and apply_.
  pageArea_ = controls.frame;
  finish_ = controls.finish;
  apply_ = controls.apply;
  banner->SetTitle(QString::fromUtf16(kCaption));

  QObject::connect(finish_, &QPushButton::clicked, &window, [this] {
    if (SUCCEEDED(ApplyToCaller())) EndWindow(IDOK);
  });
  QObject::connect(cancel, &QPushButton::clicked, &window, [this] { EndWindow(IDCANCEL); });
  QObject::connect(apply_, &QPushButton::clicked, &window, [this] { ApplyToCaller(); });
  QObject::connect(stepList, &CZLSStepList::stepSelected, &window,
                   [this](int index) { SelectPage(index); });

  BuildPages(window);
  SelectPage(0);
  // Only (-1, -1) centres the wizard: (-1, 200) is a place like any other.
  if (RequestedX() == -1 && RequestedY() == -1)
    platform::CenterOver(&window, Owner());
  else
    window.move(RequestedX(), RequestedY());
  // Comes before UpdateButtons, which reads this state through ApplyEnabled.
  SetApplyEnabled(false);
  UpdateButtons();
  return S_OK;
}

// Page order is General, then the pages the stream itself specifies, then Protocols. The first
// page is created only when the list is empty; otherwise it is kept and just its step list entry
// is made again.
void CZLSConfig::BuildPages(QDialog& window) {
  std::vector<SheetPage>& pages = Pages();
  // The General page survives a rebuild with the operator's edits.
  while (pages.size() > 1) {
    // The local copy keeps the page alive after it has left the list, so a call back into the
    // sheet during Deactivate no longer finds it there. With four pages, indexes 3, 2 and 1 go in
    // that order.
    SheetPage last = pages.back();
    pages.pop_back();
    last.page->Deactivate();
  }
  CZLSStepList* stepList = StepList();
  if (stepList) stepList->RemoveEntries();
  if (pages.empty()) {
    AddPage(CLSID_CZLSPPGeneral);
  } else if (stepList) {
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    QString title;
    // GetPageInfo hands over strings from the task allocator, so the title is copied before all
    // three are freed. CoTaskMemFree accepts null for those a page leaves out.
    if (SUCCEEDED(pages.front().page->GetPageInfo(&info))) {
      title = info.pszTitle ? QString::fromUtf16(info.pszTitle) : QString();
      CoTaskMemFree(info.pszTitle);
      CoTaskMemFree(info.pszDocString);
      CoTaskMemFree(info.pszHelpFile);
    }
    // Added even when the title is empty: stepSelected passes an entry's index straight to
    // SelectPage, so entries and pages have to stay in step.
    stepList->AddEntry(title);
  }

  AddSpecifiedPages(copy_.Get());
  if (AdvancedLevel() > 0) AddPage(CLSID_CZLSPPProtocols);
  if (stepList) stepList->Layout();

  const QRect area = (pageArea_ ? pageArea_->geometry() : ToPixels(kControls.frame)).adjusted(2, 2, -2, -2);
  // RECT edges are exclusive, while QRect::right() is left + width - 1, hence the sums. A frame at
  // (200, 100) of 300 by 180 shrinks to (202, 102) of 296 by 176 and gives 202, 102, 498, 278.
  RECT rect{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
  const HWND parent = platform::HwndFromWidget(&window);
  IUnknown* objects[] = {copy_.Get()};
  // The loop walks a copy, so its iterators stay valid should a page call change the list.
  const std::vector<SheetPage> current = Pages();
  for (const SheetPage& entry : current) {
    // Objects go in before Activate because a page may refuse to activate without them: the
    // General page answers E_POINTER when it has no stream.
    if (copy_) entry.page->SetObjects(1, objects);
    entry.page->SetPageSite(static_cast<IPropertyPageSite*>(this));
    entry.page->Activate(parent, &rect, FALSE);
  }
}

LRESULT CZLSConfig::OnSheetMessage(UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_ZLSCONFIG_TYPESELECTED && wParam) {
    // The pointer leads to a local variable of the sending page and is good only while the message
    // is handled, so the value is copied.
    const CLSID picked = *reinterpret_cast<const CLSID*>(wParam);
    if (IsEqualGUID(picked, pickedType_)) return 0;
    pickedType_ = picked;
    // The retype runs after the page's notification has returned.
    if (QDialog* window = Window())
      PostMessageW(platform::HwndFromWidget(window), WM_ZLSCONFIG_RETYPE, 0, 0);
    return 0;
  }
  if (message == WM_ZLSCONFIG_RETYPE) Retype();
  return 0;
}

void CZLSConfig::Retype() {
  QDialog* window = Window();
  if (!copy_ || !window) return;
  platform::WaitCursor wait;
  // A stream refuses a new type while it is open.
  if (IsStreamOpen(*copy_)) {
    copy_->Close();
    // The clone stays closed. The flag makes the next CopyIntoCaller open the caller's stream
    // instead.
    reopen_ = true;
  }
  LPOLESTR progId = nullptr;
  // The type is set by ProgID. For a class without one the method stops here, and the clone keeps
  // its type and the wizard its pages.
  if (FAILED(ProgIDFromCLSID(pickedType_, &progId)) || !progId) {
    CoTaskMemFree(progId);
    return;
  }
  copy_->put_Type(Variant(progId));
  CoTaskMemFree(progId);
  // Follows put_Type, since AddSpecifiedPages asks the clone which pages it wants.
  BuildPages(*window);
  SelectPage(0);
  UpdateButtons();
}

// A clone that cannot report its type can be neither applied nor finished. Apply also needs a
// pending edit: just after opening on a typed stream, Finish is enabled and Apply is not.
void CZLSConfig::UpdateButtons() {
  Variant type;
  const bool typed = copy_ && SUCCEEDED(copy_->get_Type(type.Out()));
  if (apply_) apply_->setEnabled(ApplyEnabled() && typed);
  if (finish_) finish_->setEnabled(typed);
}

// The pages write into the clone first, so a page that refuses leaves the caller's stream
// untouched.
HRESULT CZLSConfig::ApplyToCaller() {
  if (!ApplyPages()) return E_FAIL;  // that page is shown, and says why itself
  const HRESULT hr = CopyIntoCaller();
  if (FAILED(hr)) {
    const std::u16string text = u"The settings could not be applied to the stream.\r\n" +
                                platform::GetSystemMessageText(hr);
    MessageBoxW(Window() ? platform::HwndFromWidget(Window()) : nullptr, text.c_str(), kCaption,
                MB_OK | MB_ICONERROR);
    return hr;
  }
  if (!IsModal() && ParentHandle()) PostMessageW(ParentHandle(), WM_ZLSPROPSHEET_APPLY, 0, 0);
  return S_OK;
}

// The order is close, snapshot, copy, undo on failure, reopen. A Close that fails returns before
// anything has changed.
HRESULT CZLSConfig::CopyIntoCaller() {
  if (!caller_ || !copy_) return E_POINTER;
  if (IsStreamOpen(*caller_)) {
    const HRESULT closed = caller_->Close();
    if (FAILED(closed)) return closed;
    reopen_ = true;
  }
  // What the caller had, so that a copy that fails half-way is undone.
  ComPtr<IPersistStreamInit> persist;
  ComPtr<IStream> snapshot;
  HRESULT hr = caller_->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf());
  if (SUCCEEDED(hr)) hr = CreateStreamOnHGlobal(nullptr, TRUE, snapshot.ReleaseAndGetAddressOf());
  // FALSE leaves the caller's dirty flag as it was. If the snapshot cannot be taken, the copy
  // below is skipped, because it could not be undone.
  if (SUCCEEDED(hr)) hr = persist->Save(snapshot.Get(), FALSE);
  if (SUCCEEDED(hr)) {
    hr = CopyObjectState(caller_.Get(), copy_.Get());
    if (FAILED(hr)) {
      // Save left the position at the end of the snapshot; Load has to read from the start.
      const LARGE_INTEGER start{};
      if (SUCCEEDED(snapshot->Seek(start, STREAM_SEEK_SET, nullptr))) persist->Load(snapshot.Get());
    }
  }
  // The stream runs again, with the new settings or its former ones.
  if (reopen_) {
    reopen_ = false;
    const HRESULT opened = caller_->Open();
    // The first failure wins. A failed copy is reported even if Open succeeds; after a good copy,
    // a failing Open is reported although the new settings stay.
    if (SUCCEEDED(hr)) hr = opened;
  }
  return hr;
}

void CZLSConfig::OnWindowDestroying() {
  // Done in both modes and before the pages are deactivated or cleared, so that no page keeps the
  // sheet as its site.
  for (SheetPage& entry : Pages()) {
    if (entry.page) entry.page->SetPageSite(nullptr);
  }
  if (IsModal()) {
    // The pages stay for the next Open; their widgets go with this window.
    const std::vector<SheetPage> pages = Pages();
    for (const SheetPage& entry : pages) entry.page->Deactivate();
    return;
  }
  LONG x = -1;
  LONG y = -1;
  if (QDialog* window = Window()) {
    x = window->pos().x();
    y = window->pos().y();
  }
  ClearPages();
  if (ParentHandle()) {
    // x goes in the low 16 bits and y in the next 16: (100, 200) gives 200 * 65536 + 100 =
    // 13107300. The USHORT casts stop a negative x from spreading into y's half; -5 travels as
    // 65531, so the receiver has to read each half as signed.
    const WPARAM position = (static_cast<WPARAM>(static_cast<USHORT>(y)) << 16) |
                            static_cast<USHORT>(x);
    PostMessageW(ParentHandle(), WM_ZLSPROPSHEET_CLOSE, position, 0);
  }
}
