// Node lists, the attribute map and the parse error object.
#pragma once

#include "xml/DomObjects.h"

namespace platform::xml {

HRESULT CreateChildList(NodeAccess& parent, IXMLDOMNodeList** out);
HRESULT CreateSnapshotList(std::vector<ComPtr<IXMLDOMNode>> nodes, IXMLDOMNodeList** out);
HRESULT CreateAttributeMap(NodeAccess& element, IXMLDOMNamedNodeMap** out);
HRESULT CreateParseError(const ParseFailure& failure, const std::string& url,
                         IXMLDOMParseError** out);

// The children a list shows: every kind but DTD nodes; none for attributes.
xmlNodePtr FirstListedChild(xmlNodePtr parent);
xmlNodePtr NextListed(xmlNodePtr node);
xmlNodePtr PreviousListed(xmlNodePtr node);
xmlNodePtr LastListedChild(xmlNodePtr parent);

}  // namespace platform::xml
