// The serial stream's two paths against the serial layer's own calls,
// measured in the same run on a second pseudo-terminal pair:
// - write: a synchronous Write of one 301-byte block (one Enhanced RTD
//   block) with TxWait 8000, as the outputs send, until the peer has read
//   it; baseline an overlapped WriteFile and a wait on its event;
// - receive: 1 MiB written by the peer in 4 KiB pieces until all of it has
//   passed HandleReceivedData (counted by a callback subscriber on
//   OnReceiveData); baseline an overlapped ReadFile loop of BufferSize bytes.
// Both use wall-clock time: the paths cross threads (the device's I/O
// thread, the stream's read thread). main prints the ratios (stream time /
// baseline time) and fails when one exceeds 1.5. Run by hand on an idle
// machine:
//   taskset -c 0,1 build/dev/bin/zlscom_io_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "CZLStreamCom.h"
#include "platform/files.h"
#include "platform/unicode.h"
#include "pty_pair.h"
#include "ratios.h"
#include "test_support.h"

namespace {

using platform::bench::Ratio;
using platform::test::PtyPair;

constexpr double kFigure = 1.5;
constexpr size_t kBlock = 301;
constexpr int kBlocksPerBatch = 200;
constexpr size_t kReceived = 1 << 20;
constexpr size_t kPiece = 4096;
constexpr DWORD kBound = 60000;

Ratio gWrite{"301-byte synchronous Write until read at the peer"};
Ratio gReceive{"1 MiB from the peer until it has passed HandleReceivedData"};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "serial benchmark: %s failed\n", what);
  std::exit(2);
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <typename Fn>
double Elapsed(Fn&& fn) {
  const double start = WallSeconds();
  fn();
  return WallSeconds() - start;
}

std::u16string DevicePath(const PtyPair& pair) {
  return u"\\\\.\\" + platform::Utf8ToUtf16(pair.SlavePath());
}

// A serial stream open on the pair's slave.
struct OpenStream {
  OpenStream(const PtyPair& pair, LONG interval, LONG constant) {
    platform::ComObject<CZLStreamCom>* made = nullptr;
    if (platform::ComObject<CZLStreamCom>::CreateInstance(&made) != S_OK) Fail("creation");
    made->InternalQueryInterface(IID_IZLStreamCom, stream.ReleaseAndGetVoidAddressOf());
    stream->put_Port(platform::Variant(std::u16string_view(platform::Utf8ToUtf16(pair.SlavePath()))));
    stream->put_TxWait(8000);
    stream->put_ReadIntervalTimeout(interval);
    stream->put_ReadTotalTimeoutMultiplier(0);
    stream->put_ReadTotalTimeoutConstant(constant);
    if (stream->Open() != S_OK) Fail("stream open");
  }
  ~OpenStream() { stream->Close(); }
  platform::ComPtr<IZLStreamCom> stream;
};

// The serial layer's own handle on the pair's slave, overlapped.
struct RawDevice {
  RawDevice(const PtyPair& pair, DWORD interval, DWORD constant) {
    handle = CreateFileW(DevicePath(pair).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) Fail("device open");
    COMMTIMEOUTS timeouts{interval, 0, constant, 0, 0};
    SetCommTimeouts(handle, &timeouts);
    DCB dcb{};
    GetCommState(handle, &dcb);
    SetCommState(handle, &dcb);
    record.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  }
  ~RawDevice() {
    CloseHandle(record.hEvent);
    CloseHandle(handle);
  }
  HANDLE handle = nullptr;
  OVERLAPPED record{};
};

platform::Variant BlockVariant(const std::string& bytes) {
  platform::Variant value;
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  std::memcpy(value.parray->pvData, bytes.data(), bytes.size());
  return value;
}

void BM_Write(benchmark::State& state) {
  PtyPair streamPair;
  PtyPair basePair;
  OpenStream open(streamPair, 50, 50);
  RawDevice raw(basePair, 50, 50);
  std::string block(kBlock, '\0');
  for (size_t i = 0; i < kBlock; ++i) block[i] = static_cast<char>(i);
  const platform::Variant value = BlockVariant(block);
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Elapsed([&] {
      for (int i = 0; i < kBlocksPerBatch; ++i) {
        if (open.stream->Write(value) != S_OK) Fail("Write");
        if (streamPair.ReadMaster(kBlock).size() != kBlock) Fail("stream read at the peer");
      }
    });
    baseline += Elapsed([&] {
      for (int i = 0; i < kBlocksPerBatch; ++i) {
        DWORD written = 0;
        if (!WriteFile(raw.handle, block.data(), kBlock, &written, &raw.record)) {
          if (GetLastError() != ERROR_IO_PENDING) Fail("WriteFile");
          if (WaitForSingleObject(raw.record.hEvent, kBound) != WAIT_OBJECT_0) Fail("write wait");
          GetOverlappedResult(raw.handle, &raw.record, &written, TRUE);
        }
        if (basePair.ReadMaster(kBlock).size() != kBlock) Fail("baseline read at the peer");
      }
    });
  }
  platform::bench::Report(state, gWrite, measured, baseline);
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counts the bytes OnReceiveData reports and signals when all have come.
struct ReceiveCounter {
  std::atomic<size_t> bytes{0};
  size_t target = 0;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~ReceiveCounter() { CloseHandle(done); }

  static void Callback(void* object, LONG_PTR, UINT code, VARIANT*, void* info) {
    if (code != DISPID_ZLSE_ONRECEIVEDATA || !info) return;
    auto* self = static_cast<ReceiveCounter*>(object);
    const auto* record = static_cast<const ZLSOnReceiveData*>(info);
    if (self->bytes.fetch_add(static_cast<size_t>(record->lSize)) + static_cast<size_t>(record->lSize) >=
        self->target)
      SetEvent(self->done);
  }
};

void WriteMegabyte(PtyPair& pair, const std::string& piece) {
  for (size_t sent = 0; sent < kReceived; sent += kPiece)
    if (!pair.WriteMaster(piece, std::chrono::milliseconds(kBound))) Fail("peer write");
}

void BM_Receive(benchmark::State& state) {
  PtyPair streamPair;
  PtyPair basePair;
  OpenStream open(streamPair, 1, 1);
  const std::string piece(kPiece, 'r');
  ReceiveCounter counter;
  platform::ComPtr<IZLEventNotifyEx> notify;
  open.stream->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf());
  ULONG cookie = 0;
  if (!notify || FAILED(notify->SetNotifyCallbackEx(&counter, reinterpret_cast<void*>(&ReceiveCounter::Callback),
                                                    0, &cookie)))
    Fail("subscription");
  LONG bufferSize = 0;
  open.stream->get_BufferSize(&bufferSize);
  RawDevice raw(basePair, 1, 1);
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    counter.bytes = 0;
    counter.target = kReceived;
    ResetEvent(counter.done);
    measured += Elapsed([&] {
      WriteMegabyte(streamPair, piece);
      if (WaitForSingleObject(counter.done, kBound) != WAIT_OBJECT_0) Fail("stream receive");
    });
    // Received blocks also fill the receive queue, which nobody reads here.
    open.stream->ClearRxQueue();

    std::atomic<size_t> got{0};
    baseline += Elapsed([&] {
      std::thread reader([&] {
        std::string buffer(static_cast<size_t>(bufferSize), '\0');
        while (got.load() < kReceived) {
          DWORD read = 0;
          if (!ReadFile(raw.handle, buffer.data(), static_cast<DWORD>(buffer.size()), &read, &raw.record)) {
            if (GetLastError() != ERROR_IO_PENDING) Fail("ReadFile");
            if (WaitForSingleObject(raw.record.hEvent, kBound) != WAIT_OBJECT_0) Fail("read wait");
            if (!GetOverlappedResult(raw.handle, &raw.record, &read, FALSE)) Fail("read result");
          }
          got += read;
        }
      });
      WriteMegabyte(basePair, piece);
      reader.join();
    });
  }
  platform::bench::Report(state, gReceive, measured, baseline);
}
BENCHMARK(BM_Receive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  platform::test::TempDir home;
  platform::test::ScopedEnv env("ZANOVAR_HOME", home.path().string());
  return platform::bench::RunAndCheck(argc, argv, {&gWrite, &gReceive}, kFigure);
}
