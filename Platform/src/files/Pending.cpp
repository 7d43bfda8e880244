// Weak stand-ins, see Pending.h.
#include "files/Pending.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

// An empty variable counts as unset. The first variable is taken as the whole root; a home folder
// gets the suffix added below.
__attribute__((weak)) std::string DataRoot() {
  if (const char* home = std::getenv("ZANOVAR_HOME"); home && *home) return home;
  std::string base;
  if (const char* h = std::getenv("HOME"); h && *h) {
    base = h;
  } else if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) {
    base = pw->pw_dir;
  }
  return base + "/.local/share/zanovar";
}

}  // namespace platform
