// CZLSPropertyPageImpl: the base of every settings page of the stream family.
// It adds the family's page interface IZLSPropertyPage (a named-property
// store, ExecuteNamed and an Advanced level) to the platform's page base, and
// answers IProvideClassInfo from the page's coclass:
//
//   class CZLSPPGeneral : public CZLSPropertyPageImpl<CZLSPPGeneral, zl_typeinfo::CZLSPPGeneral> {
//    public:
//     CZLSPPGeneral() : CZLSPropertyPageImpl({IDD_GENERAL, IDS_TITLE, IDS_DOC, IDS_HELP}) {}
//    protected:
//     QWidget* CreatePageWidget(QWidget* parent) override;
//     void LoadPage(QWidget& page) override;        // objects -> fields -> controls
//     HRESULT ApplyPage(QWidget& page) override;    // controls -> fields -> objects
//   };
//
// The page's DIALOG record and strings are found in the module that links
// this library. Pages are used on the GUI thread only; the named-property
// store guards itself, so a sheet may fill it from anywhere.
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <span>

#include "CZLNamedPropertyStore.h"
#include "Zls.h"
#include "platform/comptr.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"
#include "platform/com.h"
#include "platform/propertypage.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/variant.h"
#include "platform/winuser.h"

template <class T, const platform::TypeInfoObject& Coclass>
class CZLSPropertyPageImpl : public platform::ComObjectRoot<T>,
                             public platform::PropertyPageBase,
                             public IZLSPropertyPage,
                             public platform::ProvideClassInfo2Impl<Coclass> {
  using Root = platform::ComObjectRoot<T>;

 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Root::template Interface<IZLSPropertyPage>(),
        Root::template Interface<IPropertyPage2, IZLSPropertyPage>(),
        Root::template Interface<IPropertyPage, IZLSPropertyPage>(),
        Root::template Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    return map;
  }

  // IPropertyPage and IPropertyPage2: one override serves both bases.
  HRESULT SetPageSite(IPropertyPageSite* site) override {
    return PropertyPageBase::SetPageSite(site);
  }
  HRESULT Activate(HWND parent, RECT* rect, BOOL modal) override {
    if (!PageWidget()) {
      const HRESULT hr = CheckActivate(modal);
      if (FAILED(hr)) return hr;
      if (modal && RunsAloneWhenModal()) return RunPageModally();
    }
    return PropertyPageBase::Activate(parent, rect, modal);
  }
  HRESULT Deactivate() override { return PropertyPageBase::Deactivate(); }
  HRESULT GetPageInfo(PROPPAGEINFO* info) override { return PropertyPageBase::GetPageInfo(info); }
  HRESULT SetObjects(ULONG count, IUnknown** objects) override {
    return PropertyPageBase::SetObjects(count, objects);
  }
  HRESULT Show(UINT command) override { return PropertyPageBase::Show(command); }
  HRESULT Move(RECT* rect) override { return PropertyPageBase::Move(rect); }
  HRESULT IsPageDirty() override { return PropertyPageBase::IsPageDirty(); }
  HRESULT Apply() override { return PropertyPageBase::Apply(); }
  HRESULT Help(LPCOLESTR folder) override { return PropertyPageBase::Help(folder); }
  HRESULT TranslateAccelerator(MSG* message) override {
    return PropertyPageBase::TranslateAccelerator(message);
  }
  HRESULT EditProperty(DISPID dispid) override { return PropertyPageBase::EditProperty(dispid); }

  // IZLSPropertyPage
  HRESULT GetNamedProperty(VARIANT* pvarKey, VARIANT* pvarProperty) override {
    return store_.AccessProperty(pvarKey, pvarProperty, true);
  }
  HRESULT PutNamedProperty(VARIANT* pvarKey, VARIANT varProperty) override {
    return store_.AccessProperty(pvarKey, &varProperty, false);
  }
  HRESULT get_NamedPropCount(LONG* pVal) override { return store_.GetItemCount(pVal); }
  HRESULT put_NamedPropCount(LONG newVal) override { return store_.SetItemCount(newVal); }
  HRESULT ExecuteNamed(BSTR, VARIANT*) override { return S_OK; }
  HRESULT get_Advanced(LONG* pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = advanced_.load();
    return S_OK;
  }
  HRESULT put_Advanced(LONG newVal) override {
    advanced_ = newVal;
    return S_OK;
  }

  // The rule of most stream pages: exactly one object, and it is a stream.
  static HRESULT AcceptOneStream(std::span<IUnknown* const> objects) noexcept {
    if (objects.size() != 1 || !objects[0]) return E_INVALIDARG;
    platform::ComPtr<IZLStream> stream;
    return SUCCEEDED(objects[0]->QueryInterface(IID_IZLStream, stream.ReleaseAndGetVoidAddressOf()))
               ? S_OK
               : E_INVALIDARG;
  }

 protected:
  explicit CZLSPropertyPageImpl(platform::PropertyPageResources resources) noexcept
      : PropertyPageBase(ThisModule(), resources) {}
  ~CZLSPropertyPageImpl() override = default;

  HRESULT AcceptObjects(std::span<IUnknown* const> objects) override {
    return AcceptOneStream(objects);
  }
  // The page's own conditions for making its widget, checked before it is
  // made; a window that already exists is only moved. Every page needs its
  // object.
  virtual HRESULT CheckActivate(BOOL /*modal*/) { return Objects().empty() ? E_POINTER : S_OK; }
  // A page that can be used on its own: a modal Activate runs its widget as
  // a modal dialog under the active window instead of making it a child.
  virtual bool RunsAloneWhenModal() const noexcept { return false; }

  LONG Advanced() const noexcept { return advanced_.load(); }
  CZLNamedPropertyStore& NamedStore() noexcept { return store_; }

  // A named property of the sheet that hosts the page, read through the
  // page site (the channel from whoever opened the sheet to its pages).
  HRESULT GetSheetNamedProperty(const OLECHAR* name, VARIANT* value) {
    if (!value) return E_POINTER;
    IPropertyPageSite* site = PageSite();
    if (!site) return E_UNEXPECTED;
    platform::ComPtr<IZLSPropertySheet> sheet;
    HRESULT hr = site->QueryInterface(IID_IZLSPropertySheet, sheet.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
    platform::Variant key(name);
    return sheet->GetNamedProperty(&key, value);
  }

 private:
  // The page as a dialog of its own, sized by its DIALOG record and captioned
  // with its title; the page's widget goes with the dialog. The operator's
  // close box or Escape ends it with IDCANCEL, which is a success; a dialog
  // that could not run answers E_FAIL.
  HRESULT RunPageModally() {
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    if (FAILED(PropertyPageBase::GetPageInfo(&info))) return E_FAIL;
    const QString title = info.pszTitle ? QString::fromUtf16(info.pszTitle) : QString();
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    QDialog dialog(platform::WidgetFromHwnd(platform::OwnerOrActive(nullptr)));
    dialog.setWindowTitle(title);
    dialog.resize(info.size.cx, info.size.cy);
    RECT area{0, 0, info.size.cx, info.size.cy};
    if (FAILED(PropertyPageBase::Activate(platform::HwndFromWidget(&dialog), &area, TRUE)))
      return E_FAIL;
    const int result = platform::RunModal(dialog);
    PropertyPageBase::Deactivate();
    return result <= 0 ? E_FAIL : S_OK;
  }

  CZLNamedPropertyStore store_;
  std::atomic<LONG> advanced_{0};
};
