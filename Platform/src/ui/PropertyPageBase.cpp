#include "platform/propertypage.h"

#include <cassert>
#include <cstring>
#include <string_view>

#include "platform/dialogrecord.h"
#include "platform/dialogunits.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/resources.h"
#include "platform/winuser.h"

namespace platform {
namespace {

// A task-memory copy of a module string; a missing string gives empty text.
LPOLESTR TaskMemString(HMODULE module, unsigned id) {
  std::u16string_view text;
  if (id != 0) {
    if (const auto found = FindStringResource(module, id)) text = *found;
  }
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!copy) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(OLECHAR));
  copy[text.size()] = 0;
  return copy;
}

QRect ToQRect(const RECT& rect) {
  return QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

}  // namespace

PropertyPageBase::PropertyPageBase(HMODULE module, PropertyPageResources resources) noexcept
    : module_(module), resources_(resources) {}

PropertyPageBase::~PropertyPageBase() {
  // A frame that never deactivated the page still owns the widget as a
  // child; it goes with the frame.
  if (widget_ && IsGuiThread()) delete widget_.data();
}

HRESULT PropertyPageBase::SetPageSite(IPropertyPageSite* site) {
  assert(IsGuiThread());
  if (site && site_) return E_UNEXPECTED;
  site_ = site;
  return S_OK;
}

HRESULT PropertyPageBase::Activate(HWND parent, RECT* rect, BOOL) {
  assert(IsGuiThread());
  if (!rect) return E_POINTER;
  if (widget_) {
    widget_->setGeometry(ToQRect(*rect));
    return S_OK;
  }
  QWidget* parentWidget = WidgetFromHwnd(parent);
  if (!parentWidget) return E_INVALIDARG;
  QWidget* page = nullptr;
  try {
    // A page in a sheet is drawn with the sheet's font.
    const DialogUnitScope units(parentWidget->font());
    page = CreatePageWidget(parentWidget);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  if (!page) return E_OUTOFMEMORY;
  FitDropDownsToFields(page);
  widget_ = page;
  page->setGeometry(ToQRect(*rect));
  size_ = page->size();
  ChainFocusInCreationOrder(page);
  LoadPage(*page);
  dirty_ = false;
  page->show();
  return S_OK;
}

HRESULT PropertyPageBase::Deactivate() {
  assert(IsGuiThread());
  if (widget_) delete widget_.data();
  widget_ = nullptr;
  return S_OK;
}

HRESULT PropertyPageBase::GetPageInfo(PROPPAGEINFO* info) {
  assert(IsGuiThread());
  if (!info) return E_POINTER;
  const auto record = LoadDialogRecord(module_, resources_.dialogId);
  if (!record) return E_UNEXPECTED;
  LPOLESTR title = TaskMemString(module_, resources_.titleId);
  LPOLESTR doc = TaskMemString(module_, resources_.docStringId);
  LPOLESTR help = TaskMemString(module_, resources_.helpFileId);
  if (!title || !doc || !help) {
    CoTaskMemFree(title);
    CoTaskMemFree(doc);
    CoTaskMemFree(help);
    return E_OUTOFMEMORY;
  }
  info->cb = sizeof(PROPPAGEINFO);
  info->pszTitle = title;
  info->size = SIZE{DialogUnitsToPixelsX(record->width), DialogUnitsToPixelsY(record->height)};
  info->pszDocString = doc;
  info->pszHelpFile = help;
  info->dwHelpContext = 0;
  return S_OK;
}

HRESULT PropertyPageBase::SetObjects(ULONG count, IUnknown** objects) {
  assert(IsGuiThread());
  if (!objects && count > 0) return E_POINTER;
  objects_.clear();
  const std::span<IUnknown* const> offered(objects, objects ? count : 0);
  HRESULT hr = S_OK;
  try {
    hr = AcceptObjects(offered);
    if (FAILED(hr)) return hr;
    objects_.reserve(offered.size());
    for (IUnknown* object : offered) objects_.emplace_back(object);
  } catch (...) {
    objects_.clear();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT PropertyPageBase::Show(UINT command) {
  assert(IsGuiThread());
  if (!widget_) return E_UNEXPECTED;
  widget_->setVisible(command != SW_HIDE);
  return S_OK;
}

HRESULT PropertyPageBase::Move(RECT* rect) {
  assert(IsGuiThread());
  if (!widget_) return E_UNEXPECTED;
  if (!rect) return E_POINTER;
  widget_->setGeometry(ToQRect(*rect));
  return S_OK;
}

HRESULT PropertyPageBase::IsPageDirty() {
  assert(IsGuiThread());
  return dirty_ ? S_OK : S_FALSE;
}

HRESULT PropertyPageBase::Apply() {
  assert(IsGuiThread());
  if (widget_) {
    HRESULT hr = E_FAIL;
    try {
      hr = ApplyPage(*widget_);
    } catch (...) {
      hr = E_FAIL;
    }
    // A write that failed, or that answered S_FALSE (nothing was written),
    // leaves the page dirty and is passed on, so that the frame stays open
    // and nothing reports the settings as saved.
    if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
  }
  if (dirty_) {
    dirty_ = false;
    if (site_) site_->OnStatusChange(PROPPAGESTATUS_CLEAN);
  }
  return S_OK;
}

HRESULT PropertyPageBase::Help(LPCOLESTR) {
  assert(IsGuiThread());
  return S_OK;  // no help system ships
}

HRESULT PropertyPageBase::TranslateAccelerator(MSG*) {
  assert(IsGuiThread());
  return S_FALSE;  // Qt routes the keyboard
}

HRESULT PropertyPageBase::EditProperty(DISPID) {
  assert(IsGuiThread());
  return E_NOTIMPL;
}

HRESULT PropertyPageBase::AcceptObjects(std::span<IUnknown* const>) { return S_OK; }

void PropertyPageBase::LoadPage(QWidget&) {}

void PropertyPageBase::MarkDirty() {
  assert(IsGuiThread());
  if (dirty_) return;
  dirty_ = true;
  if (site_) site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

void PropertyPageBase::MarkClean() {
  assert(IsGuiThread());
  if (!dirty_) return;
  dirty_ = false;
  if (site_) site_->OnStatusChange(PROPPAGESTATUS_CLEAN);
}

}  // namespace platform
