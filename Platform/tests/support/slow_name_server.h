// A name server that answers late, for code that looks names up with the
// system's getaddrinfo on threads of its own (libcurl's resolver), where the
// platform's resolver hook (HeldResolver) does not reach. The test program
// runs with the late server's getaddrinfo preloaded: a namespace-scope
//   const bool preloaded = platform::test::SlowNameServer::Preload(SHIM_PATH);
// in the program re-runs it, before main, with LD_PRELOAD naming the shim
// (and, for the sanitizers' shared runtime, which is then not the first
// library loaded, ASAN_OPTIONS told not to mind). Names under kSuffix wait
// while a SlowNameServer lives, up to its hold, then answer 127.0.0.1.
#pragma once

#include <chrono>
#include <string>

namespace platform::test {

class SlowNameServer {
 public:
  static constexpr const char* kSuffix = ".slowname.test";

  // Re-runs the process with `shimPath` preloaded unless it is loaded
  // already; true when it is (the re-run never returns here).
  static bool Preload(const char* shimPath);
  // Whether the shim's controls are reachable in this process.
  static bool Loaded();

  // Every look-up of a name under kSuffix from now on waits up to `hold`.
  explicit SlowNameServer(std::chrono::milliseconds hold);
  // Releases, and ends the hold.
  ~SlowNameServer();
  SlowNameServer(const SlowNameServer&) = delete;
  SlowNameServer& operator=(const SlowNameServer&) = delete;

  // Ends the waits under way (the hold stays for later look-ups).
  void Release();
  // Look-ups waiting now, and begun in the process so far.
  long Waiting() const;
  long Begun() const;
  // Whether `count` look-ups wait within `bound`.
  bool WaitUntilWaiting(long count, std::chrono::milliseconds bound) const;
  // Whether none waits within `bound`.
  bool WaitUntilNoneWaits(std::chrono::milliseconds bound) const;
  // Whether `count` look-ups have begun in the process within `bound`.
  bool WaitUntilBegun(long count, std::chrono::milliseconds bound) const;
  // Ends the hold and the waits under way, so that every look-up answers
  // now; whether none waits within `bound`.
  bool Answer(std::chrono::milliseconds bound);

  // The threads of this process now.
  static int ThreadCount();
};

}  // namespace platform::test
