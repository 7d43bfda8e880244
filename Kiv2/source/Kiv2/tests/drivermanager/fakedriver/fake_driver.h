// CFakeDriver: a driver in the driver form that counts its connections and
// its command executions, offers one configuration page (the platform's
// fixture page A), and can be told to fail its file save, to refuse a
// notification window, to show a bitmap as its type image and to call a
// test's hook while it saves.
#pragma once

#include <atomic>

#include "CKiv2ObjectImpl.h"
#include "FakeDriver.h"
#include "platform/comptr.h"

class CFakeDriver : public CKiv2ObjectImpl<CFakeDriver, IFakeDriver, zl_typeinfo::CFakeDriver>,
                    public IFakeDriverControl {
 public:
  static const CLSID& XmlClsid() noexcept { return CLSID_CFakeDriver; }
  static const OLECHAR* XmlTagName() noexcept { return u"FakeDriver"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static constexpr UINT kTypenameId = 101;
  static constexpr UINT kTypeDescriptionId = 102;
  static constexpr UINT kTypeImageId = 201;
  static constexpr UINT kBitmapImageId = 202;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept;

  // ---- IKiv2Driver ----
  HRESULT GetDriverInfo(BSTR* info) override;

  // ---- IKiv2Object ----
  HRESULT Connect(LONG* error) override;
  HRESULT Disconnect() override;
  HRESULT ExecuteCommand(IZLCACommand* command, BSTR* mimeType, VARIANT* result) override;
  using CKiv2ObjectImpl::ExecuteCommand;

  // ---- ISpecifyPropertyPages ----
  HRESULT GetPages(CAUUID* pages) override;

  // ---- IZLBindContext ----
  HRESULT get_TypeImage(IPictureDisp** value) override;

  // ---- IZLEventNotify ----
  HRESULT SetNotifyWindow(HWND window, UINT message, LONG instance) override;

  // ---- IFakeDriver ----
  HRESULT get_ConnectCount(LONG* value) override;
  HRESULT get_DisconnectCount(LONG* value) override;
  HRESULT get_FailSave(VARIANT_BOOL* value) override;
  HRESULT put_FailSave(VARIANT_BOOL value) override;

  // ---- IFakeDriverControl ----
  HRESULT SetRefuseNotify(VARIANT_BOOL refuse) override;
  HRESULT SetBitmapImage(VARIANT_BOOL bitmap) override;
  HRESULT SetSaveHook(IFakeDriverSaveHook* hook) override;
  HRESULT ExecuteCount(LONG* count) override;

  // ---- IZLXmlPersist ----
  HRESULT Save(ULONG flags, IUnknown* node) override;

  // ---- IPersistFile ----
  HRESULT Save(LPCOLESTR fileName, BOOL remember) override;
  using CKiv2ObjectImpl::Save;

 private:
  std::atomic<LONG> connects_{0};
  std::atomic<LONG> disconnects_{0};
  std::atomic<LONG> executions_{0};
  std::atomic<bool> failSave_{false};
  // For every driver of the module, so that a driver a load creates
  // refuses too.
  static inline std::atomic<bool> refuseNotify_{false};
  std::atomic<bool> bitmapImage_{false};
  // Set and called on the test's thread only.
  platform::ComPtr<IFakeDriverSaveHook> saveHook_;
};
