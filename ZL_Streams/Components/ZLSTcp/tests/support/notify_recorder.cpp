/*
 * Collects the notifications of a stream in a list that tests can read from another thread.
 * Register passes the recorder's address and a static callback to the notifier; Callback turns the
 * address back into the recorder, builds the entry without the lock, then appends it under the
 * mutex and wakes the waiters. The recorder must outlive its registration, as only its plain
 * address is handed over.
 */
#include "notify_recorder.h"

#include <chrono>

#include "platform/threads.h"

HRESULT CNotifyRecorder::Register(IZLEventNotifyEx* notify, ULONG* cookie) {
  ULONG ignored = 0;
  return notify->SetNotifyCallbackEx(this, reinterpret_cast<void*>(&CNotifyRecorder::Callback), 0,
                                     cookie ? cookie : &ignored);
}

std::vector<NotifiedEvent> CNotifyRecorder::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

void CNotifyRecorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

std::vector<UINT> CNotifyRecorder::Codes() const {
  std::vector<UINT> codes;
  for (const NotifiedEvent& event : Events()) codes.push_back(event.code);
  return codes;
}

std::vector<LONG> CNotifyRecorder::PropertyChanges() const {
  std::vector<LONG> ids;
  // The parameter of a property change carries the DISPID of the property as a LONG.
  for (const NotifiedEvent& event : Events())
    if (event.code == DISPID_ZLSE_ONPROPERTYCHANGE) ids.push_back(event.param.lVal);
  return ids;
}

bool CNotifyRecorder::WaitForPropertyChange(LONG dispid, DWORD ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before the first wait, so a change recorded earlier returns true at
  // once; call Clear first to wait for a new one.
  return recorded_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    for (const NotifiedEvent& event : events_)
      if (event.code == DISPID_ZLSE_ONPROPERTYCHANGE && event.param.lVal == dispid) return true;
    return false;
  });
}

void CNotifyRecorder::Callback(void* object, LONG_PTR, UINT code, VARIANT* param, void* info) {
  auto* self = static_cast<CNotifyRecorder*>(object);
  NotifiedEvent event;
  event.code = code;
  if (param) event.param = platform::Variant(*param);
  event.thread = GetCurrentThreadId();
  if (info) {
    event.hasInfo = true;
    // The code decides which record info points to, so for other codes it is left unread.
    switch (code) {
      case DISPID_ZLSE_ONRECEIVEDATA: {
        const auto* record = static_cast<const ZLSOnReceiveData*>(info);
        event.size = record->lSize;
        event.unicode = record->vbUnicode;
        break;
      }
      case DISPID_ZLSE_ONSTATUS:
        event.statusCode = static_cast<const ZLSOnStatus*>(info)->lCode;
        break;
      case DISPID_ZLSE_ONMONITOR: {
        const auto* record = static_cast<const ZLSOnMonitor*>(info);
        event.size = record->lSize;
        event.direction = record->eDir;
        event.unicode = record->vbUnicode;
        if (record->bstrAddr) event.address = record->bstrAddr;
        if (record->bstrTimeStamp) event.stamp = record->bstrTimeStamp;
        break;
      }
      default:
        break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->events_.push_back(std::move(event));
  }
  self->recorded_.notify_all();
}
