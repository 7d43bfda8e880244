// The data root: the one folder under which the platform writes everything
// (the registry, program data, temporary files).
#pragma once

#include <string>

namespace platform {

// $ZANOVAR_HOME when set and not empty, else ~/.local/share/zanovar with the
// home folder from $HOME or, without it, the password database. UTF-8, no
// trailing separator. The folder is not created here.
std::string DataRoot();

}  // namespace platform
