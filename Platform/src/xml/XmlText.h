// The `text` and `nodeValue` views of a node.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>

namespace platform::xml {

// Text and CDATA descendants in document order (an attribute gives its value,
// a comment or processing instruction its data); with `trim`, leading and
// trailing space, tab, CR and LF removed and inner white space kept.
std::string NodeText(xmlNodePtr node, bool trim);

// The raw value: text of text, CDATA, comment, PI and attribute nodes.
// Returns false for kinds without a value (elements, documents).
bool NodeValue(xmlNodePtr node, std::string& value);

std::string_view TrimXmlWhitespace(std::string_view text);

}  // namespace platform::xml
