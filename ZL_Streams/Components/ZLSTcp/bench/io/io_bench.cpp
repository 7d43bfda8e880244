// The stream's write and receive paths against the raw hand-offs they make.
//
// Round trip: a synchronous Write of 64 bytes on stream A, whose transport
// hands them to stream B's read thread; a thread blocked in B's Read(64)
// writes them back the same way, and the writer's Read(64) on A ends the
// round. Four hand-offs per round (B's read thread, the reader, A's read
// thread, the writer), measured against four threads passing 64 bytes round
// a ring, each through a mutex-guarded buffer and a raw eventfd.
//
// Asynchronous writes: 10,000 Writes of 301 bytes with TxWait 0 until the
// last has reached _Write, against posting 10,000 owned 301-byte blocks to a
// thread that copies them.
//
// Both figures compare the processor time of the whole process (every
// thread taking part), since the wall time of several threads on a shared
// machine measures its other users as much as the path; the wall times are
// shown beside them. The baselines' threads that stand for the streams'
// read and write threads run at the same (time-critical) priority.
//
// Run by hand: taskset -c 0,1 zlstcp_io_bench
#include <benchmark/benchmark.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "CZLStreamImpl.h"
#include "ratios.h"
#include "raw_wakeups.h"

namespace {

using namespace platform::bench;

constexpr CLSID CLSID_IoBenchTransport = platform::MakeGuid("3C1E5A77-8B2D-4F0A-9E61-2D7B4C8A1F07");
constexpr ULONG kBlock = 64;
constexpr int kAsyncWrites = 10000;
constexpr ULONG kAsyncBlock = 301;

// A transport whose _Write hands the bytes to its peer's read thread, or
// only counts them when it has no peer.
class IoBenchTransport : public CZLStreamImpl<IoBenchTransport, IZLStream> {
 public:
  static const CLSID& XmlClsid() noexcept { return CLSID_IoBenchTransport; }
  IoBenchTransport() : fed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~IoBenchTransport() { CloseHandle(fed_); }

  HRESULT _Open() override { return S_OK; }
  HRESULT _Close() override { return S_OK; }
  HRESULT _GetDescription(BSTR*) override { return S_OK; }
  HRESULT _GetConfiguration(BSTR*) override { return S_OK; }
  HRESULT _GetTypeName(BSTR*) override { return S_OK; }
  HRESULT _Write(BYTE* bytes, ULONG count) override {
    if (peer) {
      peer->Deliver(bytes, count);
    } else if (written.fetch_add(1) + 1 == writesWanted.load()) {
      platform::bench::Write(allWritten);
    }
    return S_OK;
  }
  DWORD _ReadThreadFunc() override {
    const HANDLE waits[] = {StopEvent(), fed_};
    std::vector<BYTE> block;
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        block.swap(pending_);
      }
      if (!block.empty()) HandleReceivedData(block.data(), static_cast<LONG>(block.size()), u"peer");
      block.clear();
    }
    return 0;
  }
  std::u16string _GetMonitorAddress() override { return {}; }

  void Deliver(const BYTE* bytes, ULONG count) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.insert(pending_.end(), bytes, bytes + count);
    }
    SetEvent(fed_);
  }

  IoBenchTransport* peer = nullptr;
  std::atomic<int> written{0};
  std::atomic<int> writesWanted{-1};
  int allWritten = -1;  // an eventfd, written once the wanted count is reached

 private:
  HANDLE fed_;
  std::mutex mutex_;
  std::vector<BYTE> pending_;
};

struct Stream {
  platform::ComPtr<IZLStream> ref;
  IoBenchTransport* impl = nullptr;
};

Stream NewStream() {
  Stream stream;
  platform::ComObject<IoBenchTransport>* object = nullptr;
  platform::ComObject<IoBenchTransport>::CreateInstance(&object);
  object->InternalQueryInterface(IID_IZLStream, stream.ref.ReleaseAndGetVoidAddressOf());
  stream.impl = object;
  return stream;
}

platform::Variant ByteBlock(ULONG count) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, count);
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  std::memset(data, 'x', count);
  SafeArrayUnaccessData(array);
  platform::Variant value;
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  return value;
}

// The processor time of every thread of the process, in seconds.
double ProcessSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// ---- Round trip ----------------------------------------------------------------------------

// Reads `count` bytes from `stream` (RxWait -1: until they are there).
void ReadBlock(IZLStream* stream, platform::Variant* data) {
  platform::Variant count(static_cast<LONG>(kBlock));
  stream->Read(data->Out(), &count);
}

// Four threads round a ring, each waiting on its eventfd and moving the 64
// bytes from its mutex-guarded buffer into the next one's. Stages 1 and 3
// stand for the streams' read threads and run at their priority.
// Returns the wall nanoseconds per round; `cpuSeconds` gets the process's
// processor time for all rounds.
double RawRing(int64_t rounds, double* cpuSeconds) {
  struct Stage {
    std::mutex mutex;
    std::array<BYTE, kBlock> bytes{};
    int ready = ::eventfd(0, EFD_NONBLOCK);
  };
  std::array<Stage, 4> stages;
  const auto pass = [&](int from) {
    std::array<BYTE, kBlock> block;
    {
      std::lock_guard<std::mutex> lock(stages[from].mutex);
      block = stages[from].bytes;
    }
    Stage& next = stages[(from + 1) % 4];
    {
      std::lock_guard<std::mutex> lock(next.mutex);
      next.bytes = block;
    }
    Write(next.ready);
  };
  std::vector<HANDLE> helpers;
  for (int stage = 1; stage < 4; ++stage) {
    helpers.push_back(platform::StartThread([&, stage]() -> DWORD {
      if (stage != 2) SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
      for (int64_t i = 0; i < rounds; ++i) {
        WaitRead(stages[stage].ready);
        pass(stage);
      }
      return 0;
    }));
  }
  const double cpuStart = ProcessSeconds();
  const auto start = Clock::now();
  for (int64_t i = 0; i < rounds; ++i) {
    pass(0);
    WaitRead(stages[0].ready);
  }
  const auto elapsed = Clock::now() - start;
  *cpuSeconds = ProcessSeconds() - cpuStart;
  for (HANDLE helper : helpers) {
    WaitForSingleObject(helper, INFINITE);
    CloseHandle(helper);
  }
  for (Stage& stage : stages) ::close(stage.ready);
  return NanosecondsPer(elapsed, rounds);
}

Ratio gRoundTrip{"stream round trip / raw four-thread ring (processor time)"};

void BM_RoundTrip(benchmark::State& state) {
  constexpr int kWarmUp = 200;
  Stream a = NewStream();
  Stream b = NewStream();
  a.impl->peer = b.impl;
  b.impl->peer = a.impl;
  for (Stream* s : {&a, &b}) {
    s->ref->put_RxWait(-1);
    s->ref->Open();
  }
  const int64_t rounds = state.max_iterations + kWarmUp;
  std::thread reader([&] {
    for (int64_t i = 0; i < rounds; ++i) {
      platform::Variant data;
      ReadBlock(b.ref.Get(), &data);
      b.ref->Write(data);
    }
  });
  const platform::Variant block = ByteBlock(kBlock);
  const auto round = [&] {
    a.ref->Write(block);
    platform::Variant data;
    ReadBlock(a.ref.Get(), &data);
  };
  for (int i = 0; i < kWarmUp; ++i) round();
  int64_t timed = 0;
  const double cpuStart = ProcessSeconds();
  const auto start = Clock::now();
  for (auto _ : state) {
    round();
    ++timed;
  }
  const double measured = NanosecondsPer(Clock::now() - start, timed);
  const double measuredCpu = ProcessSeconds() - cpuStart;
  reader.join();
  a.ref->Close();
  b.ref->Close();
  double rawCpu = 0;
  const double raw = RawRing(timed, &rawCpu);
  state.counters["stream_wall_ns"] = measured;
  state.counters["raw_wall_ns"] = raw;
  state.counters["wall_ratio"] = measured / raw;
  state.counters["stream_cpu_ns"] = measuredCpu * 1e9 / static_cast<double>(timed);
  state.counters["raw_cpu_ns"] = rawCpu * 1e9 / static_cast<double>(timed);
  Report(state, gRoundTrip, measuredCpu, rawCpu);
}
BENCHMARK(BM_RoundTrip)->Iterations(20000)->UseRealTime();

// ---- Asynchronous writes ---------------------------------------------------------------------

constexpr UINT kBlockMessage = WM_USER + 100;

void FreeBlock(UINT, WPARAM, LPARAM lParam) { delete[] reinterpret_cast<BYTE*>(lParam); }

struct BatchTimes {
  double wallNs = 0;
  double cpuSeconds = 0;
};

// Posts `writes` owned blocks to a thread that copies each; the times from
// the first post to the last copy. The thread runs at the write thread's
// priority, so that both sides are scheduled alike.
BatchTimes RawPosts(int writes, const BYTE* source) {
  DWORD threadId = 0;
  const int done = ::eventfd(0, EFD_NONBLOCK);
  const int started = ::eventfd(0, EFD_NONBLOCK);
  const HANDLE copier = platform::StartThread([&]() -> DWORD {
    platform::EnsureMessageQueue();
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    Write(started);
    std::array<BYTE, kAsyncBlock> copy;
    for (int copied = 0; copied < writes;) {
      MSG msg{};
      if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
      if (msg.message != kBlockMessage) continue;
      BYTE* block = reinterpret_cast<BYTE*>(msg.lParam);
      std::memcpy(copy.data(), block, kAsyncBlock);
      benchmark::DoNotOptimize(copy);
      delete[] block;
      if (++copied == writes) Write(done);
    }
    return 0;
  }, 0, &threadId);
  WaitRead(started);
  const double cpuStart = ProcessSeconds();
  const auto start = Clock::now();
  for (int i = 0; i < writes; ++i) {
    BYTE* block = new BYTE[kAsyncBlock];
    std::memcpy(block, source, kAsyncBlock);
    if (!platform::PostThreadMessageOwned(threadId, kBlockMessage, 0, reinterpret_cast<LPARAM>(block),
                                          &FreeBlock))
      delete[] block;
  }
  WaitRead(done);
  const BatchTimes times{NanosecondsPer(Clock::now() - start, 1), ProcessSeconds() - cpuStart};
  WaitForSingleObject(copier, INFINITE);
  CloseHandle(copier);
  ::close(done);
  ::close(started);
  return times;
}

Ratio gAsync{"10,000 asynchronous writes / raw posts of owned blocks (processor time)"};

void BM_AsyncWrites(benchmark::State& state) {
  const platform::Variant block = ByteBlock(kAsyncBlock);
  std::array<BYTE, kAsyncBlock> source;
  source.fill('x');
  BatchTimes measured;
  BatchTimes raw;
  for (auto _ : state) {
    Stream a = NewStream();
    a.ref->put_TxWait(0);
    a.ref->put_EnableRx(VARIANT_FALSE);
    a.impl->allWritten = ::eventfd(0, EFD_NONBLOCK);
    a.impl->writesWanted = kAsyncWrites;
    a.ref->Open();
    const double cpuStart = ProcessSeconds();
    const auto start = Clock::now();
    for (int i = 0; i < kAsyncWrites; ++i) a.ref->Write(block);
    WaitRead(a.impl->allWritten);
    measured.wallNs += NanosecondsPer(Clock::now() - start, 1);
    measured.cpuSeconds += ProcessSeconds() - cpuStart;
    a.ref->Close();
    ::close(a.impl->allWritten);
    const BatchTimes posts = RawPosts(kAsyncWrites, source.data());
    raw.wallNs += posts.wallNs;
    raw.cpuSeconds += posts.cpuSeconds;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["stream_cpu_ms"] = measured.cpuSeconds * 1e3 / rounds;
  state.counters["raw_cpu_ms"] = raw.cpuSeconds * 1e3 / rounds;
  state.counters["stream_wall_ms"] = measured.wallNs / 1e6 / rounds;
  state.counters["raw_wall_ms"] = raw.wallNs / 1e6 / rounds;
  state.counters["wall_ratio"] = measured.wallNs / raw.wallNs;
  Report(state, gAsync, measured.cpuSeconds, raw.cpuSeconds);
}
BENCHMARK(BM_AsyncWrites)->Iterations(30)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gRoundTrip, &gAsync}, 2.0);
}
