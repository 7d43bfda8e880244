// CZLAsyncEventQueue: the events waiting for one advised _IZLStreamEvents
// sink and the thread that delivers them, so that a slow or dead sink holds
// up nobody but itself.
//
// The queue is shared between its registry and its delivery thread: a thread
// that has to be abandoned keeps the queue, the sink and the handles it waits
// on until it ends by itself.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/comptr.h"
#include "platform/variant.h"

// Where Push places an event.
enum class ZLEventPlacement : int {
  kBack = 0,
  kFront = 1,
  kBackUnlessQueued = 2,  // dropped when an equal event already waits
};

// One queued event: its dispatch identifier and its own copies of the
// arguments, in declaration order.
struct CZLAsyncEvent {
  DISPID dispid = 0;
  std::vector<platform::Variant> args;
};

class CZLAsyncEventQueue : public std::enable_shared_from_this<CZLAsyncEventQueue> {
 public:
  CZLAsyncEventQueue() noexcept = default;
  ~CZLAsyncEventQueue();
  CZLAsyncEventQueue(const CZLAsyncEventQueue&) = delete;
  CZLAsyncEventQueue& operator=(const CZLAsyncEventQueue&) = delete;

  // Keeps the sink, registers its IDispatch in the global interface table and
  // starts the delivery thread. E_OUTOFMEMORY, or the failing step's result.
  HRESULT Start(IUnknown* sink, LONG limit) noexcept;

  // Copies the event into the queue. E_ACCESSDENIED when the queue holds as
  // many events as its limit (the thread is woken all the same).
  HRESULT Push(DISPID dispid, const VARIANT* args, UINT count, ZLEventPlacement placement) noexcept;
  void SetLimit(LONG limit) noexcept;
  size_t Count() const noexcept;

  // Asks the delivery thread to end (it stops between two events).
  void RequestStop() noexcept;
  // Waits up to `milliseconds` for the delivery thread, serving the caller's
  // messages meanwhile, and abandons it when it has not ended (a log line).
  // Then revokes the sink from the table and drops what is still queued.
  // Returns false when the thread was abandoned.
  bool FinishStop(DWORD milliseconds) noexcept;

 private:
  // The delivery thread's body; `self` keeps the queue for its whole life.
  static DWORD Deliver(std::shared_ptr<CZLAsyncEventQueue> self) noexcept;
  // The front event, removed; false when none waits.
  bool PopFront(CZLAsyncEvent* event) noexcept;
  void Drop() noexcept;

  mutable std::mutex mutex_;
  std::deque<CZLAsyncEvent> events_;
  LONG limit_ = 0;
  platform::ComPtr<IUnknown> sink_;
  platform::ComPtr<IGlobalInterfaceTable> table_;
  DWORD tableCookie_ = 0;
  HANDLE stopEvent_ = nullptr;  // manual reset
  HANDLE wakeEvent_ = nullptr;  // auto reset
  HANDLE thread_ = nullptr;
};
