// CZLAsyncEventSinks: one event queue and delivery thread per advised
// _IZLStreamEvents sink of a stream, filed under the connection's cookie,
// and the queue limit (the stream's MaxAsyncEventQueue).
//
// Posting takes only the registry lock and the queue locks, so any thread may
// raise events. A queue is taken out of the registry under the lock and
// stopped after the lock is released: no raiser ever waits for a delivery
// thread to end.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "CZLAsyncEventQueue.h"

class CZLAsyncEventSinks {
 public:
  static constexpr LONG kDefaultLimit = 100;
  // How long a removal waits for a delivery thread before abandoning it.
  static constexpr DWORD kDefaultStopBound = 500;

  CZLAsyncEventSinks();
  ~CZLAsyncEventSinks();
  CZLAsyncEventSinks(const CZLAsyncEventSinks&) = delete;
  CZLAsyncEventSinks& operator=(const CZLAsyncEventSinks&) = delete;

  // Creates the sink's queue and delivery thread and files it under
  // `cookie`. E_OUTOFMEMORY, E_FAIL when anything else went wrong.
  HRESULT Add(IUnknown* sink, DWORD cookie) noexcept;
  // Takes the queue out of the registry (null for an unknown cookie); the
  // caller stops it with no lock held.
  std::shared_ptr<CZLAsyncEventQueue> Take(DWORD cookie) noexcept;
  // Stops a queue that Take gave, within the stop bound.
  void Stop(const std::shared_ptr<CZLAsyncEventQueue>& queue) noexcept;
  // Take and Stop. E_FAIL for an unknown cookie.
  HRESULT Remove(DWORD cookie) noexcept;
  // Stops every queue: all stop requests first, then one shared bound.
  void RemoveAll() noexcept;

  // Queues the event for every sink; a full queue refuses it for its own
  // sink only. Always S_OK.
  HRESULT Post(DISPID dispid, const VARIANT* args, UINT count,
               ZLEventPlacement placement = ZLEventPlacement::kBack) noexcept;

  LONG Limit() const noexcept;
  // Lowering the limit drops nothing already queued.
  void SetLimit(LONG limit) noexcept;
  size_t SinkCount() const noexcept;

  DWORD StopBound() const noexcept { return stopBound_; }
  void SetStopBound(DWORD milliseconds) noexcept { stopBound_ = milliseconds; }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<DWORD, std::shared_ptr<CZLAsyncEventQueue>> queues_;
  LONG limit_ = kDefaultLimit;
  DWORD stopBound_ = kDefaultStopBound;
};
