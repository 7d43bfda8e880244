// A loaded machine for the tests whose verdict must not turn with the load:
// child processes that only spin, each as long as it lives, on the cores
// the test may use (they inherit its affinity), ended with the object.
#pragma once

#include <sys/types.h>

#include <vector>

namespace platform::test {

class BusyProcesses {
 public:
  // `perCore` spinning processes for each core the calling thread may use:
  // 4 puts the machine, as the test sees it, at about four times its cores.
  explicit BusyProcesses(int perCore);
  // Kills and reaps every child.
  ~BusyProcesses();
  BusyProcesses(const BusyProcesses&) = delete;
  BusyProcesses& operator=(const BusyProcesses&) = delete;

  // How many children spin (fewer than asked when a fork failed).
  int Count() const { return static_cast<int>(children_.size()); }

 private:
  std::vector<pid_t> children_;
};

}  // namespace platform::test
