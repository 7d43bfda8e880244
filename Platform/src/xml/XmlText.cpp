/*
 * Turns nodes into strings and checks strings before they become node data. NodeText gathers the
 * text below an element or document and can trim it, while NodeValue gives a node's own data and
 * reports whether its kind has any. Both read attributes through AttributeValue and treat null
 * content as empty.
 */
#include "xml/XmlText.h"

#include <vector>

namespace platform::xml {
namespace {

void AppendContent(std::string& out, const xmlChar* content) {
  if (content != nullptr) out += reinterpret_cast<const char*>(content);
}

void CollectDescendantText(xmlNodePtr node, std::string& out) {
  // Iterative pre-order walk over the element's subtree.
  xmlNodePtr current = node->children;
  while (current != nullptr) {
    if (current->type == XML_TEXT_NODE || current->type == XML_CDATA_SECTION_NODE) {
      AppendContent(out, current->content);
    } else if (current->type == XML_ELEMENT_NODE && current->children != nullptr) {
      current = current->children;
      continue;
    }
    // Climbs until a node with a next sibling is found; reaching the start node ends the walk. In
    // <a>x<b>y</b>z</a> it goes from y up to b, then on to z, giving "xyz".
    while (current != nullptr && current->next == nullptr && current != node) {
      current = current->parent;
      if (current == node) current = nullptr;
    }
    if (current != nullptr) current = current->next;
  }
}

std::string AttributeValue(xmlAttrPtr attribute) {
  std::string value;
  for (xmlNodePtr part = attribute->children; part != nullptr; part = part->next)
    if (part->type == XML_TEXT_NODE) AppendContent(value, part->content);
  return value;
}

}  // namespace

std::string_view TrimXmlWhitespace(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string NodeText(xmlNodePtr node, bool trim) {
  std::string text;
  switch (node->type) {
    case XML_ATTRIBUTE_NODE:
      // Attributes, comments and processing instructions return here or just below, so `trim` has
      // no effect on them.
      return AttributeValue(reinterpret_cast<xmlAttrPtr>(node));
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      AppendContent(text, node->content);
      return text;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      AppendContent(text, node->content);
      break;
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
      CollectDescendantText(node, text);
      break;
    default:
      return text;
  }
  if (!trim) return text;
  // The trimmed view points into the local string, hence the copy.
  return std::string(TrimXmlWhitespace(text));
}

bool NodeValue(xmlNodePtr node, std::string& value) {
  // Cleared first, so a false return also leaves `value` empty.
  value.clear();
  switch (node->type) {
    case XML_ATTRIBUTE_NODE:
      value = AttributeValue(reinterpret_cast<xmlAttrPtr>(node));
      return true;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      AppendContent(value, node->content);
      return true;
    default:
      return false;
  }
}

bool FitsInComment(std::string_view text) {
  return text.find("--") == std::string_view::npos && (text.empty() || text.back() != '-');
}

bool FitsInProcessingInstruction(std::string_view text) {
  return text.find("?>") == std::string_view::npos;
}

}  // namespace platform::xml
