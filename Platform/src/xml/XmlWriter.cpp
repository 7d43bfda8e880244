/*
 * Turns a libxml2 tree into XML text appended to out_. WriteNode and WriteDocument hand nodes to
 * WriteChild, which recurses through WriteElement, while character content passes through
 * AppendEscaped. scope_ is a stack of the prefix bindings open at the current point; each element
 * pushes its own and drops them when it ends, so xmlns attributes appear where the output needs
 * them even if the tree lacks the declaration. The stack holds pointers into the tree, which must
 * therefore stay unchanged during a write.
 */
#include "xml/XmlWriter.h"

#include "xml/XmlParser.h"

#include <libxml/xmlsave.h>

#include <cstring>

namespace platform::xml {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

const xmlChar* Str(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

bool SamePrefix(const xmlChar* a, const xmlChar* b) {
  // Null and empty both stand for the default namespace, so they compare equal.
  if (a == nullptr || *a == 0) return b == nullptr || *b == 0;
  return b != nullptr && xmlStrEqual(a, b);
}

bool SameUri(const xmlChar* a, const xmlChar* b) {
  if (a == nullptr) a = Str("");
  if (b == nullptr) b = Str("");
  return xmlStrEqual(a, b) != 0;
}

bool IsXmlPrefix(const xmlChar* prefix) {
  return prefix != nullptr && xmlStrEqual(prefix, Str("xml"));
}

// Length of the well-formed UTF-8 sequence at `p` holding a character XML 1.0
// can carry, or 0 when it must be replaced.
std::size_t AcceptableSequence(const xmlChar* p) {
  // Example: E2 82 AC starts with code 2, becomes 0x82 and then 0x20AC, and is accepted with
  // length 3.
  const xmlChar c = p[0];
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    code = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    code = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    code = c & 0x07u;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // The terminating zero is no continuation byte, so a sequence cut off by the end of the string
    // stops here without reading past it.
    if ((p[i] & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (p[i] & 0x3Fu);
  }
  // Rejects overlong forms and values past the Unicode range: F4 90 80 80 gives 0x110000. Two-byte
  // forms need no test, as the lead byte starts at C2.
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
    return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  if (code == 0xFFFE || code == 0xFFFF) return 0;
  return length;
}

const char* EscapeFor(xmlChar c, EscapeMode mode) {
  // CDATA, comments and processing instructions have no character references; an escape there
  // would be read back literally.
  if (mode == EscapeMode::kRaw) return nullptr;
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    // A parser turns a literal carriage return into a line feed, so only a reference preserves it.
    case '\r':
      return "&#13;";
    default:
      break;
  }
  if (mode != EscapeMode::kAttribute) return nullptr;
  // Attribute value normalization would turn a literal tab or line feed into a space.
  switch (c) {
    case '"':
      return "&quot;";
    case '\t':
      return "&#9;";
    case '\n':
      return "&#10;";
    default:
      return nullptr;
  }
}

}  // namespace

void AppendEscaped(std::string& out, const xmlChar* text, EscapeMode mode) {
  if (text == nullptr) return;
  const xmlChar* run = text;
  const xmlChar* p = text;
  // Bytes from run up to p are accepted but not yet copied. Every substitution must flush them
  // first and then restart run behind the replaced byte.
  auto flush = [&] {
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
  };
  while (*p != 0) {
    const xmlChar c = *p;
    if (c >= 0x80) {
      std::size_t length = AcceptableSequence(p);
      if (length != 0) {
        p += length;
        continue;
      }
      flush();
      out += kReplacement;
      // Only one byte is skipped, so the encoded surrogate ED A0 80 yields three replacement
      // characters.
      ++p;
      run = p;
      continue;
    }
    if (const char* escape = EscapeFor(c, mode)) {
      flush();
      out += escape;
      ++p;
      run = p;
      continue;
    }
    // XML 1.0 forbids these controls even as references, so they are replaced in every mode, raw
    // included.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      flush();
      out += kReplacement;
      ++p;
      run = p;
      continue;
    }
    ++p;
  }
  flush();
}

void XmlWriter::WriteNode(xmlNodePtr node) {
  if (node == nullptr) return;
  if (node->type == XML_ATTRIBUTE_NODE) {
    // out_ may already hold earlier output, so the blank is removed at the remembered position,
    // not at the front.
    const std::size_t at = out_.size();
    WriteAttribute(reinterpret_cast<xmlAttrPtr>(node));
    out_.erase(at, 1);  // the separating blank
    return;
  }
  if (node->type == XML_DOCUMENT_NODE) {
    WriteDocument(reinterpret_cast<xmlDocPtr>(node), XmlDeclaration{});
    return;
  }
  WriteChild(node);
}

void XmlWriter::WriteDocument(xmlDocPtr doc, const XmlDeclaration& declaration) {
  if (declaration.present) {
    // No encoding is named; a reader then assumes UTF-8, which is what libxml2 trees hold.
    out_ += "<?xml version=\"1.0\"";
    if (declaration.standalone == 1) out_ += " standalone=\"yes\"";
    if (declaration.standalone == 0) out_ += " standalone=\"no\"";
    out_ += "?>\r\n";
  }
  if (doc == nullptr) return;
  for (xmlNodePtr child = doc->children; child != nullptr; child = child->next) {
    WriteChild(child);
    out_ += "\r\n";
  }
}

void XmlWriter::WriteChild(xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
      WriteElement(node);
      return;
    case XML_TEXT_NODE:
      // A node of white space alone is the pretty-printer's layout: its line
      // ends reach the file as they stand.
      AppendEscaped(out_, node->content,
                    IsXmlWhitespace(node->content) ? EscapeMode::kRaw : EscapeMode::kText);
      return;
    case XML_CDATA_SECTION_NODE: {
      out_ += "<![CDATA[";
      std::string body;
      AppendEscaped(body, node->content, EscapeMode::kRaw);
      std::size_t start = 0;
      // A terminator inside the content is split over two sections, with "]]" ending one and ">"
      // opening the next. For "a]]>b" the match is at 1, "a]]" is copied and the search resumes at
      // 3.
      for (std::size_t end; (end = body.find("]]>", start)) != std::string::npos; start = end + 2) {
        out_.append(body, start, end + 2 - start);
        out_ += "]]><![CDATA[";
      }
      out_.append(body, start, std::string::npos);
      out_ += "]]>";
      return;
    }
    case XML_COMMENT_NODE:
      out_ += "<!--";
      AppendEscaped(out_, node->content, EscapeMode::kRaw);
      out_ += "-->";
      return;
    case XML_PI_NODE:
      out_ += "<?";
      out_ += reinterpret_cast<const char*>(node->name);
      if (node->content != nullptr && *node->content != 0) {
        out_ += ' ';
        AppendEscaped(out_, node->content, EscapeMode::kRaw);
      }
      out_ += "?>";
      return;
    case XML_ENTITY_REF_NODE:
      out_ += '&';
      out_ += reinterpret_cast<const char*>(node->name);
      out_ += ';';
      return;
    case XML_DTD_NODE:
      WriteDoctype(node);
      return;
    default:
      return;
  }
}

void XmlWriter::WriteQName(const xmlChar* prefix, const xmlChar* name) {
  if (prefix != nullptr && *prefix != 0) {
    out_ += reinterpret_cast<const char*>(prefix);
    out_ += ':';
  }
  out_ += reinterpret_cast<const char*>(name);
}

const xmlChar* XmlWriter::Lookup(const xmlChar* prefix) const {
  // Searches from the innermost binding outwards, so a redeclared prefix hides the outer one.
  for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
    if (SamePrefix(it->prefix, prefix)) return it->uri;
  // An unbound default prefix means no namespace, while null reports a named prefix that still has
  // to be declared.
  return (prefix == nullptr || *prefix == 0) ? Str("") : nullptr;
}

void XmlWriter::Declare(const xmlChar* prefix, const xmlChar* uri) {
  if (prefix != nullptr && *prefix != 0) {
    out_ += " xmlns:";
    out_ += reinterpret_cast<const char*>(prefix);
  } else {
    out_ += " xmlns";
  }
  out_ += "=\"";
  AppendEscaped(out_, uri, EscapeMode::kAttribute);
  out_ += '"';
  // Recording the binding keeps descendants from declaring it again. A null URI is stored as
  // empty, matching the xmlns="" just written.
  scope_.push_back({prefix, uri != nullptr ? uri : Str("")});
}

void XmlWriter::EnsureBinding(const xmlChar* prefix, const xmlChar* uri, std::size_t elementMark) {
  if (IsXmlPrefix(prefix)) return;
  // An element in no namespace below xmlns="urn:a" finds "urn:a" here, differs from it, and so
  // gets xmlns="".
  const xmlChar* current = Lookup(prefix);
  if (current != nullptr && SameUri(current, uri)) return;
  // Declaring one prefix twice in a start tag would not be well-formed, so the first binding
  // stands.
  for (std::size_t i = elementMark; i < scope_.size(); ++i)
    if (SamePrefix(scope_[i].prefix, prefix)) return;  // taken on this element
  Declare(prefix, uri);
}

void XmlWriter::WriteElement(xmlNodePtr element) {
  // Entries from mark onwards belong to this element; EnsureBinding uses that to tell them from
  // inherited ones.
  const std::size_t mark = scope_.size();
  const xmlChar* prefix = element->ns != nullptr ? element->ns->prefix : nullptr;
  const xmlChar* uri = element->ns != nullptr ? element->ns->href : Str("");
  out_ += '<';
  WriteQName(prefix, element->name);
  for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next) {
    if (IsXmlPrefix(ns->prefix)) continue;
    // The element's own binding wins over a carried declaration of its prefix.
    if (SamePrefix(ns->prefix, prefix) && !SameUri(ns->href, uri)) continue;
    Declare(ns->prefix, ns->href);
  }
  // The element's own name is bound before its attributes, so it has first claim on a prefix.
  EnsureBinding(prefix, uri, mark);
  for (xmlAttrPtr a = element->properties; a != nullptr; a = a->next)
    if (a->ns != nullptr && a->ns->prefix != nullptr && *a->ns->prefix != 0)
      EnsureBinding(a->ns->prefix, a->ns->href, mark);
  for (xmlAttrPtr a = element->properties; a != nullptr; a = a->next) WriteAttribute(a);
  if (element->children == nullptr) {
    out_ += "/>";
  } else {
    out_ += '>';
    for (xmlNodePtr child = element->children; child != nullptr; child = child->next)
      WriteChild(child);
    out_ += "</";
    WriteQName(prefix, element->name);
    out_ += '>';
  }
  // Closes this element's bindings so that following siblings do not rely on declarations outside
  // their scope.
  scope_.resize(mark);
}

void XmlWriter::WriteAttribute(xmlAttrPtr attribute) {
  // WriteNode counts on this being exactly one character.
  out_ += ' ';
  WriteQName(attribute->ns != nullptr ? attribute->ns->prefix : nullptr, attribute->name);
  out_ += "=\"";
  // The value is a list of text and entity reference nodes; references are written by name, not
  // expanded.
  for (xmlNodePtr part = attribute->children; part != nullptr; part = part->next) {
    if (part->type == XML_TEXT_NODE) {
      AppendEscaped(out_, part->content, EscapeMode::kAttribute);
    } else if (part->type == XML_ENTITY_REF_NODE) {
      out_ += '&';
      out_ += reinterpret_cast<const char*>(part->name);
      out_ += ';';
    }
  }
  out_ += '"';
}

void XmlWriter::WriteDoctype(xmlNodePtr dtd) {
  // The internal subset is written by libxml2 itself: declarations are not
  // part of the tree the layer edits.
  xmlBufferPtr buffer = xmlBufferCreate();
  if (buffer == nullptr) return;
  xmlNodeDump(buffer, dtd->doc, dtd, 0, 0);
  out_.append(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
              static_cast<std::size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
}

}  // namespace platform::xml
