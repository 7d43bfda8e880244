// Runs code in a network namespace of its own, where broadcast and
// multicast cannot leave the machine: `fn` runs on a dedicated thread that
// left the process's namespace (unshare(CLONE_NEWNET)) and brought "lo" up
// with a default route on it, so the limited broadcast 255.255.255.255 has
// a route; with `multicastRoute`, "lo" also carries multicast
// (224.0.0.0/4). Sockets made by `fn` live in that namespace. Needs the
// network-administration capability; without it answers false with the
// reason, and the test skips:
//
//   std::string reason;
//   if (!RunInPrivateNetwork([&] { ... }, reason)) GTEST_SKIP() << reason;
#pragma once

#include <functional>
#include <string>

namespace platform::test {

bool RunInPrivateNetwork(const std::function<void()>& fn, std::string& skipReason,
                         bool multicastRoute = false);

}  // namespace platform::test
