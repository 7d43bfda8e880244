// The program's limit of open descriptors. Every open output holds a few
// dozen (its worker, timer, stream threads with their events and queues,
// its sockets), so 32 outputs need more than the 1,024 a desktop session
// starts programs with; the hard limit is usually far higher.
#pragma once

#include <sys/resource.h>

#include <string>

namespace rlmx {

// What the full configuration needs with room for the logs, the
// configuration save, the sports database and the serial ports.
constexpr rlim_t kWantedOpenFiles = 4096;

// The soft limit to ask for: the hard limit.
rlim_t OpenFilesTarget(const rlimit& current);
// The line logged when the limit stays below kWantedOpenFiles; empty when
// it does not.
std::string OpenFilesWarning(rlim_t soft, rlim_t hard);
// Raises the soft RLIMIT_NOFILE to the hard limit; logs through the
// platform log when the result stays below kWantedOpenFiles. The soft
// limit in force afterwards.
rlim_t RaiseOpenFilesLimit();

}  // namespace rlmx
