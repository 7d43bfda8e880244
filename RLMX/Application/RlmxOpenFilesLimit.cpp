#include "RlmxOpenFilesLimit.h"

#include <cerrno>
#include <cstring>

#include "platform/log.h"

namespace rlmx {

rlim_t OpenFilesTarget(const rlimit& current) {
  return current.rlim_cur == RLIM_INFINITY || current.rlim_cur >= current.rlim_max
             ? current.rlim_cur
             : current.rlim_max;
}

std::string OpenFilesWarning(rlim_t soft, rlim_t hard) {
  if (soft == RLIM_INFINITY || soft >= kWantedOpenFiles) return {};
  const std::string hardText = hard == RLIM_INFINITY ? "unlimited" : std::to_string(hard);
  return "rlmx: only " + std::to_string(soft) + " open files are allowed (hard limit " + hardText +
         "), fewer than the " + std::to_string(kWantedOpenFiles) +
         " that every output open may need: outputs may fail to open. Raise the limit (ulimit -n) "
         "before starting the program.";
}

rlim_t RaiseOpenFilesLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    platform::PlatformLog(platform::LogLevel::Warning,
                          std::string("rlmx: the open-files limit could not be read: ") +
                              std::strerror(errno));
    return 0;
  }
  const rlim_t target = OpenFilesTarget(limit);
  if (target != limit.rlim_cur) {
    rlimit raised = limit;
    raised.rlim_cur = target;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit.rlim_cur = target;
    } else {
      platform::PlatformLog(platform::LogLevel::Warning,
                            std::string("rlmx: the open-files limit could not be raised: ") +
                                std::strerror(errno));
    }
  }
  const std::string warning = OpenFilesWarning(limit.rlim_cur, limit.rlim_max);
  if (!warning.empty()) platform::PlatformLog(platform::LogLevel::Warning, warning);
  return limit.rlim_cur;
}

}  // namespace rlmx
