#include "ui/PropertyFrame.h"

#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/errors.h"
#include "platform/object.h"
#include "platform/olectl.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/winuser.h"
#include "ui/GuiThreadCheck.h"

namespace platform::ui {
namespace {

// The locale of the whole system when the caller gives none.
constexpr LCID kDefaultLocale = 1033;

// The site each page of a frame talks to.
class PropertyFrameSite : public ComObjectRoot<PropertyFrameSite>, public IPropertyPageSite {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {Interface<IPropertyPageSite>()};
    return map;
  }

  // The locale is known before the page gets its site (a page may ask at
  // once); the frame only once every page is made.
  void SetLocale(LCID lcid) { lcid_ = lcid ? lcid : kDefaultLocale; }
  void Attach(PropertyFrame* frame) { frame_ = frame; }

  HRESULT OnStatusChange(DWORD flags) override {
    if (frame_) frame_->OnPageStatus(flags);
    return S_OK;
  }
  HRESULT GetLocaleID(LCID* locale) override {
    if (!locale) return E_POINTER;
    *locale = lcid_;
    return S_OK;
  }
  HRESULT GetPageContainer(IUnknown** container) override {
    if (container) *container = nullptr;
    return E_NOTIMPL;
  }
  HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }

 private:
  QPointer<PropertyFrame> frame_;
  LCID lcid_ = kDefaultLocale;
};

QString PageTitle(const PROPPAGEINFO& info) {
  return info.pszTitle ? QString::fromUtf16(info.pszTitle) : QString();
}

void FreePageInfo(PROPPAGEINFO& info) {
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);
  info = PROPPAGEINFO{};
}

// Takes the site of each page made so far and releases it.
void ReleaseUnshown(std::vector<PropertyFrame::Page>& pages) {
  for (auto& page : pages) page.page->SetPageSite(nullptr);
  for (auto& page : pages) page.page.Reset();
  pages.clear();
}

}  // namespace

PropertyFrame::PropertyFrame(QWidget* owner, const QString& caption, std::vector<Page> pages,
                             QSize pageSize)
    : QDialog(owner), pages_(std::move(pages)), pageSize_(pageSize) {
  // The pages' sizes are in units of the dialog font: the frame draws with it.
  setFont(MapFont(QStringLiteral("MS Shell Dlg"), 8));
  setWindowTitle(caption.isEmpty() ? QStringLiteral("Properties")
                                   : caption + QStringLiteral(" Properties"));
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  layout->addWidget(tabs_);
  for (Page& page : pages_) {
    page.area = new QWidget;
    page.area->setMinimumSize(pageSize_);
    tabs_->addTab(page.area, page.title);
  }
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
  QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
  apply_ = buttons->addButton(QDialogButtonBox::Apply);
  SetControlId(ok, IDOK);
  SetControlId(cancel, IDCANCEL);
  SetControlId(apply_, ID_APPLY_NOW);
  apply_->setEnabled(false);
  layout->addWidget(buttons);

  connect(ok, &QPushButton::clicked, this, [this] {
    if (ApplyPages()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(apply_, &QPushButton::clicked, this, [this] {
    if (ApplyPages()) apply_->setEnabled(false);
  });

  if (!pages_.empty()) ActivateOrShow(0);
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { ActivateOrShow(index); });
}

PropertyFrame::~PropertyFrame() { ReleasePages(); }

void PropertyFrame::OnPageStatus(DWORD flags) {
  if (flags & (PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE)) apply_->setEnabled(true);
}

void PropertyFrame::ActivateOrShow(int index) {
  if (index < 0 || static_cast<size_t>(index) >= pages_.size()) return;
  Page& page = pages_[static_cast<size_t>(index)];
  if (page.activated) {
    page.page->Show(SW_SHOW);
    return;
  }
  RECT area{0, 0, pageSize_.width(), pageSize_.height()};
  page.activated = SUCCEEDED(page.page->Activate(HwndFromWidget(page.area), &area, TRUE));
}

bool PropertyFrame::ApplyPages() {
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (!pages_[i].activated) continue;
    // S_FALSE wrote nothing: the page is not applied.
    if (pages_[i].page->Apply() != S_OK) {
      tabs_->setCurrentIndex(static_cast<int>(i));
      return false;
    }
  }
  return true;
}

void PropertyFrame::ReleasePages() {
  for (Page& page : pages_) {
    if (page.activated && page.page) page.page->Deactivate();
    page.activated = false;
  }
  for (Page& page : pages_) {
    if (page.page) page.page->SetPageSite(nullptr);
  }
  for (Page& page : pages_) page.page.Reset();
  pages_.clear();
}

}  // namespace platform::ui

using namespace platform;

HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG cObjects,
                               LPUNKNOWN* objects, ULONG cPages, const CLSID* pageClsids,
                               LCID lcid, DWORD, LPVOID) noexcept {
  if (!ui::RequireGuiThread("OleCreatePropertyFrame")) return E_UNEXPECTED;
  if ((!objects && cObjects > 0) || (!pageClsids && cPages > 0)) return E_POINTER;
  try {
    std::vector<ui::PropertyFrame::Page> pages;
    using Site = ComObject<ui::PropertyFrameSite>;
    std::vector<ComPtr<Site>> sites;
    QSize pageSize(0, 0);
    for (ULONG i = 0; i < cPages; ++i) {
      ComPtr<IPropertyPage> page;
      HRESULT hr = page.CoCreateInstance(pageClsids[i], nullptr, CLSCTX_INPROC_SERVER);
      if (FAILED(hr)) {
        ui::ReleaseUnshown(pages);
        return hr;
      }
      Site* created = nullptr;
      hr = Site::CreateInstance(&created);
      ComPtr<Site> site(created);
      if (site) site->SetLocale(lcid);
      if (SUCCEEDED(hr)) hr = page->SetPageSite(site.Get());
      if (FAILED(hr)) {
        pages.push_back({page, {}, nullptr, false});
        ui::ReleaseUnshown(pages);
        return hr;
      }
      pages.push_back({page, {}, nullptr, false});
      sites.push_back(site);
      PROPPAGEINFO info{};
      info.cb = sizeof info;
      hr = page->GetPageInfo(&info);
      if (SUCCEEDED(hr)) {
        pages.back().title = ui::PageTitle(info);
        pageSize = pageSize.expandedTo(QSize(info.size.cx, info.size.cy));
        ui::FreePageInfo(info);
        hr = page->SetObjects(cObjects, objects);
      }
      if (FAILED(hr)) {
        ui::ReleaseUnshown(pages);
        return hr;
      }
    }

    QWidget* ownerWidget = WidgetFromHwnd(owner);
    const QString title = caption ? QString::fromUtf16(caption) : QString();
    ui::PropertyFrame frame(ownerWidget, title, std::move(pages), pageSize);
    for (auto& site : sites) site->Attach(&frame);
    frame.adjustSize();
    const QPoint origin(static_cast<int>(x), static_cast<int>(y));
    frame.move(ownerWidget ? ownerWidget->mapToGlobal(origin) : origin);
    RunModal(frame);
    frame.ReleasePages();
    return S_OK;
  } catch (...) {
    return HResultFromCurrentException();
  }
}
