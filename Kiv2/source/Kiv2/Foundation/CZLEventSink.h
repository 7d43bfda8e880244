// One registered receiver of an object's events and the queue of events
// waiting for it. Sinks belong to their registry (CZLEventNotifyImpl), whose
// lock guards every sink.
#pragma once

#include <deque>

#include "Zls.h"
#include "platform/types.h"

class CZLEventNotifyImpl;

// The most events one sink holds; later events are lost for it until it
// drains, but it is still signalled.
constexpr size_t ZL_EVENT_QUEUE_LIMIT = 1000;

class CZLEventSink {
 public:
  enum Kind : LONG {
    KindNone = 0,
    KindWindow = 1,
    KindThread = 2,
    KindEvent = 3,
    KindCallback = 4
  };

  CZLEventSink(CZLEventNotifyImpl* owner, ULONG cookie) noexcept : owner_(owner), cookie_(cookie) {}
  // Drops every waiting event.
  ~CZLEventSink();
  CZLEventSink(const CZLEventSink&) = delete;
  CZLEventSink& operator=(const CZLEventSink&) = delete;

  // The target is set at registration (or replaced under the registry's
  // lock, see CZLEventNotifyImpl); it is not checked here.
  void SetWindowTarget(HWND window, UINT message, LONG_PTR instanceData) noexcept;
  void SetThreadTarget(DWORD threadId, UINT message, LONG_PTR instanceData) noexcept;
  void SetEventTarget(HANDLE event) noexcept;
  // E_POINTER for a null function.
  HRESULT SetCallbackTarget(void* callbackObject, void* callbackFunction,
                            LONG_PTR instanceData) noexcept;

  // Calls a callback sink at once; queues the event for any other kind and
  // signals the target. See the registry for the results.
  HRESULT RaiseEvent(UINT code, const VARIANT* param, void* info) noexcept;
  // Takes the oldest event: S_FALSE (code 0) when none waits. The parameter
  // moves into `param` (overwritten, not cleared); with no `param` it is
  // cleared. The queue's reference on the information passes to `info`, or
  // is released at once when `info` is null.
  HRESULT GetEvent(UINT* code, VARIANT* param, void** info) noexcept;
  // Releases every waiting event's parameter and information.
  void DropEvents() noexcept;
  // Moves every waiting event of `other` behind this sink's own.
  void TakeEventsFrom(CZLEventSink& other) noexcept;
  // Signals the target once when events wait (a target given to a sink that
  // already holds events); S_OK when none wait.
  HRESULT SignalIfWaiting() const noexcept;

  ULONG Cookie() const noexcept { return cookie_; }
  Kind TargetKind() const noexcept { return kind_; }
  size_t QueuedCount() const noexcept { return queue_.size(); }

 private:
  struct Record {
    UINT code;
    VARIANT param;
    void* info;
  };

  HRESULT Signal(UINT code) const noexcept;

  std::deque<Record> queue_;
  CZLEventNotifyImpl* owner_;
  ULONG cookie_;
  void* target_ = nullptr;  // window, event handle or callback function
  DWORD threadId_ = 0;
  Kind kind_ = KindNone;
  UINT message_ = 0;
  LONG_PTR instanceData_ = 0;
  void* callbackObject_ = nullptr;
};
