// The copies of whole documents the transforms work on: libxslt writes into
// the trees it reads and compiles, so it never sees a caller's tree.
#pragma once

#include <libxml/tree.h>

#include <memory>

namespace platform::xslt {

struct DocFree {
  void operator()(xmlDocPtr doc) const noexcept {
    if (doc != nullptr) xmlFreeDoc(doc);
  }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// How the copy's texts are stored.
enum class TextStorage {
  // Each text in an allocation of its own, as every libxml2 function that
  // edits a tree in place expects.
  kAllocated,
  // Texts shorter than two pointers inside their nodes, the way libxml2's
  // compact parse mode keeps them: for a tree that is only read (and
  // freed), such as the source of a run.
  kCompact,
};

// A copy of the whole document as xmlCopyDoc makes it (without the URL, so
// that no relative reference in it resolves against a file), with the names
// in a dictionary of the copy's own. A run copies its source and parameter
// documents each time, so the allocations saved here show. Null when out of
// memory.
DocPtr CopyWholeDocument(xmlDocPtr source, TextStorage texts);

}  // namespace platform::xslt
