// XPath 1.0 selection with a node as the context node.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "platform/types.h"

namespace platform::xml {

// Fills `nodes` with the matches in document order. S_OK when something
// matched, S_FALSE when nothing did, E_FAIL for a malformed expression or one
// that gives no node-set. DTD and namespace nodes are never returned; with
// `firstOnly` at most one node is returned.
HRESULT SelectNodes(xmlNodePtr context, const std::string& expression, bool firstOnly,
                    std::vector<xmlNodePtr>& nodes);

}  // namespace platform::xml
