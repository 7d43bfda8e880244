#include "xml/XmlParser.h"

#include "xml/XmlLibrary.h"

#include <libxml/parser.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace platform::xml {
namespace {

// Names stay in the parser's dictionary (the tree moves them out when a node
// changes documents). No DTD loading, no validation, no XML_PARSE_HUGE.
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct ParserContextDeleter {
  void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};

void Fail(ParseFailure& failure, long code, std::string reason, long line, long linepos) {
  failure.code = code != 0 ? code : 1;
  failure.reason = std::move(reason);
  failure.line = line;
  failure.linepos = linepos;
}

bool IsSpace(xmlChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

enum class SpaceMode { kInherit, kPreserve, kDefault };

SpaceMode SpaceModeOf(xmlNodePtr element) {
  for (xmlAttrPtr a = element->properties; a != nullptr; a = a->next) {
    if (a->ns == nullptr || a->ns->href == nullptr) continue;
    if (!xmlStrEqual(a->ns->href, XML_XML_NAMESPACE) || !xmlStrEqual(a->name, BAD_CAST "space"))
      continue;
    xmlChar* value = xmlNodeListGetString(element->doc, a->children, 1);
    SpaceMode mode = SpaceMode::kInherit;
    if (xmlStrEqual(value, BAD_CAST "preserve")) mode = SpaceMode::kPreserve;
    if (xmlStrEqual(value, BAD_CAST "default")) mode = SpaceMode::kDefault;
    xmlFree(value);
    return mode;
  }
  return SpaceMode::kInherit;
}

}  // namespace

bool IsXmlWhitespace(std::string_view text) {
  for (char c : text)
    if (!IsSpace(static_cast<xmlChar>(c))) return false;
  return true;
}

bool IsXmlWhitespace(const xmlChar* text) {
  if (text == nullptr) return true;
  for (; *text != 0; ++text)
    if (!IsSpace(*text)) return false;
  return true;
}

xmlDocPtr ParseDocument(std::string_view bytes, bool ignoreEncoding, ParseFailure& failure) {
  failure = ParseFailure{};
  if (bytes.empty()) {
    Fail(failure, XML_ERR_DOCUMENT_EMPTY, "The document is empty.", 0, 0);
    return nullptr;
  }
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    Fail(failure, XML_ERR_NO_MEMORY, "The document is too large.", 0, 0);
    return nullptr;
  }
  XmlQuietScope quiet;
  std::unique_ptr<xmlParserCtxt, ParserContextDeleter> ctxt(xmlNewParserCtxt());
  if (!ctxt) {
    Fail(failure, XML_ERR_NO_MEMORY, "Out of memory.", 0, 0);
    return nullptr;
  }
  int options = kParseOptions | (ignoreEncoding ? XML_PARSE_IGNORE_ENC : 0);
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()),
                                    nullptr, ignoreEncoding ? "UTF-8" : nullptr, options);
  if (doc != nullptr && ctxt->wellFormed) return doc;
  if (doc != nullptr) xmlFreeDoc(doc);
  if (quiet.HasError())
    Fail(failure, quiet.ErrorCode(), quiet.Reason(), quiet.Line(), quiet.Column());
  else if (ctxt->lastError.message != nullptr)
    Fail(failure, ctxt->lastError.code, ctxt->lastError.message, ctxt->lastError.line,
         ctxt->lastError.int2);
  else
    Fail(failure, ctxt->errNo, "The document is not well formed.", 0, 0);
  return nullptr;
}

void DropWhitespaceText(xmlDocPtr doc) {
  if (doc == nullptr) return;
  // Iterative walk: the element depth of a parsed document is bounded by the
  // parser, but the pass should not depend on that.
  struct Frame {
    xmlNodePtr node;
    bool preserve;
  };
  std::vector<Frame> pending;
  for (xmlNodePtr child = doc->children; child != nullptr; child = child->next)
    if (child->type == XML_ELEMENT_NODE) pending.push_back({child, false});
  while (!pending.empty()) {
    Frame frame = pending.back();
    pending.pop_back();
    bool preserve = frame.preserve;
    switch (SpaceModeOf(frame.node)) {
      case SpaceMode::kPreserve:
        preserve = true;
        break;
      case SpaceMode::kDefault:
        preserve = false;
        break;
      case SpaceMode::kInherit:
        break;
    }
    xmlNodePtr child = frame.node->children;
    while (child != nullptr) {
      xmlNodePtr next = child->next;
      if (child->type == XML_ELEMENT_NODE) {
        pending.push_back({child, preserve});
      } else if (!preserve && child->type == XML_TEXT_NODE && IsXmlWhitespace(child->content)) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
      }
      child = next;
    }
  }
}

}  // namespace platform::xml
