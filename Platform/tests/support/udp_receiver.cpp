/*
 * Collects datagrams on a thread of its own until the object is destroyed. Loop appends each one
 * under the mutex and wakes WaitFor, while Datagrams hands out a copy that stays valid as more
 * arrive.
 */
#include "udp_receiver.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace platform::test {

UdpReceiver::UdpReceiver(bool anyAddress, std::uint16_t port) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("UdpReceiver: cannot bind");
  // With port 0 the system picks a free port during bind, so the number is read back from the
  // socket.
  port_ = LocalPort(fd_);
  thread_ = std::thread([this] { Loop(); });
}

UdpReceiver::~UdpReceiver() {
  stop_.Signal();
  // Joined before the close, so that Loop never polls a closed descriptor.
  if (thread_.joinable()) thread_.join();
  close(fd_);
}

void UdpReceiver::Loop() {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents & POLLIN) return;
    Datagram datagram;
    // Larger than any UDP payload over IPv4 (65507 bytes), so nothing is cut off.
    datagram.bytes.resize(65536);
    socklen_t size = sizeof datagram.sender;
    // Must not block: poll can report a datagram that the kernel then drops, and a blocked thread
    // would miss the stop signal.
    const ssize_t n = recvfrom(fd_, datagram.bytes.data(), datagram.bytes.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&datagram.sender), &size);
    if (n < 0) continue;
    datagram.bytes.resize(static_cast<size_t>(n));
    std::lock_guard lock(mutex_);
    datagrams_.push_back(std::move(datagram));
    arrived_.notify_all();
  }
}

bool UdpReceiver::WaitFor(size_t count, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, bound, [&] { return datagrams_.size() >= count; });
}

std::vector<UdpReceiver::Datagram> UdpReceiver::Datagrams() const {
  std::lock_guard lock(mutex_);
  return datagrams_;
}

}  // namespace platform::test
