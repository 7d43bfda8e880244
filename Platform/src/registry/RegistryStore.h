// The file-backed store under the registry API: cached snapshots for
// readers, locked read-modify-replace for writers.
#pragma once

#include <memory>

#include "platform/types.h"
#include "registry/RegistryTree.h"

namespace platform::registry {

// The current content of a root as this thread should see it: the working
// copy of this thread's open batch, or the committed file, re-read when its
// identity changed. Never null; a root without a file is empty. The pointer
// stays the same as long as nothing changed, so callers may key caches on it.
std::shared_ptr<const Key> Snapshot(Root root);

// The working copy of a root inside this thread's open batch (loaded under
// the lock on first use); null with `error` set when it cannot be read.
// Callers mark it changed with MarkChanged.
Key* WorkingCopy(Root root, LONG& error);
void MarkChanged(Root root);

// Drops every snapshot (the files are read again on the next call).
void CloseStore();

}  // namespace platform::registry
