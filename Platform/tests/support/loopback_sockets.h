// Small socket helpers of the test kit; everything binds or connects to
// 127.0.0.1 (or, inside a private network namespace, to any address).
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::test {

// A listening TCP socket on 127.0.0.1 with a port the kernel chose; -1 on
// failure. `port` receives the port.
int ListenLoopback(std::uint16_t& port, int backlog = 16);
// A connected TCP socket to 127.0.0.1:port (blocking connect), or -1.
int ConnectLoopback(std::uint16_t port);
// Connects the socket `fd` to 127.0.0.1:port: true once connected or, for a
// non-blocking socket, once its connect is under way.
bool ConnectToLoopback(int fd, std::uint16_t port);
// The local port of a socket.
std::uint16_t LocalPort(int fd);

// Sends every byte, bounded; false on failure.
bool SendAll(int fd, std::string_view bytes,
             std::chrono::milliseconds bound = std::chrono::seconds(10));
// Receives whatever arrives within the bound (up to `limit` bytes): empty
// with `closed` true at end-of-stream, empty with `closed` false on time-out.
std::string ReceiveSome(int fd, std::chrono::milliseconds bound, bool& closed,
                        size_t limit = 65536);

// "GET / HTTP/1.0" on new connections to 127.0.0.1:port until one is
// answered "200 OK" (a peer refused at a server's limit tries again after a
// short pause); false when `bound` passed first.
bool HttpGetServedWithin(std::uint16_t port, std::chrono::milliseconds bound);

// The bytes as hexadecimal pairs, for failure messages.
std::string Hex(std::string_view bytes);

// A host on 127.0.0.1 that drops every connect, as one behind a firewall
// does: a listening socket whose accept queue is filled and never taken
// from, so the kernel drops the connects that follow and each waits until
// its side gives up.
class DroppingHost {
 public:
  DroppingHost();
  ~DroppingHost();
  DroppingHost(const DroppingHost&) = delete;
  DroppingHost& operator=(const DroppingHost&) = delete;
  std::uint16_t Port() const { return port_; }
  // Whether the accept queue is full (a connect to it did not complete).
  bool Dropping() const { return dropping_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
  bool dropping_ = false;
};

// A descriptor that polls readable once Signal was called: the stop signal
// of the kit's server threads.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  void Signal();
  bool Signalled() const;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits until `fd` polls for `events` or the stop signal fires, up to
// `bound`: true when `fd` is ready.
bool WaitReady(int fd, short events, const StopSignal& stop, std::chrono::milliseconds bound);

}  // namespace platform::test
