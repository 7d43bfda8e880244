// The round trip of one HTTP request through the protocol over two TCP
// streams on 127.0.0.1: a GET carrying 1 KiB of raw content, answered by the
// server's owner with 1 KiB, from the client's SendCommand until it returns
// the response. Four thread hand-offs lie on that path beside the two socket
// wake-ups (the server's processing thread, its event delivery, the
// client's processing thread, the waiting caller). Baseline in the same run:
// the same request and response bytes over raw loopback sockets with the
// same four hand-offs made raw (a receiving thread passes the bytes through
// a locked buffer and an eventfd to the next thread). main prints the
// median ratio and fails when it is above its figure. Run by hand on an
// idle machine:
//   taskset -c 0,1 build/dev/bin/zlsphttp_roundtrip_bench
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZLSPHttp.h"
#include "ZLSTcp.h"
#include "Zls.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/connectionpoints.h"
#include "platform/module.h"
#include "platform/object.h"
#include "platform/variant.h"
#include "owner_responder.h"
#include "ratios.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using Clock = std::chrono::steady_clock;

constexpr double kFigure = 3;
// Counted in characters; the payload is plain ASCII, and the baseline reckons one byte for each of
// them.
constexpr std::size_t kContent = 1024;

// Filled in at the end of the benchmark function and read by RunAndCheck in main, which is why it
// lives outside both.
platform::bench::Ratio gRoundTrip{"HTTP request and response over two TCP streams (median)"};

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// Prepares a home directory and registers the three modules, which has to happen before the first
// CoCreateInstance. The directory name carries the process id, so two runs at the same time do not
// share it. A failed registration ends the run.
struct Setup {
  Setup() {
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("zlsphttp_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    setenv("ZANOVAR_HOME", home.c_str(), 1);
    for (const char* module : {ZLSTREAMS_MODULE, ZLSTCP_MODULE, ZLSPHTTP_MODULE})
      if (FAILED(platform::RegisterModule(module, false))) std::abort();
  }
};

using Responder = http_test::OwnerResponder;

// Builds a TCP stream with the HTTP protocol attached, the same way for both ends. The five-second
// wait bounds how long a SendCommand on it waits for its response, so a lost answer ends in an
// abort in the benchmark loop instead of a hang.
ComPtr<IZLStreamTcp> NewStream() {
  ComPtr<IZLStreamTcp> stream;
  if (FAILED(CoCreateInstance(CLSID_CZLStreamTcp, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamTcp,
                              stream.ReleaseAndGetVoidAddressOf())))
    std::abort();
  ComPtr<IZLSProtocol> protocol;
  if (FAILED(stream->AddProtocol(Bstr(u"ZLSPHttp.ZLSProtocolHttp").Get(),
                                 protocol.ReleaseAndGetAddressOf())))
    std::abort();
  protocol->put_RxWait(5000);
  return stream;
}

// ---- The raw baseline -------------------------------------------------------------------------

// One hand-off: bytes through a locked buffer and an eventfd.
struct HandOff {
  std::mutex lock;
  std::vector<char> bytes;
  // The counter starts at 0 and the descriptor is blocking, so a Take that comes before the first
  // Put sleeps until there is something to fetch.
  int event = ::eventfd(0, 0);
  ~HandOff() { ::close(event); }
  void Put(const std::vector<char>& data) {
    {
      std::lock_guard guard(lock);
      bytes.insert(bytes.end(), data.begin(), data.end());
    }
    // Signalled after the lock is released, so the woken thread does not run straight into a mutex
    // that is still held.
    uint64_t one = 1;
    (void)!::write(event, &one, sizeof one);
  }
  // The read resets the counter to 0, so two Puts before one Take would merge into a single
  // wake-up with both blocks joined. The baseline keeps one message in flight at a time, and
  // therefore each Take matches one Put.
  std::vector<char> Take() {
    uint64_t value = 0;
    (void)!::read(event, &value, sizeof value);
    std::lock_guard guard(lock);
    return std::exchange(bytes, {});
  }
};

// Reads until `count` bytes have come.
std::vector<char> Receive(int fd, std::size_t count) {
  // TCP may deliver a message in pieces, for example 1088 bytes as 1000 and then 88, so the loop
  // goes on until the full count is there. A closed connection or an error gives an empty vector.
  std::vector<char> got(count);
  std::size_t at = 0;
  while (at < count) {
    const ssize_t n = ::recv(fd, got.data() + at, count - at, 0);
    if (n <= 0) return {};
    at += static_cast<std::size_t>(n);
  }
  return got;
}

// Times the given number of raw round trips and returns one sample in seconds for each. The byte
// counts must be the same for sender and receiver, since there is no framing and Receive waits for
// exactly that many.
std::vector<double> Baseline(std::size_t rounds, std::size_t requestBytes,
                             std::size_t responseBytes) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is 0, so bind lets the kernel choose a free one; getsockname then
  // writes it back into the same structure, which connect uses below.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    std::abort();
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // One thread can connect first and accept afterwards because the kernel completes the connection
  // in the listen queue.
  if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  const int server = ::accept(listener, nullptr, nullptr);
  ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  // The four stages in the order the bytes pass them: reader to server worker, worker to owner,
  // client reader to client worker, worker to the timing loop. They are declared before the
  // threads and outlive them, because the threads are joined before this function returns.
  HandOff serverProcessing, serverDelivery, clientProcessing, caller;
  const std::vector<char> request(requestBytes, 'q');
  const std::vector<char> response(responseBytes, 'r');
  std::thread serverReader([&] {
    for (std::size_t i = 0; i < rounds; ++i) serverProcessing.Put(Receive(server, requestBytes));
  });
  std::thread serverWorker([&] {
    for (std::size_t i = 0; i < rounds; ++i) serverDelivery.Put(serverProcessing.Take());
  });
  std::thread serverOwner([&] {
    for (std::size_t i = 0; i < rounds; ++i) {
      serverDelivery.Take();
      (void)!::send(server, response.data(), response.size(), MSG_NOSIGNAL);
    }
  });
  std::thread clientReader([&] {
    for (std::size_t i = 0; i < rounds; ++i) clientProcessing.Put(Receive(client, responseBytes));
  });
  std::thread clientWorker([&] {
    for (std::size_t i = 0; i < rounds; ++i) caller.Put(clientProcessing.Take());
  });
  std::vector<double> samples;
  for (std::size_t i = 0; i < rounds; ++i) {
    // The clock covers the send and the whole chain up to the last hand-off. The next request
    // leaves only after this response has come, which keeps the stages in step.
    const auto start = Clock::now();
    (void)!::send(client, request.data(), request.size(), MSG_NOSIGNAL);
    caller.Take();
    samples.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  // Each thread runs exactly `rounds` turns, so all five finish once the last response has been
  // taken. The sockets are closed only after that.
  for (std::thread* t : {&serverReader, &serverWorker, &serverOwner, &clientReader, &clientWorker})
    t->join();
  ::close(client);
  ::close(server);
  ::close(listener);
  return samples;
}

void BM_HttpRoundTrip(benchmark::State& state) {
  // Static, so the modules are registered once even if the library calls this function more than
  // once.
  static Setup setup;
  const std::string payload(kContent, 'x');
  const Variant content{std::u16string(payload.begin(), payload.end())};

  ComPtr<IZLStreamTcp> server = NewStream();
  platform::ComObject<Responder>* made = nullptr;
  platform::ComObject<Responder>::CreateInstance(&made);
  ComPtr<platform::ComObject<Responder>> responder(made);
  responder->server = server.Get();
  responder->content = content;
  ComPtr<IConnectionPointContainer> container;
  server->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddressOf());
  ComPtr<IConnectionPoint> point;
  container->FindConnectionPoint(DIID__IZLStreamEvents, point.ReleaseAndGetAddressOf());
  DWORD cookie = 0;
  // The responder is connected before the server opens, so it is already listening when the first
  // request arrives.
  point->Advise(static_cast<IDispatch*>(responder.Get()), &cookie);
  server->put_LocalIP(Bstr(u"127.0.0.1").Get());
  const uint16_t port = http_test::FreeLoopbackPort();
  server->put_Port(port);
  if (server->Open() != S_OK) std::abort();

  ComPtr<IZLStreamTcp> client = NewStream();
  client->put_EnableRx(VARIANT_FALSE);
  client->put_Port(port);
  client->put_OutputList(0, Bstr(u"127.0.0.1").Get());
  if (client->Open() != S_OK) std::abort();
  // The client's Open may return before the server has counted the connection, so the server is
  // polled, for ten seconds at most, to keep connection set-up out of the first sample.
  LONG connections = 0;
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (connections < 1 && Clock::now() < end) {
    server->get_ConnectionCount(&connections);
    std::this_thread::yield();
  }

  std::vector<double> measured;
  std::size_t requestBytes = 0;
  std::size_t responseBytes = 0;
  for (auto _ : state) {
    // The command is built anew for each round but before the clock starts, so its cost shows in
    // the library's own iteration time and not in the samples behind the ratio.
    ComPtr<IZLSProtocolCommand> request;
    client->CreateCommand(Variant(LONG(0)), ZLPC_HTTP_SENDGET, request.ReleaseAndGetAddressOf());
    request->put_Params(Variant(LONG(PRM_CONTENT)), content);
    ComPtr<IZLSProtocolCommand> response;
    const auto start = Clock::now();
    // S_OK alone does not prove an answer came, since a send that does not wait also returns it
    // with no response. Both are therefore checked.
    if (client->SendCommand(Variant(LONG(0)), request.Get(), response.ReleaseAndGetAddressOf()) !=
            S_OK ||
        !response)
      std::abort();
    measured.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    // The baseline sends the content plus an allowance for the heads: 1024 + 64 = 1088 bytes out
    // and 1024 + 96 = 1120 bytes back.
    requestBytes = kContent + 64;
    responseBytes = kContent + 96;
  }
  // The connection point holds the responder and the responder points back to the server, so both
  // links are cut here, the first before the streams close.
  point->Unadvise(cookie);
  client->Close();
  server->Close();
  responder->server = nullptr;

  // Runs after both streams are closed, so they do not compete with it, and for as many rounds as
  // were measured.
  const std::vector<double> baseline = Baseline(measured.size(), requestBytes, responseBytes);
  gRoundTrip.measured = Percentile(measured, 0.5);
  gRoundTrip.baseline = Percentile(baseline, 0.5);
  state.counters["median_us"] = gRoundTrip.measured * 1e6;
  state.counters["p99_us"] = Percentile(measured, 0.99) * 1e6;
  state.counters["base_median_us"] = gRoundTrip.baseline * 1e6;
  state.counters["ratio"] = gRoundTrip.Value();
}
// A fixed count gives the percentiles 2000 samples each time: the 99th is index 1980, with 19
// slower samples above it.
BENCHMARK(BM_HttpRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

int main(int argc, char** argv) {
  // With the multithreaded apartment the protocol's own threads can call objects directly, without
  // a message loop in main.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  return platform::bench::RunAndCheck(argc, argv, {&gRoundTrip}, kFigure);
}
