/*
 * Backs driver-manager tests with a driver whose real work is left to CKiv2ObjectImpl, while its
 * overrides put a counter or a switchable failure in front. Connect, Disconnect and ExecuteCommand
 * raise an atomic counter first and forward afterwards, so attempts that fail are counted too. The
 * setters store flags that the file save, SetNotifyWindow and get_TypeImage read at their next
 * call. GetDriverInfo and GetPages answer with fixed data of their own. The refusal flag is shared
 * by all instances, whereas the counters and other switches belong to one object.
 */
#include "fake_driver.h"

#include "page_fixture.h"
#include "platform/olectl.h"
#include "platform/stream.h"
#include "platform/winres.h"

XmlPropMapEntry* CFakeDriver::GetXmlPropMap(ULONG* count) noexcept {
  // Built on the first call and kept afterwards, because the caller is handed a pointer to the
  // entries.
  static auto map = MakeXmlPropMap(ObjectXmlRows());
  return XmlPropMapOf(map, count);
}

std::span<const platform::InterfaceEntry> CFakeDriver::InterfaceMap() noexcept {
  using Root = platform::ComObjectRoot<CFakeDriver>;
  // The driver form: the object base's map and IKiv2Driver.
  static constexpr auto map =
      ObjectInterfaces({}, std::array{Root::Interface<IKiv2Driver, IFakeDriver>(),
                                      Root::Interface<IFakeDriverControl>()});
  return map;
}

HRESULT CFakeDriver::GetDriverInfo(BSTR* info) {
  if (!info) return E_POINTER;
  *info = SysAllocString(u"fake driver");
  return *info ? S_OK : E_OUTOFMEMORY;
}

HRESULT CFakeDriver::Connect(LONG* error) {
  ++connects_;
  return ConnectChildren(error);
}

HRESULT CFakeDriver::Disconnect() {
  ++disconnects_;
  return DisconnectChildren();
}

HRESULT CFakeDriver::ExecuteCommand(IZLCACommand* command, BSTR* mimeType, VARIANT* result) {
  ++executions_;
  return CKiv2ObjectImpl::ExecuteCommand(command, mimeType, result);
}

HRESULT CFakeDriver::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  // Zero until the array exists, so a failed allocation leaves an empty count behind.
  pages->cElems = 0;
  // The caller frees the array with CoTaskMemFree.
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->pElems[0] = CLSID_FixturePageA;
  pages->cElems = 1;
  return S_OK;
}

HRESULT CFakeDriver::get_ConnectCount(LONG* value) {
  if (!value) return E_POINTER;
  *value = connects_.load();
  return S_OK;
}

HRESULT CFakeDriver::get_DisconnectCount(LONG* value) {
  if (!value) return E_POINTER;
  *value = disconnects_.load();
  return S_OK;
}

HRESULT CFakeDriver::get_FailSave(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  *value = failSave_.load() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CFakeDriver::put_FailSave(VARIANT_BOOL value) {
  failSave_ = value != VARIANT_FALSE;
  return S_OK;
}

HRESULT CFakeDriver::Save(LPCOLESTR fileName, BOOL remember) {
  // Tested first, so the base's file save does not run at all when failure is switched on.
  if (failSave_.load()) return STG_E_WRITEFAULT;
  return CKiv2ObjectImpl::Save(fileName, remember);
}

HRESULT CFakeDriver::get_TypeImage(IPictureDisp** value) {
  if (!bitmapImage_.load()) return CKiv2ObjectImpl::get_TypeImage(value);
  if (!value) return E_POINTER;
  *value = nullptr;
  HBITMAP bitmap = LoadBitmapW(ThisModule(), MAKEINTRESOURCEW(kBitmapImageId));
  if (!bitmap) return E_FAIL;
  PICTDESC description{};
  description.cbSizeofstruct = sizeof description;
  description.picType = PICTYPE_BITMAP;
  description.bmp.hbitmap = bitmap;
  // TRUE hands the bitmap from LoadBitmapW to the picture, which deletes it when the picture
  // itself goes.
  return OleCreatePictureIndirect(&description, DIID_IPictureDisp, TRUE,
                                  reinterpret_cast<void**>(value));
}

HRESULT CFakeDriver::SetNotifyWindow(HWND window, UINT message, LONG instance) {
  if (refuseNotify_.load()) return E_ACCESSDENIED;
  return CKiv2ObjectImpl::SetNotifyWindow(window, message, instance);
}

HRESULT CFakeDriver::SetRefuseNotify(VARIANT_BOOL refuse) {
  refuseNotify_ = refuse != VARIANT_FALSE;
  return S_OK;
}

HRESULT CFakeDriver::SetBitmapImage(VARIANT_BOOL bitmap) {
  bitmapImage_ = bitmap != VARIANT_FALSE;
  return S_OK;
}

HRESULT CFakeDriver::SetSaveHook(IFakeDriverSaveHook* hook) {
  saveHook_ = hook;
  return S_OK;
}

HRESULT CFakeDriver::ExecuteCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = executions_.load();
  return S_OK;
}

HRESULT CFakeDriver::Save(ULONG flags, IUnknown* node) {
  // The hook runs before the base saves into the node, and a failure it returns ends the save
  // there.
  if (saveHook_) {
    const HRESULT hr = saveHook_->Saving();
    if (FAILED(hr)) return hr;
  }
  return CKiv2ObjectImpl::Save(flags, node);
}
