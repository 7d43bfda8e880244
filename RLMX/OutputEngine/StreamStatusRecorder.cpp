#include "StreamStatusRecorder.h"

#include <algorithm>

#include "platform/oleauto.h"

namespace {

// Recorders registered on this thread.
thread_local int t_recording = 0;

}  // namespace

StreamStatusRecorder::StreamStatusRecorder(IZLStream* stream) {
  if (!stream ||
      FAILED(stream->QueryInterface(IID_IZLEventNotifyEx, notify_.ReleaseAndGetVoidAddressOf())) ||
      !notify_)
    return;
  if (FAILED(notify_->SetNotifyCallbackEx(texts_.get(), reinterpret_cast<void*>(&OnEvent), 0,
                                          &cookie_)))
    notify_.Reset();
  else
    ++t_recording;
}

bool StreamStatusRecorder::RecordingOnThisThread() noexcept { return t_recording > 0; }

StreamStatusRecorder::~StreamStatusRecorder() {
  if (notify_) --t_recording;
  if (!notify_ || SUCCEEDED(notify_->ClearNotifyEx(cookie_))) return;
  // The callback may still be running on the texts: they hold themselves,
  // for the rest of the process.
  texts_->keptForCallback = texts_;
}

std::u16string StreamStatusRecorder::Text() const {
  std::lock_guard<std::mutex> guard(texts_->lock);
  std::u16string joined;
  for (const std::u16string& text : texts_->texts) {
    if (!joined.empty()) joined += u"; ";
    joined += text;
  }
  return joined;
}

void StreamStatusRecorder::OnEvent(void* self, LONG_PTR, UINT code, VARIANT* param, void*) {
  if (code != DISPID_ZLSE_ONSTATUS || !param || param->vt != VT_BSTR || !param->bstrVal) return;
  auto* kept = static_cast<Texts*>(self);
  try {
    std::u16string text(param->bstrVal, SysStringLen(param->bstrVal));
    std::lock_guard<std::mutex> guard(kept->lock);
    if (std::find(kept->texts.begin(), kept->texts.end(), text) == kept->texts.end())
      kept->texts.push_back(std::move(text));
  } catch (...) {
    // A status that cannot be kept leaves the cause shorter, nothing else.
  }
}
