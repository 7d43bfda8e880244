// The latency of one score block through the RTD protocol and a client TCP
// stream: from the SendERtd call until this thread has read the whole packet
// from the accepted peer on 127.0.0.1. Every display update of every output
// takes this path at each tick. Baseline in the same run: the same bytes
// with one send on a raw connected loopback socket (TCP_NODELAY), read back
// by the same thread. main prints each median ratio and fails when the
// synchronous path's is above its figure. Run by hand on an idle machine:
//   taskset -c 0,1 build/dev/bin/zlsprtd_tcp_bench
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "RtdPackets.h"
#include "ZLSPRtd.h"
#include "ZLSTcp.h"
#include "Zls.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/module.h"
#include "platform/variant.h"
#include "ratios.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using Clock = std::chrono::steady_clock;

constexpr double kFigure = 3;
constexpr std::size_t kScoreBlock = 301;

platform::bench::Ratio gSync{"SendERtd through a client stream (median latency)"};
platform::bench::Ratio gHandOff{"SendERtd through the write thread, TxWait 0 (median latency)"};

int Listener(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 5) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    std::abort();
  *port = ntohs(address.sin_port);
  return fd;
}

void ReadExactly(int fd, std::size_t count) {
  char buffer[4096];
  while (count > 0) {
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count), 0);
    if (n <= 0) std::abort();
    count -= static_cast<std::size_t>(n);
  }
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[index];
}

// A fresh data root with the three modules registered.
struct Setup {
  Setup() {
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("zlsprtd_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    setenv("ZANOVAR_HOME", home.c_str(), 1);
    for (const char* module : {ZLSTREAMS_MODULE, ZLSTCP_MODULE, ZLSPRTD_MODULE})
      if (FAILED(platform::RegisterModule(module, false))) std::abort();
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

std::u16string ScoreBlock() {
  const std::u16string line = u"NYG 21  WAS 14  3RD QTR 12:34  ";
  std::u16string block;
  while (block.size() < kScoreBlock) block += line;
  block.resize(kScoreBlock);
  return block;
}

std::size_t WireSize(const std::u16string& block) {
  std::vector<std::uint8_t> packet;
  if (FAILED(BuildTextDataPacket(ZLPC_ERTD_DATA, 0, 0, 1, 0, block, packet))) std::abort();
  return packet.size();
}

// One client stream carrying the protocol, connected to its own accepted peer.
struct Client {
  ComPtr<IZLStreamTcp> stream;
  ComPtr<IZLSProtocolRtd2> rtd;
  int listener = -1;
  int peer = -1;

  explicit Client(LONG txWait) {
    uint16_t port = 0;
    listener = Listener(&port);
    if (FAILED(CoCreateInstance(CLSID_CZLStreamTcp, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamTcp,
                                stream.ReleaseAndGetVoidAddressOf())))
      std::abort();
    stream->put_EnableRx(VARIANT_FALSE);
    stream->put_Port(port);
    stream->put_OutputList(0, Bstr(u"127.0.0.1").Get());
    stream->put_TxWait(txWait);
    ComPtr<IZLSProtocol> protocol;
    if (FAILED(stream->AddProtocol(Bstr(u"ZLSPRtd.ZLSProtocolRtd").Get(), protocol.ReleaseAndGetAddressOf())) ||
        FAILED(protocol->QueryInterface(IID_IZLSProtocolRtd2, rtd.ReleaseAndGetVoidAddressOf())))
      std::abort();
    if (stream->Open() != S_OK) std::abort();
    peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0) std::abort();
  }
  ~Client() {
    stream->Close();
    ::close(peer);
    ::close(listener);
  }
};

// The raw baseline: one send of the packet on a connected loopback socket.
std::vector<double> Baseline(std::size_t rounds, std::size_t bytes) {
  uint16_t port = 0;
  const int listener = Listener(&port);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  const int peer = ::accept(listener, nullptr, nullptr);
  const std::vector<char> packet(bytes, 'x');
  std::vector<double> samples;
  for (std::size_t i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    if (::send(client, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes)) std::abort();
    ReadExactly(peer, bytes);
    samples.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  ::close(peer);
  ::close(client);
  ::close(listener);
  return samples;
}

void Measure(benchmark::State& state, LONG txWait, platform::bench::Ratio& ratio) {
  TheSetup();
  const std::u16string block = ScoreBlock();
  const std::size_t bytes = WireSize(block);
  const Variant text{std::u16string_view(block)};
  std::vector<double> measured;
  {
    Client client(txWait);
    for (auto _ : state) {
      const auto start = Clock::now();
      if (client.rtd->SendERtd(0, text, 0, 1, 0, nullptr) != S_OK) std::abort();
      ReadExactly(client.peer, bytes);
      measured.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  const std::vector<double> baseline = Baseline(measured.size(), bytes);
  ratio.measured = Percentile(measured, 0.5);
  ratio.baseline = Percentile(baseline, 0.5);
  state.counters["wire_bytes"] = static_cast<double>(bytes);
  state.counters["median_us"] = ratio.measured * 1e6;
  state.counters["p99_us"] = Percentile(measured, 0.99) * 1e6;
  state.counters["base_median_us"] = ratio.baseline * 1e6;
  state.counters["base_p99_us"] = Percentile(baseline, 0.99) * 1e6;
  state.counters["ratio"] = ratio.Value();
}

void BM_SendERtdLatency(benchmark::State& state) { Measure(state, 2000, gSync); }
BENCHMARK(BM_SendERtdLatency)->Unit(benchmark::kMicrosecond)->Iterations(5000);

// Reported without a figure: the write thread's hand-off.
void BM_SendERtdLatencyHandOff(benchmark::State& state) { Measure(state, 0, gHandOff); }
BENCHMARK(BM_SendERtdLatencyHandOff)->Unit(benchmark::kMicrosecond)->Iterations(5000);

}  // namespace

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const int status = platform::bench::RunAndCheck(argc, argv, {&gSync}, kFigure);
  if (gHandOff.baseline > 0) std::printf("%s: %.2f (no figure)\n", gHandOff.name, gHandOff.Value());
  return status;
}
