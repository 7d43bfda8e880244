// A socket round trip through the socket record against plain blocking
// POSIX calls, measured in the same run: every output write and every
// received block of a network stream passes through SendWithTimeout and
// ReceiveWithTimeout. One thread drives both ends (send on one socket,
// receive on its peer, send back, receive), so no thread switch blurs the
// figure. main prints the ratio (record time / POSIX time) and fails when it
// exceeds its figure. Run by hand on an idle machine:
//   taskset -c 0,1 build/dev/bin/zlstcp_sockets_bench
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "CZLSocket.h"
#include "CZLSocketAddress.h"
#include "WinsockStartup.h"
#include "ratios.h"

namespace {

using platform::bench::Ratio;
using platform::bench::Seconds;

// The wait before each send and each receive costs one system call that the
// baseline does not make.
constexpr double kFigure = 2;
constexpr int kMessage = 64;
constexpr int kRoundTrips = 2000;  // per measured batch
constexpr long kWait = 5000;       // ms; never reached on loopback

Ratio gRoundTrip{"64-byte round trip through the socket record"};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "socket benchmark: %s failed\n", what);
  std::exit(2);
}

// A connected pair of records on 127.0.0.1, both with no delay.
struct RecordPair {
  WinsockStartup startup;
  CZLSocket listener;
  CZLSocket client;
  CZLSocket server;

  RecordPair() {
    CZLSocketAddress address;
    address.Set(u"127.0.0.1", 0);
    if (FAILED(listener.Create(SOCK_STREAM)) || FAILED(listener.Bind(&address)) ||
        FAILED(listener.Listen()))
      Fail("listening");
    sockaddr_in bound{};
    int length = sizeof bound;
    platform::ws::getsockname(listener.Handle(), reinterpret_cast<sockaddr*>(&bound), &length);
    address.Set(u"127.0.0.1", ntohs(bound.sin_port));
    CZLSocketAddress peer;
    if (FAILED(client.Create(SOCK_STREAM)) || FAILED(client.Connect(&address)) ||
        FAILED(listener.Accept(&server, &peer)))
      Fail("connecting the records");
    client.SetNoDelay();
    server.SetNoDelay();
  }
};

// A connected pair of plain blocking descriptors on 127.0.0.1.
struct PosixPair {
  int client = -1;
  int server = -1;

  PosixPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      Fail("listening (POSIX)");
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0)
      Fail("connecting (POSIX)");
    server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    if (server < 0) Fail("accepting (POSIX)");
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~PosixPair() {
    ::close(client);
    ::close(server);
  }
};

void RecordSendAll(CZLSocket& socket, const BYTE* bytes) {
  for (int done = 0; done < kMessage;) {
    int sent = 0;
    if (FAILED(socket.SendWithTimeout(bytes + done, kMessage - done, kWait, &sent))) Fail("send");
    done += sent;
  }
}

void RecordReceiveAll(CZLSocket& socket, BYTE* buffer) {
  for (int done = 0; done < kMessage;) {
    int received = 0;
    if (FAILED(socket.ReceiveWithTimeout(buffer + done, kMessage - done, kWait, &received)) ||
        received == 0)
      Fail("receive");
    done += received;
  }
}

void PosixSendAll(int fd, const BYTE* bytes) {
  for (int done = 0; done < kMessage;) {
    const ssize_t n = ::send(fd, bytes + done, static_cast<size_t>(kMessage - done), MSG_NOSIGNAL);
    if (n <= 0) Fail("send (POSIX)");
    done += static_cast<int>(n);
  }
}

void PosixReceiveAll(int fd, BYTE* buffer) {
  for (int done = 0; done < kMessage;) {
    const ssize_t n = ::recv(fd, buffer + done, static_cast<size_t>(kMessage - done), 0);
    if (n <= 0) Fail("receive (POSIX)");
    done += static_cast<int>(n);
  }
}

void BM_RoundTrip(benchmark::State& state) {
  RecordPair records;
  PosixPair posix;
  std::array<BYTE, kMessage> out{};
  std::array<BYTE, kMessage> in{};
  for (int i = 0; i < kMessage; ++i) out[static_cast<size_t>(i)] = static_cast<BYTE>(i);
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      for (int i = 0; i < kRoundTrips; ++i) {
        RecordSendAll(records.client, out.data());
        RecordReceiveAll(records.server, in.data());
        RecordSendAll(records.server, in.data());
        RecordReceiveAll(records.client, in.data());
      }
      benchmark::DoNotOptimize(in);
    });
    baseline += Seconds([&] {
      for (int i = 0; i < kRoundTrips; ++i) {
        PosixSendAll(posix.client, out.data());
        PosixReceiveAll(posix.server, in.data());
        PosixSendAll(posix.server, in.data());
        PosixReceiveAll(posix.client, in.data());
      }
      benchmark::DoNotOptimize(in);
    });
  }
  platform::bench::Report(state, gRoundTrip, measured, baseline);
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gRoundTrip}, kFigure);
}
