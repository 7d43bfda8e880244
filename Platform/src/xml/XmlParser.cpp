#include "xml/XmlParser.h"

#include "xml/XmlLibrary.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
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

// libxml2 checks an element's attributes against each other and links each
// into the tree at the end of the list: the cost of one element grows with
// the square of its attribute count (40,000 attributes take seconds). Text
// from peers must not buy that, so an element with more is refused.
constexpr int kMaxAttributes = 10000;

// The parser's attribute table grows to (5n + 10) * 2 entries when it holds
// n attributes of one element, so a table this large means that some element
// has more than the limit. Seen while the parser asks for more input, it
// stops a huge start tag long before its quadratic checks run on it.
constexpr int kAttributeTableLimit = (5 * kMaxAttributes + 10) * 2;

// What one parse reads and what it found; the callbacks reach it through
// the thread, as libxml2 hands nested entity parses a context of their own.
struct ParseGuard {
  xmlParserCtxtPtr ctxt = nullptr;
  XmlQuietScope* quiet = nullptr;
  std::string_view bytes;
  std::size_t offset = 0;
  bool tooManyAttributes = false;
  bool fatalError = false;
  long line = 0;
  long errorLine = 0;  // where the parse was at the first error
};
thread_local ParseGuard* tGuard = nullptr;

void RefuseAttributes(ParseGuard& guard, xmlParserCtxtPtr ctxt) {
  if (guard.tooManyAttributes) return;
  guard.tooManyAttributes = true;
  guard.line = ctxt != nullptr && ctxt->input != nullptr ? ctxt->input->line : 0;
}

// Feeds the parser from memory in the chunks it asks for. After a fatal
// error the input ends: the document is refused whatever follows, so the
// parser reads no more of it.
int ReadBytes(void* context, char* buffer, int length) {
  auto& guard = *static_cast<ParseGuard*>(context);
  if (guard.fatalError) return 0;
  if (guard.ctxt != nullptr && guard.ctxt->maxatts > kAttributeTableLimit) {
    RefuseAttributes(guard, guard.ctxt);
    return -1;  // the parse fails for want of input, before the checks
  }
  const std::size_t count =
      std::min(guard.bytes.size() - guard.offset, static_cast<std::size_t>(std::max(length, 0)));
  std::memcpy(buffer, guard.bytes.data() + guard.offset, count);
  guard.offset += count;
  return static_cast<int>(count);
}

int CloseBytes(void*) { return 0; }

// Marks a parse as finished the way libxml2's own loops test for it, and
// frees nothing: the error may be raised deep inside libxml2 (while it
// converts or grows the input), where xmlStopParser's release of the input
// buffer left the code below the callback working on freed memory.
void MarkFinished(xmlParserCtxtPtr ctxt) {
  ctxt->disableSAX = 1;
  ctxt->instate = XML_PARSER_EOF;
}

// A document with one fatal error is refused whatever follows, so the parse
// ends at the first: libxml2 copies the text around an error into every
// error it raises, and some errors repeat with their text (each "--" in an
// unterminated comment copies the comment so far), which made a 57 kB
// document cost seconds and a feed-sized one hours. Text already in memory
// (an entity's replacement text, parsed in a context of its own or pushed
// onto this one) is not read through ReadBytes, hence the marks as well.
// The first error is still the one reported.
void RecordFatalError(void* context, xmlErrorPtr error) {
  auto& guard = *static_cast<ParseGuard*>(context);
  const bool first = guard.quiet != nullptr && !guard.quiet->HasError();
  XmlQuietScope::Record(guard.quiet, error);
  // Errors of the encoding conversion carry no line of their own.
  if (first && guard.quiet->HasError() && guard.ctxt != nullptr && guard.ctxt->input != nullptr)
    guard.errorLine = guard.ctxt->input->line;
  if (error == nullptr || error->level != XML_ERR_FATAL) return;
  guard.fatalError = true;
  if (error->domain == XML_FROM_PARSER && error->ctxt != nullptr && error->ctxt != guard.ctxt)
    MarkFinished(static_cast<xmlParserCtxtPtr>(error->ctxt));
  if (guard.ctxt != nullptr) MarkFinished(guard.ctxt);
}

void StartElement(void* context, const xmlChar* localname, const xmlChar* prefix,
                  const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                  int attributeCount, int defaulted, const xmlChar** attributes) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  if (tGuard != nullptr && namespaceCount + attributeCount > kMaxAttributes) {
    RefuseAttributes(*tGuard, ctxt);
    xmlStopParser(ctxt);
    return;
  }
  xmlSAX2StartElementNs(context, localname, prefix, uri, namespaceCount, namespaces,
                        attributeCount, defaulted, attributes);
}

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
  ParseGuard guard;
  guard.ctxt = ctxt.get();
  guard.bytes = bytes;
  guard.quiet = &quiet;
  // The scope restores the former handler when it ends.
  xmlSetStructuredErrorFunc(&guard, &RecordFatalError);
  ParseGuard* const saved = tGuard;
  tGuard = &guard;
  if (ctxt->sax != nullptr) ctxt->sax->startElementNs = &StartElement;
  xmlDocPtr doc = xmlCtxtReadIO(ctxt.get(), &ReadBytes, &CloseBytes, &guard, nullptr,
                                ignoreEncoding ? "UTF-8" : nullptr, options);
  tGuard = saved;
  // An error inside an entity's text leaves the document's own context
  // well formed; the recorded error refuses it all the same.
  if (doc != nullptr && ctxt->wellFormed && !guard.tooManyAttributes && !guard.fatalError)
    return doc;
  if (doc != nullptr) xmlFreeDoc(doc);
  if (guard.tooManyAttributes) {
    Fail(failure, XML_ERR_USER_STOP,
         "The element on line " + std::to_string(guard.line) + " has more than " +
             std::to_string(kMaxAttributes) + " attributes.",
         guard.line, 0);
  } else if (quiet.HasError())
    Fail(failure, quiet.ErrorCode(), quiet.Reason(),
         quiet.Line() != 0 ? quiet.Line() : guard.errorLine, quiet.Column());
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
