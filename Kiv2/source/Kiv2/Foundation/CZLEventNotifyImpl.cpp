#include "CZLEventNotifyImpl.h"

#include <algorithm>
#include <new>
#include <string>

#include "CZLCritSecLock.h"
#include "platform/affinity.h"
#include "platform/com.h"
#include "platform/handles.h"
#include "platform/log.h"
#include "platform/oleauto.h"
#include "platform/threads.h"
#include "platform/variant.h"

namespace {

constexpr ULONG kAnonymousCookie = 0;

}  // namespace

CZLEventNotifyImpl::CZLEventNotifyImpl(ZLEventInfoFreeHook freeContents) noexcept
    : freeContents_(freeContents) {}

CZLEventNotifyImpl::CZLEventNotifyImpl(ZLEventInfoFreeHook freeContents,
                                       bool replaceAnonymousTarget) noexcept
    : freeContents_(freeContents), replaceAnonymousTarget_(replaceAnonymousTarget) {}

CZLEventNotifyImpl::~CZLEventNotifyImpl() {
  CZLCritSecLock guard(lock_);
  sinks_.clear();
  clearedDuringRaise_.clear();
}

// ---- Registration ----------------------------------------------------------------------

HRESULT CZLEventNotifyImpl::AddSink(CZLEventSink** sink, ULONG* cookie) {
  CZLCritSecLock guard(lock_);
  if (sink) *sink = nullptr;
  ULONG chosen = kAnonymousCookie;
  if (cookie) {
    chosen = nextCookie_;
  } else if (sinks_.count(kAnonymousCookie)) {
    return E_ACCESSDENIED;
  }
  CZLEventSink* filed = nullptr;
  try {
    auto created = std::make_unique<CZLEventSink>(this, chosen);
    filed = created.get();
    sinks_.emplace(chosen, std::move(created));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
  if (cookie) {
    *cookie = chosen;
    ++nextCookie_;
  }
  if (sink) *sink = filed;
  return S_OK;
}

CZLEventSink* CZLEventNotifyImpl::AnonymousSinkToRetarget(bool newTargetIsCallback) {
  if (!replaceAnonymousTarget_) return nullptr;
  auto found = sinks_.find(kAnonymousCookie);
  if (found == sinks_.end()) return nullptr;
  const bool oldIsCallback = found->second->TargetKind() == CZLEventSink::KindCallback;
  if (!oldIsCallback && !newTargetIsCallback) return found->second.get();
  // A raise reads a callback sink's target without the lock, and a callback
  // sink is never queued to: a new sink object takes the place instead,
  // with the old one's waiting events.
  std::unique_ptr<CZLEventSink> fresh;
  try {
    fresh = std::make_unique<CZLEventSink>(this, kAnonymousCookie);
  } catch (...) {
    return nullptr;
  }
  fresh->TakeEventsFrom(*found->second);
  std::unique_ptr<CZLEventSink> old = std::move(found->second);
  found->second = std::move(fresh);
  if (raiseDepth_ > 0) FreeAfterRaise(std::move(old));
  return found->second.get();
}

HRESULT CZLEventNotifyImpl::RegisterWindow(HWND window, UINT message, LONG instanceData,
                                           ULONG* cookie) {
  CZLCritSecLock guard(lock_);
  if (!cookie) {
    if (CZLEventSink* sink = AnonymousSinkToRetarget(false)) {
      sink->SetWindowTarget(window, message, instanceData);
      return sink->SignalIfWaiting();
    }
  }
  CZLEventSink* sink = nullptr;
  const HRESULT hr = AddSink(&sink, cookie);
  if (FAILED(hr)) return hr;
  sink->SetWindowTarget(window, message, instanceData);
  return S_OK;
}

HRESULT CZLEventNotifyImpl::RegisterThread(DWORD threadId, UINT message, LONG instanceData,
                                           ULONG* cookie) {
  CZLCritSecLock guard(lock_);
  if (!cookie) {
    if (CZLEventSink* sink = AnonymousSinkToRetarget(false)) {
      sink->SetThreadTarget(threadId, message, instanceData);
      return sink->SignalIfWaiting();
    }
  }
  CZLEventSink* sink = nullptr;
  const HRESULT hr = AddSink(&sink, cookie);
  if (FAILED(hr)) return hr;
  sink->SetThreadTarget(threadId, message, instanceData);
  return S_OK;
}

HRESULT CZLEventNotifyImpl::RegisterEvent(HANDLE event, ULONG* cookie) {
  CZLCritSecLock guard(lock_);
  if (!cookie) {
    if (CZLEventSink* sink = AnonymousSinkToRetarget(false)) {
      sink->SetEventTarget(event);
      return sink->SignalIfWaiting();
    }
  }
  CZLEventSink* sink = nullptr;
  const HRESULT hr = AddSink(&sink, cookie);
  if (FAILED(hr)) return hr;
  sink->SetEventTarget(event);
  return S_OK;
}

HRESULT CZLEventNotifyImpl::RegisterCallback(void* object, void* function, LONG_PTR instanceData,
                                             ULONG* cookie) {
  // Checked before anything is filed, so a refused callback uses up no cookie.
  if (!function) return E_POINTER;
  CZLCritSecLock guard(lock_);
  if (!cookie) {
    if (CZLEventSink* sink = AnonymousSinkToRetarget(true)) {
      return sink->SetCallbackTarget(object, function, instanceData);
    }
  }
  CZLEventSink* sink = nullptr;
  const HRESULT hr = AddSink(&sink, cookie);
  if (FAILED(hr)) return hr;
  const HRESULT set = sink->SetCallbackTarget(object, function, instanceData);
  // Never called yet (it had no target until now, and the lock is held):
  // taken out here, with nothing to wait for.
  if (FAILED(set)) static_cast<void>(RemoveSink(sink->Cookie(), nullptr));
  return set;
}

HRESULT CZLEventNotifyImpl::SetNotifyWindow(HWND hwndNotify, UINT uMsg, LONG lInstanceData) {
  return RegisterWindow(hwndNotify, uMsg, lInstanceData, nullptr);
}
HRESULT CZLEventNotifyImpl::SetNotifyThread(ULONG dwThreadId, UINT uMsg, LONG lInstanceData) {
  return RegisterThread(dwThreadId, uMsg, lInstanceData, nullptr);
}
HRESULT CZLEventNotifyImpl::SetNotifyEvent(void* hEvent) { return RegisterEvent(hEvent, nullptr); }
HRESULT CZLEventNotifyImpl::SetNotifyCallback(void* pvCallbackObject, void* pvCallbackFnc,
                                              LONG_PTR lInstanceData) {
  return RegisterCallback(pvCallbackObject, pvCallbackFnc, lInstanceData, nullptr);
}
HRESULT CZLEventNotifyImpl::SetNotifyWindowEx(HWND hwndNotify, UINT uMsg, LONG lInstanceData,
                                              ULONG* pdwCookie) {
  return RegisterWindow(hwndNotify, uMsg, lInstanceData, pdwCookie);
}
HRESULT CZLEventNotifyImpl::SetNotifyThreadEx(ULONG dwThreadId, UINT uMsg, LONG lInstanceData,
                                              ULONG* pdwCookie) {
  return RegisterThread(dwThreadId, uMsg, lInstanceData, pdwCookie);
}
HRESULT CZLEventNotifyImpl::SetNotifyEventEx(void* hEvent, ULONG* pdwCookie) {
  return RegisterEvent(hEvent, pdwCookie);
}
HRESULT CZLEventNotifyImpl::SetNotifyCallbackEx(void* pvCallbackObject, void* pvCallbackFnc,
                                                LONG_PTR lInstanceData, ULONG* pdwCookie) {
  return RegisterCallback(pvCallbackObject, pvCallbackFnc, lInstanceData, pdwCookie);
}
HRESULT CZLEventNotifyImpl::SetNotifyWindow2(void* pvNotifyHwnd, UINT uMsg, LONG lInstanceData) {
  return RegisterWindow(static_cast<HWND>(pvNotifyHwnd), uMsg, lInstanceData, nullptr);
}
HRESULT CZLEventNotifyImpl::SetNotifyWindowEx2(void* pvNotifyHwnd, UINT uMsg, LONG lInstanceData,
                                               ULONG* pdwCookie) {
  return RegisterWindow(static_cast<HWND>(pvNotifyHwnd), uMsg, lInstanceData, pdwCookie);
}

// ---- Clearing and fetching -------------------------------------------------------------------

CZLEventSink* CZLEventNotifyImpl::FindSink(ULONG cookie) {
  auto found = sinks_.find(cookie);
  return found == sinks_.end() ? nullptr : found->second.get();
}

void CZLEventNotifyImpl::FreeAfterRaise(std::unique_ptr<CZLEventSink> sink) {
  try {
    clearedDuringRaise_.push_back(std::move(sink));
  } catch (const std::bad_alloc&) {
    // Keep the sink alive rather than free it under a running callback.
    static_cast<void>(sink.release());
  }
}

HRESULT CZLEventNotifyImpl::RemoveSink(ULONG cookie, std::vector<std::uint64_t>* calls) {
  auto found = sinks_.find(cookie);
  if (found == sinks_.end()) return E_INVALIDARG;
  std::unique_ptr<CZLEventSink> sink = std::move(found->second);
  sinks_.erase(found);
  sink->DropEvents();
  HRESULT hr = S_OK;
  if (calls) {
    try {
      *calls = CallsToAwait(sink.get());
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;  // the sink is gone all the same; only the wait is lost
    }
  }
  // A raise in progress may still be inside this sink's callback.
  if (raiseDepth_ > 0) FreeAfterRaise(std::move(sink));
  return hr;
}

HRESULT CZLEventNotifyImpl::ClearNotifyEx(ULONG dwCookie) {
  std::vector<std::uint64_t> calls;
  {
    CZLCritSecLock guard(lock_);
    const HRESULT hr = RemoveSink(dwCookie, &calls);
    if (FAILED(hr)) return hr;
  }
  // Without the lock: the calls awaited may use the registry on their way
  // out. The caller frees the callback's target once this succeeds.
  if (calls.empty()) return S_OK;
  return AwaitCalls(dwCookie, std::move(calls));
}

std::vector<std::uint64_t> CZLEventNotifyImpl::CallsToAwait(const CZLEventSink* sink) const {
  std::vector<std::uint64_t> calls;
  const DWORD self = GetCurrentThreadId();
  for (const CallInProgress& call : callsInProgress_) {
    // A call on this thread is the one clearing (from inside the callback);
    // a thread waiting for this thread's current call would wait for us.
    if (call.sink != sink || call.thread == self || platform::IsServingCallOf(call.thread))
      continue;
    calls.push_back(call.serial);
  }
  return calls;
}

HRESULT CZLEventNotifyImpl::AwaitCalls(ULONG cookie, std::vector<std::uint64_t> calls) {
  HANDLE ended = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!ended) return HRESULT_FROM_WIN32(GetLastError());
  const DWORD bound = callbackWaitBound_.load();
  const ULONGLONG deadline = GetTickCount64() + bound;
  bool filed = false;
  DWORD stillRunningOn = 0;
  for (;;) {
    {
      CZLCritSecLock guard(lock_);
      std::erase_if(calls, [this](std::uint64_t serial) {
        for (const CallInProgress& call : callsInProgress_)
          if (call.serial == serial) return false;
        return true;
      });
      const ULONGLONG now = GetTickCount64();
      if (calls.empty() || now >= deadline) {
        if (filed) std::erase(clearsWaiting_, ended);
        for (const CallInProgress& call : callsInProgress_)
          if (!calls.empty() && call.serial == calls.front()) stillRunningOn = call.thread;
        break;
      }
      if (!filed) {
        try {
          clearsWaiting_.push_back(ended);
          filed = true;
        } catch (const std::bad_alloc&) {
          // Unfiled, the wait below times out and looks again.
        }
      }
    }
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    platform::WaitServingCalls(ended, filed ? left : std::min<DWORD>(left, 10));
  }
  CloseHandle(ended);
  if (calls.empty()) return S_OK;
  if (stillRunningOn != 0) ReportCallStillRunning(cookie, stillRunningOn, bound);
  return HRESULT_FROM_WIN32(WAIT_TIMEOUT);
}

// A callback that does not end (one that waits for a lock
// its clearer holds, say) would hold the clear, and the clearer's thread,
// for good: the clear gives up, fails, and the log names what was left
// running.
void CZLEventNotifyImpl::ReportCallStillRunning(ULONG cookie, DWORD thread, DWORD bound) noexcept {
  try {
    platform::PlatformLog(platform::LogLevel::Warning,
                          "event notification: the callback of sink " + std::to_string(cookie) +
                              " is still running on thread " + std::to_string(thread) + " after " +
                              std::to_string(bound) +
                              " ms; its clear returns without waiting for it, and its target must be kept");
  } catch (...) {
  }
}

void CZLEventNotifyImpl::EndCall(std::uint64_t serial) noexcept {
  CZLCritSecLock guard(lock_);
  std::erase_if(callsInProgress_,
                [serial](const CallInProgress& call) { return call.serial == serial; });
  for (HANDLE waiting : clearsWaiting_) SetEvent(waiting);
}

HRESULT CZLEventNotifyImpl::ClearEventsEx(ULONG dwCookie) {
  CZLCritSecLock guard(lock_);
  CZLEventSink* sink = FindSink(dwCookie);
  if (!sink) return E_INVALIDARG;
  sink->DropEvents();
  return S_OK;
}

HRESULT CZLEventNotifyImpl::GetEventEx(ULONG dwCookie, UINT* puEventCode, VARIANT* pvarParam,
                                       void** ppvInfo) {
  CZLCritSecLock guard(lock_);
  CZLEventSink* sink = FindSink(dwCookie);
  if (!sink) return E_INVALIDARG;
  return sink->GetEvent(puEventCode, pvarParam, ppvInfo);
}

HRESULT CZLEventNotifyImpl::ClearNotify() { return ClearNotifyEx(kAnonymousCookie); }
HRESULT CZLEventNotifyImpl::ClearEvents() { return ClearEventsEx(kAnonymousCookie); }
HRESULT CZLEventNotifyImpl::GetEvent(UINT* puEventCode, VARIANT* pvarParam, void** ppEventInfo) {
  return GetEventEx(kAnonymousCookie, puEventCode, pvarParam, ppEventInfo);
}

// ---- Raising -------------------------------------------------------------------------------

// Callback sinks are called with the lock released: a callback that calls
// into another thread while that thread asks this registry for its events
// would otherwise wait on it for good. Queued sinks are served under the
// lock, as their targets only post or set and never call back.
HRESULT CZLEventNotifyImpl::FireEvent(UINT code, VARIANT* param, void* info) {
  std::vector<ULONG> cookies;
  {
    CZLCritSecLock guard(lock_);
    try {
      cookies.reserve(sinks_.size());
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    for (const auto& entry : sinks_) cookies.push_back(entry.first);
    ++raiseDepth_;
  }
  HRESULT result = S_OK;
  for (ULONG cookie : cookies) {
    CZLEventSink* callbackSink = nullptr;
    std::uint64_t serial = 0;
    {
      CZLCritSecLock guard(lock_);
      // Looked up again: a callback may have cleared it meanwhile.
      CZLEventSink* sink = FindSink(cookie);
      if (!sink) continue;
      if (sink->TargetKind() != CZLEventSink::KindCallback) {
        const HRESULT hr = sink->RaiseEvent(code, param, info);
        if (FAILED(hr)) result = hr;
        continue;
      }
      serial = nextCallSerial_++;
      try {
        callsInProgress_.push_back({serial, sink, GetCurrentThreadId()});
      } catch (const std::bad_alloc&) {
        // An untracked call could outlive its sink's clear: not made.
        result = E_OUTOFMEMORY;
        continue;
      }
      callbackSink = sink;
    }
    // A sink cleared from now on stays allocated until the outermost raise
    // has returned, so the pointer holds; its target never changes, and its
    // clear waits for this call.
    const HRESULT hr = callbackSink->RaiseEvent(code, param, info);
    EndCall(serial);
    if (FAILED(hr)) result = hr;
  }
  EndRaise();
  return result;
}

void CZLEventNotifyImpl::EndRaise() noexcept {
  std::vector<std::unique_ptr<CZLEventSink>> cleared;
  {
    CZLCritSecLock guard(lock_);
    if (--raiseDepth_ == 0) cleared.swap(clearedDuringRaise_);
  }
  // Their events were dropped when they were cleared; freed outside the lock.
}

HRESULT CZLEventNotifyImpl::RaiseEvent(UINT uEventCode, VARIANT* pvarParam, void* pEventInfo) {
  return FireEvent(uEventCode, pvarParam, pEventInfo);
}

bool CZLEventNotifyImpl::HasSinks() {
  CZLCritSecLock guard(lock_);
  return !sinks_.empty();
}

HRESULT CZLEventNotifyImpl::FireTextEvent(LPCOLESTR /*informationText*/, LPCOLESTR eventText) {
  if (!HasSinks()) return S_OK;
  auto* info = static_cast<ZLTextEventInfo*>(CoTaskMemAlloc(sizeof(ZLTextEventInfo)));
  if (!info) return E_OUTOFMEMORY;
  info->Hdr.lRefCount = 1;
  info->bstrText = nullptr;
  HRESULT hr = S_OK;
  try {
    platform::Variant text(eventText ? eventText : u"");
    hr = FireEvent(ZL_EVENT_TEXT, &text, info);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  ReleaseEventInfo(ZL_EVENT_TEXT, info);
  return hr;
}

HRESULT CZLEventNotifyImpl::FireValueEvent(LONG value) {
  if (!HasSinks()) return S_OK;
  VARIANT param;
  VariantInit(&param);
  param.vt = VT_I4;
  param.lVal = value;
  return FireEvent(ZL_EVENT_VALUE, &param, nullptr);
}

// ---- Information blocks ------------------------------------------------------------------------

HRESULT CZLEventNotifyImpl::FreeEventInfo(UINT uEventCode, void* pEventInfo) {
  return ReleaseEventInfo(uEventCode, pEventInfo);
}

HRESULT CZLEventNotifyImpl::ReleaseEventInfo(UINT code, void* info) {
  if (!info) return S_OK;
  CZLCritSecLock guard(lock_);
  if (InterlockedDecrement(&static_cast<ZLEventInfo*>(info)->lRefCount) != 0) return S_OK;
  if (freeContents_) freeContents_(code, info);
  CoTaskMemFree(info);
  return S_OK;
}

void CZLEventNotifyImpl::FreeObjectEventInfo(UINT code, void* info) {
  if (code != ZL_EVENT_DATA || !info) return;
  auto* block = static_cast<ZLTextEventInfo*>(info);
  SysFreeString(block->bstrText);
  block->bstrText = nullptr;
}
