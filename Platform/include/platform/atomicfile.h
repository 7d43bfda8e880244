// Replacing a file so that a crash or a failed write never leaves it half
// written: the bytes go to a temporary file in the target's folder, which is
// flushed and then renamed over the target. The temporary file's name
// carries the writer's process id; the next write in the folder removes the
// files of writers that died before their rename.
#pragma once

#include <cstddef>
#include <string>

#include "platform/types.h"

namespace platform {

// Writes `size` bytes to `path` (a UTF-8 file-system path) atomically. The
// file gets `mode` (0600 by default: configuration files can hold
// passwords). The folder is not created. A failure leaves the old file as it
// was and no temporary file behind, and answers HRESULT_FROM_WIN32 of the
// Win32 error: a missing folder 0x80070003, no permission E_ACCESSDENIED.
HRESULT WriteFileAtomically(const std::string& path, const void* data, std::size_t size,
                            unsigned mode = 0600) noexcept;

// Flushes the entries of `folder` (names made, renamed or removed in it), so
// that what was done to them survives a power loss, as every atomic write
// does after its rename. A file system that cannot flush a folder is left
// as it is.
void SyncFolder(const std::string& folder) noexcept;

// Test seam: the next writes fail once this many bytes reached the
// temporary file; a negative value switches the fault off.
void SetAtomicWriteFaultForTesting(long long failAfterBytes) noexcept;

// Test seam: called by every write between flushing the temporary file and
// renaming it (null: nothing).
void SetAtomicWriteBeforeRenameForTesting(void (*hook)()) noexcept;

// Test seam: called after each flush to the disk that a durable write makes:
// with the path an atomic write is writing once its bytes are flushed (its
// temporary file is not renamed yet), and with the folder and `folder` set
// once a folder's entries are flushed (null: nothing).
void SetSyncHookForTesting(void (*hook)(const char* path, bool folder)) noexcept;

}  // namespace platform
