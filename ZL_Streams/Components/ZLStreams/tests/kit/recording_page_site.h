// A page site for the stream pages' tests that is also a sheet as far as a
// page reads it.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "CZLNamedPropertyStore.h"
#include "Zls.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/olectl.h"

namespace zls_test {

// A page site that keeps the status changes a page reports, and is nothing
// more: a page hosted under it finds no sheet.
class RecordingPageSite : public platform::ComObjectRoot<RecordingPageSite>,
                          public IPropertyPageSite {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPageSite>()};
    return map;
  }
  HRESULT OnStatusChange(DWORD flags) override {
    statuses.push_back(flags);
    return S_OK;
  }
  HRESULT GetLocaleID(LCID*) override { return E_NOTIMPL; }
  HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
  std::vector<DWORD> statuses;
};

// A page site that is also a sheet, as far as a page reads it: status
// changes are recorded and named properties come from a small store.
class RecordingSite : public platform::ComObjectRoot<RecordingSite>,
                      public IPropertyPageSite,
                      public IZLSPropertySheet {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPageSite>(),
                                                       Interface<IZLSPropertySheet>()};
    return map;
  }
  HRESULT OnStatusChange(DWORD flags) override {
    statuses.push_back(flags);
    return S_OK;
  }
  HRESULT GetLocaleID(LCID*) override { return E_NOTIMPL; }
  HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

  HRESULT get_Title(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Title(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Advanced(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Advanced(LONG) override { return E_NOTIMPL; }
  HRESULT get_PageAdvanced(VARIANT, LONG*) override { return E_NOTIMPL; }
  HRESULT put_PageAdvanced(VARIANT, LONG) override { return E_NOTIMPL; }
  HRESULT get_NamedPropCount(LONG* count) override { return store.GetItemCount(count); }
  HRESULT put_NamedPropCount(LONG count) override { return store.SetItemCount(count); }
  HRESULT SetObjects(IUnknown**, LONG) override { return E_NOTIMPL; }
  HRESULT Open(HWND, LONG, LONG, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT Close() override { return E_NOTIMPL; }
  HRESULT Show(ULONG) override { return E_NOTIMPL; }
  HRESULT IsOpen() override { return E_NOTIMPL; }
  HRESULT GetNamedProperty(VARIANT* key, VARIANT* value) override {
    return store.AccessProperty(key, value, true);
  }
  HRESULT PutNamedProperty(VARIANT* key, VARIANT value) override {
    return store.AccessProperty(key, &value, false);
  }
  HRESULT ExecuteNamed(BSTR, VARIANT*) override { return S_OK; }
  HRESULT GetWindowPos(LONG*, LONG*) override { return E_NOTIMPL; }

  std::vector<DWORD> statuses;
  CZLNamedPropertyStore store;
};

inline platform::ComPtr<platform::ComObject<RecordingSite>> MakeSite() {
  platform::ComObject<RecordingSite>* site = nullptr;
  EXPECT_EQ(platform::ComObject<RecordingSite>::CreateInstance(&site), S_OK);
  return platform::ComPtr<platform::ComObject<RecordingSite>>(site);
}

}  // namespace zls_test
