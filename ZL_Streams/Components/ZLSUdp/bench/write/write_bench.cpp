// A synchronous Write of 64 KiB on a UDP stream (128 datagrams of 512
// bytes to a receiver on 127.0.0.1 that drains), against a raw loop of poll
// for writability and sendto of the same pieces on a plain socket. main
// prints the ratio (stream / baseline) and fails when it exceeds 1.5. Run
// by hand on an idle machine:
//   taskset -c 0,1 build/dev/bin/zlsudp_write_bench
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CZLStreamUdp.h"
#include "ratios.h"
#include "test_support.h"
#include "udp_receiver.h"

namespace {

using platform::bench::Ratio;

constexpr double kFigure = 1.5;
constexpr int kWrites = 50;
constexpr size_t kBlock = 64 * 1024;
// The benchmark leaves MaxPacketSize alone, so this has to equal the stream's default of 512. Both
// sides then send 65536 / 512 = 128 datagrams a block; with another value the ratio would compare
// unequal work.
constexpr size_t kPiece = 512;

Ratio gWrite{"50 Writes of 64 KiB in 512-byte datagrams"};

// Ends the process at once, so a run with a failed step reports no ratio.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "UDP write benchmark: %s failed\n", what);
  std::exit(2);
}

template <typename Fn>
double Elapsed(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Write(benchmark::State& state) {
  platform::test::UdpReceiver receiver;
  platform::ComObject<CZLStreamUdp>* made = nullptr;
  if (platform::ComObject<CZLStreamUdp>::CreateInstance(&made) != S_OK) Fail("creation");
  platform::ComPtr<IZLStreamUdp> stream;
  made->InternalQueryInterface(IID_IZLStreamUdp, stream.ReleaseAndGetVoidAddressOf());
  stream->put_EnableRx(VARIANT_FALSE);
  // Broadcast starts as true and would make the stream ignore its output list.
  stream->put_Broadcast(VARIANT_FALSE);
  // The stream binds the same port number it sends to, and the receiver holds that port on
  // 127.0.0.1. Another loopback address keeps the two apart.
  stream->put_LocalIP(platform::Bstr(u"127.0.0.2").Get());
  stream->put_Port(receiver.Port());
  stream->put_OutputList(0, platform::Bstr(u"127.0.0.1").Get());
  if (stream->Open() != S_OK) Fail("open");

  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, kBlock);
  std::memset(array->pvData, 'u', kBlock);
  platform::Variant block;
  block.vt = VT_ARRAY | VT_UI1;
  block.parray = array;
  const std::string bytes(kBlock, 'u');

  const int raw = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(receiver.Port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  double measured = 0;
  double baseline = 0;
  // Both sides run in each pass, so a slow change in the machine's load falls on both sums. Three
  // passes give 3 * 50 * 128 = 19200 datagrams a side.
  for (auto _ : state) {
    measured += Elapsed([&] {
      for (int i = 0; i < kWrites; ++i)
        if (stream->Write(block) != S_OK) Fail("Write");
    });
    baseline += Elapsed([&] {
      for (int i = 0; i < kWrites; ++i) {
        for (size_t done = 0; done < kBlock; done += kPiece) {
          pollfd ready{raw, POLLOUT, 0};
          // 0 would be a timeout after 60 seconds and -1 an error; both end the run.
          if (poll(&ready, 1, 60000) != 1) Fail("poll");
          if (sendto(raw, bytes.data() + done, kPiece, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
              static_cast<ssize_t>(kPiece))
            Fail("sendto");
        }
      }
    });
  }
  close(raw);
  stream->Close();
  platform::bench::Report(state, gWrite, measured, baseline);
}
// The pass count is fixed, so the library does not repeat the run to choose one.
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Declared before env, so the directory outlives the variable that names it.
  platform::test::TempDir home;
  platform::test::ScopedEnv env("ZANOVAR_HOME", home.path().string());
  return platform::bench::RunAndCheck(argc, argv, {&gWrite}, kFigure);
}
