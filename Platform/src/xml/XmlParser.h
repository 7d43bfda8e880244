// Parsing bytes into a libxml2 tree with the layer's safety options, and the
// whitespace pass that follows a load.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>

namespace platform::xml {

struct ParseFailure {
  long code = 0;  // nonzero after a failure
  std::string reason;
  long line = 0;
  long linepos = 0;
};

// Parses `bytes`. The encoding comes from a byte-order mark or the
// declaration, UTF-8 by default; with `ignoreEncoding` the bytes are UTF-8
// whatever the declaration names. Nothing external is loaded, internal
// entities are expanded and libxml2's expansion limits stay on. An element
// with more than 10,000 attributes (namespace declarations included) is a
// parse error naming its line. Returns null and fills `failure` when the
// text does not parse (an empty text included).
xmlDocPtr ParseDocument(std::string_view bytes, bool ignoreEncoding, ParseFailure& failure);

// Removes every text node made only of space, tab, CR and LF below `doc`,
// except where xml:space="preserve" is in effect. CDATA sections, comments
// and processing instructions stay.
void DropWhitespaceText(xmlDocPtr doc);

bool IsXmlWhitespace(std::string_view text);
bool IsXmlWhitespace(const xmlChar* text);

}  // namespace platform::xml
