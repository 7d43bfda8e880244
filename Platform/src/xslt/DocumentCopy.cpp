#include "xslt/DocumentCopy.h"

#include <libxml/parserInternals.h>
#include <libxml/valid.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_map>

namespace platform::xslt {
namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// libxml2's compact texts occupy the two pointer fields that only elements
// use, which lie side by side.
static_assert(offsetof(xmlNode, nsDef) == offsetof(xmlNode, properties) + sizeof(void*));
constexpr std::size_t kCompactRoom = 2 * sizeof(void*);

// Copies the trees of one document into another. Each node is linked into
// the copy as soon as it is made, so on failure the copy's owner frees what
// was made with the copy.
class TreeCopier {
 public:
  TreeCopier(xmlDocPtr source, xmlDocPtr copy, TextStorage texts)
      : source_(source), copy_(copy), texts_(texts) {}

  // A top-level node and its subtree, appended to the copy.
  bool CopyTopLevel(xmlNodePtr root) {
    xmlNodePtr top = Make(root);
    if (top == nullptr) return false;
    AppendToDocument(top);
    if (root->type != XML_ELEMENT_NODE) return true;
    if (!Fill(root, top)) return false;
    return CopyChildren(root, top);
  }

  // The document type: libxml2 keeps it both among the document's children
  // and as its internal subset.
  bool CopyDocumentType(xmlNodePtr dtdNode) {
    if (copy_->intSubset != nullptr) return true;
    xmlDtdPtr dtd = xmlCopyDtd(reinterpret_cast<xmlDtdPtr>(dtdNode));
    if (dtd == nullptr) return false;
    xmlSetTreeDoc(reinterpret_cast<xmlNodePtr>(dtd), copy_);
    copy_->intSubset = dtd;
    AppendToDocument(reinterpret_cast<xmlNodePtr>(dtd));
    return true;
  }

 private:
  void AppendToDocument(xmlNodePtr node) {
    xmlNodePtr docNode = reinterpret_cast<xmlNodePtr>(copy_);
    node->parent = docNode;
    node->prev = docNode->last;
    if (docNode->last != nullptr)
      docNode->last->next = node;
    else
      docNode->children = node;
    docNode->last = node;
  }

  // The children of `root` into `top`, walked in document order through the
  // tree's links (no recursion, whatever the depth).
  bool CopyChildren(xmlNodePtr root, xmlNodePtr top) {
    xmlNodePtr from = root->children;
    xmlNodePtr into = top;  // the copy of from->parent
    while (from != nullptr) {
      xmlNodePtr made = Make(from);
      if (made == nullptr) return false;
      // Merges adjacent texts as xmlCopyDoc does.
      xmlAddChild(into, made);
      if (from->type == XML_ELEMENT_NODE) {
        if (!Fill(from, made)) return false;
        if (from->children != nullptr) {
          into = made;
          from = from->children;
          continue;
        }
      }
      while (from->next == nullptr) {
        from = from->parent;
        if (from == root) return true;
        into = into->parent;
      }
      from = from->next;
    }
    return true;
  }

  // An element without its content, or any other node with what it holds.
  xmlNodePtr Make(xmlNodePtr from) {
    switch (from->type) {
      case XML_ELEMENT_NODE: {
        xmlNodePtr element = xmlNewDocNode(copy_, nullptr, from->name, nullptr);
        if (element != nullptr) element->line = from->line;
        return element;
      }
      case XML_TEXT_NODE:
        return MakeText(from);
      default:
        return xmlDocCopyNode(from, copy_, 1);
    }
  }

  xmlNodePtr MakeText(xmlNodePtr from) {
    xmlNodePtr text = xmlNewDocTextLen(copy_, nullptr, 0);
    if (text == nullptr) return nullptr;
    if (from->name == xmlStringTextNoenc) text->name = xmlStringTextNoenc;
    if (from->content == nullptr) return text;
    const std::size_t length = std::strlen(reinterpret_cast<const char*>(from->content));
    if (texts_ == TextStorage::kCompact && length < kCompactRoom) {
      auto* inside = reinterpret_cast<xmlChar*>(&text->properties);
      std::memcpy(inside, from->content, length + 1);
      text->content = inside;
      return text;
    }
    text->content = xmlStrndup(from->content, static_cast<int>(length));
    if (text->content != nullptr) return text;
    xmlFreeNode(text);
    return nullptr;
  }

  // The namespace declarations, name and attributes of an element already
  // linked into the copy.
  bool Fill(xmlNodePtr from, xmlNodePtr to) {
    xmlNsPtr lastNs = nullptr;
    for (xmlNsPtr ns = from->nsDef; ns != nullptr; ns = ns->next) {
      xmlNsPtr declared = xmlNewNs(nullptr, ns->href, ns->prefix);
      if (declared == nullptr) continue;  // the xml prefix is never declared
      if (lastNs != nullptr)
        lastNs->next = declared;
      else
        to->nsDef = declared;
      lastNs = declared;
      namespaces_[ns] = declared;
    }
    to->ns = Namespace(from->ns, to);
    xmlAttrPtr last = nullptr;
    for (xmlAttrPtr attribute = from->properties; attribute != nullptr; attribute = attribute->next) {
      xmlAttrPtr made = xmlNewDocProp(copy_, attribute->name, nullptr);
      if (made == nullptr) return false;
      made->parent = to;
      made->prev = last;
      if (last != nullptr)
        last->next = made;
      else
        to->properties = made;
      last = made;
      made->ns = Namespace(attribute->ns, to);
      for (xmlNodePtr child = attribute->children; child != nullptr; child = child->next) {
        xmlNodePtr value = Make(child);
        if (value == nullptr) return false;
        xmlAddChild(reinterpret_cast<xmlNodePtr>(made), value);
      }
      if (!CopyId(from, attribute, made)) return false;
    }
    return true;
  }

  // An attribute the source document counts as an ID is one in the copy,
  // so that id() finds the same elements.
  bool CopyId(xmlNodePtr owner, xmlAttrPtr from, xmlAttrPtr to) {
    if (source_->ids == nullptr || !xmlIsID(source_, owner, from)) return true;
    xmlChar* id = xmlNodeListGetString(source_, from->children, 1);
    if (id == nullptr) return true;
    xmlAddID(nullptr, copy_, id, to);
    xmlFree(id);
    return true;
  }

  // The copy's declaration of a namespace the source refers to.
  xmlNsPtr Namespace(xmlNsPtr ns, xmlNodePtr element) {
    if (ns == nullptr) return nullptr;
    auto found = namespaces_.find(ns);
    if (found != namespaces_.end()) return found->second;
    // Declared outside the tree (the xml namespace, or one the document
    // keeps for nodes out of their declaration's scope): the declaration in
    // scope when it names the same URI, else a new one on the element,
    // under a prefix of its own should the element use that one already.
    xmlNsPtr inScope = xmlSearchNs(copy_, element, ns->prefix);
    if (inScope != nullptr && xmlStrEqual(inScope->href, ns->href)) return inScope;
    xmlNsPtr declared = xmlNewNs(element, ns->href, ns->prefix);
    for (int n = 1; declared == nullptr && n <= 1000; ++n) {
      const std::string prefix = "ns" + std::to_string(n);
      declared = xmlNewNs(element, ns->href, X(prefix.c_str()));
    }
    return declared;
  }

  xmlDocPtr source_;
  xmlDocPtr copy_;
  TextStorage texts_;
  std::unordered_map<xmlNsPtr, xmlNsPtr> namespaces_;
};

}  // namespace

DocPtr CopyWholeDocument(xmlDocPtr source, TextStorage texts) {
  DocPtr copy(xmlNewDoc(source->version != nullptr ? source->version : X("1.0")));
  if (copy == nullptr) return nullptr;
  copy->dict = xmlDictCreate();
  if (copy->dict == nullptr) return nullptr;
  copy->type = source->type;
  copy->standalone = source->standalone;
  copy->charset = source->charset;
  if (source->encoding != nullptr) copy->encoding = xmlStrdup(source->encoding);
  if (source->oldNs != nullptr) copy->oldNs = xmlCopyNamespaceList(source->oldNs);
  TreeCopier copier(source, copy.get(), texts);
  for (xmlNodePtr child = source->children; child != nullptr; child = child->next) {
    const bool copied = child->type == XML_DTD_NODE ? copier.CopyDocumentType(child)
                                                    : copier.CopyTopLevel(child);
    if (!copied) return nullptr;
  }
  return copy;
}

}  // namespace platform::xslt
