/*
 * Picks the data folder from ZANOVAR_HOME, or else from the user's home folder with a fixed
 * suffix; an environment variable that is set but empty counts as unset.
 */
#include "platform/dataroot.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {
namespace {

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 for no fixed limit, and 16384 bytes then hold the strings that the entry
  // points into.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir)
    return found->pw_dir;
  return "/tmp";
}

std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string DataRoot() {
  if (const char* home = std::getenv("ZANOVAR_HOME"); home && *home)
    return WithoutTrailingSeparator(home);
  return WithoutTrailingSeparator(HomeFolder()) + "/.local/share/zanovar";
}

}  // namespace platform
