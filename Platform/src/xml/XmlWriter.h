// The one serializer behind the `xml` property and `save`: the same tree
// always gives the same bytes, and every text it writes loads back.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <vector>

namespace platform::xml {

// The XML declaration is document state, not a node.
struct XmlDeclaration {
  bool present = false;
  int standalone = -1;  // -1 not given, 0 "no", 1 "yes"
};

class XmlWriter {
 public:
  explicit XmlWriter(std::string& out) : out_(out) {}

  // The node alone, with the namespace declarations it needs to stand on
  // its own; no trailing line break.
  void WriteNode(xmlNodePtr node);

  // The declaration (when present) and every top-level node, each followed
  // by CR LF.
  void WriteDocument(xmlDocPtr doc, const XmlDeclaration& declaration);

 private:
  struct Binding {
    const xmlChar* prefix;  // null for the default namespace
    const xmlChar* uri;     // "" undeclares the default namespace
  };

  void WriteChild(xmlNodePtr node);
  void WriteElement(xmlNodePtr element);
  void WriteAttribute(xmlAttrPtr attribute);
  void WriteDoctype(xmlNodePtr dtd);
  const xmlChar* Lookup(const xmlChar* prefix) const;
  void Declare(const xmlChar* prefix, const xmlChar* uri);
  void EnsureBinding(const xmlChar* prefix, const xmlChar* uri, std::size_t elementMark);
  void WriteQName(const xmlChar* prefix, const xmlChar* name);

  std::string& out_;
  std::vector<Binding> scope_;
};

// Escaping rules, exposed for the tests and the typed-value code.
enum class EscapeMode { kText, kAttribute, kRaw };
void AppendEscaped(std::string& out, const xmlChar* text, EscapeMode mode);

}  // namespace platform::xml
