#include "busy_processes.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::test {

BusyProcesses::BusyProcesses(int perCore) {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
  const pid_t parent = ::getpid();
  for (int i = 0; i < perCore * count; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Nothing but the spin: the parent's other threads did not come
      // along, and no lock they held is touched here. A test that dies
      // takes its load with it.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(0);
      volatile unsigned long sink = 0;
      for (;;) sink = sink + 1;
    }
    if (child < 0) break;
    children_.push_back(child);
  }
}

BusyProcesses::~BusyProcesses() {
  for (const pid_t child : children_) ::kill(child, SIGKILL);
  for (const pid_t child : children_) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace platform::test
