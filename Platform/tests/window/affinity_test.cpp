// Thread-affine sinks served by platform loops, and the marshalling stream.
#include <gtest/gtest.h>

#include <memory>

#include "platform/marshal.h"
#include "window_test_support.h"

namespace {

using namespace window_test;
using platform::ComObject;
using platform::ComPtr;

// The answer when a home thread cannot be reached. The cast is needed because the literal is too
// large for a signed 32-bit HRESULT.
constexpr HRESULT kUnavailable = static_cast<HRESULT>(0x800706BA);

TEST(SinkAffinity, HandlerRunsOnTheHomeThreadAndTheFirerGetsItsResult) {
  LoopThread home;
  ComPtr<IDispatch> ref;
  ComObject<Sink>* sink = nullptr;
  // The sink's home is the thread that creates it, so it is made inside the loop thread. The raw
  // pointer stays valid as long as ref holds the object.
  home.Run([&] { sink = MakeSink<Sink>(ref); });
  // An unusual code, so that getting it back from FireA proves the handler's own result crossed
  // threads.
  sink->answer = E_ABORT;
  EXPECT_EQ(platform::HomeThreadOf(ref.Get()), home.Id());

  Wiring wiring(ref.Get());
  EXPECT_EQ(wiring.FireA(42), E_ABORT);  // returns only after the handler ran
  EXPECT_EQ(sink->calls.load(), 1);
  EXPECT_EQ(sink->ranOn.load(), home.Id());
  EXPECT_EQ(sink->lastValue, 42);
}

TEST(SinkAffinity, AHandlerThatCallsBackIntoTheFiringThreadIsServed) {
  LoopThread home;
  ComPtr<IDispatch> ref;
  ComObject<Sink>* sink = nullptr;
  home.Run([&] { sink = MakeSink<Sink>(ref); });
  const DWORD firer = GetCurrentThreadId();
  DWORD calledBackOn = 0;
  // While the handler runs, the firing thread is waiting in FireA. It has to serve this nested
  // call during the wait, or both threads would block forever.
  sink->onA = [&] {
    EXPECT_EQ(platform::InvokeOnHomeThread(firer, [&] {
                calledBackOn = GetCurrentThreadId();
                return S_OK;
              }),
              S_OK);
  };
  Wiring wiring(ref.Get());
  EXPECT_EQ(wiring.FireA(1), S_OK);
  EXPECT_EQ(calledBackOn, firer);
}

TEST(SinkAffinity, ASinkWhoseHomeEndedAnswersServerUnavailable) {
  auto home = std::make_unique<LoopThread>();
  ComPtr<IDispatch> ref;
  ComObject<Sink>* sink = nullptr;
  home->Run([&] { sink = MakeSink<Sink>(ref); });
  // Ends the home thread while ref still keeps the sink alive, so only the thread is missing.
  home.reset();
  Wiring wiring(ref.Get());
  EXPECT_EQ(wiring.FireA(1), kUnavailable);
  // The call is not run on the firing thread instead: a handler bound to a home either runs there
  // or not at all.
  EXPECT_EQ(sink->calls.load(), 0);
}

TEST(SinkAffinity, AFreeThreadedSinkRunsOnTheFiringThread) {
  LoopThread home;
  ComPtr<IDispatch> ref;
  ComObject<FreeSink>* sink = nullptr;
  home.Run([&] { sink = MakeSink<FreeSink>(ref); });
  // Zero means the object has no home thread, so it is called directly where the event is fired.
  EXPECT_EQ(platform::HomeThreadOf(ref.Get()), 0u);
  Wiring wiring(ref.Get());
  EXPECT_EQ(wiring.FireA(3), S_OK);
  EXPECT_EQ(sink->ranOn.load(), GetCurrentThreadId());
}

TEST(SinkAffinity, CallsFromSeveralThreadsAllRunAtHome) {
  LoopThread home;
  ComPtr<IDispatch> ref;
  ComObject<Sink>* sink = nullptr;
  home.Run([&] { sink = MakeSink<Sink>(ref); });
  Wiring wiring(ref.Get());
  std::vector<std::thread> firers;
  std::atomic<int> away{0};
  for (int t = 0; t < 4; ++t) {
    firers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(wiring.FireA(i), S_OK);
        // ranOn may already hold the value of another firer's call, but that is harmless because
        // every call must store the same id.
        if (sink->ranOn.load() != home.Id()) away.fetch_add(1);
      }
    });
  }
  // All firers must end before the totals are read: 4 threads with 50 calls each make 200.
  for (auto& f : firers) f.join();
  EXPECT_EQ(sink->calls.load(), 200);
  EXPECT_EQ(away.load(), 0);
}

TEST(InvokeOnHomeThread, DirectOnTheHomeThreadAndUnavailableForAnUnknownThread) {
  DWORD ranOn = 0;
  // On the home thread itself the function runs in place, and its S_FALSE is passed through
  // unchanged.
  EXPECT_EQ(platform::InvokeOnHomeThread(GetCurrentThreadId(), [&] {
              ranOn = GetCurrentThreadId();
              return S_FALSE;
            }),
            S_FALSE);
  EXPECT_EQ(ranOn, GetCurrentThreadId());
  EXPECT_EQ(platform::InvokeOnHomeThread(0xFFFFFFF0u, [] { return S_OK; }), kUnavailable);
}

// ---- Marshalling stream ---------------------------------------------------------------------
ULONG RefCount(IUnknown* unknown) {
  // Release returns the count that remains, so the pair reads it with no net change. The number is
  // exact only while no other thread takes or drops references.
  unknown->AddRef();
  return unknown->Release();
}

TEST(MarshalStream, CarriesTheSamePointerToAnotherThreadOnce) {
  ComPtr<IDispatch> ref;
  MakeSink<FreeSink>(ref);
  const ULONG before = RefCount(ref.Get());

  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, ref.Get(), &stream), S_OK);
  // The stream holds one reference of its own while the pointer is in transit.
  EXPECT_EQ(RefCount(ref.Get()), before + 1);
  // CoGetInterfaceAndReleaseStream releases the stream it is given, so without this the second
  // attempt would use a destroyed object.
  stream->AddRef();  // keep it for the second attempt

  IDispatch* received = nullptr;
  HRESULT hr = E_FAIL;
  std::thread([&] {
    hr = CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(&received));
  }).join();
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(received, ref.Get());
  // The receiver owns the reference that the stream carried; releasing it brings the count back to
  // where it began.
  received->Release();
  EXPECT_EQ(RefCount(ref.Get()), before);

  void* again = nullptr;
  // The pointer can be taken out once. This failing call still uses up the extra reference taken
  // above, and it sets the output to null.
  EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, &again), E_UNEXPECTED);
  EXPECT_EQ(again, nullptr);
}

TEST(MarshalStream, ReleasingAnUnconsumedStreamDropsTheReference) {
  ComPtr<IDispatch> ref;
  MakeSink<FreeSink>(ref);
  const ULONG before = RefCount(ref.Get());
  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, ref.Get(), &stream), S_OK);
  EXPECT_EQ(RefCount(ref.Get()), before + 1);
  // Nobody collected the pointer, so the stream has to drop the reference itself when it is
  // destroyed.
  stream->Release();
  EXPECT_EQ(RefCount(ref.Get()), before);

  EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, nullptr, &stream), E_INVALIDARG);
  // Before the failing call, stream still held the address of the released stream, so null here
  // proves that the call cleared it.
  EXPECT_EQ(stream, nullptr);
}

}  // namespace
