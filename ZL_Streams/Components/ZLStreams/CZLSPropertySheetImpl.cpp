/*
 * Runs a property sheet from its opening to its end and acts as the site of its pages. Open passes
 * through OpenSheet to OpenWindow, which creates a SheetWindow, lets the derived class fill it in
 * BuildWindow, and then runs it modally or shows it. However the window ends, OnWindowDestroying
 * cuts the pages off and releases the objects, so SetObjects is needed before each new opening.
 * Calls into pages can come back into the sheet, which is why loops over the pages mostly work on
 * a copy of the list.
 */
#include "CZLSPropertySheetImpl.h"

#include <QDialog>
#include <QFrame>
#include <QPushButton>
#include <QWidget>

#include <string>

#include "CZLSBanner.h"
#include "CZLSStepList.h"
#include "SheetLayout.h"
#include "platform/log.h"
#include "platform/olectl.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/winuser.h"

using platform::ComPtr;

namespace {

QString PageText(LPOLESTR text) { return text ? QString::fromUtf16(text) : QString(); }

// The page allocates these strings and the caller frees them. The structure is zeroed afterwards,
// so no freed pointer stays behind in it.
void FreePageInfo(PROPPAGEINFO& info) noexcept {
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);
  info = PROPPAGEINFO{};
}

// The CLSID a PageAdvanced argument names.
HRESULT PageClsid(const VARIANT& page, CLSID* clsid) noexcept {
  // The type has to be exactly VT_BSTR; a string passed by reference is refused.
  if (page.vt != VT_BSTR || !page.bstrVal) return E_INVALIDARG;
  return CLSIDFromString(page.bstrVal, clsid);
}

}  // namespace

// The sheet's window belongs to the GUI thread; a call from elsewhere does
// nothing and says so once.
bool CZLSPropertySheetImpl::OnGuiThread(const char* member) noexcept {
  if (platform::IsGuiThread()) return true;
  // Building the message may throw, which would end the process in a noexcept function. A lost log
  // line does not change the answer.
  try {
    platform::PlatformLog(platform::LogLevel::Error,
                          std::string("IZLSPropertySheet::") + member +
                              " was called off the GUI thread and did nothing");
  } catch (...) {
  }
  return false;
}

// The sheet's dialog. It tells the sheet when it goes, whoever destroys it
// (the sheet itself or its owner), while its children still exist; a
// modeless sheet's Finish, Cancel, close box and Escape destroy it.
class CZLSPropertySheetImpl::SheetWindow final : public QDialog,
                                                  public platform::PlatformMessageReceiver {
 public:
  SheetWindow(QWidget* owner, CZLSPropertySheetImpl* sheet) : QDialog(owner), sheet_(sheet) {}
  ~SheetWindow() override {
    // Reached with a sheet only when something other than DestroyWindow deletes the window, such
    // as its owner. After Detach the pointer is null, so the sheet is not told twice.
    if (sheet_) sheet_->OnWindowDestroying();
  }

  // Cuts the way back to the sheet. It has to run before the sheet dies or takes another window,
  // as the old window may outlive that moment.
  void Detach() noexcept { sheet_ = nullptr; }

  LRESULT OnPlatformMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    return sheet_ ? sheet_->OnSheetMessage(message, wParam, lParam) : 0;
  }

  void done(int result) override {
    // Modeless, no caller is waiting for a result, so the window is destroyed here. Modal,
    // OpenWindow does that once the run has returned.
    if (sheet_ && !sheet_->modal_) {
      QDialog::done(result);
      sheet_->DestroyWindow();
      return;
    }
    QDialog::done(result);
  }

 private:
  CZLSPropertySheetImpl* sheet_;
};

CZLSPropertySheetImpl::CZLSPropertySheetImpl() noexcept = default;

CZLSPropertySheetImpl::~CZLSPropertySheetImpl() {
  if (window_ && platform::IsGuiThread()) {
    // Virtual calls made from a destructor stop at this class, so the derived OnWindowDestroying
    // does not run on this path.
    DestroyWindow();
  } else if (window_) {
    // A window cannot be destroyed off the GUI thread. It is only detached, so that it does not
    // call a sheet that is gone.
    static_cast<SheetWindow*>(window_.data())->Detach();
  }
  ClearObjects();
  pages_.clear();
}

QDialog* CZLSPropertySheetImpl::Window() const noexcept { return window_.data(); }

// ---- IZLSPropertySheet ------------------------------------------------------------

HRESULT CZLSPropertySheetImpl::get_Title(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  // A title that was never put is a success with a null string.
  if (title_.IsNull()) return S_OK;
  return title_.CopyTo(pVal);
}

HRESULT CZLSPropertySheetImpl::put_Title(BSTR newVal) {
  platform::Bstr copy;
  if (newVal) {
    // Copied by length, so embedded null characters survive. The old title is replaced only after
    // the copy succeeds, and a null argument clears it.
    copy.Attach(SysAllocStringLen(newVal, SysStringLen(newVal)));
    if (copy.IsNull()) return E_OUTOFMEMORY;
  }
  title_ = std::move(copy);
  return S_OK;
}

HRESULT CZLSPropertySheetImpl::get_Advanced(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = advanced_;
  return S_OK;
}

HRESULT CZLSPropertySheetImpl::put_Advanced(LONG newVal) {
  // Only stored: pages already in the sheet are not changed by a new level.
  advanced_ = newVal;
  return S_OK;
}

// Finds a page's level, adding the page at level 0 when it is not yet known; even a read through
// get_PageAdvanced adds it. Use the reference at once, since adding another page may move the
// stored levels. Adding may also throw, which the callers catch.
LONG& CZLSPropertySheetImpl::PageLevel(const CLSID& clsid) {
  for (auto& [page, level] : pageLevels_) {
    if (IsEqualGUID(page, clsid)) return level;
  }
  pageLevels_.emplace_back(clsid, 0);
  return pageLevels_.back().second;
}

HRESULT CZLSPropertySheetImpl::get_PageAdvanced(VARIANT varPage, LONG* pVal) {
  if (!pVal) return E_INVALIDARG;
  CLSID clsid{};
  const HRESULT hr = PageClsid(varPage, &clsid);
  if (FAILED(hr)) return hr;
  try {
    *pVal = PageLevel(clsid);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CZLSPropertySheetImpl::put_PageAdvanced(VARIANT varPage, LONG newVal) {
  CLSID clsid{};
  const HRESULT hr = PageClsid(varPage, &clsid);
  if (FAILED(hr)) return hr;
  try {
    // The level reaches the page when AddPage next creates it. Put 3 for a page before opening and
    // that page receives put_Advanced(3); put it later and the page already shown keeps its old
    // level.
    PageLevel(clsid) = newVal;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CZLSPropertySheetImpl::get_NamedPropCount(LONG* pVal) { return store_.GetItemCount(pVal); }

HRESULT CZLSPropertySheetImpl::put_NamedPropCount(LONG newVal) {
  return store_.SetItemCount(newVal);
}

HRESULT CZLSPropertySheetImpl::SetObjects(IUnknown** ppUnk, LONG nObjects) {
  // The old objects go even when the new arguments are refused, so a failed call leaves the sheet
  // empty and Open then answers E_FAIL.
  ClearObjects();
  if (!ppUnk || nObjects <= 0) return E_INVALIDARG;
  try {
    objects_.reserve(static_cast<size_t>(nObjects));
    for (LONG i = 0; i < nObjects; ++i) {
      if (!ppUnk[i]) {
        // All or nothing: for A, null, B the reference already taken on A is dropped again and no
        // object remains.
        ClearObjects();
        return E_INVALIDARG;
      }
      objects_.emplace_back(ppUnk[i]);
    }
  } catch (...) {
    ClearObjects();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CZLSPropertySheetImpl::Open(HWND hwndParent, LONG lXPos, LONG lYPos,
                                    VARIANT_BOOL vbModal) {
  if (!OnGuiThread("Open")) return E_UNEXPECTED;
  if (objects_.empty()) return E_FAIL;
  return OpenSheet(hwndParent, lXPos, lYPos, vbModal);
}

HRESULT CZLSPropertySheetImpl::OpenSheet(HWND hwndParent, LONG lXPos, LONG lYPos,
                                         VARIANT_BOOL vbModal) {
  QWidget* owner = platform::WidgetFromHwnd(platform::OwnerOrActive(hwndParent));
  // The parent is remembered as given, or else taken from the active window that became the owner.
  // Parent and position are stored before OpenWindow because the window is built and placed inside
  // that call.
  parent_ = hwndParent ? hwndParent : platform::HwndFromWidget(owner);
  x_ = lXPos;
  y_ = lYPos;
  const bool modal = vbModal != VARIANT_FALSE;
  int result = IDCANCEL;
  const HRESULT hr = OpenWindow(owner, modal, &result);
  if (FAILED(hr)) return hr;
  if (!modal) return S_OK;
  // S_FALSE is a success code: callers of a modal sheet have to compare with S_OK to tell Finish
  // from Cancel. A modeless sheet answers S_OK as soon as it is built.
  return result == IDOK ? S_OK : S_FALSE;
}

HRESULT CZLSPropertySheetImpl::OpenWindow(QWidget* owner, bool modal, int* result) {
  // Opened again while its window exists, the sheet moves to a new window;
  // the old one goes without taking the objects along, and the pages are
  // rebuilt.
  if (QPointer<QDialog> previous = std::exchange(window_, nullptr)) {
    static_cast<SheetWindow*>(previous.data())->Detach();
    previous->hide();
    previous->deleteLater();
  }
  // Set before the window exists, because SheetWindow::done reads it to decide who destroys the
  // window.
  modal_ = modal;
  owner_ = owner;
  auto* window = new SheetWindow(owner, this);
  // Stored before the build, so that code called from BuildWindow already finds the window.
  window_ = window;
  HRESULT hr = E_FAIL;
  try {
    hr = BuildWindow(*window);
  } catch (...) {
    // No exception may leave through the interface; one thrown during the build is reported as
    // lack of memory.
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    // A failed build takes the normal way out, which also releases the objects and any pages
    // already added.
    DestroyWindow();
    return hr;
  }
  if (!modal) {
    // A derived sheet can keep its modeless window hidden here; it then exists, and counts as
    // open, until Show makes it visible.
    if (ShowsModelessAtOnce()) window->show();
    return S_OK;
  }
  *result = platform::RunModal(*window);
  // Does nothing if the window already went during the run, for example together with its owner.
  DestroyWindow();
  return S_OK;
}

void CZLSPropertySheetImpl::DestroyWindow() {
  if (!window_) return;
  auto* own = static_cast<SheetWindow*>(window_.data());
  // The sheet still sees its window while it lets go of it.
  OnWindowDestroying();
  // The sheet counts as closed from here on, although the window object lives until the event loop
  // deletes it. Detach then keeps that later deletion from running the teardown again.
  window_ = nullptr;
  own->Detach();
  own->hide();
  // The window may be ending inside one of its own handlers (Finish, the
  // close box): it goes when the loop next turns.
  own->deleteLater();
}

void CZLSPropertySheetImpl::OnWindowDestroying() {
  // Each page loses its site before it is deactivated. A page may hold a reference to its site
  // while the sheet holds the page, and this breaks that circle; it also keeps a page from
  // reporting status to a sheet that is closing.
  for (SheetPage& entry : pages_) {
    if (entry.page) entry.page->SetPageSite(nullptr);
  }
  ClearObjects();
  ClearPages();
}

HRESULT CZLSPropertySheetImpl::Close() {
  if (!OnGuiThread("Close")) return E_UNEXPECTED;
  if (!window_) return S_OK;
  if (modal_ && window_->isVisible()) {
    // The modal run ends, and Open destroys the window.
    window_->done(IDCANCEL);
    return S_OK;
  }
  // Modeless windows, and modal ones that are not visible, are destroyed directly. The pages and
  // objects are released before Close returns.
  DestroyWindow();
  return S_OK;
}

HRESULT CZLSPropertySheetImpl::Show(ULONG dwCmdShow) {
  if (dwCmdShow != SW_HIDE && dwCmdShow != SW_SHOWNORMAL && dwCmdShow != SW_SHOW)
    return E_INVALIDARG;
  if (!OnGuiThread("Show")) return E_UNEXPECTED;
  // Hiding does not close: the pages stay active and IsOpen still answers S_OK. Without a window
  // the call succeeds and does nothing.
  if (window_) window_->setVisible(dwCmdShow != SW_HIDE);
  return S_OK;
}

HRESULT CZLSPropertySheetImpl::IsOpen() {
  if (!OnGuiThread("IsOpen")) return E_UNEXPECTED;
  // Tells whether the window exists, not whether it can be seen.
  return window_ ? S_OK : S_FALSE;
}

HRESULT CZLSPropertySheetImpl::GetNamedProperty(VARIANT* pvarKey, VARIANT* pvarProperty) {
  // The flag gives the direction: true reads the property, false in PutNamedProperty writes it.
  // Pages reach these values through their site, so whoever opens the sheet can pass data to them.
  return store_.AccessProperty(pvarKey, pvarProperty, true);
}

HRESULT CZLSPropertySheetImpl::PutNamedProperty(VARIANT* pvarKey, VARIANT varProperty) {
  return store_.AccessProperty(pvarKey, &varProperty, false);
}

HRESULT CZLSPropertySheetImpl::ExecuteNamed(BSTR, VARIANT*) { return S_OK; }

HRESULT CZLSPropertySheetImpl::GetWindowPos(LONG* plX, LONG* plY) {
  if (!plX || !plY) return E_POINTER;
  if (!OnGuiThread("GetWindowPos")) return E_UNEXPECTED;
  // With no window the answer is -1, -1 and still a success.
  if (!window_) {
    *plX = -1;
    *plY = -1;
    return S_OK;
  }
  const QPoint topLeft = window_->pos();
  *plX = topLeft.x();
  *plY = topLeft.y();
  return S_OK;
}

HRESULT CZLSPropertySheetImpl::get_IsOpen2(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  const HRESULT hr = IsOpen();
  // S_FALSE passes this test, so a closed sheet comes back as VARIANT_FALSE with S_OK.
  if (FAILED(hr)) return hr;
  *pVal = hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CZLSPropertySheetImpl::Open(void* pvParentHwnd, LONG lXPos, LONG lYPos,
                                    VARIANT_BOOL vbModal, VARIANT_BOOL* pvbOk) {
  if (!pvbOk) return E_POINTER;
  // Goes through the virtual Open, so a derived sheet's override is used here too. A cancelled
  // modal sheet answers S_FALSE, which becomes VARIANT_FALSE; on failure *pvbOk is left untouched.
  const HRESULT hr = Open(static_cast<HWND>(pvParentHwnd), lXPos, lYPos, vbModal);
  if (FAILED(hr)) return hr;
  *pvbOk = hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// ---- IPropertyPageSite ------------------------------------------------------------

HRESULT CZLSPropertySheetImpl::OnStatusChange(DWORD dwFlags) {
  // Only the latest status counts: a page reporting clean after another
  // reported dirty turns Apply off.
  applyEnabled_ = dwFlags != PROPPAGESTATUS_CLEAN;
  // The derived sheet carries the new state over to its own buttons.
  UpdateButtons();
  return S_OK;
}

HRESULT CZLSPropertySheetImpl::GetLocaleID(LCID*) { return E_NOTIMPL; }

HRESULT CZLSPropertySheetImpl::GetPageContainer(IUnknown** ppUnk) {
  if (!ppUnk) return E_POINTER;
  *ppUnk = SheetIdentity();
  (*ppUnk)->AddRef();
  return S_OK;
}

HRESULT CZLSPropertySheetImpl::TranslateAccelerator(MSG*) { return E_NOTIMPL; }

// ---- The sheets' operations --------------------------------------------------------

void CZLSPropertySheetImpl::ClearObjects() { objects_.clear(); }

void CZLSPropertySheetImpl::ClearPages() {
  // Taken out first: a page's Deactivate may come back into the sheet.
  std::vector<SheetPage> pages = std::move(pages_);
  pages_.clear();
  for (SheetPage& entry : pages) {
    if (entry.page) entry.page->Deactivate();
  }
  pages.clear();
  // The step list is null here when a derived sheet has already let go of its controls.
  if (stepList_) stepList_->RemoveEntries();
}

// Creates one page and appends it to the sheet. A class that cannot be created gives false and
// leaves the sheet unchanged, so a page that is not installed is simply missing.
bool CZLSPropertySheetImpl::AddPage(const CLSID& clsid) {
  ComPtr<IZLSPropertyPage> page;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLSPropertyPage,
                              page.ReleaseAndGetVoidAddressOf())) ||
      !page)
    return false;
  PROPPAGEINFO info{};
  info.cb = sizeof info;
  QString title;
  QSize size(0, 0);
  // A page without information is still added, with an empty title and a size of 0 by 0.
  if (SUCCEEDED(page->GetPageInfo(&info))) {
    title = PageText(info.pszTitle);
    size = QSize(info.size.cx, info.size.cy);
    FreePageInfo(info);
  }
  try {
    // The step and the page are appended together, so a step's index is also its page's index.
    // SelectPage and ApplyPages depend on that.
    if (stepList_) stepList_->AddEntry(title);
    pages_.push_back({page, size});
    // Given before ActivatePages runs, so the page knows its level when it builds its controls.
    page->put_Advanced(PageLevel(clsid));
  } catch (...) {
    return false;
  }
  return true;
}

void CZLSPropertySheetImpl::SelectPage(int index) {
  // An index outside the list is ignored, which makes SelectPage(0) harmless on a sheet without
  // pages.
  if (index < 0 || static_cast<size_t>(index) >= pages_.size()) return;
  PROPPAGEINFO info{};
  info.cb = sizeof info;
  // If the page cannot describe itself, the selection stays as it was: neither the banner nor the
  // visible page changes.
  if (FAILED(pages_[static_cast<size_t>(index)].page->GetPageInfo(&info))) return;
  const QString description = PageText(info.pszDocString);
  FreePageInfo(info);
  if (banner_) banner_->SetDescription(description);
  // A copy: Show may come back into the sheet.
  const std::vector<SheetPage> pages = pages_;
  // Every page gets a command: with three pages and index 1 they receive hide, show, hide.
  for (size_t i = 0; i < pages.size(); ++i)
    pages[i].page->Show(static_cast<int>(i) == index ? SW_SHOW : SW_HIDE);
}

// Applies the pages in order without undoing earlier ones. If the second of three answers S_FALSE,
// the first has already been written, the second is brought to the front and the third is not
// asked. A sheet without pages counts as applied.
bool CZLSPropertySheetImpl::ApplyPages() {
  const std::vector<SheetPage> pages = pages_;
  for (size_t i = 0; i < pages.size(); ++i) {
    // S_FALSE wrote nothing: the page is not applied.
    if (pages[i].page->Apply() == S_OK) continue;
    const int index = static_cast<int>(i);
    // The step list's selection shows the page through its signal.
    if (stepList_ && index < stepList_->EntryCount())
      stepList_->Select(index);
    else
      SelectPage(index);
    return false;
  }
  return true;
}

void CZLSPropertySheetImpl::EndWindow(int result) {
  // For a modal sheet this ends the run; for a modeless one it destroys the window, and pages and
  // objects are gone on return.
  if (window_) window_->done(result);
}

void CZLSPropertySheetImpl::ActivatePages(QDialog& window, const QRect& area) {
  // A RECT's right and bottom lie just past the area, while QRect::right() is the last pixel
  // inside it. Left 10 with width 100 has to give 110, not 109, so the edges are computed from the
  // size.
  RECT rect{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
  const HWND parent = platform::HwndFromWidget(&window);
  // The smart pointers are passed as a plain interface array, which works only while each is
  // exactly one pointer wide; the assertion guards that. No references are added, and the array is
  // valid only while objects_ is unchanged.
  IUnknown** objects = reinterpret_cast<IUnknown**>(objects_.data());
  static_assert(sizeof(ComPtr<IUnknown>) == sizeof(IUnknown*));
  const std::vector<SheetPage> pages = pages_;
  for (const SheetPage& entry : pages) {
    // The order matters. A page refuses to activate without its objects, and it needs its site to
    // read the sheet's named properties while it loads.
    entry.page->SetObjects(static_cast<ULONG>(objects_.size()), objects);
    entry.page->SetPageSite(static_cast<IPropertyPageSite*>(this));
    // FALSE even in a modal sheet: the page is to be a child of this window, and a modal
    // activation could make it run as a dialog of its own.
    entry.page->Activate(parent, &rect, FALSE);
  }
}

void CZLSPropertySheetImpl::SetDrawnControls(CZLSBanner* banner, CZLSStepList* stepList) {
  // Passing nulls makes later page handling skip both controls.
  banner_ = banner;
  stepList_ = stepList;
}

QRect CZLSPropertySheetImpl::ToPixels(const TemplateRect& rect) {
  // Horizontal and vertical dialog units have different pixel sizes, so each direction needs its
  // own conversion.
  return QRect(platform::DialogUnitsToPixelsX(rect.x), platform::DialogUnitsToPixelsY(rect.y),
               platform::DialogUnitsToPixelsX(rect.width),
               platform::DialogUnitsToPixelsY(rect.height));
}

// Creates the controls as children of the window, which owns and deletes them. Their places are
// those of the template; a sheet may move them once it knows its page sizes.
CZLSPropertySheetImpl::SheetControls CZLSPropertySheetImpl::MakeSheetControls(
    QDialog& window, const SheetTemplate& layout) {
  auto button = [&window](const QString& text, int id, const TemplateRect& rect) {
    auto* made = new QPushButton(text, &window);
    platform::SetControlId(made, id);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter typed in a page's
    // field could then press one of them.
    made->setAutoDefault(false);
    made->setGeometry(ToPixels(rect));
    return made;
  };
  SheetControls controls{};
  controls.banner = new CZLSBanner(&window);
  platform::SetControlId(controls.banner, layout.bannerId);
  controls.banner->setGeometry(ToPixels(layout.banner));
  controls.stepList = new CZLSStepList(&window);
  platform::SetControlId(controls.stepList, layout.stepListId);
  controls.stepList->setGeometry(ToPixels(layout.stepList));
  controls.frame = new QFrame(&window);
  controls.frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
  platform::SetControlId(controls.frame, layout.frameId);
  controls.frame->setGeometry(ToPixels(layout.frame));
  controls.finish = button(QStringLiteral("&Finish"), layout.finishId, layout.finish);
  controls.cancel = button(QStringLiteral("&Cancel"), IDCANCEL, layout.cancel);
  controls.apply = button(QStringLiteral("&Apply"), layout.applyId, layout.apply);
  // Registered before any page is added, because AddPage puts its steps into this list.
  SetDrawnControls(controls.banner, controls.stepList);
  return controls;
}

// Asks the object for its pages at the sheet's level and adds them in the order given. An object
// without the interface adds none.
void CZLSPropertySheetImpl::AddSpecifiedPages(IUnknown* object) {
  platform::ComPtr<IZLSSpecifyPropPages> specify;
  if (!object || FAILED(object->QueryInterface(IID_IZLSSpecifyPropPages,
                                               specify.ReleaseAndGetVoidAddressOf())))
    return;
  CAUUID list{0, nullptr};
  if (FAILED(specify->GetPagesAdvanced(&list, AdvancedLevel()))) {
    // A failed call may still have left an array behind. It is freed and the list emptied, so the
    // loop and the second free below do nothing.
    CoTaskMemFree(list.pElems);
    list = CAUUID{0, nullptr};
  }
  // One page that cannot be added does not stop the rest.
  for (ULONG i = 0; i < list.cElems && list.pElems; ++i) AddPage(list.pElems[i]);
  CoTaskMemFree(list.pElems);
}

CZLSBanner* CZLSPropertySheetImpl::Banner() const noexcept { return banner_.data(); }

CZLSStepList* CZLSPropertySheetImpl::StepList() const noexcept { return stepList_.data(); }

QString CZLSPropertySheetImpl::TitleText() const {
  // The stored length is used, so text after an embedded null character is kept.
  return title_.IsNull() ? QString() : QString::fromUtf16(title_.Get(), SysStringLen(title_.Get()));
}

// Null when the sheet was opened without an owner or the owner has since been destroyed.
QWidget* CZLSPropertySheetImpl::Owner() const noexcept { return owner_.data(); }
