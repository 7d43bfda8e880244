// The session's runtime folder (XDG_RUNTIME_DIR), where Qt keeps what lives
// as long as the session. A desktop login has one; a shell reached through
// su, a root login on a console or a container usually has none, and Qt then
// prints a warning at every start and falls back to a folder under /tmp. The
// program then makes its own under the data root, so that the terminal shows
// only the program's own lines.
#pragma once

#include <string>

namespace rlmx {

// The folder's name under the data root.
inline constexpr const char* kRuntimeFolderName = "runtime";

// Where XDG_RUNTIME_DIR is unset or empty: makes <data root>/runtime, the
// user's own with mode 0700 (as the session's folder is), and points
// XDG_RUNTIME_DIR at it. Leaves a session's own folder alone. Empty when the
// session has a folder or one was made; otherwise the reason, which is also
// logged through the platform log, and XDG_RUNTIME_DIR stays unset.
std::string EnsureRuntimeFolder();

}  // namespace rlmx
