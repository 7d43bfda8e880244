// Threads that serve a platform loop, and an event source with a sink, for
// the window and affinity tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "Fixture.h"
#include "platform/affinity.h"
#include "platform/connectionpoints.h"
#include "platform/messages.h"
#include "platform/object.h"
#include "platform/sync.h"
#include "platform/threads.h"

namespace window_test {

constexpr DWORD kBound = 20000;  // every wait's bound, in ms

// A thread running a GetMessage loop until WM_QUIT.
class LoopThread {
 public:
  LoopThread() {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = platform::StartThread([ready] {
      platform::EnsureMessageQueue();
      SetEvent(ready);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      return DWORD{0};
    }, 0, &id_);
    EXPECT_EQ(WaitForSingleObject(ready, kBound), WAIT_OBJECT_0);
    CloseHandle(ready);
  }
  ~LoopThread() { Stop(); }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  DWORD Id() const { return id_; }

  // Runs `body` on the thread while the caller waits.
  void Run(const std::function<void()>& body) {
    EXPECT_EQ(platform::InvokeOnHomeThread(id_, [&] {
                body();
                return S_OK;
              }),
              S_OK);
  }

  void Stop() {
    if (!thread_) return;
    PostThreadMessageW(id_, WM_QUIT, 0, 0);
    EXPECT_EQ(WaitForSingleObject(thread_, kBound), WAIT_OBJECT_0);
    CloseHandle(thread_);
    thread_ = nullptr;
  }

 private:
  HANDLE thread_ = nullptr;
  DWORD id_ = 0;
};

// An object that fires _IFixtureEvents.
class Source : public platform::ComObjectRoot<Source>,
               public platform::ConnectionPointContainerImpl {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IConnectionPointContainer>(),
    };
    return map;
  }
  platform::ConnectionPoint events{*this, DIID__IFixtureEvents};
};

// Records where and how often OnA ran; OnA answers `answer`.
template <platform::ThreadAffinity::Mode Mode>
class SinkOf : public platform::EventSink<SinkOf<Mode>, DIID__IFixtureEvents> {
  using Base = platform::EventSink<SinkOf<Mode>, DIID__IFixtureEvents>;

 public:
  SinkOf() : Base(Mode) {}

  static std::span<const platform::SinkHandler<SinkOf>> SinkMap() noexcept {
    static constexpr platform::SinkHandler<SinkOf> map[] = {
        Base::template Handle<&SinkOf::OnA>(1)};
    return map;
  }

  HRESULT OnA(LONG value) {
    lastValue = value;
    ranOn = GetCurrentThreadId();
    calls.fetch_add(1);
    if (onA) onA();
    return answer;
  }

  std::atomic<DWORD> ranOn{0};
  std::atomic<int> calls{0};
  LONG lastValue = 0;
  HRESULT answer = S_OK;
  std::function<void()> onA;
};

using Sink = SinkOf<platform::ThreadAffinity::Mode::HomeThread>;
using FreeSink = SinkOf<platform::ThreadAffinity::Mode::FreeThreaded>;

// Creates a sink on the calling thread, with one reference.
template <class S>
platform::ComObject<S>* MakeSink(platform::ComPtr<IDispatch>& ref) {
  platform::ComObject<S>* sink = nullptr;
  EXPECT_EQ(platform::ComObject<S>::CreateInstance(&sink), S_OK);
  sink->InternalQueryInterface(IID_IDispatch, ref.ReleaseAndGetVoidAddressOf());
  return sink;
}

// A source with one advised sink; both released at the end.
struct Wiring {
  platform::ComObject<Source>* source = nullptr;
  platform::ComPtr<IUnknown> sourceRef;
  DWORD cookie = 0;

  explicit Wiring(IUnknown* sink) {
    EXPECT_EQ(platform::ComObject<Source>::CreateInstance(&source), S_OK);
    source->InternalQueryInterface(IID_IUnknown, sourceRef.ReleaseAndGetVoidAddressOf());
    EXPECT_EQ(source->events.Advise(sink, &cookie), S_OK);
  }
  ~Wiring() { source->events.Unadvise(cookie); }
  HRESULT FireA(LONG value) { return source->events.Fire(1, value); }
};

}  // namespace window_test
