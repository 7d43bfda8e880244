#include "private_network.h"

#include <errno.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>
#include <vector>

#include "outside_server.h"

extern char** environ;

namespace platform::test {
namespace {

// Runs iproute2 from the calling thread, so that it inherits the thread's
// namespace.
bool RunIp(const std::string& ip, std::vector<std::string> arguments, std::string& reason) {
  std::vector<std::string> argv{ip};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, ip.c_str(), nullptr, nullptr, args.data(), environ) != 0) {
    reason = "cannot run " + ip;
    return false;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const auto& a : argv) command += a + " ";
    reason = command + "failed";
    return false;
  }
  return true;
}

}  // namespace

bool RunInPrivateNetwork(const std::function<void()>& fn, std::string& skipReason,
                         bool multicastRoute) {
  const std::string ip = FindProgram("ip");
  if (ip.empty()) {
    skipReason = "iproute2 is not installed (Debian package iproute2)";
    return false;
  }
  bool ran = false;
  std::thread worker([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      skipReason = std::string("cannot leave the network namespace (needs the "
                               "network-administration capability): ") +
                   std::strerror(errno);
      return;
    }
    if (!RunIp(ip, {"link", "set", "lo", "up"}, skipReason) ||
        !RunIp(ip, {"route", "add", "default", "dev", "lo"}, skipReason))
      return;
    if (multicastRoute && (!RunIp(ip, {"link", "set", "lo", "multicast", "on"}, skipReason) ||
                           !RunIp(ip, {"route", "add", "224.0.0.0/4", "dev", "lo"}, skipReason)))
      return;
    fn();
    ran = true;
  });
  worker.join();
  return ran;
}

}  // namespace platform::test
