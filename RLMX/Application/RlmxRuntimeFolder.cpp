#include "RlmxRuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/dataroot.h"
#include "platform/log.h"

namespace rlmx {
namespace {

std::string Refused(const std::string& folder, const std::string& cause) {
  const std::string line = "rlmx: the runtime folder \"" + folder + "\" could not be made: " + cause;
  platform::PlatformLog(platform::LogLevel::Warning, line);
  return line;
}

}  // namespace

std::string EnsureRuntimeFolder() {
  if (const char* session = std::getenv("XDG_RUNTIME_DIR"); session && *session) return {};
  const std::string root = platform::DataRoot();
  const std::string folder = root + "/" + kRuntimeFolderName;
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) return Refused(folder, error.message());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return Refused(folder, std::strerror(errno));
  // Qt takes the folder only when it is a folder of the user's own that no
  // one else may enter; an older one may have been made under another umask.
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return Refused(folder, std::strerror(errno));
  if (!S_ISDIR(status.st_mode)) return Refused(folder, "it exists and is not a folder");
  if (status.st_uid != ::geteuid()) return Refused(folder, "it belongs to another user");
  if ((status.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    return Refused(folder, std::strerror(errno));
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  return {};
}

}  // namespace rlmx
