#include "StreamStatusRecorder.h"

#include <algorithm>

#include "platform/oleauto.h"

StreamStatusRecorder::StreamStatusRecorder(IZLStream* stream) {
  if (!stream ||
      FAILED(stream->QueryInterface(IID_IZLEventNotifyEx, notify_.ReleaseAndGetVoidAddressOf())) ||
      !notify_)
    return;
  if (FAILED(notify_->SetNotifyCallbackEx(this, reinterpret_cast<void*>(&OnEvent), 0, &cookie_)))
    notify_.Reset();
}

StreamStatusRecorder::~StreamStatusRecorder() {
  if (notify_) static_cast<void>(notify_->ClearNotifyEx(cookie_));
}

std::u16string StreamStatusRecorder::Text() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::u16string joined;
  for (const std::u16string& text : texts_) {
    if (!joined.empty()) joined += u"; ";
    joined += text;
  }
  return joined;
}

void StreamStatusRecorder::OnEvent(void* self, LONG_PTR, UINT code, VARIANT* param, void*) {
  if (code != DISPID_ZLSE_ONSTATUS || !param || param->vt != VT_BSTR || !param->bstrVal) return;
  auto* recorder = static_cast<StreamStatusRecorder*>(self);
  try {
    std::u16string text(param->bstrVal, SysStringLen(param->bstrVal));
    std::lock_guard<std::mutex> guard(recorder->lock_);
    if (std::find(recorder->texts_.begin(), recorder->texts_.end(), text) == recorder->texts_.end())
      recorder->texts_.push_back(std::move(text));
  } catch (...) {
    // A status that cannot be kept leaves the cause shorter, nothing else.
  }
}
