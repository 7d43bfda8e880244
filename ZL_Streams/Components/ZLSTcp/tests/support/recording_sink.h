// CRecordingSink: an _IZLStreamEvents sink that records every event with
// its arguments and the thread it ran on, and can be told to block in its
// first event, to answer "server unavailable", or to call back into the
// stream from a handler. Free-threaded (handlers run on the delivery
// thread) or bound to the creating thread's loop (CHomeRecordingSink).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "Zls.h"
#include "platform/connectionpoints.h"
#include "platform/handles.h"
#include "platform/object.h"
#include "platform/threads.h"
#include "platform/variant.h"

// Every wait of the test doubles ends, even when a failed test never opens its latch.
inline constexpr DWORD kLatchBound = 60000;

struct RecordedEvent {
  DISPID dispid = 0;
  std::vector<platform::Variant> args;  // in declaration order
  DWORD thread = 0;
};

template <platform::ThreadAffinity::Mode Mode>
class CRecordingSinkOf
    : public platform::EventSink<CRecordingSinkOf<Mode>, DIID__IZLStreamEvents> {
  using Base = platform::EventSink<CRecordingSinkOf<Mode>, DIID__IZLStreamEvents>;

 public:
  CRecordingSinkOf() : Base(Mode), entered_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~CRecordingSinkOf() { CloseHandle(entered_); }

  static std::span<const platform::SinkHandler<CRecordingSinkOf>> SinkMap() noexcept {
    static constexpr platform::SinkHandler<CRecordingSinkOf> map[] = {
        Base::template Handle<&CRecordingSinkOf::OnOpen>(DISPID_ZLSE_ONOPEN),
        Base::template Handle<&CRecordingSinkOf::OnClose>(DISPID_ZLSE_ONCLOSE),
        Base::template Handle<&CRecordingSinkOf::OnReceiveData>(DISPID_ZLSE_ONRECEIVEDATA),
        Base::template Handle<&CRecordingSinkOf::OnPropertyChange>(DISPID_ZLSE_ONPROPERTYCHANGE),
        Base::template Handle<&CRecordingSinkOf::OnStatus>(DISPID_ZLSE_ONSTATUS),
        Base::template Handle<&CRecordingSinkOf::OnMonitor>(DISPID_ZLSE_ONMONITOR),
        Base::template Handle<&CRecordingSinkOf::OnProtocolCommand>(DISPID_ZLSE_ONPROTOCOLCOMMAND),
    };
    return map;
  }

  using Ptr = platform::ComPtr<platform::ComObject<CRecordingSinkOf>>;
  // A new sink with one reference, on the calling thread.
  static Ptr Create() {
    platform::ComObject<CRecordingSinkOf>* object = nullptr;
    platform::ComObject<CRecordingSinkOf>::CreateInstance(&object);
    return Ptr(object);
  }

  // The first event waits for `latch` before it is recorded (not owned).
  void BlockFirstEventOn(HANDLE latch) {
    std::lock_guard<std::mutex> lock(mutex_);
    blockLatch_ = latch;
  }
  // The next `count` events answer RPC_S_SERVER_UNAVAILABLE (and are not recorded).
  void FailNext(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_ = count;
  }
  // Runs in every handler, before the event is recorded.
  void SetAction(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    action_ = std::move(action);
  }

  std::vector<RecordedEvent> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<DISPID> Dispids() const {
    std::vector<DISPID> ids;
    for (const RecordedEvent& event : Events()) ids.push_back(event.dispid);
    return ids;
  }
  // The dispids of the property-change events, in order.
  std::vector<LONG> PropertyChanges() const {
    std::vector<LONG> ids;
    for (const RecordedEvent& event : Events())
      if (event.dispid == DISPID_ZLSE_ONPROPERTYCHANGE) ids.push_back(event.args.at(0).lVal);
    return ids;
  }
  // Waits until at least `count` events were recorded; false after `ms`.
  bool WaitForCount(size_t count, DWORD ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return events_.size() >= count; });
  }
  template <class Predicate>
  bool WaitUntil(Predicate predicate, DWORD ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return predicate(events_); });
  }
  // Waits until every failure asked for with FailNext has been answered.
  bool WaitForFailuresAnswered(DWORD ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return failures_ == 0; });
  }
  // Signalled when a handler begins (before any block).
  HANDLE Entered() const noexcept { return entered_; }

  HRESULT OnOpen() { return Record(DISPID_ZLSE_ONOPEN, {}); }
  HRESULT OnClose() { return Record(DISPID_ZLSE_ONCLOSE, {}); }
  HRESULT OnReceiveData(const VARIANT& data, LONG size, SHORT unicode) {
    return Record(DISPID_ZLSE_ONRECEIVEDATA,
                  {platform::Variant(data), platform::Variant(size), platform::Variant(unicode)});
  }
  HRESULT OnPropertyChange(LONG dispid) {
    return Record(DISPID_ZLSE_ONPROPERTYCHANGE, {platform::Variant(dispid)});
  }
  HRESULT OnStatus(const VARIANT& status) {
    return Record(DISPID_ZLSE_ONSTATUS, {platform::Variant(status)});
  }
  HRESULT OnMonitor(const VARIANT& data, LONG size, ZlsDirection direction, SHORT unicode,
                    BSTR address, BSTR stamp) {
    return Record(DISPID_ZLSE_ONMONITOR,
                  {platform::Variant(data), platform::Variant(size),
                   platform::Variant(static_cast<LONG>(direction)), platform::Variant(unicode),
                   platform::Variant(address), platform::Variant(stamp)});
  }
  HRESULT OnProtocolCommand(LONG id, IUnknown* command) {
    return Record(DISPID_ZLSE_ONPROTOCOLCOMMAND, {platform::Variant(id), platform::Variant(command)});
  }

 private:
  HRESULT Record(DISPID dispid, std::vector<platform::Variant> args) {
    HANDLE latch = nullptr;
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      latch = std::exchange(blockLatch_, nullptr);
      action = action_;
      if (failures_ > 0) {
        --failures_;
        changed_.notify_all();
        return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
      }
    }
    // Entered only once the failure answer is decided, so that a test may
    // script failures for the events behind this one.
    SetEvent(entered_);
    if (latch) WaitForSingleObject(latch, kLatchBound);
    if (action) action();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({dispid, std::move(args), GetCurrentThreadId()});
    }
    changed_.notify_all();
    return S_OK;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  HANDLE blockLatch_ = nullptr;
  int failures_ = 0;
  std::function<void()> action_;
  HANDLE entered_ = nullptr;
};

using CRecordingSink = CRecordingSinkOf<platform::ThreadAffinity::Mode::FreeThreaded>;
using CHomeRecordingSink = CRecordingSinkOf<platform::ThreadAffinity::Mode::HomeThread>;
