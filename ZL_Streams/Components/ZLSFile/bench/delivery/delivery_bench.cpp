// The file stream's delivery of a 10 MB local file to a callback subscriber
// on OnReceiveData, as an open stream delivers a feed document again and
// again: from the change of the file's last-write time until the last byte
// has been raised. Baseline: a raw read loop of 10,000-byte pieces over the
// same file, each piece raised through the event registry's FireEvent to
// the same kind of subscriber. Wall-clock time: the stream's path crosses
// threads (the watcher's, the read thread). main prints the ratio
// (stream / baseline) and fails when it exceeds 1.5. Run by hand on an idle
// machine:
//   taskset -c 0,1 build/dev/bin/zlsfile_delivery_bench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "CZLEventNotifyImpl.h"
#include "CZLStreamFile.h"
#include "platform/object.h"
#include "platform/unicode.h"
#include "ratios.h"
#include "test_support.h"

namespace {

using platform::bench::Ratio;

constexpr double kFigure = 1.5;
constexpr size_t kFileBytes = 10'000'000;
constexpr size_t kPiece = 10'000;
constexpr DWORD kBound = 60000;

Ratio gDelivery{"10 MB local file delivered to an OnReceiveData subscriber"};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "file delivery benchmark: %s failed\n", what);
  std::exit(2);
}

template <typename Fn>
double Elapsed(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Counts the bytes OnReceiveData reports and signals when all have come.
struct ReceiveCounter {
  std::atomic<size_t> bytes{0};
  size_t target = 0;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~ReceiveCounter() { CloseHandle(done); }

  static void Callback(void* object, LONG_PTR, UINT code, VARIANT* param, void*) {
    if (code != DISPID_ZLSE_ONRECEIVEDATA || !param || !param->parray) return;
    auto* self = static_cast<ReceiveCounter*>(object);
    const size_t size = param->parray->rgsabound[0].cElements;
    if (self->bytes.fetch_add(size) + size >= self->target) SetEvent(self->done);
  }
  HRESULT Subscribe(IUnknown* source) {
    platform::ComPtr<IZLEventNotifyEx> notify;
    source->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf());
    ULONG cookie = 0;
    if (!notify) return E_NOINTERFACE;
    return notify->SetNotifyCallbackEx(this, reinterpret_cast<void*>(&Callback), 0, &cookie);
  }
};

class Notifier : public platform::ComObjectRoot<Notifier>, public CZLEventNotifyImpl {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IZLEventNotifyEx>()};
    return map;
  }
};

void BM_Delivery(benchmark::State& state) {
  platform::test::TempDir folder;
  const std::filesystem::path file = folder / "feed.xml";
  {
    std::ofstream out(file, std::ios::binary);
    const std::string block(kPiece, 'f');
    for (size_t written = 0; written < kFileBytes; written += kPiece) out << block;
  }
  platform::ComObject<CZLStreamFile>* made = nullptr;
  if (platform::ComObject<CZLStreamFile>::CreateInstance(&made) != S_OK) Fail("creation");
  platform::ComPtr<IZLStreamFile> stream;
  made->InternalQueryInterface(IID_IZLStreamFile, stream.ReleaseAndGetVoidAddressOf());
  platform::Bstr path(platform::Utf8ToUtf16(file.string()));
  stream->put_ReadPath(path.Get());
  ReceiveCounter streamCounter;
  if (FAILED(streamCounter.Subscribe(stream.Get()))) Fail("stream subscription");

  platform::ComObject<Notifier>* notifier = nullptr;
  if (platform::ComObject<Notifier>::CreateInstance(&notifier) != S_OK) Fail("notifier");
  platform::ComPtr<IZLEventNotifyEx> notify;
  notifier->InternalQueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf());
  ReceiveCounter rawCounter;
  if (FAILED(rawCounter.Subscribe(notify.Get()))) Fail("raw subscription");

  // Open once; its open-time delivery comes first.
  streamCounter.target = kFileBytes;
  if (stream->Open() != S_OK) Fail("open");
  if (WaitForSingleObject(streamCounter.done, kBound) != WAIT_OBJECT_0) Fail("open-time delivery");

  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    streamCounter.bytes = 0;
    streamCounter.target = kFileBytes;
    ResetEvent(streamCounter.done);
    // The stream keeps a copy of every block for Read, which nobody calls here.
    stream->ClearRxQueue();
    measured += Elapsed([&] {
      if (utimensat(AT_FDCWD, file.c_str(), nullptr, 0) != 0) Fail("touch");
      if (WaitForSingleObject(streamCounter.done, kBound) != WAIT_OBJECT_0) Fail("delivery");
    });

    rawCounter.bytes = 0;
    rawCounter.target = kFileBytes;
    ResetEvent(rawCounter.done);
    baseline += Elapsed([&] {
      const int fd = open(file.c_str(), O_RDONLY);
      if (fd < 0) Fail("raw open");
      BYTE piece[kPiece];
      for (;;) {
        const ssize_t got = read(fd, piece, kPiece);
        if (got <= 0) break;
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(got));
        std::memcpy(array->pvData, piece, static_cast<size_t>(got));
        platform::Variant data;
        data.vt = VT_ARRAY | VT_UI1;
        data.parray = array;
        notifier->FireEvent(DISPID_ZLSE_ONRECEIVEDATA, &data, nullptr);
      }
      close(fd);
      if (WaitForSingleObject(rawCounter.done, kBound) != WAIT_OBJECT_0) Fail("raw delivery");
    });
  }
  stream->Close();
  platform::bench::Report(state, gDelivery, measured, baseline);
}
BENCHMARK(BM_Delivery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  platform::test::TempDir home;
  platform::test::ScopedEnv env("ZANOVAR_HOME", home.path().string());
  return platform::bench::RunAndCheck(argc, argv, {&gDelivery}, kFigure);
}
