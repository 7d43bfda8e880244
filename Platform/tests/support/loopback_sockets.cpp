#include "loopback_sockets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace platform::test {

int ListenLoopback(std::uint16_t& port, int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  port = LocalPort(fd);
  return fd;
}

int ConnectLoopback(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!ConnectToLoopback(fd, port)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool ConnectToLoopback(int fd, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
         errno == EINPROGRESS;
}

DroppingHost::DroppingHost() {
  listener_ = ListenLoopback(port_, 0);
  if (listener_ < 0) return;
  // A backlog of 0 holds one connection; the connect that does not complete
  // within a moment shows the queue full.
  for (int i = 0; i < 8 && !dropping_; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    fillers_.push_back(fd);
    if (!ConnectToLoopback(fd, port_)) return;
    pollfd p{fd, POLLOUT, 0};
    dropping_ = poll(&p, 1, 200) == 0;
  }
}

DroppingHost::~DroppingHost() {
  for (int fd : fillers_) close(fd);
  if (listener_ >= 0) close(listener_);
}

std::uint16_t LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

bool SendAll(int fd, std::string_view bytes, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  }
  return true;
}

std::string ReceiveSome(int fd, std::chrono::milliseconds bound, bool& closed, size_t limit) {
  closed = false;
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, static_cast<int>(bound.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return {};
  std::string out(limit, '\0');
  ssize_t n;
  do {
    n = recv(fd, out.data(), limit, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    closed = n == 0 || (errno != EAGAIN);
    return {};
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

bool HttpGetServedWithin(std::uint16_t port, std::chrono::milliseconds bound) {
  using namespace std::chrono_literals;
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    const int fd = ConnectLoopback(port);
    if (fd >= 0) {
      std::string answer;
      if (SendAll(fd, "GET / HTTP/1.0\r\n\r\n", 1s)) {
        bool closed = false;
        while (!closed && std::chrono::steady_clock::now() < end)
          answer += ReceiveSome(fd, 100ms, closed);
      }
      close(fd);
      if (answer.rfind("HTTP/1.0 200 OK\r\n", 0) == 0) return true;
    }
    std::this_thread::sleep_for(20ms);  // the pause between tries, not a wait for anything
  }
  return false;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  char pair[4];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02X ", c);
    out += pair;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
StopSignal::~StopSignal() {
  if (fd_ >= 0) close(fd_);
}
void StopSignal::Signal() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
}
bool StopSignal::Signalled() const {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

bool WaitReady(int fd, short events, const StopSignal& stop, std::chrono::milliseconds bound) {
  pollfd p[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
  int ready;
  do {
    ready = poll(p, 2, static_cast<int>(bound.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0 || (p[1].revents & POLLIN)) return false;
  return p[0].revents != 0;
}

}  // namespace platform::test
