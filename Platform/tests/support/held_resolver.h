// The platform's resolver replaced for a test by one that does not answer,
// as a name server that is gone: every look-up waits until the resolver is
// released (at most 30 s), then answers 127.0.0.1. Released when it goes,
// which waits (bounded) for the look-ups under way to return, so that none
// outlives the test.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/winsock.h"

namespace platform::test {

class HeldResolver {
 public:
  HeldResolver()
      : gate_(std::make_shared<Gate>()),
        scoped_([gate = gate_](const std::string&, std::vector<in_addr>& addresses) {
          std::unique_lock<std::mutex> guard(gate->lock);
          ++gate->entered;
          gate->changed.notify_all();
          gate->changed.wait_for(guard, std::chrono::seconds(30), [&] { return gate->released; });
          ++gate->left;
          gate->changed.notify_all();
          in_addr loopback{};
          loopback.s_addr = htonl(INADDR_LOOPBACK);
          addresses.push_back(loopback);
          return 0;
        }) {}
  ~HeldResolver() {
    std::unique_lock<std::mutex> guard(gate_->lock);
    gate_->released = true;
    gate_->changed.notify_all();
    gate_->changed.wait_for(guard, std::chrono::seconds(5),
                            [&] { return gate_->left == gate_->entered; });
  }
  HeldResolver(const HeldResolver&) = delete;
  HeldResolver& operator=(const HeldResolver&) = delete;

  // Lets every look-up go now, as the resolver's end does (each answers
  // 127.0.0.1).
  void Release() {
    std::lock_guard<std::mutex> guard(gate_->lock);
    gate_->released = true;
    gate_->changed.notify_all();
  }

  // The look-ups that have begun and not yet answered: what a call that
  // must not wait for the name server leaves held when it returns.
  int Waiting() const {
    std::lock_guard<std::mutex> guard(gate_->lock);
    return gate_->entered - gate_->left;
  }

  // The look-ups that have answered: none while the test holds them, unless
  // one waited out the resolver's own 30 s.
  int Answered() const {
    std::lock_guard<std::mutex> guard(gate_->lock);
    return gate_->left;
  }

  // Whether `count` look-ups have begun within ten seconds.
  bool WaitEntered(int count = 1) {
    std::unique_lock<std::mutex> guard(gate_->lock);
    return gate_->changed.wait_for(guard, std::chrono::seconds(10),
                                   [&] { return gate_->entered >= count; });
  }

 private:
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    int left = 0;
    bool released = false;
  };
  std::shared_ptr<Gate> gate_;
  platform::ws::ScopedResolver scoped_;
};

}  // namespace platform::test
