// The stream's events: the per-sink queues and delivery threads of the
// connection point, the records of the notification channel, and the texts
// the events carry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CZLSProtocolCommand.h"
#include "stream_test_support.h"
#include "fake_clock.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/affinity.h"
#include "platform/unicode.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using zlstcp_test::Advise;
using zlstcp_test::kFence;
using zlstcp_test::StreamFixture;
using zlstcp_test::Unadvise;
using Changes = std::vector<LONG>;

constexpr DWORD kBound = 10000;

// Takes the length from the BSTR rather than from a terminator, so embedded nulls survive. Other
// types and a null string give an empty text.
std::string Utf8(const VARIANT& text) {
  if (text.vt != VT_BSTR || !text.bstrVal) return {};
  return platform::Utf16ToUtf8(std::u16string(text.bstrVal, SysStringLen(text.bstrVal)));
}

// Copies the elements out while the array is locked, so the result outlives the variant.
std::vector<BYTE> Bytes(const VARIANT& array) {
  if (array.vt != (VT_ARRAY | VT_UI1) || !array.parray) return {};
  void* data = nullptr;
  SafeArrayAccessData(array.parray, &data);
  const auto* bytes = static_cast<const BYTE*>(data);
  std::vector<BYTE> copy(bytes, bytes + array.parray->rgsabound[0].cElements);
  SafeArrayUnaccessData(array.parray);
  return copy;
}

// Runs `work` on a thread; Done tells whether it finished within a bound.
class Worker {
 public:
  // The thread starts inside the initializer list and uses done_, so done_ has to stay declared
  // before thread_: members are initialized in order of declaration.
  explicit Worker(std::function<void()> work)
      : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        thread_([this, work = std::move(work)] {
          work();
          SetEvent(done_);
        }) {}
  // Joins before closing the event, because the thread signals it as its last step. The join has
  // no bound, so work that never returns hangs the test here.
  ~Worker() {
    thread_.join();
    CloseHandle(done_);
  }
  // The event is manual-reset: a successful wait does not consume it, and Done may be asked again,
  // first with 0 and then with a longer bound.
  bool Done(DWORD ms) const { return WaitForSingleObject(done_, ms) == WAIT_OBJECT_0; }

 private:
  HANDLE done_;
  std::thread thread_;
};

class Latch {
 public:
  // Manual-reset and closed at first: once opened it stays open and lets every later wait through.
  Latch() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Latch() { CloseHandle(event_); }
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;
  HANDLE Get() const { return event_; }
  void Open() const { SetEvent(event_); }

 private:
  HANDLE event_;
};

class StreamEvents : public StreamFixture {
 protected:
  // The fixture's own sink is not part of these cases.
  void SetUp() override {
    // The base class connects its sink first; it is then removed here. cookie_ keeps the old
    // value, which a later case uses as a cookie that is no longer valid. The fixture's subscriber
    // on the notification channel stays connected.
    StreamFixture::SetUp();
    ASSERT_EQ(Unadvise(stream_.Get(), cookie_), S_OK);
  }
  // Uses EXPECT because ASSERT cannot leave a function that returns a value; a failed Advise gives
  // back cookie 0.
  DWORD AdviseSink(const CRecordingSink::Ptr& sink) {
    DWORD cookie = 0;
    EXPECT_EQ(Advise(stream_.Get(), static_cast<IDispatch*>(sink.Get()), &cookie), S_OK);
    return cookie;
  }
  void Fire(LONG id) { transport_->FirePropertyChange(id); }
  // Fires the fence and waits until `sink` has it.
  static bool FenceReached(const CRecordingSink::Ptr& sink) {
    // The fence is an ordinary property change with a reserved id. A sink gets its events in
    // order, so once the fence is there, whatever was accepted before it has been delivered too.
    return sink->WaitUntil(
        [](const std::vector<RecordedEvent>& events) {
          for (const auto& e : events)
            if (e.dispid == DISPID_ZLSE_ONPROPERTYCHANGE && e.args.at(0).lVal == kFence) return true;
          return false;
        },
        kBound);
  }
};

// A notify target runs on the raising thread with no lock of the stream
// held: work it hands to another thread may use the stream's getters,
// settings and Write while the target waits for it.
struct CrossThreadTarget {
  IZLStream* stream = nullptr;
  std::atomic<int> completed{0};
  std::atomic<int> stuck{0};
  // Joined once the raising call has returned (a stuck helper then ends).
  std::vector<std::thread> helpers;
  static void Callback(void* object, LONG_PTR, UINT code, VARIANT* param, void*) {
    auto* self = static_cast<CrossThreadTarget*>(object);
    // Events other than these two changes are ignored, so whatever the helper's own put_Monitor
    // and Write raise does not start further helpers.
    if (code != DISPID_ZLSE_ONPROPERTYCHANGE || !param || param->vt != VT_I4) return;
    if (param->lVal != DISPID_ZLS_NAME && param->lVal != DISPID_ZLS_ISOPEN) return;
    IZLStream* stream = self->stream;
    // Shared with the helper because the callback may give up after two seconds and return while
    // the helper is still running and has yet to set the promise.
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    self->helpers.emplace_back([stream, finished] {
      Bstr name;
      VARIANT_BOOL open = VARIANT_FALSE;
      stream->get_Name(name.Out());
      stream->get_IsOpen(&open);
      stream->put_Monitor(VARIANT_FALSE);
      // Write is tried only on an open stream. In the test both changes arrive while it is open,
      // so both helpers take this path.
      if (open != VARIANT_FALSE) stream->Write(Variant(u"x"));
      finished->set_value();
    });
    // If the raiser held a lock the helper needs, neither could go on. The bounded wait turns that
    // deadlock into a count in `stuck`, and returning lets the raiser free the lock so that the
    // helper can be joined.
    if (done.wait_for(std::chrono::seconds(2)) == std::future_status::ready)
      ++self->completed;
    else
      ++self->stuck;
  }
  void Join() {
    for (std::thread& helper : helpers) helper.join();
    helpers.clear();
  }
};

TEST_F(StreamEvents, ATargetsWorkOnAnotherThreadNeedsNoLockTheRaiserHolds) {
  CrossThreadTarget target;
  target.stream = stream_.Get();
  ComPtr<IZLEventNotifyEx> notify;
  ASSERT_EQ(stream_->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
  ULONG cookie = 0;
  ASSERT_EQ(notify->SetNotifyCallbackEx(&target, reinterpret_cast<void*>(&CrossThreadTarget::Callback), 0,
                                        &cookie),
            S_OK);
  EXPECT_EQ(stream_->Open(), S_OK);                              // IsOpen changes
  // Joined after each raising call, so that the first helper is finished before the Name change
  // starts the second.
  target.Join();
  EXPECT_EQ(stream_->put_Name(Bstr(u"north").Get()), S_OK);     // Name changes
  target.Join();
  // Removed before Close, whose own IsOpen change would otherwise reach the target.
  notify->ClearNotifyEx(cookie);
  EXPECT_EQ(target.stuck.load(), 0);
  // One for the IsOpen change and one for the Name change.
  EXPECT_EQ(target.completed.load(), 2);
  EXPECT_EQ(stream_->Close(), S_OK);
}

TEST_F(StreamEvents, AFullQueueRefusesEventsForItsOwnSinkOnly) {
  // Set before the sinks are connected, so the change event of the limit itself is in neither
  // record.
  ASSERT_EQ(stream_->put_MaxAsyncEventQueue(2), S_OK);
  Latch latch;
  auto blocked = CRecordingSink::Create();
  blocked->BlockFirstEventOn(latch.Get());
  auto free = CRecordingSink::Create();
  AdviseSink(blocked);
  AdviseSink(free);
  Fire(1);
  // Event 1 must have left the queue and be inside the handler before more are fired; otherwise it
  // would still take up one of the two places.
  ASSERT_EQ(WaitForSingleObject(blocked->Entered(), kBound), WAIT_OBJECT_0);
  ASSERT_TRUE(free->WaitForCount(1, kBound));
  // For the blocked sink, 2 and 3 fill the queue and 4 to 10 are refused. Waiting for the free
  // sink after each event keeps its queue from ever reaching the limit.
  for (LONG id = 2; id <= 10; ++id) {
    Fire(id);
    ASSERT_TRUE(free->WaitForCount(static_cast<size_t>(id), kBound));
  }
  latch.Open();
  // Waits for 1, 2 and 3 to come through first: a fence fired at a queue that is still full would
  // be refused like the others.
  ASSERT_TRUE(blocked->WaitForCount(3, kBound));
  Fire(kFence);
  ASSERT_TRUE(FenceReached(blocked));
  ASSERT_TRUE(FenceReached(free));
  EXPECT_EQ(blocked->PropertyChanges(), (Changes{1, 2, 3, kFence}));
  EXPECT_EQ(free->PropertyChanges(), (Changes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, kFence}));
}

TEST_F(StreamEvents, ALimitOfZeroRefusesEveryLaterEventButDeliversTheQueuedOnes) {
  Latch latch;
  auto blocked = CRecordingSink::Create();
  blocked->BlockFirstEventOn(latch.Get());
  auto free = CRecordingSink::Create();
  AdviseSink(blocked);
  AdviseSink(free);
  Fire(1);
  // With event 1 held in the handler, 2 and 3 are sure to be waiting in the queue when the limit
  // drops to 0.
  ASSERT_EQ(WaitForSingleObject(blocked->Entered(), kBound), WAIT_OBJECT_0);
  Fire(2);
  Fire(3);
  ASSERT_TRUE(free->WaitForCount(3, kBound));
  ASSERT_EQ(stream_->put_MaxAsyncEventQueue(0), S_OK);  // its own event is refused
  // Refused for both sinks, even for the free one whose queue is empty. The limit is checked when
  // an event is posted and does not touch those already queued.
  Fire(4);
  // Raising the limit again: its change event is the first one delivered.
  ASSERT_EQ(stream_->put_MaxAsyncEventQueue(100), S_OK);
  latch.Open();
  ASSERT_TRUE(blocked->WaitForCount(4, kBound));
  ASSERT_TRUE(free->WaitForCount(4, kBound));
  // Events 1 to 3 were accepted under the old limit. The change to 0 and event 4 are missing, and
  // the change to 100 already counts under the new limit.
  EXPECT_EQ(blocked->PropertyChanges(), (Changes{1, 2, 3, DISPID_ZLS_MAXASYNCEVENTQUEUE}));
  EXPECT_EQ(free->PropertyChanges(), (Changes{1, 2, 3, DISPID_ZLS_MAXASYNCEVENTQUEUE}));
}

TEST_F(StreamEvents, ASinkWhoseServerIsGoneGetsNothingUntilTheNextPost) {
  Latch latch;
  auto sink = CRecordingSink::Create();
  sink->BlockFirstEventOn(latch.Get());
  AdviseSink(sink);
  Fire(0);
  ASSERT_EQ(WaitForSingleObject(sink->Entered(), kBound), WAIT_OBJECT_0);
  Fire(1);
  Fire(2);
  Fire(3);
  // Set while the handler is still held, so the failure falls on event 1, the next delivery, and
  // not on event 0.
  sink->FailNext(1);
  latch.Open();
  ASSERT_TRUE(sink->WaitForFailuresAnswered(kBound));
  // Blocked for ten periods of the delivery: a wait on a handle never signalled.
  Latch never;
  EXPECT_EQ(WaitForSingleObject(never.Get(), 200), static_cast<DWORD>(WAIT_TIMEOUT));
  // Event 0 was handled and event 1 was lost to the failure. Events 2 and 3 stay queued, and time
  // alone does not bring them out.
  EXPECT_EQ(sink->PropertyChanges(), (Changes{0}));
  Fire(4);
  ASSERT_TRUE(sink->WaitForCount(4, kBound));
  // The new post resumes the delivery, and the kept events come before it: 2, 3, then 4. The
  // failed event 1 is not tried again.
  EXPECT_EQ(sink->PropertyChanges(), (Changes{0, 2, 3, 4}));
}

// A thread serving a platform loop until it is told to quit.
class LoopThread {
 public:
  LoopThread() {
    // Signalled once the thread has its message queue. The constructor waits for that, since a
    // message posted to a thread without a queue is lost.
    const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = platform::StartThread(
        [ready] {
          platform::EnsureMessageQueue();
          SetEvent(ready);
          MSG msg;
          while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
          return DWORD{0};
        },
        0, &id_);
    EXPECT_EQ(WaitForSingleObject(ready, kBound), WAIT_OBJECT_0);
    // Closed only after the wait, because the thread uses its own copy of the handle to signal.
    CloseHandle(ready);
  }
  ~LoopThread() {
    // WM_QUIT makes GetMessageW return 0, which ends the loop; messages posted earlier are handled
    // first.
    PostThreadMessageW(id_, WM_QUIT, 0, 0);
    EXPECT_EQ(WaitForSingleObject(thread_, kBound), WAIT_OBJECT_0);
    CloseHandle(thread_);
  }
  DWORD Id() const { return id_; }
  // Runs `body` on the loop thread and passes on its completion, so callers can use what it wrote
  // through captured references right after the call.
  void Run(const std::function<void()>& body) {
    EXPECT_EQ(platform::InvokeOnHomeThread(id_, [&] {
                body();
                return S_OK;
              }),
              S_OK);
  }

 private:
  HANDLE thread_ = nullptr;
  DWORD id_ = 0;
};

TEST_F(StreamEvents, ASinkBoundToALoopThreadRunsItsHandlersThereInOrder) {
  LoopThread loop;
  CHomeRecordingSink::Ptr sink;
  // Created on the loop thread, since that is where the sink becomes bound. Creating it on the
  // test's thread would tie its handlers to a thread that serves no loop here.
  loop.Run([&] { sink = CHomeRecordingSink::Create(); });
  DWORD cookie = 0;
  ASSERT_EQ(Advise(stream_.Get(), static_cast<IDispatch*>(sink.Get()), &cookie), S_OK);
  for (LONG id = 1; id <= 5; ++id) Fire(id);
  ASSERT_TRUE(sink->WaitForCount(5, kBound));
  EXPECT_EQ(sink->PropertyChanges(), (Changes{1, 2, 3, 4, 5}));
  for (const RecordedEvent& event : sink->Events()) EXPECT_EQ(event.thread, loop.Id());
  // Disconnected first, so that the stream has let go of the sink before the test drops its own
  // reference on the loop thread.
  ASSERT_EQ(Unadvise(stream_.Get(), cookie), S_OK);
  loop.Run([&] { sink.Reset(); });
}

TEST_F(StreamEvents, ReceivedDataReachesTheSinkAsItsOwnCopy) {
  auto sink = CRecordingSink::Create();
  AdviseSink(sink);
  BYTE buffer[3] = {1, 2, 3};
  transport_->FireReceiveData(buffer, 3);
  // Overwritten as soon as the call returns, while the delivery may still be pending. An event
  // that only pointed into this buffer would show nines instead of 1, 2, 3.
  buffer[0] = buffer[1] = buffer[2] = 9;
  ASSERT_TRUE(sink->WaitForCount(1, kBound));
  const RecordedEvent event = sink->Events().at(0);
  ASSERT_EQ(event.dispid, DISPID_ZLSE_ONRECEIVEDATA);
  EXPECT_EQ(Bytes(event.args.at(0)), (std::vector<BYTE>{1, 2, 3}));
  EXPECT_EQ(event.args.at(1).lVal, 3);
  EXPECT_EQ(event.args.at(2).iVal, VARIANT_FALSE);
  // The subscriber on the notification channel is served on the raising thread, so its record
  // needs no wait of its own.
  const NotifiedEvent notified = notified_.Events().at(0);
  EXPECT_EQ(notified.code, static_cast<UINT>(DISPID_ZLSE_ONRECEIVEDATA));
  EXPECT_EQ(notified.size, 3);
  EXPECT_EQ(Bytes(notified.param), (std::vector<BYTE>{1, 2, 3}));
}

TEST_F(StreamEvents, UnadviseOfAnUnknownCookieIsNoConnection) {
  EXPECT_EQ(Unadvise(stream_.Get(), 4242), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(Unadvise(stream_.Get(), cookie_), CONNECT_E_NOCONNECTION);  // already gone
}

TEST_F(StreamEvents, UnadviseOfASinkBlockedForGoodHoldsNoRaiser) {
  // This case makes the stream abandon a delivery thread on purpose, so the variable is taken out
  // of the environment while it runs.
  platform::test::ScopedEnv noAbort("ZL_ABORT_ON_ABANDON", std::nullopt);
  platform::test::LogCapture log;
  // The removal waits this long for the sink before it gives up. It has to be long enough for the
  // Fire and put_Name below to finish within it, and well under kBound, which limits the test's
  // own wait.
  transport_->SetSinkStopBound(1000);
  Latch latch;
  auto sink = CRecordingSink::Create();
  sink->BlockFirstEventOn(latch.Get());
  const DWORD cookie = AdviseSink(sink);
  Fire(1);
  ASSERT_EQ(WaitForSingleObject(sink->Entered(), kBound), WAIT_OBJECT_0);
  HRESULT unadvised = E_UNEXPECTED;
  {
    // `unadvised` is written on the worker's thread. The braces end the worker's life, and so join
    // it, before the value is read.
    Worker unadviser([&] { unadvised = Unadvise(stream_.Get(), cookie); });
    // A raiser on another thread goes through while the removal waits.
    Fire(2);
    EXPECT_EQ(stream_->put_Name(Bstr(u"still served").Get()), S_OK);
    // Shows that the removal was still waiting when both raising calls had already returned, so
    // they cannot have queued up behind it.
    EXPECT_FALSE(unadviser.Done(0));
    EXPECT_TRUE(unadviser.Done(kBound));
  }
  EXPECT_EQ(unadvised, S_OK);
  EXPECT_TRUE(log.Contains("abandoned"));
  // The abandoned delivery thread still holds its sink and ends by itself.
  latch.Open();
  // The sink records event 1 only now that its handler is let go. Event 2, fired while the sink
  // was being removed, never arrives.
  ASSERT_TRUE(sink->WaitForCount(1, kBound));
  EXPECT_EQ(sink->PropertyChanges(), (Changes{1}));
}

TEST_F(StreamEvents, UnadviseWhileAHandlerCallsTheStreamAbandonsNothing) {
  platform::test::LogCapture log;
  // Far longer than the handler needs, so an abandoned thread here could only come from the
  // handler being stuck on the stream.
  transport_->SetSinkStopBound(kBound);
  Latch inHandler;
  Latch proceed;
  IZLStream* const stream = stream_.Get();
  auto sink = CRecordingSink::Create();
  // The handler calls back into the stream during the removal. If Unadvise kept a lock that
  // get_Name needs while it waits for the handler, each would wait for the other until the bound
  // ran out.
  sink->SetAction([&] {
    inHandler.Open();
    WaitForSingleObject(proceed.Get(), kBound);
    Bstr name;
    stream->get_Name(name.Out());
  });
  const DWORD cookie = AdviseSink(sink);
  Fire(1);
  ASSERT_EQ(WaitForSingleObject(inHandler.Get(), kBound), WAIT_OBJECT_0);
  HRESULT unadvised = E_UNEXPECTED;
  {
    Worker unadviser([&] { unadvised = Unadvise(stream, cookie); });
    proceed.Open();
    EXPECT_TRUE(unadviser.Done(kBound));
  }
  EXPECT_EQ(unadvised, S_OK);
  EXPECT_EQ(sink->PropertyChanges(), (Changes{1}));
  // The removal waited for the handler to end instead of giving up on it.
  EXPECT_FALSE(log.Contains("abandoned"));
}

TEST_F(StreamEvents, ReleasingTheStreamEndsEverySinksDeliveryThread) {
  auto first = CRecordingSink::Create();
  auto second = CRecordingSink::Create();
  AdviseSink(first);
  AdviseSink(second);
  Fire(1);
  // Both delivery threads are known to be running and to have served an event before the stream is
  // released.
  ASSERT_TRUE(first->WaitForCount(1, kBound));
  ASSERT_TRUE(second->WaitForCount(1, kBound));
  const HANDLE destroyed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The signal is set up first, because after the release below the test has no pointer left
  // through which to ask the stream anything.
  transport_->SetDestroyedSignal(destroyed);
  stream_.Reset();
  transport_ = nullptr;
  EXPECT_EQ(WaitForSingleObject(destroyed, kBound), WAIT_OBJECT_0);
  CloseHandle(destroyed);
  // Only the test's own references are left.
  first->AddRef();
  // Release returns the count that is left, so the pair reads it without changing it. A delivery
  // thread still holding the sink would make it 2.
  EXPECT_EQ(first->Release(), 1u);
  second->AddRef();
  EXPECT_EQ(second->Release(), 1u);
}

// ---- The notification channel --------------------------------------------------------------

class StreamNotifications : public StreamFixture {};

TEST_F(StreamNotifications, AMonitorRecordQueuedTwiceIsFreedByTheLastRelease) {
  ComPtr<IZLEventNotifyEx> notify;
  ASSERT_EQ(stream_->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
  Latch first;
  Latch second;
  ULONG one = 0;
  ULONG two = 0;
  ASSERT_EQ(notify->SetNotifyEventEx(first.Get(), &one), S_OK);
  ASSERT_EQ(notify->SetNotifyEventEx(second.Get(), &two), S_OK);
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  // Discards what the subscribers have queued so far, such as the change raised by put_Monitor, so
  // the monitor event is the first that GetEventEx returns.
  notify->ClearEventsEx(one);
  notify->ClearEventsEx(two);
  const BYTE bytes[3] = {7, 8, 9};
  ASSERT_EQ(transport_->FireMonitor(bytes, 3, ZLS_SEND, u"10.0.0.1:4000"), S_OK);
  UINT code = 0;
  Variant param;
  void* info1 = nullptr;
  void* info2 = nullptr;
  ASSERT_EQ(notify->GetEventEx(one, &code, param.Out(), &info1), S_OK);
  EXPECT_EQ(code, static_cast<UINT>(DISPID_ZLSE_ONMONITOR));
  EXPECT_EQ(Bytes(param), (std::vector<BYTE>{7, 8, 9}));
  ASSERT_EQ(notify->GetEventEx(two, &code, param.Out(), &info2), S_OK);
  // Both subscribers are handed the same record rather than copies, hence a count of 2: one for
  // each queue it went into.
  ASSERT_EQ(info1, info2);
  auto* record = static_cast<ZLSOnMonitor*>(info1);
  EXPECT_EQ(record->Hdr.lRefCount, 2);
  // Gives up the first subscriber's share only. The record may still be read through `record`
  // until the second FreeEventInfo, and not after it.
  EXPECT_EQ(notify->FreeEventInfo(DISPID_ZLSE_ONMONITOR, info1), S_OK);
  // Still held by the second subscriber: both texts intact.
  EXPECT_EQ(record->Hdr.lRefCount, 1);
  EXPECT_EQ(std::u16string(record->bstrAddr), u"10.0.0.1:4000");
  EXPECT_EQ(record->lSize, 3);
  EXPECT_EQ(record->eDir, ZLS_SEND);
  // The last release frees the texts and the record (a second free would be
  // reported by the sanitizer).
  EXPECT_EQ(notify->FreeEventInfo(DISPID_ZLSE_ONMONITOR, info2), S_OK);
}

TEST_F(StreamNotifications, MonitorEventsOnlyWhileMonitorIsOn) {
  // The time zone and the clock are both fixed so that the stamp checked below is the same on
  // every machine.
  platform::test::ScopedEnv zone("TZ", "UTC0");
  platform::test::ScopedFakeClock clock(2005, 1, 5, 9, 3, 7, 45);
  const BYTE bytes[2] = {0x41, 0x42};
  ClearEvents();
  // With the monitor off the call still succeeds; it just raises nothing on either channel.
  EXPECT_EQ(transport_->FireMonitor(bytes, 2, ZLS_RECEIVE, u"peer"), S_OK);
  EXPECT_EQ(SinkEventsUntilFence(), std::vector<std::string>{});
  EXPECT_EQ(NotifiedUntilFence(), std::vector<std::string>{});

  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream_->put_Unicode(VARIANT_TRUE), S_OK);
  // Cleared after the two settings, whose change events would otherwise appear in the lists below.
  ClearEvents();
  notified_.Clear();
  EXPECT_EQ(transport_->FireMonitor(bytes, 2, ZLS_SEND, u"peer"), S_OK);
  ASSERT_EQ(SinkEventsUntilFence(), std::vector<std::string>{"monitor"});
  // sinkSeen_ counts the events up to and including the fence. With 5 seen, the fence is at index
  // 4 and the event before it at 5 - 2 = 3.
  const RecordedEvent event = sink_->Events().at(sinkSeen_ - 2);
  ASSERT_EQ(event.dispid, DISPID_ZLSE_ONMONITOR);
  EXPECT_EQ(Bytes(event.args.at(0)), (std::vector<BYTE>{0x41, 0x42}));
  EXPECT_EQ(event.args.at(1).lVal, 2);
  EXPECT_EQ(event.args.at(2).lVal, ZLS_SEND);
  EXPECT_EQ(event.args.at(3).iVal, VARIANT_TRUE);
  EXPECT_EQ(Utf8(event.args.at(4)), "peer");
  // The 45 milliseconds of the fake clock are padded to three digits, and day and hour to two.
  EXPECT_EQ(Utf8(event.args.at(5)), "Jan 05 09:03:07.045");

  const std::vector<NotifiedEvent> notified = notified_.Events();
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0].code, static_cast<UINT>(DISPID_ZLSE_ONMONITOR));
  EXPECT_TRUE(notified[0].hasInfo);
  EXPECT_EQ(notified[0].size, 2);
  EXPECT_EQ(notified[0].direction, ZLS_SEND);
  EXPECT_EQ(notified[0].unicode, VARIANT_TRUE);
  EXPECT_EQ(notified[0].address, u"peer");
  EXPECT_EQ(notified[0].stamp, u"Jan 05 09:03:07.045");
}

TEST_F(StreamNotifications, AProtocolCommandGoesToSinksItselfAndToSubscribersAsAClone) {
  platform::ComObject<CZLSProtocolCommand>* created = nullptr;
  ASSERT_EQ(platform::ComObject<CZLSProtocolCommand>::CreateInstance(&created), S_OK);
  ComPtr<IZLSProtocolCommand> command;
  created->InternalQueryInterface(IID_IZLSProtocolCommand, command.ReleaseAndGetVoidAddressOf());
  command->put_CommandID(12);  // no command list: E_INVALIDARG, the id kept
  ASSERT_EQ(command->put_Params(Variant(u"speed"), Variant(5)), S_OK);
  ClearEvents();
  notified_.Clear();
  transport_->FireProtocolCommand(12, command.Get());

  ASSERT_EQ(SinkEventsUntilFence(), std::vector<std::string>{"command"});
  const RecordedEvent event = sink_->Events().at(sinkSeen_ - 2);
  EXPECT_EQ(event.args.at(0).lVal, 12);
  // COM promises one fixed pointer per object only for IUnknown, so identity is compared through
  // that interface and not through the command pointers themselves.
  ComPtr<IUnknown> sent;
  ComPtr<IUnknown> original;
  ASSERT_NE(event.args.at(1).punkVal, nullptr);
  event.args.at(1).punkVal->QueryInterface(IID_IUnknown, sent.ReleaseAndGetVoidAddressOf());
  command->QueryInterface(IID_IUnknown, original.ReleaseAndGetVoidAddressOf());
  // Sinks get the caller's own object, so a change a handler makes to it is visible to whoever
  // raised the event.
  EXPECT_EQ(sent.Get(), original.Get());

  const std::vector<NotifiedEvent> notified = notified_.Events();
  ASSERT_EQ(notified.size(), 1u);
  ASSERT_EQ(notified[0].param.vt, VT_DISPATCH);
  ComPtr<IZLSProtocolCommand> clone;
  ASSERT_EQ(notified[0].param.pdispVal->QueryInterface(IID_IZLSProtocolCommand,
                                                        clone.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IUnknown> cloneIdentity;
  clone->QueryInterface(IID_IUnknown, cloneIdentity.ReleaseAndGetVoidAddressOf());
  // Another object, yet with the same id and parameters: a subscriber can keep or change its clone
  // without touching the original.
  EXPECT_NE(cloneIdentity.Get(), original.Get());
  LONG id = 0;
  clone->get_CommandID(&id);
  EXPECT_EQ(id, 12);
  Variant speed;
  ASSERT_EQ(clone->get_Params(Variant(u"speed"), speed.Out()), S_OK);
  EXPECT_EQ(speed.lVal, 5);
}

// ---- Texts ----------------------------------------------------------------------------------

class StreamStatusTexts : public StreamFixture {};

TEST_F(StreamStatusTexts, StatusCarriesContextCodeAndTheSystemsText) {
  const std::u16string message = platform::GetSystemMessageText(E_FAIL, 0x400);
  // The status text drops the two-character line break at the end of the system's message; without
  // this check the subtraction below could wrap around.
  ASSERT_GE(message.size(), 2u);
  const std::string closeText =
      "Close : 0x80004005 : " + platform::Utf16ToUtf8(message.substr(0, message.size() - 2));
  ClearEvents();
  notified_.Clear();
  transport_->FireStatus(E_FAIL, u"Close");
  // A code for which no system text is expected: the status then ends right after the second colon
  // and its space.
  transport_->FireStatus(static_cast<HRESULT>(0x800A1234), u"Open");
  transport_->FireStatus(1, u"WriteData");
  const std::vector<std::string> events = SinkEventsUntilFence();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "status:" + closeText);
  EXPECT_EQ(events[1], "status:Open : 0x800a1234 : ");
  // The code is padded with spaces to eight places, so 1 appears as seven spaces and a digit. Only
  // the start is compared, since the rest is the system's wording.
  EXPECT_EQ(events[2].rfind("status:WriteData : 0x       1 : ", 0), 0u);
  const std::vector<NotifiedEvent> notified = notified_.Events();
  ASSERT_EQ(notified.size(), 3u);
  EXPECT_EQ(Utf8(notified[0].param), closeText);
  // Subscribers get the raw code beside the text and need not parse it out again.
  EXPECT_EQ(notified[0].statusCode, E_FAIL);
  EXPECT_EQ(notified[1].statusCode, static_cast<LONG>(0x800A1234));
  EXPECT_EQ(notified[2].statusCode, 1);
}

}  // namespace
