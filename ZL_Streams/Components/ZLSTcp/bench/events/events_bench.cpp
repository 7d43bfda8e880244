// The stream's event path to a connection-point sink: a property change
// raised on a stream, queued for the sink and delivered by its own thread,
// answered by the sink through a raw eventfd. Measured against a raw eventfd
// ping-pong between two threads, which makes the same two wake-ups per round
// trip. Run by hand: taskset -c 0,1 zlstcp_events_bench
#include <benchmark/benchmark.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "CZLStreamImpl.h"
#include "ratios.h"
#include "raw_wakeups.h"

namespace {

using namespace platform::bench;

constexpr CLSID CLSID_BenchTransport = platform::MakeGuid("3C1E5A77-8B2D-4F0A-9E61-2D7B4C8A1F06");

// A transport that does nothing: only the event path is measured.
class BenchTransport : public CZLStreamImpl<BenchTransport, IZLStream> {
 public:
  static const CLSID& XmlClsid() noexcept { return CLSID_BenchTransport; }
  HRESULT _Open() override { return S_OK; }
  HRESULT _Close() override { return S_OK; }
  HRESULT _GetDescription(BSTR*) override { return S_OK; }
  HRESULT _GetConfiguration(BSTR*) override { return S_OK; }
  HRESULT _GetTypeName(BSTR*) override { return S_OK; }
  HRESULT _Write(BYTE*, ULONG) override { return S_OK; }
  DWORD _ReadThreadFunc() override { return 0; }
  std::u16string _GetMonitorAddress() override { return {}; }
};

// Answers every property change through the eventfd.
class AnsweringSink : public platform::EventSink<AnsweringSink, DIID__IZLStreamEvents> {
 public:
  AnsweringSink() : EventSink(platform::ThreadAffinity::Mode::FreeThreaded) {}
  static std::span<const platform::SinkHandler<AnsweringSink>> SinkMap() noexcept {
    static constexpr platform::SinkHandler<AnsweringSink> map[] = {
        Handle<&AnsweringSink::OnPropertyChange>(DISPID_ZLSE_ONPROPERTYCHANGE)};
    return map;
  }
  HRESULT OnPropertyChange(LONG) {
    Write(answer);
    return S_OK;
  }
  int answer = -1;
};

Ratio gDelivery{"event delivery / raw eventfd ping-pong"};

void BM_PropertyChangeRoundTrip(benchmark::State& state) {
  platform::ComObject<BenchTransport>* transport = nullptr;
  platform::ComObject<BenchTransport>::CreateInstance(&transport);
  platform::ComPtr<IZLStream> stream;
  transport->InternalQueryInterface(IID_IZLStream, stream.ReleaseAndGetVoidAddressOf());
  platform::ComObject<AnsweringSink>* sink = nullptr;
  platform::ComObject<AnsweringSink>::CreateInstance(&sink);
  platform::ComPtr<IDispatch> sinkRef;
  sink->InternalQueryInterface(IID_IDispatch, sinkRef.ReleaseAndGetVoidAddressOf());
  sink->answer = ::eventfd(0, EFD_NONBLOCK);
  platform::ComPtr<IConnectionPointContainer> container;
  stream->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddressOf());
  platform::ComPtr<IConnectionPoint> point;
  container->FindConnectionPoint(DIID__IZLStreamEvents, point.ReleaseAndGetAddressOf());
  DWORD cookie = 0;
  point->Advise(sinkRef.Get(), &cookie);

  // The delivery thread's first wake-ups are not part of the figure.
  for (int i = 0; i < 100; ++i) {
    transport->FirePropertyChange(DISPID_ZLS_NAME);
    WaitRead(sink->answer);
  }
  int64_t rounds = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    transport->FirePropertyChange(DISPID_ZLS_NAME);
    WaitRead(sink->answer);
    ++rounds;
  }
  const double measured = NanosecondsPer(Clock::now() - start, rounds);
  point->Unadvise(cookie);
  ::close(sink->answer);
  const double raw = RawPingPong(static_cast<int>(rounds));
  state.counters["raw_ns"] = raw;
  Report(state, gDelivery, measured, raw);
}
BENCHMARK(BM_PropertyChangeRoundTrip)->Iterations(20000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gDelivery}, 2.0);
}
