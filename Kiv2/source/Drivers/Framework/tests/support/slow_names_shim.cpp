// A name server that answers late, for a test process that preloads this
// library (LD_PRELOAD): a look-up of a name under ".slow.test" waits while
// the names are held, then answers 127.0.0.1 (a test's host on the loopback
// network); every other name goes to the system's getaddrinfo. It stands in
// for a resolver behind a dead link for whatever looks names up in the
// process, libcurl's resolver threads included, which the platform's
// resolver hook does not reach. The test holds and releases the names
// through the functions below (slow_names.h finds them); a held look-up
// gives up after a minute, so no test can hang on it.
#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>

namespace {

struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool held = false;
  int entered = 0;
  int waiting = 0;
};

Gate& TheGate() {
  static Gate* gate = new Gate;  // never freed: a late look-up may still use it
  return *gate;
}

bool IsSlow(const char* name) {
  if (!name) return false;
  constexpr std::string_view suffix = ".slow.test";
  const std::string_view text(name);
  return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

GetAddrInfo Next() {
  static const GetAddrInfo next = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service,
                                                       const addrinfo* hints, addrinfo** result) {
  const GetAddrInfo next = Next();
  if (!next) return EAI_SYSTEM;
  if (!IsSlow(node)) return next(node, service, hints, result);
  Gate& gate = TheGate();
  {
    std::unique_lock<std::mutex> guard(gate.lock);
    ++gate.entered;
    ++gate.waiting;
    gate.changed.notify_all();
    gate.changed.wait_for(guard, std::chrono::minutes(1), [&] { return !gate.held; });
    --gate.waiting;
    gate.changed.notify_all();
  }
  return next("127.0.0.1", service, hints, result);
}

// Holds (1) or releases (0) the slow names.
__attribute__((visibility("default"))) void zl_slow_names_hold(int held) {
  Gate& gate = TheGate();
  std::lock_guard<std::mutex> guard(gate.lock);
  gate.held = held != 0;
  gate.changed.notify_all();
}

// Waits at most `ms` until `count` look-ups of slow names have begun since
// the process started (entered) or until none waits (count < 0): whether it
// came to that.
__attribute__((visibility("default"))) int zl_slow_names_wait(int count, int ms) {
  Gate& gate = TheGate();
  std::unique_lock<std::mutex> guard(gate.lock);
  return gate.changed.wait_for(guard, std::chrono::milliseconds(ms), [&] {
    return count < 0 ? gate.waiting == 0 : gate.entered >= count;
  }) ? 1 : 0;
}

// Look-ups of slow names begun so far, and those still waiting.
__attribute__((visibility("default"))) int zl_slow_names_entered() {
  Gate& gate = TheGate();
  std::lock_guard<std::mutex> guard(gate.lock);
  return gate.entered;
}
__attribute__((visibility("default"))) int zl_slow_names_waiting() {
  Gate& gate = TheGate();
  std::lock_guard<std::mutex> guard(gate.lock);
  return gate.waiting;
}

}  // extern "C"
