#include "CFeedOpenStatus.h"

CFeedOpenStatus::CFeedOpenStatus(IUnknown* stream) {
  if (!stream ||
      FAILED(stream->QueryInterface(IID_IZLEventNotifyEx, notify_.ReleaseAndGetVoidAddressOf())) ||
      !notify_)
    return;
  if (FAILED(notify_->SetNotifyCallbackEx(record_.get(), reinterpret_cast<void*>(&OnEvent), 0,
                                          &cookie_)))
    notify_.Reset();
}

CFeedOpenStatus::~CFeedOpenStatus() {
  if (!notify_ || SUCCEEDED(notify_->ClearNotifyEx(cookie_))) return;
  record_->keptForCallback = record_;
}

void CFeedOpenStatus::OnEvent(void* self, LONG_PTR, UINT code, VARIANT*, void* info) {
  if (code != DISPID_ZLSE_ONSTATUS || !info) return;
  const HRESULT status = static_cast<const ZLSOnStatus*>(info)->lCode;
  if (FAILED(status)) static_cast<Record*>(self)->code.store(status);
}
