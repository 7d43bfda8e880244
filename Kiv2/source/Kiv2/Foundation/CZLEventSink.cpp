/*
 * Delivers events to one receiver, either by calling it at once or by queueing a copy and
 * signalling a window, thread or event handle. The signal does not carry the parameter or the
 * information, so the receiver fetches them through GetEvent, oldest first, until S_FALSE. No
 * method locks here; the queue and the target fields rely on the registry's lock.
 */
#include "CZLEventSink.h"

#include <new>

#include "CZLEventNotifyImpl.h"
#include "platform/handles.h"
#include "platform/messages.h"
#include "platform/oleauto.h"
#include "platform/window.h"

namespace {

const HRESULT kInvalidHandle = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);

}  // namespace

// Queued information is released through owner_, so the registry must still be usable when a sink
// is destroyed.
CZLEventSink::~CZLEventSink() { DropEvents(); }

void CZLEventSink::SetWindowTarget(HWND window, UINT message, LONG_PTR instanceData) noexcept {
  target_ = window;
  message_ = message;
  instanceData_ = instanceData;
  kind_ = KindWindow;
}

void CZLEventSink::SetThreadTarget(DWORD threadId, UINT message, LONG_PTR instanceData) noexcept {
  threadId_ = threadId;
  message_ = message;
  instanceData_ = instanceData;
  kind_ = KindThread;
}

void CZLEventSink::SetEventTarget(HANDLE event) noexcept {
  target_ = event;
  message_ = 0;
  instanceData_ = 0;
  kind_ = KindEvent;
}

HRESULT CZLEventSink::SetCallbackTarget(void* callbackObject, void* callbackFunction,
                                        LONG_PTR instanceData) noexcept {
  if (!callbackFunction) return E_POINTER;
  target_ = callbackFunction;
  callbackObject_ = callbackObject;
  instanceData_ = instanceData;
  kind_ = KindCallback;
  return S_OK;
}

HRESULT CZLEventSink::RaiseEvent(UINT code, const VARIANT* param, void* info) noexcept {
  if (kind_ == KindCallback) {
    if (!target_) return E_POINTER;
    auto callback = reinterpret_cast<ZLEventNotifyCallback>(target_);
    // An exception leaving this noexcept method would end the process, so it is turned into
    // E_UNEXPECTED.
    try {
      callback(callbackObject_, instanceData_, code, const_cast<VARIANT*>(param), info);
    } catch (...) {
      return E_UNEXPECTED;
    }
    return S_OK;
  }
  // With 1000 events waiting the new one is dropped, yet the target is signalled again so that it
  // drains the queue.
  if (queue_.size() >= ZL_EVENT_QUEUE_LIMIT) {
    Signal(code);
    return E_ABORT;
  }
  Record record{code, {}, info};
  VariantInit(&record.param);
  if (param) {
    const HRESULT copied = VariantCopy(&record.param, param);
    if (FAILED(copied)) return copied;
  }
  try {
    // The record is copied bit by bit, so after a successful push the queue owns the VARIANT's
    // content and the local must not be cleared; only a failed push leaves it to clear.
    queue_.push_back(record);
  } catch (const std::bad_alloc&) {
    VariantClear(&record.param);
    return E_OUTOFMEMORY;
  }
  // Counted only once the event is queued, so no failure path above has a reference to give back.
  if (info) InterlockedIncrement(&static_cast<ZLEventInfo*>(info)->lRefCount);
  return Signal(code);
}

HRESULT CZLEventSink::Signal(UINT code) const noexcept {
  switch (kind_) {
    case KindWindow:
      // PostMessageW with a null window would post to the calling thread's own queue instead of
      // failing.
      if (!target_) return kInvalidHandle;
      return PostMessageW(static_cast<HWND>(target_), message_, code, instanceData_) ? S_OK
                                                                                     : E_FAIL;
    case KindThread:
      if (!threadId_) return kInvalidHandle;
      return PostThreadMessageW(threadId_, message_, code, instanceData_) ? S_OK : E_FAIL;
    case KindEvent:
      if (!target_) return kInvalidHandle;
      return ::SetEvent(target_) ? S_OK : E_FAIL;
    case KindCallback:
      return E_UNEXPECTED;
    default:
      return E_FAIL;
  }
}

HRESULT CZLEventSink::GetEvent(UINT* code, VARIANT* param, void** info) noexcept {
  if (!code) return E_POINTER;
  *code = 0;
  if (!owner_) return E_POINTER;
  if (queue_.empty()) return S_FALSE;
  Record record = queue_.front();
  queue_.pop_front();
  *code = record.code;
  if (param)
    *param = record.param;  // the caller owns the content now
  else
    VariantClear(&record.param);
  if (info)
    *info = record.info;
  else
    owner_->ReleaseEventInfo(record.code, record.info);
  return S_OK;
}

void CZLEventSink::DropEvents() noexcept {
  UINT code = 0;
  while (GetEvent(&code, nullptr, nullptr) == S_OK) {
  }
}

void CZLEventSink::TakeEventsFrom(CZLEventSink& other) noexcept {
  while (!other.queue_.empty()) {
    try {
      // The record takes its parameter content and its reference along, so no count changes; the
      // pop below must not clear anything.
      queue_.push_back(other.queue_.front());
    } catch (const std::bad_alloc&) {
      other.DropEvents();
      return;
    }
    other.queue_.pop_front();
  }
}

HRESULT CZLEventSink::SignalIfWaiting() const noexcept {
  if (queue_.empty() || kind_ == KindCallback) return S_OK;
  return Signal(queue_.front().code);
}
