// The file-backed store under the registry API: cached snapshots for
// readers, locked read-modify-replace for writers.
#pragma once

#include <functional>
#include <memory>

#include "platform/types.h"
#include "registry/RegistryTree.h"

namespace platform::registry {

// The current content of a root as this thread should see it: the working
// copy of this thread's open batch, or the committed file, re-read when its
// identity changed. Never null; a root without a file is empty. The pointer
// stays the same as long as nothing changed, so callers may key caches on it.
std::shared_ptr<const Key> Snapshot(Root root);

// One change to a root's tree: edits `tree`, sets `changed` when it altered
// anything, and answers a Win32 code. It may run again on another copy of
// the tree (a batch that waited while the change was made must carry it), so
// it holds everything it needs by value.
using Change = std::function<LONG(Key& tree, bool& changed)>;

// Makes `change` inside this thread's open batch, or as a batch of its own
// when none is open. `changed` (optional) tells whether it altered anything.
LONG MakeChange(Root root, const Change& change, bool* changed = nullptr);

// Drops every snapshot (the files are read again on the next call).
void CloseStore();

}  // namespace platform::registry
