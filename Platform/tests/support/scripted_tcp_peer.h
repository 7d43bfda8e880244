// A TCP peer on 127.0.0.1 that runs a script: accept (as a listener) or
// connect; expect exact bytes, a count of bytes or a line; send; wait for
// the test's signal; half-close; close; reset. It records everything
// received, and a mismatch fails the test (unless told not to) with the
// bytes in hexadecimal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_sockets.h"

namespace platform::test {

class ScriptedTcpPeer {
 public:
  enum class Role { Listener, Connector };

  // A listener binds now (Port() is known at once); a connector connects to
  // `port` when its script starts.
  explicit ScriptedTcpPeer(Role role = Role::Listener, std::uint16_t port = 0);
  ~ScriptedTcpPeer();
  ScriptedTcpPeer(const ScriptedTcpPeer&) = delete;
  ScriptedTcpPeer& operator=(const ScriptedTcpPeer&) = delete;

  // Script steps, in order; a listener's script starts with its accept.
  ScriptedTcpPeer& Expect(std::string bytes);
  ScriptedTcpPeer& ExpectCount(size_t count);
  ScriptedTcpPeer& ExpectLine();  // up to and including "\n"
  ScriptedTcpPeer& Send(std::string bytes);
  ScriptedTcpPeer& WaitForSignal();  // until the test calls Signal()
  ScriptedTcpPeer& HalfClose();
  ScriptedTcpPeer& Close();
  ScriptedTcpPeer& Reset();  // close with linger 0: the other side sees a reset

  // Runs the script on the peer's thread.
  void Start();
  void Signal();
  // Waits (bounded) for the script to end; true when every step matched.
  bool Wait(std::chrono::milliseconds bound = std::chrono::seconds(10));
  // With false a mismatch is only recorded (for tests of the peer itself).
  void FailTestOnMismatch(bool fail) { failTest_ = fail; }

  std::uint16_t Port() const { return port_; }
  std::string Received() const;
  std::string Failure() const;

 private:
  struct Step {
    enum class Kind { Expect, ExpectCount, ExpectLine, Send, WaitSignal, HalfClose, Close, Reset } kind;
    std::string bytes;
    size_t count = 0;
  };
  void Run();
  bool Take(size_t count, std::string& out);
  void Fail(const std::string& message);

  Role role_;
  std::uint16_t port_;
  int listener_ = -1;
  int fd_ = -1;
  std::vector<Step> steps_;
  std::string pending_;  // received, not yet matched
  StopSignal stop_;
  bool failTest_ = true;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
  std::string failure_;
  int signals_ = 0;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace platform::test
