// A datagram socket that collects what arrives, with each sender. Bound to
// 127.0.0.1, or (inside a private network namespace) to any address.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_sockets.h"

namespace platform::test {

class UdpReceiver {
 public:
  struct Datagram {
    std::string bytes;
    sockaddr_in sender;
  };

  explicit UdpReceiver(bool anyAddress = false, std::uint16_t port = 0);
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  std::uint16_t Port() const { return port_; }
  int fd() const { return fd_; }
  // Waits (bounded) until `count` datagrams arrived.
  bool WaitFor(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10));
  std::vector<Datagram> Datagrams() const;

 private:
  void Loop();

  int fd_ = -1;
  std::uint16_t port_ = 0;
  StopSignal stop_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Datagram> datagrams_;
  std::thread thread_;
};

}  // namespace platform::test
