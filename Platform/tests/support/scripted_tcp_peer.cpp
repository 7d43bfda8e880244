#include "scripted_tcp_peer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace platform::test {
namespace {
constexpr auto kStepBound = std::chrono::seconds(10);
}

ScriptedTcpPeer::ScriptedTcpPeer(Role role, std::uint16_t port) : role_(role), port_(port) {
  if (role_ == Role::Listener) {
    listener_ = ListenLoopback(port_);
    if (listener_ < 0) throw std::runtime_error("ScriptedTcpPeer: cannot listen on 127.0.0.1");
  }
}

ScriptedTcpPeer::~ScriptedTcpPeer() {
  stop_.Signal();
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
  if (listener_ >= 0) close(listener_);
}

ScriptedTcpPeer& ScriptedTcpPeer::Expect(std::string bytes) {
  steps_.push_back({Step::Kind::Expect, std::move(bytes)});
  return *this;
}
ScriptedTcpPeer& ScriptedTcpPeer::ExpectCount(size_t count) {
  steps_.push_back({Step::Kind::ExpectCount, {}, count});
  return *this;
}
ScriptedTcpPeer& ScriptedTcpPeer::ExpectLine() {
  steps_.push_back({Step::Kind::ExpectLine, {}});
  return *this;
}
ScriptedTcpPeer& ScriptedTcpPeer::Send(std::string bytes) {
  steps_.push_back({Step::Kind::Send, std::move(bytes)});
  return *this;
}
ScriptedTcpPeer& ScriptedTcpPeer::WaitForSignal() {
  steps_.push_back({Step::Kind::WaitSignal, {}});
  return *this;
}
ScriptedTcpPeer& ScriptedTcpPeer::HalfClose() {
  steps_.push_back({Step::Kind::HalfClose, {}});
  return *this;
}
ScriptedTcpPeer& ScriptedTcpPeer::Close() {
  steps_.push_back({Step::Kind::Close, {}});
  return *this;
}
ScriptedTcpPeer& ScriptedTcpPeer::Reset() {
  steps_.push_back({Step::Kind::Reset, {}});
  return *this;
}

void ScriptedTcpPeer::Start() {
  thread_ = std::thread([this] { Run(); });
}

void ScriptedTcpPeer::Signal() {
  std::lock_guard lock(mutex_);
  ++signals_;
  changed_.notify_all();
}

bool ScriptedTcpPeer::Wait(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, bound, [&] { return done_; })) {
    failure_ += (failure_.empty() ? "" : "; ") + std::string("script did not finish in time");
    return false;
  }
  return failure_.empty();
}

std::string ScriptedTcpPeer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::string ScriptedTcpPeer::Failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void ScriptedTcpPeer::Fail(const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    failure_ = message;
  }
  if (failTest_) ADD_FAILURE() << "ScriptedTcpPeer on port " << port_ << ": " << message;
}

bool ScriptedTcpPeer::Take(size_t count, std::string& out) {
  while (pending_.size() < count) {
    if (!WaitReady(fd_, POLLIN, stop_, kStepBound)) return false;
    bool closed = false;
    const std::string more = ReceiveSome(fd_, std::chrono::milliseconds(0), closed);
    if (closed) return false;
    pending_ += more;
    std::lock_guard lock(mutex_);
    received_ += more;
  }
  out = pending_.substr(0, count);
  pending_.erase(0, count);
  return true;
}

void ScriptedTcpPeer::Run() {
  const auto finish = [&] {
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  };
  if (role_ == Role::Listener) {
    if (!WaitReady(listener_, POLLIN, stop_, kStepBound)) {
      Fail("no connection to accept");
      return finish();
    }
    fd_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  } else {
    fd_ = ConnectLoopback(port_);
  }
  if (fd_ < 0) {
    Fail("cannot connect or accept");
    return finish();
  }
  for (size_t i = 0; i < steps_.size(); ++i) {
    const Step& step = steps_[i];
    const std::string where = "step " + std::to_string(i + 1) + ": ";
    std::string got;
    switch (step.kind) {
      case Step::Kind::Expect:
        if (!Take(step.bytes.size(), got)) {
          Fail(where + "expected " + Hex(step.bytes) + ", the stream ended after " + Hex(pending_));
          return finish();
        }
        if (got != step.bytes) {
          Fail(where + "expected " + Hex(step.bytes) + ", got " + Hex(got));
          return finish();
        }
        break;
      case Step::Kind::ExpectCount:
        if (!Take(step.count, got)) {
          Fail(where + "expected " + std::to_string(step.count) + " bytes, got " + Hex(pending_));
          return finish();
        }
        break;
      case Step::Kind::ExpectLine: {
        size_t end;
        while ((end = pending_.find('\n')) == std::string::npos) {
          const size_t have = pending_.size();
          std::string all;
          if (!Take(have + 1, all)) {
            Fail(where + "expected a line, got " + Hex(pending_));
            return finish();
          }
          pending_ = all + pending_;
        }
        pending_.erase(0, end + 1);
        break;
      }
      case Step::Kind::Send:
        if (!SendAll(fd_, step.bytes)) {
          Fail(where + "cannot send " + Hex(step.bytes));
          return finish();
        }
        break;
      case Step::Kind::WaitSignal: {
        std::unique_lock lock(mutex_);
        const int wanted = static_cast<int>(
            std::count_if(steps_.begin(), steps_.begin() + static_cast<long>(i) + 1,
                          [](const Step& s) { return s.kind == Step::Kind::WaitSignal; }));
        if (!changed_.wait_for(lock, kStepBound, [&] { return signals_ >= wanted; })) {
          lock.unlock();
          Fail(where + "the test's signal did not come");
          return finish();
        }
        break;
      }
      case Step::Kind::HalfClose:
        shutdown(fd_, SHUT_WR);
        break;
      case Step::Kind::Close:
        close(fd_);
        fd_ = -1;
        return finish();
      case Step::Kind::Reset: {
        linger off{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        close(fd_);
        fd_ = -1;
        return finish();
      }
    }
  }
  finish();
}

}  // namespace platform::test
