#include "CStyleBuilder.h"

#include "CStyleBuilderDlg.h"
#include "StreamPersistence.h"
#include "platform/log.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"

HRESULT CStyleBuilder::CloneStyle(IKiv2Style* style, IKiv2Style** clone) {
  if (!clone) return E_POINTER;
  *clone = nullptr;
  platform::ComPtr<IPersistStreamInit> persist;
  if (!style ||
      FAILED(style->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf())) ||
      !persist)
    return E_NOINTERFACE;
  CLSID clsid{};
  if (FAILED(persist->GetClassID(&clsid))) return E_FAIL;
  platform::ComPtr<IKiv2Style> created;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKiv2Style,
                                      created.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  const HRESULT copied = CopyObjectState(created.Get(), style);
  if (FAILED(copied)) return copied;
  *clone = created.Detach();
  return copied;
}

HRESULT CStyleBuilder::Open(HWND hwndParent, ULONG count, IUnknown** objects) {
  if (count != 1 || !objects) return E_INVALIDARG;
  platform::ComPtr<IKiv2Style> style;
  if (!objects[0] ||
      FAILED(objects[0]->QueryInterface(IID_IKiv2Style, style.ReleaseAndGetVoidAddressOf())) ||
      !style)
    return E_FAIL;
  // Qt's widgets live on the GUI thread alone: elsewhere no dialog can be
  // made, which ends Open as a cancelled dialog does.
  if (!platform::IsGuiThread()) {
    platform::PlatformLog(platform::LogLevel::Error,
                          "The style builder was opened off the GUI thread; no dialog was shown");
    return S_FALSE;
  }
  style_ = style;
  working_ = nullptr;
  const HRESULT cloned = CloneStyle(style_.Get(), working_.ReleaseAndGetAddressOf());
  if (FAILED(cloned)) return cloned;

  int result = IDCANCEL;
  {
    CStyleBuilderDlg dialog(platform::WidgetFromHwnd(hwndParent), working_.Get());
    result = platform::RunModal(dialog);
  }
  if (result != IDOK) return S_FALSE;
  // A style that cannot take the edits keeps its old state; the host hears
  // so rather than believing it edited.
  const HRESULT copied = CopyObjectState(style_.Get(), working_.Get());
  return FAILED(copied) ? copied : S_OK;
}
