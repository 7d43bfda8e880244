// Temporary files of the writers that replace a file by renaming a new one
// over it (the atomic writer and the registry). Each carries its writer's
// process id in its name, so that a writer that died before its rename can
// be told from one still at work and its file removed by the next writer.
#pragma once

#include <string>

namespace platform::files {

// The mkostemp pattern of a temporary file of this process in `folder`:
// "<folder>/<prefix>.zl-tmp.<pid>.XXXXXX".
std::string TemporaryFilePattern(const std::string& folder, const std::string& prefix);

// Removes the temporary files in `folder` (of the pattern above, any prefix)
// whose process no longer runs. Files of running processes, and any other
// file, stay.
void RemoveDeadWritersFiles(const std::string& folder);

// Flushes the folder's entries, so that a rename done in it survives a power
// loss.
void SyncFolder(const std::string& folder);

// The test seam on the flushes (platform::SetSyncHookForTesting): SyncDone
// tells the hook, if one is set, that `path` was flushed.
void SetSyncHook(void (*hook)(const char* path, bool folder)) noexcept;
void SyncDone(const char* path, bool folder) noexcept;

}  // namespace platform::files
