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

// Whether a comment or processing instruction can carry `text` as its data:
// written as it stands, "--" or a trailing "-" would end a comment early and
// "?>" a processing instruction, and the file would no longer load (or load
// different).
bool FitsInComment(std::string_view text);
bool FitsInProcessingInstruction(std::string_view text);

}  // namespace platform::xml
