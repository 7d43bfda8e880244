#include "CZLAsyncEventQueue.h"

#include <utility>

#include "platform/com.h"
#include "platform/conversions.h"
#include "platform/dispatch.h"
#include "platform/handles.h"
#include "platform/oleauto.h"
#include "platform/threads.h"
#include "platform/wstring.h"

namespace {

// Both null, or equal as VarCmp sees copies of them (VarCmp may coerce).
bool SameArgument(const VARIANT& left, const VARIANT& right) noexcept {
  if (left.vt == VT_NULL || right.vt == VT_NULL) return left.vt == VT_NULL && right.vt == VT_NULL;
  platform::Variant a(left);
  platform::Variant b(right);
  return VarCmp(&a, &b, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

bool SameEvent(const CZLAsyncEvent& queued, DISPID dispid, const VARIANT* args, UINT count) noexcept {
  if (queued.dispid != dispid || queued.args.size() != count) return false;
  for (UINT i = 0; i < count; ++i) {
    if (!SameArgument(queued.args[i], args[i])) return false;
  }
  return true;
}

void CloseIfSet(HANDLE& handle) noexcept {
  if (handle) CloseHandle(std::exchange(handle, nullptr));
}

}  // namespace

CZLAsyncEventQueue::~CZLAsyncEventQueue() {
  if (table_ && tableCookie_) table_->RevokeInterfaceFromGlobal(tableCookie_);
  CloseIfSet(thread_);
  CloseIfSet(wakeEvent_);
  CloseIfSet(stopEvent_);
}

HRESULT CZLAsyncEventQueue::Start(IUnknown* sink, LONG limit) noexcept {
  if (!sink) return E_POINTER;
  sink_ = sink;
  limit_ = limit;
  stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  wakeEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!stopEvent_ || !wakeEvent_) return E_OUTOFMEMORY;
  HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IGlobalInterfaceTable, table_.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  platform::ComPtr<IDispatch> dispatch;
  hr = sink->QueryInterface(IID_IDispatch, dispatch.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  hr = table_->RegisterInterfaceInGlobal(dispatch.Get(), IID_IDispatch, &tableCookie_);
  if (FAILED(hr)) return hr;
  std::shared_ptr<CZLAsyncEventQueue> self;
  try {
    self = shared_from_this();
  } catch (...) {
    return E_UNEXPECTED;  // not owned by a shared_ptr
  }
  thread_ = platform::StartThread([self]() mutable { return Deliver(std::move(self)); });
  if (!thread_) return E_FAIL;
  return S_OK;
}

HRESULT CZLAsyncEventQueue::Push(DISPID dispid, const VARIANT* args, UINT count,
                                 ZLEventPlacement placement) noexcept {
  if (count > 0 && !args) return E_POINTER;
  HRESULT hr = S_OK;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (static_cast<LONGLONG>(events_.size()) >= limit_) {
      hr = E_ACCESSDENIED;
    } else {
      try {
        bool drop = false;
        if (placement == ZLEventPlacement::kBackUnlessQueued) {
          for (const CZLAsyncEvent& queued : events_) {
            if (SameEvent(queued, dispid, args, count)) {
              drop = true;
              break;
            }
          }
        }
        if (!drop) {
          CZLAsyncEvent event;
          event.dispid = dispid;
          event.args.resize(count);
          for (UINT i = 0; i < count; ++i) {
            // A value that cannot be copied travels as the copy's failure.
            const HRESULT copied = VariantCopy(&event.args[i], &args[i]);
            if (FAILED(copied)) event.args[i] = platform::Variant::FromError(copied);
          }
          if (placement == ZLEventPlacement::kFront)
            events_.push_front(std::move(event));
          else
            events_.push_back(std::move(event));
        }
      } catch (...) {
        hr = E_OUTOFMEMORY;
      }
    }
  }
  SetEvent(wakeEvent_);
  return hr;
}

void CZLAsyncEventQueue::SetLimit(LONG limit) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  limit_ = limit;
}

size_t CZLAsyncEventQueue::Count() const noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

void CZLAsyncEventQueue::RequestStop() noexcept {
  if (stopEvent_) SetEvent(stopEvent_);
}

bool CZLAsyncEventQueue::FinishStop(DWORD milliseconds) noexcept {
  bool ended = true;
  if (thread_) {
    const HANDLE stop = stopEvent_;
    ended = platform::StopOrAbandonThread(thread_, [stop] { SetEvent(stop); }, milliseconds,
                                          true) != platform::ThreadStopResult::Abandoned;
  }
  // The thread took its own reference to the sink when it started; the
  // table's entry is no longer needed either way.
  if (table_ && tableCookie_) table_->RevokeInterfaceFromGlobal(std::exchange(tableCookie_, 0));
  Drop();
  // An abandoned thread may still need the sink; an ended one does not.
  if (ended) sink_.Reset();
  return ended;
}

bool CZLAsyncEventQueue::PopFront(CZLAsyncEvent* event) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (events_.empty()) return false;
  *event = std::move(events_.front());
  events_.pop_front();
  return true;
}

void CZLAsyncEventQueue::Drop() noexcept {
  std::deque<CZLAsyncEvent> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  dropped.swap(events_);
}

DWORD CZLAsyncEventQueue::Deliver(std::shared_ptr<CZLAsyncEventQueue> self) noexcept {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  platform::ComPtr<IDispatch> sink;
  if (FAILED(self->table_->GetInterfaceFromGlobal(self->tableCookie_, IID_IDispatch,
                                                  sink.ReleaseAndGetVoidAddressOf()))) {
    CoUninitialize();
    return 1;
  }
  const HANDLE waits[] = {self->stopEvent_, self->wakeEvent_};
  for (;;) {
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0 + 1) break;  // the stop, or a wait that failed
    CZLAsyncEvent event;
    while (WaitForSingleObject(self->stopEvent_, 0) == WAIT_TIMEOUT && self->PopFront(&event)) {
      // Arguments lie in reverse order: the last one first.
      std::vector<VARIANTARG> reversed(event.args.rbegin(), event.args.rend());
      DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                        static_cast<UINT>(reversed.size()), 0};
      HRESULT hr = E_FAIL;
      try {
        hr = sink->Invoke(event.dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                          nullptr, nullptr, nullptr);
      } catch (...) {
        hr = E_FAIL;
      }
      event = CZLAsyncEvent{};
      // A sink whose server has gone gets nothing more until the next post
      // (a wake left from the posts already queued does not count); what
      // waits stays queued.
      if (hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)) {
        ResetEvent(self->wakeEvent_);
        break;
      }
    }
  }
  self->Drop();
  sink.Reset();
  CoUninitialize();
  return 0;
}
